// Random bytes from the kernel's random source, for identifiers that must
// not be guessed or repeated (UUIDs, preview tokens, temporary names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/error.h"

namespace tf {

// Fills `out` with random bytes from getrandom(2). Waits for the kernel's
// pool to be seeded; fails with the system error alone.
Status fill_random_bytes(std::span<std::uint8_t> out);

// `count` characters drawn from the 62 ASCII letters and digits, each
// equally likely (bytes that would favour some are drawn again), from
// fill_random_bytes. Fails with its error.
Result<std::string> random_letters_and_digits(std::size_t count);

}  // namespace tf
