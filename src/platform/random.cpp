// getrandom(2) behind fill_random_bytes.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace tf {

Status fill_random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  return ok_status();
}

}  // namespace tf
