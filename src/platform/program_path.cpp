// The running program's path over readlink(2).
#include "platform/program_path.h"

#include <unistd.h>

namespace tf {

std::string program_path_from_link_text(std::string_view text) {
  constexpr std::string_view kReplaced = " (deleted)";
  if (text.ends_with(kReplaced)) text.remove_suffix(kReplaced.size());
  return std::string(text);
}

std::string running_program_path() {
  char buffer[4096];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no NUL, and a length filling all 4,096 bytes may be cut short, so that case and
  // any failure give the empty string.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  return program_path_from_link_text(std::string_view(buffer, static_cast<std::size_t>(length)));
}

}  // namespace tf
