// The engine loop end to end, with real folders, a real profile database
// and the real native watcher. The monotonic clock is the test's: each step
// moves it forward and waits for the one pass this allows, so settling and
// pass spacing are decided by the test, never by how fast the machine is.
#include "engine/engine_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/app_state.h"
#include "engine_test_support.h"
#include "files/scan.h"
#include "model/config_json.h"
#include "model/match.h"
#include "store/records.h"
#include "support/bind_mount.h"
#include "support/call_hooks.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using testing::read_file;
using testing::write_file;

constexpr char kFolderId[] = "6a1c8e5e-2f43-4b1e-9f0e-3c9c1f0d2a11";
constexpr char kRuleA[] = "0b7f6a0e-8c57-4a4f-9a0d-5b1e2c3d4e51";
constexpr char kRuleB[] = "1c8e7b1f-9d68-4b50-8b1e-6c2f3d4e5f62";

bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

void append_file(const std::string& path, const std::string& more) {
  std::optional<std::string> content = read_file(path);
  ASSERT_TRUE(content.has_value()) << path;
  write_file(path, *content + more);
}

Rule extension_rule(const char* id, std::string name, std::string extensions, Action action) {
  Rule rule;
  rule.id = id;
  rule.folder_id = kFolderId;
  rule.name = std::move(name);
  rule.enabled = true;
  rule.conditions = {Condition{Condition::Extension{std::move(extensions)}}};
  rule.actions = {std::move(action)};
  return rule;
}

class EngineLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    inbox_ = temp_ / "inbox";
    sorted_ = temp_ / "sorted";
    other_ = temp_ / "other";
    for (const std::string& dir : {inbox_, sorted_, other_}) std::filesystem::create_directory(dir);
    config_.folders = {Folder{kFolderId, "Inbox", inbox_, false}};
    config_.rules = {extension_rule(kRuleA, "Text to sorted", "txt", Action{Action::Move{sorted_}})};
  }

  void TearDown() override {
    if (state_ != nullptr) {
      EXPECT_TRUE(stop_engine(*state_).ok());
    }
  }

  // Starts the engine with short waits and the test's clock, and waits for
  // its first pass.
  // A call hook, when given, sees every system call of the engine and its
  // watcher until the engine has stopped.
  void start(testing::CallHook hook = nullptr) {
    if (hook) call_hook_.emplace(std::move(hook));
    loop_options_.timing.wait_limit = 5ms;
    loop_options_.after_pass = [this] {
      std::lock_guard hold(mutex_);
      ++passes_;
      passed_.notify_all();
    };
    EngineOptions options;
    options.clock.now = [this] { return MonotonicInstant{std::chrono::nanoseconds(now_ns_.load())}; };
    options.loop = [this](AppState& state, WakeReceiver& receiver) {
      return run_engine_loop(state, receiver, loop_options_);
    };
    Result<std::shared_ptr<AppState>> started = start_engine(profile_, false, std::move(options));
    ASSERT_TRUE(started.ok()) << started.error().full_text();
    state_ = std::move(started).value();
    wait_for_passes(1);
  }

  int passes() {
    std::lock_guard hold(mutex_);
    return passes_;
  }

  // Waits until `count` passes have ended; gives up after a minute.
  void wait_for_passes(int count) {
    std::unique_lock hold(mutex_);
    ASSERT_TRUE(passed_.wait_for(hold, 60s, [&] { return passes_ >= count; }))
        << "pass " << count << " never came";
  }

  // Moves the clock on, wakes the engine and waits for the pass that this
  // allows (one pass, as passes are at least 750 ms apart on this clock).
  void next_pass(std::chrono::milliseconds advance = 1000ms) {
    const int before = passes();
    now_ns_ += std::chrono::nanoseconds(advance).count();
    wake_engine(*state_);
    wait_for_passes(before + 1);
  }

  // Stores `config` as a saved configuration does: a new generation and a
  // wake. The pass that follows is left to the caller.
  void store(const Config& config) {
    {
      auto store = state_->store.lock();
      ASSERT_TRUE(store.ok());
      Status stored = store_config(**store, config);
      ASSERT_TRUE(stored.ok()) << stored.error().full_text();
      ++(*store)->generation;
    }
    wake_engine(*state_);
  }

  ScanStatus status() {
    auto status = state_->status.lock();
    EXPECT_TRUE(status.ok());
    return status.ok() ? **status : ScanStatus{};
  }

  std::vector<ActivityEntry> activity() {
    auto store = state_->store.lock();
    EXPECT_TRUE(store.ok());
    Result<std::vector<ActivityEntry>> rows = recent_activity(**store);
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? *rows : std::vector<ActivityEntry>{};
  }

  testing::TempFolder temp_;
  std::string inbox_, sorted_, other_;
  std::filesystem::path profile_ = std::filesystem::path(temp_.path()) / "profile";
  Config config_;
  EngineLoopOptions loop_options_;
  std::atomic<std::int64_t> now_ns_{std::chrono::nanoseconds(1000s).count()};
  std::mutex mutex_;
  std::condition_variable passed_;
  int passes_ = 0;
  std::optional<testing::ScopedCallHook> call_hook_;  // outlives the engine: TearDown stops it first
  std::shared_ptr<AppState> state_;
};

