// A power cut for tests, modelled as SQLite's crash tests model one: what a
// process did to files and folders reaches the disk only when it is flushed.
//
// While a recording is in force (ScopedPowerCutRecording), every call made
// through sys() that changes a file or a folder entry is noted in an undo
// log, and every fsync marks what it made durable. The log is written with
// real calls, not through the seam, so it survives the recording process
// dying at any moment; apply_power_cut, run afterwards (by the parent of a
// child that died), then discards everything that was not made durable:
//
// - File data and metadata. A write, truncation, fchmod or futimens of a
//   file is lost unless that file is fsynced after it: its bytes, length,
//   mode and times go back to what they were at its last fsync (for a file
//   created during the recording: empty). Lost data reads as the old data,
//   not as garbage: that is what delayed allocation gives (the well-known
//   empty or old file after a crash), it is deterministic, so a failing
//   crash point fails the same way every time, and the tests compare bytes,
//   so a loss shows either way. Garbage of the right length would model
//   data=writeback file systems and is not modelled.
// - Folder entries. A new name (a created file, a new folder, a link, the
//   target of a rename) vanishes unless its folder is fsynced after it; a
//   removed name (an unlink, the source of a rename, a file replaced by a
//   rename) comes back, on the same inode, unless its folder is fsynced
//   after it. A rename is two halves, one per folder, each kept or lost by
//   its own folder's flush, so a move between folders can leave the file
//   under both names or under neither. fsync of a file does not make its
//   name durable, nor the other way round.
//
// Everything that existed before the recording began counts as durable.
// To bring back a removed name, or to reach a file whose name is gone, the
// recorder keeps every inode it may have to touch reachable as a hard link
// in a graveyard folder on the same file system (named by device and inode);
// so a test gives one empty graveyard per file system the recorded code
// touches, and a file there has one more link while the recording runs.
// apply_power_cut empties the graveyards and the log again.
//
// Not modelled (the recorder aborts the process when it meets them):
// renames of folders, RENAME_EXCHANGE and RENAME_WHITEOUT, O_TMPFILE. A
// removed folder comes back as a new empty folder. Calls made directly, not
// through sys(), are not seen at all.
//
// The database VFS of support/database_faults.h records into the same log.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tf::testing {

// Where a recording keeps its log and its graveyards. Both are made before
// the recording starts (the graveyards empty) and outlive it.
struct PowerCutSite {
  std::string log;                      // path of the undo log, on any file system
  std::vector<std::string> graveyards;  // one folder on each file system touched
};

// A file or folder by device and inode.
struct InodeKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const InodeKey&) const = default;
};

// Notes what changes and what is flushed. One recorder is active at a time;
// the seam table of ScopedPowerCutRecording and the database VFS call it.
class PowerCutRecorder {
 public:
  explicit PowerCutRecorder(const PowerCutSite& site);
  ~PowerCutRecorder();
  PowerCutRecorder(const PowerCutRecorder&) = delete;
  PowerCutRecorder& operator=(const PowerCutRecorder&) = delete;

  // The recorder in force, or null.
  static PowerCutRecorder* active();

  // What a name in a folder is now; a file there is kept reachable.
  struct Entry {
    InodeKey folder;
    std::string folder_path;
    std::string name;
    bool exists = false;
    bool is_folder = false;
    InodeKey inode;
  };
  Entry look_up(int dirfd, const char* path);

  // After a call that made the entry at (dirfd, path).
  void created(int dirfd, const char* path);
  // After a call that removed the entry `before` describes.
  void removed(const Entry& before);
  // After a successful fsync of `fd` (a file or a folder).
  void synced(int fd);
  // After a flush of the folder that holds (dirfd, path).
  void synced_folder_of(int dirfd, const char* path);

  // A change of the bytes [offset, offset + length) (length 0 for a change
  // of metadata only) of the open file `fd`, noted before it is made and
  // logged by `changed` once it succeeded with `done` bytes.
  struct Change {
    bool tracked = false;  // false for what is not a regular file
    InodeKey inode;
    std::uint64_t old_size = 0;
    std::uint64_t offset = 0;
    std::string old_bytes;
    struct stat before {};
  };
  Change before_change(int fd, std::uint64_t offset, std::uint64_t length);
  // As before_change, at the position the next write(2) of `fd` writes to.
  Change before_write(int fd, std::uint64_t length);
  void changed(Change change, std::uint64_t done);

 private:
  // A hard link to the inode in its graveyard, unless it has no name left
  // to link from (then nothing can bring it back, and nothing is needed).
  void keep_reachable(const InodeKey& key, int dirfd, const char* name);
  int graveyard_for(std::uint64_t device, const std::string& what);
  void append(const std::string& record);
  void append_entry(bool removal, const Entry& entry);

  std::recursive_mutex mutex_;
  int log_fd_ = -1;
  std::map<std::uint64_t, int> graveyards_;  // device -> open folder
  std::set<InodeKey> kept_;
};

// Records every change made through sys() for the lifetime of the object:
// puts a table in force that wraps the one in force before (a call hook may
// be put on top of it). Not nested; installed while no other thread makes
// calls through sys().
class ScopedPowerCutRecording {
 public:
  explicit ScopedPowerCutRecording(const PowerCutSite& site);
  ~ScopedPowerCutRecording();
  ScopedPowerCutRecording(const ScopedPowerCutRecording&) = delete;
  ScopedPowerCutRecording& operator=(const ScopedPowerCutRecording&) = delete;

 private:
  struct Installed;
  Installed* installed_;
};

// Cuts the power after the recording process ended: undoes, newest first,
// every change that was not made durable, then empties the graveyards and
// the log. Returns one line per undone change ("lost 5 bytes written at 0
// of ...", "vanished: ...", "came back: ..."), or an error when the log
// cannot be applied (which means the model met something it cannot undo).
Result<std::vector<std::string>> apply_power_cut(const PowerCutSite& site);

}  // namespace tf::testing
