// Starting and joining named threads with pthreads. The start routine sets
// the system name, runs the body under a catch-all that records an
// abnormal end, and destroys the body on the thread itself.
#include "platform/thread.h"

#include <cxxabi.h>

#include <cassert>
#include <cerrno>
#include <utility>

namespace tf {
namespace detail {

struct ThreadShared {
  std::function<void()> body;
  std::string system_name;
  // Written by the thread before it ends, read after pthread_join.
  bool abnormal = false;
};

}  // namespace detail
namespace {

void* run_thread(void* argument) {
  std::shared_ptr<detail::ThreadShared> shared;
  {
    std::unique_ptr<std::shared_ptr<detail::ThreadShared>> handed_over(
        static_cast<std::shared_ptr<detail::ThreadShared>*>(argument));
    shared = std::move(*handed_over);
  }
  // A name that cannot be set only affects diagnostics.
  (void)pthread_setname_np(pthread_self(), shared->system_name.c_str());

  std::function<void()> body = std::move(shared->body);
  shared->body = nullptr;
  try {
    body();
  } catch (abi::__forced_unwind&) {
    // Thread cancellation unwinds with this; it must go on.
    throw;
  } catch (...) {
    shared->abnormal = true;
  }
  body = nullptr;
  return nullptr;
}

// The length of the longest prefix of `text` within `limit` bytes that does
// not end inside a UTF-8 character.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t length = limit;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

}  // namespace

std::string system_thread_name(std::string_view name) {
  return std::string(name.substr(0, utf8_prefix_length(name, kSystemThreadNameLimit)));
}

NamedThread::NamedThread(pthread_t thread, std::string name, std::shared_ptr<detail::ThreadShared> shared)
    : thread_(thread), name_(std::move(name)), shared_(std::move(shared)), joinable_(true) {}

NamedThread::NamedThread(NamedThread&& other) noexcept
    : thread_(other.thread_),
      name_(std::move(other.name_)),
      shared_(std::move(other.shared_)),
      joinable_(std::exchange(other.joinable_, false)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this == &other) return *this;
  detach_if_joinable();
  thread_ = other.thread_;
  name_ = std::move(other.name_);
  shared_ = std::move(other.shared_);
  joinable_ = std::exchange(other.joinable_, false);
  return *this;
}

NamedThread::~NamedThread() { detach_if_joinable(); }

void NamedThread::detach_if_joinable() {
  if (!joinable_) return;
  joinable_ = false;
  int failed = pthread_detach(thread_);
  assert(failed == 0);
  (void)failed;
}

ThreadEnd NamedThread::join() {
  assert(joinable_ && "join of a thread that was joined or moved");
  assert(!pthread_equal(thread_, pthread_self()) && "a thread cannot join itself");
  int failed = pthread_join(thread_, nullptr);
  assert(failed == 0);
  (void)failed;
  joinable_ = false;
  return shared_->abnormal ? ThreadEnd::abnormal : ThreadEnd::normal;
}

Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_bytes, std::function<void()> body,
                                       CreateThreadFn create) {
  assert(create != nullptr);
  auto shared = std::make_shared<detail::ThreadShared>();
  shared->body = std::move(body);
  shared->system_name = system_thread_name(name);

  pthread_attr_t attributes;
  int failed = pthread_attr_init(&attributes);
  if (failed != 0) return os_error(failed);
  failed = pthread_attr_setstacksize(&attributes, stack_bytes);
  if (failed != 0) {
    pthread_attr_destroy(&attributes);
    return os_error(failed);
  }

  auto handed_over = std::make_unique<std::shared_ptr<detail::ThreadShared>>(shared);
  pthread_t thread{};
  failed = create(&thread, &attributes, &run_thread, handed_over.get());
  pthread_attr_destroy(&attributes);
  if (failed != 0) return os_error(failed);
  (void)handed_over.release();  // the new thread owns it now
  return NamedThread(thread, std::move(name), std::move(shared));
}

std::string current_system_thread_name() {
  char name[kSystemThreadNameLimit + 1] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

std::size_t current_thread_stack_bytes() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t bytes = 0;
  if (pthread_attr_getstacksize(&attributes, &bytes) != 0) bytes = 0;
  pthread_attr_destroy(&attributes);
  return bytes;
}

}  // namespace tf
