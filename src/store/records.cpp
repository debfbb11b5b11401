// The statements on pending runs, processed records and the activity log.
#include "store/records.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <utility>

#include "store/sqlite.h"

namespace tf {
namespace {

constexpr sqlite::Sql kUpsertPendingRun =
    "INSERT INTO pending_runs(id,rule_id,revision,json) VALUES(?1,?2,?3,?4)\n"
    "    ON CONFLICT(id) DO UPDATE SET json=excluded.json, retry_requested=0";

constexpr sqlite::Sql kInsertPendingFile = "INSERT OR IGNORE INTO pending_files(run_id,fingerprint) VALUES(?1,?2)";

constexpr sqlite::Sql kSelectPendingRuns =
    "SELECT id,json,retry_requested FROM pending_runs WHERE rule_id=?1 AND revision=?2 ORDER BY rowid";

constexpr sqlite::Sql kSelectAllPendingRuns = "SELECT id,json,retry_requested,rule_id FROM pending_runs ORDER BY rowid";
constexpr sqlite::Sql kClearRetryRequest = "UPDATE pending_runs SET retry_requested=0 WHERE id=?1";

constexpr sqlite::Sql kIsKnownFile =
    "SELECT 1 WHERE EXISTS (\n"
    "    SELECT 1 FROM processed WHERE rule_id=?1 AND revision=?2 AND fingerprint=?3\n"
    ") OR EXISTS (\n"
    "    SELECT 1 FROM pending_files f JOIN pending_runs r ON r.id=f.run_id\n"
    "    WHERE r.rule_id=?1 AND r.revision=?2 AND f.fingerprint=?3\n"
    ")";

// Every key a rule revision knows: its processed records and the keys its
// pending runs claim (is_known_file's two tests), at most ?3 of them.
constexpr sqlite::Sql kKeysClaimed =
    "SELECT fingerprint FROM processed WHERE rule_id=?1 AND revision=?2\n"
    "    UNION ALL\n"
    "    SELECT f.fingerprint FROM pending_files f JOIN pending_runs r ON r.id=f.run_id\n"
    "    WHERE r.rule_id=?1 AND r.revision=?2\n"
    "    LIMIT ?3";

constexpr sqlite::Sql kUpsertProcessed =
    "INSERT INTO processed(rule_id,revision,fingerprint,outcome,processed_at)\n"
    "    VALUES(?1,?2,?3,?4,?5)\n"
    "    ON CONFLICT(rule_id,revision,fingerprint) DO UPDATE SET\n"
    "    outcome=excluded.outcome, processed_at=excluded.processed_at";

constexpr sqlite::Sql kInsertActivity =
    "INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations)\n"
    "    VALUES(?1,?2,?3,?4,?5,?6)";

// Deletes every row up to the 1,001st-newest: the newest 1,000 remain. With
// 1,000 rows or fewer the subquery is NULL and nothing goes. It reads only
// the newest rows by the primary key, where "id NOT IN (... LIMIT 1000)"
// visited every row of the table after each outcome.
constexpr sqlite::Sql kTrimActivity =
    "DELETE FROM activity WHERE id <= (SELECT id FROM activity ORDER BY id DESC LIMIT 1 OFFSET 1000)";

constexpr sqlite::Sql kDeletePendingRun = "DELETE FROM pending_runs WHERE id=?1";

constexpr sqlite::Sql kCountSuccesses = "SELECT COUNT(*) FROM activity WHERE outcome='success'";

constexpr sqlite::Sql kRecentActivity =
    "SELECT id,timestamp,rule_name,source,outcome,message,destinations\n"
    "    FROM activity ORDER BY id DESC LIMIT 200";

constexpr sqlite::Sql kClearActivity = "DELETE FROM activity";

constexpr sqlite::Sql kForgetFailures = "DELETE FROM processed WHERE outcome IN ('error','skipped')";

constexpr sqlite::Sql kFlagAllRuns = "UPDATE pending_runs SET retry_requested=1";

constexpr sqlite::Sql kDataVersion = "PRAGMA data_version";

std::string destinations_json(const std::vector<std::string>& destinations) {
  json::Value array = json::Value::make_array();
  array.array.reserve(destinations.size());
  for (const std::string& destination : destinations) array.push(json::Value::from_string(destination));
  return json::to_compact(array);
}

// The destinations text of an activity row: a JSON array of strings.
Result<std::vector<std::string>> read_destinations(std::string_view text) {
  TF_TRY(value, json::parse(text));
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  std::vector<std::string> destinations;
  destinations.reserve(value.array.size());
  for (const json::Value& element : value.array) {
    TF_TRY(destination, json::get_string(element));
    destinations.push_back(std::move(destination));
  }
  return destinations;
}

Result<ActivityEntry> read_activity_row(const sqlite::Statement& row) {
  ActivityEntry entry;
  TF_TRY(id, row.column_int64(0));
  entry.id = id;
  std::string* texts[] = {&entry.timestamp, &entry.rule_name, &entry.source, &entry.outcome, &entry.message};
  for (int column = 1; column <= 5; ++column) {
    TF_TRY(text, row.column_text(column));
    *texts[column - 1] = std::move(text);
  }
  TF_TRY(destinations_text, row.column_text(6));
  Result<std::vector<std::string>> destinations = read_destinations(destinations_text);
  if (!destinations.ok()) {
    return wrap_error(std::move(destinations).error(), "Activity contains invalid destination data.");
  }
  entry.destinations = std::move(*destinations);
  return entry;
}

// The connection's kept statement of `sql` with the texts bound to ?1, ?2,
// ... in order.
Result<sqlite::Statement> prepare_with_texts(ProfileStore& store, sqlite::Sql sql,
                                             std::initializer_list<std::string_view> texts) {
  Result<sqlite::Statement> statement = store.db.cached(sql);
  if (!statement.ok()) return statement;
  int index = 1;
  for (std::string_view text : texts) {
    TF_TRY_STATUS(statement->bind_text(index++, text));
  }
  return statement;
}

Status run_with_texts(ProfileStore& store, sqlite::Sql sql, std::initializer_list<std::string_view> texts) {
  TF_TRY(statement, prepare_with_texts(store, sql, texts));
  return statement.run();
}

// Reading a revision's keys into a set beats one lookup per file while the
// revision knows at most this many keys per file asked about; beyond that
// (a long history of files long gone) the lookups cost less.
constexpr std::size_t kKeySetFactor = 4;

// A set of key texts, asked by view without making a string: the keys
// side by side in one buffer, then sorted views of them.
class KeySet {
 public:
  void add(std::string_view text) {
    spans_.emplace_back(bytes_.size(), text.size());
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }
  // Done adding: from here on the set can be asked.
  void seal() {
    views_.reserve(spans_.size());
    for (const auto& [offset, size] : spans_) views_.emplace_back(bytes_.data() + offset, size);
    spans_ = {};
    std::sort(views_.begin(), views_.end());
  }
  bool contains(std::string_view key) const { return std::binary_search(views_.begin(), views_.end(), key); }

