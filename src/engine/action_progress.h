// Saving a run's journal from the executor, which does not hold the store
// lock between steps: each save takes the lock of the shared state and
// releases it again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "store/journal.h"

namespace tf {

struct AppState;

// Saves `progress` as the journal of run `run_id` of the rule revision,
// under the store lock, which the caller must not hold. A poisoned lock
// gives the lock error as it is; a failed save gives "Cannot save action
// progress; no further actions were started." with the store's error as
// its cause, and the previous journal stays. `keys_saved_before` as for
// save_run_progress.
Status save_action_progress(AppState& state, std::string_view run_id, std::string_view rule_id,
                            std::string_view revision, const RunProgress& progress,
                            std::size_t keys_saved_before = 0);

// The journal saver the executor makes for one run.
struct ActionProgressSaver {
  AppState& state;
  std::string run_id;
  std::string rule_id;
  std::string revision;

  Status save(const RunProgress& progress) const {
    return save_action_progress(state, run_id, rule_id, revision, progress);
  }
};

}  // namespace tf
