// What the kernel reports about a file: its type, size, modification time
// to the nanosecond, and its identity (file system id and inode), with the
// identity's one text form.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace tf {

// The kind of a directory entry itself (a link is a link, never what it
// points to).
enum class EntryType { regular_file, directory, symlink, other };

// The kind of entry that the type bits of an st_mode stand for.
EntryType entry_type_of(std::uint32_t mode);

// Which file or folder an entry is, whatever path reaches it: its device
// (st_dev) and inode. A bind mount shows a folder under a second path with
// the same identity.
struct EntryIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const EntryIdentity&) const = default;
};

// What stat(2) reports for a file.
struct FileStat {
  std::uint32_t mode = 0;  // st_mode: type and permission bits
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;  // since the Unix epoch, floor
  std::uint32_t modified_nanos = 0;   // 0..999,999,999
  std::uint64_t device = 0;           // st_dev
  std::uint64_t inode = 0;

  bool is_regular_file() const;
  EntryType type() const { return entry_type_of(mode); }
  EntryIdentity identity() const { return EntryIdentity{device, inode}; }
};

// The fields of a FileStat taken from what stat(2) filled in.
FileStat file_stat_from(const struct stat& st);

// The version of a file that a caller approved, as the kernel reported it:
// an entry is that version only when it is a regular file with the same
// device, inode, size and modification time (to the nanosecond).
struct ApprovedFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanos = 0;
};

// The approved version of the file `stat` describes.
ApprovedFile approved_file_of(const FileStat& stat);

// True when `stat` is of the regular file `approved` names, in that version.
bool is_approved_file(const FileStat& stat, const ApprovedFile& approved);

// fstat(2) of an open descriptor (an O_PATH one included). Fails with the
// system error alone.
Result<FileStat> stat_descriptor(int fd);

// fstatat(2) of the entry `name` in the open folder `folder_fd` itself,
// never following a link (AT_SYMLINK_NOFOLLOW). Fails with the system error
// alone; a name holding a NUL byte fails as EINVAL.
Result<FileStat> stat_entry_at(int folder_fd, std::string_view name);

// The id of the file system holding the open descriptor: the two words of
// fstatfs(2)'s f_fsid, or `device` (st_dev) when both are zero. Unlike
// st_dev alone it stays the same across remounts on btrfs and for
// removable media. Fails with the system error alone.
Result<std::uint64_t> filesystem_id_of(int fd, std::uint64_t device);

// The id of the file system holding the entry `name` of the open folder
// `folder_fd` (opened with O_PATH|O_NOFOLLOW, so never followed), for an
// entry whose st_dev differs from its folder's (a file bind-mounted from
// another file system): as filesystem_id_of with the entry's `device`.
// Fails with the system error alone.
Result<std::uint64_t> filesystem_id_of_entry(int folder_fd, std::string_view name, std::uint64_t device);

// The combination behind filesystem_id_of: word0 in the low 32 bits, word1
// in the high 32 bits, each taken as unsigned; `device` when that is zero.
std::uint64_t combine_filesystem_id(std::int32_t word0, std::int32_t word1,
                                    std::uint64_t device);

// The file-identity text of a file: "Unix { filesystem_id: V, inode: I }"
// with both numbers in decimal. This exact text enters fingerprint keys,
// which the profile database stores, so it must never change.
std::string file_id_text(std::uint64_t filesystem_id, std::uint64_t inode);

}  // namespace tf
