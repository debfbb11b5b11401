// The statements on pending runs, processed records and the activity log.
#include "store/records.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <tuple>
#include <unordered_set>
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

std::string destinations_json(const std::vector<std::string>& destinations) {
  json::Value array = json::Value::make_array();
  array.array.reserve(destinations.size());
  for (const std::string& destination : destinations) array.push(json::Value::from_string(destination));
  return json::to_compact(array);
}

// The destinations text of an activity row: a JSON array of strings.
Result<std::vector<std::string>> read_destinations(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  if (!value.ok()) return std::move(value).error();
  if (!value->is_array()) return json::invalid_type(*value, "a sequence");
  std::vector<std::string> destinations;
  destinations.reserve(value->array.size());
  for (const json::Value& element : value->array) {
    Result<std::string> destination = json::get_string(element);
    if (!destination.ok()) return std::move(destination).error();
    destinations.push_back(std::move(*destination));
  }
  return destinations;
}

Result<ActivityEntry> read_activity_row(const sqlite::Statement& row) {
  ActivityEntry entry;
  Result<std::int64_t> id = row.column_int64(0);
  if (!id.ok()) return std::move(id).error();
  entry.id = *id;
  std::string* texts[] = {&entry.timestamp, &entry.rule_name, &entry.source, &entry.outcome, &entry.message};
  for (int column = 1; column <= 5; ++column) {
    Result<std::string> text = row.column_text(column);
    if (!text.ok()) return std::move(text).error();
    *texts[column - 1] = std::move(*text);
  }
  Result<std::string> destinations_text = row.column_text(6);
  if (!destinations_text.ok()) return std::move(destinations_text).error();
  Result<std::vector<std::string>> destinations = read_destinations(*destinations_text);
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
    Status bound = statement->bind_text(index++, text);
    if (!bound.ok()) return std::move(bound).error();
  }
  return statement;
}

Status run_with_texts(ProfileStore& store, sqlite::Sql sql, std::initializer_list<std::string_view> texts) {
  Result<sqlite::Statement> statement = prepare_with_texts(store, sql, texts);
  if (!statement.ok()) return std::move(statement).error();
  return statement->run();
}

// Reading a revision's keys into a set beats one lookup per file while the
// revision knows at most this many keys per file asked about; beyond that
// (a long history of files long gone) the lookups cost less.
constexpr std::size_t kKeySetFactor = 4;

// A set of key texts, asked by view without making a string.
class KeySet {
 public:
  explicit KeySet(std::size_t capacity) { texts_.reserve(capacity); }
  KeySet(KeySet&&) = default;
  KeySet& operator=(KeySet&&) = default;
  // At most `capacity` keys: the views point into `texts_`, which never
  // grows past what it reserved.
  void add(std::string text) {
    assert(texts_.size() < texts_.capacity());
    texts_.push_back(std::move(text));
    views_.insert(texts_.back());
  }
  bool contains(std::string_view key) const { return views_.count(key) != 0; }

 private:
  std::vector<std::string> texts_;
  std::unordered_set<std::string_view> views_;
};

// The keys a rule revision knows, when there are at most `limit` of them;
// none when there are more.
Result<std::optional<KeySet>> keys_claimed_by(ProfileStore& store, std::string_view rule_id,
                                              std::string_view revision, std::size_t limit) {
  Result<sqlite::Statement> query = prepare_with_texts(store, kKeysClaimed, {rule_id, revision});
  if (!query.ok()) return std::move(query).error();
  TF_TRY_STATUS(query->bind_int64(3, static_cast<std::int64_t>(limit) + 1));
  KeySet keys(limit);
  for (std::size_t rows = 0;; ++rows) {
    Result<bool> row = query->step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) break;
    if (rows == limit) return std::optional<KeySet>();
    // A value that is not text never equals a key; it is left out as the
    // lookup's comparison leaves it out.
    Result<std::string> key = query->column_text(0);
    if (key.ok()) keys.add(std::move(*key));
  }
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
                         std::string_view revision, const RunProgress& progress) {
  Result<sqlite::Transaction> transaction = sqlite::Transaction::begin(store.db);
  if (!transaction.ok()) return std::move(transaction).error();
  const std::string journal = write_run_progress(progress);
  TF_TRY_STATUS(run_with_texts(store, kUpsertPendingRun, {run_id, rule_id, revision, journal}));
  Result<sqlite::Statement> insert_file = store.db.cached(kInsertPendingFile);
  if (!insert_file.ok()) return std::move(insert_file).error();
  for (const std::string& key : progress.fingerprints) {
    TF_TRY_STATUS(insert_file->bind_text(1, run_id));
    TF_TRY_STATUS(insert_file->bind_text(2, key));
    TF_TRY_STATUS(insert_file->run());
    TF_TRY_STATUS(insert_file->reset());
  }
  return transaction->commit();
}

Result<std::vector<PendingRun>> pending_runs_for(ProfileStore& store, std::string_view rule_id,
                                                 std::string_view revision) {
  Result<sqlite::Statement> query = prepare_with_texts(store, kSelectPendingRuns, {rule_id, revision});
  if (!query.ok()) return std::move(query).error();
  std::vector<PendingRun> runs;
  for (;;) {
    Result<bool> row = query->step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) break;
    Result<PendingRun> run = read_run_progress_row(*query);
    if (!run.ok()) return std::move(run).error();
    runs.push_back(std::move(*run));
  }
  return runs;
}

