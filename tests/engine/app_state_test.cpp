// The shared state and the engine thread's life: start, wakes, stop, and
// how an engine that fails or ends abnormally is reported.
#include "engine/app_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/execute.h"
#include "engine_test_support.h"

namespace tf {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using testing::EngineTest;
using testing::generation_of;
using testing::wait_for_state;

// The line written to stderr each time a wake finds no engine listening; a stop after the engine
// is gone writes it too.
constexpr char kUnavailableLine[] = "Tidyframe worker is unavailable.\n";

// The number of times `needle` occurs in `text`.
int occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  // The search resumes one character past each match's start, so overlapping matches count: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(ScanStatusTest, SnapshotFormHasTheKeysInOrder) {
  // A default status is starting, with no last scan, no issues and zero native watches.
  EXPECT_EQ(json::to_compact(scan_status_to_json(ScanStatus{})),
            R"({"state":"starting","lastScan":null,"issues":[],"nativeWatches":0})");
  // Fields in order: state, last scan time text, issues, native watch count.
  ScanStatus watching{ScanState::watching, "2024-05-01T10:00:00.5+00:00", {"a", "b"}, 2};
  EXPECT_EQ(json::to_compact(scan_status_to_json(watching)),
            R"({"state":"watching","lastScan":"2024-05-01T10:00:00.5+00:00","issues":["a","b"],"nativeWatches":2})");

  // Every scan state with its text, so a state added without text fails here.
  const std::pair<ScanState, const char*> texts[] = {
      {ScanState::starting, "starting"}, {ScanState::working, "working"}, {ScanState::paused, "paused"},
      {ScanState::watching, "watching"}, {ScanState::idle, "idle"},       {ScanState::error, "error"}};
  for (const auto& [state, text] : texts) EXPECT_EQ(scan_state_text(state), text);
}

TEST_F(EngineTest, StartBuildsTheStateAndStopJoinsTheEngineThread) {
  const MonotonicInstant fixed{std::chrono::seconds(1234)};
  std::promise<std::pair<std::string, std::size_t>> thread_facts;
  EngineOptions options;
  options.clock.now = [fixed] { return fixed; };
  // Records the thread's system name and stack size from inside the engine thread, then runs the
  // real loop.
  options.loop = [&thread_facts](AppState& state, WakeReceiver& receiver) {
    thread_facts.set_value({current_system_thread_name(), current_thread_stack_bytes()});
    return engine_loop(state, receiver);
  };
  // The second argument marks the profile isolated, which the state must carry over.
  Result<std::shared_ptr<AppState>> started = start_engine(profile(), true, std::move(options));
  ASSERT_TRUE(started.ok()) << started.error().full_text();
  AppState& state = **started;

  EXPECT_EQ(state.profile_dir, profile());
  EXPECT_TRUE(testing::entry_exists(profile() / "tidyframe.sqlite3"));
  EXPECT_TRUE(state.isolated);
  EXPECT_FALSE(state.shutting_down.load());
  // A newly started state is at generation 0.
  EXPECT_EQ(generation_of(state), 0u);
  EXPECT_EQ(state.clock.now(), fixed);
  {
    // Each lock call returns a result that fails once the lock is poisoned; a fresh state has no
    // poisoned lock.
    auto status = state.status.lock();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(**status, ScanStatus{});
  }
  {
    auto previews = state.previews.lock();
    ASSERT_TRUE(previews.ok());
    EXPECT_TRUE((*previews)->empty());
  }
  {
    auto thread = state.engine_thread.lock();
    ASSERT_TRUE(thread.ok());
    ASSERT_TRUE((*thread)->has_value());
    EXPECT_EQ((**thread)->name(), "tidyframe-engine");
  }
  auto [system_name, stack_bytes] = thread_facts.get_future().get();
  // The system-level name is the full thread name cut to 15 characters, the Linux limit for thread
  // names.
  EXPECT_EQ(system_name, "tidyframe-engin");
  // The stack is at least the requested size; the system may round it up.
  EXPECT_GE(stack_bytes, kEngineThreadStackBytes);

  CaptureStderr();
  wake_engine(state);  // the engine is listening: nothing is written
  // Stopping sets shutting_down, wakes the engine and joins its thread; nothing is written while
  // the engine still listens.
  Status stopped = stop_engine(state);
  std::string written = GetCapturedStderr();
  ASSERT_TRUE(stopped.ok()) << stopped.error().full_text();
  EXPECT_EQ(written, "");
  EXPECT_TRUE(state.shutting_down.load());
  {
    auto thread = state.engine_thread.lock();
    ASSERT_TRUE(thread.ok());
    // Joining empties the stored handle, so a later stop finds no thread.
    EXPECT_FALSE((*thread)->has_value());
  }

  // Stopped: a second stop finds no thread, and wakes find nobody listening.
  CaptureStderr();
  EXPECT_TRUE(stop_engine(state).ok());
  wake_engine(state);
  // Two lines: one from the second stop's wake and one from the explicit wake.
  EXPECT_EQ(GetCapturedStderr(), std::string(kUnavailableLine) + kUnavailableLine);
}

