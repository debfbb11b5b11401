// The wake channel: one flag for the waiting wake and the counts of the
// ends, under a lock the receiver waits on.
#include "platform/wake_channel.h"

#include <cassert>

#include "platform/app_lock.h"

namespace tf {
namespace detail {

// Guarded by the lock in WakeChannelCore; wake_waiting is the channel's one slot, so a second wake
// sent before a receive is dropped.
struct WakeChannelState {
  bool wake_waiting = false;
  int senders = 0;
  bool receiver_alive = true;
};

struct WakeChannelCore {
  OwningLock<WakeChannelState> state{kWakeChannelLockRank};
};

}  // namespace detail

// Counts itself as a sender; make_wake_channel builds the first one, so a new channel starts with
// senders == 1.
WakeSender::WakeSender(std::shared_ptr<detail::WakeChannelCore> core) : core_(std::move(core)) {
  ++core_->state.lock()->senders;
}

WakeSender::WakeSender(const WakeSender& other) : core_(other.core_) {
  if (core_ == nullptr) return;
  ++core_->state.lock()->senders;
}

WakeSender& WakeSender::operator=(const WakeSender& other) {
  if (this == &other) return *this;
  // The copy counts itself before the move below releases this sender's old end, so reassigning
  // within one channel goes n, n+1, n and never lets the receiver see zero senders.
  WakeSender copy(other);
  *this = std::move(copy);
  return *this;
}

// A move leaves the source's core_ null, so its destructor releases nothing and the count stays
// the same.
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
    auto state = core_->state.lock();
    assert(state->senders > 0);
    --state->senders;
  }
  // Notifies after the lock is dropped so a waiting receiver rechecks and can report disconnected
  // once the count reaches zero.
  core_->state.notify_all();
  core_.reset();
}

WakeSend WakeSender::send() const {
  if (core_ == nullptr) return WakeSend::no_receiver;
  {
    auto state = core_->state.lock();
    if (!state->receiver_alive) return WakeSend::no_receiver;
    if (state->wake_waiting) return WakeSend::coalesced;
    state->wake_waiting = true;
  }
  core_->state.notify_all();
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
    auto state = core_->state.lock();
    // Only receive_until waits on the lock, so no notify is needed; later sends see receiver_alive
    // false and return no_receiver.
    state->receiver_alive = false;
    state->wake_waiting = false;
  }
  core_.reset();
}

WakeReceive WakeReceiver::receive_until(std::chrono::steady_clock::time_point deadline) {
  assert(core_ != nullptr && "receive on a moved-from receiver");
  auto state = core_->state.lock();
  state.wait_until(deadline, [&] { return state->wake_waiting || state->senders == 0; });
  // The wake is checked first, so a wake sent just before the last sender went is still delivered
  // as woken.
  if (state->wake_waiting) {
    state->wake_waiting = false;
    return WakeReceive::woken;
  }
  if (state->senders == 0) return WakeReceive::disconnected;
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
