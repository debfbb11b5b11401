// The rules every folder path and every produced file name must meet, and
// the key under which paths are compared. Paths are byte strings (Linux
// paths); folder paths from the configuration are UTF-8 text, paths from the
// file system may not be, and every message shows a path with its ill-formed
// sequences replaced by U+FFFD.
//
// Paths are compared only through their keys. A path that names a link (or
// passes through one) has a key different from that of its canonical form,
// which is how callers detect links on the way.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace tf {

// The longest folder path accepted, in bytes.
inline constexpr std::size_t kMaxFolderPathBytes = 4096;
// The longest produced file name accepted, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 240;

// The comparison key of a path: its text (ill-formed sequences become
// U+FFFD), with runs of "/" collapsed into one and every trailing "/"
// removed. No case folding and no translation of "\": Linux file systems
// are case-sensitive and "\" is an ordinary character. So "/a//b/" gives
// "/a/b", "/" gives "" and the empty path gives "". Never fails.
std::string path_key(std::string_view path);

// True when the key of `inner` equals the key of `outer` or begins with the
// outer key followed by "/". So "/data/sub" is inside "/data/", "/database"
// is not inside "/data", and every path is inside itself.
bool is_inside(std::string_view inner, std::string_view outer);

// True when the keys are equal; otherwise, when `recursive`, the result of
// is_inside(inner, outer); otherwise false. A watched folder that is not
// recursive claims only its own level.
bool same_or_inside(std::string_view inner, std::string_view outer, bool recursive);

// The lexical rule for a watched folder or destination folder path, first
// failure wins:
//   1. 1..=4,096 bytes and no NUL byte,
//      else "Folder paths must contain between 1 and 4,096 bytes.";
//   2. absolute (a leading "/") and 3. no "." or ".." component,
//      else "Choose an absolute folder path without '.' or '..': {path}";
//   4. not a root (a path of slashes only),
//      else "A filesystem root cannot be a watched folder or destination.".
// Empty components and trailing slashes are allowed. Returns the path
// unchanged.
Result<std::string> check_folder_path(std::string_view path);

// `check_folder_path`, then the on-disk rule, giving the canonical path:
//   - a missing entry (ENOENT) returns the path as written when
//     `must_exist` is false; otherwise, and for every other failure to read
//     the entry, "Folder is unavailable: {path}" with the system error as
//     cause;
//   - the entry itself must be a directory and not a symbolic link (also
//     when the path ends in "/", which would let the kernel follow it), else
//     "Not a regular directory (links are not allowed): {path}";
//   - canonicalisation (links in the parent chain are followed) failing
//     gives "Cannot resolve folder {path}" with the failure as cause; so does
//     a canonical path that is not valid UTF-8, which could not be stored as
//     text without naming a different folder.
// The canonical path is the resolved absolute path, without trailing "/".
Result<std::string> resolve_folder(std::string_view path, bool must_exist);

// The rule for one produced file name (not a path): 1..=240 bytes of valid
// UTF-8; not starting with "."; not ending in a space or "."; no character
// below U+0020 nor in U+007F..=U+009F; none of / \ : * ? " < > |; and the
// stem (text before the first "."), upper-cased, none of the device names
// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9. The names that Windows refuses
// are refused here too, so results stay portable to removable drives,
// network shares and bundles. Failure: "The rename result is not a
// portable, visible filename: {name}".
Status check_portable_filename(std::string_view name);

}  // namespace tf
