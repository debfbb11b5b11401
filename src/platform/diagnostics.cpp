// Standard-error lines written with write(2), retried after interruptions
// and partial writes; failures are ignored.
#include "platform/diagnostics.h"

#include <unistd.h>

#include <string>

#include "platform/write_all.h"

namespace tf {

void write_error_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  (void)write_all(::write, STDERR_FILENO, line);
}

}  // namespace tf
