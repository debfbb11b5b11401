// Pending runs, processed records and the activity log on a real profile
// database, including rollback when a statement inside a transaction fails
// (injected with triggers).
#include "store/records.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include <string>
#include <vector>

#include "support/run_progress.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

// Tests the profile store's record functions against a database opened fresh in a temporary folder
// for each test. It covers saving and listing pending runs, looking up known fingerprint keys one
// at a time and in batches, recording outcomes into processed rows and the activity log, trimming
// and reading that log, and retry requests. Most tests call the public functions, then inspect the
// tables directly with SQL through the fixture's count, pending_files and known helpers. Failure
// cases add triggers that abort inside a transaction, then check that no row changed and no
// transaction stayed open. Statement tracing counts the inserts and transaction statements a call
// sends.
const std::string kKeyA(64, 'a');
const std::string kKeyB(64, 'b');
const std::string kKeyC(64, 'c');
// Revisions are 64 characters like the keys. Two distinct revisions show that lookups and listings
// are scoped to one revision.
const std::string kRevision1(64, '1');
const std::string kRevision2(64, '2');

using testing::progress_with;

// Builds an activity entry with a fixed timestamp, rule name, source and message, so only outcome
// and destinations vary. The id 999 is not what gets stored: the recording test reads back id 1
// for the first row, so ids come from the database.
ActivityEntry entry_with(std::string outcome, std::vector<std::string> destinations = {}) {
  return ActivityEntry{999, "2024-05-01T10:00:00.123+00:00", "Sort", "/watched/a.txt", std::move(outcome),
                       "Done.", std::move(destinations)};
}

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own database file named profile inside a new temporary folder, so no rows
    // carry over between tests.
    Result<ProfileStore> opened = open_profile_database(std::filesystem::path(folder_.path()) / "profile");
    // A fatal failure in SetUp skips the test body, so store() is never used on an empty optional
    // after a failed open.
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    // The store lives in an optional because it can only be built from a successful open, which
    // happens after the fixture is constructed.
    store_.emplace(std::move(opened).value());
  }

  ProfileStore& store() { return *store_; }

  // Appends the text of every statement the connection starts to `traced`
  // from now on; with nullptr, stops.
  void trace_statements(std::vector<std::string>* traced) {
    // A zero mask with a null callback unregisters the trace. Tests call this before their own
    // checking queries so those queries are not recorded.
    if (traced == nullptr) {
      sqlite3_trace_v2(store().db.handle(), 0, nullptr, nullptr);
      return;
    }
    sqlite3_trace_v2(
        store().db.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* statement, void*) {
          // sqlite3_sql returns the text the statement was prepared from, so tests can compare
          // exact texts such as BEGIN DEFERRED or search for INTO pending_files.
          static_cast<std::vector<std::string>*>(context)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
          return 0;
        },
        traced);
  }

  // Runs a single-integer query such as COUNT(*).
  std::int64_t count(sqlite::Sql sql) {
    Result<std::int64_t> value = store().db.query_int64(sql);
    EXPECT_TRUE(value.ok()) << value.error().full_text();
    // On a failed query it records a test failure and returns -1. No count is ever negative, so
    // the comparison that follows also fails instead of passing by accident.
    return value.ok() ? *value : -1;
  }

  // Lists the fingerprint keys that a run claims in pending_files. They are sorted by the query,
  // so comparisons don't depend on insert order.
  std::vector<std::string> pending_files(const std::string& run_id) {
    Result<sqlite::Statement> query =
        sqlite::Statement::prepare(store().db, "SELECT fingerprint FROM pending_files WHERE run_id=?1 ORDER BY 1");
    EXPECT_TRUE(query.ok());
    EXPECT_TRUE(query->bind_text(1, run_id).ok());
    std::vector<std::string> keys;
    while (*query->step()) keys.push_back(*query->column_text(0));
    return keys;
  }

  // Wraps is_known_file. A failed lookup records a test failure and counts as unknown.
  bool known(const std::string& rule, const std::string& revision, const std::string& key) {
    Result<bool> result = is_known_file(store(), rule, revision, key);
    EXPECT_TRUE(result.ok()) << result.error().full_text();
    return result.ok() && *result;
  }

  testing::TempFolder folder_;
  std::optional<ProfileStore> store_;
};