TEST_F(EngineLoopTest, AGrowingFileIsMovedOnlyAfterStayingStillForTheSettleTime) {
  start();
  EXPECT_EQ(status(), (ScanStatus{ScanState::idle, status().last_scan, {}, 0}));
  store(config_);
  next_pass();
  write_file(inbox_ + "/report.txt", "a");
  next_pass();
  for (int i = 0; i < 4; ++i) {
    append_file(inbox_ + "/report.txt", "more");
    next_pass(2900ms);
    ASSERT_TRUE(exists(inbox_ + "/report.txt")) << "moved while growing, round " << i;
  }
  next_pass(2900ms);  // unchanged, but for less than 3 s
  EXPECT_TRUE(exists(inbox_ + "/report.txt"));
  EXPECT_FALSE(exists(sorted_ + "/report.txt"));

  next_pass(1000ms);  // 3.9 s still
  EXPECT_FALSE(exists(inbox_ + "/report.txt"));
  EXPECT_EQ(read_file(sorted_ + "/report.txt"), "amoremoremoremore");
  const std::vector<ActivityEntry> rows = activity();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "success");
  EXPECT_EQ(rows[0].rule_name, "Text to sorted");
  EXPECT_EQ(rows[0].source, inbox_ + "/report.txt");
  EXPECT_EQ(rows[0].destinations, std::vector<std::string>{sorted_ + "/report.txt"});

  const ScanStatus published = status();
  EXPECT_EQ(published.state, ScanState::watching);
  EXPECT_TRUE(published.issues.empty());
  EXPECT_EQ(published.native_watches, 1u);
  ASSERT_TRUE(published.last_scan.has_value());
  EXPECT_THAT(*published.last_scan, HasSubstr("+00:00"));
}

TEST_F(EngineLoopTest, PausedConfigurationProcessesNothingAndResumingSettlesAgain) {
  start();
  config_.paused = true;
  store(config_);
  next_pass();
  write_file(inbox_ + "/a.txt", "a");
  next_pass(4000ms);
  next_pass(4000ms);
  EXPECT_TRUE(exists(inbox_ + "/a.txt"));
  ScanStatus paused = status();
  EXPECT_EQ(paused.state, ScanState::paused);
  EXPECT_EQ(paused.native_watches, 1u);  // the watches follow the folders all the same

  config_.paused = false;
  store(config_);
  next_pass(4000ms);  // seen for the first time since resuming
  EXPECT_TRUE(exists(inbox_ + "/a.txt"));
  next_pass(3000ms);
  EXPECT_FALSE(exists(inbox_ + "/a.txt"));
  EXPECT_TRUE(exists(sorted_ + "/a.txt"));
  EXPECT_EQ(status().state, ScanState::watching);
}

TEST_F(EngineLoopTest, TheFirstMatchingRuleWinsAndAHandledFileIsNotHandledAgain) {
  config_.rules = {extension_rule(kRuleA, "Copy text", "txt, md", Action{Action::Copy{sorted_}}),
                   extension_rule(kRuleB, "Move text", "txt", Action{Action::Move{other_}})};
  start();
  store(config_);
  next_pass();
  write_file(inbox_ + "/notes.txt", "n");
  write_file(inbox_ + "/image.png", "p");
  next_pass();
  next_pass(3000ms);
  EXPECT_EQ(read_file(sorted_ + "/notes.txt"), "n");
  EXPECT_TRUE(exists(inbox_ + "/notes.txt"));  // copied, so it stays
  EXPECT_TRUE(exists(inbox_ + "/image.png"));  // matches no rule
  for (int i = 0; i < 3; ++i) next_pass(3000ms);
  EXPECT_FALSE(exists(sorted_ + "/notes (1).txt"));
  EXPECT_TRUE(std::filesystem::is_empty(other_));
  EXPECT_EQ(activity().size(), 1u);
}

