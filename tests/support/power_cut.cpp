// The power-cut model: the recorder and its seam table (in the process that
// will die), and the cut (in the process that survives it).
#include "support/power_cut.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/system_calls.h"

namespace tf::testing {
namespace {

// The one recorder in force, or null. It is atomic because SQLite and seam calls on other threads
// read it while the recorder's constructor and destructor set it.
std::atomic<PowerCutRecorder*> active_recorder{nullptr};

// Aborts, so a call the model cannot represent stops the run instead of leaving an incomplete log.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "power cut model: %s\n", why.c_str());
  std::abort();
}

// Device and inode name a file whatever names it has. The key serves as the record key and,
// through key_name, as the file's name in its graveyard.
InodeKey key_of(const struct stat& st) {
  return InodeKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Device 2049 and inode 1234 give "2049-1234".
std::string key_name(const InodeKey& key) { return std::to_string(key.device) + "-" + std::to_string(key.inode); }

// Opening or linking this path reaches the open file itself, whatever its names are now.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// What a descriptor names now ("/a/b"), for messages and folder records.
std::string path_of(int fd) {
  // readlink writes no terminating zero, so the returned length builds the string; "?" stands for
  // a descriptor that cannot be read back.
  char buffer[4096];
  ssize_t got = ::readlink(descriptor_path(fd).c_str(), buffer, sizeof buffer - 1);
  return got < 0 ? std::string("?") : std::string(buffer, static_cast<std::size_t>(got));
}

// ---- The log ----------------------------------------------------------------

enum class Kind : std::uint8_t { change = 1, created = 2, removed = 3, sync = 4 };

// Builds one record body: the kind byte first, then fields in host byte order with no padding, and
// strings as an 8-byte length followed by the bytes. Its calls must match parse_record's reads
// field by field.
class Writer {
 public:
  explicit Writer(Kind kind) { u8(static_cast<std::uint8_t>(kind)); }
  void u8(std::uint8_t value) { body_.push_back(static_cast<char>(value)); }
  void u64(std::uint64_t value) { body_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
  void str(std::string_view text) {
    u64(text.size());
    body_.append(text);
  }
  void key(const InodeKey& key) {
    u64(key.device);
    u64(key.inode);
  }
  // The record as written: its length, then its body.
  std::string framed() const {
    std::string record;
    std::uint64_t length = body_.size();
    record.append(reinterpret_cast<const char*>(&length), sizeof length);
    return record + body_;
  }

 private:
  std::string body_;
};

// Walks a view of the log. The first overrun clears ok_ for good and every later read yields zero
// or empty, so callers check ok() once after a whole record.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool at_end() const { return in_.empty(); }
  std::uint8_t u8() {
    if (!take(1)) return 0;
    return static_cast<std::uint8_t>(taken_[0]);
  }
  std::uint64_t u64() {
    std::uint64_t value = 0;
    if (take(sizeof value)) std::memcpy(&value, taken_.data(), sizeof value);
    return value;
  }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  std::string str() {
    std::uint64_t length = u64();
    if (!ok_ || length > in_.size()) {
      ok_ = false;
      return {};
    }
    take(length);
    return std::string(taken_);
  }
  InodeKey key() {
    InodeKey key;
    key.device = u64();
    key.inode = u64();
    return key;
  }
  std::string_view rest_of(std::uint64_t length) {
    if (!take(length)) return {};
    return taken_;
  }

 private:
  // Consumes nothing once ok_ is cleared or too few bytes remain.
  bool take(std::uint64_t length) {
    if (!ok_ || length > in_.size()) {
      ok_ = false;
      return false;
    }
    taken_ = in_.substr(0, length);
    in_.remove_prefix(length);
    return true;
  }
  std::string_view in_;
  std::string_view taken_;
  bool ok_ = true;
};

// One log record. Which fields carry values depends on kind; the others keep their defaults.
struct Record {
  Kind kind{};
  // change
  InodeKey inode;
  std::string what;
  std::uint64_t old_size = 0;
  std::uint64_t offset = 0;
  std::string old_bytes;
  std::uint64_t mode = 0;
  // Access time, then modification time, the order utimensat takes.
  struct timespec times[2]{};
  // created, removed
  InodeKey folder;
  std::string folder_path;
  std::string name;
  bool is_folder = false;
  // sync: `inode` is the file or folder flushed
};

// A record is accepted only if every field was present and no bytes are left over; an unknown kind
// byte rejects it too.
std::optional<Record> parse_record(std::string_view body) {
  Reader in(body);
  Record record;
  record.kind = static_cast<Kind>(in.u8());
  switch (record.kind) {
    case Kind::change:
      record.inode = in.key();
      record.what = in.str();
      record.old_size = in.u64();
      record.offset = in.u64();
      record.old_bytes = in.str();
      record.mode = in.u64();
      for (struct timespec& time : record.times) {
        time.tv_sec = static_cast<time_t>(in.i64());
        time.tv_nsec = static_cast<long>(in.i64());
      }
      break;
    case Kind::created:
    case Kind::removed:
      record.folder = in.key();
      record.folder_path = in.str();
      record.name = in.str();
      record.is_folder = in.u8() != 0;
      record.inode = in.key();
      break;
    case Kind::sync:
      record.inode = in.key();
      break;
    default:
      return std::nullopt;
  }
  if (!in.ok() || !in.at_end()) return std::nullopt;
  return record;
}

// A missing log means nothing was recorded and yields no records. The whole file is read first.
// Each record is an 8-byte length and that many body bytes; a record cut short at the end, or a
// body that does not parse, makes the whole log an error rather than being skipped.
Result<std::vector<Record>> read_log(const std::string& path) {
  std::vector<Record> records;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return records;
    return make_error("Cannot read the power-cut log " + path, os_error(errno).full_text());
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  Reader in(content);
  while (!in.at_end()) {
    std::uint64_t length = in.u64();
    std::string_view body = in.rest_of(length);
    std::optional<Record> record = in.ok() ? parse_record(body) : std::nullopt;
    if (!record) return make_error("The power-cut log " + path + " is damaged.");
    records.push_back(std::move(*record));
  }
  return records;
}

// ---- The seam table ----------------------------------------------------------

// The table the recording wraps, while a ScopedPowerCutRecording is in force.
const SystemCalls* wrapped_calls = nullptr;

// Called only from the recorded_* functions. They run only while a ScopedPowerCutRecording has its
// table installed, and its recorder is then the active one.
PowerCutRecorder& recorder() { return *PowerCutRecorder::active(); }
// The table that was in force before the recording, which does the real work.
const SystemCalls& under() { return *wrapped_calls; }

// An open(2) family call: notes a created name and a truncated file.
template <typename Call>
int recorded_open(int dirfd, const char* path, int flags, Call&& call) {
  if ((flags & (O_CREAT | O_TRUNC)) == 0) return call();
  if ((flags & O_TMPFILE) == O_TMPFILE) die("O_TMPFILE is not modelled");
  PowerCutRecorder::Entry before = recorder().look_up(dirfd, path);
  std::optional<PowerCutRecorder::Change> truncation;
  if ((flags & O_TRUNC) != 0 && before.exists && !before.is_folder) {
    int reader = ::openat(dirfd, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (reader >= 0) {
      struct stat st {};
      if (::fstat(reader, &st) == 0 && S_ISREG(st.st_mode)) {
        truncation = recorder().before_change(reader, 0, static_cast<std::uint64_t>(st.st_size));
      }
      ::close(reader);
    }
  }
  int fd = call();
  if (fd < 0) return fd;
  if (!before.exists && (flags & O_CREAT) != 0) recorder().created(dirfd, path);
  if (truncation) recorder().changed(*truncation, truncation->old_bytes.size());
  return fd;
}

int recorded_open_path(const char* path, int flags, mode_t mode) {
  return recorded_open(AT_FDCWD, path, flags, [&] { return under().open(path, flags, mode); });
}

int recorded_openat(int dirfd, const char* path, int flags, mode_t mode) {
  return recorded_open(dirfd, path, flags, [&] { return under().openat(dirfd, path, flags, mode); });
}

// open_how carries 64-bit flags; the open flags tested here fit in an int.
int recorded_openat2(int dirfd, const char* path, const struct open_how* how, std::size_t size) {
  return recorded_open(dirfd, path, static_cast<int>(how->flags),
                       [&] { return under().openat2(dirfd, path, how, size); });
}

// before_write finds where the write will land. A short write logs only the bytes actually
// written, and a failed or empty write logs nothing.
ssize_t recorded_write(int fd, const void* buffer, std::size_t size) {
  PowerCutRecorder::Change change = recorder().before_write(fd, size);
  ssize_t put = under().write(fd, buffer, size);
  if (put > 0) recorder().changed(std::move(change), static_cast<std::uint64_t>(put));
  return put;
}

ssize_t recorded_pwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  PowerCutRecorder::Change change = recorder().before_change(fd, static_cast<std::uint64_t>(offset), size);
  ssize_t put = under().pwrite(fd, buffer, size, offset);
  if (put > 0) recorder().changed(std::move(change), static_cast<std::uint64_t>(put));
  return put;
}

// A change of everything from `offset` to the end of the open file `fd`
// (the bytes there now are saved): how a truncation and a clone are noted.
PowerCutRecorder::Change before_change_from(int fd, std::uint64_t offset) {
  return recorder().before_change(fd, offset, std::numeric_limits<std::uint64_t>::max());
}

// Growing a file saves no bytes, since the offset is past the end, but the old size is logged so a
// cut shrinks the file back.
int recorded_ftruncate(int fd, off_t length) {
  PowerCutRecorder::Change change = before_change_from(fd, static_cast<std::uint64_t>(length));
  int result = under().ftruncate(fd, length);
  if (result == 0) recorder().changed(change, change.old_bytes.size());
  return result;
}

// Bytes copied by the kernel are data written to the destination, lost
// unless the destination is flushed after them, like those of a write.
ssize_t recorded_copy_file_range(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset, std::size_t size,
                                 unsigned int flags) {
  PowerCutRecorder::Change change =
      out_offset != nullptr ? recorder().before_change(out_fd, static_cast<std::uint64_t>(*out_offset), size)
                            : recorder().before_write(out_fd, size);
  ssize_t put = under().copy_file_range(in_fd, in_offset, out_fd, out_offset, size, flags);
  if (put > 0) recorder().changed(std::move(change), static_cast<std::uint64_t>(put));
  return put;
}

// A clone replaces the destination's whole contents (and length).
int recorded_ficlone(int dest_fd, int source_fd) {
  PowerCutRecorder::Change change = before_change_from(dest_fd, 0);
  int result = under().ficlone(dest_fd, source_fd);
  if (result == 0) recorder().changed(change, change.old_bytes.size());
  return result;
}

// Only a sync that succeeds is logged; after a failed one the earlier changes stay undurable.
int recorded_fsync(int fd) {
  int result = under().fsync(fd);
  if (result == 0) recorder().synced(fd);
  return result;
}

// A zero-length change saves no bytes but captures the mode and times in before, which a cut puts
// back.
int recorded_fchmod(int fd, mode_t mode) {
  PowerCutRecorder::Change change = recorder().before_change(fd, 0, 0);
  int result = under().fchmod(fd, mode);
  if (result == 0) recorder().changed(std::move(change), 0);
  return result;
}

int recorded_futimens(int fd, const struct timespec times[2]) {
  PowerCutRecorder::Change change = recorder().before_change(fd, 0, 0);
  int result = under().futimens(fd, times);
  if (result == 0) recorder().changed(std::move(change), 0);
  return result;
}

// Both entries are looked up before the call, which pins both files in graveyards. Renaming one
// name of a file onto another name of the same file changes nothing. Otherwise three records
// follow: the old name removed, the replaced file removed (nothing when there was none), and the
// new name created. Each record is durable or not by its own folder's sync.
int recorded_renameat2(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
                       unsigned int flags) {
  if ((flags & (RENAME_EXCHANGE | RENAME_WHITEOUT)) != 0) die("RENAME_EXCHANGE and RENAME_WHITEOUT are not modelled");
  PowerCutRecorder::Entry from = recorder().look_up(old_dirfd, old_path);
  PowerCutRecorder::Entry to = recorder().look_up(new_dirfd, new_path);
  int result = under().renameat2(old_dirfd, old_path, new_dirfd, new_path, flags);
  if (result != 0) return result;
  if (from.is_folder) die("renaming a folder is not modelled: " + from.folder_path + "/" + from.name);
  if (from.exists && to.exists && from.inode == to.inode) return result;  // two names of one file: no change
  recorder().removed(from);
  recorder().removed(to);  // a replaced file; nothing when there was none
  recorder().created(new_dirfd, new_path);
  return result;
}

// Only the new name is recorded; the old name and the file's data do not change.
int recorded_linkat(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0) die("linkat with AT_EMPTY_PATH is not modelled");
  int result = under().linkat(old_dirfd, old_path, new_dirfd, new_path, flags);
  if (result == 0) recorder().created(new_dirfd, new_path);
  return result;
}

// The lookup pins the file in a graveyard before its name goes, so a cut can link it back; a
// removed folder is not pinned and comes back empty.
int recorded_unlinkat(int dirfd, const char* path, int flags) {
  PowerCutRecorder::Entry before = recorder().look_up(dirfd, path);
  int result = under().unlinkat(dirfd, path, flags);
  if (result == 0) recorder().removed(before);
  return result;
}

int recorded_mkdirat(int dirfd, const char* path, mode_t mode) {
  int result = under().mkdirat(dirfd, path, mode);
  if (result == 0) recorder().created(dirfd, path);
  return result;
}

// Positional, so the entries must follow the member order of SystemCalls; the lambdas forward
// calls that change nothing on disk.
const SystemCalls kRecordingCalls{
    recorded_open_path,
    recorded_openat,
    recorded_openat2,
    [](int fd) { return under().close(fd); },
    [](int fd, struct stat* st) { return under().fstat(fd, st); },
    [](int dirfd, const char* path, struct stat* st, int flags) { return under().fstatat(dirfd, path, st, flags); },
    [](int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
      return under().statx(dirfd, path, flags, mask, st);
    },
    [](int fd, struct statfs* st) { return under().fstatfs(fd, st); },
    [](int fd, struct statvfs* st) { return under().fstatvfs(fd, st); },
    [](int dirfd, const char* path, int mode, int flags) { return under().faccessat(dirfd, path, mode, flags); },
    [](int dirfd, const char* path, char* buffer, std::size_t size) {
      return under().readlinkat(dirfd, path, buffer, size);
    },
    [](int fd, void* buffer, std::size_t size) { return under().read(fd, buffer, size); },
    recorded_write,
    [](int fd, off_t offset, int whence) { return under().lseek(fd, offset, whence); },
    recorded_fsync,
    recorded_fchmod,
    recorded_futimens,
    [](int fd, void* buffer, std::size_t size, off_t offset) { return under().pread(fd, buffer, size, offset); },
    recorded_pwrite,
    recorded_ftruncate,
    recorded_copy_file_range,
    recorded_ficlone,
    [](int fd, int type) { return under().fcntl_lease(fd, type); },
    recorded_renameat2,
    recorded_linkat,
    recorded_unlinkat,
    recorded_mkdirat,
    [](int fd, void* buffer, std::size_t size) { return under().getdents64(fd, buffer, size); },
    [](int flags) { return under().inotify_init1(flags); },
    [](int fd, const char* path, std::uint32_t mask) { return under().inotify_add_watch(fd, path, mask); },
    [](int fd, int wd) { return under().inotify_rm_watch(fd, wd); },
};

// The folder that holds (dirfd, path) opened with O_PATH, and the name.
struct Parent {
  // -1 when the folder cannot be opened; callers then treat the entry as absent.
  int fd = -1;
  std::string name;
};

// Splits at the last slash: "a/b/c" gives folder "a/b" and name "c", "c" gives "." and "c", and
// "/c" gives "/" and "c". A path ending in "/", "." or ".." has no name to record, and the run
// dies. O_PATH is enough for the fstat, fstatat and linkat done through the folder.
Parent open_parent(int dirfd, const char* path) {
  std::string_view text(path);
  std::size_t slash = text.rfind('/');
  std::string folder = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(text.substr(0, slash));
  Parent parent;
  parent.name = std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
  if (parent.name.empty() || parent.name == "." || parent.name == "..") {
    die("a path that does not end in a name is not modelled: " + std::string(text));
  }
  parent.fd = ::openat(dirfd, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return parent;
}

}  // namespace

// ---- The recorder -------------------------------------------------------------

PowerCutRecorder::PowerCutRecorder(const PowerCutSite& site) {
  // Opened with O_APPEND, so records of several recordings made before a cut follow one another.
  // Graveyards are kept one per device because a hard link cannot cross file systems. The recorder
  // registers itself last, and compare_exchange makes a second live recorder die.
  log_fd_ = ::open(site.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd_ < 0) die("cannot open the log " + site.log + ": " + std::strerror(errno));
  for (const std::string& graveyard : site.graveyards) {
    int fd = ::open(graveyard.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) die("cannot open the graveyard " + graveyard);
    if (!graveyards_.emplace(static_cast<std::uint64_t>(st.st_dev), fd).second) {
      die("two graveyards on one file system: " + graveyard);
    }
  }
  PowerCutRecorder* expected = nullptr;
  if (!active_recorder.compare_exchange_strong(expected, this)) die("power-cut recordings do not nest");
}

// Unregistered first, so calls stop finding it before its descriptors close.
PowerCutRecorder::~PowerCutRecorder() {
  active_recorder.store(nullptr);
  for (const auto& [device, fd] : graveyards_) ::close(fd);
  ::close(log_fd_);
}

PowerCutRecorder* PowerCutRecorder::active() { return active_recorder.load(); }

// A file on a file system without a graveyard cannot be pinned, so the run dies.
int PowerCutRecorder::graveyard_for(std::uint64_t device, const std::string& what) {
  auto found = graveyards_.find(device);
  if (found == graveyards_.end()) die("no graveyard on the file system of " + what);
  return found->second;
}

// Hard-links the file into the graveyard of its file system under its key. Its data then survives
// unlink or replacement, and a cut can reach it by key alone; this happens once per inode. With
// AT_FDCWD the name is a /proc/self/fd path, and AT_SYMLINK_FOLLOW links the file it points to;
// relative to a folder, flags 0 link the entry itself. EEXIST means the link is already there.
// ENOENT returns without marking the inode as kept.
void PowerCutRecorder::keep_reachable(const InodeKey& key, int dirfd, const char* name) {
  if (kept_.contains(key)) return;
  int graveyard = graveyard_for(key.device, dirfd == AT_FDCWD ? std::string(name) : path_of(dirfd) + "/" + name);
  int flags = dirfd == AT_FDCWD ? AT_SYMLINK_FOLLOW : 0;  // through /proc/self/fd, or the entry itself
  if (::linkat(dirfd, name, graveyard, key_name(key).c_str(), flags) != 0 && errno != EEXIST) {
    if (errno == ENOENT) return;
    die("cannot keep " + key_name(key) + " in its graveyard: " + std::strerror(errno));
  }
  kept_.insert(key);
}

// Fields in the order parse_record reads them for created and removed records.
void PowerCutRecorder::append_entry(bool removal, const Entry& entry) {
  Writer record(removal ? Kind::removed : Kind::created);
  record.key(entry.folder);
  record.str(entry.folder_path);
  record.str(entry.name);
  record.u8(entry.is_folder ? 1 : 0);
  record.key(entry.inode);
  append(record.framed());
}

// Loops over short writes and retries on EINTR; any other failure ends the run, so no record goes
// missing unnoticed.
void PowerCutRecorder::append(const std::string& record) {
  std::size_t written = 0;
  while (written < record.size()) {
    ssize_t put = ::write(log_fd_, record.data() + written, record.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) die(std::string("cannot write the log: ") + std::strerror(errno));
    written += static_cast<std::size_t>(put);
  }
}

// The mutex is recursive because created holds the lock and then calls this. With no parent folder
// only the name is set and exists stays false. The entry is read without following a symlink, and
// only non-folders are pinned.
PowerCutRecorder::Entry PowerCutRecorder::look_up(int dirfd, const char* path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Entry entry;
  Parent parent = open_parent(dirfd, path);
  entry.name = parent.name;
  if (parent.fd < 0) return entry;
  struct stat st {};
  if (::fstat(parent.fd, &st) == 0) {
    entry.folder = key_of(st);
    entry.folder_path = path_of(parent.fd);
    if (::fstatat(parent.fd, parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.exists = true;
      entry.is_folder = S_ISDIR(st.st_mode);
      entry.inode = key_of(st);
      if (!entry.is_folder) keep_reachable(entry.inode, parent.fd, parent.name.c_str());
    }
  }
  ::close(parent.fd);
  return entry;
}

// Looked up after the call, so the record carries the new file's inode, and the lookup pins a new
// file as well.
void PowerCutRecorder::created(int dirfd, const char* path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Entry entry = look_up(dirfd, path);
  if (entry.exists) append_entry(false, entry);  // else gone again already: nothing to undo
}

// A before-entry that did not exist, as when a rename replaced nothing, is not logged.
void PowerCutRecorder::removed(const Entry& before) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (before.exists) append_entry(true, before);
}

// Identified by inode, so a flush through any name or descriptor counts; if fstat fails, nothing
// is logged.
void PowerCutRecorder::synced(int fd) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  Writer record(Kind::sync);
  record.key(key_of(st));
  append(record.framed());
}

