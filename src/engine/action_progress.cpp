// The executor's journal saves under the store lock.
#include "engine/action_progress.h"

#include <utility>

#include "engine/app_state.h"
#include "store/records.h"

namespace tf {

Status save_action_progress(AppState& state, std::string_view run_id, std::string_view rule_id,
                            std::string_view revision, const RunProgress& progress, std::size_t keys_saved_before) {
  Status saved = ok_status();
  {
    // The inner block holds the store lock only for the save and releases it before the error is
    // wrapped. A poisoned lock returns its error unwrapped; only a failed save gets the message
    // below.
    auto store = state.store.lock();
    if (!store.ok()) return std::move(store).error();
    saved = save_run_progress(**store, run_id, rule_id, revision, progress, keys_saved_before);
  }
  if (!saved.ok()) {
    return wrap_error(std::move(saved).error(), "Cannot save action progress; no further actions were started.");
  }
  return ok_status();
}

}  // namespace tf
