// Rename templates: validation in its order of checks, token values, local
// dates under different time zones, and the checks of the rendered name.
#include "model/rename_template.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace tf {
namespace {

// The length is counted in bytes, and the rows below show that a template made only of White_Space
// also gets this message.
constexpr const char* kLength = "A rename template must contain between 1 and 240 bytes.";
constexpr const char* kUnbalanced = "Unbalanced rename token.";
constexpr const char* kUnclosed = "Unclosed rename token.";
constexpr const char* kNotPath = "Rename templates must produce a filename, not a path.";
constexpr const char* kColon = "A colon is only allowed inside a supported rename token.";
constexpr const char* kOutOfRange = "File modification date is out of range.";
constexpr const char* kNotPortable = "The rename result is not a portable, visible filename: ";

// Sets TZ for one test and restores the previous value afterwards.
class TimeZone {
 public:
  // Saves the current TZ if one is set, then installs the new value. tzset makes the C library
  // re-read TZ, so local-time conversion follows it.
  explicit TimeZone(const char* tz) {
    if (const char* old = ::getenv("TZ")) previous_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Puts back the saved TZ, or removes TZ if none was set, then calls tzset again so later tests
  // see the earlier zone.
  ~TimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was unset, which tells the destructor to unset it rather than restore a value.
  std::optional<std::string> previous_;
};

// Returns "" on success, so rows can write "" for an accepted template.
std::string message_of(const Status& status) { return status ? "" : status.error().full_text(); }

// Each row holds the message of the first failing check, and the table comments mark where order
// decides the outcome. For example, 240 letters plus "{" fails on length before the open brace is
// seen, and "{bogus}{name" reports the unknown token rather than the unclosed one.
TEST(RenameTemplate, ValidationReportsTheFirstFailureInOrder) {
  struct Case {
    std::string text;
    std::string message;  // empty when accepted
  };
  const Case cases[] = {
      {std::string(240, 'a'), ""},
      {std::string(235, 'a') + "{ext}", ""},
      {std::string(241, 'a'), kLength},
      {std::string(240, 'a') + "{", kLength},  // length before the token scan
      {"", kLength},
      {"   ", kLength},
      {"\xE3\x80\x80\t", kLength},  // White_Space only
      {"}{name}", kUnbalanced},
      {"}{bogus}", kUnbalanced},  // scan order: the stray brace comes first
      {"{name}}", kNotPath},
      {"a}b", kNotPath},
      {"{name", kUnclosed},
      {"{name}{", kUnclosed},
      {"{bogus}{name", "Unknown rename token: {bogus}"},
      {"{Name}", "Unknown rename token: {Name}"},
      {"{date}", "Unknown rename token: {date}"},
      {"{}", "Unknown rename token: {}"},
      {"{na{me}", "Unknown rename token: {na{me}"},
      {"{name}/x", kNotPath},
      {"a\tb", kNotPath},
      {"a\xC2\x85" "b", kNotPath},  // C1 control NEL
      {"a\x7F" "b", kNotPath},
      {"\\*?\"<>|", kNotPath},
      {"\xFF{name}", kNotPath},     // not UTF-8
      {"a:b}", kNotPath},           // the stray brace before the colon
      {"a:/{name}", kNotPath},      // reserved characters before the colon
      {"a:b{ext}", kColon},
      {"{name}:", kColon},
      {"{name:upper}{ext}", ""},
      {"{name:lower}-{name:snake}-{name:kebab}-{name}{ext}", ""},
      {"{year}-{month}-{day} {name}{ext}", ""},
      {"r\xC3\xA9sum\xC3\xA9 {name} \xF0\x9F\x98\x80", ""},
      {"{name} ", ""},  // refused only once rendered
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(validate_rename_template(c.text)), c.message) << c.text;
  }
}

// split_file_name splits at the last dot, dropping the dot from the extension. A name that starts
// with its only dot, and "..", have no extension, while a trailing dot gives an empty extension.
TEST(RenameTemplate, SplitsNamesAtTheLastDot) {
  struct Case {
    std::string name, stem;
    // An optional keeps "no dot" (nullopt) apart from "dot with nothing after" ("").
    std::optional<std::string> extension;
  };
  const Case cases[] = {
      {"archive.tar.gz", "archive.tar", "gz"},
      {".profile", ".profile", std::nullopt},
      {"report.", "report", ""},
      {"README", "README", std::nullopt},
      {"..", "..", std::nullopt},
      {"a.PDF", "a", "PDF"},
  };
  for (const Case& c : cases) {
    const FileNameParts parts = split_file_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.extension) << c.name;
  }
}

