// The turn rules of the engine loop.
#include "engine/turn.h"

namespace tf {

TurnDecision decide_turn(const TurnFacts& facts, const LoopTiming& timing) {
  TurnDecision decision;
  decision.empty_settle_cache = facts.generation_changed;
  decision.wake_carried = facts.wake_carried;
  // A changed generation wakes the turn even with no wake received.
  const bool woken = facts.wake_received || facts.wake_carried || facts.generation_changed;

  // Before the first pass there is nothing to wait for, so a pass runs at once.
  if (!facts.since_last_pass.has_value()) {
    decision.run_pass = true;
    return decision;
  }
  const std::chrono::nanoseconds elapsed =
      *facts.since_last_pass < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero()
                                                                : *facts.since_last_pass;
  // If the minimum-gap check below stops the pass, it may set the cleared carried wake again.
  if (elapsed < timing.reconcile_interval) {
    decision.wake_carried = false;
    if (!woken && !facts.follow_up) return decision;
  }
  // For example, with a 1 s gap and 0.5 s elapsed, a woken turn runs nothing but carries its wake.
  if (elapsed < timing.min_pass_gap) {
    decision.wake_carried = woken;
    return decision;
  }
  decision.run_pass = true;
  return decision;
}

}  // namespace tf
