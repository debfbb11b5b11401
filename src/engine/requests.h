// The requests behind the commands that change or read the whole state:
// saving the configuration, pausing and resuming, clearing the activity
// log, asking for failed files to be retried, discarding an open preview,
// and the snapshot the interface polls. Every stored configuration goes
// through persist_config_and_wake, which advances the generation, discards
// every open preview and wakes the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app_state.h"
#include "model/config.h"
#include "model/json.h"
#include "platform/error.h"
#include "store/records.h"

namespace tf {

// "Configuration changed elsewhere. Refresh and review before saving or
// running.", no cause.
Error stale_generation_error();

// "Tidyframe is shutting down.", no cause.
Error shutting_down_error();

// The stored configuration, loaded (not validated) under the store lock,
// which is released before returning.
Result<Config> load_stored_config(AppState& state);

// The checks of a request that changes the configuration or runs a
// preview, made while it holds the request lock: a `generation` other than
// the current one gives stale_generation_error(), then a set shutting-down
// flag gives shutting_down_error().
Status check_generation_and_shutdown(AppState& state, std::uint64_t generation);

// True when `given` equals `stored` with its paused flag set: the change
// only pauses, or the stored configuration is paused and nothing changed.
bool is_paused_only_change(const Config& stored, const Config& given);

// `given` with `enabled` false on every rule that is new, differs from the
// stored rule of its id in any field but `enabled`, or whose folder is new,
// gone or changed (id, name, path or recursive). A rule whose folder exists
// in neither configuration keeps its flag.
Config disable_changed_rules(const Config& stored, Config given);

// Stores `config` and makes everything consistent with it. Under the store
// lock: a paused-only change of the stored configuration is stored with
// store_paused (no validation), anything else with store_config; a failure
// ends the call and changes nothing else. On success the generation is
// incremented while the store lock is still held; then every open preview
// is discarded, what the pending runs deleted with their rules left on
// disk is cleared (clear_run_leftovers, files/leftovers.h), and the engine
// woken. Callers hold the request lock.
Status persist_config_and_wake(AppState& state, const Config& config);

// Under the request lock: the generation check, the shutting-down check,
// then a paused-only change is stored as it is; anything else has its
// changed rules disabled, is validated with path checks (the profile
// folder included) and stored.
Status save_configuration(AppState& state, const Config& config, std::uint64_t generation);

// Under the request lock, flips the stored paused flag. Pausing is stored
// without validation; resuming stores the whole configuration and fails
// when it no longer validates.
Status toggle_paused(AppState& state);

// Under the store lock only, deletes every activity row.
Status clear_activity_log(AppState& state);

// Under the request lock, forgets the failed and skipped records, flags
// every pending run for resumption and wakes the engine.
Status retry_failed_files(AppState& state);

// Under the preview table's lock only, removes the preview of `token`; a
// token that names no open preview is not an error.
Status discard_preview_token(AppState& state, std::string_view token);

// The reply of get_snapshot.
struct Snapshot {
  Config config;
  // Read under the same hold of the store lock as `config`.
  std::uint64_t generation = 0;
  ScanStatus status;
  // The newest activity rows, newest first.
  std::vector<ActivityEntry> activity;
  // Retained activity rows with outcome "success".
  std::uint64_t processed_count = 0;
  // The profile folder's path as text.
  std::string profile;
  bool isolated = false;
};

// Takes the store lock, loads the configuration and reads the generation,
// then, still holding it, takes the status lock and copies the status, and
// reads the recent activity and the success count. Never takes the request
// lock.
Result<Snapshot> build_snapshot(AppState& state);

// The snapshot as the interface reads it: config, generation, status,
// activity, processedCount, profile, isolated (the command adds startup).
json::Value snapshot_to_json(const Snapshot& snapshot);

}  // namespace tf
