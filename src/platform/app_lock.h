// Locks that own what they guard, so that the data cannot be reached
// without holding the lock. Each has a rank in the lock order
// (lock_order.h), checked in debug builds as it is taken.
//
// AppLock: the application lock, with a poisoned flag. A guard destroyed
// while an exception unwinds (more uncaught exceptions than when it was
// taken) marks the lock poisoned, because the value may have been left
// half-changed; from then on every taker gets the lock error instead of the
// value.
//
// OwningLock: the same without poisoning, for state whose holders cannot
// leave it half-changed; it also lets a holder wait for the state to change
// (a condition variable that belongs to the lock).
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/error.h"
#include "platform/lock_order.h"

namespace tf {

// "An application lock failed. Restart Tidyframe before continuing.", no cause.
Error application_lock_error();

// The value of a lock that guards no data of its own (it orders work).
struct NoLockedValue {};

template <typename T>
class AppLock {
 public:
  // Holds the lock while it lives; gives access to the value.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          held_(std::move(other.held_)),
          hold_(std::move(other.hold_)),
          uncaught_at_take_(other.uncaught_at_take_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > uncaught_at_take_) owner_->poisoned_ = true;
    }

    T& operator*() const {
      assert(owner_ != nullptr);
      return owner_->value_;
    }
    T* operator->() const {
      assert(owner_ != nullptr);
      return &owner_->value_;
    }

   private:
    friend class AppLock;
    Guard(AppLock& owner, HeldRank held, std::unique_lock<std::mutex> hold)
        : owner_(&owner),
          held_(std::move(held)),
          hold_(std::move(hold)),
          uncaught_at_take_(std::uncaught_exceptions()) {}

    AppLock* owner_;
    HeldRank held_;
    std::unique_lock<std::mutex> hold_;  // released after ~Guard has marked any poison
    int uncaught_at_take_;
  };

  explicit AppLock(const LockRank& rank) : rank_(rank) {}
  AppLock(const LockRank& rank, T value) : rank_(rank), value_(std::move(value)) {}
  AppLock(const AppLock&) = delete;
  AppLock& operator=(const AppLock&) = delete;

  // Waits for the lock. A poisoned lock is released again at once and gives
  // the lock error.
  Result<Guard> lock() {
    HeldRank held(rank_, this);
    std::unique_lock<std::mutex> hold(mutex_);
    if (poisoned_) return application_lock_error();
    return Guard(*this, std::move(held), std::move(hold));
  }

  // True once a holder ended abnormally. For diagnostics and tests only.
  bool poisoned() {
    HeldRank held(rank_, this);
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

 private:
  const LockRank rank_;
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;  // only read or written with mutex_ held
};

template <typename T>
class OwningLock {
 public:
  // Holds the lock while it lives; gives access to the value.
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Releases the lock until `ready()` holds (checked with the lock held)
    // and another thread has called notify_all, or until `deadline` passes.
    // Answers `ready()` as last checked.
    template <typename Clock, typename Duration, typename Ready>
    bool wait_until(std::chrono::time_point<Clock, Duration> deadline, Ready ready) {
      return owner_->changed_.wait_until(hold_, deadline, std::move(ready));
    }
    template <typename Ready>
    void wait(Ready ready) {
      owner_->changed_.wait(hold_, std::move(ready));
    }

   private:
    friend class OwningLock;
    Guard(OwningLock& owner, HeldRank held, std::unique_lock<std::mutex> hold)
        : owner_(&owner), held_(std::move(held)), hold_(std::move(hold)) {}

    OwningLock* owner_;
    HeldRank held_;
    std::unique_lock<std::mutex> hold_;
  };

  explicit OwningLock(const LockRank& rank) : rank_(rank) {}
  OwningLock(const LockRank& rank, T value) : rank_(rank), value_(std::move(value)) {}
  OwningLock(const OwningLock&) = delete;
  OwningLock& operator=(const OwningLock&) = delete;

  // Waits for the lock.
  Guard lock() {
    HeldRank held(rank_, this);
    std::unique_lock<std::mutex> hold(mutex_);
    return Guard(*this, std::move(held), std::move(hold));
  }

  // Wakes every holder waiting for the value to change; called after
  // changing it (with or without the lock held).
  void notify_all() { changed_.notify_all(); }

 private:
  const LockRank rank_;
  std::mutex mutex_;
  std::condition_variable changed_;
  T value_{};
};

}  // namespace tf
