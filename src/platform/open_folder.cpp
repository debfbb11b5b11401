// openat2 with RESOLVE_NO_SYMLINKS, and the component walk where it is
// missing.
#include "platform/open_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/system_calls.h"

namespace tf {
namespace {

constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

int folder_flags(FolderAccess access) {
  return (access == FolderAccess::read ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC;
}

// Why opening `name` in `parent` with O_NOFOLLOW failed: ELOOP when the
// entry is a link (the kernel says ELOOP or ENOTDIR depending on the
// flags), else `err`.
int refusal_of(int parent, const char* name, int err) {
  if (err != ELOOP && err != ENOTDIR) return err;
  struct stat st {};
  if (sys().fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return err;
}

// The walk from "/": every component but the last opened with O_PATH, the
// last with `flags`, none of them following a link.
int walk_without_links(const std::string& path, UniqueFd& folder, int flags) {
  UniqueFd current(sys().open("/", kPassFlags, 0));
  if (!current.valid()) return errno;
  std::size_t start = 1;
  std::string component;
  bool opened_last = false;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    component.assign(path, start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    const bool last = path.find_first_not_of('/', end) == std::string::npos;
    UniqueFd next(sys().openat(current.get(), component.c_str(), (last ? flags : kPassFlags) | O_NOFOLLOW, 0));
    if (!next.valid()) return refusal_of(current.get(), component.c_str(), errno);
    current = std::move(next);
    opened_last = last;
  }
  if (!opened_last) {
    // The root itself: reopen it as asked.
    UniqueFd root(sys().openat(current.get(), ".", flags, 0));
    if (!root.valid()) return errno;
    current = std::move(root);
  }
  folder = std::move(current);
  return 0;
}

}  // namespace

int open_folder_without_links(std::string_view path, UniqueFd& folder, FolderAccess access) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return EINVAL;
  const std::string c_path(path);
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(folder_flags(access));
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int fd = sys().openat2(AT_FDCWD, c_path.c_str(), &how, sizeof how);
  if (fd >= 0) {
    folder = UniqueFd(fd);
    return 0;
  }
  if (errno != ENOSYS) return errno;
  return walk_without_links(c_path, folder, folder_flags(access));
}

}  // namespace tf
