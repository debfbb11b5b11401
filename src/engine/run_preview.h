// Running an approved preview: exactly the entries the preview showed, in
// the order shown, through the same journalled executor as the engine's
// own processing, with a count of what succeeded, was skipped and failed.
// Nothing is planned again.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/app_state.h"
#include "model/json.h"
#include "platform/error.h"
#include "store/journal.h"

namespace tf {

// The reply of a preview run.
struct RunSummary {
  // Entries whose execution succeeded and changed something.
  std::uint64_t succeeded = 0;
  // Entries not executed (processed before, or since the preview), ended
  // as skipped, or successful with only no-op steps.
  std::uint64_t skipped = 0;
  // Entries whose execution ended with any other outcome.
  std::uint64_t failed = 0;

  bool operator==(const RunSummary&) const = default;
};

// {"succeeded":n,"skipped":n,"failed":n}
json::Value run_summary_to_json(const RunSummary& summary);

// True when one of `stored` has the id of `approved` and a journal equal to
// its journal in every field; the retry flag is not compared.
bool has_matching_pending_run(const std::vector<PendingRun>& stored, const PendingRun& approved);

// Runs the open preview of `token`, under the request lock from start to
// end. The preview is taken out of the table first, so a token runs at
// most once whatever happens next. Errors, in the order checked:
//   - a poisoned lock: the lock error;
//   - no preview under the token: "Preview expired or was already used.
//     Preview again.";
//   - 300 seconds old or older: "Preview expired. Preview again.";
//   - another configuration generation: the stale-generation error;
//   - shutting down: "Tidyframe is shutting down.";
//   - the stored configuration, the rule's folder ("Watched folder no
//     longer exists.") or its revision cannot be had: that error;
//   - before each entry, shutting down: "Run cancelled because Tidyframe
//     is quitting." (earlier entries stay done and recorded);
//   - a resumed run whose stored journal changed or is gone: "Recovery
//     changed since approval. Preview again before continuing.";
//   - a failing key, lookup, pending-run read or executor: that error.
// A fresh entry the store now knows under the rule's revision is skipped
// without running. The engine is woken after a complete run only.
Result<RunSummary> run_approved_preview(AppState& state, std::string_view token);

}  // namespace tf
