// A clone (FICLONE) for tests on file systems that offer none (ext4,
// tmpfs): while the object lives, the system-call table in force is the
// one that was in force before with its ficlone replaced by a stand-in
// that gives the destination the source's whole contents and length, as a
// reflink would, through real calls; so code that takes the clone path can
// be run, hooked (ScopedCallHook) and recorded (ScopedPowerCutRecording)
// on top of it. The stand-in writes data regions only, so holes stay holes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/system_calls.h"

namespace tf::testing {

namespace detail {

inline int stand_in_ficlone(int dest_fd, int source_fd) {
  const SystemCalls& real = real_system_calls();
  struct stat st {};
  if (real.fstat(source_fd, &st) != 0 || real.ftruncate(dest_fd, 0) != 0) return -1;
  std::vector<char> buffer(1 << 16);
  off_t at = 0;
  while (at < st.st_size) {
    off_t data = real.lseek(source_fd, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;
    if (data < 0) return -1;
    off_t hole = real.lseek(source_fd, data, SEEK_HOLE);
    if (hole < 0) return -1;
    for (at = data; at < hole;) {
      ssize_t got = real.pread(source_fd, buffer.data(), buffer.size(), at);
      if (got <= 0) return -1;
      if (real.pwrite(dest_fd, buffer.data(), static_cast<std::size_t>(got), at) != got) return -1;
      at += got;
    }
  }
  return real.ftruncate(dest_fd, st.st_size);
}

}  // namespace detail

class ScopedCloneStandIn {
 public:
  ScopedCloneStandIn() : table_(sys()) {
    table_.ficlone = detail::stand_in_ficlone;
    installed_.emplace(table_);
  }
  ScopedCloneStandIn(const ScopedCloneStandIn&) = delete;
  ScopedCloneStandIn& operator=(const ScopedCloneStandIn&) = delete;

 private:
  SystemCalls table_;
  std::optional<ScopedSystemCalls> installed_;
};

}  // namespace tf::testing
