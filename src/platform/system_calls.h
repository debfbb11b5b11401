// The one table through which src/platform makes its file, folder and watch
// system calls, in the spirit of SQLite's VFS: production code calls
// `sys().openat(...)` instead of `::openat(...)`, and tests put a table of
// their own in force to fail any call with any errno, to run code at the
// exact moment between two calls (a racing rename, say), or to record what
// a power cut would lose.
//
// Every entry has the signature and the errno convention of the system call
// it stands for: -1 (or a negative count) with errno set on failure. Calls
// that cannot fail or that no test needs to reach (getpid, clock reads)
// are made directly.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tf {

struct SystemCalls {
  // Opening and closing.
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
  // openat2(2); ENOSYS on kernels before 5.6.
  int (*openat2)(int dirfd, const char* path, const struct open_how* how, std::size_t size);
  int (*close)(int fd);

  // Reading what an entry is.
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
  // statx(2): also tells the mount an entry is on (STATX_MNT_ID).
  int (*statx)(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st);
  int (*fstatfs)(int fd, struct statfs* st);
  // fstatvfs(3): the mount flags of an open file's file system (ST_RDONLY).
  int (*fstatvfs)(int fd, struct statvfs* st);
  // faccessat(2): whether this process may read, write or search an entry.
  int (*faccessat)(int dirfd, const char* path, int mode, int flags);
  ssize_t (*readlinkat)(int dirfd, const char* path, char* buffer, std::size_t size);

  // File contents.
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*write)(int fd, const void* buffer, std::size_t size);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*futimens)(int fd, const struct timespec times[2]);
  ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t size, off_t offset);
  int (*ftruncate)(int fd, off_t length);
  // copy_file_range(2): bytes copied inside the kernel; file systems and
  // kernels that do not offer it refuse (EXDEV, EINVAL, EOPNOTSUPP,
  // ENOSYS, ...).
  ssize_t (*copy_file_range)(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset, std::size_t size,
                             unsigned int flags);
  // ioctl(dest_fd, FICLONE, source_fd): the destination's contents become
  // the whole source's, sharing its extents (a reflink); refused
  // (EOPNOTSUPP, ENOTTY, EXDEV, EINVAL, ...) where the file system offers
  // none.
  int (*ficlone)(int dest_fd, int source_fd);

  // Who else has a file open: fcntl(fd, F_SETLEASE, type) with type F_RDLCK
  // or F_UNLCK. A read lease is refused with EAGAIN while any process has
  // the file open for writing, with EINVAL where the file system offers no
  // leases (network and FUSE file systems) and with EACCES for a file of
  // another owner.
  int (*fcntl_lease)(int fd, int type);

  // Folder entries.
  int (*renameat2)(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
                   unsigned int flags);
  int (*linkat)(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path, int flags);
  int (*unlinkat)(int dirfd, const char* path, int flags);
  int (*mkdirat)(int dirfd, const char* path, mode_t mode);
  // getdents64(2): raw `struct linux_dirent64` records; 0 at the end.
  ssize_t (*getdents64)(int fd, void* buffer, std::size_t size);

  // Native watching.
  int (*inotify_init1)(int flags);
  int (*inotify_add_watch)(int fd, const char* path, std::uint32_t mask);
  int (*inotify_rm_watch)(int fd, int wd);
};

// The table of the real system calls.
const SystemCalls& real_system_calls();

// The table in force: the real one unless a test replaced it.
const SystemCalls& sys();

// Puts `replacement` in force for the lifetime of the object, then the
// table that was in force before. The table must outlive the object.
// Installed only by tests, while no other thread makes a call through it
// (a watcher's reader thread included).
class ScopedSystemCalls {
 public:
  explicit ScopedSystemCalls(const SystemCalls& replacement);
  ~ScopedSystemCalls();
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  const SystemCalls* previous_;
};

}  // namespace tf