// join_name_words lowercases the text and breaks it at spaces, parentheses, hyphens and
// underscores, dropping empty words. So "  --a--b--  " becomes "a-b" and "___" becomes "". Digits
// and numeric characters stay part of words, "MyFile" is not split at its capital, and the
// separator can be any code point, written as UTF-8.
TEST(RenameTemplate, JoinsNameWords) {
  struct Case {
    std::string text;
    char32_t separator;
    std::string joined;
  };
  const Case cases[] = {
      {"Quarterly Report (Final)", U'_', "quarterly_report_final"},
      {"Quarterly Report (Final)", U'-', "quarterly-report-final"},
      {"MyFile", U'_', "myfile"},
      {"  --a--b--  ", U'-', "a-b"},
      {"___", U'_', ""},
      {"", U'_', ""},
      {"Invoice_2024 \xE2\x85\xAB \xC2\xBD", U'_', "invoice_2024_\xE2\x85\xBB_\xC2\xBD"},  // Ⅻ -> ⅻ, ½
      {"\xC3\x9C" "ber \xC3\x84pfel", U'-', "\xC3\xBC" "ber-\xC3\xA4pfel"},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xE3\x83\x86\xE3\x82\xAD", U'_',
       "\xE6\x97\xA5\xE6\x9C\xAC_\xE3\x83\x86\xE3\x82\xAD"},
      {"a b", U'\u00B7', "a\xC2\xB7" "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_name_words(c.text, c.separator), c.joined) << c.text;
  }
}

// 2024-03-05T07:08:09Z
constexpr std::int64_t kMarch5 = 1709622489;

// One row: a template, a source path, and either the expected name or the expected full error
// text, chosen by ok.
struct RenderCase {
  std::string template_text;
  std::string path;
  std::string expected;  // the name, or the error text
  bool ok;
};

// Renders at the kMarch5 time unless a row passes another. On success it compares the name; on
// failure it compares the full error text and checks there are no causes.
void expect_renders(const RenderCase& c, std::int64_t seconds = kMarch5, std::uint32_t nanos = 0) {
  const Result<std::string> result = render_rename_template(c.template_text, c.path, seconds, nanos);
  if (c.ok) {
    ASSERT_TRUE(result.ok()) << c.template_text << " on " << c.path << ": "
                             << result.error().full_text();
    EXPECT_EQ(*result, c.expected) << c.template_text << " on " << c.path;
  } else {
    // *result is streamed only when the assertion fails, and at that point result holds a name.
    ASSERT_FALSE(result.ok()) << c.template_text << " on " << c.path << " gave " << *result;
    EXPECT_EQ(result.error().full_text(), c.expected) << c.template_text << " on " << c.path;
    EXPECT_TRUE(result.error().causes.empty());
  }
}

