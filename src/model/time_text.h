// RFC 3339 text of UTC instants, the one form in which times are stored and
// exchanged: "2024-03-05T07:08:09+00:00", with a fraction of 3, 6 or 9 digits
// (the fewest that show the sub-second part exactly) only when that part is
// not zero, and the offset always written "+00:00", never "Z".
#pragma once

#include <cstdint>
#include <string>

namespace tf {

// The instant `seconds` (floor, may be negative) plus `nanos` after
// 1970-01-01T00:00:00 UTC. Years 0 to 9999 have four digits; other years
// are written with their sign and at least four digits ("+10000", "-0001").
// Precondition: nanos < 1,000,000,000.
std::string format_rfc3339_utc(std::int64_t seconds, std::uint32_t nanos);

// The system clock now, as format_rfc3339_utc writes it.
std::string utc_now_rfc3339();

}  // namespace tf
