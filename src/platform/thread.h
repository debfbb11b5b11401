// Threads of the program's own: started with a chosen stack size and a
// name, and joined through a handle that tells whether the body ended
// normally or abnormally (an exception escaped it). The system keeps at
// most 15 bytes of a thread's name; the handle keeps the full name.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tf {

// The longest thread name the system keeps, in bytes.
inline constexpr std::size_t kSystemThreadNameLimit = 15;

// How the body of a thread ended.
enum class ThreadEnd { normal, abnormal };

// The call that creates a system thread: pthread_create, or a stand-in that
// lets tests refuse it.
using CreateThreadFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

namespace detail {
struct ThreadShared;
}

// The handle of a running or ended thread. Dropping a handle that was not
// joined detaches the thread, which then runs to its end on its own.
class NamedThread {
 public:
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  ~NamedThread();

  // The full name given at the start.
  const std::string& name() const { return name_; }

  // False once joined (or for a moved-from handle).
  bool joinable() const { return joinable_; }

  // Waits for the thread to end and tells how its body ended. Must not be
  // called from the thread itself, nor twice.
  ThreadEnd join();

 private:
  friend Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_bytes,
                                                std::function<void()> body, CreateThreadFn create);
  NamedThread(pthread_t thread, std::string name, std::shared_ptr<detail::ThreadShared> shared);
  void detach_if_joinable();

  pthread_t thread_{};
  std::string name_;
  std::shared_ptr<detail::ThreadShared> shared_;
  bool joinable_ = false;
};

// Starts `body` on a new thread with a stack of `stack_bytes` and the system
// name `system_thread_name(name)`. The body and everything it holds are
// destroyed on the new thread before it ends. An exception escaping the
// body ends the thread abnormally (reported by join); it does not end the
// process. When the system refuses the thread, the result is the system
// error (`os_error`) and `body` is not run.
Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_bytes, std::function<void()> body,
                                       CreateThreadFn create = &pthread_create);

// `name` cut to the system's limit, never inside a UTF-8 character.
std::string system_thread_name(std::string_view name);

// The system name of the calling thread (for diagnostics and tests).
std::string current_system_thread_name();

// The stack size of the calling thread in bytes, or 0 when it cannot be read.
std::size_t current_thread_stack_bytes();

}  // namespace tf