TEST_F(EngineTest, RelativeProfileDirectoryIsRefusedAndNothingIsCreated) {
  const std::string relative = "tidyframe-relative-profile-test";
  ASSERT_FALSE(testing::entry_exists(relative));
  // Plain relative, dot-relative, nested relative and empty paths are all refused with the same
  // error.
  for (const std::string& dir : {relative, "./" + relative, relative + "/inner", std::string()}) {
    Result<std::shared_ptr<AppState>> started = start_engine(dir, false);
    ASSERT_FALSE(started.ok()) << dir;
    EXPECT_EQ(started.error(), make_error("The profile directory must be absolute.")) << dir;
  }
  // The check comes before any folder is created.
  EXPECT_FALSE(testing::entry_exists(relative));
}

TEST_F(EngineTest, StoreErrorIsReturnedUnchanged) {
  // A file where the profile's parent folder should be makes opening the store fail.
  testing::write_file(folder_ / "blocker", "a file where a folder should be");
  const std::filesystem::path dir = std::filesystem::path(folder_ / "blocker") / "profile";
  Result<ProfileStore> direct = open_profile_store(dir);
  ASSERT_FALSE(direct.ok());
  Result<std::shared_ptr<AppState>> started = start_engine(dir, false);
  ASSERT_FALSE(started.ok());
  // start_engine passes the store's error on as it is, not wrapped.
  EXPECT_EQ(started.error(), direct.error());
}

TEST_F(EngineTest, BrokenStoredConfigurationStopsStartUp) {
  {
    // The database is opened without loading the configuration, so the invalid settings row can be
    // written.
    Result<ProfileStore> store = open_profile_database(profile());
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    // A stored configuration that reads but fails validation: schema version 2.
    ASSERT_TRUE(store->db
                    .execute(sqlite::Sql("UPDATE settings SET json='{\"schemaVersion\":2,\"folders\":[],"
                                         "\"rules\":[],\"paused\":false,\"theme\":\"system\"}' WHERE id=1"))
                    .ok());
  }
  Result<ProfileStore> direct = open_profile_store(profile());
  // open_profile_store rejects the stored configuration, and start_engine reports that same error.
  ASSERT_FALSE(direct.ok());
  Result<std::shared_ptr<AppState>> started = start_engine(profile(), false);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), direct.error());
}

// Matches pthread_create's signature but reports EAGAIN without starting a thread.
int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST_F(EngineTest, RefusedThreadGivesTheSystemError) {
  bool loop_ran = false;
  EngineOptions options;
  options.create_thread = &refuse_thread;
  options.loop = [&loop_ran](AppState&, WakeReceiver&) {
    loop_ran = true;
    return ok_status();
  };
  Result<std::shared_ptr<AppState>> started = start_engine(profile(), false, std::move(options));
  ASSERT_FALSE(started.ok());
  // The refusal comes back as the OS error for that code, and the loop never runs.
  EXPECT_EQ(started.error(), os_error(EAGAIN));
  EXPECT_FALSE(loop_ran);
}

TEST_F(EngineTest, WakesSentWhileTheEngineIsBusyCoalesceIntoOne) {
  std::promise<void> busy_done;
  std::shared_future<void> busy = busy_done.get_future().share();
  std::promise<std::vector<WakeReceive>> received;
  EngineOptions options;
  // The loop waits until both wakes have been sent, then polls twice without waiting.
  options.loop = [busy, &received](AppState& state, WakeReceiver& receiver) {
    busy.wait();
    std::vector<WakeReceive> seen;
    seen.push_back(receiver.receive_for(std::chrono::milliseconds(0)));
    seen.push_back(receiver.receive_for(std::chrono::milliseconds(0)));
    received.set_value(seen);
    return engine_loop(state, receiver);
  };
  std::shared_ptr<AppState> state = start(std::move(options));
  ASSERT_NE(state, nullptr);

  CaptureStderr();
  wake_engine(*state);
  wake_engine(*state);
  EXPECT_EQ(GetCapturedStderr(), "");
  busy_done.set_value();
  // Two wakes sent before the loop looked arrive as one wake, and the second poll times out.
  EXPECT_EQ(received.get_future().get(), (std::vector<WakeReceive>{WakeReceive::woken, WakeReceive::timed_out}));
  EXPECT_TRUE(stop_engine(*state).ok());
}

