// Helpers for tests of the shared state: a profile folder, starting the
// engine with a chosen loop, and waiting for a published status.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "engine/app_state.h"
#include "support/temp_folder.h"

namespace tf::testing {

class EngineTest : public ::testing::Test {
 protected:
  std::filesystem::path profile() const { return std::filesystem::path(folder_.path()) / "profile"; }

  std::shared_ptr<AppState> start(EngineOptions options = {}) {
    Result<std::shared_ptr<AppState>> started = start_engine(profile(), false, std::move(options));
    EXPECT_TRUE(started.ok()) << started.error().full_text();
    return started.ok() ? std::move(started).value() : nullptr;
  }

  TempFolder folder_;
};

// The configuration generation, read under the store lock.
inline std::uint64_t generation_of(AppState& state) {
  Result<std::uint64_t> generation = current_generation(state);
  EXPECT_TRUE(generation.ok()) << generation.error().full_text();
  return generation.ok() ? *generation : 0;
}

// Moves the generation on as storing a configuration does, without storing.
inline void advance_generation(AppState& state) {
  auto store = state.store.lock();
  ASSERT_TRUE(store.ok());
  ++(*store)->generation;
}

// Waits until the engine has published `wanted`; the status as it then is.
// Gives up (failing the test) only after a minute.
inline ScanStatus wait_for_state(AppState& state, ScanState wanted) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < give_up) {
    {
      auto status = state.status.lock();
      if (status.ok() && (*status)->state == wanted) return **status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the engine never published " << scan_state_text(wanted);
  return {};
}

}  // namespace tf::testing
