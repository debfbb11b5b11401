// The table of real system calls and the pointer to the table in force.
#include "platform/system_calls.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cassert>

namespace tf {
namespace {

// open and openat are variadic, so they cannot fill a fixed-signature pointer; these wrappers
// always pass the mode.
int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int real_openat(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}

// The raw syscall returns long; -1 with errno survives the narrowing to int.
int real_openat2(int dirfd, const char* path, const struct open_how* how, std::size_t size) {
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, how, size));
}

ssize_t real_copy_file_range(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset, std::size_t size,
                             unsigned int flags) {
  return ::copy_file_range(in_fd, in_offset, out_fd, out_offset, size, flags);
}

// The variadic ioctl and fcntl get fixed wrappers, each bound to one request.
int real_ficlone(int dest_fd, int source_fd) { return ::ioctl(dest_fd, FICLONE, source_fd); }

int real_fcntl_lease(int fd, int type) { return ::fcntl(fd, F_SETLEASE, type); }

ssize_t real_getdents64(int fd, void* buffer, std::size_t size) {
  return ::getdents64(fd, buffer, size);
}

int real_inotify_add_watch(int fd, const char* path, std::uint32_t mask) {
  return ::inotify_add_watch(fd, path, mask);
}

// Entries are positional and must follow the field order of SystemCalls; swapping two entries of
// the same signature, such as read and write, would still compile.
const SystemCalls kRealCalls{
    real_open,
    real_openat,
    real_openat2,
    ::close,
    ::fstat,
    ::fstatat,
    ::statx,
    ::fstatfs,
    ::fstatvfs,
    ::faccessat,
    ::readlinkat,
    ::read,
    ::write,
    ::lseek,
    ::fsync,
    ::fchmod,
    ::futimens,
    ::pread,
    ::pwrite,
    ::ftruncate,
    real_copy_file_range,
    real_ficlone,
    real_fcntl_lease,
    ::renameat2,
    ::linkat,
    ::unlinkat,
    ::mkdirat,
    real_getdents64,
    ::inotify_init1,
    real_inotify_add_watch,
    ::inotify_rm_watch,
};

std::atomic<const SystemCalls*> in_force{&kRealCalls};

}  // namespace

const SystemCalls& real_system_calls() { return kRealCalls; }

// Acquire pairs with the release in the constructor's exchange, so a replaced table's entries are
// visible to the reader.
const SystemCalls& sys() { return *in_force.load(std::memory_order_acquire); }

// The exchange returns whatever table was in force, so nested scopes restore correctly when
// destroyed in reverse order.
ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& replacement)
    : previous_(in_force.exchange(&replacement, std::memory_order_acq_rel)) {
  assert(previous_ != nullptr);
}

// Restores the previous table, not the real one, so an outer replacement stays in force.
ScopedSystemCalls::~ScopedSystemCalls() { in_force.store(previous_, std::memory_order_release); }

}  // namespace tf
