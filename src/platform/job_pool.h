// A bounded pool of named threads that runs jobs in the order they were
// queued. Threads are started as jobs need them, up to the pool's size, and
// then stay until the pool is closed; a job queued while every thread is
// busy waits its turn. Closing lets every queued job run and joins every
// thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/thread.h"

namespace tf {

struct JobPoolOptions {
  // Thread names are "{name}-1", "{name}-2" and so on.
  std::string name;
  std::size_t threads = 1;
  std::size_t stack_bytes = 0;
  CreateThreadFn create_thread = &pthread_create;
};

class JobPool {
 public:
  explicit JobPool(JobPoolOptions options);
  // Closes the pool and joins its threads, unless that was done already.
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Queues `job`; it runs on an idle pool thread, on a new one while fewer
  // than the pool's size run, or later on the first thread that comes free.
  // Fails, without queuing, once the pool is closed, and when no pool
  // thread runs and none can be started (the system's error); a thread that
  // cannot be started beside running ones only leaves the job waiting. An
  // exception escaping a job is written to standard error as "Tidyframe
  // background job failed: {}" and the thread goes on with the next job.
  Status submit(std::function<void()> job);

  // Takes no more jobs, lets every queued job run to its end, and waits for
  // every thread to end. Must not be called from a job.
  void close_and_join();

  // How many threads the pool has started.
  std::size_t thread_count();

  struct Shared;

 private:
  JobPoolOptions options_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tf
