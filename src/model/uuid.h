// UUIDs: the parser for the four text forms that identifiers of folders and
// rules may take, and random version-4 UUIDs in their lowercase hyphenated
// form for new identifiers and preview tokens.
//
// Accepted forms (hexadecimal digits in either case):
//   simple      0123456789abcdef0123456789abcdef              (32 characters)
//   hyphenated  01234567-89ab-cdef-0123-456789abcdef          (36)
//   braced      {01234567-89ab-cdef-0123-456789abcdef}        (38)
//   URN         urn:uuid:01234567-89ab-cdef-0123-456789abcdef (45; the
//               prefix in any letter case)
// Parsing never normalises an identifier: callers keep the text as written
// and compare identifiers as exact text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tf {

using UuidBytes = std::array<std::uint8_t, 16>;

// The 16 bytes of `text` in one of the accepted forms. Failures describe the
// first problem, e.g. "invalid UUID length: expected 32, 36, 38 or 45
// characters, found 8" or "invalid character in UUID: expected a hexadecimal
// digit, found `g` at position 3" (positions count bytes from 1).
Result<UuidBytes> parse_uuid(std::string_view text);

// The lowercase hyphenated form (36 characters).
std::string format_uuid(const UuidBytes& bytes);

// `random` with the version nibble set to 4 and the variant bits to RFC 4122.
UuidBytes make_uuid_v4(UuidBytes random);

// A new random version-4 UUID in lowercase hyphenated form. Fails only when
// the kernel's random source does (the system error alone).
Result<std::string> new_uuid_v4();

}  // namespace tf