// A folder's files are looked up together, before any is acted on; a file
// that becomes known in between (handled by a preview run, say) is asked
// about again under the request lock and left alone.
TEST_F(EngineLoopTest, AFileHandledAfterTheFolderLookupsIsNotHandledAgain) {
  write_file(inbox_ + "/late.txt", "l");
  write_file(inbox_ + "/free.txt", "f");
  std::atomic<bool> record_late{false};
  std::atomic<int> recorded{0};
  loop_options_.after_folder_lookups = [&] {
    if (!record_late.exchange(false)) return;
    Result<std::string> revision = rule_revision(config_.rules[0], config_.folders[0]);
    Result<Fingerprint> print = inspect_source(inbox_ + "/late.txt");
    ASSERT_TRUE(revision.ok() && print.ok());
    Result<std::string> key = fingerprint_key(*print);
    ASSERT_TRUE(key.ok());
    auto store = state_->store.lock();
    ASSERT_TRUE(store.ok());
    ActivityEntry entry{0, "2024-01-01T00:00:00+00:00", "Elsewhere", inbox_ + "/late.txt", "success", "", {}};
    ASSERT_TRUE(record_outcome(**store, kRuleA, *revision, {*key}, entry, std::nullopt).ok());
    ++recorded;
  };
  start();
  store(config_);
  next_pass();
  record_late = true;
  next_pass(3000ms);
  ASSERT_EQ(recorded.load(), 1);
  EXPECT_TRUE(exists(inbox_ + "/late.txt"));
  EXPECT_FALSE(exists(sorted_ + "/late.txt"));
  EXPECT_EQ(read_file(sorted_ + "/free.txt"), "f");
  next_pass(3000ms);
  EXPECT_TRUE(exists(inbox_ + "/late.txt"));
  EXPECT_EQ(activity().size(), 2u);
}

TEST_F(EngineLoopTest, FailuresAreRetriedOnRequestAfterTheConflictIsRemoved) {
  write_file(sorted_ + "/a.txt", "older file in the way");
  start();
  store(config_);
  next_pass();
  write_file(inbox_ + "/a.txt", "new");
  next_pass();
  next_pass(3000ms);
  std::vector<ActivityEntry> rows = activity();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "skipped");
  EXPECT_THAT(rows[0].message, HasSubstr("Destination already exists; nothing will be overwritten"));
  next_pass(3000ms);
  EXPECT_EQ(activity().size(), 1u);  // known: not tried again by itself

  std::filesystem::remove(sorted_ + "/a.txt");
  {
    auto store = state_->store.lock();
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(request_retry(**store).ok());
  }
  next_pass();
  EXPECT_FALSE(exists(inbox_ + "/a.txt"));
  EXPECT_EQ(read_file(sorted_ + "/a.txt"), "new");
  rows = activity();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].outcome, "success");
}

