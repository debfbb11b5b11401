// File identity and folder scanning: reading the version of a file that the
// rules act on (its Fingerprint), refusing anything that is not a plain
// file reached without links, comparing versions, and listing the eligible
// files of a watched folder with their fingerprints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/config.h"
#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/scan_limits.h"
#include "store/journal.h"

namespace tf {

// The most files one scan lists.
inline constexpr std::size_t kMaxScannedFiles = 10000;
// The deepest level a recursive scan reaches (the folder itself is level 0);
// the same limit bounds the native watches.
inline constexpr int kMaxScanDepth = kRecursiveWalkDepthLimit;

// One eligible file of a watched folder.
struct ScannedFile {
  // The canonical folder path joined with the names below it; valid UTF-8.
  std::string path;
  Fingerprint fingerprint;

  bool operator==(const ScannedFile&) const = default;
};

// Reads the Fingerprint of the file at `path`, in this order:
//   - open the entry itself (O_PATH|O_NOFOLLOW) and fstat it, else
//     "Cannot inspect {path}" with the system error as cause;
//   - only a regular file passes (links, directories, FIFOs, sockets and
//     devices do not), else "Only regular files can be processed: {path}";
//   - the canonical path of the opened entry must have the same path key as
//     `path`, else "A source path traverses a symbolic link: {path}"
//     (failures to canonicalise are returned alone);
//   - length and modification time (to the nanosecond) from fstat, fileId
//     "Unix { filesystem_id: V, inode: I }" from fstatfs (its failure is
//     returned alone).
Result<Fingerprint> inspect_source(std::string_view path);

// A fresh inspect_source of `path` (its failure returned unchanged) must
// equal `approved` in all four fields, else "Source changed since approval:
// {path}. No further action was taken.".
Status verify_source_unchanged(std::string_view path, const Fingerprint& approved);

// True only when `reading` succeeded and equals `expected` in all fields.
bool fingerprints_match(const Result<Fingerprint>& reading, const Fingerprint& expected);

// The Fingerprint of a source opened for reading (open_source_file).
Fingerprint fingerprint_of(const SourceFile& source);

// The opened `source` must be exactly the `approved` version, else
// "Source changed since approval: {path}. No further action was taken.".
// Callers check this after opening and before reading a byte, so that the
// bytes copied are those of the approved file even if the path was swapped.
Status verify_opened_source(const SourceFile& source, std::string_view path,
                            const Fingerprint& approved);

// The eligible files of the folder at `folder_path`, sorted by path:
//   - the folder is resolved with resolve_folder(path, must_exist true);
//     its failure is returned unchanged; the canonical path is the root;
//   - the walk never follows links and lists one directory at a time; it
//     reaches depth 64 when `recursive` (the root's entries are depth 1),
//     else depth 1;
//   - names that are valid UTF-8 and begin with "." or whose lower-cased
//     form ends in ".part", ".partial", ".crdownload", ".download", ".tmp"
//     or ".temp" are skipped, with everything below them;
//   - links and special files (FIFOs, sockets, devices) are skipped;
//     directories are entered; a directory at depth 64 fails the scan with
//     "Folder nesting exceeds the 64-level safety limit.";
//   - a listing failure gives "Cannot enumerate {root}" with the system
//     error as cause; the 10,001st file gives "Folder exceeds 10000
//     eligible files. Choose a narrower watched folder."; a file path that
//     is not valid UTF-8 gives "A filename is not valid Unicode; rename it
//     before watching this folder."; a file that cannot be inspected gives
//     the inspect_source error;
//   - the list is sorted component by component, each name by its UTF-8
//     bytes, a path before the paths below it.
// Any failure discards the whole list.
Result<std::vector<ScannedFile>> scan_folder(std::string_view folder_path, bool recursive);

// The scan of a watched folder: its `path` and `recursive` flag.
Result<std::vector<ScannedFile>> scan_folder(const Folder& folder);

// True when `a` sorts before `b` component by component, each component
// compared by its bytes, a path whose components are a prefix of the
// other's first.
bool path_components_less(std::string_view a, std::string_view b);

// True when the scan skips an entry of this name (see scan_folder): the
// name filter that native watches share, is_skipped_entry_name.
bool is_skipped_name(std::string_view name);

}  // namespace tf
