// Work handed to the main thread runs there, never on the thread that hands
// it over, even while no loop owns the default context (as after the main
// loop has ended, when pool jobs still finish).
#include "desktop/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tf {
namespace {

TEST(RunOnMain, RunsAtOnceOnTheOwnerAndOtherwiseOnlyWhereTheLoopRuns) {
  GMainContext* context = g_main_context_default();
  ASSERT_FALSE(g_main_context_is_owner(context));

  // Handed over from another thread while nobody owns the context.
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread other([&] {
    run_on_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  other.join();
  EXPECT_FALSE(ran.load());
  while (!ran.load()) g_main_context_iteration(context, TRUE);
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // On the thread that owns the context: at once.
  ASSERT_TRUE(g_main_context_acquire(context));
  bool at_once = false;
  run_on_main([&] { at_once = true; });
  EXPECT_TRUE(at_once);
  g_main_context_release(context);
}

}  // namespace
}  // namespace tf