// The folder's inode goes into an ordinary sync record, which created and removed records are
// checked against.
void PowerCutRecorder::synced_folder_of(int dirfd, const char* path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Parent parent = open_parent(dirfd, path);
  if (parent.fd < 0) return;
  synced(parent.fd);
  ::close(parent.fd);
}

// Only regular files are tracked, and a file that could not be pinned comes back untracked. Bytes
// are saved only for a nonzero length that starts before the end. A 100-byte file written 50 bytes
// at 80 saves bytes 80 to 100 and old size 100; a cut writes those 20 bytes back and truncates to
// 100. The bytes are read through a fresh /proc/self/fd open, since fd may be write-only.
PowerCutRecorder::Change PowerCutRecorder::before_change(int fd, std::uint64_t offset, std::uint64_t length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Change change;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return change;
  change.inode = key_of(st);
  keep_reachable(change.inode, AT_FDCWD, descriptor_path(fd).c_str());
  if (!kept_.contains(change.inode)) return change;  // no name left: nothing can bring it back
  change.tracked = true;
  change.old_size = static_cast<std::uint64_t>(st.st_size);
  change.offset = offset;
  change.before = st;
  if (length > 0 && offset < change.old_size) {
    change.old_bytes.resize(std::min(length, change.old_size - offset));
    int reader = ::open(descriptor_path(fd).c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) die("cannot read " + path_of(fd) + " before it changes: " + std::strerror(errno));
    std::size_t got = 0;
    while (got < change.old_bytes.size()) {
      ssize_t part = ::pread(reader, change.old_bytes.data() + got, change.old_bytes.size() - got,
                             static_cast<off_t>(offset + got));
      if (part < 0 && errno == EINTR) continue;
      if (part <= 0) die("cannot read " + path_of(fd) + " before it changes");
      got += static_cast<std::size_t>(part);
    }
    ::close(reader);
  }
  return change;
}

