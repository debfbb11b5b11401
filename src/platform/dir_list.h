// Listing one directory without following links: each entry's name and
// type as the directory itself records it (a link is reported as a link,
// never as what it points to).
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

// The entries of the directory at `path` ("." and ".." left out), in the
// order the file system lists them. The directory is opened with
// O_DIRECTORY|O_NOFOLLOW, so a link in its place fails (ELOOP or ENOTDIR);
// it is read to its end and closed before returning, so a walk that lists
// one directory at a time holds one directory handle at most. Entries that
// vanish while their type is looked up are left out. Fails with the system
// error alone.
Result<std::vector<ListedEntry>> list_directory(std::string_view path);

}  // namespace tf
