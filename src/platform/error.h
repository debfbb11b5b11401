// The error value every fallible function returns: a user-facing sentence
// plus the chain of causes that led to it, and Result<T>, which holds either
// a value or such an error. No exception crosses a module boundary.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tf {

struct Error {
  // The sentence shown to the user, usually ending with a period.
  std::string message;
  // Causes, outermost first; each is one sentence of its own.
  std::vector<std::string> causes;

  // The sentence followed by each cause after ": ".
  std::string full_text() const;
};

// An error with just a sentence.
Error make_error(std::string message);

// An error with a sentence and one cause.
Error make_error(std::string message, std::string cause);

// Puts `message` in front of `inner`: inner's sentence and causes become the
// causes of the new error.
Error wrap_error(Error inner, std::string message);

// The text of a system error: its English message followed by
// " (os error N)". Independent of the process locale.
std::string os_error_text(int errnum);

// An error whose sentence is the text of a system error.
Error os_error(int errnum);

bool operator==(const Error& a, const Error& b);

// Marker for a Result that carries no value.
struct Ok {};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

// A fallible operation with no value.
using Status = Result<Ok>;

inline Status ok_status() { return Ok{}; }

}  // namespace tf

// Returns the error of a Result-valued expression from the enclosing function.
#define TF_TRY_STATUS(expr)                    \
  do {                                         \
    auto tf_try_result_ = (expr);              \
    if (!tf_try_result_.ok())                  \
      return std::move(tf_try_result_).error(); \
  } while (false)
