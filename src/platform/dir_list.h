// Listing one directory without following links: each entry's name and
// type as the directory itself records it (a link is reported as a link,
// never as what it points to). Entries are read with getdents64(2) through
// the system-call table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tf {

enum class ListedType { regular_file, directory, symlink, other };

struct ListedEntry {
  std::string name;  // bytes as the file system gives them
  ListedType type = ListedType::other;
};

// Appends the entries of the open directory `folder_fd` ("." and ".." left
// out), in the order the file system lists them, reading from the
// descriptor's current position to the end. Entries whose type the
// listing leaves open are looked up with fstatat(folder_fd, name,
// AT_SYMLINK_NOFOLLOW); those that vanish meanwhile are left out. Returns
// 0, or the errno of the call that failed.
int read_directory(int folder_fd, std::vector<ListedEntry>& entries);

// The entries of the directory at `path`, as read_directory gives them.
// The directory is opened with O_DIRECTORY|O_NOFOLLOW, so a link in its
// place fails (ELOOP or ENOTDIR); it is read to its end and closed before
// returning, so a walk that lists one directory at a time holds one
// directory handle at most. Fails with the system error alone.
Result<std::vector<ListedEntry>> list_directory(std::string_view path);

}  // namespace tf
