// The job pool: a queue of jobs, the count of threads waiting for one, and
// the threads, all under one lock the threads wait on.
#include "platform/job_pool.h"

#include <cassert>
#include <deque>
#include <exception>
#include <utility>
#include <vector>

#include "platform/app_lock.h"
#include "platform/diagnostics.h"

namespace tf {

struct JobQueue {
  std::deque<std::function<void()>> jobs;
  // Threads waiting for a job.
  std::size_t idle = 0;
  bool closed = false;
  // The threads to join at the close, and how many were ever started.
  std::vector<NamedThread> threads;
  std::size_t started = 0;
};

struct JobPool::Shared {
  OwningLock<JobQueue> queue{kJobQueueLockRank};
};

namespace {

void run_job(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& escaped) {
    write_error_line(std::string("Tidyframe background job failed: ") + escaped.what());
  } catch (...) {
    write_error_line("Tidyframe background job failed: an unknown exception");
  }
}

// A pool thread: takes jobs in order until the pool is closed and its queue
// is empty.
void serve_jobs(JobPool::Shared& shared) {
  for (;;) {
    std::function<void()> job;
    {
      auto queue = shared.queue.lock();
      ++queue->idle;
      queue.wait([&] { return !queue->jobs.empty() || queue->closed; });
      --queue->idle;
      if (queue->jobs.empty()) return;
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    run_job(job);
  }
}

}  // namespace

JobPool::JobPool(JobPoolOptions options) : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
  assert(options_.threads > 0 && options_.create_thread != nullptr);
}

JobPool::~JobPool() { close_and_join(); }

Status JobPool::submit(std::function<void()> job) {
  assert(job);
  {
    auto queue = shared_->queue.lock();
    if (queue->closed) return make_error("The background job pool is closed.");
    queue->jobs.push_back(std::move(job));
    if (queue->jobs.size() > queue->idle && queue->started < options_.threads) {
      std::shared_ptr<Shared> shared = shared_;
      Result<NamedThread> thread = spawn_named_thread(
          options_.name + "-" + std::to_string(queue->started + 1), options_.stack_bytes,
          [shared] { serve_jobs(*shared); }, options_.create_thread);
      if (thread.ok()) {
        queue->threads.push_back(std::move(thread).value());
        ++queue->started;
      } else if (queue->started == 0) {
        queue->jobs.pop_back();
        return std::move(thread).error();
      }
    }
  }
  shared_->queue.notify_all();
  return ok_status();
}

void JobPool::close_and_join() {
  std::vector<NamedThread> threads;
  {
    auto queue = shared_->queue.lock();
    queue->closed = true;
    threads = std::move(queue->threads);
    queue->threads.clear();
  }
  shared_->queue.notify_all();
  for (NamedThread& thread : threads) {
    const ThreadEnd ended = thread.join();
    assert(ended == ThreadEnd::normal && "a pool thread catches what escapes its jobs");
    (void)ended;
  }
}

std::size_t JobPool::thread_count() {
  return shared_->queue.lock()->started;
}

}  // namespace tf
