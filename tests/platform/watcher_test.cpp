// Native folder watching on real temporary folders. Absence of a callback is
// shown without timing: inotify reports in order, so once a later "sentinel"
// change has been delivered, every change made before it would have been too.
#include "platform/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_stat.h"
#include "platform/thread.h"
#include "support/call_hooks.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

namespace fs = std::filesystem;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

// Generous: only reached when something is broken.
constexpr auto kPatience = std::chrono::seconds(30);

using tf::testing::TempFolder;

void write_file(const std::string& path, const std::string& content = "x") {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

void make_dirs(const std::string& path) { fs::create_directories(path); }

// Records every callback; waits for a wanted one.
class EventLog {
 public:
  WatchCallback callback() {
    return [this](const WatchEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    };
  }

  bool wait_for(const std::function<bool(const WatchEvent&)>& wanted) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      for (const WatchEvent& event : events_)
        if (wanted(event)) return true;
      return false;
    });
  }

  std::vector<WatchEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchEvent> events_;
};

std::function<bool(const WatchEvent&)> change_at(const std::string& path) {
  return [path](const WatchEvent& event) {
    const auto* note = std::get_if<WatchNotification>(&event);
    return note != nullptr && note->kind == WatchNotificationKind::change && note->path == path;
  };
}

bool is_overflow(const WatchEvent& event) {
  const auto* note = std::get_if<WatchNotification>(&event);
  return note != nullptr && note->kind == WatchNotificationKind::overflow;
}

bool is_error(const WatchEvent& event) { return std::holds_alternative<Error>(event); }

std::string describe(const WatchEvent& event) {
  if (const auto* note = std::get_if<WatchNotification>(&event))
    return (note->kind == WatchNotificationKind::overflow ? "overflow " : "change ") + note->path;
  return "error " + std::get<Error>(event).full_text();
}

// Appends to `sentinel` (in a watched folder), waits for its notification and
// returns every event delivered before it, all of them caused earlier.
std::vector<std::string> events_before_sentinel(EventLog& log, const std::string& sentinel) {
  write_file(sentinel);
  EXPECT_TRUE(log.wait_for(change_at(sentinel))) << "no notification for " << sentinel;
  std::vector<std::string> before;
  for (const WatchEvent& event : log.take()) {
    if (change_at(sentinel)(event)) break;
    before.push_back(describe(event));
  }
  return before;
}

std::unique_ptr<Watcher> make_watcher(EventLog& log) {
  auto created = create_watcher(log.callback());
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().full_text());
  return created.ok() ? std::move(created).value() : nullptr;
}

TEST(WatcherTest, ChangeInWatchedFolderCallsBack) {
  TempFolder dir;
  EventLog log;
  auto watcher = make_watcher(log);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(dir.path(), false).ok());
  EXPECT_EQ(watcher->watch_descriptor_count(), 1u);

  write_file(dir / "arrived.txt");
  EXPECT_TRUE(log.wait_for(change_at(dir / "arrived.txt")));
  log.take();
  fs::rename(dir / "arrived.txt", dir / "renamed.txt");
  EXPECT_TRUE(log.wait_for(change_at(dir / "renamed.txt")));
  log.take();
  fs::remove(dir / "renamed.txt");
  EXPECT_TRUE(log.wait_for(change_at(dir / "renamed.txt")));
}

