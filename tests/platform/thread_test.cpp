// Named threads: the system name cut to its limit while the handle keeps
// the full one, the stack size, abnormal ends reported by join, a refused
// start, and the body destroyed on its own thread.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace tf {
namespace {

constexpr std::size_t kTwoMebibytes = std::size_t{2} * 1024 * 1024;

TEST(ThreadTest, SystemNameIsCutToFifteenBytesAtACharacterBoundary) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"worker", "worker"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"tidyframe-engine", "tidyframe-engin"},
      // "é" is two bytes; cutting at 15 would split the one at bytes 14..15.
      {"abcdefghijklmn\xC3\xA9z", "abcdefghijklmn"},
      {"abcdefghijklm\xC3\xA9z", "abcdefghijklm\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(system_thread_name(c.name), c.expected) << c.name;
}

TEST(ThreadTest, ThreadRunsWithItsNameAndStackAndEndsNormally) {
  std::string seen_name;
  std::size_t seen_stack = 0;
  Result<NamedThread> thread = spawn_named_thread("tidyframe-engine", kTwoMebibytes, [&] {
    seen_name = current_system_thread_name();
    seen_stack = current_thread_stack_bytes();
  });
  ASSERT_TRUE(thread.ok()) << thread.error().full_text();
  EXPECT_EQ(thread->name(), "tidyframe-engine");
  EXPECT_TRUE(thread->joinable());
  EXPECT_EQ(thread->join(), ThreadEnd::normal);
  EXPECT_FALSE(thread->joinable());
  EXPECT_EQ(seen_name, "tidyframe-engin");
  EXPECT_GE(seen_stack, kTwoMebibytes);
}

TEST(ThreadTest, AnExceptionEscapingTheBodyIsAnAbnormalEnd) {
  Result<NamedThread> thread =
      spawn_named_thread("thrower", kTwoMebibytes, [] { throw std::runtime_error("fault in the body"); });
  ASSERT_TRUE(thread.ok());
  EXPECT_EQ(thread->join(), ThreadEnd::abnormal);

  Result<NamedThread> odd = spawn_named_thread("odd-thrower", kTwoMebibytes, [] { throw 42; });
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->join(), ThreadEnd::abnormal);
}

// Records on which thread it was destroyed.
struct DestructionProbe {
  std::string* destroyed_on;
  ~DestructionProbe() { *destroyed_on = current_system_thread_name(); }
};

TEST(ThreadTest, BodyIsDestroyedOnItsOwnThread) {
  std::string destroyed_on;
  auto probe = std::make_shared<DestructionProbe>(DestructionProbe{&destroyed_on});
  std::weak_ptr<DestructionProbe> watch = probe;
  // The body waits until the test has dropped its own reference, so the
  // thread holds the last one whatever the scheduling.
  std::promise<void> released;
  std::shared_future<void> released_signal = released.get_future().share();
  Result<NamedThread> thread = spawn_named_thread("probe-thread", kTwoMebibytes, [probe, released_signal] {
    (void)probe;
    released_signal.wait();
  });
  probe.reset();
  released.set_value();
  ASSERT_TRUE(thread.ok());
  EXPECT_EQ(thread->join(), ThreadEnd::normal);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(destroyed_on, "probe-thread");
}

int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(ThreadTest, RefusedThreadGivesTheSystemErrorAndNeverRunsTheBody) {
  bool ran = false;
  auto probe = std::make_shared<int>(0);
  std::weak_ptr<int> watch = probe;
  Result<NamedThread> thread = spawn_named_thread(
      "refused", kTwoMebibytes, [&ran, probe] { ran = true; }, &refuse_thread);
  probe.reset();
  ASSERT_FALSE(thread.ok());
  EXPECT_EQ(thread.error(), os_error(EAGAIN));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

TEST(ThreadTest, DroppedHandleLetsTheThreadRunToItsEnd) {
  // Shared with the thread, which may still be inside set_value when the
  // test reads the result.
  auto go = std::make_shared<std::promise<void>>();
  auto done = std::make_shared<std::promise<std::string>>();
  std::shared_future<void> go_signal = go->get_future().share();
  std::future<std::string> finished = done->get_future();
  {
    Result<NamedThread> thread = spawn_named_thread("detached", kTwoMebibytes, [go_signal, done] {
      go_signal.wait();
      done->set_value(current_system_thread_name());
    });
    ASSERT_TRUE(thread.ok());
  }
  go->set_value();
  EXPECT_EQ(finished.get(), "detached");
}

}  // namespace
}  // namespace tf
