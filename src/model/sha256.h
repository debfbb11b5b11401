// SHA-256 digests, raw and written as text: the one digest helper behind the
// rule revision and the fingerprint key.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tf {

// The 32 bytes of a SHA-256 digest.
using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `bytes`. Fails only when the digest library does:
// "Cannot compute a SHA-256 digest." The library's digest is looked up once
// per process and shared by every thread.
Result<Sha256Digest> sha256(std::string_view bytes);

// A digest as 64 lowercase hexadecimal digits, most significant nibble of
// each byte first.
std::string digest_hex(const Sha256Digest& digest);

// sha256 of `bytes` as digest_hex writes it.
Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace tf
