// The debug-build record of the locks each thread holds, and the check made
// before each lock is taken.
#include "platform/lock_order.h"

#include <cstdio>
#include <cstdlib>

namespace tf {

#ifndef NDEBUG
namespace {

// rank points at the caller's LockRank, which must outlive the hold. lock is the address that
// finds this entry again when the lock is released.
struct HeldLock {
  const LockRank* rank;
  const void* lock;
};

// More locks than any path of the program holds at once.
constexpr int kMostHeldLocks = 16;

struct HeldLocks {
  HeldLock locks[kMostHeldLocks];
  int count = 0;
};

// Per thread: each thread checks only the locks it holds itself.
thread_local HeldLocks t_held;

[[noreturn]] void broken_order(const LockRank& held, const LockRank& taken) {
  std::fprintf(stderr,
               "Lock order broken: taking the %.*s lock (order %d%s) while holding the %.*s lock (order %d%s)\n",
               static_cast<int>(taken.name.size()), taken.name.data(), taken.order,
               taken.innermost ? ", innermost" : "", static_cast<int>(held.name.size()), held.name.data(),
               held.order, held.innermost ? ", innermost" : "");
  std::abort();
}

}  // namespace

HeldRank::HeldRank(const LockRank& rank, const void* lock) : lock_(lock) {
  // Every held lock is checked, not only the last one taken, because locks may be released in any
  // order.
  for (int i = 0; i < t_held.count; ++i) {
    if (!may_take_while_holding(*t_held.locks[i].rank, rank)) broken_order(*t_held.locks[i].rank, rank);
  }
  // Checked before the push, so the array is never written past its end.
  if (t_held.count == kMostHeldLocks) {
    std::fputs("Lock order: more locks held at once than recorded\n", stderr);
    std::abort();
  }
  t_held.locks[t_held.count++] = HeldLock{&rank, lock};
}

// The moved-from object is left null so that its destructor does not remove the entry a second
// time.
HeldRank::HeldRank(HeldRank&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }

HeldRank::~HeldRank() {
  if (lock_ == nullptr) return;
  // The search starts from the top, where the latest lock sits. Later entries shift down one
  // place, which keeps the rest of the stack in the order taken.
  for (int i = t_held.count - 1; i >= 0; --i) {
    if (t_held.locks[i].lock != lock_) continue;
    for (int j = i + 1; j < t_held.count; ++j) t_held.locks[j - 1] = t_held.locks[j];
    --t_held.count;
    return;
  }
  std::fputs("Lock order: a lock released that was not recorded as held\n", stderr);
  std::abort();
}

int held_lock_count() { return t_held.count; }

#else

int held_lock_count() { return 0; }

#endif

}  // namespace tf
