// lstat-based entry status, descriptor-based canonical paths and the
// identities of a folder and the folders above it.
#include "platform/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/open_folder.h"
#include "platform/system_calls.h"
#include "platform/unique_fd.h"

namespace tf {
namespace {

// The path as a C string; nullopt when it holds a NUL byte, which the kernel
// would silently cut at.
std::optional<std::string> c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

// The path the kernel holds for an open descriptor, or nullopt when
// /proc is unavailable.
std::optional<std::string> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    const ssize_t length = sys().readlinkat(AT_FDCWD, link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The longest chain folder_lineage follows: a path of 4,096 bytes holds at
// most 2,048 folders, so a longer chain is a loop.
constexpr std::size_t kMaxLineage = 4096;

}  // namespace

Result<FileStat> read_entry_status(std::string_view path) { return stat_entry_at(AT_FDCWD, path); }

Result<std::optional<FileStat>> read_entry_status_if_exists(std::string_view path) {
  const std::optional<std::string> c = c_path(path);
  if (!c) return os_error(EINVAL);
  struct stat st {};
  if (sys().fstatat(AT_FDCWD, c->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<FileStat>();
    return os_error(errno);
  }
  return std::optional<FileStat>(file_stat_from(st));
}

Result<std::string> canonical_path_of_descriptor(int fd, std::string_view opened_path) {
  struct stat opened {};
  if (sys().fstat(fd, &opened) != 0) return os_error(errno);

  std::optional<std::string> resolved = descriptor_path(fd);
  if (!resolved) {
    // Without /proc, ask for the resolved name; the identity check below
    // refuses it should it name anything but the opened entry.
    const std::optional<std::string> c = c_path(opened_path);
    if (!c) return os_error(EINVAL);
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(c->c_str(), nullptr),
                                                           &std::free);
    if (!real) return os_error(errno);
    resolved = std::string(real.get());
  }

  // The text must still name the opened entry: a removed entry reads back
  // with a " (deleted)" suffix, and one outside our root without a leading
  // slash.
  struct stat named {};
  if (resolved->empty() || resolved->front() != '/' ||
      sys().fstatat(AT_FDCWD, resolved->c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return make_error("The entry was moved or removed while its path was being resolved.");
  }
  return *std::move(resolved);
}

Result<std::string> canonical_path(std::string_view path, CanonicalTarget target) {
  const std::optional<std::string> c = c_path(path);
  if (!c) return os_error(EINVAL);
  int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  if (target == CanonicalTarget::directory) flags |= O_DIRECTORY;
  const UniqueFd fd(sys().open(c->c_str(), flags, 0));
  if (!fd.valid()) return os_error(errno);
  return canonical_path_of_descriptor(fd.get(), path);
}

Result<std::vector<EntryIdentity>> folder_lineage(std::string_view path) {
  UniqueFd folder;
  if (int err = open_folder_without_links(path, folder, FolderAccess::path_only)) return os_error(err);
  TF_TRY(first, stat_descriptor(folder.get()));
  std::vector<EntryIdentity> lineage{first.identity()};
  while (lineage.size() < kMaxLineage) {
    UniqueFd parent(sys().openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (!parent.valid()) return os_error(errno);
    TF_TRY(above, stat_descriptor(parent.get()));
    // The root is its own parent.
    if (above.identity() == lineage.back()) return lineage;
    lineage.push_back(above.identity());
    folder = std::move(parent);
  }
  return os_error(ELOOP);
}

}  // namespace tf
