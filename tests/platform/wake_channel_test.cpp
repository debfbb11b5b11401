// The wake channel: coalescing wakes, receiving until a deadline, and what
// each end learns when the other is gone.
#include "platform/wake_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace tf {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(WakeChannelTest, WakesCoalesceIntoOne) {
  auto [sender, receiver] = make_wake_channel();
  EXPECT_EQ(sender.send(), WakeSend::queued);
  EXPECT_EQ(sender.send(), WakeSend::coalesced);
  WakeSender second = sender;
  EXPECT_EQ(second.send(), WakeSend::coalesced);

  EXPECT_EQ(receiver.receive_for(milliseconds(0)), WakeReceive::woken);
  EXPECT_EQ(receiver.receive_for(milliseconds(0)), WakeReceive::timed_out);
  // Taking the wake makes room for the next one.
  EXPECT_EQ(second.send(), WakeSend::queued);
  EXPECT_EQ(receiver.receive_for(milliseconds(0)), WakeReceive::woken);
}

TEST(WakeChannelTest, ReceiveWaitsUntilItsDeadlineOrAWake) {
  auto [sender, receiver] = make_wake_channel();
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + milliseconds(20)), WakeReceive::timed_out);
  // A deadline already past still takes a waiting wake.
  ASSERT_EQ(sender.send(), WakeSend::queued);
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() - seconds(1)), WakeReceive::woken);

  // A wake sent by another thread ends a long wait.
  std::thread other([sender = sender] { EXPECT_NE(sender.send(), WakeSend::no_receiver); });
  EXPECT_EQ(receiver.receive_for(seconds(60)), WakeReceive::woken);
  other.join();
}

TEST(WakeChannelTest, ReceiverLearnsWhenTheLastSenderIsGone) {
  auto [sender, receiver] = make_wake_channel();
  {
    WakeSender copy = sender;
    ASSERT_EQ(copy.send(), WakeSend::queued);
    WakeSender dropped = std::move(sender);
  }
  // The waiting wake comes first, then the loss of every sender.
  EXPECT_EQ(receiver.receive_for(seconds(60)), WakeReceive::woken);
  EXPECT_EQ(receiver.receive_for(seconds(60)), WakeReceive::disconnected);
}

TEST(WakeChannelTest, LastSenderGoingAwayEndsAWaitInProgress) {
  auto [sender, receiver] = make_wake_channel();
  std::thread other([sender = std::move(sender)]() mutable { WakeSender gone = std::move(sender); });
  EXPECT_EQ(receiver.receive_for(seconds(60)), WakeReceive::disconnected);
  other.join();
}

TEST(WakeChannelTest, SendersLearnWhenTheReceiverIsGone) {
  auto [sender, receiver] = make_wake_channel();
  ASSERT_EQ(sender.send(), WakeSend::queued);
  { WakeReceiver gone = std::move(receiver); }
  EXPECT_EQ(sender.send(), WakeSend::no_receiver);
  WakeSender copy = sender;
  EXPECT_EQ(copy.send(), WakeSend::no_receiver);
  WakeSender moved_from = std::move(copy);
  EXPECT_EQ(copy.send(), WakeSend::no_receiver);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace tf
