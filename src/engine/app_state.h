// The one shared state of the running program: the profile database, the
// open previews, the engine's published status, the configuration
// generation, the wake channel and the engine thread, with the locks that
// order every change; and the start and stop of the engine thread.
//
// Lock order: the request lock first, before any other. The store, preview
// and status locks are held briefly and never two at a time, except that
// the snapshot takes the status lock while holding the store lock. The
// engine-thread lock is taken only by start_engine and stop_engine, alone.
// Each lock's rank (engine/lock_ranks.h) makes debug builds check this
// order. A lock whose holder ended abnormally refuses every later taker
// with application_lock_error().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_loop.h"
#include "engine/lock_ranks.h"
#include "engine/preview_records.h"
#include "model/json.h"
#include "platform/app_lock.h"
#include "platform/error.h"
#include "platform/monotonic_clock.h"
#include "platform/profile_dir.h"
#include "platform/thread.h"
#include "platform/wake_channel.h"
#include "store/profile_store.h"

namespace tf {

// What the engine is doing, as the interface shows it.
enum class ScanState { starting, working, paused, watching, idle, error };

// "starting", "working", "paused", "watching", "idle" or "error".
std::string_view scan_state_text(ScanState state);

// The engine's published status.
struct ScanStatus {
  ScanState state = ScanState::starting;
  // When the last completed pass published its status (RFC 3339, UTC);
  // absent until the first pass ends.
  std::optional<std::string> last_scan;
  // The problems of the last pass, sorted and without repeats, or the one
  // text of an engine failure.
  std::vector<std::string> issues;
  std::uint64_t native_watches = 0;

  bool operator==(const ScanStatus&) const = default;
};

// The status as the snapshot carries it: state, lastScan (null when
// absent), issues, nativeWatches.
json::Value scan_status_to_json(const ScanStatus& status);

inline constexpr std::string_view kEngineThreadName = "tidyframe-engine";
inline constexpr std::size_t kEngineThreadStackBytes = std::size_t{2} * 1024 * 1024;

struct AppState {
  AppState(WakeSender wake_sender, std::filesystem::path profile_dir, ProfileStore store, bool isolated,
           MonotonicClock clock);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The first sending end of the engine's wake channel; lives as long as
  // the state.
  const WakeSender wake_sender;
  // The absolute folder in which the store was opened.
  const std::filesystem::path profile_dir;
  // That folder's real path and identity, taken when the store was opened:
  // the engine's scans and watches leave it alone, so that a profile inside
  // a watched folder is never acted on; it is no watched folder and no
  // destination, nor is any folder inside it.
  const ProfileFolder profile;
  AppLock<GuardedStore> store;
  AppLock<OpenPreviewTable> previews{kPreviewsLockRank};
  AppLock<ScanStatus> status{kStatusLockRank};
  // Present from start_engine until stop_engine takes it.
  AppLock<std::optional<NamedThread>> engine_thread{kEngineThreadLockRank};
  // Guards no data: holding it orders state-changing work.
  AppLock<NoLockedValue> request_lock{kRequestLockRank};
  // The profile folder came from TIDYFRAME_PROFILE_DIR.
  const bool isolated;
  // Set once by stop_engine, never cleared.
  std::atomic<bool> shutting_down{false};
  // The clock of every elapsed-time decision.
  const MonotonicClock clock;
};

// What the engine thread runs; engine_loop unless a test puts in another.
using EngineLoop = std::function<Status(AppState&, WakeReceiver&)>;

// How start_engine builds the engine; the defaults are the real ones.
struct EngineOptions {
  EngineLoop loop = &engine_loop;
  MonotonicClock clock;
  CreateThreadFn create_thread = &pthread_create;
};

// Opens the store in `profile_dir` (which must be absolute, else "The
// profile directory must be absolute." and nothing is created), builds the
// state with status "starting", and starts the engine thread named
// "tidyframe-engine" with a 2 MiB stack. The store's error and the system's
// refusal of the thread are returned as they are.
Result<std::shared_ptr<AppState>> start_engine(const std::filesystem::path& profile_dir, bool isolated,
                                               EngineOptions options = {});

// The configuration generation, read under the store lock (released before
// returning). Requests that compare it hold the request lock, under which
// it cannot change.
Result<std::uint64_t> current_generation(AppState& state);

// Sends one wake to the engine without blocking. When the engine thread has
// ended, writes "Tidyframe worker is unavailable." to standard error.
void wake_engine(AppState& state);

// Sets the shutting-down flag, wakes the engine and waits for its thread to
// end. A second call finds no thread and succeeds. Fails with the lock
// error when the engine-thread lock is poisoned (the thread is not joined),
// and with worker_exit_error() when the thread ended abnormally.
Status stop_engine(AppState& state);

// The body of the engine thread: runs `loop` to its end. An error it
// returns, or an exception escaping it (reported as worker_exit_error()),
// is written to standard error as "Tidyframe engine stopped: {full text}"
// and published as status "error" with the issue "Engine stopped: {full
// text}. Restart Tidyframe after resolving the error." (nothing is
// published when the status lock is poisoned). The receiving end is dropped
// before the failure is reported. An escaping exception is thrown on, so
// that the thread ends abnormally.
void engine_thread_main(std::shared_ptr<AppState> state, WakeReceiver receiver, const EngineLoop& loop);

// "The background worker did not exit normally.", no cause.
Error worker_exit_error();

}  // namespace tf
