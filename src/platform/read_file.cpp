// lstat, a non-blocking no-follow open and a capped read in chunks.
#include "platform/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_stat.h"
#include "platform/paths.h"
#include "platform/system_calls.h"
#include "platform/unique_fd.h"

namespace tf {

Result<std::optional<std::string>> read_regular_file_prefix(std::string_view path,
                                                            std::size_t max_bytes) {
  // read_entry_status refuses a path holding a NUL byte (EINVAL).
  TF_TRY(entry, read_entry_status(path));
  if (entry.type() != EntryType::regular_file) return std::optional<std::string>();

  const std::string name(path);
  UniqueFd fd(sys().open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
  if (!fd.valid()) {
    // ELOOP: a link took the file's place; ENXIO: a socket did.
    if (errno == ELOOP || errno == ENXIO) return std::optional<std::string>();
    return os_error(errno);
  }
  TF_TRY(stat, stat_descriptor(fd.get()));
  if (!stat.is_regular_file()) return std::optional<std::string>();

  TF_TRY(bytes, read_descriptor_prefix(fd.get(), max_bytes));
  return std::optional<std::string>(std::move(bytes));
}

Result<std::string> read_descriptor_prefix(int fd, std::size_t max_bytes) {
  std::string bytes;
  char buffer[16384];
  while (bytes.size() < max_bytes) {
    const ssize_t got = sys().read(fd, buffer, std::min(sizeof buffer, max_bytes - bytes.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace tf