TEST(WatcherTest, SubfoldersFollowedOnlyByRecursiveWatch) {
  for (const bool recursive : {true, false}) {
    SCOPED_TRACE(recursive ? "recursive" : "flat");
    TempFolder dir;
    make_dirs(dir / "before/inner");
    EventLog log;
    auto watcher = make_watcher(log);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->watch(dir.path(), recursive).ok());
    EXPECT_EQ(watcher->watch_descriptor_count(), recursive ? 3u : 1u);

    // Creating a subfolder is a change of the folder itself in both modes.
    // Its notification comes once the new folder is watched (when it is), so
    // each level is created after the one above is followed.
    for (const std::string folder : {"after", "after/deep", "after/deep/deeper"}) {
      make_dirs(dir / folder);
      if (recursive || folder == "after") {
        EXPECT_TRUE(log.wait_for(change_at(dir / folder))) << folder;
      }
    }
    const std::vector<std::string> inside = {"before/a.txt", "before/inner/b.txt", "after/c.txt",
                                             "after/deep/deeper/d.txt"};
    for (const std::string& file : inside) write_file(dir / file);
    if (recursive) {
      for (const std::string& file : inside) EXPECT_TRUE(log.wait_for(change_at(dir / file))) << file;
      EXPECT_EQ(watcher->watch_descriptor_count(), 6u);
    } else {
      const auto before = events_before_sentinel(log, dir / "sentinel.txt");
      for (const std::string& event : before) EXPECT_THAT(event, HasSubstr(dir / "after")) << event;
      EXPECT_EQ(watcher->watch_descriptor_count(), 1u);
    }
  }
}

TEST(WatcherTest, RecursiveWatchSkipsLinksAndFilteredFolders) {
  TempFolder dir;
  TempFolder outside;
  make_dirs(dir / ".git");
  make_dirs(dir / "cache.tmp");
  make_dirs(dir / "real");
  fs::create_directory_symlink(outside.path(), dir / "link");
  EventLog log;
  auto watcher = make_watcher(log);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(dir.path(), true).ok());
  EXPECT_EQ(watcher->watch_descriptor_count(), 2u);  // the root and "real"

  write_file(outside / "through-link.txt");
  write_file(dir / ".git/index");
  write_file(dir / "cache.tmp/blob");
  make_dirs(dir / ".hidden-new");
  write_file(dir / ".hidden-new/file.txt");
  write_file(dir / "download.crdownload");
  write_file(dir / "real/.partial-hidden");
  EXPECT_THAT(events_before_sentinel(log, dir / "real/sentinel.txt"), ::testing::IsEmpty());
  EXPECT_EQ(watcher->watch_descriptor_count(), 2u);
}

EntryIdentity identity_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return EntryIdentity{st.st_dev, st.st_ino};
}

// The folders a watcher is told to leave alone (the program's profile
// folder, whose database writes would wake the engine without end) are never
// watched wherever they stand: below a recursive watch, moved into one, or
// as the watched folder itself.
TEST(WatcherTest, FoldersLeftAloneAreNeverWatched) {
  TempFolder dir;
  TempFolder outside;
  make_dirs(dir / "profile/inner");
  make_dirs(dir / "real");
  make_dirs(outside / "moved/inner");
  EventLog log;
  auto created = create_watcher(log.callback(), {identity_of(dir / "profile"), identity_of(outside / "moved")});
  ASSERT_TRUE(created.ok()) << created.error().full_text();
  Watcher& watcher = **created;
  ASSERT_TRUE(watcher.watch(dir.path(), true).ok());
  EXPECT_EQ(watcher.watch_descriptor_count(), 2u);  // the root and "real"

  fs::rename(outside / "moved", dir / "moved");
  EXPECT_TRUE(log.wait_for(change_at(dir / "moved")));  // an entry of the root
  log.take();
  for (const char* file : {"profile/tidyframe.sqlite3", "profile/inner/a.txt", "moved/b.txt", "moved/inner/c.txt"}) {
    write_file(dir / file);
  }
  EXPECT_THAT(events_before_sentinel(log, dir / "real/sentinel.txt"), ::testing::IsEmpty());
  EXPECT_EQ(watcher.watch_descriptor_count(), 2u);

  // The folder left alone as a watched path: no watch, and current while it
  // stays at the path.
  ASSERT_TRUE(watcher.watch(dir / "profile", false).ok());
  EXPECT_EQ(watcher.watch_descriptor_count(), 2u);
  EXPECT_TRUE(watcher.holds_current_watch(dir / "profile"));
  // Another folder put at its path is an ordinary one: the recursive root
  // follows it, and so does the path once watched again.
  fs::rename(dir / "profile", outside / "profile");
  make_dirs(dir / "profile");
  EXPECT_FALSE(watcher.holds_current_watch(dir / "profile"));
  // A sentinel of its own: late events of the first one's write would end
  // the wait before the new folder's creation was handled.
  events_before_sentinel(log, dir / "real/second-sentinel.txt");
  EXPECT_EQ(watcher.watch_descriptor_count(), 3u);
  ASSERT_TRUE(watcher.unwatch(dir / "profile").ok());
  ASSERT_TRUE(watcher.watch(dir / "profile", false).ok());
  EXPECT_TRUE(watcher.holds_current_watch(dir / "profile"));
  EXPECT_EQ(watcher.watch_descriptor_count(), 3u);  // shared with the root's
}

