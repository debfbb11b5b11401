// The application lock: values under the lock, and poisoning by a holder
// that ends through an exception.
#include "platform/app_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tf {
namespace {

const char kLockError[] = "An application lock failed. Restart Tidyframe before continuing.";
constexpr LockRank kTestRank{1, false, "test"};

TEST(AppLockTest, GuardGivesTheValueAndReleasesAtScopeEnd) {
  AppLock<std::vector<int>> lock(kTestRank, std::vector<int>{1});
  {
    auto guard = lock.lock();
    ASSERT_TRUE(guard.ok());
    (*guard)->push_back(2);
  }
  std::thread other([&] {
    auto guard = lock.lock();
    ASSERT_TRUE(guard.ok());
    (*guard)->push_back(3);
  });
  other.join();
  EXPECT_FALSE(lock.poisoned());
  auto guard = lock.lock();
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(**guard, (std::vector<int>{1, 2, 3}));
}

TEST(AppLockTest, HolderEndingThroughAnExceptionPoisonsEveryLaterTaker) {
  AppLock<std::string> lock(kTestRank, "before");
  try {
    auto guard = lock.lock();
    ASSERT_TRUE(guard.ok());
    **guard = "half";
    throw std::runtime_error("fault while holding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.poisoned());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = lock.lock();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), make_error(kLockError));
    EXPECT_TRUE(again.error().causes.empty());
  }
  // Another thread is refused too, and the refusal releases the mutex.
  std::thread other([&] { EXPECT_FALSE(lock.lock().ok()); });
  other.join();
  EXPECT_EQ(application_lock_error().full_text(), kLockError);
}

// A lock taken and released normally inside a destructor that runs during
// unwinding (the count of uncaught exceptions did not grow while it was
// held) stays healthy; a lock taken before the unwinding began is poisoned.
TEST(AppLockTest, OnlyUnwindingThatBeganAfterTakingPoisons) {
  AppLock<NoLockedValue> taken_during(kTestRank);
  struct TakesDuringUnwind {
    AppLock<NoLockedValue>* lock;
    ~TakesDuringUnwind() {
      auto guard = lock->lock();
      EXPECT_TRUE(guard.ok());
    }
  };
  try {
    TakesDuringUnwind taker{&taken_during};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(taken_during.poisoned());
  EXPECT_TRUE(taken_during.lock().ok());

  AppLock<NoLockedValue> moved(kTestRank);
  try {
    auto guard = moved.lock();
    ASSERT_TRUE(guard.ok());
    auto moved_guard = std::move(guard).value();  // the guard's poisoning moves with it
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(moved.poisoned());
}

}  // namespace
}  // namespace tf
