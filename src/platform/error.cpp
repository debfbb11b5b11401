// Error values and the locale-independent text of system errors.
#include "platform/error.h"

#include <cstring>

namespace tf {

// Appends each cause after ": " in order; for example, the sentence "Copy failed." with causes
// ["Disk full."] gives "Copy failed.: Disk full.".
std::string Error::full_text() const {
  std::string text = message;
  for (const std::string& cause : causes) {
    text += ": ";
    text += cause;
  }
  return text;
}

Error make_error(std::string message) { return Error{std::move(message), {}}; }

Error make_error(std::string message, std::string cause) {
  return Error{std::move(message), {std::move(cause)}};
}

// The inner sentence becomes the first cause, followed by the inner causes; wrapping {"B", ["C"]}
// in "A" gives {"A", ["B", "C"]}, shown as "A: B: C".
Error wrap_error(Error inner, std::string message) {
  Error outer{std::move(message), {}};
  outer.causes.reserve(inner.causes.size() + 1);
  outer.causes.push_back(std::move(inner.message));
  for (std::string& cause : inner.causes) outer.causes.push_back(std::move(cause));
  return outer;
}

std::string os_error_text(int errnum) {
  // strerrordesc_np returns null for numbers it has no text for, which then read "Unknown error".
  const char* description = strerrordesc_np(errnum);
  std::string text = description ? description : "Unknown error";
  text += " (os error " + std::to_string(errnum) + ")";
  return text;
}

Error os_error(int errnum) { return make_error(os_error_text(errnum)); }

bool operator==(const Error& a, const Error& b) {
  return a.message == b.message && a.causes == b.causes;
}

}  // namespace tf