TEST(WatcherTest, ReadingAndListingDoNotCallBack) {
  TempFolder dir;
  make_dirs(dir / "sub");
  write_file(dir / "a.txt", "content");
  write_file(dir / "sub/b.txt", "content");
  EventLog log;
  auto watcher = make_watcher(log);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(dir.path(), true).ok());

  for (const std::string& folder : {dir.path(), dir / "sub"}) {
    DIR* stream = opendir(folder.c_str());
    ASSERT_NE(stream, nullptr);
    while (readdir(stream) != nullptr) {
    }
    closedir(stream);
  }
  for (const std::string& file : {dir / "a.txt", dir / "sub/b.txt"}) {
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "content");
    const int fd = open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  EXPECT_THAT(events_before_sentinel(log, dir / "sentinel.txt"), ::testing::IsEmpty());
}

// A writer closing a file it held open for writing is reported, also when
// it wrote nothing while the folder was watched: a file still open for
// writing is left alone until its writer lets go, and this close is what
// says so.
TEST(WatcherTest, AWriterClosingItsFileCallsBack) {
  TempFolder dir;
  const std::string file = dir / "download.bin";
  write_file(file, "partial");
  const int writer = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EventLog log;
  auto watcher = make_watcher(log);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(dir.path(), false).ok());

  close(writer);
  EXPECT_EQ(events_before_sentinel(log, dir / "sentinel.txt"), std::vector<std::string>{"change " + file});
}

TEST(WatcherTest, UnwatchStopsCallbacksAndReleasesWatches) {
  TempFolder first;
  TempFolder second;
  make_dirs(first / "sub/inner");
  EventLog log;
  auto watcher = make_watcher(log);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(first.path(), true).ok());
  ASSERT_TRUE(watcher->watch(second.path(), false).ok());
  // Watching again keeps the watch as it is.
  ASSERT_TRUE(watcher->watch(first.path(), false).ok());
  EXPECT_EQ(watcher->watch_descriptor_count(), 4u);

  ASSERT_TRUE(watcher->unwatch(first.path()).ok());
  EXPECT_EQ(watcher->watch_descriptor_count(), 1u);
  write_file(first / "a.txt");
  write_file(first / "sub/inner/b.txt");
  make_dirs(first / "new");
  EXPECT_THAT(events_before_sentinel(log, second / "sentinel.txt"), ::testing::IsEmpty());

  const Status again = watcher->unwatch(first.path());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().full_text(), "No watch is held for " + first.path() + ".");
}

TEST(WatcherTest, NestedWatchesShareDescriptors) {
  TempFolder dir;
  make_dirs(dir / "inner");
  EventLog log;
  auto watcher = make_watcher(log);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(dir.path(), true).ok());
  ASSERT_TRUE(watcher->watch(dir / "inner", false).ok());
  EXPECT_EQ(watcher->watch_descriptor_count(), 2u);

  // Releasing the outer watch keeps the folder the inner one still needs.
  ASSERT_TRUE(watcher->unwatch(dir.path()).ok());
  EXPECT_EQ(watcher->watch_descriptor_count(), 1u);
  write_file(dir / "outer.txt");
  EXPECT_THAT(events_before_sentinel(log, dir / "inner/sentinel.txt"), ::testing::IsEmpty());
  ASSERT_TRUE(watcher->unwatch(dir / "inner").ok());
  EXPECT_EQ(watcher->watch_descriptor_count(), 0u);
}

