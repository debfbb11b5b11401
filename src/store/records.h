// What the profile database records about runs and outcomes: the journals
// of runs in progress (`pending_runs`, `pending_files`), the processed
// records that keep a file version from being handled twice by one rule
// revision, and the activity log the interface shows.
//
// Every operation expects its caller to hold the store lock. (The
// executor's journal saves take it themselves: save_action_progress in
// files/execute.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "platform/error.h"
#include "store/journal.h"
#include "store/profile_store.h"

namespace tf {

// One row of the activity log.
struct ActivityEntry {
  std::int64_t id = 0;  // assigned by the database; ignored when recording
  std::string timestamp;
  std::string rule_name;
  std::string source;
  std::string outcome;  // "success", "error", "skipped"
  std::string message;
  std::vector<std::string> destinations;

  bool operator==(const ActivityEntry&) const = default;
};

// The entry as the snapshot carries it: id, timestamp, ruleName, source,
// outcome, message, destinations.
json::Value activity_entry_to_json(const ActivityEntry& entry);

// The newest activity rows the snapshot reads, and how many rows are kept.
inline constexpr int kRecentActivityLimit = 200;
inline constexpr int kActivityRowsKept = 1000;

// Writes a run's journal in one transaction: inserts or replaces the
// pending run (its retry request cleared; rule and revision of an existing
// run unchanged) and adds a pending-file row for every key of the journal
// from the `keys_saved_before`-th on (0: all; a saver that saved the first
// keys of this run already need not add them again).
Status save_run_progress(ProfileStore& store, std::string_view run_id, std::string_view rule_id,
                         std::string_view revision, const RunProgress& progress,
                         std::size_t keys_saved_before = 0);

// The pending runs of one rule revision in the order of their first save,
// whatever their retry flag. The first unreadable row fails the whole call.
Result<std::vector<PendingRun>> pending_runs_for(ProfileStore& store, std::string_view rule_id,
                                                 std::string_view revision);

// The pending runs of every rule whose identifier is not in
// `kept_rule_ids`: those store_config deletes with their rules, read first
// so that what they left on disk can be cleared. In the order of their
// first save; a run whose journal does not read is left out.
Result<std::vector<PendingRun>> pending_runs_of_other_rules(ProfileStore& store,
                                                            const std::vector<std::string>& kept_rule_ids);

// Clears the retry request of one pending run as it is resumed.
Status clear_retry_request(ProfileStore& store, std::string_view run_id);

// Whether the file version is known to the rule revision: it has a processed
// record of any outcome, or a pending run of that revision claims its key.
Result<bool> is_known_file(ProfileStore& store, std::string_view rule_id, std::string_view revision,
                           std::string_view fingerprint_key);

// How far the profile database has come, as far as its connection can
// tell: the rows written through the connection (sqlite3_total_changes64)
// and the commits of other connections (PRAGMA data_version). While it
// stays equal, every table reads the same, so an answer read from the
// store still holds.
struct StoreVersion {
  std::int64_t own_changes = 0;
  std::int64_t data_version = 0;

  bool operator==(const StoreVersion&) const = default;
};

Result<StoreVersion> store_version(ProfileStore& store);

// One question for are_known_files.
struct KnownFileLookup {
  std::string_view rule_id;
  std::string_view revision;
  std::string_view fingerprint_key;
};

// is_known_file for each lookup, answered in the same order, all inside one
// read transaction. Per rule revision, its known keys are read into a set
// when there are at most four per lookup, else each lookup is asked in key
// order; the answers are the same either way. The first failure fails the
// call.
Result<std::vector<bool>> are_known_files(ProfileStore& store, const std::vector<KnownFileLookup>& lookups);

// Records one outcome in one transaction: a processed record per key, the
// activity row, trimming of the log to the newest rows, and the end of the
// run when `run_id` is given. All of it or nothing.
Status record_outcome(ProfileStore& store, std::string_view rule_id, std::string_view revision,
                      const std::vector<std::string>& fingerprint_keys, const ActivityEntry& entry,
                      const std::optional<std::string>& run_id);

// The number of retained activity rows with outcome "success".
Result<std::uint64_t> count_successes(ProfileStore& store);

// The newest activity rows, newest first.
Result<std::vector<ActivityEntry>> recent_activity(ProfileStore& store);

// Deletes every activity row; records and runs stay.
Status clear_activity_rows(ProfileStore& store);

// Forgets the "error" and "skipped" records and flags every pending run for
// a retry, in one transaction.
Status request_retry(ProfileStore& store);

}  // namespace tf