// An O_APPEND descriptor writes at the end, so the file size is used; otherwise the current
// position is. Locking is left to before_change.
PowerCutRecorder::Change PowerCutRecorder::before_write(int fd, std::uint64_t length) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Change{};
  int flags = ::fcntl(fd, F_GETFL);
  off_t position = (flags >= 0 && (flags & O_APPEND) != 0) ? st.st_size : ::lseek(fd, 0, SEEK_CUR);
  if (position < 0) return Change{};
  return before_change(fd, static_cast<std::uint64_t>(position), length);
}

// Untracked changes are dropped. The saved bytes are trimmed to what was done, so 20 saved bytes
// and a 10-byte write keep 10. The graveyard path goes in as what, for messages, and the fields
// follow parse_record's change order.
void PowerCutRecorder::changed(Change change, std::uint64_t done) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!change.tracked) return;
  if (change.old_bytes.size() > done) change.old_bytes.resize(done);
  Writer record(Kind::change);
  record.key(change.inode);
  int graveyard = graveyard_for(change.inode.device, key_name(change.inode));
  record.str(path_of(graveyard) + "/" + key_name(change.inode));
  record.u64(change.old_size);
  record.u64(change.offset);
  record.str(change.old_bytes);
  record.u64(change.before.st_mode);
  record.i64(change.before.st_atim.tv_sec);
  record.i64(change.before.st_atim.tv_nsec);
  record.i64(change.before.st_mtim.tv_sec);
  record.i64(change.before.st_mtim.tv_nsec);
  append(record.framed());
}