// A second save of the same run keeps one row. It replaces the journal JSON and clears the retry
// flag, but never changes the rule or revision and never drops keys.
TEST_F(RecordsTest, SavingARunAgainReplacesItsJournalAndOnlyAddsKeys) {
  ASSERT_TRUE(save_run_progress(store(), "run-1", "rule-1", kRevision1, progress_with({kKeyA})).ok());
  ASSERT_TRUE(request_retry(store()).ok());
  // request_retry flags the saved run, so the later check that the flag is 0 shows that the second
  // save cleared it.
  EXPECT_EQ(count("SELECT retry_requested FROM pending_runs"), 1);

  RunProgress later = progress_with({kKeyB}, 1);
  // This save names a different rule and revision, yet the checks below read rule-1 and
  // kRevision1: only the first save sets them.
  ASSERT_TRUE(save_run_progress(store(), "run-1", "rule-other", kRevision2, later).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_runs"), 1);
  EXPECT_EQ(count("SELECT retry_requested FROM pending_runs"), 0);
  EXPECT_EQ(*store().db.query_text("SELECT json FROM pending_runs"), write_run_progress(later));
  EXPECT_EQ(*store().db.query_text("SELECT rule_id || ' ' || revision FROM pending_runs"),
            "rule-1 " + kRevision1);
  // Keys accumulate: kKeyA from the first save stays beside kKeyB from the second, although the
  // later journal lists only kKeyB.
  EXPECT_EQ(pending_files("run-1"), (std::vector<std::string>{kKeyA, kKeyB}));
  // The save leaves no transaction open behind it.
  EXPECT_FALSE(store().db.in_transaction());
}

TEST_F(RecordsTest, PendingRunsComeInFirstSaveOrderAndABrokenOneFailsTheCall) {
  ASSERT_TRUE(save_run_progress(store(), "run-b", "rule-1", kRevision1, progress_with({kKeyA})).ok());
  ASSERT_TRUE(save_run_progress(store(), "run-a", "rule-1", kRevision1, progress_with({kKeyB})).ok());
  // run-x uses kRevision2, so the listing for kRevision1 leaves it out.
  ASSERT_TRUE(save_run_progress(store(), "run-x", "rule-1", kRevision2, progress_with({kKeyC})).ok());
  // Flags every saved run. The re-save of run-b just after clears only run-b's flag, which is why
  // run-b reads false and run-a reads true.
  ASSERT_TRUE(request_retry(store()).ok());
  // Saving run-b again does not move it behind run-a. The order comes from each run's first save,
  // and run-b was saved first.
  ASSERT_TRUE(save_run_progress(store(), "run-b", "rule-1", kRevision1, progress_with({kKeyA}, 1)).ok());

  Result<std::vector<PendingRun>> runs = pending_runs_for(store(), "rule-1", kRevision1);
  ASSERT_TRUE(runs.ok()) << runs.error().full_text();
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].id, "run-b");
  EXPECT_FALSE((*runs)[0].retry_requested);
  EXPECT_TRUE(run_progress_eq((*runs)[0].progress, progress_with({kKeyA}, 1)));
  EXPECT_EQ((*runs)[1].id, "run-a");
  EXPECT_TRUE((*runs)[1].retry_requested);

  ASSERT_TRUE(clear_retry_request(store(), "run-a").ok());
  // Clearing the flag of one named run leaves the listing order unchanged, so index 1 is still
  // run-a.
  EXPECT_FALSE((*pending_runs_for(store(), "rule-1", kRevision1))[1].retry_requested);

  // Gives run-a a journal that parses as JSON but has the wrong shape. The whole listing then
  // fails instead of skipping that run.
  ASSERT_TRUE(store().db.execute("UPDATE pending_runs SET json='{\"source\":1}' WHERE id='run-a'").ok());
  Result<std::vector<PendingRun>> broken = pending_runs_for(store(), "rule-1", kRevision1);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message, "Saved recovery state is invalid; inspect files before retrying.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_runs WHERE id='run-a'"), 1);  // the row stays
}

