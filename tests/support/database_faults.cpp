// The test VFS: a wrapper around the default SQLite VFS whose files count
// and fail their writes and syncs and report them to a power-cut recording.
#include "support/database_faults.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/power_cut.h"

namespace tf::testing {
namespace {

// Process-wide state of the one armed fault. armed and count are atomic because SQLite may write
// and sync from several connection threads at once. call and k are plain fields: the constructor
// writes them before it stores armed as true, so a caller that reads armed as true sees them set.
struct Fault {
  std::atomic<bool> armed{false};
  DatabaseCall call = DatabaseCall::write;
  std::uint64_t k = 0;
  std::atomic<std::uint64_t> count{0};
};

// A function-local static, so the state exists on first use whichever file's static initialisation
// runs first.
Fault& fault() {
  static Fault state;
  return state;
}

// True when this call is the one to fail.
bool fails_now(DatabaseCall call) {
  // Only matching calls made while armed are counted. Pre-increment makes the first such call
  // count 1, so with k = 3 the calls count 1, 2, 3 and only the third returns true. Later calls
  // push count past k and never match again, while count goes on telling calls() how many were
  // made.
  Fault& state = fault();
  if (!state.armed.load() || state.call != call) return false;
  return ++state.count == state.k;
}

// The VFS that was the default when use_database_test_vfs first ran; every file and VFS method
// below passes its work on to it.
sqlite3_vfs* under_vfs = nullptr;
// Filled once by use_database_test_vfs and then registered. It lives for the whole process because
// SQLite keeps the pointer.
sqlite3_vfs test_vfs{};

// The files SQLite keeps the database in; temporary files do not count.
constexpr int kDatabaseFiles = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL |
                               SQLITE_OPEN_SUPER_JOURNAL;
// The files whose first sync also flushes their folder when SQLite made
// them (the unix VFS does so unless built without it).
constexpr int kFolderSyncedFiles = SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL;

// The object SQLite allocates for each open file, szOsFile bytes long. This wrapper fills the
// first kFileBytes and the wrapped VFS's own file object follows right after it, so one allocation
// holds both.
struct File {
  sqlite3_file base;  // first, so that a sqlite3_file* is a File*
  // Points into that same allocation, just past kFileBytes; it is closed here but never freed.
  sqlite3_file* real;
  // The flags SQLite opened the file with, tested against kDatabaseFiles on each write and sync.
  int flags;
  char* path;       // owned; null for a file without a name
  int read_fd;      // the same file opened for reading, for the recording; -1 when none
  bool sync_folder;  // the next sync also flushes the folder
};

// sizeof(File) rounded up to a multiple of 16, so the wrapped file object that follows starts
// 16-byte aligned; a 40-byte File would take (40 + 15) / 16 * 16 = 48 bytes.
constexpr std::size_t kFileBytes = (sizeof(File) + 15) / 16 * 16;

// Valid because base is the first member and SQLite is handed the start of the File.
File* as_file(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
sqlite3_file* real_of(sqlite3_file* file) { return as_file(file)->real; }
bool is_database_file(const File* file) { return (file->flags & kDatabaseFiles) != 0; }

// Closes the wrapped file first and returns its code. The read descriptor and path are released
// even if that close fails, and free on a null path does nothing.
int file_close(sqlite3_file* file) {
  File* self = as_file(file);
  int rc = self->real->pMethods->xClose(self->real);
  if (self->read_fd >= 0) ::close(self->read_fd);
  std::free(self->path);
  return rc;
}

// Reads are neither failed nor recorded.
int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return real_of(file)->pMethods->xRead(real_of(file), buffer, amount, offset);
}

// The fault is checked before anything else, so a failed write leaves the file untouched and is
// never recorded. Only named database files have a read_fd, so only they are recorded. The old
// bytes under [offset, offset + amount) are saved before the write, and the change is logged only
// if the write succeeds.
int file_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  File* self = as_file(file);
  if (is_database_file(self) && fails_now(DatabaseCall::write)) return SQLITE_IOERR_WRITE;
  PowerCutRecorder* recorder = self->read_fd >= 0 ? PowerCutRecorder::active() : nullptr;
  PowerCutRecorder::Change change;
  if (recorder != nullptr) {
    change = recorder->before_change(self->read_fd, static_cast<std::uint64_t>(offset),
                                     static_cast<std::uint64_t>(amount));
  }
  int rc = self->real->pMethods->xWrite(self->real, buffer, amount, offset);
  if (rc == SQLITE_OK && recorder != nullptr) recorder->changed(std::move(change), static_cast<std::uint64_t>(amount));
  return rc;
}

// The current length comes from read_fd, the same file opened separately. Shrinking a 10000-byte
// file to 4096 gives from = 4096 and cut = 5904, the saved tail. Growing it to 12000 gives from =
// 10000 and cut = 0: no bytes are saved, but the old size still lets a cut shrink it back. If
// fstat fails, length is 0 and nothing is saved.
int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  File* self = as_file(file);
  PowerCutRecorder* recorder = self->read_fd >= 0 ? PowerCutRecorder::active() : nullptr;
  PowerCutRecorder::Change change;
  std::uint64_t cut = 0;
  if (recorder != nullptr) {
    struct stat st {};
    std::uint64_t length = ::fstat(self->read_fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::uint64_t from = std::min(length, static_cast<std::uint64_t>(size));
    cut = length - from;
    change = recorder->before_change(self->read_fd, from, cut);
  }
  int rc = self->real->pMethods->xTruncate(self->real, size);
  if (rc == SQLITE_OK && recorder != nullptr) recorder->changed(std::move(change), cut);
  return rc;
}

// A fault skips the real sync entirely. A sync that fails returns before sync_folder is cleared,
// so the folder flush is still reported on the next sync that succeeds. Every successful sync
// clears sync_folder, recording or not, since the folder is flushed only on the first one.
int file_sync(sqlite3_file* file, int flags) {
  File* self = as_file(file);
  if (is_database_file(self) && fails_now(DatabaseCall::sync)) return SQLITE_IOERR_FSYNC;
  int rc = self->real->pMethods->xSync(self->real, flags);
  if (rc != SQLITE_OK) return rc;
  PowerCutRecorder* recorder = self->read_fd >= 0 ? PowerCutRecorder::active() : nullptr;
  if (recorder != nullptr) {
    recorder->synced(self->read_fd);
    if (self->sync_folder) recorder->synced_folder_of(AT_FDCWD, self->path);
  }
  self->sync_folder = false;
  return rc;
}

// These pass straight to the wrapped file; size, locks, file controls and shared memory are
// neither failed nor recorded.
int file_size(sqlite3_file* file, sqlite3_int64* size) {
  return real_of(file)->pMethods->xFileSize(real_of(file), size);
}
int file_lock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xLock(real_of(file), level); }
int file_unlock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xUnlock(real_of(file), level); }
int file_check_reserved_lock(sqlite3_file* file, int* out) {
  return real_of(file)->pMethods->xCheckReservedLock(real_of(file), out);
}
int file_control(sqlite3_file* file, int op, void* arg) {
  return real_of(file)->pMethods->xFileControl(real_of(file), op, arg);
}
int file_sector_size(sqlite3_file* file) { return real_of(file)->pMethods->xSectorSize(real_of(file)); }
int file_device_characteristics(sqlite3_file* file) {
  return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file));
}
int file_shm_map(sqlite3_file* file, int page, int page_size, int extend, void volatile** out) {
  return real_of(file)->pMethods->xShmMap(real_of(file), page, page_size, extend, out);
}
int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real_of(file)->pMethods->xShmLock(real_of(file), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* file) { real_of(file)->pMethods->xShmBarrier(real_of(file)); }
int file_shm_unmap(sqlite3_file* file, int remove) {
  return real_of(file)->pMethods->xShmUnmap(real_of(file), remove);
}
int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return real_of(file)->pMethods->xFetch(real_of(file), offset, amount, out);
}
int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return real_of(file)->pMethods->xUnfetch(real_of(file), offset, page);
}

