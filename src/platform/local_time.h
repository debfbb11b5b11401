// The local calendar date of an instant, in the machine's time zone (the TZ
// environment variable when set, with its daylight-saving rules).
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace tf {

struct LocalDate {
  std::int64_t year = 0;  // proleptic Gregorian; 0 is 1 BC
  int month = 0;          // 1..12
  int day = 0;            // 1..31
};

// The local date of the instant `seconds` after 1970-01-01T00:00:00 UTC.
// TZ is read again on every call. Fails with the system error when the
// date cannot be represented (its year does not fit the C library's range).
Result<LocalDate> local_date(std::int64_t seconds);

}  // namespace tf
