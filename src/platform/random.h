// Random bytes from the kernel's random source, for identifiers that must
// not be guessed or repeated (UUIDs, preview tokens).
#pragma once

#include <cstdint>
#include <span>

#include "platform/error.h"

namespace tf {

// Fills `out` with random bytes from getrandom(2). Waits for the kernel's
// pool to be seeded; fails with the system error alone.
Status fill_random_bytes(std::span<std::uint8_t> out);

}  // namespace tf
