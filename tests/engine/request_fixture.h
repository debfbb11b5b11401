// A shared state built directly on a real profile in a scratch folder, with
// no engine thread: the test keeps the receiving end of the wake channel to
// see the wakes that requests send, and sets the monotonic clock itself.
// Also a watched folder, a destination folder and a rule that moves ".txt"
// files there.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/app_state.h"
#include "engine_test_support.h"
#include "model/config.h"
#include "platform/wake_channel.h"
#include "store/profile_store.h"
#include "support/temp_folder.h"
#include "support/watched_folders.h"

namespace tf::testing {

inline constexpr const char* kFolderId = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kRuleId = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kOtherRuleId = "33333333-3333-4333-8333-333333333333";

inline constexpr const char* kStaleText =
    "Configuration changed elsewhere. Refresh and review before saving or running.";
inline constexpr const char* kLockText = "An application lock failed. Restart Tidyframe before continuing.";

class RequestFixture : public WatchedFolderTest {
 protected:
  void SetUp() override {
    WatchedFolderTest::SetUp();
    if (HasFatalFailure()) return;
    open_shared_state();
  }

  // Closes the shared state, so that another process may open the profile
  // meanwhile (it is held by one process at a time), then runs `meanwhile`
  // and opens it again.
  template <typename Meanwhile>
  void closed_while(Meanwhile&& meanwhile) {
    state_.reset();
    receiver_.reset();
    meanwhile();
    open_shared_state();
  }

  void open_shared_state() {
    auto [sender, receiver] = make_wake_channel();
    Result<ProfileStore> store = open_profile_store(profile());
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    MonotonicClock clock;
    clock.now = [this] { return now_; };
    state_ = std::make_unique<AppState>(std::move(sender), profile(), std::move(store).value(), false, clock);
    receiver_.emplace(std::move(receiver));
  }

  std::filesystem::path profile() const { return std::filesystem::path(dir_.path()) / "profile"; }
  AppState& state() { return *state_; }

  // True when a wake waits in the channel; takes it.
  bool take_wake() { return receiver_->receive_for(std::chrono::milliseconds(0)) == WakeReceive::woken; }

  Folder watched_folder() const { return Folder{kFolderId, "Watched", watched_, false}; }

  Rule move_rule(std::string id = kRuleId, bool enabled = true) const {
    Rule rule;
    rule.id = std::move(id);
    rule.folder_id = kFolderId;
    rule.name = "Text files";
    rule.enabled = enabled;
    // Built in place: moving a whole Condition here trips a false
    // maybe-uninitialized warning of GCC 12 in std::variant at -O2.
    rule.conditions.emplace_back(ExtensionCondition{"txt"});
    rule.actions.push_back(Action{MoveAction{out_}});
    return rule;
  }

  Config base_config() const {
    Config config;
    config.folders.push_back(watched_folder());
    config.rules.push_back(move_rule());
    return config;
  }

  // Stores `config` directly, bypassing the requests.
  void store_directly(const Config& config) {
    auto store = state().store.lock();
    ASSERT_TRUE(store.ok());
    Status stored = store_config(**store, config);
    ASSERT_TRUE(stored.ok()) << stored.error().full_text();
  }

  Config stored_config() {
    auto store = state().store.lock();
    EXPECT_TRUE(store.ok());
    Result<Config> loaded = load_config(**store);
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? std::move(loaded).value() : Config{};
  }

  std::size_t open_previews() {
    auto previews = state().previews.lock();
    EXPECT_TRUE(previews.ok());
    return previews.ok() ? (*previews)->size() : 0;
  }

  MonotonicInstant now_ = MonotonicInstant{} + std::chrono::hours(1);
  std::unique_ptr<AppState> state_;
  std::optional<WakeReceiver> receiver_;
};

// Marks a lock of the state poisoned, as a holder that ended abnormally
// would.
template <typename T>
void poison(AppLock<T>& lock) {
  try {
    auto held = lock.lock();
    ASSERT_TRUE(held.ok());
    throw 1;
  } catch (int) {
  }
  ASSERT_TRUE(lock.poisoned());
}

}  // namespace tf::testing