TEST(WatcherTest, FoldersMovedInAreFollowedAndMovedOutAreReleased) {
  TempFolder dir;
  TempFolder outside;
  make_dirs(outside / "incoming/nested");
  make_dirs(dir / "leaving/nested");
  EventLog log;
  auto watcher = make_watcher(log);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(dir.path(), true).ok());
  EXPECT_EQ(watcher->watch_descriptor_count(), 3u);

  fs::rename(outside / "incoming", dir / "incoming");
  fs::rename(dir / "leaving", outside / "left");
  // Files written into a new folder before its watch is in place are not
  // reported (a rescan after the folder's own notification finds them), so
  // wait for that notification: it is delivered once the folder is watched.
  EXPECT_TRUE(log.wait_for(change_at(dir / "incoming")));
  EXPECT_TRUE(log.wait_for(change_at(dir / "leaving")));
  write_file(dir / "incoming/nested/a.txt");
  EXPECT_TRUE(log.wait_for(change_at(dir / "incoming/nested/a.txt")));
  EXPECT_EQ(watcher->watch_descriptor_count(), 3u);
  log.take();

  // Its watch would report it under the old name, "leaving/nested/b.txt".
  write_file(outside / "left/nested/b.txt");
  for (const std::string& event : events_before_sentinel(log, dir / "sentinel.txt"))
    EXPECT_THAT(event, HasSubstr("a.txt")) << event;  // only late ones of the first write

  // A folder renamed within the tree is still followed under its new name.
  fs::rename(dir / "incoming", dir / "renamed");
  EXPECT_TRUE(log.wait_for(change_at(dir / "renamed")));
  write_file(dir / "renamed/nested/c.txt");
  EXPECT_TRUE(log.wait_for(change_at(dir / "renamed/nested/c.txt")));
  EXPECT_EQ(watcher->watch_descriptor_count(), 3u);
}

// A watched folder that is moved away, deleted, or replaced by another folder
// at its path (its parent renamed, a new one made): the watch no longer
// stands for the path. When the folder itself goes, its watches are dropped
// at once and the path is reported (the loop wakes); the old folder, wherever
// it now is, reports nothing. Watching the path again follows the new folder.
TEST(WatcherTest, AWatchedFolderThatIsMovedOrDeletedIsDroppedAndWatchedAgainByIdentity) {
  struct Case {
    const char* name;
    bool recursive;
    // Displaces the folder at `parent/inbox`; returns where the old folder
    // went ("" when it is gone).
    std::function<std::string(const std::string& parent)> displace;
    // The folder itself was moved or deleted, so the kernel tells.
    bool folder_event;
  };
  const Case cases[] = {
      {"moved away, flat", false,
       [](const std::string& parent) {
         fs::rename(parent + "/inbox", parent + "/inbox-old");
         return parent + "/inbox-old";
       },
       true},
      {"moved away, recursive", true,
       [](const std::string& parent) {
         fs::rename(parent + "/inbox", parent + "/inbox-old");
         return parent + "/inbox-old";
       },
       true},
      {"deleted, recursive", true,
       [](const std::string& parent) {
         fs::remove_all(parent + "/inbox");
         return std::string();
       },
       true},
      {"parent renamed, flat", false,
       [](const std::string& parent) {
         fs::rename(parent, parent + "-old");
         make_dirs(parent);
         return parent + "-old/inbox";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    TempFolder other;
    const std::string parent = dir / "parent";
    const std::string inbox = parent + "/inbox";
    make_dirs(inbox + "/sub");
    EventLog log;
    auto watcher = make_watcher(log);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->watch(inbox, c.recursive).ok());
    ASSERT_TRUE(watcher->watch(other.path(), false).ok());
    EXPECT_TRUE(watcher->holds_current_watch(inbox));
    EXPECT_FALSE(watcher->holds_current_watch(dir / "never-watched"));

    const std::string old_place = c.displace(parent);
    make_dirs(inbox);
    if (c.folder_event) {
      ASSERT_TRUE(log.wait_for(change_at(inbox)));
      log.take();
      // Only the other folder's watch is left.
      EXPECT_EQ(watcher->watch_descriptor_count(), 1u);
    }
    // (A deleted folder's inode may be reused at once by the new one: only
    // the kernel's word tells them apart.)
    EXPECT_FALSE(watcher->holds_current_watch(inbox));
    if (!old_place.empty() && c.folder_event) {
      // Its watch would report these under the watched path.
      write_file(old_place + "/a.txt");
      write_file(old_place + "/sub/b.txt");
      EXPECT_THAT(events_before_sentinel(log, other / "sentinel-1.txt"), Each(Not(HasSubstr(inbox))));
    }

    // What the next pass does with a path whose watch is not current.
    (void)watcher->unwatch(inbox);
    ASSERT_TRUE(watcher->watch(inbox, c.recursive).ok());
    EXPECT_TRUE(watcher->holds_current_watch(inbox));
    log.take();
    if (!old_place.empty()) {
      write_file(old_place + "/late.txt");
      EXPECT_THAT(events_before_sentinel(log, other / "sentinel-2.txt"), Each(Not(HasSubstr(inbox))));
    }
    write_file(inbox + "/new.txt");
    EXPECT_TRUE(log.wait_for(change_at(inbox + "/new.txt")));
  }
}

TEST(WatcherTest, RecursiveWatchStopsAtTheDepthLimit) {
  TempFolder dir;
  std::string chain = dir.path();
  for (int depth = 1; depth <= 66; ++depth) chain += "/d";
  make_dirs(chain);
  EventLog log;
  auto watcher = make_watcher(log);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(dir.path(), true).ok());
  // The root (depth 0) and the folders at depths 1 to 63, whose entries lie
  // within the limit of 64.
  EXPECT_EQ(watcher->watch_descriptor_count(), 64u);
}