// ---- The seam scope ------------------------------------------------------------

struct ScopedPowerCutRecording::Installed {
  explicit Installed(const PowerCutSite& site) : recorder(site) {}
  PowerCutRecorder recorder;
  std::optional<ScopedSystemCalls> table;
};

// The recorder's constructor refuses a second recording.
ScopedPowerCutRecording::ScopedPowerCutRecording(const PowerCutSite& site) : installed_(new Installed(site)) {
  wrapped_calls = &sys();
  installed_->table.emplace(kRecordingCalls);
}

// The reverse order: the table is removed first, so no recorded call runs while wrapped_calls is
// cleared and the recorder is destroyed.
ScopedPowerCutRecording::~ScopedPowerCutRecording() {
  installed_->table.reset();
  wrapped_calls = nullptr;
  delete installed_;
}

// ---- The cut ---------------------------------------------------------------------

namespace {

// The folders and graveyards a cut works in, and what it undid.
class Cut {
 public:
  explicit Cut(const PowerCutSite& site) : site_(site) {}
  ~Cut() {
    for (const auto& [device, fd] : graveyards_) ::close(fd);
  }
  Cut(const Cut&) = delete;
  Cut& operator=(const Cut&) = delete;

  // Runs in the surviving process, so failures come back as statuses rather than ending it.
  Status open_graveyards() {
    for (const std::string& path : site_.graveyards) {
      int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st {};
      if (fd < 0 || ::fstat(fd, &st) != 0) return make_error("Cannot open the graveyard " + path);
      graveyards_[static_cast<std::uint64_t>(st.st_dev)] = fd;
    }
    return ok_status();
  }

