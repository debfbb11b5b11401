// Opening a folder by a path that holds no symbolic link anywhere, so that
// what is checked and acted on afterwards through the descriptor is the
// folder the path names now, and a link swapped in for the folder or for
// any folder above it is refused instead of followed.
#pragma once

#include <string_view>

#include "platform/unique_fd.h"

namespace tf {

// What the descriptor of an opened folder is for.
enum class FolderAccess {
  // O_RDONLY: listing, fsync and *at calls; the folder must be readable.
  read,
  // O_PATH: *at calls only (no listing, no fsync); needs only search
  // permission on the folders above.
  path_only,
};

// Opens the folder at the absolute `path` (O_DIRECTORY|O_CLOEXEC, and
// O_RDONLY or O_PATH as `access` says) with openat2(2) and
// RESOLVE_NO_SYMLINKS|RESOLVE_NO_MAGICLINKS. Where the kernel lacks
// openat2 (ENOSYS, before 5.6) the path is walked one component at a time
// from "/" with O_NOFOLLOW|O_DIRECTORY. Returns 0 and sets `folder`, or the
// errno: ELOOP when a link lies anywhere on the path (both ways),
// ENOTDIR when a component is something else than a folder, EINVAL for a
// relative path or one holding a NUL byte, and what the kernel reports
// otherwise (ENOENT, EACCES, ...).
int open_folder_without_links(std::string_view path, UniqueFd& folder,
                              FolderAccess access = FolderAccess::read);

}  // namespace tf
