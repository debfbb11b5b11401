// The planner: a matched file's actions turned into planned steps, with
// destinations chosen under the rule's collision policy.
#include "files/plan.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "files/destination.h"
#include "files/recovery.h"
#include "files/scan.h"
#include "model/path_rules.h"
#include "model/rename_template.h"
#include "model/text.h"
#include "model/validate.h"
#include "platform/file_stat.h"
#include "platform/path_parts.h"
#include "platform/paths.h"

namespace tf {
namespace {

// True when the folder with the identities `lineage` (its own, then those
// above it) is the existing watched folder at `watched_path`, or lies
// inside it when it is watched with its subfolders. A watched folder that
// does not exist claims nothing here.
Result<bool> is_watched_by_identity(const std::vector<EntryIdentity>& lineage, std::string_view watched_path,
                                    bool recursive) {
  TF_TRY(status, read_entry_status_if_exists(watched_path));
  if (!status.has_value() || status->type() != EntryType::directory) return false;
  const EntryIdentity watched = status->identity();
  if (!recursive) return lineage.front() == watched;
  return std::find(lineage.begin(), lineage.end(), watched) != lineage.end();
}

// The candidate of a move or copy: the resolved destination folder joined
// with the working path's file name, refused when the folder is watched or
// is the profile folder or inside it. Folders are compared by path and then
// by identity, so that another path to a watched folder (a bind mount of
// it, or of one of its subfolders) is refused as well, and so is any path
// to the profile.
Result<std::string> transfer_candidate(const Config& config, const ProfileFolder& profile,
                                       std::string_view destination, std::string_view working_path) {
  TF_TRY(resolved, resolve_folder(destination, true));
  Result<std::vector<EntryIdentity>> lineage = folder_lineage(resolved);
  if (!lineage) return wrap_error(std::move(lineage).error(), "Cannot resolve folder " + lossy_utf8(destination));
  assert(!lineage->empty());
  for (const Folder& watched : config.folders) {
    TF_TRY(watched_path, resolve_folder(watched.path, false));
    if (same_or_inside(resolved, watched_path, watched.recursive)) {
      return make_error("A destination is now inside a watched location.");
    }
    Result<bool> same_folder = is_watched_by_identity(*lineage, watched_path, watched.recursive);
    if (!same_folder) {
      return wrap_error(std::move(same_folder).error(), "Folder is unavailable: " + lossy_utf8(watched.path));
    }
    if (*same_folder) {
      return make_error("Move/copy destinations cannot be watched folders or recursively watched subfolders.");
    }
  }
  if (std::find(lineage->begin(), lineage->end(), profile.identity) != lineage->end()) {
    return make_error(profile_folder_message("Move/copy destinations", profile.path));
  }
  const std::optional<std::string_view> file_name = last_path_component(working_path);
  if (!file_name) return make_error("Missing source filename.");
  return join_path(resolved, *file_name);
}

// The candidate of a rename: the working path with its file name replaced
// by the rendered template.
Result<std::string> rename_candidate(const RenameAction& rename, std::string_view working_path,
                                     const Fingerprint& fingerprint) {
  TF_TRY(name, render_rename_template(rename.template_text, working_path, fingerprint.modified_seconds,
                                      fingerprint.modified_nanos));
  // The template rendered, so the working path has a file name and a parent.
  const std::optional<std::string> parent = parent_path(working_path);
  assert(parent.has_value());
  return join_path(*parent, name);
}

}  // namespace

Result<FilePlan> plan_file(const Config& config, const Rule& rule, std::string_view source_path,
                           const Fingerprint& scanned, const ProfileFolder& profile, ReservedNames& reserved) {
  TF_TRY(folder, find_folder(config, rule.folder_id));
  TF_TRY(folder_path, resolve_folder(folder->path, true));

  if (!is_inside(source_path, folder_path)) {
    return make_error("Source is outside the rule's watched folder.");
  }
  if (!folder->recursive) {
    const std::optional<std::string> parent = parent_path(source_path);
    if (!parent || !paths_equal(*parent, folder_path)) {
      return make_error("Source is outside the rule's watched folder.");
    }
  }

  TF_TRY(fresh, inspect_source(source_path));
  if (fresh != scanned) return make_error("File changed while planning; preview again.");

  FilePlan plan;
  plan.source = lossy_utf8(source_path);
  plan.fingerprint = scanned;
  plan.bytes = scanned.length;
  ReservedNames claimed = reserved;
  std::string working_path(source_path);

  for (const Action& action : rule.actions) {
    std::string kind;
    Result<std::string> candidate = std::string();
    if (const auto* move = std::get_if<MoveAction>(&action.body)) {
      kind = "move";
      candidate = transfer_candidate(config, profile, move->destination, working_path);
    } else if (const auto* copy = std::get_if<CopyAction>(&action.body)) {
      kind = "copy";
      candidate = transfer_candidate(config, profile, copy->destination, working_path);
    } else if (const auto* rename = std::get_if<RenameAction>(&action.body)) {
      kind = "rename";
      candidate = rename_candidate(*rename, working_path, plan.fingerprint);
    } else {
      plan.steps.push_back(PlannedStep{"trash", lossy_utf8(working_path), std::nullopt, false});
      continue;
    }
    if (!candidate) return std::move(candidate).error();

    std::string destination;
    if (paths_equal(*candidate, working_path)) {
      destination = std::move(candidate).value();
    } else {
      Result<std::string> chosen =
          choose_destination_name(*candidate, working_path,
                                  rule.collision == CollisionPolicy::keep_both, claimed);
      if (!chosen) {
        plan.blocked = chosen.error().message;
        break;
      }
      destination = std::move(chosen).value();
    }

    const bool no_op = paths_equal(destination, working_path);
    plan.steps.push_back(
        PlannedStep{kind, lossy_utf8(working_path), lossy_utf8(destination), no_op});
    claimed.insert(path_key(destination));
    if (kind != "copy") working_path = std::move(destination);
  }

  if (!plan.blocked) reserved = std::move(claimed);
  return plan;
}

Result<FilePlan> plan_file_fresh(const Config& config, const Rule& rule, std::string_view source_path,
                                 const Fingerprint& scanned, const ProfileFolder& profile) {
  ReservedNames reserved;
  return plan_file(config, rule, source_path, scanned, profile, reserved);
}

}  // namespace tf
