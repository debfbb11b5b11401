// fstat/fstatat/fstatfs of open descriptors and folder entries, the kind of
// entry a mode stands for, and the file-identity text.
#include "platform/file_stat.h"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>

#include "platform/system_calls.h"

namespace tf {

bool FileStat::is_regular_file() const { return S_ISREG(mode); }

// The type bits are tested one kind at a time; any kind other than a regular file, a directory or
// a link (a device, FIFO or socket, say) comes out as other.
EntryType entry_type_of(std::uint32_t mode) {
  if (S_ISREG(mode)) return EntryType::regular_file;
  if (S_ISDIR(mode)) return EntryType::directory;
  if (S_ISLNK(mode)) return EntryType::symlink;
  return EntryType::other;
}

FileStat file_stat_from(const struct stat& st) {
  FileStat result;
  result.mode = st.st_mode;
  result.size = static_cast<std::uint64_t>(st.st_size);
  // The kernel keeps tv_nsec in 0..999,999,999 and tv_sec floored, also
  // before 1970, so both parts are taken as they are.
  result.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  result.modified_nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  result.device = static_cast<std::uint64_t>(st.st_dev);
  result.inode = static_cast<std::uint64_t>(st.st_ino);
  return result;
}

ApprovedFile approved_file_of(const FileStat& stat) {
  return ApprovedFile{stat.device, stat.inode, stat.size, stat.modified_seconds, stat.modified_nanos};
}

// Any change in device, inode, size or modification time makes the entry a different version. A
// folder or link whose numbers all match still fails, because it is not a regular file.
bool is_approved_file(const FileStat& stat, const ApprovedFile& approved) {
  return stat.is_regular_file() && stat.device == approved.device && stat.inode == approved.inode &&
         stat.size == approved.size && stat.modified_seconds == approved.modified_seconds &&
         stat.modified_nanos == approved.modified_nanos;
}

Result<FileStat> stat_descriptor(int fd) {
  struct stat st {};
  // errno is read straight after the failed call, before any other call can overwrite it.
  if (sys().fstat(fd, &st) != 0) return os_error(errno);
  return file_stat_from(st);
}

Result<FileStat> stat_entry_at(int folder_fd, std::string_view name) {
  // A name holding a NUL byte would be cut short at that byte once passed as a C string, and would
  // name another entry, so it is refused before the copy.
  if (name.find('\0') != std::string_view::npos) return os_error(EINVAL);
  const std::string c_name(name);
  struct stat st {};
  // With AT_SYMLINK_NOFOLLOW a link is reported as itself, so type() gives symlink rather than the
  // kind of its target.
  if (sys().fstatat(folder_fd, c_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  return file_stat_from(st);
}

std::uint64_t combine_filesystem_id(std::int32_t word0, std::int32_t word1,
                                    std::uint64_t device) {
  // Each word goes through uint32_t first so that a negative word0 does not sign-extend into the
  // high half. For example, word0 = -1 and word1 = 2 give 0x2FFFFFFFF.
  std::uint64_t id = static_cast<std::uint64_t>(static_cast<std::uint32_t>(word0)) |
                     static_cast<std::uint64_t>(static_cast<std::uint32_t>(word1)) << 32;
  return id != 0 ? id : device;
}

Result<std::uint64_t> filesystem_id_of(int fd, std::uint64_t device) {
  struct statfs fs {};
  if (sys().fstatfs(fd, &fs) != 0) return os_error(errno);
  return combine_filesystem_id(fs.f_fsid.__val[0], fs.f_fsid.__val[1], device);
}

Result<std::uint64_t> filesystem_id_of_entry(int folder_fd, std::string_view name, std::uint64_t device) {
  if (name.find('\0') != std::string_view::npos) return os_error(EINVAL);
  const std::string c_name(name);
  // O_PATH opens the entry without reading it. With O_NOFOLLOW, a link is opened as itself.
  // UniqueFd closes the descriptor on every return.
  const UniqueFd fd(sys().openat(folder_fd, c_name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!fd.valid()) return os_error(errno);
  return filesystem_id_of(fd.get(), device);
}

std::string file_id_text(std::uint64_t filesystem_id, std::uint64_t inode) {
  // Written in place: one allocation for every file of every scan.
  constexpr std::string_view kHead = "Unix { filesystem_id: ";
  constexpr std::string_view kMiddle = ", inode: ";
  constexpr std::string_view kTail = " }";
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars always fits. Its
  // ptr marks the end of the digits written.
  char digits[20];  // the most a 64-bit number needs
  std::string text;
  // The fixed text is 22 + 9 + 2 = 33 bytes; with room for 40 digits, 73 bytes are reserved. For
  // example, filesystem_id 5 and inode 12 give "Unix { filesystem_id: 5, inode: 12 }".
  text.reserve(kHead.size() + kMiddle.size() + kTail.size() + 2 * sizeof digits);
  text.append(kHead);
  text.append(digits, std::to_chars(digits, digits + sizeof digits, filesystem_id).ptr);
  text.append(kMiddle);
  text.append(digits, std::to_chars(digits, digits + sizeof digits, inode).ptr);
  text.append(kTail);
  return text;
}

}  // namespace tf
