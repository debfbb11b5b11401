// getrandom(2) behind fill_random_bytes, and random names drawn from it.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <string_view>

namespace tf {
namespace {

constexpr std::string_view kLettersAndDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The largest multiple of 62 a byte can hold: bytes at or above it would
// favour the first characters.
constexpr unsigned kUnbiasedByteLimit = 256 / kLettersAndDigits.size() * kLettersAndDigits.size();
static_assert(kUnbiasedByteLimit == 248);

}  // namespace

Status fill_random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  return ok_status();
}

Result<std::string> random_letters_and_digits(std::size_t count) {
  std::string out;
  out.reserve(count);
  while (out.size() < count) {
    std::uint8_t bytes[16];
    TF_TRY_STATUS(fill_random_bytes(bytes));
    for (std::uint8_t byte : bytes) {
      if (out.size() == count) break;
      if (byte < kUnbiasedByteLimit) out += kLettersAndDigits[byte % kLettersAndDigits.size()];
    }
  }
  return out;
}

}  // namespace tf