  // The bytes, length and (at the end) mode and times before the change.
  Status undo_change(const Record& record) {
    int folder = graveyard(record.inode);
    std::string name = key_name(record.inode);
    // Writable for the undo; the mode is put back by restore_metadata.
    if (folder < 0 || ::fchmodat(folder, name.c_str(), 0600, 0) != 0) {
      return make_error("Cannot reach " + record.what + " to undo a change.");
    }
    int fd = ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return make_error("Cannot open " + record.what + " to undo a change.");
    bool undone = ::pwrite(fd, record.old_bytes.data(), record.old_bytes.size(),
                           static_cast<off_t>(record.offset)) == static_cast<ssize_t>(record.old_bytes.size()) &&
                  ::ftruncate(fd, static_cast<off_t>(record.old_size)) == 0;
    ::close(fd);
    if (!undone) return make_error("Cannot undo a change of " + record.what + ".");
    metadata_[record.inode] = &record;  // undone newest first: the oldest stays
    report_.push_back("lost a change at " + std::to_string(record.offset) + " of " + record.what);
    return ok_status();
  }

  // Removes the name the record made: the file it names, or the folder
  // with whatever it holds.
  Status undo_created(const Record& record) {
    Result<int> folder = open_folder(record);
    if (!folder.ok()) return std::move(folder).error();
    const std::string path = record.folder_path + "/" + record.name;
    struct stat st {};
    bool undone = false;
    if (::fstatat(*folder, record.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (record.is_folder ? S_ISDIR(st.st_mode) : key_of(st) == record.inode)) {
      if (record.is_folder) {
        std::error_code error;
        undone = std::filesystem::remove_all(path, error) > 0 && !error;
      } else {
        undone = ::unlinkat(*folder, record.name.c_str(), 0) == 0;
      }
    }
    ::close(*folder);
    if (!undone) return make_error("Cannot take back the new name " + path + ".");
    report_.push_back("vanished: " + path);
    return ok_status();
  }

  // Links the removed file back under its name (a folder comes back new
  // and empty).
  Status undo_removed(const Record& record) {
    Result<int> folder = open_folder(record);
    if (!folder.ok()) return std::move(folder).error();
    const std::string path = record.folder_path + "/" + record.name;
    int graveyard_fd = graveyard(record.inode);
    bool undone = record.is_folder ? ::mkdirat(*folder, record.name.c_str(), 0700) == 0
                                   : graveyard_fd >= 0 && ::linkat(graveyard_fd, key_name(record.inode).c_str(),
                                                                   *folder, record.name.c_str(), 0) == 0;
    // errno is taken before close can change it.
    int err = errno;
    ::close(*folder);
    if (!undone) return make_error("Cannot bring back " + path, std::strerror(err));
    report_.push_back("came back: " + path);
    return ok_status();
  }

  Status restore_metadata() {
    for (const auto& [key, record] : metadata_) {
      int folder = graveyard(key);
      std::string name = key_name(key);
      // The mask keeps the permission bits and drops the file-type bits of st_mode.
      if (::fchmodat(folder, name.c_str(), static_cast<mode_t>(record->mode & 07777), 0) != 0 ||
          ::utimensat(folder, name.c_str(), record->times, AT_SYMLINK_NOFOLLOW) != 0) {
        return make_error("Cannot restore the mode and times of " + record->what + ".");
      }
    }
    return ok_status();
  }

  // Empties the graveyards and the log for the next recording.
  Status clear_site() {
    for (const auto& [device, fd] : graveyards_) {
      std::vector<std::string> names;
      int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        while (struct dirent* entry = ::readdir(dir)) {
          std::string name = entry->d_name;
          if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
      }
      for (const std::string& name : names) ::unlinkat(fd, name.c_str(), 0);
    }
    if (::truncate(site_.log.c_str(), 0) != 0 && errno != ENOENT) {
      return make_error("Cannot empty the power-cut log " + site_.log);
    }
    return ok_status();
  }

  // Callable only on an rvalue, so the report is moved out.
  std::vector<std::string> report() && { return std::move(report_); }

 private:
  int graveyard(const InodeKey& key) const {
    auto found = graveyards_.find(key.device);
    return found == graveyards_.end() ? -1 : found->second;
  }

  // The folder a name record was made in, checked to be the same folder.
  static Result<int> open_folder(const Record& record) {
    int folder = ::open(record.folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (folder >= 0 && ::fstat(folder, &st) == 0 && key_of(st) == record.folder) return folder;
    if (folder >= 0) ::close(folder);
    return make_error("The folder " + record.folder_path + " is not the one recorded.");
  }

  const PowerCutSite& site_;
  std::map<std::uint64_t, int> graveyards_;  // device -> open folder
  // Pointers into the records apply_power_cut holds, which outlive the Cut.
  std::map<InodeKey, const Record*> metadata_;
  std::vector<std::string> report_;
};

}  // namespace

// A record is durable only when a sync of its inode comes after it, so data is judged by its
// file's syncs and names by their folder's. Records are undone newest first. With two unsynced
// writes to one range at indices 2 and 5, undoing 5 brings back what 2 wrote, and undoing 2 brings
// back the original. Mode and times go back after all bytes, and then the site is emptied for the
// next recording. The report lists undone records newest first.
Result<std::vector<std::string>> apply_power_cut(const PowerCutSite& site) {
  Result<std::vector<Record>> read = read_log(site.log);
  if (!read.ok()) return std::move(read).error();
  const std::vector<Record>& records = *read;
  Cut cut(site);
  TF_TRY_STATUS(cut.open_graveyards());

  // A change is durable when its file (for data) or its folder (for a
  // name) was flushed after it.
  std::map<InodeKey, std::size_t> last_sync;
  // Only the latest sync of each inode matters: syncs at 4 and 7 make a change at 3 durable but
  // not a change at 8.
  for (std::size_t index = 0; index < records.size(); ++index) {
    if (records[index].kind == Kind::sync) last_sync[records[index].inode] = index;
  }
  auto durable = [&](const InodeKey& key, std::size_t index) {
    auto found = last_sync.find(key);
    return found != last_sync.end() && found->second > index;
  };

  // index-- > 0 visits size - 1 down to 0, and runs not at all on an empty log.
  for (std::size_t index = records.size(); index-- > 0;) {
    const Record& record = records[index];
    switch (record.kind) {
      case Kind::sync:
        break;
      case Kind::change:
        if (!durable(record.inode, index)) TF_TRY_STATUS(cut.undo_change(record));
        break;
      case Kind::created:
        if (!durable(record.folder, index)) TF_TRY_STATUS(cut.undo_created(record));
        break;
      case Kind::removed:
        if (!durable(record.folder, index)) TF_TRY_STATUS(cut.undo_removed(record));
        break;
    }
  }
  TF_TRY_STATUS(cut.restore_metadata());
  TF_TRY_STATUS(cut.clear_site());
  return std::move(cut).report();
}

}  // namespace tf::testing
