// Standard-error lines written with write(2), retried after interruptions
// and partial writes; failures are ignored.
#include "platform/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tf {

void write_error_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (written == 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace tf
