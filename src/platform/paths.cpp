// lstat-based entry status, descriptor-based canonical paths and the
// identities of a folder and the folders above it, also where a mount of a
// subfolder hides them.
#include "platform/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "platform/mount_table.h"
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

// The most folders folder_lineage lists: a path of 4,096 bytes holds at
// most 2,048 folders, and a folder reached through another mount adds
// another such chain; a loop would list more.
constexpr std::size_t kMaxLineage = 4096;

// What folder_lineage has found so far.
struct LineageWalk {
  std::vector<EntryIdentity> lineage;
  // The mount table, read when it is first needed.
  std::optional<std::vector<MountEntry>> mounts;
  // The mounts whose folder has been looked for through another mount.
  std::vector<std::uint64_t> looked_through;
};

// True when the file-system folder `upper` lies above `lower` (both as
// mount roots: "/" or a path without a trailing slash).
bool lies_above(std::string_view upper, std::string_view lower) {
  if (upper == "/") return lower != "/";
  return lower.size() > upper.size() && lower.starts_with(upper) && lower[upper.size()] == '/';
}

// When the folder open as `folder`, of identity `identity`, is the root of
// a mount that shows only a subfolder of its file system (a bind mount of
// a subfolder), ".." from it leaves the mount instead of reaching the
// folder above it. Then this is the same folder opened through another
// mount of that file system that shows a folder above it (the widest such
// mount first), at that mount's mount point joined with the rest of the
// path, without links, and checked to be the same folder. nullopt when the
// folder is no such mount root, when the kernel does not tell (no statx, or
// one without STATX_MNT_ID or STATX_ATTR_MOUNT_ROOT), when the mount was
// looked through before, and when no other mount shows the folder.
Result<std::optional<UniqueFd>> folder_through_wider_mount(LineageWalk& walk, int folder,
                                                           const EntryIdentity& identity) {
  struct statx st {};
  if (sys().statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) != 0) {
    // Before Linux 4.11, and under filters that refuse calls they do not
    // know.
    if (errno == ENOSYS || errno == EPERM) return std::optional<UniqueFd>();
    return os_error(errno);
  }
  if ((st.stx_mask & STATX_MNT_ID) == 0 || (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
      (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0) {
    return std::optional<UniqueFd>();
  }
  if (std::find(walk.looked_through.begin(), walk.looked_through.end(), st.stx_mnt_id) !=
      walk.looked_through.end()) {
    return std::optional<UniqueFd>();
  }
  walk.looked_through.push_back(st.stx_mnt_id);
  if (!walk.mounts.has_value()) {
    TF_TRY(table, read_mount_table());
    walk.mounts = std::move(table);
  }
  const auto own = std::find_if(walk.mounts->begin(), walk.mounts->end(),
                                [&](const MountEntry& mount) { return mount.id == st.stx_mnt_id; });
  if (own == walk.mounts->end() || own->root == "/") return std::optional<UniqueFd>();

  std::vector<const MountEntry*> wider;
  for (const MountEntry& mount : *walk.mounts) {
    if (mount.id != own->id && mount.device == own->device && lies_above(mount.root, own->root)) {
      wider.push_back(&mount);
    }
  }
  std::stable_sort(wider.begin(), wider.end(), [](const MountEntry* a, const MountEntry* b) {
    return a->root.size() < b->root.size();
  });
  for (const MountEntry* mount : wider) {
    const std::string_view below =
        std::string_view(own->root).substr(mount->root == "/" ? 0 : mount->root.size());
    const std::string there_path =
        (mount->mount_point == "/" ? std::string() : mount->mount_point) + std::string(below);
    UniqueFd there;
    if (open_folder_without_links(there_path, there, FolderAccess::path_only) != 0) continue;
    const Result<FileStat> status = stat_descriptor(there.get());
    if (status.ok() && status->identity() == identity) return std::optional<UniqueFd>(std::move(there));
  }
  return std::optional<UniqueFd>();
}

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
  LineageWalk walk;
  walk.lineage.push_back(first.identity());
  // Folders already listed from which the folders above them are still to
  // be listed: the one at `path`, then each found through another mount.
  std::vector<std::pair<UniqueFd, EntryIdentity>> starts;
  starts.emplace_back(std::move(folder), first.identity());
  while (!starts.empty()) {
    UniqueFd current = std::move(starts.back().first);
    EntryIdentity identity = starts.back().second;
    starts.pop_back();
    for (;;) {
      TF_TRY(elsewhere, folder_through_wider_mount(walk, current.get(), identity));
      if (elsewhere.has_value()) starts.emplace_back(std::move(*elsewhere), identity);
      UniqueFd parent(sys().openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
      if (!parent.valid()) return os_error(errno);
      TF_TRY(above, stat_descriptor(parent.get()));
      // The root is its own parent.
      if (above.identity() == identity) break;
      if (walk.lineage.size() >= kMaxLineage) return os_error(ELOOP);
      walk.lineage.push_back(above.identity());
      current = std::move(parent);
      identity = above.identity();
    }
  }
  return std::move(walk.lineage);
}

}  // namespace tf
