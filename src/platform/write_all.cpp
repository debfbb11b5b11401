// The write loop shared by every writer of whole buffers.
#include "platform/write_all.h"

#include <cerrno>

namespace tf {

int write_all(WriteCall write, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

}  // namespace tf
