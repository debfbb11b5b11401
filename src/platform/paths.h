// The file-system queries behind the path rules and file identity: the
// status of a directory entry itself (never following a link at its end),
// the canonical path of an existing entry, and the identities of a folder
// and of the folders above it. Paths are byte strings, as the kernel sees
// them; nothing here converts or checks text. As everywhere on Linux, a
// path with a trailing "/" resolves a link at its end: callers that must
// see the entry itself pass the path without trailing slashes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file_stat.h"

namespace tf {

// The status of the entry at `path` (lstat(2)), without following a link at
// its end. Fails with the system error (`os_error`); a path holding a NUL
// byte fails as EINVAL.
Result<FileStat> read_entry_status(std::string_view path);

// The same, except that a missing entry (ENOENT: the entry or a folder on
// its way does not exist) gives nullopt instead of an error.
Result<std::optional<FileStat>> read_entry_status_if_exists(std::string_view path);

// What `canonical_path` must find at `path`.
enum class CanonicalTarget { directory, any };

// The resolved absolute path of the existing entry at `path`: links in the
// parent chain are followed, a link at the end is not (with
// CanonicalTarget::directory a link or non-directory at the end fails with
// ENOTDIR). The entry is opened once with O_PATH|O_NOFOLLOW and its path is
// read back from that descriptor, then checked to still name the same
// entry. Errors are system errors (`os_error`), or a sentence of their own
// when the entry moved away while it was being resolved.
Result<std::string> canonical_path(std::string_view path, CanonicalTarget target);

// The resolved absolute path of the entry open as `fd`, read back from the
// descriptor and checked to still name that entry (see canonical_path).
// `opened_path` is the path `fd` was opened from; it is used only where
// /proc is unavailable.
Result<std::string> canonical_path_of_descriptor(int fd, std::string_view opened_path);

// The identities of the folder at `path` (absolute, without links: a
// canonical folder path) and of every folder above it up to the root: the
// folder's own first, then those the path leads through, then those above
// where a mount shows the folder. The folder is opened without links and
// each parent is reached through "..", while each identity is that of the
// folder itself: a folder below a bind mount of a folder F lists F's
// identity where the mount stands. ".." from the root of a mount leaves
// the mount for the folder above its mount point; when that mount shows a
// subfolder of its file system (a bind mount of F/sub), the folders above
// F/sub are listed as well: F/sub is opened, without links, through a
// mount of the same file system that shows a folder above it (found in the
// mount table, and checked to be the same folder) and the walk goes on
// through ".." from there. Where no such mount is visible, or the kernel
// does not tell mount roots (statx before Linux 5.8), those folders are not
// listed. Fails with the system error alone (ELOOP for more than 4,096
// folders in all).
Result<std::vector<EntryIdentity>> folder_lineage(std::string_view path);

}  // namespace tf
