// An owned file descriptor that is closed when its owner goes away, so that
// no early return can leak one. It is closed through the system-call table.
#pragma once

#include <utility>

#include "platform/system_calls.h"

namespace tf {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes the descriptor now; a failure of close(2) is ignored because
  // the descriptor is gone either way.
  void reset() {
    if (fd_ >= 0) sys().close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace tf