Status clear_retry_request(ProfileStore& store, std::string_view run_id) {
  return run_with_texts(store, kClearRetryRequest, {run_id});
}

Result<bool> is_known_file(ProfileStore& store, std::string_view rule_id, std::string_view revision,
                           std::string_view fingerprint_key) {
  Result<sqlite::Statement> query = prepare_with_texts(store, kIsKnownFile, {rule_id, revision, fingerprint_key});
  if (!query.ok()) return std::move(query).error();
  return query->step();
}

Result<std::vector<bool>> are_known_files(ProfileStore& store, const std::vector<KnownFileLookup>& lookups) {
  std::vector<bool> known(lookups.size(), false);
  if (lookups.empty()) return known;
  // Grouped by rule revision, each group in key order. A folder's lookups
  // nearly always share one rule's texts, which compare equal at once.
  auto compare = [](std::string_view a, std::string_view b) {
    return a.data() == b.data() && a.size() == b.size() ? 0 : a.compare(b);
  };
  std::vector<std::size_t> order(lookups.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const KnownFileLookup& x = lookups[a];
    const KnownFileLookup& y = lookups[b];
    if (int c = compare(x.rule_id, y.rule_id); c != 0) return c < 0;
    if (int c = compare(x.revision, y.revision); c != 0) return c < 0;
    return x.fingerprint_key < y.fingerprint_key;
  });
  Result<sqlite::Transaction> transaction = sqlite::Transaction::begin(store.db);
  if (!transaction.ok()) return std::move(transaction).error();
  for (std::size_t first = 0; first < order.size();) {
    const KnownFileLookup& head = lookups[order[first]];
    std::size_t end = first;
    while (end < order.size() && compare(lookups[order[end]].rule_id, head.rule_id) == 0 &&
           compare(lookups[order[end]].revision, head.revision) == 0) {
      ++end;
    }
    const std::size_t asked = end - first;
    Result<std::optional<KeySet>> claimed = keys_claimed_by(store, head.rule_id, head.revision, kKeySetFactor * asked);
    if (!claimed.ok()) return std::move(claimed).error();
    for (std::size_t i = first; i < end; ++i) {
      const KnownFileLookup& lookup = lookups[order[i]];
      if (claimed->has_value()) {
        known[order[i]] = (*claimed)->contains(lookup.fingerprint_key);
        continue;
      }
      // More keys than the files asked about: one lookup each, in key order,
      // so each page of the revision's records is read once.
      Result<bool> one = is_known_file(store, lookup.rule_id, lookup.revision, lookup.fingerprint_key);
      if (!one.ok()) return std::move(one).error();
      known[order[i]] = *one;
    }
    first = end;
  }
  TF_TRY_STATUS(transaction->commit());
  return known;
}

Status record_outcome(ProfileStore& store, std::string_view rule_id, std::string_view revision,
                      const std::vector<std::string>& fingerprint_keys, const ActivityEntry& entry,
                      const std::optional<std::string>& run_id) {
  Result<sqlite::Transaction> transaction = sqlite::Transaction::begin(store.db);
  if (!transaction.ok()) return std::move(transaction).error();
  if (!fingerprint_keys.empty()) {
    Result<sqlite::Statement> upsert = store.db.cached(kUpsertProcessed);
    if (!upsert.ok()) return std::move(upsert).error();
    for (const std::string& key : fingerprint_keys) {
      std::string_view values[] = {rule_id, revision, key, entry.outcome, entry.timestamp};
      for (int index = 1; index <= 5; ++index) TF_TRY_STATUS(upsert->bind_text(index, values[index - 1]));
      TF_TRY_STATUS(upsert->run());
      TF_TRY_STATUS(upsert->reset());
    }
  }
  const std::string destinations = destinations_json(entry.destinations);
  TF_TRY_STATUS(run_with_texts(store, kInsertActivity,
                               {entry.timestamp, entry.rule_name, entry.source, entry.outcome, entry.message,
                                destinations}));
  TF_TRY_STATUS(store.db.execute(kTrimActivity));
  if (run_id) TF_TRY_STATUS(run_with_texts(store, kDeletePendingRun, {*run_id}));
  return transaction->commit();
}

Result<std::uint64_t> count_successes(ProfileStore& store) {
  Result<std::int64_t> count = store.db.query_int64(kCountSuccesses);
  if (!count.ok()) return std::move(count).error();
  if (*count < 0) return make_error("Activity count is invalid.");
  return static_cast<std::uint64_t>(*count);
}

Result<std::vector<ActivityEntry>> recent_activity(ProfileStore& store) {
  Result<sqlite::Statement> query = store.db.cached(kRecentActivity);
  if (!query.ok()) return std::move(query).error();
  std::vector<ActivityEntry> entries;
  for (;;) {
    Result<bool> row = query->step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) break;
    Result<ActivityEntry> entry = read_activity_row(*query);
    if (!entry.ok()) return std::move(entry).error();
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Status clear_activity_rows(ProfileStore& store) { return store.db.execute(kClearActivity); }

Status request_retry(ProfileStore& store) {
  Result<sqlite::Transaction> transaction = sqlite::Transaction::begin(store.db);
  if (!transaction.ok()) return std::move(transaction).error();
  TF_TRY_STATUS(store.db.execute(kForgetFailures));
  TF_TRY_STATUS(store.db.execute(kFlagAllRuns));
  return transaction->commit();
}

}  // namespace tf
