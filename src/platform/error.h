// The error value every fallible function returns: a user-facing sentence
// plus the chain of causes that led to it, and Result<T, E>, which holds
// either a value or such an error (or an error of another type E). No
// exception crosses a module boundary.
#pragma once

#include <cassert>
#include <optional>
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

// Either a value of type T or an error of type E. Result<void, E> carries
// no value: it is success or an error.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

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

  const E& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  // Success.
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const E& error() const& {
    assert(!ok());
    return *error_;
  }
  E&& error() && {
    assert(!ok());
    return *std::move(error_);
  }

 private:
  std::optional<E> error_;
};

// A fallible operation with no value.
using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace tf

// Returns the error of a Result-valued expression from the enclosing
// function; on success the value, if any, is dropped.
#define TF_TRY_STATUS(expr)                    \
  do {                                         \
    auto tf_try_result_ = (expr);              \
    if (!tf_try_result_.ok())                  \
      return std::move(tf_try_result_).error(); \
  } while (false)

// Declares `var` in the enclosing scope holding the value of the Result
// `expr`, moved out of it; on failure returns the error from the enclosing
// function instead (which may return a Result of another value type with
// the same error type). A statement of its own, never the body of an
// unbraced if or loop.
#define TF_TRY(var, ...) TF_TRY_WITH_(TF_TRY_NAME_(tf_try_result_, __COUNTER__), var, __VA_ARGS__)
#define TF_TRY_NAME_(prefix, counter) TF_TRY_JOIN_(prefix, counter)
#define TF_TRY_JOIN_(prefix, counter) prefix##counter
#define TF_TRY_WITH_(result, var, ...)                \
  auto result = (__VA_ARGS__);                        \
  if (!result.ok()) return std::move(result).error(); \
  auto var = std::move(result).value()