// A saver that saved a run's first keys already adds only the new ones:
// the statements traced show one pending-file insert per new key, and every
// key is claimed by the run afterwards.
TEST_F(RecordsTest, LaterSavesOfARunAddOnlyItsNewKeys) {
  std::vector<std::string> traced;
  trace_statements(&traced);
  // Counts the traced statements that insert into pending_files since the last call, then clears
  // the log so each save is measured on its own.
  auto inserts = [&] {
    const auto count = std::count_if(traced.begin(), traced.end(), [](const std::string& sql) {
      return sql.find("INTO pending_files") != std::string::npos;
    });
    traced.clear();
    return count;
  };
  ASSERT_TRUE(save_run_progress(store(), "run-1", "rule-1", kRevision1, progress_with({kKeyA})).ok());
  EXPECT_EQ(inserts(), 1);
  // The same single key again leads to no insert.
  ASSERT_TRUE(save_run_progress(store(), "run-1", "rule-1", kRevision1, progress_with({kKeyA}), 1).ok());
  EXPECT_EQ(inserts(), 0);
  ASSERT_TRUE(save_run_progress(store(), "run-1", "rule-1", kRevision1, progress_with({kKeyA, kKeyB, kKeyC}), 1).ok());
  // kKeyA is already claimed, so only kKeyB and kKeyC are inserted, giving 2.
  EXPECT_EQ(inserts(), 2);
  // Tracing stops before the known() lookups so their queries don't land in the log.
  trace_statements(nullptr);
  for (const std::string& key : {kKeyA, kKeyB, kKeyC}) EXPECT_TRUE(known("rule-1", kRevision1, key)) << key;
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_files WHERE run_id='run-1'"), 3);
}

TEST_F(RecordsTest, KnownFilesByRecordOrPendingRunOfTheSameRevision) {
  // The outcome text is stored as given, so a migrated record can be made here.
  ASSERT_TRUE(record_outcome(store(), "rule-1", kRevision1, {kKeyA}, entry_with("legacy_error"), std::nullopt).ok());
  ASSERT_TRUE(save_run_progress(store(), "run-1", "rule-1", kRevision1, progress_with({kKeyB})).ok());

  EXPECT_TRUE(known("rule-1", kRevision1, kKeyA));   // legacy_error record
  EXPECT_TRUE(known("rule-1", kRevision1, kKeyB));   // pending run
  EXPECT_FALSE(known("rule-1", kRevision2, kKeyA));  // other revision
  EXPECT_FALSE(known("rule-1", kRevision2, kKeyB));
  EXPECT_FALSE(known("rule-2", kRevision1, kKeyB));  // other rule
  // kKeyC was never recorded or saved under any rule.
  EXPECT_FALSE(known("rule-1", kRevision1, kKeyC));
}

TEST_F(RecordsTest, LookupsOfManyFilesAnswerInTheirOrderInsideOneReadTransaction) {
  ASSERT_TRUE(record_outcome(store(), "rule-1", kRevision1, {kKeyA}, entry_with("legacy_error"), std::nullopt).ok());
  ASSERT_TRUE(record_outcome(store(), "rule-2", kRevision2, {kKeyC}, entry_with("success"), std::nullopt).ok());
  ASSERT_TRUE(save_run_progress(store(), "run-1", "rule-1", kRevision1, progress_with({kKeyB})).ok());
  // The lookups mix rules, revisions and keys in an order unlike the stored one, so each answer
  // has to land at its lookup's own index.
  const std::vector<KnownFileLookup> lookups = {
      {"rule-2", kRevision2, kKeyC}, {"rule-1", kRevision1, kKeyC}, {"rule-1", kRevision1, kKeyB},
      {"rule-1", kRevision2, kKeyA}, {"rule-1", kRevision1, kKeyA}, {"rule-2", kRevision1, kKeyC}};
  std::vector<std::string> traced;
  trace_statements(&traced);
  Result<std::vector<bool>> known_all = are_known_files(store(), lookups);
  trace_statements(nullptr);
  ASSERT_TRUE(known_all.ok()) << known_all.error().full_text();
  std::vector<bool> one_by_one;
  for (const KnownFileLookup& lookup : lookups) {
    one_by_one.push_back(known(std::string(lookup.rule_id), std::string(lookup.revision),
                               std::string(lookup.fingerprint_key)));
  }
  EXPECT_EQ(*known_all, one_by_one);
  // Traced case by case: rule-2/rev2/C has a record, so true. rule-1/rev1/C has nothing, so false.
  // rule-1/rev1/B is pending, so true. rule-1/rev2/A is the wrong revision, so false.
  // rule-1/rev1/A has a record, so true. rule-2/rev1/C is the wrong revision, so false.
  EXPECT_EQ(*known_all, (std::vector<bool>{true, false, true, false, true, false}));
  // The whole batch runs between exactly one BEGIN DEFERRED and one COMMIT, so every answer comes
  // from the same read snapshot.
  ASSERT_GE(traced.size(), 3u);
  EXPECT_EQ(traced.front(), "BEGIN DEFERRED");
  EXPECT_EQ(traced.back(), "COMMIT");
  EXPECT_EQ(std::count(traced.begin(), traced.end(), "BEGIN DEFERRED"), 1);
  EXPECT_EQ(std::count(traced.begin(), traced.end(), "COMMIT"), 1);
  // An empty batch answers with an empty vector, not an error.
  EXPECT_TRUE(are_known_files(store(), {})->empty());
}

