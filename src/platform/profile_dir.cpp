// Private folder creation and the link test, over mkdir(2) and lstat(2).
#include "platform/profile_dir.h"

#include <sys/stat.h>

#include <cerrno>

namespace tf {
namespace {

// Creates one folder; an existing folder (or a link to one) is success.
Status create_one(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return ok_status();
  const int error = errno;
  if (error == EEXIST) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return ok_status();
    return os_error(ENOTDIR);
  }
  return os_error(error);
}

}  // namespace

Status create_private_directories(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return os_error(EINVAL);
  // Every prefix that ends just before a separator, then the whole path.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (path[slash - 1] == '/') continue;  // repeated separators
    TF_TRY_STATUS(create_one(path.substr(0, slash)));
  }
  if (path.back() == '/') return ok_status();
  return create_one(path);
}

bool is_symbolic_link(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace tf
