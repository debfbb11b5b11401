// The profile database when its storage fails or loses power: every write
// and every sync of the database files, failed one at a time during each
// operation that writes, makes that operation fail with the database error
// and leaves the journal whole (on the same connection and reopened); and
// after a power cut only what a sync made durable is still there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/config_json.h"
#include "store/profile_store.h"
#include "store/records.h"
#include "support/database_faults.h"
#include "support/power_cut.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using namespace tf::testing;

const std::string kRevision(64, 'e');
const std::string kKey1(64, '1');
const std::string kKey2(64, '2');
const std::string kKey3(64, '3');

RunProgress journal(std::vector<std::string> keys, std::uint64_t completed, bool uncertain) {
  RunProgress progress;
  progress.original_source = "/watched/report.pdf";
  progress.source = completed == 0 ? progress.original_source : "/archive/report.pdf";
  progress.fingerprint = Fingerprint{2048, 1700000000, 5, "dev:1 ino:2"};
  progress.steps = {PlannedStep{"move", progress.source, "/archive/report.pdf", false}};
  progress.fingerprints = std::move(keys);
  progress.completed = completed;
  progress.uncertain = uncertain;
  return progress;
}

ActivityEntry finished_entry() {
  return ActivityEntry{0, "2024-05-01T10:00:00.123+00:00", "Archive", "/watched/report.pdf", "success",
                       "1 action completed.", {"/archive/report.pdf"}};
}

// Every row of every table, in a fixed order: what a reader can observe.
std::string dump(ProfileStore& store) {
  Result<sqlite::Statement> query = sqlite::Statement::prepare(
      store.db,
      "SELECT 'settings ' || json FROM settings UNION ALL "
      "SELECT 'run ' || id || ' ' || rule_id || ' ' || retry_requested || ' ' || json FROM pending_runs UNION ALL "
      "SELECT 'file ' || run_id || ' ' || fingerprint FROM pending_files UNION ALL "
      "SELECT 'processed ' || fingerprint || ' ' || outcome FROM processed UNION ALL "
      "SELECT 'activity ' || id || ' ' || message FROM activity ORDER BY 1");
  EXPECT_TRUE(query.ok());
  std::string rows;
  while (query.ok()) {
    Result<bool> row = query->step();
    if (!row.ok()) return "unreadable: " + row.error().full_text();
    if (!*row) break;
    rows += *query->column_text(0) + "\n";
  }
  // The journals read back as the program reads them.
  Result<std::vector<PendingRun>> runs = pending_runs_for(store, "rule-1", kRevision);
  if (!runs.ok()) return "unreadable journal: " + runs.error().full_text();
  Result<std::string> integrity = store.db.query_text("PRAGMA integrity_check");
  if (!integrity.ok()) return "damaged: " + integrity.error().full_text();
  if (*integrity != "ok") return "damaged: " + *integrity;
  return rows;
}

struct WritingOperation {
  const char* name;
  std::function<Status(ProfileStore&)> run;
};

const std::vector<WritingOperation>& writing_operations() {
  static const std::vector<WritingOperation> operations = {
      {"first save of a journal",
       [](ProfileStore& store) {
         return save_run_progress(store, "run-2", "rule-1", kRevision, journal({kKey2}, 0, false));
       }},
      {"save of a step about to change files",
       [](ProfileStore& store) {
         return save_run_progress(store, "run-1", "rule-1", kRevision, journal({kKey1}, 0, true));
       }},
      {"save of a completed step with a new key",
       [](ProfileStore& store) {
         return save_run_progress(store, "run-1", "rule-1", kRevision, journal({kKey1, kKey3}, 1, false));
       }},
      {"recording the outcome that ends a run",
       [](ProfileStore& store) {
         return record_outcome(store, "rule-1", kRevision, {kKey1, kKey3}, finished_entry(), "run-1");
       }},
      {"retry request", [](ProfileStore& store) { return request_retry(store); }},
      {"storing a configuration without the rule",
       [](ProfileStore& store) { return store_config(store, *read_config_json(kSeedConfigJson)); }},
  };
  return operations;
}

