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
#include "platform/file_stat.h"
#include "platform/unique_fd.h"
#include "store/journal.h"

namespace tf {

// The most files one scan lists.
inline constexpr std::size_t kMaxScannedFiles = 10000;

// One eligible file of a watched folder.
struct ScannedFile {
  // The canonical folder path joined with the names below it; valid UTF-8.
  std::string path;
  Fingerprint fingerprint;

  bool operator==(const ScannedFile&) const = default;
};

// An open folder with what a fingerprint of its entries needs: its own
// status and its file system's id.
struct FolderIdentity {
  FileStat stat;
  std::uint64_t filesystem_id = 0;
};

// The identity of the open folder `folder_fd` (fstat and fstatfs). Fails
// with the system error alone.
Result<FolderIdentity> identify_folder(int folder_fd);

// A file reached through its folder: the folder at the path's parent
// opened once without links (open_folder_without_links), the file named
// within it. Checks and actions on the file go through this descriptor, so
// they concern the same folder however the path changes meanwhile.
struct FolderEntry {
  std::string path;  // as given; shown in messages
  UniqueFd folder;
  std::string name;
  FileStat folder_stat;                    // the opened folder's own status
  std::uint64_t folder_filesystem_id = 0;  // filesystem_id_of the folder
};

// The path of `name` in the folder of `entry`: where a file kept under
// another name in that folder is shown.
std::string path_beside(const FolderEntry& entry, std::string_view name);

// Opens the folder of the file at `path`:
//   - a relative path or one with "." or ".." components, or a link
//     anywhere on the way to the file: "A source path traverses a symbolic
//     link: {path}";
//   - a path without a file name (ending in "/", ".", ".."): "Only regular
//     files can be processed: {path}";
//   - the folder cannot be opened or read: "Cannot inspect {path}" with the
//     system error as cause.
Result<FolderEntry> open_source_entry(std::string_view path);

// Reads the Fingerprint of the entry: fstatat(folder, name,
// AT_SYMLINK_NOFOLLOW), else "Cannot inspect {path}" with the system error
// as cause; only a regular file passes (links, directories, FIFOs, sockets
// and devices do not), else "Only regular files can be processed: {path}";
// length and modification time (to the nanosecond) from that status,
// fileId "Unix { filesystem_id: V, inode: I }" with the folder's file
// system id, or, for a file on another file system than its folder (a
// bind mount), that file's own (its failure is returned alone).
Result<Fingerprint> inspect_entry(const FolderEntry& entry);

// "Source changed since approval: {path}. No further action was taken."
Error source_changed(std::string_view path);

// A fresh inspect_entry (its failure returned unchanged) must equal
// `approved` in all four fields, else "Source changed since approval:
// {path}. No further action was taken.". Gives the status it read.
Result<FileStat> verify_entry_unchanged(const FolderEntry& entry, const Fingerprint& approved);

// The Fingerprint of the file at `path`: open_source_entry, then
// inspect_entry; the first failure is returned.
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

// What a file about to be acted on is found to be, besides its version.
enum class WriterCheck {
  // No process has the file open for writing, or that cannot be told (no
  // lease offered for it, the file cannot be opened for reading, or the
  // probe failed): the settle time alone decides.
  quiet,
  // Some process has the file open for writing: it has not settled,
  // however long it has stayed the same.
  being_written,
  // The file at the path is no longer the `expected` version.
  changed,
};

// Opens the file at `path` read-only in its folder (open_source_entry, then
// open_source_file: O_NOFOLLOW|O_NONBLOCK, so that a FIFO put in its place
// cannot block), checks through the descriptor that it is exactly
// `expected` (changed otherwise), and probes it for writers
// (probe_file_writers). Opening and probing failures give quiet: they are
// left to the checks of the action itself.
WriterCheck check_writers(std::string_view path, const Fingerprint& expected);

// Folders a scan leaves alone, matched by identity (device and inode)
// whatever path reaches them: the program's own profile folder.
using LeftAloneFolders = std::vector<EntryIdentity>;

// The eligible files of the folder at `folder_path`, sorted by path:
//   - the folder is resolved with resolve_folder(path, must_exist true);
//     its failure is returned unchanged; the canonical path is the root;
//   - the walk never follows links and holds one folder open at a time:
//     each folder is opened from its path without links, its file system
//     read once, listed to the end, each file's status read once relative
//     to it (fstatat), and closed before the walk descends; it reaches
//     depth 64 when `recursive` (the root's entries are depth 1), else
//     depth 1;
//   - names that are valid UTF-8 and begin with "." or whose lower-cased
//     form ends in ".part", ".partial", ".crdownload", ".download", ".tmp"
//     or ".temp" are skipped, with everything below them;
//   - links and special files (FIFOs, sockets, devices) are skipped;
//     directories are entered; a directory at depth 64 fails the scan with
//     "Folder nesting exceeds the 64-level safety limit.";
//   - a folder whose identity is in `left_alone` is neither listed nor
//     entered: nothing in or below it is returned, also when it is the
//     scanned folder itself;
//   - a listing failure gives "Cannot enumerate {root}" with the system
//     error as cause; the 10,001st file gives "Folder exceeds 10000
//     eligible files. Choose a narrower watched folder."; a file path that
//     is not valid UTF-8 gives "A filename is not valid Unicode; rename it
//     before watching this folder."; a file that cannot be inspected gives
//     the inspect_entry error;
//   - the list is sorted component by component, each name by its UTF-8
//     bytes, a path before the paths below it.
// Any failure discards the whole list.
Result<std::vector<ScannedFile>> scan_folder(std::string_view folder_path, bool recursive,
                                             const LeftAloneFolders& left_alone = {});

// The scan of a watched folder: its `path` and `recursive` flag.
Result<std::vector<ScannedFile>> scan_folder(const Folder& folder, const LeftAloneFolders& left_alone = {});

// True when `a` sorts before `b` component by component, each component
// compared by its bytes, a path whose components are a prefix of the
// other's first.
bool path_components_less(std::string_view a, std::string_view b);

}  // namespace tf
