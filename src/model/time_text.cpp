// RFC 3339 UTC formatting on the proleptic Gregorian calendar, and the
// system clock's time in that form.
#include "model/time_text.h"

#include <cassert>
#include <chrono>
#include <cstdio>

namespace tf {
namespace {

// The year is a signed 64-bit count, so negative years and years past 9999 fit; month runs 1 to 12
// and day 1 to 31.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The calendar date of a count of days since 1970-01-01 (H. Hinnant's
// days-to-civil algorithm, exact over the whole int64 range used here).
CivilDate civil_from_days(std::int64_t days) {
  // The shift makes each computed year begin in March, so February and its leap day come last; an
  // era is 400 years of 146097 days, and subtracting 146096 first makes the division round down
  // for negative days.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // mp counts months from March (0 is March, 11 is February); the month line maps mp 10 to 1 and
  // mp 11 to 2, and those two months add one to the year.
  const std::uint64_t mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// C++ division truncates toward zero, so a nonzero remainder with mixed signs steps the quotient
// down: floor_div(-1, 86400) is -1, giving 1969-12-31 with second_of_day 86399.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string format_rfc3339_utc(std::int64_t seconds, std::uint32_t nanos) {
  assert(nanos < 1'000'000'000u);
  const std::int64_t days = floor_div(seconds, 86400);
  // Because days is floored, second_of_day always lies in 0..86399, even for negative seconds.
  const std::int64_t second_of_day = seconds - days * 86400;
  const CivilDate date = civil_from_days(days);

  char year[32];
  if (date.year >= 0 && date.year <= 9999) {
    // Printing the sign apart from the absolute value keeps four digits after it; %04lld alone
    // would print -1 as "-001".
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
  } else {
    std::snprintf(year, sizeof year, "%c%04lld", date.year < 0 ? '-' : '+',
                  static_cast<long long>(date.year < 0 ? -date.year : date.year));
  }
  char text[96];
  std::snprintf(text, sizeof text, "%s-%02u-%02uT%02d:%02d:%02d", year, date.month, date.day,
                static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                static_cast<int>(second_of_day % 60));
  std::string out = text;
  if (nanos != 0) {
    char fraction[16];
    // Examples: 500,000,000 gives ".500", 1,500,000 gives ".001500" and 7 gives ".000000007".
    if (nanos % 1'000'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03u", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06u", nanos / 1'000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09u", nanos);
    }
    out += fraction;
  }
  out += "+00:00";
  return out;
}

std::string utc_now_rfc3339() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  // floor rather than duration_cast keeps the whole seconds at or before the instant even before
  // 1970, so the remainder stays in 0..999,999,999 as format_rfc3339_utc requires.
  const auto seconds = floor<std::chrono::seconds>(since_epoch);
  const auto nanos = duration_cast<nanoseconds>(since_epoch - seconds);
  return format_rfc3339_utc(static_cast<std::int64_t>(seconds.count()), static_cast<std::uint32_t>(nanos.count()));
}

}  // namespace tf
