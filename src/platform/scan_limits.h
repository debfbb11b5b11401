// The limits and the name filter shared by every walk of a watched folder:
// the scan that lists its files and the native watch that follows its
// subfolders. Both must agree, or a file could be listed in a folder that no
// watch covers (or watched where no scan looks).
#pragma once

#include <string_view>

namespace tf {

// The deepest level a recursive walk reaches: the watched folder itself is
// depth 0, its entries depth 1. A directory found at this depth is beyond
// the safety limit (the scan fails on it; the watch does not enter it).
inline constexpr int kRecursiveWalkDepthLimit = 64;

// A non-recursive walk sees only the folder's own entries.
inline constexpr int kFlatWalkDepthLimit = 1;

// The depth limit of a walk: entries deeper than this are never reached.
constexpr int walk_depth_limit(bool recursive) {
  return recursive ? kRecursiveWalkDepthLimit : kFlatWalkDepthLimit;
}

// True when a directory at `depth` has its own entries inside the limit, so
// a walk descends into it (and a watch covers it). The root (depth 0) always
// qualifies.
constexpr bool walk_enters_directory(int depth, bool recursive) {
  return depth < walk_depth_limit(recursive);
}

// The name filter: true when a directory entry called `name` (one name, not
// a path) is skipped by every walk, together with everything below it.
// Skipped are names that are valid UTF-8 and begin with "." (hidden), or
// whose lower-cased form ends with ".part", ".partial", ".crdownload",
// ".download", ".tmp" or ".temp" (partial downloads and temporary files).
// A name that is not valid UTF-8 is never skipped. The root of a walk is
// never filtered. Pure: no file-system access.
bool is_skipped_entry_name(std::string_view name);

}  // namespace tf
