// The lock order, checked as locks are taken. Every lock of the program has
// a rank: an order number, and whether it is innermost (no lock is taken
// while it is held). A thread may take a lock only when every lock it holds
// has a lower order and is not innermost; two locks of the same order are
// therefore never held together, and a lock of order 0 only ever alone.
//
// Debug builds keep a stack of the ranks each thread holds and abort with
// both locks' names on the first lock taken against the order, before it
// waits for the lock (so a wrong order fails even when it would not
// deadlock this time). Release builds (NDEBUG) compile the check out.
//
// Orders by layer: the shared application state's locks use 0 to 9 (see
// engine/app_state.h); the platform's own locks, below, are innermost and
// use 20 and up; the desktop shell's use 10 to 19.
#pragma once

#include <cstdint>
#include <string_view>

namespace tf {

struct LockRank {
  std::uint8_t order = 0;
  // No other lock is taken while this one is held.
  bool innermost = false;
  // Names the lock in the message of a broken order.
  std::string_view name;
};

// The platform's locks: each guards its own small state for a few
// instructions and calls nothing while holding it.
inline constexpr LockRank kWatcherLockRank{20, true, "watcher"};
inline constexpr LockRank kJobQueueLockRank{20, true, "job queue"};
inline constexpr LockRank kWakeChannelLockRank{20, true, "wake channel"};

// True when a thread holding a lock of rank `held` may take one of rank
// `taken`.
constexpr bool may_take_while_holding(const LockRank& held, const LockRank& taken) {
  return !held.innermost && held.order < taken.order;
}

// One lock held by the calling thread, recorded on its stack of held ranks
// from construction (made just before waiting for the lock) to destruction
// (just after releasing it). Locks may be released in any order. Does
// nothing in release builds.
class HeldRank {
 public:
#ifndef NDEBUG
  HeldRank(const LockRank& rank, const void* lock);
  HeldRank(HeldRank&& other) noexcept;
  ~HeldRank();
#else
  HeldRank(const LockRank&, const void*) {}
  HeldRank(HeldRank&&) noexcept = default;
#endif
  HeldRank(const HeldRank&) = delete;
  HeldRank& operator=(const HeldRank&) = delete;
  HeldRank& operator=(HeldRank&&) = delete;

#ifndef NDEBUG
 private:
  const void* lock_ = nullptr;  // null once moved from
#endif
};

// The number of locks the calling thread holds, as recorded; always 0 in
// release builds. For tests.
int held_lock_count();

}  // namespace tf
