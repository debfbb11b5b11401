// This thread's mount table as /proc/self/mountinfo lists it: for each
// mount, which folder of which file system it shows, and where.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tf {

// One mount. Paths are byte strings with the table's octal escapes (\040
// for a space, \011 a tab, \012 a newline, \134 a backslash) undone.
struct MountEntry {
  // The mount's identifier, as statx(2) reports it in stx_mnt_id.
  std::uint64_t id = 0;
  // "MAJOR:MINOR" of the file system: mounts of one file system share it.
  std::string device;
  // The folder of that file system the mount shows, from the file
  // system's own top: "/" for all of it, "/a/b" for a bind mount of a/b.
  std::string root;
  // Where the mount stands, as an absolute path in this process's root.
  std::string mount_point;

  bool operator==(const MountEntry&) const = default;
};

// The mounts listed in mountinfo `text`, in its order. A line that does not
// end in a newline (one cut short by a cap on what was read), or that does
// not start with a numeric identifier and four more fields, is passed over.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// This thread's mount table (mount namespaces belong to threads, so
// /proc/thread-self is read first, then /proc/self). Empty where /proc is
// not mounted. Other failures are the system error alone.
Result<std::vector<MountEntry>> read_mount_table();

}  // namespace tf