// A pass does not ask the store again about a version it found known while
// the store has not changed since; once the store forgets it, through the
// program's own connection or through another, the next pass handles it
// again.
TEST_F(EngineLoopTest, AHandledFileTheStoreForgetsIsHandledAgain) {
  config_.rules = {extension_rule(kRuleA, "Copy text", "txt", Action{Action::Copy{sorted_}})};
  const std::string database = (std::filesystem::path(temp_.path()) / "profile" / "tidyframe.sqlite3").string();
  struct Way {
    const char* name;
    std::function<void()> forget;
  };
  const Way ways[] = {
      {"through the program's connection",
       [&] {
         auto store = state_->store.lock();
         ASSERT_TRUE(store.ok());
         ASSERT_TRUE((*store)->db.execute("DELETE FROM processed").ok());
       }},
      {"through another connection",
       [&] {
         sqlite3* other = nullptr;
         ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
         sqlite3_busy_timeout(other, 10000);
         EXPECT_EQ(sqlite3_exec(other, "DELETE FROM processed", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(other);
       }},
  };
  start();
  store(config_);
  next_pass();
  write_file(inbox_ + "/notes.txt", "n");
  next_pass();
  std::size_t handled = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    next_pass(3000ms);
    EXPECT_EQ(activity().size(), ++handled);
    ASSERT_TRUE(std::filesystem::remove(sorted_ + "/notes.txt"));
    next_pass(3000ms);  // known, from the store and then without asking it
    next_pass(3000ms);
    EXPECT_EQ(activity().size(), handled);
    EXPECT_FALSE(exists(sorted_ + "/notes.txt"));
    way.forget();
  }
  next_pass(3000ms);
  EXPECT_EQ(activity().size(), ++handled);
  EXPECT_EQ(read_file(sorted_ + "/notes.txt"), "n");
}

TEST_F(EngineLoopTest, InterruptedRunsResumeOnlyWhenARetryIsRequested) {
  write_file(inbox_ + "/half.txt", "h");
  start();
  Result<Fingerprint> fingerprint = inspect_source(inbox_ + "/half.txt");
  ASSERT_TRUE(fingerprint.ok());
  Result<std::string> key = fingerprint_key(*fingerprint);
  Result<std::string> revision = rule_revision(config_.rules[0], config_.folders[0]);
  ASSERT_TRUE(key.ok() && revision.ok());
  RunProgress progress;
  progress.original_source = inbox_ + "/half.txt";
  progress.source = progress.original_source;
  progress.fingerprint = *fingerprint;
  progress.steps = {PlannedStep{"move", progress.source, sorted_ + "/half.txt", false}};
  progress.fingerprints = {*key};
  {
    auto store = state_->store.lock();
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(save_run_progress(**store, "run-1", kRuleA, *revision, progress).ok());
  }
  store(config_);
  next_pass();
  next_pass(3000ms);
  next_pass(3000ms);
  // The run's file is claimed by the run: neither resumed nor processed anew.
  EXPECT_TRUE(exists(inbox_ + "/half.txt"));
  EXPECT_TRUE(activity().empty());

  {
    auto store = state_->store.lock();
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(request_retry(**store).ok());
  }
  next_pass();
  EXPECT_FALSE(exists(inbox_ + "/half.txt"));
  EXPECT_EQ(read_file(sorted_ + "/half.txt"), "h");
  auto store = state_->store.lock();
  ASSERT_TRUE(store.ok());
  Result<std::vector<PendingRun>> runs = pending_runs_for(**store, kRuleA, *revision);
  ASSERT_TRUE(runs.ok());
  EXPECT_TRUE(runs->empty());
}

TEST_F(EngineLoopTest, ABrokenStoredConfigurationStopsTheEngineWithStatusError) {
  start();
  CaptureStderr();
  {
    auto store = state_->store.lock();
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->db.execute("UPDATE settings SET json='{\"schemaVersion\":1' WHERE id=1").ok());
    ++(*store)->generation;
  }
  now_ns_ += std::chrono::nanoseconds(1s).count();
  wake_engine(*state_);
  const ScanStatus failed = testing::wait_for_state(*state_, ScanState::error);
  ASSERT_TRUE(stop_engine(*state_).ok());
  state_ = nullptr;
  const std::string written = GetCapturedStderr();
  ASSERT_EQ(failed.issues.size(), 1u);
  EXPECT_EQ(failed.issues[0].rfind("Engine stopped: ", 0), 0u) << failed.issues[0];
  EXPECT_THAT(failed.issues[0], HasSubstr(". Restart Tidyframe after resolving the error."));
  EXPECT_THAT(written, HasSubstr("Tidyframe engine stopped: "));
  EXPECT_TRUE(failed.last_scan.has_value());  // from the first pass
}

TEST_F(EngineLoopTest, ARemovedWatchedFolderBecomesAnIssueAndComesBack) {
  start();
  store(config_);
  next_pass();
  EXPECT_EQ(status().native_watches, 1u);

  std::filesystem::remove(inbox_);
  next_pass();
  ScanStatus gone = status();
  // Reported by the watch step and by the scan; listed once.
  EXPECT_EQ(gone.issues, std::vector<std::string>{"Inbox: Folder is unavailable: " + inbox_ +
                                                  ": No such file or directory (os error 2)"});
  EXPECT_EQ(gone.native_watches, 0u);
  EXPECT_EQ(gone.state, ScanState::watching);

  std::filesystem::create_directory(inbox_);
  next_pass();
  EXPECT_TRUE(status().issues.empty());
  EXPECT_EQ(status().native_watches, 1u);
  // The new folder's watch works: an arrival wakes the engine by itself.
  write_file(inbox_ + "/back.txt", "b");
  const int before = passes();
  now_ns_ += std::chrono::nanoseconds(1s).count();
  wait_for_passes(before + 1);
}

