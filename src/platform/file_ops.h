// The file operations that act on users' files: a move that never replaces
// an existing file, a copy published through a temporary file in the
// destination folder, removal of a source after a cross-volume move, and
// the opening of a source for reading. A name is never moved or removed on
// the strength of an earlier check alone: what was moved is read again at
// its new name, and what is to be removed is first set aside under a
// hidden name only the caller knows and read there, so that another file
// that took the name meanwhile (an editor's save, a racing rename) goes
// back under its name instead. Every change that lands a file is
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
#include <sys/types.h>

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
  // The entry under the source name was not the approved file (another
  // file took the name after the caller's check), or there was none. The
  // approved file did not land at the destination; the other entry went
  // back under its name, or stayed where `kept_name` says.
  not_approved,
  // The approved file landed at the destination, but its source name then
  // held another entry, which went back under that name (or stayed where
  // `kept_name` says): the source name was not removed.
  source_changed,
};

// The folder of an operation that an entry was left in.
enum class FileOpSide { source, destination };

// The step at which an operation failed.
enum class FileOpStage {
  move,          // the refusing move of move_no_replace
  create_temp,   // creating the temporary file (or opening its folder)
  copy,          // reading the source or writing the temporary file
  finish_temp,   // permission bits, modification time, fsync of the copy
  check,         // the caller's check before publishing, or reading what a move landed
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
  // Where an entry that is not the approved file was left when it could
  // not go back under its own name (that name was taken again meanwhile):
  // the folder and its name there. Empty when it went back, or when
  // nothing was set aside.
  FileOpSide kept_in = FileOpSide::source;
  std::string kept_name;
  // At stage flush_folder: the folder that could not be flushed.
  FileOpSide unflushed = FileOpSide::destination;
};

// Success, or a FileOpError.
using FileOpStatus = Result<void, FileOpError>;

// Every operation works relative to open folder descriptors and takes
// plain names (one path component each): the caller opens and verifies the
// folders once (open_folder.h) and the operations act on exactly those
// folders, whatever happens to the paths meanwhile. A name that is empty,
// "." or "..", or holds "/" or a NUL byte fails with EINVAL.

// The n-th visible name (n from 1) under which an entry that cannot go back
// under `name` is kept; empty when there is none.
using VisibleNames = std::function<std::string(std::string_view name, int n)>;

// Names the caller gives an operation for setting entries aside.
struct AsideNames {
  // Hidden names that no one else knows or uses: one in the source's
  // folder, one in the destination's. An entry is moved there, read, and
  // removed only when it is what may be removed; anything else goes back.
  // The caller derives them so that it can find them again after a crash.
  std::string source;
  std::string destination;
  // For an entry whose own name was taken while it was set aside; without
  // it, such an entry stays under its hidden name.
  VisibleNames visible;
};

// How many visible names are tried before an entry stays under its hidden
// name.
inline constexpr int kVisibleNameAttempts = 9999;

// Who names entries in the folder an entry is moved into.
enum class TargetFolder {
  // Any program may create an entry there at any moment: an entry is put
  // under a name there only by a move that refuses to replace, or a link.
  shared,
  // A folder of the caller's own that other programs leave alone (the
  // trash's files/ and info/): where the file system refuses hard links
  // as well as RENAME_NOREPLACE, a plain rename is used once the name was
  // found free.
  own,
};

// True when renameat2 refused RENAME_NOREPLACE itself (EINVAL, ENOSYS):
// the file system (NFS, FUSE, CIFS) or the kernel lacks the flag.
bool no_replace_flag_missing(int err);

// Flushes the folder `folder_fd` (any descriptor of it: one opened with
// O_PATH cannot be flushed itself, so the folder is then opened for
// reading through it). 0 or the errno.
int flush_folder(int folder_fd);

// Moves the approved file `from_name` of the folder `from_folder` to
// `to_name` in `to_folder` on the same file system, never replacing an
// existing entry, never copying, and never moving or removing anything but
// the approved file for good:
//   - renameat2(RENAME_NOREPLACE), then the entry at `to_name` is read
//     (check_landed_entry): anything but the approved file goes back under
//     `from_name` with the same refusing move (not_approved), or, when that
//     name was taken again meanwhile, stays at `to_name` (not_approved,
//     kept in the destination); the folders are then flushed;
//   - on file systems without that flag (no_replace_flag_missing): linkat,
//     then the new link is read; another file's link is removed again through
//     `aside.destination` as remove_approved_file does (only while the file
//     keeps another name; otherwise it goes back under `to_name` and is
//     kept there: not_approved); the approved file's new name is flushed,
//     and its source name removed with remove_approved_file through
//     `aside.source` (another entry there gives source_changed, other
//     failures landed_uncertain at stage remove_source);
//   - into a folder of the caller's own (`target`), on file systems that
//     refuse hard links as well (EPERM, EOPNOTSUPP, ENOSYS): a plain
//     rename once `to_name` was found free, then the entry there is read
//     as after renameat2 (what is not the approved file goes back with the
//     refusing move, which such a file system refuses too: it then stays
//     at `to_name`, with the errno of the move back in `errnum`).
// EEXIST gives destination_exists, EXDEV other_volume, other failures of
// the move not_landed. Once the approved file is at its new name
// `to_folder` is flushed, then `from_folder` when it is another folder, so
// that the old name cannot come back after a power cut; a failure of
// either flush (`unflushed` says which), or of reading what landed, gives
// landed_uncertain.
FileOpStatus move_no_replace(int from_folder, std::string_view from_name, int to_folder,
                             std::string_view to_name, const ApprovedFile& approved, const AsideNames& aside,
                             TargetFolder target = TargetFolder::shared);

