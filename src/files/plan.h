// Planning one matched file: the exact list of file operations that a
// rule's actions would perform on it, with collision-free destinations,
// worked out without touching the file. The engine plans and then runs each
// settled file on its own; a preview plans every current file of a folder
// against one shared set of reserved destination names, and its plans are
// later run unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/config.h"
#include "platform/error.h"
#include "platform/profile_dir.h"
#include "store/journal.h"

namespace tf {

// The plan of one file.
struct FilePlan {
  // The file's path as scanned (ill-formed sequences become U+FFFD).
  std::string source;
  // One step per planned action, in action order; shorter than the action
  // list when the plan is blocked.
  std::vector<PlannedStep> steps;
  // The version of the file the plan was made for.
  Fingerprint fingerprint;
  // Why the remaining actions cannot run; absent when every action was
  // planned. A blocked plan is never executed.
  std::optional<std::string> blocked;
  // The file's length in bytes (fingerprint.length).
  std::uint64_t bytes = 0;

  bool operator==(const FilePlan&) const = default;
};

// The path keys (path_key) of the destinations already claimed by the plans
// built so far for one preview, or for the one file the engine plans. Keys
// are only ever added, and only by a plan that is not blocked.
using ReservedNames = std::unordered_set<std::string>;

// Plans `source_path`, scanned as `scanned`, under `rule` (its folderId,
// actions and collision policy); only `config.folders` is read. Errors,
// first failure wins, none of which touch `reserved`:
//   - no folder with the rule's folderId: "Watched folder no longer exists.";
//   - the folder's resolve_folder(must_exist true) error;
//   - the source not inside the resolved folder, or (folder not recursive)
//     not directly in it: "Source is outside the rule's watched folder.";
//   - inspect_source's error, or a fresh fingerprint that differs from
//     `scanned`: "File changed while planning; preview again.";
//   - per move/copy: the destination's resolve_folder(must_exist true)
//     error, any watched folder's resolve_folder(must_exist false) error, a
//     destination that is a watched folder or lies inside a recursive one:
//     "A destination is now inside a watched location."; then the same
//     test by identity (folder_lineage of the destination against each
//     existing watched folder's device and inode), which catches another
//     path to a watched folder such as a bind mount of it or of one of its
//     subfolders: "Move/copy destinations cannot be watched folders or
//     recursively watched subfolders." ("Cannot resolve folder
//     {destination}" / "Folder is unavailable: {watched path}" with the
//     system error when an identity cannot be read); a destination whose
//     folder_lineage holds the identity of `profile`, the profile folder in
//     use (the folder itself, a folder inside it, or another path to
//     either):
//     profile_folder_message("Move/copy destinations", its path); a working
//     path without a file name: "Missing source filename.";
//   - per rename: render_rename_template's error.
// A destination name that cannot be chosen (choose_destination_name) is
// not an error: the plan is returned blocked with that failure's sentence,
// without the failing action's step. Only a plan that is not blocked adds
// its destinations' keys to `reserved`.
Result<FilePlan> plan_file(const Config& config, const Rule& rule, std::string_view source_path,
                           const Fingerprint& scanned, const ProfileFolder& profile, ReservedNames& reserved);

// plan_file with a new, empty reserved-name set.
Result<FilePlan> plan_file_fresh(const Config& config, const Rule& rule, std::string_view source_path,
                                 const Fingerprint& scanned, const ProfileFolder& profile);

}  // namespace tf