// A revision that knows few keys is answered from a set of them, one with a
// long history one lookup at a time; both answer as is_known_file does.
TEST_F(RecordsTest, ManyLookupsAnswerAlikeForShortAndLongHistories) {
  // Builds distinct 64-character keys by padding the number on the left with 'e'. For example,
  // key(29) is 62 'e' characters followed by "29".
  auto key = [](int n) {
    std::string text = std::to_string(n);
    return std::string(64 - text.size(), 'e') + text;
  };
  std::vector<std::string> history;
  // Thirty recorded keys give rule-long a long history. rule-short gets one record and two pending
  // keys.
  for (int n = 0; n < 30; ++n) history.push_back(key(n));
  ASSERT_TRUE(record_outcome(store(), "rule-long", kRevision1, history, entry_with("success"), std::nullopt).ok());
  ASSERT_TRUE(record_outcome(store(), "rule-short", kRevision1, {key(1)}, entry_with("error"), std::nullopt).ok());
  // key(1) is both recorded and pending for rule-short, so the same key is known through both
  // sources.
  ASSERT_TRUE(save_run_progress(store(), "run-1", "rule-short", kRevision1, progress_with({key(2), key(1)})).ok());
  ASSERT_TRUE(save_run_progress(store(), "run-2", "rule-long", kRevision1, progress_with({key(99)})).ok());
  // A stored value that is not text matches no key.
  ASSERT_TRUE(store()
                  .db.execute("INSERT INTO processed VALUES('rule-short',"
                              "'1111111111111111111111111111111111111111111111111111111111111111',"
                              "x'00','success','t')")
                  .ok());
  // Per rule, the keys cover recorded keys (0 and 29 for rule-long, 1 for rule-short), pending
  // keys (2 for rule-short, 99 for rule-long) and keys never stored (3).
  const std::vector<std::string> keys = {key(0), key(1), key(2), key(3), key(29), key(99)};
  for (const char* rule : {"rule-short", "rule-long"}) {
    // Labels any failure in the loop body with the rule being checked.
    SCOPED_TRACE(rule);
    std::vector<KnownFileLookup> lookups;
    std::vector<bool> one_by_one;
    for (const std::string& k : keys) {
      lookups.push_back({rule, kRevision1, k});
      one_by_one.push_back(known(rule, kRevision1, k));
    }
    Result<std::vector<bool>> together = are_known_files(store(), lookups);
    ASSERT_TRUE(together.ok()) << together.error().full_text();
    EXPECT_EQ(*together, one_by_one);
  }
  // A batch that mixes both rules answers each lookup from its own rule: key(2) is pending for
  // rule-short and key(99) is pending for rule-long.
  EXPECT_EQ(*are_known_files(store(), {{"rule-short", kRevision1, key(2)}, {"rule-long", kRevision1, key(99)}}),
            (std::vector<bool>{true, true}));
}

