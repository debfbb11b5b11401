// Native folder watching with inotify: the watch bookkeeping, the tree walk
// that makes recursive watches, and the reader thread.
#include "platform/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/app_lock.h"
#include "platform/dir_list.h"
#include "platform/file_stat.h"
#include "platform/path_parts.h"
#include "platform/scan_limits.h"
#include "platform/system_calls.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"

namespace tf {
namespace {

// Everything that can change what a scan finds. Opening, reading, listing
// and closing without writing (IN_OPEN, IN_ACCESS, IN_CLOSE_NOWRITE) are left
// out: the scan does exactly those, and would otherwise wake its own watcher
// after every pass. Links are never followed and only directories watched.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;
static_assert((kWatchMask & (IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE)) == 0);

Error watch_error(const std::string& dir, int err) {
  if (err == ENOSPC) {
    return Error{"Cannot watch " + dir,
                 {"The per-user limit of inotify watches (fs.inotify.max_user_watches) is reached",
                  os_error_text(err)}};
  }
  return make_error("Cannot watch " + dir, os_error_text(err));
}

// An entry that vanished, or was replaced by a link or a non-directory,
// between being listed and being watched or opened.
bool is_gone(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

}  // namespace

// One watched folder as a watched path holds it.
struct DirOwner {
  std::string path;
  int depth = 0;
};

struct WatchedRoot {
  bool recursive = false;
  // The descriptor of the root folder itself; -1 once the folder was moved
  // away, deleted or unmounted (its watches are then dropped), and for a
  // root that is left alone.
  int top_wd = -1;
  // Every descriptor this root owns, the top one included.
  std::set<int> wds;
  // The identity of the folder that was at the path when it was watched.
  dev_t device = 0;
  ino_t inode = 0;
  // The folder at the path is one the watcher leaves alone: it holds no
  // watch, and stands while that folder stays at the path.
  bool left_alone = false;
};

// The watch bookkeeping, reached only under the watcher's lock. The
// inotify_add_watch and inotify_rm_watch calls are made only through it.
struct WatchTable {
  WatchTable(int fd, std::vector<EntryIdentity> left_alone) : inotify_fd(fd), left_alone(std::move(left_alone)) {}
  // The inotify instance (owned by Watcher::State) that watches are added
  // to and removed from.
  const int inotify_fd;
  // The folders never watched, with everything below them.
  const std::vector<EntryIdentity> left_alone;
  std::map<std::string, WatchedRoot> roots;
  // Descriptor -> owning root path -> the folder as that root sees it. A
  // descriptor is shared when two watched paths cover the same folder; it is
  // removed from the kernel when its last owner lets go.
  std::unordered_map<int, std::map<std::string, DirOwner>> descriptors;
  std::optional<Error> reader_failure;
};

struct Watcher::State {
  State(WatchCallback callback, int inotify_fd, int stop_fd, std::vector<EntryIdentity> left_alone)
      : callback(std::move(callback)),
        inotify_fd(inotify_fd),
        stop_fd(stop_fd),
        table(kWatcherLockRank, WatchTable(inotify_fd, std::move(left_alone))) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (inotify_fd >= 0) close(inotify_fd);
    if (stop_fd >= 0) close(stop_fd);
  }

