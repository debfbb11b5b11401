// The body of the engine thread: it keeps a native change watch on every
// watched folder, waits for wakes, and runs passes. A pass reloads the
// stored configuration, brings the watches in line with the watched
// folders and, unless paused, resumes the interrupted runs whose retry was
// requested, scans each folder with an enabled rule, lets each file settle
// until it has stayed the same for a while and no program holds it open
// for writing, hands each settled file to the first enabled rule that
// matches it, and publishes the engine's status.
// The profile folder is neither watched nor scanned, wherever it lies.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/lock_ranks.h"
#include "platform/app_lock.h"
#include "platform/error.h"
#include "platform/wake_channel.h"
#include "platform/watcher.h"

namespace tf {

struct AppState;

// The timing of the loop. The defaults are the program's; tests shrink
// them so that files settle and passes follow within milliseconds.
struct LoopTiming {
  // The longest single wait on the wake channel.
  std::chrono::milliseconds wait_limit{500};
  // How long a file must stay unchanged before it is acted on.
  std::chrono::milliseconds settle_time{3000};
  // The shortest gap between the starts of two passes.
  std::chrono::milliseconds min_pass_gap{750};
  // The longest gap between two passes when nothing wakes the loop.
  std::chrono::milliseconds reconcile_interval{60000};
};

// The longest single wait of the loop on the wake channel.
inline constexpr std::chrono::milliseconds kEngineWaitLimit = LoopTiming{}.wait_limit;

// At most this many watcher errors wait as issues for the next pass.
inline constexpr std::size_t kMaxWatcherIssues = 20;

// Everything the loop takes from outside besides the shared state.
struct EngineLoopOptions {
  LoopTiming timing;
  // Called on the engine thread after every pass has published its status
  // (tests wait for passes with it).
  std::function<void()> after_pass;
  // Called on the engine thread, with no lock held, after a folder's
  // handled-file lookups and before any of its files is acted on (tests
  // change the store in between with it).
  std::function<void()> after_folder_lookups;
};

// The watcher errors waiting for the next pass, shared with the watcher's
// callback; at most kMaxWatcherIssues texts. Its lock is never held
// together with another.
struct WatcherIssues : AppLock<std::vector<std::string>> {
  WatcherIssues() : AppLock(kWatcherIssuesLockRank) {}
};

// What the watcher's callback holds: its own sending end of the wake
// channel and the shared list of watcher issues.
struct WatchCallbackState {
  WakeSender wake_sender;
  std::shared_ptr<WatcherIssues> issues;
};

// The watcher's callback. An error is written to standard error as
// "Tidyframe watcher: {}" and, while fewer than 20 wait, recorded as the
// issue "Filesystem watcher: {}". Every notification and every error then
// sends one wake, whose outcome is ignored.
void on_watch_event(const WatchCallbackState& callback, const WatchEvent& event);

// Runs until shutdown is requested or the wake channel has no sender left
// (success), or until an error stops the engine. Called only on the engine
// thread.
Status run_engine_loop(AppState& state, WakeReceiver& receiver, const EngineLoopOptions& options);

// run_engine_loop with the program's options.
Status engine_loop(AppState& state, WakeReceiver& receiver);

}  // namespace tf