 private:
  // A vector, not a string: moving the set keeps the buffer the views point
  // into.
  std::vector<char> bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::vector<std::string_view> views_;
};

// The keys a rule revision knows, when there are at most `limit` of them;
// none when there are more.
Result<std::optional<KeySet>> keys_claimed_by(ProfileStore& store, std::string_view rule_id,
                                              std::string_view revision, std::size_t limit) {
  TF_TRY(query, prepare_with_texts(store, kKeysClaimed, {rule_id, revision}));
  TF_TRY_STATUS(query.bind_int64(3, static_cast<std::int64_t>(limit) + 1));
  KeySet keys;
  for (std::size_t rows = 0;; ++rows) {
    TF_TRY(row, query.step());
    if (!row) break;
    if (rows == limit) return std::optional<KeySet>();
    // A value that is not text never equals a key; it is left out as the
    // lookup's comparison leaves it out.
    Result<std::string_view> key = query.column_text_view(0);
    if (key.ok()) keys.add(*key);
  }
  keys.seal();
  return std::optional<KeySet>(std::move(keys));
}

}  // namespace

json::Value activity_entry_to_json(const ActivityEntry& entry) {
  json::Value object = json::Value::make_object();
  object.add("id", json::Value::from_i64(entry.id));
  object.add("timestamp", json::Value::from_string(entry.timestamp));
  object.add("ruleName", json::Value::from_string(entry.rule_name));
  object.add("source", json::Value::from_string(entry.source));
  object.add("outcome", json::Value::from_string(entry.outcome));
  object.add("message", json::Value::from_string(entry.message));
  json::Value destinations = json::Value::make_array();
  for (const std::string& destination : entry.destinations) destinations.push(json::Value::from_string(destination));
  object.add("destinations", std::move(destinations));
  return object;
}

Status save_run_progress(ProfileStore& store, std::string_view run_id, std::string_view rule_id,
                         std::string_view revision, const RunProgress& progress, std::size_t keys_saved_before) {
  TF_TRY(transaction, sqlite::Transaction::begin(store.db));
  const std::string journal = write_run_progress(progress);
  TF_TRY_STATUS(run_with_texts(store, kUpsertPendingRun, {run_id, rule_id, revision, journal}));
  TF_TRY(insert_file, store.db.cached(kInsertPendingFile));
  for (std::size_t i = std::min(keys_saved_before, progress.fingerprints.size()); i < progress.fingerprints.size(); ++i) {
    const std::string& key = progress.fingerprints[i];
    TF_TRY_STATUS(insert_file.bind_text(1, run_id));
    TF_TRY_STATUS(insert_file.bind_text(2, key));
    TF_TRY_STATUS(insert_file.run());
    TF_TRY_STATUS(insert_file.reset());
  }
  return transaction.commit();
}

Result<std::vector<PendingRun>> pending_runs_for(ProfileStore& store, std::string_view rule_id,
                                                 std::string_view revision) {
  TF_TRY(query, prepare_with_texts(store, kSelectPendingRuns, {rule_id, revision}));
  std::vector<PendingRun> runs;
  for (;;) {
    TF_TRY(row, query.step());
    if (!row) break;
    TF_TRY(run, read_run_progress_row(query));
    runs.push_back(std::move(run));
  }
  return runs;
}

Result<std::vector<PendingRun>> pending_runs_of_other_rules(ProfileStore& store,
                                                            const std::vector<std::string>& kept_rule_ids) {
  TF_TRY(query, sqlite::Statement::prepare(store.db, kSelectAllPendingRuns));
  std::vector<PendingRun> runs;
  for (;;) {
    TF_TRY(row, query.step());
    if (!row) break;
    TF_TRY(rule_id, query.column_text(3));
    if (std::find(kept_rule_ids.begin(), kept_rule_ids.end(), rule_id) != kept_rule_ids.end()) continue;
    // A journal that does not read names nothing that could be cleared.
    Result<PendingRun> run = read_run_progress_row(query);
    if (run.ok()) runs.push_back(std::move(run).value());
  }
  return runs;
}

Status clear_retry_request(ProfileStore& store, std::string_view run_id) {
  return run_with_texts(store, kClearRetryRequest, {run_id});
}

Result<bool> is_known_file(ProfileStore& store, std::string_view rule_id, std::string_view revision,
                           std::string_view fingerprint_key) {
  TF_TRY(query, prepare_with_texts(store, kIsKnownFile, {rule_id, revision, fingerprint_key}));
  return query.step();
}

Result<StoreVersion> store_version(ProfileStore& store) {
  TF_TRY(query, store.db.cached(kDataVersion));
  TF_TRY(row, query.step());
  if (!row) return make_error(std::string(sqlite::kDatabaseErrorSentence));
  TF_TRY(version, query.column_int64(0));
  return StoreVersion{store.db.total_changes(), version};
}

Result<std::vector<bool>> are_known_files(ProfileStore& store, const std::vector<KnownFileLookup>& lookups) {
  std::vector<bool> known(lookups.size(), false);
  if (lookups.empty()) return known;
  // Grouped by rule revision. A folder's lookups nearly always share one
  // rule's texts, which compare equal at once.
  auto compare = [](std::string_view a, std::string_view b) {
    return a.data() == b.data() && a.size() == b.size() ? 0 : a.compare(b);
  };
  auto same_revision = [&](const KnownFileLookup& x, const KnownFileLookup& y) {
    return compare(x.rule_id, y.rule_id) == 0 && compare(x.revision, y.revision) == 0;
  };
  std::vector<std::size_t> order(lookups.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const KnownFileLookup& x = lookups[a];
    const KnownFileLookup& y = lookups[b];
    if (int c = compare(x.rule_id, y.rule_id); c != 0) return c < 0;
    return compare(x.revision, y.revision) < 0;
  });
  TF_TRY(transaction, sqlite::Transaction::begin(store.db));
  for (std::size_t first = 0; first < order.size();) {
    const KnownFileLookup& head = lookups[order[first]];
    std::size_t end = first;
    while (end < order.size() && same_revision(lookups[order[end]], head)) ++end;
    const std::size_t asked = end - first;
    TF_TRY(claimed, keys_claimed_by(store, head.rule_id, head.revision, kKeySetFactor * asked));
    if (claimed.has_value()) {
      for (std::size_t i = first; i < end; ++i) known[order[i]] = claimed->contains(lookups[order[i]].fingerprint_key);
    } else {
      // More keys than the files asked about: one lookup each, in key
      // order, so each page of the revision's records is read once.
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(first), order.begin() + static_cast<std::ptrdiff_t>(end),
                [&](std::size_t a, std::size_t b) { return lookups[a].fingerprint_key < lookups[b].fingerprint_key; });
      for (std::size_t i = first; i < end; ++i) {
        const KnownFileLookup& lookup = lookups[order[i]];
        TF_TRY(one, is_known_file(store, lookup.rule_id, lookup.revision, lookup.fingerprint_key));
        known[order[i]] = one;
      }
    }
    first = end;
  }
  TF_TRY_STATUS(transaction.commit());
  return known;
}

