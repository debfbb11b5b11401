// The shared state, the engine thread's start and stop, and the reporting
// of an engine that stopped.
#include "engine/app_state.h"

#include <cassert>
#include <utility>

#include "platform/diagnostics.h"

namespace tf {
namespace {

// Writes the standard-error line and publishes status "error".
void report_engine_failure(AppState& state, const Error& failure) {
  // The full text is built once and serves both the standard-error line and the published issue.
  // That line is written before the status lock is taken, so a failure is still reported when that
  // lock is poisoned.
  const std::string text = failure.full_text();
  write_error_line("Tidyframe engine stopped: " + text);
  auto status = state.status.lock();
  // A poisoned status lock leaves the published status as it was and reports nothing further.
  if (!status.ok()) return;
  (*status)->state = ScanState::error;
  (*status)->issues = {"Engine stopped: " + text + ". Restart Tidyframe after resolving the error."};
}

}  // namespace

std::string_view scan_state_text(ScanState state) {
  switch (state) {
    case ScanState::starting:
      return "starting";
    case ScanState::working:
      return "working";
    case ScanState::paused:
      return "paused";
    case ScanState::watching:
      return "watching";
    case ScanState::idle:
      return "idle";
    case ScanState::error:
      return "error";
  }
  // Reached only when the value lies outside the enumerators. Debug builds stop here, and release
  // builds show it as "error".
  assert(false && "unknown scan state");
  return "error";
}

json::Value scan_status_to_json(const ScanStatus& status) {
  json::Value issues = json::Value::make_array();
  for (const std::string& issue : status.issues) issues.push(json::Value::from_string(issue));
  json::Value object = json::Value::make_object();
  object.add("state", json::Value::from_string(std::string(scan_state_text(status.state))));
  // Stays null until the first completed pass sets it, so a starting engine reports no scan time.
  object.add("lastScan", status.last_scan ? json::Value::from_string(*status.last_scan) : json::Value::null());
  object.add("issues", std::move(issues));
  object.add("nativeWatches", json::Value::from_u64(status.native_watches));
  return object;
}

// In AppState, `profile` is declared before `store`, so it is initialized from store.folder before
// the parameter is moved into the lock. Putting `store` first would read a moved-from store.
AppState::AppState(WakeSender wake_sender, std::filesystem::path profile_dir, ProfileStore store, bool isolated,
                   MonotonicClock clock)
    : wake_sender(std::move(wake_sender)),
      profile_dir(std::move(profile_dir)),
      profile(store.folder),
      store(kStoreLockRank, GuardedStore{std::move(store)}),
      isolated(isolated),
      clock(std::move(clock)) {}

Error worker_exit_error() { return make_error("The background worker did not exit normally."); }

Result<std::shared_ptr<AppState>> start_engine(const std::filesystem::path& profile_dir, bool isolated,
                                               EngineOptions options) {
  // Checked before the wake channel, the store or the thread exist, so a relative path leaves
  // nothing behind.
  if (!profile_dir.is_absolute()) return make_error("The profile directory must be absolute.");
  assert(options.loop && options.clock.now && options.create_thread != nullptr);

  auto [sender, receiver] = make_wake_channel();
  // When opening the store fails, the error returns before any state or thread exists.
  TF_TRY(store, open_profile_store(profile_dir));

  auto state = std::make_shared<AppState>(std::move(sender), profile_dir, std::move(store), isolated,
                                          std::move(options.clock));
  // std::function needs a copyable body; the receiver is moved out on the
  // engine thread.
  auto receiver_box = std::make_shared<WakeReceiver>(std::move(receiver));
  // The body holds its own shared_ptr to the state, so the state lives at least as long as the
  // engine thread.
  auto engine_body = [state, receiver_box, loop = std::move(options.loop)] {
    engine_thread_main(state, std::move(*receiver_box), loop);
  };
  TF_TRY(thread, spawn_named_thread(std::string(kEngineThreadName), kEngineThreadStackBytes, std::move(engine_body),
                                    options.create_thread));

  // The handle is filled only after the thread has started. Its lock belongs to a state nobody
  // else has used yet.
  auto handle = state->engine_thread.lock();
  assert(handle.ok() && "a new state's engine-thread lock cannot be poisoned");
  **handle = std::move(thread);
  return state;
}

Result<std::uint64_t> current_generation(AppState& state) {
  TF_TRY(store, state.store.lock());
  return store->generation;
}

void wake_engine(AppState& state) {
  // The send never blocks. no_receiver means the engine loop has ended and dropped its receiving
  // end.
  if (state.wake_sender.send() == WakeSend::no_receiver) write_error_line("Tidyframe worker is unavailable.");
}

Status stop_engine(AppState& state) {
  // The flag is set before the wake, so the loop checks it on waking and returns instead of
  // starting a pass.
  state.shutting_down.exchange(true);
  wake_engine(state);

  TF_TRY(handle, state.engine_thread.lock());
  // Taking the thread out leaves nullopt, so a later call succeeds at once. The lock is held
  // through the join, so a concurrent call waits and then finds no thread.
  std::optional<NamedThread> thread = std::exchange(*handle, std::nullopt);
  if (!thread.has_value()) return ok_status();
  if (thread->join() == ThreadEnd::abnormal) return worker_exit_error();
  return ok_status();
}

void engine_thread_main(std::shared_ptr<AppState> state, WakeReceiver receiver, const EngineLoop& loop) {
  assert(state != nullptr);
  Status ended = ok_status();
  try {
    // The receiving end goes with the loop, so that wakes sent after the
    // failure is published already find nobody listening.
    WakeReceiver owned = std::move(receiver);
    ended = loop(*state, owned);
  } catch (...) {
    // The status lock is taken inside the handler, where the exception no
    // longer counts as uncaught, so taking it does not poison it.
    report_engine_failure(*state, worker_exit_error());
    // Rethrowing makes the thread end abnormally, which stop_engine's join turns into
    // worker_exit_error().
    throw;
  }
  // A loop that returns success publishes nothing, and the status keeps whatever the last pass
  // published.
  if (!ended.ok()) report_engine_failure(*state, ended.error());
}

}  // namespace tf
