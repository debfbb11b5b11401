// readdir-based listing of one directory.
#include "platform/dir_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tf {
namespace {

ListedType type_from_mode(mode_t mode) {
  if (S_ISREG(mode)) return ListedType::regular_file;
  if (S_ISDIR(mode)) return ListedType::directory;
  if (S_ISLNK(mode)) return ListedType::symlink;
  return ListedType::other;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<std::vector<ListedEntry>> list_directory(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return os_error(EINVAL);
  std::string c_path(path);
  int fd = ::open(c_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    int err = errno;
    ::close(fd);
    return os_error(err);
  }
  std::vector<ListedEntry> entries;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return os_error(errno);
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    ListedEntry listed{entry->d_name, ListedType::other};
    switch (entry->d_type) {
      case DT_REG: listed.type = ListedType::regular_file; break;
      case DT_DIR: listed.type = ListedType::directory; break;
      case DT_LNK: listed.type = ListedType::symlink; break;
      case DT_UNKNOWN: {
        // Some file systems leave the type to a separate query.
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          return os_error(errno);
        }
        listed.type = type_from_mode(st.st_mode);
        break;
      }
      default: listed.type = ListedType::other; break;
    }
    entries.push_back(std::move(listed));
  }
  return entries;
}

}  // namespace tf
