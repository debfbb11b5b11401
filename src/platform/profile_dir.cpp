// Private folder creation, real paths, owner and mode, the lock on the
// profile folder and the link test, over mkdir(2), realpath(3), open(2),
// fstat(2), fchmod(2), flock(2) and lstat(2).
#include "platform/profile_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// The folder itself, opened without following a link at its end.
Result<UniqueFd> open_folder(const std::string& path) {
  if (has_nul(path)) return os_error(EINVAL);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  return fd;
}

}  // namespace

Status create_private_directories(const std::string& path) {
  if (path.empty() || has_nul(path)) return os_error(EINVAL);
  // Every prefix that ends just before a separator, then the whole path.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (path[slash - 1] == '/') continue;  // repeated separators
    TF_TRY_STATUS(create_one(path.substr(0, slash)));
  }
  if (path.back() == '/') return ok_status();
  return create_one(path);
}

Result<std::string> real_folder_path(const std::string& path) {
  if (path.empty() || has_nul(path)) return os_error(EINVAL);
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return os_error(errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

Result<bool> folder_owned_by_user(const std::string& path) {
  TF_TRY(folder, open_folder(path));
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0) return os_error(errno);
  return status.st_uid == ::geteuid();
}

Status make_folder_private(const std::string& path) {
  TF_TRY(folder, open_folder(path));
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0) return os_error(errno);
  const mode_t mode = status.st_mode & 07777;
  if ((mode & ~mode_t{0700}) == 0) return ok_status();
  if (::fchmod(folder.get(), mode & 0700) != 0) return os_error(errno);
  return ok_status();
}

Status create_private_file(const std::string& path) {
  if (path.empty() || has_nul(path)) return os_error(EINVAL);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.valid() || errno == EEXIST) return ok_status();
  return os_error(errno);
}

Result<std::optional<UniqueFd>> try_lock_folder(const std::string& path) {
  TF_TRY(folder, open_folder(path));
  while (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>{};
    return os_error(errno);
  }
  return std::optional<UniqueFd>{std::move(folder)};
}

bool is_symbolic_link(const std::string& path) {
  if (has_nul(path)) return false;
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace tf
