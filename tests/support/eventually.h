// Polling for a state another thread brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tf::testing {

// Polls `done` every millisecond; false when it has not come true within a
// minute (only reached when something is broken).
inline bool eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tf::testing
