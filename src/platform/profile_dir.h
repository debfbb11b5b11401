// File-system calls behind opening the profile: creating the profile folder
// privately, finding its real path, keeping it private to its owner, the
// lock on the folder that admits one engine per profile, and the link test.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/file_stat.h"
#include "platform/unique_fd.h"

namespace tf {

// The profile folder in use: its real path, and its identity, by which it
// is known under any other path (a link on the way, a bind mount) and
// after it was moved.
struct ProfileFolder {
  std::string path;
  EntryIdentity identity;
};

// Creates `path` and every missing folder above it, each new one with mode
// 0700 (owner only). Existing folders are left as they are; an existing
// non-folder on the way fails with ENOTDIR. Errors are system errors
// (`os_error`).
Status create_private_directories(const std::string& path);

// The absolute path of an existing folder with every link on the way
// resolved and no "." or ".." left (realpath(3)).
Result<std::string> real_folder_path(const std::string& path);

// Whether the folder at `path` (a real path: a link at its end is refused
// with ELOOP) belongs to this process's user.
Result<bool> folder_owned_by_user(const std::string& path);

// Takes every permission of group and others, and the set-id and sticky
// bits, from the folder at `path` (a real path, no link at its end), so that
// only its owner can reach what it holds. A folder that is already private
// is left untouched.
Status make_folder_private(const std::string& path);

// Creates `path` as an empty file with mode 0600 when nothing is there,
// never through a link. Anything already at `path` is left as it is.
Status create_private_file(const std::string& path);

// Opens the folder at `path` itself (a real path: a link at its end is
// refused) and takes an exclusive lock on it without waiting
// (flock(2) on the folder's own descriptor). Nothing is created: the lock
// belongs to the folder, so removing or replacing a file in it cannot end
// it. It is held while the returned descriptor stays open, and ends with
// the process whatever way it ends. A lock held through another open of the
// folder, in this process or another, gives std::nullopt.
Result<std::optional<UniqueFd>> try_lock_folder(const std::string& path);

// True when the entry at `path` can be read without following a link at its
// end and is a symbolic link; false otherwise, also when it cannot be read.
bool is_symbolic_link(const std::string& path);

}  // namespace tf