// One table per method version, so that SQLite never calls a method the
// wrapped file lacks.
sqlite3_io_methods methods_of_version(int version) {
  // Every table carries the same version-1 methods. Version 2 adds the four shared-memory methods
  // and version 3 the two fetch methods; the rest are left null.
  return sqlite3_io_methods{version,
                            file_close,
                            file_read,
                            file_write,
                            file_truncate,
                            file_sync,
                            file_size,
                            file_lock,
                            file_unlock,
                            file_check_reserved_lock,
                            file_control,
                            file_sector_size,
                            file_device_characteristics,
                            version >= 2 ? file_shm_map : nullptr,
                            version >= 2 ? file_shm_lock : nullptr,
                            version >= 2 ? file_shm_barrier : nullptr,
                            version >= 2 ? file_shm_unmap : nullptr,
                            version >= 3 ? file_fetch : nullptr,
                            version >= 3 ? file_unfetch : nullptr};
}

// Indexed by version minus one; static, so the pMethods pointer a file holds stays valid while it
// is open.
const sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2), methods_of_version(3)};

// Only the wrapper's part of the allocation is zeroed; the wrapped VFS fills its own part in
// xOpen.
int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  File* self = as_file(file);
  std::memset(self, 0, kFileBytes);
  self->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kFileBytes);
  self->read_fd = -1;
  struct stat st {};
  // Checked before the wrapped open, because an open with SQLITE_OPEN_CREATE could make the file
  // and hide that it is new.
  const bool existed = name != nullptr && ::stat(name, &st) == 0;
  int rc = under_vfs->xOpen(under_vfs, name, self->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // A null pMethods tells SQLite not to call xClose on a file that failed to open.
    self->base.pMethods = nullptr;
    return rc;
  }
  // A wrapped file of a higher version is treated as version 3, the highest table here, and a
  // lower one as version 1.
  int version = std::clamp(self->real->pMethods->iVersion, 1, 3);
  self->base.pMethods = &kMethods[version - 1];
  self->flags = flags;
  // Temporary and unnamed files get no path, no read descriptor and no recording. The read
  // descriptor is opened separately, so the recorder can stat the file and save old bytes whatever
  // mode SQLite opened it in.
  if (name != nullptr && is_database_file(self)) {
    self->path = strdup(name);
    self->read_fd = ::open(name, O_RDONLY | O_CLOEXEC);
    // Set only for a new WAL or journal file, and only when folder syncing is compiled in.
    self->sync_folder = (flags & SQLITE_OPEN_CREATE) != 0 && (flags & kFolderSyncedFiles) != 0 &&
                        !sqlite3_compileoption_used("DISABLE_DIRSYNC");
    PowerCutRecorder* recorder = PowerCutRecorder::active();
    // Logged only when the file did not exist before the open, so reopening an existing database
    // records no creation.
    if (!existed && recorder != nullptr) recorder->created(AT_FDCWD, name);
  }
  return SQLITE_OK;
}