Status record_outcome(ProfileStore& store, std::string_view rule_id, std::string_view revision,
                      const std::vector<std::string>& fingerprint_keys, const ActivityEntry& entry,
                      const std::optional<std::string>& run_id) {
  TF_TRY(transaction, sqlite::Transaction::begin(store.db));
  if (!fingerprint_keys.empty()) {
    TF_TRY(upsert, store.db.cached(kUpsertProcessed));
    for (const std::string& key : fingerprint_keys) {
      std::string_view values[] = {rule_id, revision, key, entry.outcome, entry.timestamp};
      for (int index = 1; index <= 5; ++index) TF_TRY_STATUS(upsert.bind_text(index, values[index - 1]));
      TF_TRY_STATUS(upsert.run());
      TF_TRY_STATUS(upsert.reset());
    }
  }
  const std::string destinations = destinations_json(entry.destinations);
  TF_TRY_STATUS(run_with_texts(store, kInsertActivity,
                               {entry.timestamp, entry.rule_name, entry.source, entry.outcome, entry.message,
                                destinations}));
  TF_TRY_STATUS(store.db.execute(kTrimActivity));
  if (run_id) TF_TRY_STATUS(run_with_texts(store, kDeletePendingRun, {*run_id}));
  return transaction.commit();
}

Result<std::uint64_t> count_successes(ProfileStore& store) {
  TF_TRY(count, store.db.query_int64(kCountSuccesses));
  if (count < 0) return make_error("Activity count is invalid.");
  return static_cast<std::uint64_t>(count);
}

Result<std::vector<ActivityEntry>> recent_activity(ProfileStore& store) {
  TF_TRY(query, store.db.cached(kRecentActivity));
  std::vector<ActivityEntry> entries;
  for (;;) {
    TF_TRY(row, query.step());
    if (!row) break;
    TF_TRY(entry, read_activity_row(query));
    entries.push_back(std::move(entry));
  }
  return entries;
}

Status clear_activity_rows(ProfileStore& store) { return store.db.execute(kClearActivity); }

Status request_retry(ProfileStore& store) {
  TF_TRY(transaction, sqlite::Transaction::begin(store.db));
  TF_TRY_STATUS(store.db.execute(kForgetFailures));
  TF_TRY_STATUS(store.db.execute(kFlagAllRuns));
  return transaction.commit();
}

}  // namespace tf