TEST_F(EngineLoopTest, AWatchedFolderMovedAwayWakesTheEngineAndItsReplacementIsWatched) {
  start();
  store(config_);
  next_pass();
  ASSERT_EQ(status().native_watches, 1u);

  // Emptied the way a user does it: renamed away, a new folder made.
  std::filesystem::rename(inbox_, inbox_ + "-old");
  std::filesystem::create_directory(inbox_);
  // The move itself wakes the engine; its pass watches the new folder.
  int before = passes();
  now_ns_ += std::chrono::nanoseconds(1s).count();
  wait_for_passes(before + 1);
  EXPECT_EQ(status().native_watches, 1u);
  EXPECT_TRUE(status().issues.empty());

  // An arrival in the new folder wakes the engine by itself.
  write_file(inbox_ + "/fresh.txt", "f");
  before = passes();
  now_ns_ += std::chrono::nanoseconds(1s).count();
  wait_for_passes(before + 1);
  next_pass(3000ms);
  EXPECT_FALSE(exists(inbox_ + "/fresh.txt"));
  EXPECT_EQ(read_file(sorted_ + "/fresh.txt"), "f");
}

TEST_F(EngineLoopTest, AFailedWatchIsReportedReleasedAndTriedAgainAtTheNextPass) {
  std::filesystem::create_directories(inbox_ + "/a/b");
  config_.folders[0].recursive = true;
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  auto added = std::make_shared<std::atomic<int>>(0);
  auto removed = std::make_shared<std::atomic<int>>(0);
  start([refuse, added, removed](const testing::CallInfo& call) {
    if (call.call == testing::Call::inotify_add_watch) {
      // The folder itself is watched, its subfolders hit the limit.
      if (refuse->load() && added->load() >= 1) return ENOSPC;
      ++*added;
    }
    if (call.call == testing::Call::inotify_rm_watch) ++*removed;
    return 0;
  });
  store(config_);
  next_pass();
  const ScanStatus refused = status();
  EXPECT_EQ(refused.native_watches, 0u);
  ASSERT_EQ(refused.issues.size(), 1u);
  EXPECT_EQ(refused.issues[0].rfind(inbox_ + ": native watching unavailable (Cannot watch " + inbox_ + "/a", 0), 0u)
      << refused.issues[0];
  EXPECT_THAT(refused.issues[0],
              HasSubstr("The per-user limit of inotify watches (fs.inotify.max_user_watches) is reached: No space "
                        "left on device (os error 28)); using 60-second reconciliation."));
  EXPECT_EQ(added->load(), removed->load());  // what the failed watch added was released

  refuse->store(false);
  next_pass();
  EXPECT_TRUE(status().issues.empty());
  EXPECT_EQ(status().native_watches, 1u);
}

// The program's own profile folder inside a recursively watched folder: a
// rule that matches its database's files leaves them where they are, and
// the database's writes are never watched.
TEST_F(EngineLoopTest, AProfileInsideAWatchedFolderIsNeitherScannedNorWatched) {
  profile_ = std::filesystem::path(inbox_) / "profile";
  std::filesystem::create_directory(inbox_ + "/sub");
  config_.folders[0].recursive = true;
  config_.rules[0].name = "Tidyframe files to sorted";
  config_.rules[0].conditions = {Condition{Condition::Name{TextOperator::contains, "tidyframe", false}}};
  struct Watched {
    std::mutex mutex;
    std::vector<std::string> paths;
  };
  auto watched = std::make_shared<Watched>();
  start([watched](const testing::CallInfo& call) {
    if (call.call == testing::Call::inotify_add_watch) {
      std::lock_guard hold(watched->mutex);
      watched->paths.emplace_back(call.path);
    }
    return 0;
  });
  store(config_);
  next_pass();
  write_file(inbox_ + "/sub/tidyframe-notes.txt", "n");
  next_pass();
  next_pass(3000ms);
  next_pass(3000ms);

  // The rule works on the files beside the profile...
  EXPECT_EQ(read_file(sorted_ + "/tidyframe-notes.txt"), "n");
  // ...and leaves the profile's own files alone.
  for (const char* name : {"tidyframe.sqlite3", "tidyframe.sqlite3-wal", "tidyframe.sqlite3-shm"}) {
    EXPECT_TRUE(exists((profile_ / name).string())) << name;
  }
  std::vector<std::string> sorted;
  for (const auto& entry : std::filesystem::directory_iterator(sorted_)) sorted.push_back(entry.path().string());
  EXPECT_EQ(sorted, std::vector<std::string>{sorted_ + "/tidyframe-notes.txt"});
  EXPECT_EQ(activity().size(), 1u);
  {
    std::lock_guard hold(watched->mutex);
    EXPECT_THAT(watched->paths, ::testing::Contains(inbox_ + "/sub"));
    for (const std::string& path : watched->paths) {
      EXPECT_NE(path.rfind(profile_.string(), 0), 0u) << "watched " << path;
    }
  }
  EXPECT_TRUE(status().issues.empty());
}

