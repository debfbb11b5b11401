// The application lock: a mutex with the value it guards and a poisoned
// flag. A guard destroyed while an exception unwinds (more uncaught
// exceptions than when it was taken) marks the lock poisoned, because the
// value may have been left half-changed; from then on every taker gets the
// lock error instead of the value.
#pragma once

#include <cassert>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/error.h"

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
    Guard(AppLock& owner, std::unique_lock<std::mutex> hold)
        : owner_(&owner), hold_(std::move(hold)), uncaught_at_take_(std::uncaught_exceptions()) {}

    AppLock* owner_;
    std::unique_lock<std::mutex> hold_;  // released after ~Guard has marked any poison
    int uncaught_at_take_;
  };

  AppLock() = default;
  explicit AppLock(T value) : value_(std::move(value)) {}
  AppLock(const AppLock&) = delete;
  AppLock& operator=(const AppLock&) = delete;

  // Waits for the lock. A poisoned lock is released again at once and gives
  // the lock error.
  Result<Guard> lock() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (poisoned_) return application_lock_error();
    return Guard(*this, std::move(hold));
  }

  // True once a holder ended abnormally. For diagnostics and tests only.
  bool poisoned() {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace tf