// Publishes the finished entry `draft_name` of the folder `folder_fd`, a
// hidden name of the caller's own, under `to_name` in the same folder, a
// folder of the caller's own (TargetFolder::own), never replacing an
// entry: renameat2(RENAME_NOREPLACE); on file systems without that flag
// linkat, an fsync of the folder and unlinkat of the draft; where hard
// links are refused as well, a plain rename once `to_name` was found free.
// The folder is flushed at the end. EEXIST gives destination_exists (the
// draft stays); a failure after the entry appeared under `to_name` (a
// flush, the draft's removal) gives landed_uncertain at stage
// flush_folder or remove_temp; other failures not_landed.
FileOpStatus publish_own_entry(int folder_fd, std::string_view draft_name, std::string_view to_name);

// What check_landed_entry found.
enum class Landed {
  approved,  // the approved file is at its new name
  returned,  // another entry was there; it is back under its old name
  stayed,    // another entry was there; its old name was taken again, so it stayed
  unread,    // the entry at the new name could not be read; nothing was moved back
};

// After a refusing move from (`from_folder`, `from_name`) to (`to_folder`,
// `to_name`): reads the entry at the new name (fstatat, no link followed).
// When it is not the approved file it is moved back with
// renameat2(RENAME_NOREPLACE): returned, or stayed when that fails. The
// errno of the failed read or move back is in `errnum`.
struct LandedEntry {
  Landed landed = Landed::approved;
  int errnum = 0;
};
LandedEntry check_landed_entry(int to_folder, std::string_view to_name, int from_folder, std::string_view from_name,
                               const ApprovedFile& approved);

// Removes the approved file `name` of the folder `folder_fd`, and nothing
// else:
//   1. the entry is moved to `aside`, a hidden name in the same folder that
//      no one else knows (RENAME_NOREPLACE; on file systems without that
//      flag a plain rename, once `aside` was found free);
//   2. it is read there (fstatat, no link followed); the approved file is
//      opened there for reading and probed for writers
//      (probe_file_writers): one that another program holds open for
//      writing goes back under `name` and is not removed (not_landed,
//      "Another program has the file open for writing."), since what the
//      writer goes on writing would be lost with it;
//   3. the approved file is removed (unlinkat) and the folder flushed, so
//      that the removal is durable before the caller records it;
//   4. anything else goes back under `name` without replacing anything,
//      or, when that name was taken again meanwhile, under the first free
//      `visible` name: not_approved, with `kept_name` set in the latter
//      case. No entry under `name`: not_approved.
// Other failures: not_landed (nothing was removed; `kept_name` says where
// the entry stayed when it could not go back) or, when only the flush
// failed, landed_uncertain (the name is gone but may come back after a
// power cut); all at stage remove_source, with the system error.
FileOpStatus remove_approved_file(int folder_fd, std::string_view name, const ApprovedFile& approved,
                                  std::string_view aside, const VisibleNames& visible);

// Puts back what a crash left under the hidden name `aside` of `folder_fd`
// (set aside by remove_approved_file or move_no_replace and neither removed
// nor put back): under `name` without replacing anything; when that name
// is taken by the same file, the hidden name is merely removed; when it is
// taken by another, under the first free `visible` name. With
// `drop_extra_link`, an entry that has other names too (a link the move's
// fallback made to another file) is merely unlinked. Gives the name it is
// now under ("" when nothing was under `aside` or it was only a second
// name), or the system error (it then stays under `aside`).
Result<std::string> put_back_set_aside(int folder_fd, std::string_view aside, std::string_view name,
                                       const VisibleNames& visible, bool drop_extra_link);

// Whether the entry `name` of the open folder `folder_fd` may be removed
// from it, checked before a move to another file system copies anything:
// a file system mounted read-only (fstatvfs ST_RDONLY) gives EROFS; a
// folder this process may not write to and search (faccessat W_OK|X_OK)
// the error faccessat gives (EACCES); a sticky folder (S_ISVTX) that
// belongs to another user, holding a file of another user, EPERM. Fails
// with the system error alone; a failure to read the folder or the entry
// gives that error.
Status check_removable(int folder_fd, std::string_view name);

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
//
// `temporary_names` (may be empty: random names) gives the name of each
// attempt (from 0), so that a caller can find its temporary file again
// after a crash.
using TemporaryNames = std::function<Result<std::string>(int attempt)>;
FileOpStatus copy_to_new_file(const SourceFile& source, int folder_fd, std::string_view name,
                              const std::atomic<bool>& cancel,
                              const std::function<Status()>& before_publish,
                              const TemporaryNames& temporary_names = {});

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

// Removes what a crash left under the temporary name `name` of
// `folder_fd` (a name copy_to_new_file was given): only a regular file of
// this process's user that is no longer than `longest` bytes is removed,
// and the folder flushed. True when it removed one; false when there is
// none, or something else is there; else the system error.
Result<bool> remove_temporary_file(int folder_fd, std::string_view name, std::uint64_t longest);

}  // namespace tf