// A configuration stored before destinations inside the profile were
// refused, or one whose destination came to reach the profile later (a
// link on the way, a bind mount): it still loads, and the rule's files stay
// where they are. Tidyframe's own database would take a user's file named
// like its journal for a leftover and delete it.
enum class ProfileReach { directly, through_a_link, through_a_bind_mount };

struct ProfileDestinationCase {
  const char* name;
  bool copy;
  ProfileReach reach;
};

void PrintTo(const ProfileDestinationCase& scenario, std::ostream* out) { *out << scenario.name; }

class ProfileDestinationTest : public EngineLoopTest, public ::testing::WithParamInterface<ProfileDestinationCase> {
 protected:
  // Stores `config` as an earlier version did, without today's checks.
  void store_as_before(const Config& config) {
    {
      auto store = state_->store.lock();
      ASSERT_TRUE(store.ok());
      Result<sqlite::Statement> update =
          sqlite::Statement::prepare((*store)->db, "UPDATE settings SET json=?1 WHERE id=1");
      ASSERT_TRUE(update.ok());
      ASSERT_TRUE(update->bind_text(1, write_config_json(config)).ok());
      ASSERT_TRUE(update->run().ok());
      ++(*store)->generation;
    }
    wake_engine(*state_);
  }
};

TEST_P(ProfileDestinationTest, AFileIsNeverMovedOrCopiedIntoTheProfile) {
  const ProfileDestinationCase& scenario = GetParam();
  std::filesystem::create_directory(profile_);
  std::string destination = profile_.string();
  std::optional<testing::ScopedBindMount> mount;
  if (scenario.reach == ProfileReach::through_a_link) {
    std::filesystem::create_directory_symlink(temp_.path(), temp_ / "shortcut");
    destination = temp_ / "shortcut/profile";
  } else if (scenario.reach == ProfileReach::through_a_bind_mount) {
    destination = temp_ / "alias";
    std::filesystem::create_directory(destination);
    mount.emplace(profile_.string(), destination);
    if (mount->refusal()) GTEST_SKIP() << *mount->refusal();
  }
  const Action action = scenario.copy ? Action{Action::Copy{destination}} : Action{Action::Move{destination}};
  config_.rules = {extension_rule(kRuleA, "Journals", "sqlite3-journal", action)};
  const std::string user_file = inbox_ + "/tidyframe.sqlite3-journal";

  start();
  store_as_before(config_);
  next_pass();
  write_file(user_file, "the user's own notes");
  next_pass();
  next_pass(3000ms);
  next_pass(3000ms);

  std::vector<ActivityEntry> rows = activity();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].outcome, "success");
  EXPECT_THAT(rows[0].message, HasSubstr("Move/copy destinations cannot be inside Tidyframe's profile folder " +
                                         profile_.string() + "."));
  EXPECT_FALSE(exists((profile_ / "tidyframe.sqlite3-journal").string()));
  EXPECT_EQ(read_file(user_file), "the user's own notes");

  // The profile opens again, and the file is still whole.
  ASSERT_TRUE(stop_engine(*state_).ok());
  state_.reset();
  Result<ProfileStore> reopened = open_profile_store(profile_);
  ASSERT_TRUE(reopened.ok()) << reopened.error().full_text();
  Result<Config> loaded = load_config(*reopened);
  ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
  EXPECT_TRUE(config_eq(*loaded, config_));
  EXPECT_EQ(read_file(user_file), "the user's own notes");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProfileDestinationTest,
    ::testing::Values(ProfileDestinationCase{"move", false, ProfileReach::directly},
                      ProfileDestinationCase{"copy", true, ProfileReach::directly},
                      ProfileDestinationCase{"move_through_a_link", false, ProfileReach::through_a_link},
                      ProfileDestinationCase{"copy_through_a_link", true, ProfileReach::through_a_link},
                      ProfileDestinationCase{"move_through_a_bind_mount", false, ProfileReach::through_a_bind_mount},
                      ProfileDestinationCase{"copy_through_a_bind_mount", true, ProfileReach::through_a_bind_mount}),
    [](const ::testing::TestParamInfo<ProfileDestinationCase>& info) { return std::string(info.param.name); });

