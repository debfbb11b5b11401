// The job pool: jobs beyond its size wait their turn on its named threads,
// closing runs what is queued and joins, a thread the system refuses leaves
// a job waiting (or fails it when no thread runs), and an exception escaping
// a job is reported while the thread goes on.
#include "platform/job_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/eventually.h"

namespace tf {
namespace {

constexpr std::size_t kStackBytes = std::size_t{1} * 1024 * 1024;

JobPoolOptions options_of(std::size_t threads, CreateThreadFn create = &pthread_create) {
  JobPoolOptions options;
  options.name = "pool";
  options.threads = threads;
  options.stack_bytes = kStackBytes;
  options.create_thread = create;
  return options;
}

// Holds jobs until released; released at the latest when it goes out of
// scope, so that a failed check does not leave the pool's jobs waiting.
class Gate {
 public:
  void wait() const { opened_.wait(); }
  void release() {
    if (released_) return;
    released_ = true;
    open_.set_value();
  }
  ~Gate() { release(); }

 private:
  std::promise<void> open_;
  std::shared_future<void> opened_ = open_.get_future().share();
  bool released_ = false;
};

using testing::eventually;

TEST(JobPool, JobsBeyondItsSizeWaitTheirTurnOnNamedThreadsAndAllComplete) {
  std::atomic<int> running{0}, most_running{0}, finished{0};
  std::mutex names_mutex;
  std::set<std::string> names;
  JobPool pool(options_of(2));
  Gate gate;
  constexpr int kJobs = 6;
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(pool.submit([&] {
                      const int now = ++running;
                      int most = most_running.load();
                      while (now > most && !most_running.compare_exchange_weak(most, now)) {
                      }
                      {
                        std::lock_guard<std::mutex> hold(names_mutex);
                        names.insert(current_system_thread_name());
                      }
                      gate.wait();
                      --running;
                      ++finished;
                    })
                    .ok());
  }
  ASSERT_TRUE(eventually([&] { return running.load() == 2; }));
  // Two threads at most; the other four jobs are queued, not refused.
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(finished.load(), 0);
  gate.release();
  ASSERT_TRUE(eventually([&] { return finished.load() == kJobs; }));
  EXPECT_EQ(most_running.load(), 2);
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(names, (std::set<std::string>{"pool-1", "pool-2"}));
}

TEST(JobPool, CloseRunsEveryQueuedJobThenJoinsAndRefusesLaterJobs) {
  std::atomic<bool> first_running{false}, closing{false};
  std::atomic<int> finished{0};
  JobPool pool(options_of(1));
  Gate gate;
  ASSERT_TRUE(pool.submit([&] {
                    first_running = true;
                    gate.wait();
                    ++finished;
                  })
                  .ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&] { ++finished; }).ok());
  // Opens the gate once the close has begun, so that the close finds one
  // job running and three queued.
  std::thread opener([&] {
    EXPECT_TRUE(eventually([&] { return first_running.load() && closing.load(); }));
    gate.release();
  });
  ASSERT_TRUE(eventually([&] { return first_running.load(); }));
  closing = true;
  pool.close_and_join();
  EXPECT_EQ(finished.load(), 4);
  opener.join();

  bool ran = false;
  Status refused = pool.submit([&ran] { ran = true; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "The background job pool is closed.");
  EXPECT_FALSE(ran);
  pool.close_and_join();  // a second close finds nothing to join
}

// The system refuses every thread after the first `g_threads_allowed`.
std::atomic<int> g_threads_allowed{0};
int create_some_threads(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument) {
  if (g_threads_allowed.fetch_sub(1) <= 0) return EAGAIN;
  return pthread_create(thread, attributes, body, argument);
}

TEST(JobPool, AThreadTheSystemRefusesLeavesTheJobWaitingOrFailsItWhenNoneRuns) {
  {
    g_threads_allowed = 0;
    JobPool pool(options_of(4, &create_some_threads));
    bool ran = false;
    Status refused = pool.submit([&ran] { ran = true; });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), os_error(EAGAIN));
    EXPECT_FALSE(ran);
    EXPECT_EQ(pool.thread_count(), 0u);
  }
  {
    g_threads_allowed = 1;
    std::atomic<int> finished{0};
    JobPool pool(options_of(4, &create_some_threads));
    Gate gate;
    ASSERT_TRUE(pool.submit([&] {
                      gate.wait();
                      ++finished;
                    })
                    .ok());
    // No second thread can start: the job waits for the first one.
    ASSERT_TRUE(pool.submit([&] { ++finished; }).ok());
    EXPECT_EQ(pool.thread_count(), 1u);
    gate.release();
    ASSERT_TRUE(eventually([&] { return finished.load() == 2; }));
  }
}

TEST(JobPool, AnExceptionEscapingAJobIsReportedAndTheThreadGoesOn) {
  JobPool pool(options_of(1));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("the job broke"); }).ok());
  std::promise<std::string> next;
  std::future<std::string> next_ran_on = next.get_future();
  ASSERT_TRUE(pool.submit([&next] { next.set_value(current_system_thread_name()); }).ok());
  EXPECT_EQ(next_ran_on.get(), "pool-1");
  pool.close_and_join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tidyframe background job failed: the job broke\n");
  EXPECT_EQ(pool.thread_count(), 1u);
}

}  // namespace
}  // namespace tf