TEST_F(RecordsTest, RecordingAnOutcomeWritesRecordsActivityAndEndsTheRun) {
  ASSERT_TRUE(save_run_progress(store(), "run-1", "rule-1", kRevision1, progress_with({kKeyA, kKeyB})).ok());
  // The second destination holds a backslash and a double quote, to check the JSON escaping on
  // write and on read.
  ASSERT_TRUE(record_outcome(store(), "rule-1", kRevision1, {kKeyA, kKeyB},
                             entry_with("success", {"/dest/a.txt", "C:\\x\"y"}), std::string("run-1"))
                  .ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM processed WHERE outcome='success' AND "
                  "processed_at='2024-05-01T10:00:00.123+00:00'"),
            2);
  // Naming run-1 ended it: both its pending_runs row and its pending_files keys are gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_runs"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_files"), 0);
  // Destinations are stored as a compact JSON array, with the backslash and the quote escaped.
  EXPECT_EQ(*store().db.query_text("SELECT destinations FROM activity"), "[\"/dest/a.txt\",\"C:\\\\x\\\"y\"]");

  // A later outcome for the same key replaces outcome and time.
  ActivityEntry again = entry_with("error");
  again.timestamp = "2024-05-02T00:00:00+00:00";
  ASSERT_TRUE(record_outcome(store(), "rule-1", kRevision1, {kKeyA}, again, std::nullopt).ok());
  EXPECT_EQ(*store().db.query_text("SELECT outcome || ' ' || processed_at FROM processed WHERE fingerprint LIKE 'a%'"),
            "error 2024-05-02T00:00:00+00:00");

  // No keys: only the activity row (and the end of a named run).
  ASSERT_TRUE(save_run_progress(store(), "run-2", "rule-1", kRevision1, progress_with({kKeyC})).ok());
  // An outcome with no keys still ends the run it names: run-2 disappears from pending_runs.
  ASSERT_TRUE(record_outcome(store(), "rule-1", kRevision1, {}, entry_with("skipped"), std::string("run-2")).ok());
  // A run id that matches no row is not an error.
  ASSERT_TRUE(record_outcome(store(), "rule-1", kRevision1, {}, entry_with("skipped"), std::string("no-such-run")).ok());
  // Still 2 processed rows: kKeyA was updated in place, and the keyless outcomes added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM processed"), 2);
  // Four activity rows, one per record_outcome call, whether or not it had keys.
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_runs"), 0);

  Result<std::vector<ActivityEntry>> recent = recent_activity(store());
  ASSERT_TRUE(recent.ok()) << recent.error().full_text();
  ASSERT_EQ(recent->size(), 4u);
  // recent_activity lists the newest first, so back() is the first row. It has id 1 from the
  // database and its destinations decoded back to the original strings.
  EXPECT_EQ(recent->back(), (ActivityEntry{1, "2024-05-01T10:00:00.123+00:00", "Sort", "/watched/a.txt", "success",
                                           "Done.", {"/dest/a.txt", "C:\\x\"y"}}));
  EXPECT_EQ(recent->front().id, 4);
  // count_successes counts activity rows, as the log test below shows. Here only the first of the
  // four entries was a success.
  EXPECT_EQ(*count_successes(store()), 1u);
}

