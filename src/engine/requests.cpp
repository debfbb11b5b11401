// The configuration requests and the snapshot; see requests.h.
#include "engine/requests.h"

#include <optional>
#include <utility>

#include "files/leftovers.h"
#include "model/config_json.h"
#include "model/text.h"
#include "model/validate.h"
#include "store/profile_store.h"

namespace tf {
namespace {

// True when the rule must be stored disabled: see disable_changed_rules.
bool rule_needs_review(const Config& stored, const Config& given, const Rule& rule) {
  // The stored rule of the same id is the baseline; a rule with no stored counterpart is new, so
  // it always needs review.
  const Rule* before = rule_with_id(stored, rule.id);
  if (before == nullptr) return true;
  // The copy takes the given enabled flag, so switching a rule on or off alone never counts as a
  // change, while any other difference in the rule does.
  Rule compared = clone_rule(*before);
  compared.enabled = rule.enabled;
  if (!rule_eq(compared, rule)) return true;
  const Folder* stored_folder = folder_with_id(stored, rule.folder_id);
  const Folder* given_folder = folder_with_id(given, rule.folder_id);
  // A folder that exists on one side only counts as a change to the rule.
  if ((stored_folder == nullptr) != (given_folder == nullptr)) return true;
  if (stored_folder == nullptr) return false;  // validation refuses it
  // With both folders present, the rule needs review when its folder differs between the stored
  // and the given configuration.
  return !folder_eq(*stored_folder, *given_folder);
}

}  // namespace

Error stale_generation_error() {
  return make_error("Configuration changed elsewhere. Refresh and review before saving or running.");
}

Error shutting_down_error() { return make_error("Tidyframe is shutting down."); }

Result<Config> load_stored_config(AppState& state) {
  TF_TRY(store, state.store.lock());
  return load_config(*store);
}

// The generation is compared before the shutdown flag, so a stale caller gets the stale error even
// while shutting down.
Status check_generation_and_shutdown(AppState& state, std::uint64_t generation) {
  TF_TRY(current, current_generation(state));
  if (generation != current) return stale_generation_error();
  if (state.shutting_down.load()) return shutting_down_error();
  return ok_status();
}

// True only when the given configuration equals the stored one with paused set to true; a resume,
// or any other difference, gives false.
bool is_paused_only_change(const Config& stored, const Config& given) {
  Config paused = stored;
  paused.paused = true;
  return config_eq(paused, given);
}

// Every flag is computed first and then applied; only enabled changes, so the rules keep their
// order and count. Example: a stored enabled rule whose name is edited comes back with enabled
// false.
Config disable_changed_rules(const Config& stored, Config given) {
  std::vector<bool> review;
  review.reserve(given.rules.size());
  for (const Rule& rule : given.rules) review.push_back(rule_needs_review(stored, given, rule));
  for (std::size_t i = 0; i < given.rules.size(); ++i)
    if (review[i]) given.rules[i].enabled = false;
  return given;
}

// Each persist bumps the generation and drops every open preview, paused-only saves included.
Status persist_config_and_wake(AppState& state, const Config& config) {
  std::vector<PendingRun> discarded;
  {
    TF_TRY(store, state.store.lock());
    TF_TRY(stored, load_config(*store));
    if (is_paused_only_change(stored, config)) {
      TF_TRY_STATUS(store_paused(*store));
    } else {
      // The runs store_config deletes with their rules, read first so that
      // what they left on disk can be cleared once they are gone.
      std::vector<std::string> kept_rule_ids;
      for (const Rule& rule : config.rules) kept_rule_ids.push_back(rule.id);
      // These are the pending runs whose rule id is not among the kept ids, so they belong to
      // rules this save removes.
      TF_TRY(runs, pending_runs_of_other_rules(*store, kept_rule_ids));
      TF_TRY_STATUS(store_config(*store, config));
      discarded = std::move(runs);
    }
    // In the same hold as the store, so that a snapshot pairs each
    // configuration with its own generation.
    ++store->generation;
  }
  {
    TF_TRY(previews, state.previews.lock());
    previews->clear();
  }
  // Outside the store lock; the caller's request lock keeps every entry
  // from executing meanwhile. A source a run had set aside goes back under
  // its name (or a visible one, where the user finds it).
  for (const PendingRun& run : discarded) clear_run_leftovers(run.id, run.progress);
  // The wake comes last, after the store, the preview table and the leftovers are settled.
  wake_engine(state);
  return ok_status();
}

// The request lock is held throughout, so the generation checked here cannot move before the save
// is stored.
Status save_configuration(AppState& state, const Config& config, std::uint64_t generation) {
  TF_TRY(request, state.request_lock.lock());
  TF_TRY_STATUS(check_generation_and_shutdown(state, generation));
  TF_TRY(stored, load_stored_config(state));
  // A pause-only save skips rule review and validation.
  if (is_paused_only_change(stored, config)) return persist_config_and_wake(state, config);
  Config reviewed = disable_changed_rules(stored, config);
  // Validation runs on the reviewed configuration, so it checks the rules exactly as they will be
  // stored.
  TF_TRY_STATUS(validate_config(reviewed, true, state.profile.path));
  return persist_config_and_wake(state, reviewed);
}

// Takes no generation, so it never fails as stale; pausing goes through store_paused, while
// resuming stores the full configuration with only the flag changed.
Status toggle_paused(AppState& state) {
  TF_TRY(request, state.request_lock.lock());
  TF_TRY(flipped, load_stored_config(state));
  flipped.paused = !flipped.paused;
  return persist_config_and_wake(state, flipped);
}

// Only the store lock is taken: no request lock, no wake, and the generation stays the same.
Status clear_activity_log(AppState& state) {
  TF_TRY(store, state.store.lock());
  return clear_activity_rows(*store);
}

// The retry request is recorded under the store lock and acted on by the engine loop's next pass,
// which the wake starts.
Status retry_failed_files(AppState& state) {
  TF_TRY(request, state.request_lock.lock());
  {
    TF_TRY(store, state.store.lock());
    TF_TRY_STATUS(request_retry(*store));
  }
  wake_engine(state);
  return ok_status();
}

// Erasing a token that is not open is not an error.
Status discard_preview_token(AppState& state, std::string_view token) {
  TF_TRY(previews, state.previews.lock());
  previews->erase(std::string(token));
  return ok_status();
}

Result<Snapshot> build_snapshot(AppState& state) {
  Snapshot snapshot;
  // Store first, then status; released in the same order.
  TF_TRY(store, state.store.lock());
  std::optional<AppLock<GuardedStore>::Guard> store_hold(std::move(store));
  TF_TRY(config, load_config(**store_hold));
  snapshot.config = std::move(config);
  // Read in the same store hold as the configuration, so the pair matches what
  // persist_config_and_wake wrote together.
  snapshot.generation = (*store_hold)->generation;

  TF_TRY(status, state.status.lock());
  std::optional<AppLock<ScanStatus>::Guard> status_hold(std::move(status));
  // The status is copied while the store lock is still held, the one nesting the lock ranks allow.
  snapshot.status = **status_hold;

  TF_TRY(activity, recent_activity(**store_hold));
  snapshot.activity = std::move(activity);
  TF_TRY(successes, count_successes(**store_hold));
  snapshot.processed_count = successes;

  // The profile path is converted to UTF-8 lossily, so the conversion cannot fail.
  snapshot.profile = lossy_utf8(state.profile_dir.native());
  snapshot.isolated = state.isolated;
  store_hold.reset();
  status_hold.reset();
  return snapshot;
}

json::Value snapshot_to_json(const Snapshot& snapshot) {
  json::Value object = json::Value::make_object();
  object.add("config", config_to_json(snapshot.config));
  object.add("generation", json::Value::from_u64(snapshot.generation));
  object.add("status", scan_status_to_json(snapshot.status));
  json::Value activity = json::Value::make_array();
  for (const ActivityEntry& entry : snapshot.activity) activity.push(activity_entry_to_json(entry));
  object.add("activity", std::move(activity));
  object.add("processedCount", json::Value::from_u64(snapshot.processed_count));
  object.add("profile", json::Value::from_string(snapshot.profile));
  object.add("isolated", json::Value::from_bool(snapshot.isolated));
  return object;
}

}  // namespace tf
