// The file operations that act on users' files: a move that never replaces
// an existing file, a copy published through a temporary file in the
// destination folder, removal of a source after a cross-volume move, and
// the opening of a source for reading. Every change that lands a file is
// followed by an fsync of the destination folder, so that a power cut can
// neither lose the file nor leave it only in a hidden temporary file, and
// every change that removes a name by an fsync of its folder, so that a
// power cut cannot bring back a name the caller recorded as gone.
//
// Failures say what happened to the destination (FileOpFailure) and at
// which step (FileOpStage), so that the caller can tell a refusal from a
// failure that left nothing behind and from one after which the file had
// already landed. Names are byte strings as the kernel sees them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file_stat.h"
#include "platform/unique_fd.h"

namespace tf {

// Size of one chunk of a copy (and of the one buffer it streams through
// where the kernel cannot copy): the copy is cancelled between chunks.
inline constexpr std::size_t kCopyChunkBytes = 128 * 1024;
// How many temporary names a copy tries before giving up.
inline constexpr int kTemporaryNameAttempts = 65536;

enum class FileOpFailure {
  // Refused: an entry with the destination's name exists. Nothing changed.
  destination_exists,
  // Source and destination lie on different file systems (EXDEV). Nothing
  // changed; the caller may copy and then remove the source.
  other_volume,
  // The shutting-down flag was seen between chunks. Nothing changed.
  cancelled,
  // Any other failure before the file appeared at the destination. Nothing
  // changed at the destination.
  not_landed,
  // The file appeared at the destination, but a later step failed (most
  // often the flush of the destination folder): whether the result is
  // complete and durable is not known.
  landed_uncertain,
};

// The step at which an operation failed.
enum class FileOpStage {
  move,          // the refusing move of move_no_replace
  create_temp,   // creating the temporary file (or opening its folder)
  copy,          // reading the source or writing the temporary file
  finish_temp,   // permission bits, modification time, fsync of the copy
  check,         // the caller's check before publishing
  publish,       // the refusing move from the temporary name
  flush_folder,  // fsync of the destination (or source) folder after the file landed
  remove_temp,   // removing the temporary name after a fallback publish
  remove_source, // removing the source after it landed at the destination
};

struct FileOpError {
  FileOpFailure failure = FileOpFailure::not_landed;
  FileOpStage stage = FileOpStage::move;
  // The system error behind the failure; 0 when there is none
  // (cancellation, a failed check, no temporary name left).
  int errnum = 0;
  // The system error alone (os_error), or the sentence of a failure that
  // has no system error.
  Error error;
};

// Success, or a FileOpError.
using FileOpStatus = Result<void, FileOpError>;

// Every operation works relative to open folder descriptors and takes
// plain names (one path component each): the caller opens and verifies the
// folders once (open_folder.h) and the operations act on exactly those
// folders, whatever happens to the paths meanwhile. A name that is empty,
// "." or "..", or holds "/" or a NUL byte fails with EINVAL.

// Moves the entry `from_name` of the folder `from_folder` to `to_name` in
// `to_folder` on the same file system, never replacing an existing entry
// and never copying: renameat2(RENAME_NOREPLACE), or on file systems
// without that flag (EINVAL, ENOSYS) linkat then unlinkat of the source,
// with the destination folder flushed in between so that the source name
// is only removed once the new name is durable. EEXIST gives
// destination_exists, EXDEV other_volume, other failures not_landed. Once
// the entry is at its new name `to_folder` is flushed, then `from_folder`
// when it is another folder, so that the old name cannot come back after a
// power cut; a failure of either flush (the fallback then keeps the source
// name too when it was the first), or of removing the source name after
// linkat, gives landed_uncertain.
FileOpStatus move_no_replace(int from_folder, std::string_view from_name, int to_folder,
                             std::string_view to_name);

// A source opened for reading with what fstat and fstatfs report about the
// opened file.
struct SourceFile {
  UniqueFd fd;
  FileStat stat;
  std::uint64_t filesystem_id = 0;
};

// Opens the entry `name` of the open folder `folder_fd` for reading with
// O_NOFOLLOW|O_NONBLOCK (a link is refused, and a FIFO that took the
// file's place cannot block), then reads what the opened file is. Anything
// but a regular file fails with "Only regular files can be processed:
// {path}" (`path` names the entry in messages). Other failures are the
// system error alone. The caller compares the result with the version it
// approved before reading a byte.
Result<SourceFile> open_source_file(int folder_fd, std::string_view name, std::string_view path);

// Writes a copy of the open `source` as `name` in the open folder
// `folder_fd`, where that name must not exist:
//   1. an exclusive temporary file in that folder, named ".tmp" and 6
//      random letters and digits (openat with O_CREAT|O_EXCL|O_NOFOLLOW,
//      mode 0600; at most 65,536 names are tried, then "too many temporary
//      files exist");
//   2. the contents, read by offset: a clone of the whole file (FICLONE)
//      where the file system offers one; otherwise each data region of the
//      source in chunks of 128 KiB at the same offsets, so that holes stay
//      holes, by copy_file_range and, where that is refused, by pread and
//      pwrite through one buffer; the length set where the source ends in
//      a hole. `cancel` is read before the clone and before each chunk
//      (set: cancelled, "Operation cancelled; the source was preserved.");
//   3. permission bits: the source's, plus owner write, masked by the
//      process umask (read-only is not carried over; group and others never
//      get more than the source gave them); the source's modification time
//      to the nanosecond; fsync;
//   4. `before_publish` (may be empty): its failure stops the copy (stage
//      check, its error unchanged);
//   5. publication under `name` with the refusing move within the folder
//      (destination_exists when the name was taken meanwhile);
//   6. fsync of the folder's descriptor (landed_uncertain on failure).
// Every failure before publication removes the temporary file; the source
// is never changed.
FileOpStatus copy_to_new_file(const SourceFile& source, int folder_fd, std::string_view name,
                              const std::atomic<bool>& cancel,
                              const std::function<Status()>& before_publish);

// Writes `contents` as a new file `name` in the folder at `folder` (a path
// without links, such as a canonical one; it is opened with
// open_folder_without_links, a failure giving stage create_temp), where
// that name must not exist:
//   1. the temporary file as for copy_to_new_file (stage create_temp);
//   2. the contents (stage copy), permission bits 0666 masked by the process
//      umask, as any newly created file gets them, and fsync (finish_temp);
//   3. publication under `name` with the refusing move (publish;
//      destination_exists when the name is taken);
//   4. fsync of the folder (flush_folder, landed_uncertain on failure).
// Every failure before publication removes the temporary file.
FileOpStatus write_new_file(std::string_view folder, std::string_view name, std::string_view contents);

// Removes the file `name` of the open folder `folder_fd` (unlinkat; never
// a directory), then flushes that folder so that the removal is durable
// before the caller records it: a power cut afterwards cannot bring the
// name back. Fails with the system error alone; when only the flush
// failed, the name is gone but may come back after a power cut.
Status remove_file(int folder_fd, std::string_view name);

}  // namespace tf
