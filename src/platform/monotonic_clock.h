// The monotonic clock behind every elapsed-time decision (how long a file
// has been stable, how long ago the last pass ran, how old a preview is),
// as a small seam so that tests can set the time.
#pragma once

#include <chrono>
#include <functional>

namespace tf {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// A source of monotonic instants. The default reads the steady clock.
struct MonotonicClock {
  std::function<MonotonicInstant()> now = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace tf