TEST_F(EngineTest, LoopErrorPublishesErrorStatusAndKeepsTheLastPassFields) {
  struct Case {
    const char* name;
    std::optional<ScanStatus> last_pass;  // published by the loop before it fails
  };
  const Case cases[] = {
      {"no pass completed", std::nullopt},
      {"after a pass", ScanStatus{ScanState::watching, "2024-05-01T10:00:00+00:00", {"Old issue"}, 3}},
  };
  // Worked example: the error's full text joins message and detail with ": ", and the issue wraps
  // it as "Engine stopped: " plus that text plus ". Restart Tidyframe after resolving the error."
  const std::string issue =
      "Engine stopped: Cannot load the configuration.: disk I/O error. Restart Tidyframe after resolving the error.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own profile folder so no store is shared between cases.
    testing::TempFolder folder;
    EngineOptions options;
    options.loop = [&c](AppState& state, WakeReceiver&) -> Status {
      if (c.last_pass) {
        auto status = state.status.lock();
        if (!status.ok()) return std::move(status).error();
        **status = *c.last_pass;
      }
      return make_error("Cannot load the configuration.", "disk I/O error");
    };
    CaptureStderr();
    Result<std::shared_ptr<AppState>> started =
        start_engine(std::filesystem::path(folder.path()) / "profile", false, std::move(options));
    // Ends the stderr capture before a failing assertion returns, so no capture is left open.
    if (!started.ok()) GetCapturedStderr();
    ASSERT_TRUE(started.ok());
    AppState& state = **started;

    ScanStatus published = wait_for_state(state, ScanState::error);
    // A loop that returns an error still ends its thread normally, so stop succeeds and the error
    // appears only in the status and once on stderr.
    Status stopped = stop_engine(state);  // the thread itself ended normally
    std::string written = GetCapturedStderr();
    EXPECT_TRUE(stopped.ok());
    EXPECT_EQ(occurrences(written, "Tidyframe engine stopped: Cannot load the configuration.: disk I/O error\n"), 1);

    // The last scan time and native watch count survive from the last pass; only state and issues
    // are replaced.
    ScanStatus expected = c.last_pass.value_or(ScanStatus{});
    expected.state = ScanState::error;
    expected.issues = {issue};
    EXPECT_EQ(published, expected);

    // Requests go on without the engine; their wakes find nobody listening.
    CaptureStderr();
    wake_engine(state);
    EXPECT_EQ(GetCapturedStderr(), kUnavailableLine);
    // The store lock is still usable after the engine has ended.
    EXPECT_TRUE(state.store.lock().ok());
  }
}

TEST_F(EngineTest, AbnormalEndPublishesErrorAtOnceAndStopReportsIt) {
  EngineOptions options;
  options.loop = [](AppState& state, WakeReceiver&) -> Status {
    {
      auto status = state.status.lock();
      if (!status.ok()) return std::move(status).error();
      **status = ScanStatus{ScanState::watching, "2024-05-01T10:00:00+00:00", {}, 1};
    }
    // An exception leaving the loop is the abnormal end, as opposed to a returned error.
    throw std::runtime_error("fault in the engine");
  };
  CaptureStderr();
  std::shared_ptr<AppState> state = start(std::move(options));
  ASSERT_NE(state, nullptr);

  // Published by the engine thread itself, before anyone stops it.
  ScanStatus published = wait_for_state(*state, ScanState::error);
  wake_engine(*state);
  std::string written = GetCapturedStderr();
  // The double period comes from the error message's own period followed by the one the issue text
  // adds.
  EXPECT_EQ(published, (ScanStatus{ScanState::error,
                                   "2024-05-01T10:00:00+00:00",
                                   {"Engine stopped: The background worker did not exit normally.. Restart Tidyframe "
                                    "after resolving the error."},
                                   1}));
  EXPECT_THAT(written, HasSubstr("Tidyframe engine stopped: The background worker did not exit normally.\n"));
  EXPECT_THAT(written, HasSubstr(kUnavailableLine));

  CaptureStderr();
  Status stopped = stop_engine(*state);
  GetCapturedStderr();
  ASSERT_FALSE(stopped.ok());
  // Stop reports the abnormal end as worker_exit_error.
  EXPECT_EQ(stopped.error(), make_error("The background worker did not exit normally."));
  EXPECT_EQ(stopped.error(), worker_exit_error());
  CaptureStderr();
  // Once reported, a further stop succeeds.
  EXPECT_TRUE(stop_engine(*state).ok());
  GetCapturedStderr();
}