// The entry is looked up before the delete, while the name still exists. The lookup also links the
// file into a graveyard, so a cut can bring it back. A folder sync SQLite asks for is recorded
// after the removal, which makes the removal durable.
int vfs_delete(sqlite3_vfs*, const char* name, int sync_folder) {
  PowerCutRecorder* recorder = PowerCutRecorder::active();
  PowerCutRecorder::Entry before;
  if (recorder != nullptr) before = recorder->look_up(AT_FDCWD, name);
  int rc = under_vfs->xDelete(under_vfs, name, sync_folder);
  if (rc == SQLITE_OK && recorder != nullptr) {
    recorder->removed(before);
    if (sync_folder) recorder->synced_folder_of(AT_FDCWD, name);
  }
  return rc;
}

// The remaining VFS methods pass straight to the wrapped VFS.
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return under_vfs->xAccess(under_vfs, name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return under_vfs->xFullPathname(under_vfs, name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) { return under_vfs->xDlOpen(under_vfs, name); }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) { under_vfs->xDlError(under_vfs, size, out); }
void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return under_vfs->xDlSym(under_vfs, handle, symbol);
}
void vfs_dl_close(sqlite3_vfs*, void* handle) { under_vfs->xDlClose(under_vfs, handle); }
int vfs_randomness(sqlite3_vfs*, int size, char* out) { return under_vfs->xRandomness(under_vfs, size, out); }
int vfs_sleep(sqlite3_vfs*, int microseconds) { return under_vfs->xSleep(under_vfs, microseconds); }
int vfs_current_time(sqlite3_vfs*, double* out) { return under_vfs->xCurrentTime(under_vfs, out); }
int vfs_get_last_error(sqlite3_vfs*, int size, char* out) { return under_vfs->xGetLastError(under_vfs, size, out); }
int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return under_vfs->xCurrentTimeInt64(under_vfs, out);
}
int vfs_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return under_vfs->xSetSystemCall(under_vfs, name, call);
}
sqlite3_syscall_ptr vfs_get_system_call(sqlite3_vfs*, const char* name) {
  return under_vfs->xGetSystemCall(under_vfs, name);
}
const char* vfs_next_system_call(sqlite3_vfs*, const char* name) {
  return under_vfs->xNextSystemCall(under_vfs, name);
}

}  // namespace

