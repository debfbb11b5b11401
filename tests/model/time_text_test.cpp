// RFC 3339 UTC text: calendar arithmetic, the shortest exact fraction and
// the "+00:00" offset.
#include "model/time_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tf {
namespace {

// Each row gives epoch seconds, nanoseconds and the expected text. The fraction is cut to the
// fewest groups of three digits that keep it exact: 500'000'000 gives .500, 123'000 gives .000123,
// and 1 needs all nine digits. For -1 with 500'000'000, the nanos add to the earlier second, which
// gives 23:59:59.500 on the previous day. Years past 9999 take a plus sign and years before 0 a
// minus sign.
TEST(TimeText, FormatsUtcWithTheShortestExactFraction) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1709622489, 0, "2024-03-05T07:08:09+00:00"},
      {1709208005, 0, "2024-02-29T12:00:05+00:00"},
      {1709622489, 500'000'000, "2024-03-05T07:08:09.500+00:00"},
      {1709622489, 120'000'000, "2024-03-05T07:08:09.120+00:00"},
      {1709622489, 123'000, "2024-03-05T07:08:09.000123+00:00"},
      {1709622489, 1, "2024-03-05T07:08:09.000000001+00:00"},
      {1709622489, 999'999'900, "2024-03-05T07:08:09.999999900+00:00"},
      {-1, 500'000'000, "1969-12-31T23:59:59.500+00:00"},
      {253402300799, 0, "9999-12-31T23:59:59+00:00"},
      {253402300800, 0, "+10000-01-01T00:00:00+00:00"},
      {-62167219200, 0, "0000-01-01T00:00:00+00:00"},
      {-62167219201, 0, "-0001-12-31T23:59:59+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_rfc3339_utc(c.seconds, c.nanos), c.text) << c.seconds << " " << c.nanos;
  }
}

TEST(TimeText, NowIsTheSystemClockInThatForm) {
  // Whole seconds compare as text while the year has four digits.
  const auto whole_seconds = [] {
    // floor rounds toward the earlier whole second, and zero nanos make the first 19 characters
    // the date and time without a fraction.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return format_rfc3339_utc(std::chrono::floor<std::chrono::seconds>(now).count(), 0).substr(0, 19);
  };
  // Two clock reads bracket the reading under test, so its whole-second prefix must sort between
  // theirs.
  const std::string before = whole_seconds();
  const std::string now = utc_now_rfc3339();
  const std::string after = whole_seconds();
  EXPECT_LE(before, now.substr(0, 19));
  EXPECT_LE(now.substr(0, 19), after);
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
}

}  // namespace
}  // namespace tf
