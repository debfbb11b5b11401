// The engine's decision at each turn of its loop: whether to run a pass
// now, whether the settle cache must be emptied first, and whether a wake
// is carried to the next turn. A pure function of what the turn found, so
// that every combination can be checked without threads or clocks.
#pragma once

#include <chrono>
#include <optional>

#include "engine/engine_loop.h"

namespace tf {

// What one turn found after its wait.
struct TurnFacts {
  // The wait returned a wake.
  bool wake_received = false;
  // A wake carried from an earlier turn or from an abandoned pass.
  bool wake_carried = false;
  // The configuration generation differs from the last pass's.
  bool generation_changed = false;
  // The last pass left a file that has not settled yet.
  bool follow_up = false;
  // Time since the last pass started; absent before the first pass, which
  // counts as longer ago than any interval. A negative time counts as zero.
  std::optional<std::chrono::nanoseconds> since_last_pass;
};

struct TurnDecision {
  bool run_pass = false;
  // Empty the settle cache: the configuration changed.
  bool empty_settle_cache = false;
  // The carried wake for the next turn (a pass that runs sets it again
  // from whether it was abandoned).
  bool wake_carried = false;

  bool operator==(const TurnDecision&) const = default;
};

// The turn rules, in order:
//   - the turn is woken by a received or carried wake, or a changed
//     generation (which also empties the settle cache);
//   - within the reconciliation interval of the last pass, the carried wake
//     is cleared, and a turn that is neither woken nor following up runs
//     nothing;
//   - within the minimum gap of the last pass, nothing runs and the wake is
//     carried exactly when the turn was woken;
//   - otherwise a pass runs.
TurnDecision decide_turn(const TurnFacts& facts, const LoopTiming& timing);

}  // namespace tf
