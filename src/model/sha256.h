// SHA-256 digests written as text: the one digest helper behind the rule
// revision and the fingerprint key.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace tf {

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits, most
// significant nibble of each byte first. Fails only when the digest library
// does: "Cannot compute a SHA-256 digest."
Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace tf
