// UTF-8 validity and lossy conversion, White_Space trimming, root-locale
// case mapping and character classes.
#include "model/text.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>

namespace tf {
namespace {

const std::string kFFFD(kReplacementCharacter);

struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Text, ValidityAndLossyConversionReplaceEachMaximalSubpart) {
  const Utf8Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80", true, "r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + kFFFD + "b"},
      {"\xE2\x82", false, kFFFD},                        // truncated 3-byte form: one
      {"\xE2\x82" "a", false, kFFFD + "a"},
      {"\xC0\xAF", false, kFFFD + kFFFD},                // overlong
      {"\xED\xA0\x80", false, kFFFD + kFFFD + kFFFD},    // surrogate
      {"\xF4\x90\x80\x80", false, kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\xF0\x9F\x98", false, kFFFD},
      {"\x80\x80", false, kFFFD + kFFFD},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes)));
  }
}

TEST(Text, NextCodePointDecodesAndSkipsIllFormedSequences) {
  const std::string text = "a\xC3\xA9\xE2\x82" "b";
  std::size_t offset = 0;
  EXPECT_EQ(next_code_point(text, offset), U'a');
  EXPECT_EQ(next_code_point(text, offset), U'\u00E9');
  EXPECT_EQ(next_code_point(text, offset), std::nullopt);
  EXPECT_EQ(offset, 5u);
  EXPECT_EQ(next_code_point(text, offset), U'b');
  EXPECT_EQ(offset, text.size());
}

TEST(Text, BlankMeansWhiteSpacePropertyOnly) {
  for (const char* blank : {"", " ", "\t\r\n", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8 \x0B"}) {
    EXPECT_TRUE(is_blank(blank)) << blank;
  }
  // A zero-width space and an ill-formed byte are not White_Space.
  for (const char* text : {"a", " a ", "\xE2\x80\x8B", "\xFF", " \xC2\xA0-"}) {
    EXPECT_FALSE(is_blank(text)) << text;
  }
  EXPECT_EQ(trim_white_space(" \xC2\xA0x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim_white_space("x"), "x");
}

TEST(Text, CaseMappingIsFullAndUsesTheRootLocale) {
  struct Case {
    std::string text, lower, upper;
  };
  const Case cases[] = {
      {"Quarterly Report (Final)", "quarterly report (final)", "QUARTERLY REPORT (FINAL)"},
      {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},                      // ß
      {"\xEF\xAC\x81le", "\xEF\xAC\x81le", "FILE"},                              // ligature fi
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91\xCE\xA3",                // ΟΔΟΣ ΣΑΣ
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1\xCF\x82",                // οδος σας
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91\xCE\xA3"},
      {"\xC3\x84rger", "\xC3\xA4rger", "\xC3\x84RGER"},
      {"", "", ""},
  };
  // A Turkish default locale must not change anything: I stays i, i stays I.
  const std::string previous = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_lower(c.text), c.lower);
    EXPECT_EQ(to_upper(c.text), c.upper);
  }
  EXPECT_EQ(to_lower("I"), "i");
  EXPECT_EQ(to_upper("i"), "I");
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ keeps its dot as a combining mark
  status = U_ZERO_ERROR;
  uloc_setDefault(previous.c_str(), &status);
}

// ASCII text is lowered without ICU: every ASCII character maps as it
// does inside a text that goes through ICU.
TEST(Text, AsciiLowersAsTheFullMappingDoes) {
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  const std::string accent = "\xC3\x89";  // É, so that ICU maps the whole text
  EXPECT_EQ(to_lower(ascii) + "\xC3\xA9", to_lower(ascii + accent));
  EXPECT_EQ(to_lower("ReadMe.TXT"), "readme.txt");
}

TEST(Text, CaseMappingOfIllFormedBytesWorksOnTheLossyText) {
  EXPECT_EQ(to_lower("A\xFF"), "a" + kFFFD);
}

TEST(Text, CharacterClasses) {
  struct Case {
    char32_t c;
    bool alphabetic, numeric;
  };
  const Case cases[] = {
      {U'a', true, false},       {U'\u00E9', true, false}, {U'\u4E2D', true, false},
      {U'5', false, true},       {U'\u0663', false, true},  // Arabic-Indic three, Nd
      {U'\u216B', true, true},   // Roman numeral twelve, Nl (also Alphabetic)
      {U'\u00BD', false, true},  // one half, No
      {U'_', false, false},      {U' ', false, false},      {U'-', false, false},
      {U'\U0001F600', false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric);
  }
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_FALSE(is_white_space(U'\u200B'));
}

TEST(Text, Utf8OfEncodesEveryLength) {
  EXPECT_EQ(utf8_of(U'_'), "_");
  EXPECT_EQ(utf8_of(U'\u00E9'), "\xC3\xA9");
  EXPECT_EQ(utf8_of(U'\u20AC'), "\xE2\x82\xAC");
  EXPECT_EQ(utf8_of(U'\U0001F600'), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tf