TEST_F(EngineLoopTest, ScanningAWatchedFolderDoesNotWakeTheEngine) {
  config_.rules[0].conditions = {Condition{Condition::Extension{"pdf"}}};
  start();
  store(config_);
  next_pass();
  write_file(inbox_ + "/plain.txt", "p");
  next_pass();
  next_pass(3000ms);  // settled, matched against the rule, matches nothing
  next_pass(3000ms);  // scanned and read once more

  // A late event of the write above may still start one pass: let it run
  // now. Under a mask that lets scans wake the engine, that pass's own scan
  // would leave a wake behind for the check below.
  now_ns_ += std::chrono::nanoseconds(2s).count();
  std::this_thread::sleep_for(500ms);

  // Time passes, nobody sends a wake: only a wake left by the scans could
  // start a pass now.
  const int before = passes();
  now_ns_ += std::chrono::nanoseconds(2s).count();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(passes(), before);

  // A change in the folder does wake it.
  append_file(inbox_ + "/plain.txt", "q");
  wait_for_passes(before + 1);
}

// A real writer: a descriptor open for writing on a new file, as a
// download or a recorder holds one, written to in bursts.
class HeldWriter {
 public:
  explicit HeldWriter(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) {
    EXPECT_GE(fd_, 0) << path;
  }
  ~HeldWriter() { close(); }
  HeldWriter(const HeldWriter&) = delete;
  HeldWriter& operator=(const HeldWriter&) = delete;