TEST_F(EngineTest, AbnormalEndWhileHoldingLocksPoisonsThem) {
  EngineOptions options;
  options.loop = [](AppState& state, WakeReceiver&) -> Status {
    // The store lock is taken first and the status lock second; both are still held when the
    // exception is thrown.
    auto store = state.store.lock();
    if (!store.ok()) return std::move(store).error();
    auto status = state.status.lock();
    if (!status.ok()) return std::move(status).error();
    (*status)->state = ScanState::working;
    throw std::runtime_error("fault while holding the store and status locks");
  };
  CaptureStderr();
  std::shared_ptr<AppState> state = start(std::move(options));
  ASSERT_NE(state, nullptr);

  Status stopped = stop_engine(*state);
  std::string written = GetCapturedStderr();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), worker_exit_error());
  EXPECT_THAT(written, HasSubstr("Tidyframe engine stopped: The background worker did not exit normally.\n"));

  // The status lock stays poisoned after the fault and fails with application_lock_error.
  auto status = state->status.lock();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), application_lock_error());
  // Saving progress needs the store lock, so it fails with the same lock error.
  Status saved = save_action_progress(state->store, "run-1", "rule-1", std::string(64, '1'), RunProgress{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), application_lock_error());
  // Locks the fault did not hold still work.
  EXPECT_TRUE(state->previews.lock().ok());
  EXPECT_TRUE(state->request_lock.lock().ok());
}

TEST_F(EngineTest, LoopErrorWithPoisonedStatusLockPublishesNothing) {
  std::promise<void> poisoned_done;
  std::shared_future<void> poisoned = poisoned_done.get_future().share();
  EngineOptions options;
  // The loop waits until the test thread has poisoned the status lock, then returns its error.
  options.loop = [poisoned](AppState&, WakeReceiver&) -> Status {
    poisoned.wait();
    return make_error("Cannot read the folder list.");
  };
  std::shared_ptr<AppState> state = start(std::move(options));
  ASSERT_NE(state, nullptr);
  // Throwing while the lock is held poisons it as the guard is released during unwinding.
  try {
    auto status = state->status.lock();
    ASSERT_TRUE(status.ok());
    throw std::runtime_error("fault while publishing");
  } catch (const std::runtime_error&) {
  }
  CaptureStderr();
  poisoned_done.set_value();

  Status stopped = stop_engine(*state);
  std::string written = GetCapturedStderr();
  // The loop returned an error rather than throwing, so stop succeeds.
  EXPECT_TRUE(stopped.ok());
  // The error still reaches stderr even though it cannot be published to the poisoned status.
  EXPECT_THAT(written, HasSubstr("Tidyframe engine stopped: Cannot read the folder list.\n"));
  EXPECT_TRUE(state->status.poisoned());
}

TEST_F(EngineTest, PoisonedEngineThreadLockFailsStopWithoutJoining) {
  std::shared_ptr<AppState> state = start();
  ASSERT_NE(state, nullptr);
  try {
    auto thread = state->engine_thread.lock();
    ASSERT_TRUE(thread.ok());
    throw std::runtime_error("fault while holding the thread handle");
  } catch (const std::runtime_error&) {
  }
  // With the thread-handle lock poisoned, stop cannot take the handle, so it fails without
  // joining, but shutting_down is already set.
  Status stopped = stop_engine(*state);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), application_lock_error());
  EXPECT_TRUE(state->shutting_down.load());

  // The engine still leaves its loop; when it lets go of the state last,
  // the state (with the unjoined handle) goes away on the engine thread.
  std::weak_ptr<AppState> watch = state;
  // Drops the test's reference so only the engine thread keeps the state alive.
  state.reset();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Polls once a millisecond, for at most a minute, until the engine releases the last reference.
  while (!watch.expired() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tf