TEST_F(RecordsTest, AFailedActivityInsertLeavesEverythingAsItWas) {
  ASSERT_TRUE(save_run_progress(store(), "run-1", "rule-1", kRevision1, progress_with({kKeyA})).ok());
  // A committed record under rule-0 gives processed and activity one row each, so the checks after
  // the failed call have a known baseline.
  ASSERT_TRUE(record_outcome(store(), "rule-0", kRevision1, {kKeyC}, entry_with("success"), std::nullopt).ok());
  // Every activity insert now aborts with "injected", so the next call fails inside its own
  // transaction.
  ASSERT_TRUE(store().db.execute("CREATE TRIGGER refuse BEFORE INSERT ON activity BEGIN SELECT RAISE(ABORT,'injected'); END").ok());

  Status recorded = record_outcome(store(), "rule-1", kRevision1, {kKeyA, kKeyB}, entry_with("success"), std::string("run-1"));
  ASSERT_FALSE(recorded.ok());
  // The SQLite message follows the generic message after ": ".
  EXPECT_EQ(recorded.error().full_text(), "Database operation failed.: injected");
  EXPECT_FALSE(store().db.in_transaction());
  // Every count matches the baseline: kKeyA and kKeyB were not recorded, and run-1 still holds its
  // row and its single key.
  EXPECT_EQ(count("SELECT COUNT(*) FROM processed"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_runs"), 1);
  EXPECT_EQ(pending_files("run-1"), std::vector<std::string>{kKeyA});
}

TEST_F(RecordsTest, TheLogKeepsTheNewestThousandRowsAndReadsTheNewestTwoHundred) {
  // 1,000 rows in one statement, then the 1,001st through record_outcome.
  ASSERT_TRUE(store()
                  .db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) "
                              "INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations) "
                              "SELECT 't','r','s',CASE WHEN i%2 THEN 'success' ELSE 'error' END,'m','[]' FROM n")
                  .ok());
  // This 1,001st row pushes the log over the limit, so the oldest row, id 1, is trimmed.
  ASSERT_TRUE(record_outcome(store(), "rule-1", kRevision1, {}, entry_with("success"), std::nullopt).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity"), 1000);
  EXPECT_EQ(count("SELECT MIN(id) FROM activity"), 2);
  EXPECT_EQ(*count_successes(store()), 500u);  // row 1 (a success) is gone, the new one came

  Result<std::vector<ActivityEntry>> recent = recent_activity(store());
  ASSERT_TRUE(recent.ok());
  // Reads stop at 200 rows, newest first, so ids run from 1001 down to 802.
  ASSERT_EQ(recent->size(), 200u);
  EXPECT_EQ(recent->front().id, 1001);
  EXPECT_EQ(recent->back().id, 802);
  // The bulk rows stored "[]", which reads back as an empty list.
  EXPECT_TRUE(recent->back().destinations.empty());

  // Clearing empties the log, but ids keep counting: the next row gets 1002, not 1.
  ASSERT_TRUE(clear_activity_rows(store()).ok());
  EXPECT_EQ(*count_successes(store()), 0u);
  EXPECT_TRUE(recent_activity(store())->empty());
  ASSERT_TRUE(record_outcome(store(), "rule-1", kRevision1, {}, entry_with("success"), std::nullopt).ok());
  EXPECT_EQ(recent_activity(store())->front().id, 1002);
}

// Trimming after an outcome keeps exactly the rows that deleting "every id
// not among the 1,000 highest" kept, also when the ids have gaps.
TEST_F(RecordsTest, TrimmingKeepsTheSameRowsAsDeletingAllButTheNewestThousand) {
  struct Case {
    int rows;
    int every;  // ids step by this much
  };
  // The cases cover an empty log, counts just below, at and above the limit, and gaps between ids.
  // Ids start above 1,000,000.
  for (const Case& c : {Case{0, 1}, Case{998, 1}, Case{999, 3}, Case{1000, 1}, Case{1001, 7}, Case{2500, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, ids " << c.every << " apart");
    // Each case starts from an empty log and a fresh expected table. The DELETE does not reset the
    // id sequence, which is why expected also reads sqlite_sequence.
    ASSERT_TRUE(store().db.execute("DELETE FROM activity").ok());
    ASSERT_TRUE(store().db.execute("DROP TABLE IF EXISTS expected").ok());
    Result<sqlite::Statement> insert = sqlite::Statement::prepare(
        store().db, "INSERT INTO activity(id,timestamp,rule_name,source,outcome,message,destinations) "
                    "VALUES(?1,'t','r','s','success','m','[]')");
    ASSERT_TRUE(insert.ok());
    {
      // The rows go in with one commit: a flush per row made this test slow.
      Result<sqlite::Transaction> rows = sqlite::Transaction::begin(store().db);
      ASSERT_TRUE(rows.ok());
      std::int64_t id = 1000000;
      for (int i = 0; i < c.rows; ++i) {
        id += c.every;
        ASSERT_TRUE(insert->bind_int64(1, id).ok());
        ASSERT_TRUE(insert->run().ok());
        ASSERT_TRUE(insert->reset().ok());
      }
      ASSERT_TRUE(rows->commit().ok());
    }
    // What the plain statement keeps, once the new row is in.
    ASSERT_TRUE(store().db.execute("CREATE TABLE expected AS SELECT id FROM activity").ok());
    // Adds the id that AUTOINCREMENT gives the new row: one past the larger of the highest id
    // present and the last id the sequence issued. For example, after an earlier case, the
    // sequence can exceed an empty table's maximum of 0.
    ASSERT_TRUE(store()
                    .db.execute("INSERT INTO expected SELECT MAX(COALESCE((SELECT MAX(id) FROM activity),0),"
                                "COALESCE((SELECT seq FROM sqlite_sequence WHERE name='activity'),0))+1")
                    .ok());
    // Keeps only the 1,000 highest ids, which is the reference result.
    ASSERT_TRUE(store()
                    .db.execute("DELETE FROM expected WHERE id NOT IN "
                                "(SELECT id FROM expected ORDER BY id DESC LIMIT 1000)")
                    .ok());

    ASSERT_TRUE(record_outcome(store(), "rule-1", kRevision1, {}, entry_with("success"), std::nullopt).ok());
    // For example, 2,500 rows plus the new one leave 1,000, and 998 rows plus one leave 999.
    EXPECT_EQ(count("SELECT COUNT(*) FROM activity"), std::min(c.rows + 1, 1000));
    // Together with the next check, both EXCEPT counts being 0 means the sets of ids are equal.
    EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT id FROM activity EXCEPT SELECT id FROM expected)"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT id FROM expected EXCEPT SELECT id FROM activity)"), 0);
  }
}

