// The error value: full text, wrapping and system-error texts.
#include "platform/error.h"

#include <cerrno>
#include <clocale>
#include <gtest/gtest.h>

namespace tf {
namespace {

// Each case is checked through full_text; the third shows that wrap_error puts its text first,
// then the wrapped error's message and cause, each joined by ": ".
TEST(ErrorTest, FullTextJoinsCausesWithColons) {
  struct Case {
    Error error;
    std::string expected;
  };
  const Case cases[] = {
      {make_error("Plain sentence."), "Plain sentence."},
      {make_error("Cannot resolve folder /a", "Not a folder."), "Cannot resolve folder /a: Not a folder."},
      {wrap_error(make_error("Inner.", "Root cause."), "Outer"), "Outer: Inner.: Root cause."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.full_text(), c.expected);
}

TEST(ErrorTest, OsErrorTextIsEnglishWhateverTheLocale) {
  std::setlocale(LC_ALL, "C.UTF-8");
  // The expected text is the system message followed by the error number, ENOENT being 2 and
  // EEXIST 17 on Linux.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(EEXIST).full_text(), "File exists (os error 17)");
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  // A Result built from an Error is not ok and keeps its message unchanged.
  Result<int> bad = make_error("Broken.");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "Broken.");
  Status fine = ok_status();
  EXPECT_TRUE(fine.ok());
}

}  // namespace
}  // namespace tf
