// Native folder watching on Linux: one inotify instance, one reader thread
// that drains its events and hands them to a callback, and watches that are
// either flat (the folder's own entries) or recursive (every subfolder within
// the walk depth limit and name filter of scan_limits.h, links never
// followed, extended when a folder is created or moved in).
//
// The callback runs on the reader thread. It receives a notification for
// every change of interest and an error for every problem the reader meets
// (for example a new subfolder that could not be watched). When the reader
// itself stops (it cannot wait for or read events, or an exception escapes
// its handling or the callback), the callback gets that error once and
// every later watch() fails with it. Opening, reading
// and listing are not reported, so scanning a watched folder never wakes its
// own watcher. Names the walk skips (hidden and temporary files) are not
// reported either, nor is anything in the folders the watcher was told to
// leave alone (the program's own profile folder, whose database writes
// would otherwise wake it without end), which it never watches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/file_stat.h"

namespace tf {

enum class WatchNotificationKind {
  // Something changed at `path` (an entry of a watched folder, or the
  // watched folder itself). When a watched path's own folder is moved away,
  // deleted or unmounted, its watches are dropped and the path is reported:
  // the folder it now holds, if any, needs watching again.
  change,
  // The kernel's event queue overflowed: changes were lost, anything may
  // have changed. `path` is empty. Recursive watches have been walked again
  // before this is delivered.
  overflow,
};

struct WatchNotification {
  WatchNotificationKind kind = WatchNotificationKind::change;
  std::string path;
};

// What the callback receives: a notification or an error.
using WatchEvent = std::variant<WatchNotification, Error>;
using WatchCallback = std::function<void(const WatchEvent&)>;

// The reader thread: its name, and its stack (a 64 KiB event buffer, the
// bookkeeping and the callback).
inline constexpr std::string_view kWatcherThreadName = "tidyframe-watch";
inline constexpr std::size_t kWatcherThreadStackBytes = std::size_t{1} * 1024 * 1024;

class Watcher {
 public:
  // Stops the reader thread (it finishes the callback in progress, if any)
  // and releases every watch. Must not be called from the callback.
  ~Watcher();

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watching the folder at `path` (an absolute path without links,
  // such as a canonical folder path). With `recursive` every subfolder
  // within the walk limits is watched as well. Watching a path that is
  // already watched succeeds and keeps its first mode, unless its watches
  // were dropped (its folder moved away or deleted): then it starts over. When any folder of a
  // recursive watch cannot be watched (for example because the per-user
  // inotify watch limit is reached), every watch this call added is released
  // again and the error names the folder and the cause. Thread-safe; must not
  // be called from the callback.
  Status watch(const std::string& path, bool recursive);

  // Stops watching `path` and releases every watch it held (watches shared
  // with another watched path stay until that one is released too). The
  // path is forgotten even when a release fails; the error then says why.
  // Fails when `path` is not watched. A notification that the reader thread
  // had already taken in may still be delivered after this returns.
  // Thread-safe; must not be called from the callback.
  Status unwatch(const std::string& path);

  // True when `path` is watched, the watch of the folder itself still stands
  // (the folder was not moved away, deleted or unmounted since), and the
  // folder now at `path` is the one that was watched (same device and
  // inode). Thread-safe.
  bool holds_current_watch(const std::string& path) const;

  // The number of inotify watch descriptors currently held.
  std::size_t watch_descriptor_count() const;

  struct State;

 private:
  friend Result<std::unique_ptr<Watcher>> create_watcher(WatchCallback, std::vector<EntryIdentity>);
  explicit Watcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Creates the inotify instance and starts the reader thread, which calls
// `callback` for every notification and error until the watcher is
// destroyed. The folders whose identities are in `left_alone` are never
// watched, nor anything below them, wherever they appear (a watched path
// that is one of them holds no watch and counts as current while that
// folder stays at it). Fails when inotify is unavailable (the error names
// the per-user instance limit when that is the cause). The inotify calls and
// the folder listings go through the system-call table (system_calls.h);
// inotify_add_watch and inotify_rm_watch are only ever made with the
// watcher's lock held, never concurrently.
Result<std::unique_ptr<Watcher>> create_watcher(WatchCallback callback, std::vector<EntryIdentity> left_alone = {});

}  // namespace tf
