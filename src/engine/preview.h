// Previews: what a rule would do to each file now in its watched folder,
// and to its interrupted runs, planned without touching a file or the
// database. The reply is bounded; the preview is kept under a random token
// for a limited time so that exactly it can be run later.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/app_state.h"
#include "engine/preview_records.h"
#include "model/config.h"
#include "model/json.h"
#include "platform/error.h"
#include "platform/monotonic_clock.h"

namespace tf {

// The most previews open at a time.
inline constexpr std::size_t kMaxOpenPreviews = 8;
// How long a preview may wait to be run, in whole seconds of its age.
inline constexpr std::chrono::seconds kPreviewLifetime{300};
// The most entries of each group a reply carries.
inline constexpr std::size_t kMaxActionablePreviewEntries = 250;
inline constexpr std::size_t kMaxBlockedPreviewEntries = 20;
inline constexpr std::size_t kMaxProcessedPreviewEntries = 20;

// The entries gathered during one preview, by group.
struct PreviewCollector {
  std::vector<PreviewEntry> actionable;
  // Blocked entries, and entries with no steps or only no-op steps.
  std::vector<PreviewEntry> blocked_or_no_op;
  std::vector<PreviewEntry> previously_processed;
  std::uint64_t omitted = 0;
  bool truncated = false;
};

// True when the entry would change something: not blocked, and resuming
// or holding at least one step that is not a no-op.
bool is_actionable_entry(const PreviewEntry& entry);

// Offers one entry. A previously processed entry is kept while fewer than
// 20 are (else dropped, not counted). An actionable entry is kept while
// fewer than 250 are; the 251st sets `truncated` and is refused (false):
// the caller stops offering. Any other entry is kept while fewer than 20
// are, else counted as omitted. True when the caller may go on.
bool collect_preview_entry(PreviewCollector& collector, PreviewEntry entry);

// True once at least 300 whole seconds have passed since `created`; a
// `created` later than `now` is not expired.
bool preview_expired(const OpenPreview& preview, MonotonicInstant now);

// Removes every expired preview. The caller holds the table's lock.
void prune_expired_previews(OpenPreviewTable& table, MonotonicInstant now);

// Plans `rule` (as the editor holds it, saved or not, enabled or not)
// against the stored configuration over its interrupted runs and its
// folder's current files (the profile folder's left out), and stores the
// result as an open preview under a new token. Runs under the request
// lock; changes nothing on disk or in the database. Errors: the lock
// error; load_config's; validate_config's (the profile folder included)
// for the stored configuration with this rule in place of the stored rule
// of its id; "Watched folder no longer exists."; compiling, revision,
// pending-run, scan, matching, key and lookup failures; "Close older
// previews before opening another." when 8 unexpired previews are open. A
// file that cannot be planned is a blocked entry, not an error.
Result<RulePreview> build_preview(AppState& state, const Rule& rule);

// The reply as the interface reads it: token, ruleName, entries (each with
// source, bytes, steps, blocked, previouslyProcessed, resuming; no
// fingerprint or pending run), truncated, omittedEntries.
json::Value rule_preview_to_json(const RulePreview& preview);

}  // namespace tf
