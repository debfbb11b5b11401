// getdents64-based listing of one directory.
#include "platform/dir_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/system_calls.h"

namespace tf {
namespace {

// The size of one getdents64 read; a folder of a few thousand entries takes
// a handful of reads.
constexpr std::size_t kListingBufferBytes = 64 * 1024;

// The fixed head of a getdents64(2) record; the NUL-terminated name
// follows it.
struct LinuxDirent64Head {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
};
constexpr std::size_t kNameOffset = offsetof(LinuxDirent64Head, d_type) + 1;

}  // namespace

int read_directory(int folder_fd, std::vector<ListedEntry>& entries) {
  // One buffer for each thread that lists, made at its first listing: an
  // array in thread-local storage would be zeroed and kept in memory for
  // every thread of the process, the toolkit's own included.
  static thread_local std::unique_ptr<char[]> owned_buffer;
  if (!owned_buffer) owned_buffer = std::make_unique_for_overwrite<char[]>(kListingBufferBytes);
  char* const buffer = owned_buffer.get();
  static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= alignof(LinuxDirent64Head));
  for (;;) {
    const ssize_t got = sys().getdents64(folder_fd, buffer, kListingBufferBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(got);) {
      const auto* record = reinterpret_cast<const LinuxDirent64Head*>(buffer + offset);
      offset += record->d_reclen;
      const char* name = reinterpret_cast<const char*>(record) + kNameOffset;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      ListedEntry listed{name, EntryType::other};
      switch (record->d_type) {
        case DT_REG: listed.type = EntryType::regular_file; break;
        case DT_DIR: listed.type = EntryType::directory; break;
        case DT_LNK: listed.type = EntryType::symlink; break;
        case DT_UNKNOWN: {
          // Some file systems leave the type to a separate query.
          struct stat st {};
          if (sys().fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return errno;
          }
          listed.type = entry_type_of(st.st_mode);
          break;
        }
        default: listed.type = EntryType::other; break;
      }
      entries.push_back(std::move(listed));
    }
  }
}

}  // namespace tf