  void write(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A file that has stayed the same for longer than the settle time but that
// a writer still holds open has not settled: nothing is done and nothing
// recorded, and no passes are kept coming for it; the writer's close wakes
// the engine, which then handles the file.
TEST_F(EngineLoopTest, AFileHeldOpenForWritingIsLeftAloneUntilItsWriterClosesIt) {
  start();
  store(config_);
  next_pass();
  HeldWriter writer(inbox_ + "/download.txt");
  writer.write("first part");
  next_pass();
  for (int i = 0; i < 3; ++i) {
    next_pass(4000ms);
    ASSERT_TRUE(exists(inbox_ + "/download.txt")) << "moved while held open, pass " << i;
  }
  EXPECT_FALSE(exists(sorted_ + "/download.txt"));
  EXPECT_TRUE(activity().empty());
  EXPECT_TRUE(status().issues.empty());

  // A late notification of the write above may still start one pass: let
  // it run now. Then time passes and nobody sends a wake: no pass comes.
  now_ns_ += std::chrono::nanoseconds(4s).count();
  std::this_thread::sleep_for(300ms);
  const int before = passes();
  now_ns_ += std::chrono::nanoseconds(4s).count();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(passes(), before);

  // The close alone wakes the engine, and the file has been the same for
  // longer than the settle time since it was last found open.
  writer.close();
  wait_for_passes(before + 1);
  EXPECT_FALSE(exists(inbox_ + "/download.txt"));
  EXPECT_EQ(read_file(sorted_ + "/download.txt"), "first part");
  const std::vector<ActivityEntry> rows = activity();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "success");
}

// Where no lease is offered (a network or FUSE file system, a file of
// another owner), whether a file is open cannot be told: the settle time
// alone decides, as it always did.
TEST_F(EngineLoopTest, WhereNoLeaseIsOfferedTheSettleTimeAloneDecides) {
  auto refusal = std::make_shared<std::atomic<int>>(0);
  start([refusal](const testing::CallInfo& call) {
    return call.call == testing::Call::fcntl_lease ? refusal->load() : 0;
  });
  store(config_);
  next_pass();
  for (const int err : {EINVAL, EACCES}) {
    SCOPED_TRACE(err);
    refusal->store(err);
    const std::string name = "held-" + std::to_string(err) + ".txt";
    HeldWriter writer(inbox_ + "/" + name);
    writer.write("bytes");
    next_pass();
    next_pass(3000ms);
    EXPECT_FALSE(exists(inbox_ + "/" + name));
    EXPECT_EQ(read_file(sorted_ + "/" + name), "bytes");
  }
  EXPECT_EQ(activity().size(), 2u);
}

// Success when the file at `path` holds exactly `whole` (without printing
// either: they are large).
::testing::AssertionResult holds_exactly(const std::string& path, const std::string& whole) {
  const std::optional<std::string> content = read_file(path);
  if (!content) return ::testing::AssertionFailure() << path << " is missing";
  if (*content != whole) {
    return ::testing::AssertionFailure() << path << " holds " << content->size() << " bytes, not the whole "
                                         << whole.size();
  }
  return ::testing::AssertionSuccess();
}

// A writer that pauses for longer than the settle time between its bursts
// (a stalled download writing to its final name, a recorder flushing now
// and then) ends with the whole file at the destination, for a copy and
// for a move to another file system; each file is handled once, after its
// writer closed it. The pauses are on the engine's clock.
TEST_F(EngineLoopTest, AWriterPausingLongerThanTheSettleTimeEndsWithTheWholeFile) {
  testing::TempFolder shm("/dev/shm");
  if (!shm.ok() || testing::device_of(shm.path()) == testing::device_of(temp_.path())) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  config_.rules = {extension_rule(kRuleA, "Copy recordings", "rec", Action{Action::Copy{sorted_}}),
                   extension_rule(kRuleB, "Move downloads away", "bin", Action{Action::Move{shm.path()}})};
  start();
  store(config_);
  next_pass();
  HeldWriter recording(inbox_ + "/talk.rec");
  HeldWriter download(inbox_ + "/movie.bin");
  std::string whole;
  for (char burst : {'a', 'b', 'c'}) {
    SCOPED_TRACE(burst);
    const std::string bytes(64 * 1024, burst);
    recording.write(bytes);
    download.write(bytes);
    whole += bytes;
    next_pass();
    next_pass(4000ms);  // the pause
    EXPECT_FALSE(exists(sorted_ + "/talk.rec"));
    EXPECT_FALSE(exists(shm / "movie.bin"));
  }
  recording.close();
  download.close();
  next_pass(3000ms);
  EXPECT_TRUE(holds_exactly(sorted_ + "/talk.rec", whole));
  EXPECT_TRUE(holds_exactly(inbox_ + "/talk.rec", whole));
  EXPECT_TRUE(holds_exactly(shm / "movie.bin", whole));
  EXPECT_FALSE(exists(inbox_ + "/movie.bin"));
  next_pass(4000ms);
  const std::vector<ActivityEntry> rows = activity();
  ASSERT_EQ(rows.size(), 2u);
  for (const ActivityEntry& row : rows) EXPECT_EQ(row.outcome, "success") << row.source << ": " << row.message;
}

TEST(WatchEventTest, ErrorsAreWrittenAndKeptAsIssuesUpToTwentyAndEveryEventWakes) {
  auto [sender, receiver] = make_wake_channel();
  WatchCallbackState callback{sender, std::make_shared<WatcherIssues>()};
  on_watch_event(callback, WatchNotification{WatchNotificationKind::change, "/w/a"});
  EXPECT_EQ(receiver.receive_for(0ms), WakeReceive::woken);

  CaptureStderr();
  for (int i = 0; i < 25; ++i) on_watch_event(callback, make_error("Cannot watch /w/" + std::to_string(i), "gone"));
  const std::string written = GetCapturedStderr();
  EXPECT_EQ(receiver.receive_for(0ms), WakeReceive::woken);
  EXPECT_EQ(receiver.receive_for(0ms), WakeReceive::timed_out);  // coalesced
  EXPECT_THAT(written, HasSubstr("Tidyframe watcher: Cannot watch /w/0: gone\n"));
  EXPECT_THAT(written, HasSubstr("Tidyframe watcher: Cannot watch /w/24: gone\n"));
  auto issues = callback.issues->lock();
  ASSERT_TRUE(issues.ok());
  ASSERT_EQ((*issues)->size(), kMaxWatcherIssues);
  EXPECT_EQ((*issues)->front(), "Filesystem watcher: Cannot watch /w/0: gone");
  EXPECT_EQ((*issues)->back(), "Filesystem watcher: Cannot watch /w/19: gone");
}

TEST(WatchEventTest, ACallbackWithoutReceiverWritesNothing) {
  auto channel = make_wake_channel();
  WatchCallbackState callback{channel.first, std::make_shared<WatcherIssues>()};
  { WakeReceiver gone = std::move(channel.second); }
  CaptureStderr();
  on_watch_event(callback, WatchNotification{});
  EXPECT_EQ(GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tf
