// The engine loop: turns of waiting and passes over the watched folders.
//
// Locks: the store lock and the status lock are each taken for one short
// step and never together; the request lock is taken around one resumed
// run or one settled file at a time, never across a whole pass, and the
// generation is compared again after taking it so that no file is acted on
// under a configuration other than the one it was matched with. The
// watcher-issues lock is taken alone.
#include "engine/engine_loop.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/app_state.h"
#include "engine/settle_cache.h"
#include "engine/turn.h"
#include "engine/watch_sync.h"
#include "files/destination.h"
#include "files/execute.h"
#include "files/plan.h"
#include "files/scan.h"
#include "model/match.h"
#include "model/time_text.h"
#include "platform/diagnostics.h"
#include "store/records.h"

namespace tf {
namespace {

// What the loop keeps from turn to turn.
struct LoopContext {
  AppState& state;
  const EngineLoopOptions& options;
  Watcher& watcher;
  WatcherIssues& watcher_issues;
  WatchedPaths watched;
  SettleCache settle;
  // The last pass left a file that has not settled, or that changed
  // between its scan and its processing.
  bool follow_up = false;
  // Counts as a wake at the next turn; set at the start so that the first
  // pass follows the first wait.
  bool wake_carried = true;
  // When the last pass brought its watches in line; absent before the
  // first pass.
  std::optional<MonotonicInstant> last_pass;
  std::uint64_t last_generation = std::numeric_limits<std::uint64_t>::max();
  // The state of the store the folders' lookups last read, and its epoch:
  // a number that grows each time that state is found to have moved. A
  // file version noted known to its rule in the current epoch is known
  // without asking the store again.
  StoreVersion store_version;
  std::uint64_t store_epoch = 0;
};

// What one pass works with. (The paths it has seen are marked in the
// settle cache.)
struct PassContext {
  Config config;
  std::uint64_t generation = 0;
  std::vector<std::string> issues;
};

// A settled file of a folder, its settle-cache entry, the first rule that
// matches it and its fingerprint key.
struct MatchedFile {
  const ScannedFile* file;
  SettleCache::Observation observed;
  const ActiveRule* rule;
  Sha256Digest key;
};

// Whether processing goes on or the pass is abandoned.
enum class Flow { go_on, abandon };

// Flow::abandon when the configuration moved on since the pass loaded it.
Result<Flow> abandon_if_moved(AppState& state, const PassContext& pass) {
  TF_TRY(generation, current_generation(state));
  return generation != pass.generation ? Flow::abandon : Flow::go_on;
}

// Flow::abandon also when shutdown was requested.
Result<Flow> abandon_if_stopping_or_moved(AppState& state, const PassContext& pass) {
  if (state.shutting_down.load()) return Flow::abandon;
  return abandon_if_moved(state, pass);
}

// True when the store still holds run `run` unchanged with its retry flag.
Result<bool> still_awaiting_retry(AppState& state, const ActiveRule& active, const PendingRun& run) {
  TF_TRY(store, state.store.lock());
  TF_TRY(runs, pending_runs_for(*store, active.rule->id, active.revision));
  return std::any_of(runs.begin(), runs.end(), [&run](const PendingRun& stored) {
    return stored.id == run.id && stored.retry_requested && run_progress_eq(stored.progress, run.progress);
  });
}

// Resumes the interrupted runs of one rule whose retry was requested.
Result<Flow> resume_requested_runs(LoopContext& loop, PassContext& pass, const ActiveRule& active) {
  TF_TRY(runs, [&]() -> Result<std::vector<PendingRun>> {
    TF_TRY(store, loop.state.store.lock());
    return pending_runs_for(*store, active.rule->id, active.revision);
  }());

  for (const PendingRun& run : runs) {
    if (!run.retry_requested) continue;
    TF_TRY(request, loop.state.request_lock.lock());
    Result<Flow> checked = abandon_if_stopping_or_moved(loop.state, pass);
    if (!checked.ok() || *checked == Flow::abandon) return checked;
    TF_TRY(unchanged, still_awaiting_retry(loop.state, active, run));
    if (!unchanged) continue;
    ReservedNames reserved;
    FilePlan plan = check_recovery_destination(run.progress, pass.config.folders, reserved);
    TF_TRY_STATUS(
        execute_planned_entry({loop.state.store, loop.state.shutting_down}, *active.rule, active.revision, plan, run));
  }
  return Flow::go_on;
}

// The first rule that matches the file, or none.
Result<const ActiveRule*> first_matching_rule(const std::vector<ActiveRule>& rules, const ScannedFile& file) {
  for (const ActiveRule& active : rules) {
    TF_TRY(matched, matches_conditions(active.compiled, file.path, file.fingerprint, std::chrono::system_clock::now()));
    if (matched) return &active;
  }
  return static_cast<const ActiveRule*>(nullptr);
}

Status set_working(AppState& state) {
  TF_TRY(status, state.status.lock());
  status->state = ScanState::working;
  return ok_status();
}

// Acts on one settled file with its first matching rule, unless that rule
// revision already knows this version of the file (the folder's lookups
// found it unknown; it is asked again here, under the request lock, before
// anything is done), it changed since the scan, or another program still
// holds it open for writing.
Result<Flow> process_settled_file(LoopContext& loop, PassContext& pass, const MatchedFile& matched) {
  AppState& state = loop.state;
  const ActiveRule& active = *matched.rule;
  const ScannedFile& file = *matched.file;
  TF_TRY(request, state.request_lock.lock());
  Result<Flow> checked = abandon_if_moved(state, pass);
  if (!checked.ok() || *checked == Flow::abandon) return checked;

  {
    TF_TRY(store, state.store.lock());
    TF_TRY(known, is_known_file(*store, active.rule->id, active.revision, digest_hex(matched.key)));
    if (known) return Flow::go_on;
  }

  Result<Fingerprint> reading = inspect_source(file.path);
  if (!fingerprints_match(reading, file.fingerprint)) {
    if (!reading.ok()) {
      pass.issues.push_back(file.path + ": " + reading.error().full_text());
    } else {
      loop.follow_up = true;
    }
    loop.settle.remove(file.path);
    return Flow::go_on;
  }
  // A file that another program still holds open for writing has not
  // settled, however long it has stayed the same (a download that stalls,
  // a recorder that writes in bursts): its settle time starts again. The
  // writer's close is a change of the folder and wakes the engine, so the
  // file needs no follow-up passes meanwhile.
  switch (check_writers(file.path, file.fingerprint)) {
    case WriterCheck::quiet:
      break;
    case WriterCheck::being_written:
      loop.settle.restart(file.path, state.clock.now());
      return Flow::go_on;
    case WriterCheck::changed:
      loop.follow_up = true;
      loop.settle.remove(file.path);
      return Flow::go_on;
  }

  Result<FilePlan> planned = plan_file_fresh(pass.config, *active.rule, file.path, file.fingerprint,
                                                  state.profile);
  FilePlan plan;
  if (planned.ok()) {
    plan = std::move(planned).value();
  } else {
    plan.source = file.path;
    plan.fingerprint = file.fingerprint;
    plan.blocked = planned.error().full_text();
    plan.bytes = file.fingerprint.length;
  }

  TF_TRY_STATUS(set_working(state));
  TF_TRY_STATUS(
      execute_planned_entry({state.store, state.shutting_down}, *active.rule, active.revision, plan, std::nullopt));
  return Flow::go_on;
}

// Which of the matched files their rule revisions already know, asked in
// one read transaction under one hold of the store lock. A version noted
// known to the same rule while the store has not moved since is known
// without a lookup; the others are looked up, and those found known are
// noted.
Result<std::vector<bool>> known_to_their_rules(LoopContext& loop, const PassContext& pass,
                                               const std::vector<MatchedFile>& matched) {
  TF_TRY(store, loop.state.store.lock());
  TF_TRY(version, store_version(*store));
  if (loop.store_epoch == 0 || version != loop.store_version) {
    loop.store_version = version;
    ++loop.store_epoch;
  }
  // A rule is named by its place in the pass's configuration: the same
  // rule revision for as long as the settle cache keeps the note (a new
  // configuration empties it).
  auto note_for = [&](const MatchedFile& one) {
    return SettleCache::KnownNote{static_cast<std::uint64_t>(one.rule->rule - pass.config.rules.data()),
                                  loop.store_epoch};
  };
  std::vector<bool> known(matched.size(), false);
  std::vector<std::size_t> asked;
  std::vector<std::string> keys;
  asked.reserve(matched.size());
  keys.reserve(matched.size());
  for (std::size_t i = 0; i < matched.size(); ++i) {
    if (matched[i].observed.noted_known(note_for(matched[i]))) {
      known[i] = true;
      continue;
    }
    asked.push_back(i);
    keys.push_back(digest_hex(matched[i].key));
  }
  if (asked.empty()) return known;
  std::vector<KnownFileLookup> lookups;
  lookups.reserve(asked.size());
  for (std::size_t n = 0; n < asked.size(); ++n) {
    const ActiveRule& rule = *matched[asked[n]].rule;
    lookups.push_back({rule.rule->id, rule.revision, keys[n]});
  }
  TF_TRY(answers, are_known_files(*store, lookups));
  for (std::size_t n = 0; n < asked.size(); ++n) {
    if (!answers[n]) continue;
    const MatchedFile& one = matched[asked[n]];
    known[asked[n]] = true;
    one.observed.note_known(note_for(one));
  }
  return known;
}

// Resumes, scans and processes one watched folder: settles and matches
// every scanned file, asks which matched files are known in one go, then
// acts on the others one at a time.
Result<Flow> process_folder(LoopContext& loop, PassContext& pass, const Folder& folder) {
  TF_TRY(rules, rules_for_folder(pass.config, folder));
  if (rules.empty()) return Flow::go_on;

  for (const ActiveRule& active : rules) {
    Result<Flow> resumed = resume_requested_runs(loop, pass, active);
    if (!resumed.ok() || *resumed == Flow::abandon) return resumed;
  }

  Result<std::vector<ScannedFile>> scanned = scan_folder(folder, {loop.state.profile.identity});
  if (!scanned.ok()) {
    pass.issues.push_back(folder.name + ": " + scanned.error().full_text());
    return Flow::go_on;
  }
  std::vector<MatchedFile> matched;
  for (const ScannedFile& file : *scanned) {
    Result<Flow> checked = abandon_if_stopping_or_moved(loop.state, pass);
    if (!checked.ok() || *checked == Flow::abandon) return checked;
    const SettleCache::Observation observed =
        loop.settle.observe(file.path, file.fingerprint, loop.state.clock.now(), loop.options.timing.settle_time);
    if (!observed) {
      loop.follow_up = true;
      continue;
    }
    TF_TRY(rule, first_matching_rule(rules, file));
    if (rule == nullptr) continue;
    TF_TRY(key, observed.key());
    matched.push_back(MatchedFile{&file, observed, rule, key});
  }
  if (matched.empty()) return Flow::go_on;

  TF_TRY(known, known_to_their_rules(loop, pass, matched));
  if (loop.options.after_folder_lookups) loop.options.after_folder_lookups();
  for (std::size_t i = 0; i < matched.size(); ++i) {
    if (known[i]) continue;
    Result<Flow> checked = abandon_if_stopping_or_moved(loop.state, pass);
    if (!checked.ok() || *checked == Flow::abandon) return checked;
    Result<Flow> processed = process_settled_file(loop, pass, matched[i]);
    if (!processed.ok() || *processed == Flow::abandon) return processed;
  }
  return Flow::go_on;
}

Status publish_status(LoopContext& loop, PassContext& pass) {
  std::sort(pass.issues.begin(), pass.issues.end());
  pass.issues.erase(std::unique(pass.issues.begin(), pass.issues.end()), pass.issues.end());
  ScanStatus published;
  if (pass.config.paused) {
    published.state = ScanState::paused;
  } else {
    const bool any_enabled =
        std::any_of(pass.config.rules.begin(), pass.config.rules.end(), [](const Rule& rule) { return rule.enabled; });
    published.state = any_enabled ? ScanState::watching : ScanState::idle;
  }
  published.issues = std::move(pass.issues);
  published.last_scan = utc_now_rfc3339();
  published.native_watches = loop.watched.size();

  TF_TRY(status, loop.state.status.lock());
  *status = std::move(published);
  return ok_status();
}

// What a pass came to: the generation it ran under and whether it was
// abandoned.
struct PassResult {
  std::uint64_t generation = 0;
  bool abandoned = false;
};

Result<PassResult> run_pass(LoopContext& loop, std::uint64_t turn_generation) {
  AppState& state = loop.state;
  PassContext pass;
  {
    TF_TRY(store, state.store.lock());
    TF_TRY(config, load_config(*store));
    pass.config = std::move(config);
    pass.generation = store->generation;
  }
  if (pass.generation != turn_generation) loop.settle.clear();
  {
    TF_TRY(waiting, loop.watcher_issues.lock());
    pass.issues = std::exchange(*waiting, {});
  }

  const WantedWatches wanted = wanted_watches(pass.config, pass.issues);
  const WatchOps ops{
      [&loop](const std::string& path, bool recursive) { return loop.watcher.watch(path, recursive); },
      [&loop](const std::string& path) { return loop.watcher.unwatch(path); },
      [&loop](const std::string& path) { return loop.watcher.holds_current_watch(path); }};
  reconcile_watches(wanted, loop.watched, ops, pass.issues);

  loop.last_pass = state.clock.now();
  loop.follow_up = false;
  loop.settle.begin_pass();

  bool abandoned = false;
  if (!pass.config.paused) {
    for (const Folder& folder : pass.config.folders) {
      TF_TRY(flow, process_folder(loop, pass, folder));
      if (flow == Flow::abandon) {
        abandoned = true;
        break;
      }
    }
  }

  loop.settle.prune();
  TF_TRY_STATUS(publish_status(loop, pass));
  return PassResult{pass.generation, abandoned};
}

}  // namespace

void on_watch_event(const WatchCallbackState& callback, const WatchEvent& event) {
  if (const Error* error = std::get_if<Error>(&event)) {
    const std::string text = error->full_text();
    write_error_line("Tidyframe watcher: " + text);
    auto issues = callback.issues->lock();
    if (issues.ok() && (*issues)->size() < kMaxWatcherIssues) (*issues)->push_back("Filesystem watcher: " + text);
  }
  (void)callback.wake_sender.send();
}

Status run_engine_loop(AppState& state, WakeReceiver& receiver, const EngineLoopOptions& options) {
  auto watcher_issues = std::make_shared<WatcherIssues>();
  WatchCallbackState callback{state.wake_sender, watcher_issues};
  // The profile folder is never watched: its database's writes would wake
  // the engine without end.
  Result<std::unique_ptr<Watcher>> watcher = create_watcher(
      [callback = std::move(callback)](const WatchEvent& event) { on_watch_event(callback, event); },
      {state.profile.identity});
  if (!watcher.ok()) return wrap_error(std::move(watcher).error(), "Cannot start the native filesystem watcher");

  LoopContext loop{state, options, **watcher, *watcher_issues};
  for (;;) {
    if (state.shutting_down.load()) return ok_status();
    const WakeReceive received = receiver.receive_for(options.timing.wait_limit);
    if (received == WakeReceive::disconnected) return ok_status();

    TF_TRY(generation, current_generation(state));
    TurnFacts facts;
    facts.wake_received = received == WakeReceive::woken;
    facts.wake_carried = loop.wake_carried;
    facts.generation_changed = generation != loop.last_generation;
    facts.follow_up = loop.follow_up;
    if (loop.last_pass.has_value()) facts.since_last_pass = state.clock.now() - *loop.last_pass;
    const TurnDecision decision = decide_turn(facts, options.timing);
    if (decision.empty_settle_cache) loop.settle.clear();
    loop.wake_carried = decision.wake_carried;
    if (!decision.run_pass) continue;

    TF_TRY(pass, run_pass(loop, generation));
    loop.last_generation = pass.generation;
    loop.wake_carried = pass.abandoned;
    if (options.after_pass) options.after_pass();
  }
}

Status engine_loop(AppState& state, WakeReceiver& receiver) {
  static const EngineLoopOptions defaults;
  return run_engine_loop(state, receiver, defaults);
}

}  // namespace tf
