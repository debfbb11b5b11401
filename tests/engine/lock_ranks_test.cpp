// The ranks of the shared state's locks write down their documented order,
// and a debug build stops a path that takes the real locks against it.
#include "engine/lock_ranks.h"

#include <gtest/gtest.h>

#include <functional>

#include "request_fixture.h"

namespace tf {
namespace {

TEST(SharedStateLockRanks, EncodeTheDocumentedOrder) {
  struct Case {
    const LockRank& held;
    const LockRank& taken;
    bool allowed;
  };
  const Case cases[] = {
      // The request lock comes first.
      {kRequestLockRank, kStoreLockRank, true},
      {kRequestLockRank, kPreviewsLockRank, true},
      {kRequestLockRank, kStatusLockRank, true},
      {kStoreLockRank, kRequestLockRank, false},
      {kPreviewsLockRank, kRequestLockRank, false},
      {kStatusLockRank, kRequestLockRank, false},
      // The snapshot: store, then status; never the other way.
      {kStoreLockRank, kStatusLockRank, true},
      {kStatusLockRank, kStoreLockRank, false},
      // The store and the preview table never together; nor the preview
      // table and the status.
      {kStoreLockRank, kPreviewsLockRank, false},
      {kPreviewsLockRank, kStoreLockRank, false},
      {kPreviewsLockRank, kStatusLockRank, false},
      {kStatusLockRank, kPreviewsLockRank, false},
      // The engine-thread and watcher-issues locks are held alone.
      {kRequestLockRank, kEngineThreadLockRank, false},
      {kEngineThreadLockRank, kRequestLockRank, false},
      {kEngineThreadLockRank, kStatusLockRank, false},
      {kStoreLockRank, kWatcherIssuesLockRank, false},
      {kWatcherIssuesLockRank, kWakeChannelLockRank, false},
      {kEngineThreadLockRank, kWatcherIssuesLockRank, false},
      // A wake may be sent under the request lock (a save wakes the engine
      // before it ends), and the wake channel's lock is innermost.
      {kRequestLockRank, kWakeChannelLockRank, true},
      {kWakeChannelLockRank, kStoreLockRank, false},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(may_take_while_holding(one.held, one.taken), one.allowed)
        << "taking the " << one.taken.name << " lock while holding the " << one.held.name << " lock";
  }
}

#ifndef NDEBUG

class SharedStateLockOrderDeathTest : public testing::RequestFixture {
 protected:
  SharedStateLockOrderDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Takes `first`, then `second` while still holding `first`.
template <typename First, typename Second>
void take_in_turn(First& first, Second& second) {
  auto held = first.lock();
  auto taken = second.lock();
}

TEST_F(SharedStateLockOrderDeathTest, TakingTheRealLocksAgainstTheOrderAborts) {
  struct Case {
    std::function<void()> take_both;
    const char* message;
  };
  const Case cases[] = {
      {[this] { take_in_turn(state().store, state().previews); },
       "taking the preview table lock \\(order 2, innermost\\) while holding the store lock \\(order 2\\)"},
      {[this] { take_in_turn(state().status, state().store); },
       "taking the store lock \\(order 2\\) while holding the status lock"},
      {[this] { take_in_turn(state().store, state().request_lock); },
       "taking the request lock \\(order 1\\) while holding the store lock"},
      {[this] { take_in_turn(state().request_lock, state().engine_thread); },
       "taking the engine thread lock \\(order 0, innermost\\) while holding the request lock"},
      // A wake sent while the status lock is held.
      {[this] {
         auto status = state().status.lock();
         wake_engine(state());
       },
       "taking the wake channel lock \\(order 20, innermost\\) while holding the status lock"},
  };
  for (const Case& one : cases) EXPECT_DEATH(one.take_both(), one.message);
}

#endif

}  // namespace
}  // namespace tf