// Name tokens work on the stem from split_file_name. Case tokens use full case mapping, snake and
// kebab use join_name_words, and {ext} adds the dot and extension or nothing. The rendered name
// must then pass the portable rule, so {name} of ".profile" fails while "a{name}{ext}b" passes.
TEST(RenameTemplate, RendersNameTokens) {
  // Pins local time to UTC, so the render does not depend on the machine's zone.
  const TimeZone utc("UTC0");
  const std::string quarterly = "/in/Quarterly Report (Final).PDF";
  const RenderCase cases[] = {
      {"{name:snake}", quarterly, "quarterly_report_final", true},
      {"{name:kebab}", quarterly, "quarterly-report-final", true},
      {"{name:upper}", quarterly, "QUARTERLY REPORT (FINAL)", true},
      {"{name:lower}", quarterly, "quarterly report (final)", true},
      {"x{ext}", quarterly, "x.PDF", true},
      {"{name:snake}{ext}", quarterly, "quarterly_report_final.PDF", true},
      {"{name}", "/in/.profile", std::string(kNotPortable) + ".profile", false},  // hidden names are refused...
      {"a{name}{ext}b", "/in/.profile", "a.profileb", true},  // ...{ext} is empty
      {"{name}", "/in/archive.tar.gz", "archive.tar", true},
      {"{name}{ext}x", "/in/report.", "report.x", true},
      {"{name:upper}{ext}", "/in/stra\xC3\x9F" "e.txt", "STRASSE.txt", true},
      {"{name:lower}{ext}", "/in/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91\xCE\xA3.txt",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1\xCF\x82.txt", true},
      // Braces that come from the name are inserted, never read as tokens.
      {"{name}{ext}", "/in/a{year}b.txt", "a{year}b.txt", true},
      {"{name}", "relative-name", "relative-name", true},
      {"{name}{ext}", "/in/a.\xFF", "a", true},  // an extension that is not text is dropped
      {"{name}-{name}", "/in/" + std::string(120, 'n') + ".txt",
       std::string(kNotPortable) + std::string(120, 'n') + "-" + std::string(120, 'n'), false},
  };
  for (const RenderCase& c : cases) expect_renders(c);
}

// Each template here is valid but renders a name that fails the portable rule. The error repeats
// the rendered name, so an empty render leaves only the message prefix.
TEST(RenameTemplate, RenderedNamesMustBePortable) {
  const TimeZone utc("UTC0");
  const RenderCase cases[] = {
      {"{name:snake}", "/in/___.txt", kNotPortable, false},  // empty result
      {"{name} ", "/in/a.txt", std::string(kNotPortable) + "a ", false},
      {"{name}.", "/in/a.txt", std::string(kNotPortable) + "a.", false},
      {"con{ext}", "/in/a.txt", std::string(kNotPortable) + "con.txt", false},
      {"{name}", "/in/a:b.txt", std::string(kNotPortable) + "a:b", false},
      {"{name}", "/in/a\\b.txt", std::string(kNotPortable) + "a\\b", false},
  };
  for (const RenderCase& c : cases) expect_renders(c);
}

// Given a time out of range, the checks run in order: the template first, then the file name taken
// from the path, then the time.
TEST(RenameTemplate, FailuresComeInOrder) {
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  // The template first, then the name, then the date.
  expect_renders({"{nope}", "", "Unknown rename token: {nope}", false}, huge);
  for (const char* path : {"", "/", "/in/..", "/in/\xFF.txt"}) {
    // An empty path, the root, "..", and a name that is not UTF-8 all yield this same message.
    expect_renders({"x", path, "Invalid filename.", false}, huge);
  }
  // An out-of-range date fails even without a date token.
  expect_renders({"x", "/in/a.txt", kOutOfRange, false}, huge);
  expect_renders({"x", "/in/a.txt", kOutOfRange, false}, std::numeric_limits<std::int64_t>::min());
  // A nanosecond count of one billion, a whole second, is refused even at time zero.
  expect_renders({"x", "/in/a.txt", kOutOfRange, false}, 0, 1'000'000'000);
}

// {year}, {month} and {day} come from the local date of seconds plus nanos in the TZ in force.
// Month and day have two digits; the year has at least four.
TEST(RenameTemplate, DatesAreTheLocalDateOfTheModification) {
  constexpr std::int64_t kNewYearsEve = 1704065400;  // 2023-12-31T23:30:00Z
  const RenderCase eve = {"{year}-{month}-{day}", "/in/a.txt", "", true};
  {
    const TimeZone utc("UTC0");
    expect_renders({eve.template_text, eve.path, "2023-12-31", true}, kNewYearsEve);
    expect_renders({eve.template_text, eve.path, "2024-03-05", true}, kMarch5);
    // 1969-12-31T23:59:59.5Z
    expect_renders({eve.template_text, eve.path, "1969-12-31", true}, -1, 500'000'000);
    // Years keep at least four digits.
    expect_renders({"{year}", eve.path, "0099", true}, -59042995200);  // 0099-01-01
  }
  {
    // POSIX TZ strings flip the sign, so "-1" is one hour east of UTC and 23:30Z on New Year's Eve
    // is already January 1 there.
    const TimeZone ahead("<+01>-1");  // one hour ahead of UTC
    expect_renders({eve.template_text, eve.path, "2024-01-01", true}, kNewYearsEve);
  }
  {
    // Central European time with its daylight-saving rules.
    const TimeZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
    // In summer this zone is two hours ahead, so 22:30Z on June 30 is 00:30 on July 1.
    expect_renders({eve.template_text, eve.path, "2024-07-01", true}, 1719786600);  // 22:30Z, summer
    // In winter it is one hour ahead, so 22:30Z on January 30 is 23:30 the same day.
    expect_renders({eve.template_text, eve.path, "2024-01-30", true}, 1706653800);  // 22:30Z, winter
  }
}

}  // namespace
}  // namespace tf