TEST(WatcherTest, WatchFailsForMissingFilesAndLinks) {
  TempFolder dir;
  write_file(dir / "file.txt");
  make_dirs(dir / "target");
  fs::create_directory_symlink(dir / "target", dir / "link");
  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {dir / "missing", "Cannot watch " + dir / "missing" + ": No such file or directory (os error 2)"},
      {dir / "file.txt", "Cannot watch " + dir / "file.txt" + ": Not a directory (os error 20)"},
      {dir / "link", "Cannot watch " + dir / "link" + ": Not a directory (os error 20)"},
  };
  EventLog log;
  auto watcher = make_watcher(log);
  ASSERT_TRUE(watcher);
  for (const Case& c : cases) {
    for (const bool recursive : {true, false}) {
      const Status status = watcher->watch(c.path, recursive);
      ASSERT_FALSE(status.ok()) << c.path;
      EXPECT_EQ(status.error().full_text(), c.text);
    }
  }
  EXPECT_EQ(watcher->watch_descriptor_count(), 0u);
}

// Real inotify calls, with add_watch failing (ENOSPC) once armed, on the
// `fail_at`-th call or on paths containing `fail_on`. Counts the watches
// added (calls let through) and records the descriptors removed. Installed
// before the watcher is made, so it sees its reader thread's calls too, and
// removed after the watcher is gone.
struct FaultyInotify {
  std::mutex mutex;
  bool armed = false;
  int calls_since_armed = 0;
  int fail_at = 0;
  std::string fail_on;
  int added_before_armed = 0;
  int added_since_armed = 0;
  std::set<int> removed;

  testing::CallHook hook() {
    return [this](const testing::CallInfo& call) {
      std::lock_guard lock(mutex);
      if (call.call == testing::Call::inotify_add_watch) {
        if (armed) {
          ++calls_since_armed;
          if (calls_since_armed == fail_at || (!fail_on.empty() && std::string(call.path).find(fail_on) != std::string::npos)) {
            return ENOSPC;
          }
        }
        ++(armed ? added_since_armed : added_before_armed);
      }
      if (call.call == testing::Call::inotify_rm_watch) removed.insert(call.fd2);
      return 0;
    };
  }
};