TEST_F(RecordsTest, ActivityWithBadDestinationsOrColumnsFailsTheRead) {
  struct Case {
    std::string destinations;
    std::string cause;
  };
  // Each malformed value yields the parser's own message, including its position, as the error's
  // cause.
  const Case cases[] = {
      {"{}", "invalid type: map, expected a sequence"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
  };
  Result<sqlite::Statement> insert = sqlite::Statement::prepare(
      store().db, "INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations) VALUES('t','r','s','error','m',?1)");
  ASSERT_TRUE(insert.ok());
  for (const Case& c : cases) {
    // Each case reads a log that holds only its own row.
    ASSERT_TRUE(clear_activity_rows(store()).ok());
    ASSERT_TRUE(insert->bind_text(1, c.destinations).ok());
    ASSERT_TRUE(insert->run().ok());
    // The reset lets the same prepared insert run again with the next binding.
    ASSERT_TRUE(insert->reset().ok());
    Result<std::vector<ActivityEntry>> recent = recent_activity(store());
    ASSERT_FALSE(recent.ok()) << c.destinations;
    EXPECT_EQ(recent.error(), make_error("Activity contains invalid destination data.", c.cause)) << c.destinations;
  }
  // Destinations are valid again, but the message is now a blob, so the read fails at the typed
  // getter instead of at JSON parsing.
  ASSERT_TRUE(store().db.execute("UPDATE activity SET destinations='[]', message=CAST('m' AS BLOB)").ok());
  Result<std::vector<ActivityEntry>> blob = recent_activity(store());
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(blob.error(), make_error("Database operation failed.", "column 5 holds a blob where a text is expected"));
}

TEST_F(RecordsTest, RetryForgetsFailuresKeepsSuccessesAndFlagsEveryRun) {
  // Four records with the outcomes error, skipped, success and legacy_error, inserted directly
  // with all five columns.
  ASSERT_TRUE(store()
                  .db.execute("INSERT INTO processed VALUES('r1','v1','k1','error','t'),('r1','v1','k2','skipped','t'),"
                              "('r2','v2','k3','success','t'),('r2','v9','k4','legacy_error','t')")
                  .ok());
  ASSERT_TRUE(save_run_progress(store(), "run-1", "r1", "v1", progress_with({kKeyA})).ok());
  // run-2 uses a rule with no processed rows, to show that every run is flagged regardless.
  ASSERT_TRUE(save_run_progress(store(), "run-2", "r7", "v7", progress_with({kKeyB})).ok());

  ASSERT_TRUE(request_retry(store()).ok());
  // Retry deleted the error and skipped records and kept success and legacy_error, shown here in
  // sorted order.
  EXPECT_EQ(*store().db.query_text("SELECT group_concat(outcome, ',') FROM (SELECT outcome FROM processed ORDER BY 1)"),
            "legacy_error,success");
  // Both runs are flagged, including run-2, whose rule had nothing to forget.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_runs WHERE retry_requested=1"), 2);

  // A failure of the second statement rolls back the first.
  ASSERT_TRUE(store().db.execute("INSERT INTO processed VALUES('r1','v1','k5','error','t')").ok());
  // Makes the flag update on pending_runs abort.
  ASSERT_TRUE(store().db.execute("CREATE TRIGGER refuse BEFORE UPDATE ON pending_runs BEGIN SELECT RAISE(ABORT,'injected'); END").ok());
  Status failed = request_retry(store());
  ASSERT_FALSE(failed.ok());
  // k5 is still there, so deleting failures and flagging runs are undone together.
  EXPECT_EQ(count("SELECT COUNT(*) FROM processed WHERE fingerprint='k5'"), 1);
}

// Checks the JSON form as compact text: id comes first, the field names are camelCase, and the
// keys appear in a fixed order.
TEST(ActivityEntryJsonTest, SnapshotFormHasTheKeysInOrder) {
  EXPECT_EQ(json::to_compact(activity_entry_to_json(ActivityEntry{7, "t", "Rule", "/s", "success", "Moved.", {"/d"}})),
            R"({"id":7,"timestamp":"t","ruleName":"Rule","source":"/s","outcome":"success","message":"Moved.","destinations":["/d"]})");
}

}  // namespace
}  // namespace tf
