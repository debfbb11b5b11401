// The one gate every configuration passes before it is stored, previewed
// against or imported: limits on every value, unique identifiers, rules
// that name an existing folder, well-formed conditions and actions, and,
// with path checks on, watched folders that do not overlap and destinations
// outside watched territory and outside Tidyframe's own profile folder. The
// first failure is returned; nothing is changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/config.h"
#include "platform/error.h"

namespace tf {

inline constexpr std::uint32_t kSupportedSchemaVersion = 1;
inline constexpr std::size_t kMaxFolders = 100;
inline constexpr std::size_t kMaxRules = 500;
inline constexpr std::size_t kMaxNameBytes = 120;        // folder and rule names
inline constexpr std::size_t kMaxConditions = 20;
inline constexpr std::size_t kMaxActions = 8;
inline constexpr std::size_t kMaxNameValueBytes = 512;   // name condition text
inline constexpr std::size_t kMaxExtensionListBytes = 256;
inline constexpr std::uint64_t kMaxPortableInteger = (std::uint64_t{1} << 53) - 1;
inline constexpr double kMaxAgeDays = 36500.0;

// Checks, in this order (first failure wins; messages exact):
//   1. schema version 1: "Unsupported rule schema {n}. This build supports version 1."
//   2. at most 100 folders and 500 rules:
//      "A configuration may contain at most 100 folders and 500 rules."
//   3. each folder in order: id a UUID ("Folder and rule IDs must be UUIDs.",
//      the parser's error as cause); id not seen before ("Duplicate folder
//      ID.", exact text compared); name not blank and at most 120 bytes
//      ("Folder names must contain between 1 and 120 bytes."); path not blank
//      and at most 4,096 bytes ("A folder path is missing or too long.");
//      with check_paths, resolve_folder(path, must_exist false) (its error
//      unchanged), not the profile folder nor inside it
//      (profile_folder_message("Watched folders", profile_folder)), and no
//      overlap with an earlier folder in either direction ("Watched folders
//      must not overlap: {path as written}").
//   4. each rule in order: id a UUID; id not seen ("Duplicate rule ID.");
//      folderId equal to some folder id ("Rule '{name}' refers to a missing
//      watched folder."); name as for folders ("Rule names must contain
//      between 1 and 120 bytes."); 1 to 20 conditions ("A rule needs between
//      1 and 20 conditions."), each in order:
//        name: 1 to 512 bytes ("A filename condition needs 1 to 512 bytes of
//          text."); with `matches` the expression must build ("Invalid or
//          excessively complex filename expression.", the engine's error as
//          cause);
//        extension: 1 to 256 bytes and is_valid_extension_list ("Use a
//          comma-separated list of extensions, such as pdf, jpg, tar.gz.");
//        size: below 2^53 ("File size exceeds the portable integer range.");
//        age: finite, 0 to 36,500, negative zero allowed ("File age must be
//          between 0 and 36,500 days.");
//      then 1 to 8 actions ("A rule needs between 1 and 8 actions."), each in
//      order:
//        move/copy: destination not blank and at most 4,096 bytes ("Choose a
//          destination for every move/copy action."); with check_paths,
//          resolve_folder(destination, must_exist false) (its error
//          unchanged), not same_or_inside any watched folder ("Move/copy
//          destinations cannot be watched folders or recursively watched
//          subfolders."), and not the profile folder nor inside it
//          (profile_folder_message("Move/copy destinations", ...));
//        rename: validate_rename_template, its error unchanged;
//        trash: only as the last action ("Trash must be the final action.").
// Blank means empty after trimming White_Space characters; lengths are
// UTF-8 bytes of the text as written. With check_paths off nothing on disk
// is read. `profile_folder` is the canonical path of the profile folder in
// use, compared by path here (planning compares it by identity as well);
// empty, it is not checked.
Status validate_config(const Config& config, bool check_paths, std::string_view profile_folder = {});

// "{what} cannot be inside Tidyframe's profile folder {profile_folder}.",
// the path with its ill-formed sequences replaced.
std::string profile_folder_message(std::string_view what, std::string_view profile_folder);

// The extension-list rule alone: split at every ",", each piece trimmed of
// White_Space and of leading "." characters must be non-empty and hold only
// ASCII letters, digits, "-" and ".".
bool is_valid_extension_list(std::string_view list);

}  // namespace tf
