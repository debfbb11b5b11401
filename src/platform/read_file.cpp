// lstat, a non-blocking no-follow open and a capped read.
#include "platform/read_file.h"

#include <fcntl.h>
#include <unistd.h>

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

  std::string bytes;
  bytes.resize(max_bytes);
  std::size_t filled = 0;
  while (filled < max_bytes) {
    ssize_t got = sys().read(fd.get(), bytes.data() + filled, max_bytes - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace tf
