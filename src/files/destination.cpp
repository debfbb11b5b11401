// Probing destinations, numbered names under the keep-both policy, and the
// check of a destination folder before each operation.
#include "files/destination.h"

#include <cerrno>
#include <optional>

#include "files/recovery.h"
#include "files/scan.h"
#include "model/path_rules.h"
#include "model/rename_template.h"
#include "model/text.h"
#include "platform/open_folder.h"
#include "platform/path_parts.h"
#include "platform/paths.h"

namespace tf {
namespace {

// An empty set skips computing the path key.
bool is_reserved(const ReservedNames& reserved, std::string_view path) {
  return !reserved.empty() && reserved.contains(path_key(path));
}

// True when `candidate` and `source` name the same file: their keys are
// equal and so are the identities of what each path leads to.
Result<bool> is_same_file(std::string_view candidate, std::string_view source) {
  // Only paths with equal keys are inspected at all; both inspections must succeed, or their error
  // is returned.
  if (path_key(candidate) != path_key(source)) return false;
  TF_TRY(candidate_print, inspect_source(candidate));
  TF_TRY(source_print, inspect_source(source));
  // Equal file ids mean the candidate is the source itself, for example a rename that changes
  // nothing, so it is not a collision.
  return candidate_print.file_id == source_print.file_id;
}

}  // namespace

// Any entry at the path, of any type, counts as taken; only a failure to inspect is an error.
Result<bool> probe_destination(std::string_view path) {
  Result<std::optional<FileStat>> status = read_entry_status_if_exists(path);
  if (!status) {
    return wrap_error(std::move(status).error(),
                      "Cannot inspect destination " + lossy_utf8(path));
  }
  return status->has_value();
}

// For example, stem "report", extension ".pdf" and n 2 give "report (2).pdf"; the extension must
// already carry its dot.
std::string numbered_name(std::string_view stem, std::string_view extension, int n) {
  std::string name(stem);
  name += " (";
  name += std::to_string(n);
  name += ')';
  name += extension;
  return name;
}

Result<std::string> choose_destination_name(std::string_view candidate, std::string_view source,
                                            bool keep_both, const ReservedNames& reserved) {
  TF_TRY(exists, probe_destination(candidate));
  // A free path is still refused when another step has reserved its key.
  if (!exists && !is_reserved(reserved, candidate)) return std::string(candidate);

  // A taken or reserved candidate is kept only when it names the source itself.
  TF_TRY(same, is_same_file(candidate, source));
  if (same) return std::string(candidate);

  // Without keep-both, a collision is an error rather than an overwrite.
  if (!keep_both) {
    return make_error("Destination already exists; nothing will be overwritten: " +
                      lossy_utf8(candidate));
  }

  const std::optional<std::string> parent = parent_path(candidate);
  if (!parent) return make_error("Missing destination parent.");
  const std::optional<std::string_view> file_name = last_path_component(candidate);
  if (!file_name) return make_error("Invalid destination filename.");
  const FileNameParts parts = split_file_name(*file_name);
  if (!is_valid_utf8(parts.stem)) return make_error("Invalid destination filename.");
  std::string extension;
  // The stem must be valid UTF-8, but an extension that is not is silently dropped from the
  // numbered names.
  if (parts.extension && is_valid_utf8(*parts.extension)) extension = "." + std::string(*parts.extension);

  // Numbers are tried upward from 1, and the first name that is portable, absent and unreserved
  // wins. For example, with "a.txt" and "a (1).txt" both taken, the result is "a (2).txt". A name
  // that fails the portability check ends the search with that error.
  for (int n = 1; n <= kMaxCollisionNumber; ++n) {
    const std::string name = numbered_name(parts.stem, extension, n);
    TF_TRY_STATUS(check_portable_filename(name));
    std::string numbered = join_path(*parent, name);
    TF_TRY(taken, probe_destination(numbered));
    if (!taken && !is_reserved(reserved, numbered)) return numbered;
  }
  return make_error("Too many filename collisions; choose another destination.");
}

namespace {

// Why the destination folder `parent` could not be opened without links
// (`err`), in the words of the folder checks: its own entry is read to
// tell a link or non-folder in its place from one on the way above it.
Error destination_refusal(const std::string& parent, int err) {
  // Trailing slashes are stripped so that the folder's own entry is read; for example, "/x/dest/"
  // becomes "/x/dest".
  const std::string_view entry = std::string_view(parent).substr(0, parent.find_last_not_of('/') + 1);
  Result<std::optional<FileStat>> status = read_entry_status_if_exists(entry);
  if (!status) return wrap_error(std::move(status).error(), "Folder is unavailable: " + lossy_utf8(parent));
  // The folder's own entry is checked first: a missing entry is reported as unavailable, and a
  // non-folder or link as not a regular directory. Only then does `err` decide among the messages
  // below.
  if (!status->has_value()) {
    return make_error("Folder is unavailable: " + lossy_utf8(parent), os_error_text(ENOENT));
  }
  if ((*status)->type() != EntryType::directory) {
    return make_error("Not a regular directory (links are not allowed): " + lossy_utf8(parent));
  }
  // The folder's own entry is a directory here, so a link loop is reported as a change to a
  // symbolic link.
  if (err == ELOOP) return make_error("The destination directory changed to a symbolic link.");
  if (err == ENOENT || err == ENOTDIR) {
    return make_error("Folder is unavailable: " + lossy_utf8(parent), os_error_text(err));
  }
  return make_error("Cannot resolve folder " + lossy_utf8(parent), os_error_text(err));
}

}  // namespace

Result<FolderEntry> open_destination_entry(std::string_view destination) {
  const std::optional<std::string> parent = parent_path(destination);
  if (!parent) return make_error("Missing destination directory.");
  if (!is_valid_utf8(*parent)) return make_error("Invalid destination path.");
  const std::optional<std::string_view> name = last_path_component(destination);
  if (!name) return make_error("Missing destination directory.");
  // The parent path is checked before it is opened, so a refused path is never opened.
  TF_TRY_STATUS(check_folder_path(*parent));
  FolderEntry entry;
  entry.path = std::string(destination);
  entry.name = std::string(*name);
  // A nonzero `err` is turned into the message that matches what is now at the parent path.
  if (int err = open_folder_without_links(*parent, entry.folder)) return destination_refusal(*parent, err);
  Result<FolderIdentity> identity = identify_folder(entry.folder.get());
  if (!identity) {
    return wrap_error(std::move(identity).error(), "Cannot resolve folder " + lossy_utf8(*parent));
  }
  // The entry records the identity of the folder as it was opened.
  entry.folder_stat = identity->stat;
  entry.folder_filesystem_id = identity->filesystem_id;
  return entry;
}

Status check_destination_dir(std::string_view destination) {
  // Only success or failure matters here; the opened entry is discarded.
  TF_TRY_STATUS(open_destination_entry(destination));
  return ok_status();
}

namespace {

// A move or copy of a resumed run must not land in a watched folder.
Status check_outside_watched(std::string_view destination, const std::vector<Folder>& folders) {
  const std::optional<std::string> parent = parent_path(destination);
  if (!parent) return make_error("Missing destination parent.");
  for (const Folder& folder : folders) {
    // Folders are resolved without requiring them to exist; the recursive flag decides whether a
    // destination deeper inside counts.
    TF_TRY(watched, resolve_folder(folder.path, false));
    if (same_or_inside(*parent, watched, folder.recursive)) {
      return make_error("A recovery destination is now inside a watched location.");
    }
  }
  return ok_status();
}

Status check_recovery_steps(const RunProgress& progress, const std::vector<Folder>& folders,
                            ReservedNames& claimed) {
  // The journal as a whole is checked before any of its steps.
  TF_TRY_STATUS(check_recoverable(progress));
  for (const PlannedStep& step : progress.steps) {
    // No-op steps and steps without a destination touch no destination folder.
    if (step.no_op || !step.destination) continue;
    const std::string& destination = *step.destination;
    TF_TRY_STATUS(check_destination_dir(destination));
    if (step.kind == "copy" || step.kind == "move") {
      TF_TRY_STATUS(check_outside_watched(destination, folders));
    }
    // keep_both is false, so any destination that exists and is not the source makes recovery
    // fail. Because `claimed` holds earlier steps' destinations, two steps aiming at one path also
    // fail.
    TF_TRY_STATUS(choose_destination_name(destination, step.source, false, claimed));
    // The claim lets a later step in this run, or a later call, see this destination as taken.
    claimed.insert(path_key(destination));
  }
  return ok_status();
}

}  // namespace

FilePlan check_recovery_destination(const RunProgress& progress, const std::vector<Folder>& folders,
                                    ReservedNames& reserved) {
  // The plan is built from the journal either way; a failed check only sets its blocked reason.
  FilePlan plan = plan_from_progress(progress);
  // The claims are made on a copy, so a failure part-way leaves `reserved` unchanged; on success,
  // every claim is kept at once.
  ReservedNames claimed = reserved;
  Status checked = check_recovery_steps(progress, folders, claimed);
  if (checked) {
    reserved = std::move(claimed);
  } else {
    // The failure is returned as the plan's blocked text with its causes, not as an error.
    plan.blocked = checked.error().full_text();
  }
  return plan;
}

}  // namespace tf