// call_once makes concurrent first calls register only once; later calls do nothing.
void use_database_test_vfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    under_vfs = sqlite3_vfs_find(nullptr);
    // The wrapped VFS must be version 3, because test_vfs declares version 3 and forwards the
    // int64 clock and system-call methods without checking.
    assert(under_vfs != nullptr && under_vfs->iVersion >= 3);
    // szOsFile asks SQLite for room for the wrapper and the wrapped file together, which vfs_open
    // relies on.
    test_vfs = sqlite3_vfs{3,
                           static_cast<int>(kFileBytes) + under_vfs->szOsFile,
                           under_vfs->mxPathname,
                           nullptr,
                           "tidyframe-test",
                           nullptr,
                           vfs_open,
                           vfs_delete,
                           vfs_access,
                           vfs_full_pathname,
                           vfs_dl_open,
                           vfs_dl_error,
                           vfs_dl_sym,
                           vfs_dl_close,
                           vfs_randomness,
                           vfs_sleep,
                           vfs_current_time,
                           vfs_get_last_error,
                           vfs_current_time_int64,
                           vfs_set_system_call,
                           vfs_get_system_call,
                           vfs_next_system_call};
    // The second argument makes this the default VFS, so connections opened after this call use
    // it.
    int rc = sqlite3_vfs_register(&test_vfs, 1);
    assert(rc == SQLITE_OK);
    (void)rc;
  });
}

// k must be at least 1, since counting starts from 1 and a k of 0 would never match. The VFS is
// installed first so the fault reaches connections opened from now on. armed is stored last, after
// call, k and count, so fails_now never sees a half-set fault.
ScopedDatabaseFault::ScopedDatabaseFault(DatabaseCall call, std::uint64_t k) : k_(k) {
  assert(k >= 1);
  use_database_test_vfs();
  Fault& state = fault();
  assert(!state.armed.load() && "database faults do not nest");
  state.call = call;
  state.k = k;
  state.count = 0;
  state.armed = true;
}

// Disarming stops counting, and the next ScopedDatabaseFault may arm again.
ScopedDatabaseFault::~ScopedDatabaseFault() { fault().armed = false; }

// The shared count, which grows only for matching calls while armed.
std::uint64_t ScopedDatabaseFault::calls() const { return fault().count.load(); }

}  // namespace tf::testing
