// The executor's journal saves: each save takes the store lock itself,
// wraps a failed save, and gives a poisoned lock's error as it is.
#include "files/execute.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "files/execute_support.h"
#include "store/records.h"
#include "support/run_progress.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

const std::string kKeyA(64, 'a');
const std::string kKeyB(64, 'b');
const std::string kRevision(64, '1');

using testing::progress_with;

// Reads the journaled runs for rule-1 at kRevision under the store lock; on a failed lock or query
// it records a failing expectation and returns an empty list.
std::vector<PendingRun> runs_of(testing::ExecutorState& state) {
  auto store = state.store.lock();
  EXPECT_TRUE(store.ok());
  if (!store.ok()) return {};
  Result<std::vector<PendingRun>> runs = pending_runs_for(**store, "rule-1", kRevision);
  EXPECT_TRUE(runs.ok());
  return runs.ok() ? *runs : std::vector<PendingRun>{};
}

TEST(JournalSaveTest, SavesUnderTheStoreLockAndWrapsFailures) {
  testing::TempFolder profile;
  testing::StateHolder holder = testing::open_state(profile.path());
  ASSERT_NE(holder.state, nullptr);
  testing::ExecutorState* state = holder.state.get();
  // Hands over the store itself, not a locked view, so each save takes the lock on its own; the
  // caller must not hold it.
  auto save = [&](const RunProgress& progress) {
    return save_action_progress(state->store, "run-1", "rule-1", kRevision, progress);
  };

  ASSERT_TRUE(save(progress_with({kKeyA}, 0)).ok());
  std::vector<PendingRun> runs = runs_of(*state);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].id, "run-1");
  EXPECT_EQ(runs[0].progress, progress_with({kKeyA}, 0));

  {
    // The block ends the lock before the next save, which locks again.
    auto store = state->store.lock();
    ASSERT_TRUE(store.ok());
    // The trigger aborts every insert into pending_files, so the next save fails inside the
    // database with the message "injected".
    ASSERT_TRUE((*store)->db.execute("CREATE TRIGGER refuse BEFORE INSERT ON pending_files "
                                     "BEGIN SELECT RAISE(ABORT,'injected'); END")
                    .ok());
  }
  Status failed = save(progress_with({kKeyA, kKeyB}, 1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Cannot save action progress; no further actions were started.");
  // full_text joins the wrapper's message and each cause with ": ".
  EXPECT_EQ(failed.error().full_text(),
            "Cannot save action progress; no further actions were started.: Database operation failed.: injected");
  runs = runs_of(*state);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].progress.completed, 0u);  // the previous journal stays

  // The lock was released after the failed save as well.
  EXPECT_FALSE(state->store.poisoned());

  // Throwing while the lock is held leaves it poisoned, as the next save shows.
  try {
    auto store = state->store.lock();
    ASSERT_TRUE(store.ok());
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  Status poisoned = save(progress_with({kKeyA}, 0));
  ASSERT_FALSE(poisoned.ok());
  // The lock error comes back whole, not wrapped in the save-failure message.
  EXPECT_EQ(poisoned.error(), application_lock_error());
}

}  // namespace
}  // namespace tf