  const WatchCallback callback;
  const int inotify_fd;
  const int stop_fd;
  std::optional<NamedThread> reader;
  OwningLock<WatchTable> table;
};

namespace {

// Makes `root` an owner of `wd`. True when it was not one before.
bool own_descriptor(WatchTable& table, const std::string& root, int wd, const std::string& path, int depth) {
  table.roots.at(root).wds.insert(wd);
  auto [it, inserted] = table.descriptors[wd].try_emplace(root, DirOwner{path, depth});
  if (!inserted) it->second = DirOwner{path, depth};
  return inserted;
}

// Ends `root`'s ownership of `wd`; the kernel watch goes with its last owner.
// A descriptor the kernel already dropped (EINVAL) counts as released.
Status release_descriptor(WatchTable& table, const std::string& root, int wd) {
  auto root_it = table.roots.find(root);
  if (root_it != table.roots.end()) root_it->second.wds.erase(wd);
  auto it = table.descriptors.find(wd);
  if (it == table.descriptors.end()) return ok_status();
  it->second.erase(root);
  if (!it->second.empty()) return ok_status();
  table.descriptors.erase(it);
  if (sys().inotify_rm_watch(table.inotify_fd, wd) < 0 && errno != EINVAL) return os_error(errno);
  return ok_status();
}

// The kernel dropped `wd` (IN_IGNORED): forget it everywhere.
void forget_descriptor(WatchTable& table, int wd) {
  auto it = table.descriptors.find(wd);
  if (it == table.descriptors.end()) return;
  for (const auto& [root, owner] : it->second) {
    auto root_it = table.roots.find(root);
    if (root_it == table.roots.end()) continue;
    root_it->second.wds.erase(wd);
    if (root_it->second.top_wd == wd) root_it->second.top_wd = -1;
  }
  table.descriptors.erase(it);
}

// The folder of `root` itself was moved away, deleted or unmounted: its
// watches no longer stand for the path, and those left would report the old
// folder's changes under the path. Drops them all; the root stays known, with
// no descriptor, until it is watched again or unwatched.
void drop_root(WatchTable& table, const std::string& root, std::vector<WatchEvent>& out) {
  WatchedRoot& watched = table.roots.at(root);
  watched.top_wd = -1;
  for (int wd : std::set<int>(watched.wds)) {
    Status released = release_descriptor(table, root, wd);
    if (!released.ok()) out.emplace_back(wrap_error(std::move(released).error(), "Cannot release the watch of " + root));
  }
}

// The names of the subfolders of `dir` that a walk enters: real directories
// (never links) whose names pass the filter. nullopt when `dir` is gone.
Result<std::optional<std::vector<std::string>>> list_subfolders(const std::string& dir) {
  const UniqueFd fd(sys().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!fd.valid()) {
    const int err = errno;
    if (is_gone(err)) return std::optional<std::vector<std::string>>{};
    return make_error("Cannot list " + dir, os_error_text(err));
  }
  std::vector<ListedEntry> entries;
  if (const int err = read_directory(fd.get(), entries)) {
    if (is_gone(err)) return std::optional<std::vector<std::string>>{};
    return make_error("Cannot list " + dir, os_error_text(err));
  }
  std::vector<std::string> names;
  for (ListedEntry& entry : entries) {
    if (entry.type == EntryType::directory && !is_skipped_entry_name(entry.name)) names.push_back(std::move(entry.name));
  }
  return std::optional<std::vector<std::string>>{std::move(names)};
}

struct WalkRecord {
  // Descriptors the walk made `root` an owner of (to release on failure).
  std::vector<int> newly_owned;
  // Every descriptor the walk reached.
  std::set<int> reached;
  // The descriptor of the folder the walk started at, when it was watched.
  int start_wd = -1;
  // The folder the walk started at is one the watcher leaves alone.
  bool start_left_alone = false;
};

// True when the folder at `dir` is one the watcher leaves alone. A folder
// that cannot be read is not: watching it tells what is wrong.
bool is_left_alone(const WatchTable& table, const std::string& dir) {
  if (table.left_alone.empty()) return false;
  struct stat st {};
  if (sys().fstatat(AT_FDCWD, dir.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const EntryIdentity identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return std::find(table.left_alone.begin(), table.left_alone.end(), identity) != table.left_alone.end();
}

// Watches `start` (at `depth` below `root`) and, within the root's walk
// limits, every subfolder below it. Each folder is watched before it is
// listed, so a subfolder created meanwhile is reported and followed. A
// subfolder that vanishes during the walk is passed over, and so is the start
// folder unless `start_must_exist`; a folder left alone is neither watched
// nor entered. Stops at the first folder that cannot be watched or listed.
Status walk_and_watch(WatchTable& table, const std::string& root, const std::string& start, int depth,
                      bool start_must_exist, WalkRecord& record) {
  const bool recursive = table.roots.at(root).recursive;
  std::vector<std::pair<std::string, int>> pending{{start, depth}};
  while (!pending.empty()) {
    auto [dir, dir_depth] = std::move(pending.back());
    pending.pop_back();
    assert(walk_enters_directory(dir_depth, recursive));
    const bool is_start = dir_depth == depth && dir == start;

    if (is_left_alone(table, dir)) {
      if (is_start) record.start_left_alone = true;
      continue;
    }
    const int wd = sys().inotify_add_watch(table.inotify_fd, dir.c_str(), kWatchMask);
    if (wd < 0) {
      const int err = errno;
      if ((!is_start || !start_must_exist) && is_gone(err)) continue;
      return watch_error(dir, err);
    }
    if (own_descriptor(table, root, wd, dir, dir_depth)) record.newly_owned.push_back(wd);
    record.reached.insert(wd);
    if (is_start) record.start_wd = wd;

    if (!walk_enters_directory(dir_depth + 1, recursive)) continue;
    TF_TRY(listed, list_subfolders(dir));
    if (!listed.has_value()) continue;
    for (const std::string& name : *listed) pending.emplace_back(join_path(dir, name), dir_depth + 1);
  }
  return ok_status();
}

// Releases what a failed walk added; the walk's own error is what counts.
void undo_walk(WatchTable& table, const std::string& root, const WalkRecord& record) {
  for (int wd : record.newly_owned) (void)release_descriptor(table, root, wd);
}

// Walks a recursive root again from the top after lost events: watches the
// folders it is missing and releases those no longer inside it.
Status rewalk_root(WatchTable& table, const std::string& root) {
  WalkRecord record;
  TF_TRY_STATUS(walk_and_watch(table, root, root, 0, true, record));
  WatchedRoot& watched = table.roots.at(root);
  watched.top_wd = record.start_wd;
  const std::set<int> owned = watched.wds;
  for (int wd : owned) {
    if (!record.reached.contains(wd)) TF_TRY_STATUS(release_descriptor(table, root, wd));
  }
  return ok_status();
}

// Releases `root`'s watches on `folder` and everything below it (a folder
// moved out of the watched tree keeps its inotify watch otherwise, and would
// report from its new place).
Status release_subtree(WatchTable& table, const std::string& root, const std::string& folder) {
  Status result = ok_status();
  const std::set<int> owned = table.roots.at(root).wds;
  for (int wd : owned) {
    auto it = table.descriptors.find(wd);
    if (it == table.descriptors.end()) continue;
    auto owner = it->second.find(root);
    if (owner == it->second.end() || !is_same_or_below(owner->second.path, folder)) continue;
    if (wd == table.roots.at(root).top_wd) continue;
    Status released = release_descriptor(table, root, wd);
    if (!released.ok() && result.ok()) result = std::move(released);
  }
  return result;
}

// Turns one buffer of inotify events into callback events, keeping the
// watches in line with folders created, moved in and moved out. Runs under
// the lock; the callback is called afterwards, without it.
void handle_events(WatchTable& table, const char* buffer, std::size_t length, std::vector<WatchEvent>& out) {
  std::size_t offset = 0;
  while (offset + sizeof(inotify_event) <= length) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
    offset += sizeof(inotify_event) + event->len;
    assert(offset <= length);

    if (event->mask & IN_Q_OVERFLOW) {
      for (auto& [root, watched] : table.roots) {
        if (!watched.recursive || watched.top_wd < 0) continue;
        Status rewalked = rewalk_root(table, root);
        if (!rewalked.ok()) out.emplace_back(std::move(rewalked).error());
      }
      out.emplace_back(WatchNotification{WatchNotificationKind::overflow, {}});
      continue;
    }
    if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) {
      bool root_dropped = false;
      for (auto& [root, watched] : table.roots) {
        if (watched.top_wd != event->wd) continue;
        drop_root(table, root, out);
        out.emplace_back(WatchNotification{WatchNotificationKind::change, root});
        root_dropped = true;
      }
      if (event->mask & IN_IGNORED) {
        forget_descriptor(table, event->wd);
        continue;
      }
      if (root_dropped) continue;
    }
    auto it = table.descriptors.find(event->wd);
    if (it == table.descriptors.end()) continue;  // released meanwhile
    const std::string name = event->len > 0 ? std::string(event->name) : std::string();
    if (!name.empty() && is_skipped_entry_name(name)) continue;

    // Copied: walking below may add descriptors and rehash the table.
    const std::map<std::string, DirOwner> owners = it->second;
    assert(!owners.empty());
    const std::string path = name.empty() ? owners.begin()->second.path : join_path(owners.begin()->second.path, name);

    if ((event->mask & IN_ISDIR) && !name.empty()) {
      for (const auto& [root, owner] : owners) {
        const WatchedRoot& watched = table.roots.at(root);
        const std::string folder = join_path(owner.path, name);
        if (event->mask & IN_MOVED_FROM) {
          Status released = release_subtree(table, root, folder);
          if (!released.ok()) out.emplace_back(std::move(released).error());
        }
        if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && walk_enters_directory(owner.depth + 1, watched.recursive)) {
          WalkRecord record;
          Status walked = walk_and_watch(table, root, folder, owner.depth + 1, false, record);
          // What could be watched stays watched; the rest is reported.
          if (!walked.ok()) out.emplace_back(std::move(walked).error());
        }
      }
    }
    out.emplace_back(WatchNotification{WatchNotificationKind::change, path});
  }
}

// Drains the inotify instance until the stop signal, handing each batch of
// events to the callback without the lock held. A failure to wait or read,
// or an exception escaping the handling or the callback, stops the reader:
// it is recorded (later watches fail with it) and reported to the callback
// once.
void reader_main(Watcher::State& state) {
  alignas(inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{state.inotify_fd, POLLIN, 0}, {state.stop_fd, POLLIN, 0}};
  std::optional<Error> failure;
  try {
    while (true) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        failure = make_error("Waiting for inotify events failed", os_error_text(errno));
        break;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents == 0) continue;
      const ssize_t got = read(state.inotify_fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        failure = make_error("Reading inotify events failed", os_error_text(errno));
        break;
      }
      std::vector<WatchEvent> events;
      handle_events(*state.table.lock(), buffer, static_cast<std::size_t>(got), events);
      for (const WatchEvent& event : events) state.callback(event);
    }
  } catch (const std::exception& escaped) {
    failure = make_error("Handling inotify events failed", escaped.what());
  } catch (...) {
    failure = make_error("Handling inotify events failed");
  }
  if (!failure) return;
  state.table.lock()->reader_failure = *failure;
  try {
    state.callback(*failure);
  } catch (...) {
    // Recorded above; later watches report it.
  }
}

}  // namespace