// A profile with one journalled run of rule-1 and one recorded outcome.
class StorageFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { use_database_test_vfs(); }

  std::filesystem::path profile() const { return std::filesystem::path(folder_.path()) / "profile"; }

  std::optional<ProfileStore> open() {
    Result<ProfileStore> store = open_profile_database(profile());
    EXPECT_TRUE(store.ok()) << store.error().full_text();
    if (!store.ok()) return std::nullopt;
    return std::move(store).value();
  }

  // A new profile in the starting state, open.
  std::optional<ProfileStore> fresh() {
    std::filesystem::remove_all(profile());
    std::optional<ProfileStore> store = open();
    if (!store) return store;
    EXPECT_TRUE(save_run_progress(*store, "run-1", "rule-1", kRevision, journal({kKey1}, 0, false)).ok());
    ActivityEntry earlier = finished_entry();
    earlier.source = "/watched/earlier.pdf";
    EXPECT_TRUE(record_outcome(*store, "rule-1", kRevision, {kKey2}, earlier, std::nullopt).ok());
    return store;
  }

  // On memory when it can be: the many syncs then cost nothing.
  TempFolder folder_{std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : TempFolder::default_base()};
};

TEST_F(StorageFaultsTest, EveryFailedWriteOrSyncFailsTheOperationAndLeavesTheJournalWhole) {
  for (const WritingOperation& operation : writing_operations()) {
    SCOPED_TRACE(operation.name);
    std::optional<ProfileStore> store = fresh();
    ASSERT_TRUE(store);
    const std::string before = dump(*store);
    ASSERT_TRUE(operation.run(*store).ok());
    const std::string after = dump(*store);
    ASSERT_NE(before, after);

    for (DatabaseCall call : {DatabaseCall::write, DatabaseCall::sync}) {
      const char* call_name = call == DatabaseCall::write ? "write" : "sync";
      for (std::uint64_t k = 1;; ++k) {
        SCOPED_TRACE(std::string("failed ") + call_name + " " + std::to_string(k));
        store = fresh();
        ASSERT_TRUE(store);
        Status status = ok_status();
        bool fired = false;
        {
          ScopedDatabaseFault fault(call, k);
          status = operation.run(*store);
          fired = fault.fired();
        }
        if (!fired) {
          // Fewer calls than k: every call has been failed once.
          ASSERT_TRUE(status.ok()) << status.error().full_text();
          EXPECT_GT(k, 1u) << "the operation never " << call_name << "s";
          break;
        }
        ASSERT_FALSE(status.ok()) << "a failed " << call_name << " was reported as success";
        EXPECT_EQ(status.error().message, sqlite::kDatabaseErrorSentence);
        // Rolled back on the connection, which goes on working.
        EXPECT_FALSE(store->db.in_transaction());
        EXPECT_EQ(dump(*store), before);

        // Reopened, the database holds one whole state: the one before, or,
        // when only the sync failed, possibly the one after (its data may
        // have reached the file all the same).
        store.reset();
        store = open();
        ASSERT_TRUE(store);
        const std::string reopened = dump(*store);
        if (call == DatabaseCall::sync && reopened == after) continue;
        EXPECT_EQ(reopened, before);
        ASSERT_TRUE(operation.run(*store).ok());
        EXPECT_EQ(dump(*store), after);
      }
    }
  }
}

// A child journals two runs and dies; the second save's commit is synced
// only in one of the two cases. After the cut the database holds exactly the
// saves whose log reached the disk.
TEST_F(StorageFaultsTest, APowerCutKeepsExactlyTheSyncedCommits) {
  TempFolder graveyard(folder_.path());
  ASSERT_TRUE(graveyard.ok());
  for (bool second_synced : {true, false}) {
    SCOPED_TRACE(second_synced ? "second save synced" : "second save not synced");
    { ASSERT_TRUE(open()); }  // the database exists before the child
    const PowerCutSite site{folder_ / "undo.log", {graveyard.path()}};
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PowerCutRecorder recording(site);
      Result<ProfileStore> store = open_profile_database(profile());
      bool done = store.ok() &&
                  save_run_progress(*store, "run-a", "rule-1", kRevision, journal({kKey1}, 0, false)).ok() &&
                  (second_synced || store->db.execute("PRAGMA synchronous=OFF").ok()) &&
                  save_run_progress(*store, "run-b", "rule-1", kRevision, journal({kKey2}, 0, false)).ok();
      ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Result<std::vector<std::string>> cut = apply_power_cut(site);
    ASSERT_TRUE(cut.ok()) << cut.error().full_text();
    EXPECT_EQ(cut->empty(), second_synced) << ::testing::PrintToString(*cut);

    std::optional<ProfileStore> store = open();
    ASSERT_TRUE(store);
    EXPECT_NE(dump(*store).find("run run-a"), std::string::npos) << dump(*store);
    EXPECT_EQ(dump(*store).find("run run-b") != std::string::npos, second_synced) << dump(*store);
    store.reset();
    std::filesystem::remove_all(profile());
  }
}

}  // namespace
}  // namespace tf
