// Listing one directory without following links: each entry's name and
// type as the directory itself records it (a link is reported as a link,
// never as what it points to). Entries are read with getdents64(2) through
// the system-call table.
#pragma once

#include <string>
#include <vector>

#include "platform/file_stat.h"

namespace tf {

struct ListedEntry {
  std::string name;  // bytes as the file system gives them
  EntryType type = EntryType::other;
};

// Appends the entries of the open directory `folder_fd` ("." and ".." left
// out), in the order the file system lists them, reading from the
// descriptor's current position to the end. Entries whose type the
// listing leaves open are looked up with fstatat(folder_fd, name,
// AT_SYMLINK_NOFOLLOW); those that vanish meanwhile are left out. Returns
// 0, or the errno of the call that failed.
int read_directory(int folder_fd, std::vector<ListedEntry>& entries);

}  // namespace tf
