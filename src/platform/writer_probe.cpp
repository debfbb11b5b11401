// The read-lease probe for writers of an open file.
#include "platform/writer_probe.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>

#include "platform/system_calls.h"

namespace tf {

Result<FileWriters> probe_file_writers(int fd) {
  // Set before the lease exists: a break that comes while it is held must
  // not deliver SIGIO.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return os_error(errno);
  if (sys().fcntl_lease(fd, F_RDLCK) != 0) {
    const int err = errno;
    if (err == EAGAIN) return FileWriters::present;
    if (err == EINVAL || err == EACCES) return FileWriters::unknown;
    return os_error(err);
  }
  if (sys().fcntl_lease(fd, F_UNLCK) != 0) return os_error(errno);
  return FileWriters::none;
}

}  // namespace tf