TEST(WatcherTest, FailedRecursiveWatchReleasesWhatItAddedAndNamesTheLimit) {
  TempFolder dir;
  for (const char* sub : {"a", "a/x", "b", "c", "shared", "shared/y"}) make_dirs(dir / sub);
  FaultyInotify faulty;
  testing::ScopedCallHook hook(faulty.hook());
  EventLog log;
  auto watcher = make_watcher(log);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(dir / "shared", false).ok());
  EXPECT_EQ(watcher->watch_descriptor_count(), 1u);
  {
    std::lock_guard lock(faulty.mutex);
    ASSERT_EQ(faulty.added_before_armed, 1);
  }

  {
    std::lock_guard lock(faulty.mutex);
    faulty.armed = true;
    faulty.fail_at = 7;  // the last of the root and its six folders
  }
  const Status status = watcher->watch(dir.path(), true);
  ASSERT_FALSE(status.ok());
  const std::string text = status.error().full_text();
  EXPECT_THAT(text, HasSubstr("Cannot watch " + dir.path()));
  EXPECT_THAT(text, HasSubstr(": The per-user limit of inotify watches (fs.inotify.max_user_watches) is reached: "
                              "No space left on device (os error 28)"));
  EXPECT_EQ(watcher->watch_descriptor_count(), 1u);
  {
    std::lock_guard lock(faulty.mutex);
    ASSERT_EQ(faulty.added_since_armed, 6);
    // Every descriptor the failed watch made was removed again, except the
    // one the earlier watch still holds (add_watch returned it again); that
    // one still reports below.
    EXPECT_EQ(faulty.removed.size(), 5u);
    faulty.armed = false;
  }
  // The earlier watch still works, the failed folder reports nothing.
  write_file(dir / "a/x/lost.txt");
  write_file(dir / "top.txt");
  EXPECT_THAT(events_before_sentinel(log, dir / "shared/sentinel.txt"), ::testing::IsEmpty());

  // Once watches are available again, the same watch succeeds.
  ASSERT_TRUE(watcher->watch(dir.path(), true).ok());
  EXPECT_EQ(watcher->watch_descriptor_count(), 7u);
  write_file(dir / "a/x/found.txt");
  EXPECT_TRUE(log.wait_for(change_at(dir / "a/x/found.txt")));
}

TEST(WatcherTest, NewFolderThatCannotBeWatchedIsReported) {
  TempFolder dir;
  FaultyInotify faulty;
  testing::ScopedCallHook hook(faulty.hook());
  EventLog log;
  auto watcher = make_watcher(log);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(dir.path(), true).ok());
  {
    std::lock_guard lock(faulty.mutex);
    faulty.armed = true;
    faulty.fail_on = "blocked";
  }
  make_dirs(dir / "blocked");
  EXPECT_TRUE(log.wait_for([&](const WatchEvent& event) {
    return is_error(event) && std::get<Error>(event).full_text() ==
                                  "Cannot watch " + dir / "blocked" +
                                      ": The per-user limit of inotify watches (fs.inotify.max_user_watches) is "
                                      "reached: No space left on device (os error 28)";
  }));
  // The folder's creation itself still wakes.
  EXPECT_TRUE(log.wait_for(change_at(dir / "blocked")));
  EXPECT_EQ(watcher->watch_descriptor_count(), 1u);
}

TEST(WatcherTest, InstanceLimitIsNamed) {
  testing::ScopedCallHook hook([](const testing::CallInfo& call) {
    return call.call == testing::Call::inotify_init1 ? EMFILE : 0;
  });
  auto created = create_watcher([](const WatchEvent&) {});
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().full_text(),
            "Cannot create an inotify instance: The per-user limit of inotify instances "
            "(fs.inotify.max_user_instances) or the open-file limit is reached: Too many open files (os error 24)");
}

long read_max_queued_events() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  long value = -1;
  in >> value;
  return value;
}