Watcher::Watcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Watcher::~Watcher() {
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    written = write(state_->stop_fd, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  assert(written == sizeof one);
  const ThreadEnd ended = state_->reader->join();
  assert(ended == ThreadEnd::normal && "the reader catches what escapes its work");
  (void)ended;
  // Closing the inotify instance (in ~State) releases every watch.
}

Status Watcher::watch(const std::string& path, bool recursive) {
  auto table = state_->table.lock();
  if (table->reader_failure) return wrap_error(*table->reader_failure, "The native watcher has stopped");
  if (auto existing = table->roots.find(path); existing != table->roots.end()) {
    if (existing->second.top_wd >= 0) return ok_status();
    // The folder itself was deleted since: start over.
    for (int wd : std::set<int>(existing->second.wds)) (void)release_descriptor(*table, path, wd);
    table->roots.erase(existing);
  }
  // Taken before the watch: a folder swapped in between shows as another
  // identity at the next check, and is watched again then.
  struct stat identity {};
  if (sys().fstatat(AT_FDCWD, path.c_str(), &identity, AT_SYMLINK_NOFOLLOW) != 0) return watch_error(path, errno);
  table->roots.emplace(path, WatchedRoot{recursive, -1, {}, identity.st_dev, identity.st_ino});
  WalkRecord record;
  Status walked = walk_and_watch(*table, path, path, 0, true, record);
  if (!walked.ok()) {
    undo_walk(*table, path, record);
    assert(table->roots.at(path).wds.empty());
    table->roots.erase(path);
    return walked;
  }
  table->roots.at(path).top_wd = record.start_wd;
  table->roots.at(path).left_alone = record.start_left_alone;
  return ok_status();
}

Status Watcher::unwatch(const std::string& path) {
  auto table = state_->table.lock();
  auto it = table->roots.find(path);
  if (it == table->roots.end()) return make_error("No watch is held for " + path + ".");
  Status result = ok_status();
  for (int wd : std::set<int>(it->second.wds)) {
    Status released = release_descriptor(*table, path, wd);
    if (!released.ok() && result.ok()) result = std::move(released);
  }
  table->roots.erase(path);
  return result;
}

bool Watcher::holds_current_watch(const std::string& path) const {
  dev_t device = 0;
  ino_t inode = 0;
  {
    auto table = state_->table.lock();
    auto it = table->roots.find(path);
    if (it == table->roots.end() || (it->second.top_wd < 0 && !it->second.left_alone)) return false;
    device = it->second.device;
    inode = it->second.inode;
  }
  struct stat now {};
  if (sys().fstatat(AT_FDCWD, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(now.st_mode) && now.st_dev == device && now.st_ino == inode;
}

std::size_t Watcher::watch_descriptor_count() const { return state_->table.lock()->descriptors.size(); }

Result<std::unique_ptr<Watcher>> create_watcher(WatchCallback callback, std::vector<EntryIdentity> left_alone) {
  assert(callback);
  const int inotify_fd = sys().inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) {
    const int err = errno;
    if (err == EMFILE) {
      return Error{"Cannot create an inotify instance",
                   {"The per-user limit of inotify instances (fs.inotify.max_user_instances) or the open-file "
                    "limit is reached",
                    os_error_text(err)}};
    }
    return make_error("Cannot create an inotify instance", os_error_text(err));
  }
  const int stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int stop_err = errno;
  auto state = std::make_unique<Watcher::State>(std::move(callback), inotify_fd, stop_fd, std::move(left_alone));
  if (stop_fd < 0) return make_error("Cannot create the watcher's stop signal", os_error_text(stop_err));
  Watcher::State& shared = *state;
  Result<NamedThread> reader =
      spawn_named_thread(std::string(kWatcherThreadName), kWatcherThreadStackBytes, [&shared] { reader_main(shared); });
  if (!reader.ok()) return wrap_error(std::move(reader).error(), "Cannot start the watcher thread");
  state->reader = std::move(reader).value();
  return std::unique_ptr<Watcher>(new Watcher(std::move(state)));
}

}  // namespace tf
