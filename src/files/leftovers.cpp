// Names a run can rebuild from its identifier, and the clearing of what an
// interrupted step left under them.
#include "files/leftovers.h"

#include <optional>

#include "files/destination.h"
#include "files/scan.h"
#include "model/rename_template.h"
#include "model/sha256.h"
#include "platform/file_ops.h"
#include "platform/path_parts.h"
#include "platform/trash.h"

namespace tf {
namespace {

constexpr std::string_view kLettersAndDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The SHA-256 of what the name is for, the run and the step (and the
// attempt), so that each name is the run's own and no two are alike.
Result<Sha256Digest> name_digest(std::string_view purpose, const StepNames& names, int attempt = 0) {
  return sha256("tidyframe " + std::string(purpose) + "\n" + names.run_id + "\n" + std::to_string(names.step) +
                "\n" + std::to_string(attempt));
}

// `count` letters and digits from the digest's first bytes.
std::string letters_and_digits(const Sha256Digest& digest, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count && i < digest.size(); ++i) {
    text += kLettersAndDigits[digest[i] % kLettersAndDigits.size()];
  }
  return text;
}

// Where an entry set aside under `aside` in the folder of `entry` went back.
void put_back(const FolderEntry& entry, const std::string& aside, bool drop_extra_link,
              std::vector<std::string>& notes) {
  Result<std::string> back = put_back_set_aside(entry.folder.get(), aside, entry.name, kept_file_name,
                                                drop_extra_link);
  if (!back.ok()) {
    notes.push_back("An interrupted action left the file from " + entry.path + " at " + path_beside(entry, aside) +
                    ": " + back.error().full_text());
  } else if (!back->empty() && *back != entry.name) {
    notes.push_back("An interrupted action had set aside the file from " + entry.path + "; that name is taken, so it was kept as " +
                    path_beside(entry, *back) + ".");
  }
}

// Removes the step's temporary files from the destination's folder.
void remove_temporary_files(const FolderEntry& destination, const StepNames& names, std::uint64_t longest) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    Result<std::string> name = temporary_name(names, attempt);
    if (!name.ok()) return;
    Result<FileStat> there = stat_entry_at(destination.folder.get(), *name);
    // The copy took the first free name: none of its names lies beyond the
    // first missing one.
    if (!there.ok()) return;
    (void)remove_temporary_file(destination.folder.get(), *name, longest);
  }
}

}  // namespace

Result<std::string> temporary_name(const StepNames& names, int attempt) {
  TF_TRY(digest, name_digest("temporary file", names, attempt));
  return ".tmp" + letters_and_digits(digest, 6);
}

Result<std::string> source_aside_name(const StepNames& names) {
  TF_TRY(digest, name_digest("source set aside", names));
  return ".tidyframe-" + letters_and_digits(digest, 24);
}

Result<std::string> destination_aside_name(const StepNames& names) {
  TF_TRY(digest, name_digest("link set aside", names));
  return ".tidyframe-" + letters_and_digits(digest, 24);
}

Result<std::string> trash_owner_tag(const StepNames& names) {
  TF_TRY(digest, name_digest("trash information", names));
  return digest_hex(digest).substr(0, 32);
}

std::string kept_file_name(std::string_view name, int n) {
  const FileNameParts parts = split_file_name(name);
  return numbered_name(parts.stem, parts.extension ? "." + std::string(*parts.extension) : std::string(), n);
}

std::vector<std::string> clear_run_leftovers(std::string_view run_id, const RunProgress& journal) {
  std::vector<std::string> notes;
  const PlannedStep* step = nullptr;
  for (const PlannedStep& planned : journal.steps) {
    if (!planned.no_op) {
      step = &planned;
      break;
    }
  }
  if (step == nullptr) return notes;
  const StepNames names{std::string(run_id), journal.completed};
  const bool copies = step->kind == "copy" || step->kind == "move";
  const bool moves = step->kind == "move" || step->kind == "rename";

  if (step->destination && (copies || moves)) {
    if (Result<FolderEntry> destination = open_destination_entry(*step->destination); destination.ok()) {
      if (copies) remove_temporary_files(*destination, names, journal.fingerprint.length);
      if (Result<std::string> aside = destination_aside_name(names); moves && aside.ok()) {
        put_back(*destination, *aside, true, notes);
      }
    }
  }
  const bool trashes = step->kind == "trash";
  if (moves || trashes) {
    Result<FolderEntry> source = open_source_entry(journal.source);
    if (!source.ok()) return notes;
    if (Result<std::string> aside = source_aside_name(names); aside.ok()) put_back(*source, *aside, false, notes);
    Result<std::string> tag = trash_owner_tag(names);
    Result<std::string> link_aside = destination_aside_name(names);
    if (trashes && tag.ok() && link_aside.ok()) {
      (void)clear_trash_leftovers(source->folder.get(), source->name, *tag, *link_aside);
    }
  }
  return notes;
}

}  // namespace tf