TEST(WatcherTest, OverflowWakesAndWalksRecursiveWatchesAgain) {
  const long queue_limit = read_max_queued_events();
  if (queue_limit <= 0 || queue_limit > (1L << 20)) GTEST_SKIP() << "inotify queue limit " << queue_limit;

  TempFolder dir;
  // The callback holds the reader thread on the first event, so the kernel
  // queue fills up behind it.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool reader_held = false;
  bool released = false;
  EventLog log;
  WatchCallback record = log.callback();
  auto created = create_watcher([&](const WatchEvent& event) {
    {
      std::unique_lock lock(gate_mutex);
      if (!released) {
        reader_held = true;
        gate_changed.notify_all();
        gate_changed.wait(lock, [&] { return released; });
      }
    }
    record(event);
  });
  ASSERT_TRUE(created.ok());
  auto watcher = std::move(created).value();
  ASSERT_TRUE(watcher->watch(dir.path(), true).ok());

  write_file(dir / "first.txt");
  {
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate_changed.wait_for(lock, kPatience, [&] { return reader_held; }));
  }
  // Alternating files, so the kernel cannot merge repeated events.
  const int one = open((dir / "one.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const int two = open((dir / "two.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);
  for (long i = 0; i <= queue_limit; ++i) {
    ASSERT_EQ(write(one, "x", 1), 1);
    ASSERT_EQ(write(two, "x", 1), 1);
  }
  close(one);
  close(two);
  // Its creation is lost in the overflow; only the walk after it finds it.
  make_dirs(dir / "late/deeper");
  {
    std::lock_guard lock(gate_mutex);
    released = true;
  }
  gate_changed.notify_all();

  EXPECT_TRUE(log.wait_for(is_overflow));
  write_file(dir / "late/deeper/found.txt");
  EXPECT_TRUE(log.wait_for(change_at(dir / "late/deeper/found.txt")));
  EXPECT_EQ(watcher->watch_descriptor_count(), 3u);
}

// The reader runs on its named thread. An exception escaping the callback
// (or the reader's own handling) stops the reader: the callback is told once,
// later watches fail with the reason, and the watcher still ends cleanly.
TEST(WatcherTest, AReaderStoppedByAnEscapingExceptionSaysSoAndRefusesLaterWatches) {
  TempFolder dir;
  make_dirs(dir / "watched");
  make_dirs(dir / "later");
  EventLog log;
  WatchCallback record = log.callback();
  std::atomic<bool> thrown{false};
  std::string reader_name;
  auto created = create_watcher([&](const WatchEvent& event) {
    record(event);
    if (thrown.exchange(true)) return;
    reader_name = current_system_thread_name();
    throw std::runtime_error("the callback broke");
  });
  ASSERT_TRUE(created.ok()) << created.error().full_text();
  auto watcher = std::move(created).value();
  ASSERT_TRUE(watcher->watch(dir / "watched", false).ok());

  write_file(dir / "watched/arrived.txt");
  ASSERT_TRUE(log.wait_for(is_error));
  std::vector<std::string> seen;
  for (const WatchEvent& event : log.take()) seen.push_back(describe(event));
  EXPECT_EQ(seen, (std::vector<std::string>{"change " + (dir / "watched/arrived.txt"),
                                            "error Handling inotify events failed: the callback broke"}));
  EXPECT_EQ(reader_name, "tidyframe-watch");

  Status later = watcher->watch(dir / "later", false);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().full_text(),
            "The native watcher has stopped: Handling inotify events failed: the callback broke");
  watcher.reset();
}

TEST(WatcherTest, DestructionWhileEventsArriveIsClean) {
  TempFolder dir;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; !stop.load(); ++i) {
      const std::string folder = dir / ("f" + std::to_string(i % 8));
      std::error_code ignored;
      fs::create_directories(folder + "/inner", ignored);
      std::ofstream(folder + "/inner/file.txt") << i;
      fs::remove_all(folder, ignored);
    }
  });
  for (int round = 0; round < 10; ++round) {
    std::atomic<int> seen{0};
    auto created = create_watcher([&](const WatchEvent&) { seen.fetch_add(1); });
    ASSERT_TRUE(created.ok());
    auto watcher = std::move(created).value();
    ASSERT_TRUE(watcher->watch(dir.path(), true).ok());
    // Let some events through before tearing down mid-stream.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (seen.load() < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GE(seen.load(), 50);
    if (round % 2 == 0) (void)watcher->unwatch(dir.path());
    watcher.reset();
  }
  stop = true;
  churn.join();
}

}  // namespace
}  // namespace tf
