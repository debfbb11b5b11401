// Settings files over open(2), read(2), write(2), fsync(2), rename(2) and
// unlink(2).
#include "platform/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/random.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace tf {

// An empty existing file gives an engaged empty string, a missing one an empty optional. Reads go
// in 4096-byte chunks and interrupted reads are retried.
Result<std::optional<std::string>> read_settings_file(const std::string& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return os_error(errno);
  }
  std::string contents;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
    // The size is checked after each append, so at most max_bytes plus one chunk is held before
    // EFBIG.
    if (contents.size() > max_bytes) return os_error(EFBIG);
  }
  return std::optional<std::string>{std::move(contents)};
}

Status replace_settings_file(const std::string& path, const std::string& contents) {
  std::string temporary;
  UniqueFd fd;
  // O_EXCL makes a name collision fail with EEXIST instead of reusing a file, so a new random
  // suffix is tried, up to 100 times; any other open error ends the call at once.
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    TF_TRY(suffix, random_letters_and_digits(6));
    temporary = path + ".tmp" + suffix;
    fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid() && errno != EEXIST) return os_error(errno);
  }
  if (!fd.valid()) return os_error(EEXIST);
  Status status = ok_status();
  if (int err = write_all(::write, fd.get(), contents)) status = os_error(err);
  // The contents are flushed before the rename, so the name never points at a file whose data a
  // power cut could lose.
  if (status.ok() && ::fsync(fd.get()) != 0) status = os_error(errno);
  // The descriptor is closed on every path, before the rename or the removal.
  fd = UniqueFd();
  if (status.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) status = os_error(errno);
  // Only on failure: after a successful rename the temporary name no longer exists.
  if (!status.ok()) ::unlink(temporary.c_str());
  return status;
}

Status remove_settings_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ok_status();
  return os_error(errno);
}

}  // namespace tf
