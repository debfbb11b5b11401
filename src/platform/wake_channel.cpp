// The wake channel: one flag for the waiting wake, counts of the ends, and
// a condition variable the receiver waits on.
#include "platform/wake_channel.h"

#include <cassert>
#include <condition_variable>
#include <mutex>

namespace tf {
namespace detail {

struct WakeChannelCore {
  std::mutex mutex;
  std::condition_variable changed;
  bool wake_waiting = false;  // guarded by mutex
  int senders = 0;            // guarded by mutex
  bool receiver_alive = true;  // guarded by mutex
};

}  // namespace detail

WakeSender::WakeSender(std::shared_ptr<detail::WakeChannelCore> core) : core_(std::move(core)) {
  std::lock_guard<std::mutex> hold(core_->mutex);
  ++core_->senders;
}

WakeSender::WakeSender(const WakeSender& other) : core_(other.core_) {
  if (core_ == nullptr) return;
  std::lock_guard<std::mutex> hold(core_->mutex);
  ++core_->senders;
}

WakeSender& WakeSender::operator=(const WakeSender& other) {
  if (this == &other) return *this;
  WakeSender copy(other);
  *this = std::move(copy);
  return *this;
}

WakeSender::WakeSender(WakeSender&& other) noexcept : core_(std::move(other.core_)) {}

WakeSender& WakeSender::operator=(WakeSender&& other) noexcept {
  if (this == &other) return *this;
  release();
  core_ = std::move(other.core_);
  return *this;
}

WakeSender::~WakeSender() { release(); }

void WakeSender::release() {
  if (core_ == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(core_->mutex);
    assert(core_->senders > 0);
    --core_->senders;
  }
  core_->changed.notify_all();
  core_.reset();
}

WakeSend WakeSender::send() const {
  if (core_ == nullptr) return WakeSend::no_receiver;
  {
    std::lock_guard<std::mutex> hold(core_->mutex);
    if (!core_->receiver_alive) return WakeSend::no_receiver;
    if (core_->wake_waiting) return WakeSend::coalesced;
    core_->wake_waiting = true;
  }
  core_->changed.notify_all();
  return WakeSend::queued;
}

WakeReceiver::WakeReceiver(std::shared_ptr<detail::WakeChannelCore> core) : core_(std::move(core)) {}

WakeReceiver::WakeReceiver(WakeReceiver&& other) noexcept : core_(std::move(other.core_)) {}

WakeReceiver& WakeReceiver::operator=(WakeReceiver&& other) noexcept {
  if (this == &other) return *this;
  release();
  core_ = std::move(other.core_);
  return *this;
}

WakeReceiver::~WakeReceiver() { release(); }

void WakeReceiver::release() {
  if (core_ == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(core_->mutex);
    core_->receiver_alive = false;
    core_->wake_waiting = false;
  }
  core_.reset();
}

WakeReceive WakeReceiver::receive_until(std::chrono::steady_clock::time_point deadline) {
  assert(core_ != nullptr && "receive on a moved-from receiver");
  std::unique_lock<std::mutex> hold(core_->mutex);
  core_->changed.wait_until(hold, deadline, [&] { return core_->wake_waiting || core_->senders == 0; });
  if (core_->wake_waiting) {
    core_->wake_waiting = false;
    return WakeReceive::woken;
  }
  if (core_->senders == 0) return WakeReceive::disconnected;
  return WakeReceive::timed_out;
}

WakeReceive WakeReceiver::receive_for(std::chrono::steady_clock::duration timeout) {
  return receive_until(std::chrono::steady_clock::now() + timeout);
}

std::pair<WakeSender, WakeReceiver> make_wake_channel() {
  auto core = std::make_shared<detail::WakeChannelCore>();
  return {WakeSender(core), WakeReceiver(core)};
}

}  // namespace tf
