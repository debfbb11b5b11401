// Reading and parsing /proc/self/mountinfo.
#include "platform/mount_table.h"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "platform/read_file.h"
#include "platform/system_calls.h"
#include "platform/unique_fd.h"

namespace tf {
namespace {

// Far more than any real mount table holds; a table cut short there loses
// its last, unfinished line only.
constexpr std::size_t kMaxMountTableBytes = 16 * 1024 * 1024;

// One field with its octal escapes (\040 for a space, \011, \012, \134)
// undone.
std::string unescape_mount_field(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three octal digits must follow, the first 0 to 3, so the value fits in a byte. For example,
    // \040 gives 0*64 + 4*8 + 0 = 32, a space. Any other backslash is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ..."
std::optional<MountEntry> parse_mount_line(std::string_view line) {
  // Only the first five fields are read, and the rest of the line is ignored. Two spaces in a row
  // yield an empty field.
  std::string_view fields[5];
  for (std::string_view& field : fields) {
    // A line with fewer than five fields is passed over.
    if (line.empty()) return std::nullopt;
    const std::size_t space = line.find(' ');
    field = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  MountEntry entry;
  // The whole first field must be digits that fit 64 bits. An empty field or one like "12a" fails.
  const auto [end, error] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), entry.id);
  if (error != std::errc() || end != fields[0].data() + fields[0].size()) return std::nullopt;
  entry.device = std::string(fields[2]);
  entry.root = unescape_mount_field(fields[3]);
  entry.mount_point = unescape_mount_field(fields[4]);
  return entry;
}

}  // namespace

std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> mounts;
  // Only text up to a newline is parsed, so a trailing piece without one is dropped.
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    if (std::optional<MountEntry> entry = parse_mount_line(text.substr(0, end))) {
      mounts.push_back(std::move(*entry));
    }
    text.remove_prefix(end + 1);
  }
  return mounts;
}

Result<std::vector<MountEntry>> read_mount_table() {
  // Where /proc/thread-self does not exist (ENOENT), /proc/self is tried instead.
  int fd = sys().open("/proc/thread-self/mountinfo", O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0 && errno == ENOENT) {
    fd = sys().open("/proc/self/mountinfo", O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  }
  if (fd < 0) {
    // ENOENT on both paths means /proc is not there. That is an empty table, not an error.
    if (errno == ENOENT) return std::vector<MountEntry>();
    return os_error(errno);
  }
  const UniqueFd table(fd);
  // A read failure is returned as the error. A table longer than the cap is cut there.
  TF_TRY(text, read_descriptor_prefix(table.get(), kMaxMountTableBytes));
  return parse_mount_table(text);
}

}  // namespace tf
