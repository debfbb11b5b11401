// The lock order check: which ranks may be taken while which are held, that
// a lock taken against the order aborts a debug build naming both locks
// (before it waits), and that locks released out of order leave the record
// of held locks right.
#include "platform/lock_order.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "platform/app_lock.h"

namespace tf {
namespace {

constexpr LockRank kOuter{1, false, "outer"};
constexpr LockRank kMiddle{2, false, "middle"};
constexpr LockRank kSibling{2, false, "sibling"};
constexpr LockRank kLeaf{3, true, "leaf"};
constexpr LockRank kAlone{0, true, "alone"};

TEST(LockOrder, OnlyAHigherOrderMayBeTakenAndNothingUnderAnInnermostLock) {
  struct Case {
    const LockRank& held;
    const LockRank& taken;
    bool allowed;
  };
  const Case cases[] = {
      {kOuter, kMiddle, true},    {kOuter, kLeaf, true},     {kMiddle, kLeaf, true},
      {kMiddle, kOuter, false},   {kLeaf, kMiddle, false},   {kMiddle, kSibling, false},
      {kSibling, kMiddle, false}, {kMiddle, kMiddle, false}, {kLeaf, kLeaf, false},
      {kOuter, kAlone, false},    {kAlone, kOuter, false},   {kAlone, kLeaf, false},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(may_take_while_holding(one.held, one.taken), one.allowed)
        << "taking " << one.taken.name << " while holding " << one.held.name;
  }
}

#ifndef NDEBUG

class LockOrderDeathTest : public ::testing::Test {
 protected:
  LockOrderDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LockOrderDeathTest, TakingALockAgainstTheOrderAbortsAndNamesBoth) {
  AppLock<int> outer(kOuter);
  AppLock<int> middle(kMiddle);
  OwningLock<int> leaf(kLeaf);
  OwningLock<int> sibling_free(kSibling);

  // In order: fine, and the record is empty again afterwards.
  {
    auto a = outer.lock();
    auto b = middle.lock();
    auto c = leaf.lock();
    EXPECT_EQ(held_lock_count(), 3);
  }
  EXPECT_EQ(held_lock_count(), 0);

  // One thread and no other holder: nothing would deadlock this time, but
  // the order is checked before the wait.
  EXPECT_DEATH(
      {
        auto b = middle.lock();
        auto a = outer.lock();
      },
      "Lock order broken: taking the outer lock \\(order 1\\) while holding the middle lock \\(order 2\\)");
  EXPECT_DEATH(
      {
        auto c = leaf.lock();
        auto b = sibling_free.lock();
      },
      "taking the sibling lock \\(order 2\\) while holding the leaf lock \\(order 3, innermost\\)");
  EXPECT_DEATH(
      {
        auto b = middle.lock();
        auto c = sibling_free.lock();
      },
      "taking the sibling lock \\(order 2\\) while holding the middle lock \\(order 2\\)");
}

TEST(LockOrder, LocksReleasedOutOfOrderLeaveTheRecordRight) {
  AppLock<int> outer(kOuter);
  AppLock<int> middle(kMiddle);
  {
    std::optional<AppLock<int>::Guard> a(std::move(outer.lock()).value());
    std::optional<AppLock<int>::Guard> b(std::move(middle.lock()).value());
    a.reset();  // the outer one first
    EXPECT_EQ(held_lock_count(), 1);
    // Only the middle lock is held: a higher one may be taken.
    OwningLock<int> leaf(kLeaf);
    { auto c = leaf.lock(); }
  }
  EXPECT_EQ(held_lock_count(), 0);
  // Both can be taken again in order.
  auto a = outer.lock();
  auto b = middle.lock();
  EXPECT_TRUE(a.ok() && b.ok());
}

TEST(LockOrder, APoisonedLockIsNotLeftRecordedAsHeld) {
  AppLock<int> outer(kOuter);
  try {
    auto held = outer.lock();
    throw 1;
  } catch (int) {
  }
  ASSERT_TRUE(outer.poisoned());
  EXPECT_FALSE(outer.lock().ok());
  EXPECT_EQ(held_lock_count(), 0);
}

#else

TEST(LockOrder, IsNotCheckedInReleaseBuilds) { EXPECT_EQ(held_lock_count(), 0); }

#endif

}  // namespace
}  // namespace tf
