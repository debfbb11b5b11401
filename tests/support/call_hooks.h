// A system-call table for tests: every call made through sys() first goes
// to a hook, which sees which call it is and on what, and may fail it with
// an errno (the call is then not made) or run code of its own first (a
// racing rename between two calls, a count, a crash). Calls the hook lets
// through go to the table that was in force before.
#pragma once

#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/system_calls.h"

namespace tf::testing {

enum class Call {
  open,
  openat,
  openat2,
  close,
  fstat,
  fstatat,
  statx,
  fstatfs,
  fstatvfs,
  faccessat,
  readlinkat,
  read,
  write,
  lseek,
  fsync,
  fchmod,
  futimens,
  pread,
  pwrite,
  ftruncate,
  copy_file_range,
  ficlone,
  fcntl_lease,
  renameat2,
  linkat,
  unlinkat,
  mkdirat,
  getdents64,
  inotify_init1,
  inotify_add_watch,
  inotify_rm_watch,
};

inline const char* call_name(Call call) {
  static const char* const names[] = {
      "open",   "openat",   "openat2",  "close",     "fstat",    "fstatat",  "statx",  "fstatfs",    "fstatvfs", "faccessat", "readlinkat",
      "read",   "write",    "lseek",    "fsync",     "fchmod",   "futimens", "pread",      "pwrite",
      "ftruncate", "copy_file_range", "ficlone", "fcntl_lease", "renameat2",  "linkat",
      "unlinkat", "mkdirat", "getdents64", "inotify_init1", "inotify_add_watch", "inotify_rm_watch"};
  return names[static_cast<int>(call)];
}

// What a hook sees of one call. `fd` is the descriptor the call acts on
// (the folder descriptor for *at calls, the destination of
// copy_file_range and ficlone, -1 when there is none); `path` the path it
// names (nullptr when none); `fd2`/`path2` the second ones of renameat2
// and linkat, `fd2` the source of copy_file_range and ficlone and the
// watch descriptor of inotify_rm_watch; `flags` those of renameat2 (so a
// hook can refuse RENAME_NOREPLACE alone, as file systems without it do);
// `lease` the lease type of fcntl_lease (F_RDLCK to take one, F_UNLCK to
// release it).
struct CallInfo {
  Call call;
  int fd = -1;
  const char* path = nullptr;
  int fd2 = -1;
  const char* path2 = nullptr;
  unsigned flags = 0;
  int lease = -1;
};

// Returns 0 to make the call, or the errno to fail it with. A hook may be
// called from several threads at once (an engine thread and a watcher's
// reader thread, say).
using CallHook = std::function<int(const CallInfo&)>;

// True when `fd` is an open folder. Hooks run before the call, while the
// descriptor is still open, so they can tell the flush of a folder from
// that of a file.
inline bool is_folder_descriptor(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// True when the call's path names a temporary file (".tmp" and 6
// characters, as copies and exports make them).
inline bool names_temporary_file(const char* path) {
  if (path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  return std::string_view(slash != nullptr ? slash + 1 : path).starts_with(".tmp");
}

// Predicates that pick out one kind of step among the calls.
inline bool flushes_folder(const CallInfo& info) {
  return info.call == Call::fsync && is_folder_descriptor(info.fd);
}
inline bool flushes_file(const CallInfo& info) {
  return info.call == Call::fsync && !is_folder_descriptor(info.fd);
}
inline bool creates_temporary_file(const CallInfo& info) {
  return info.call == Call::openat && names_temporary_file(info.path);
}

namespace detail {

struct HookState {
  CallHook hook;
  const SystemCalls* under = nullptr;
};

inline HookState& hook_state() {
  static HookState state;
  return state;
}

// Runs the hook; true when the call must fail (errno is then set).
inline bool refused(const CallInfo& info) {
  const HookState& state = hook_state();
  if (!state.hook) return false;
  if (int err = state.hook(info)) {
    errno = err;
    return true;
  }
  return false;
}

inline const SystemCalls& under() { return *hook_state().under; }

inline const SystemCalls kHookedCalls{
    [](const char* path, int flags, mode_t mode) {
      return refused({Call::open, -1, path}) ? -1 : under().open(path, flags, mode);
    },
    [](int dirfd, const char* path, int flags, mode_t mode) {
      return refused({Call::openat, dirfd, path}) ? -1 : under().openat(dirfd, path, flags, mode);
    },
    [](int dirfd, const char* path, const struct open_how* how, std::size_t size) {
      return refused({Call::openat2, dirfd, path}) ? -1 : under().openat2(dirfd, path, how, size);
    },
    [](int fd) { return refused({Call::close, fd}) ? -1 : under().close(fd); },
    [](int fd, struct stat* st) { return refused({Call::fstat, fd}) ? -1 : under().fstat(fd, st); },
    [](int dirfd, const char* path, struct stat* st, int flags) {
      return refused({Call::fstatat, dirfd, path}) ? -1 : under().fstatat(dirfd, path, st, flags);
    },
    [](int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
      return refused({Call::statx, dirfd, path}) ? -1 : under().statx(dirfd, path, flags, mask, st);
    },
    [](int fd, struct statfs* st) { return refused({Call::fstatfs, fd}) ? -1 : under().fstatfs(fd, st); },
    [](int fd, struct statvfs* st) { return refused({Call::fstatvfs, fd}) ? -1 : under().fstatvfs(fd, st); },
    [](int dirfd, const char* path, int mode, int flags) {
      return refused({Call::faccessat, dirfd, path}) ? -1 : under().faccessat(dirfd, path, mode, flags);
    },
    [](int dirfd, const char* path, char* buffer, std::size_t size) -> ssize_t {
      return refused({Call::readlinkat, dirfd, path}) ? -1 : under().readlinkat(dirfd, path, buffer, size);
    },
    [](int fd, void* buffer, std::size_t size) -> ssize_t {
      return refused({Call::read, fd}) ? -1 : under().read(fd, buffer, size);
    },
    [](int fd, const void* buffer, std::size_t size) -> ssize_t {
      return refused({Call::write, fd}) ? -1 : under().write(fd, buffer, size);
    },
    [](int fd, off_t offset, int whence) -> off_t {
      return refused({Call::lseek, fd}) ? -1 : under().lseek(fd, offset, whence);
    },
    [](int fd) { return refused({Call::fsync, fd}) ? -1 : under().fsync(fd); },
    [](int fd, mode_t mode) { return refused({Call::fchmod, fd}) ? -1 : under().fchmod(fd, mode); },
    [](int fd, const struct timespec times[2]) {
      return refused({Call::futimens, fd}) ? -1 : under().futimens(fd, times);
    },
    [](int fd, void* buffer, std::size_t size, off_t offset) -> ssize_t {
      return refused({Call::pread, fd}) ? -1 : under().pread(fd, buffer, size, offset);
    },
    [](int fd, const void* buffer, std::size_t size, off_t offset) -> ssize_t {
      return refused({Call::pwrite, fd}) ? -1 : under().pwrite(fd, buffer, size, offset);
    },
    [](int fd, off_t length) { return refused({Call::ftruncate, fd}) ? -1 : under().ftruncate(fd, length); },
    [](int in_fd, off_t* in_offset, int out_fd, off_t* out_offset, std::size_t size, unsigned int flags) -> ssize_t {
      return refused({Call::copy_file_range, out_fd, nullptr, in_fd})
                 ? -1
                 : under().copy_file_range(in_fd, in_offset, out_fd, out_offset, size, flags);
    },
    [](int dest_fd, int source_fd) {
      return refused({Call::ficlone, dest_fd, nullptr, source_fd}) ? -1 : under().ficlone(dest_fd, source_fd);
    },
    [](int fd, int type) {
      return refused({Call::fcntl_lease, fd, nullptr, -1, nullptr, 0, type}) ? -1 : under().fcntl_lease(fd, type);
    },
    [](int old_dirfd, const char* old_path, int new_dirfd, const char* new_path, unsigned int flags) {
      return refused({Call::renameat2, old_dirfd, old_path, new_dirfd, new_path, flags})
                 ? -1
                 : under().renameat2(old_dirfd, old_path, new_dirfd, new_path, flags);
    },
    [](int old_dirfd, const char* old_path, int new_dirfd, const char* new_path, int flags) {
      return refused({Call::linkat, old_dirfd, old_path, new_dirfd, new_path})
                 ? -1
                 : under().linkat(old_dirfd, old_path, new_dirfd, new_path, flags);
    },
    [](int dirfd, const char* path, int flags) {
      return refused({Call::unlinkat, dirfd, path}) ? -1 : under().unlinkat(dirfd, path, flags);
    },
    [](int dirfd, const char* path, mode_t mode) {
      return refused({Call::mkdirat, dirfd, path}) ? -1 : under().mkdirat(dirfd, path, mode);
    },
    [](int fd, void* buffer, std::size_t size) -> ssize_t {
      return refused({Call::getdents64, fd}) ? -1 : under().getdents64(fd, buffer, size);
    },
    [](int flags) { return refused({Call::inotify_init1}) ? -1 : under().inotify_init1(flags); },
    [](int fd, const char* path, std::uint32_t mask) {
      return refused({Call::inotify_add_watch, fd, path}) ? -1 : under().inotify_add_watch(fd, path, mask);
    },
    [](int fd, int wd) {
      return refused({Call::inotify_rm_watch, fd, nullptr, wd}) ? -1 : under().inotify_rm_watch(fd, wd);
    },
};

}  // namespace detail

// Sends every call through `hook` for the lifetime of the object. One at a
// time (they do not nest); install it while no other thread makes calls
// through sys().
class ScopedCallHook {
 public:
  explicit ScopedCallHook(CallHook hook) {
    detail::HookState& state = detail::hook_state();
    assert(state.under == nullptr && "call hooks do not nest");
    state.under = &sys();
    state.hook = std::move(hook);
    installed_.emplace(detail::kHookedCalls);
  }
  ~ScopedCallHook() {
    installed_.reset();
    detail::hook_state() = detail::HookState{};
  }
  ScopedCallHook(const ScopedCallHook&) = delete;
  ScopedCallHook& operator=(const ScopedCallHook&) = delete;

 private:
  std::optional<ScopedSystemCalls> installed_;
};

}  // namespace tf::testing
