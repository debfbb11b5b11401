// Whether any process has a file open for writing, as the kernel tells it
// through a read lease: a read lease is refused while the file is open for
// writing anywhere (by any process, this one included, or mapped writable
// by one). The lease is taken and released at once, never held.
#pragma once

#include "platform/error.h"

namespace tf {

// What a probe found out about the writers of a file.
enum class FileWriters {
  // No process has the file open for writing.
  none,
  // Some process has the file open for writing.
  present,
  // No lease is offered for this file (EINVAL: network and FUSE file
  // systems; EACCES: a file of another owner), so nothing can be told.
  unknown,
};

// Probes the file open at `fd`, a read-only descriptor of a regular file:
// the signal the kernel sends the lease's owner when another process opens
// the file for writing is set to SIGURG (F_SETSIG), which is ignored unless
// handled (the default, SIGIO, would end the program; the program handles
// neither), then a read lease is taken (F_SETLEASE F_RDLCK: EAGAIN gives
// present, EINVAL and EACCES unknown) and released at once (F_UNLCK). A
// writer that opens the file in between waits for the release (or, when it
// opens without blocking, is refused with EAGAIN). Any other failure gives
// the system error alone; when only the release failed, the lease goes
// with the descriptor.
Result<FileWriters> probe_file_writers(int fd);

}  // namespace tf
