// The engine's wake channel: a bounded channel of capacity one whose
// messages carry no data. Sending never blocks; a wake sent while one is
// already waiting is dropped, so wakes coalesce and the receiver sees one.
// Senders are counted: the receiver learns when the last one is gone, and
// each sender learns when the receiver is gone.
#pragma once

#include <chrono>
#include <memory>
#include <utility>

namespace tf {

namespace detail {
struct WakeChannelCore;
}

class WakeSender;
class WakeReceiver;

// A new empty channel with one sending and the receiving end.
std::pair<WakeSender, WakeReceiver> make_wake_channel();

// What one send did.
enum class WakeSend {
  queued,      // the channel was empty; the wake now waits for the receiver
  coalesced,   // a wake was already waiting; this one was dropped
  no_receiver  // the receiving end no longer exists
};

// What one receive found.
enum class WakeReceive {
  woken,         // a wake was waiting or arrived before the deadline
  timed_out,     // the deadline passed without a wake
  disconnected  // no wake waits and no sending end exists any more
};

// A sending end. Copying it makes another sending end of the same channel.
class WakeSender {
 public:
  WakeSender(const WakeSender& other);
  WakeSender& operator=(const WakeSender& other);
  WakeSender(WakeSender&& other) noexcept;
  WakeSender& operator=(WakeSender&& other) noexcept;
  ~WakeSender();

  // Offers one wake without blocking. A moved-from sender reports
  // no_receiver.
  WakeSend send() const;

 private:
  friend std::pair<WakeSender, WakeReceiver> make_wake_channel();
  explicit WakeSender(std::shared_ptr<detail::WakeChannelCore> core);
  void release();

  std::shared_ptr<detail::WakeChannelCore> core_;
};

// The one receiving end; it can be moved but not copied. Destroying it
// tells every sender that nobody listens any more.
class WakeReceiver {
 public:
  WakeReceiver(WakeReceiver&& other) noexcept;
  WakeReceiver& operator=(WakeReceiver&& other) noexcept;
  WakeReceiver(const WakeReceiver&) = delete;
  WakeReceiver& operator=(const WakeReceiver&) = delete;
  ~WakeReceiver();

  // Waits until a wake is available, every sender is gone, or `deadline`
  // (on the steady clock) passes. A waiting wake is taken before the loss
  // of the senders is reported.
  WakeReceive receive_until(std::chrono::steady_clock::time_point deadline);
  WakeReceive receive_for(std::chrono::steady_clock::duration timeout);

 private:
  friend std::pair<WakeSender, WakeReceiver> make_wake_channel();
  explicit WakeReceiver(std::shared_ptr<detail::WakeChannelCore> core);
  void release();

  std::shared_ptr<detail::WakeChannelCore> core_;
};

}  // namespace tf
