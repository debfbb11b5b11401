// Answers that jobs of the blocking pool wait for from the main thread, such
// as the choice made in a native save dialog. Closing ends every wait,
// answered or not, and refuses later ones, so that the shell can join its
// job pool at exit while a dialog is still open: the main loop that would
// have answered it has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/app_lock.h"

namespace tf {

inline constexpr LockRank kAnswerWaitsLockRank{10, true, "answer waits"};

template <typename T>
class AnswerWaits {
 public:
  // Gives the answer; callable once, from any thread, also after the waits
  // were closed (the answer is then dropped).
  using Answer = std::function<void(T)>;

  // Calls `hand_over` with the function that gives the answer (typically
  // hands it to the main thread), then waits for that answer. std::nullopt
  // when the waits are closed before it comes; once closed, `hand_over` is
  // not called at all.
  std::optional<T> ask(const std::function<void(Answer)>& hand_over) {
    std::uint64_t ticket = 0;
    {
      auto waits = waits_.lock();
      if (waits->closed) return std::nullopt;
      ticket = waits->next_ticket++;
      waits->answers.emplace(ticket, std::nullopt);
    }
    hand_over([this, ticket](T value) { give(ticket, std::move(value)); });
    auto waits = waits_.lock();
    auto it = waits->answers.find(ticket);
    waits.wait([&] { return it->second.has_value() || waits->closed; });
    std::optional<T> answered = std::move(it->second);
    waits->answers.erase(it);
    return answered;
  }

  // Ends every wait; later asks are refused.
  void close() {
    waits_.lock()->closed = true;
    waits_.notify_all();
  }

 private:
  void give(std::uint64_t ticket, T value) {
    {
      auto waits = waits_.lock();
      auto it = waits->answers.find(ticket);
      if (it == waits->answers.end()) return;
      it->second.emplace(std::move(value));
    }
    waits_.notify_all();
  }

  struct Waits {
    std::uint64_t next_ticket = 0;
    // The answer of each ask still waiting, once given.
    std::map<std::uint64_t, std::optional<T>> answers;
    bool closed = false;
  };
  OwningLock<Waits> waits_{kAnswerWaitsLockRank};
};

}  // namespace tf
