// The UUID text forms accepted for identifiers, the parser's refusals, and
// version-4 generation.
#include "model/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tf {
namespace {

// The sixteen bytes that every accepted form below must parse to, in the order their hex pairs are
// written.
constexpr UuidBytes kExpected = {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                                 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};

// The four forms are 32 plain hex digits, 36 with hyphens, 38 with braces around that, and 45 with
// a urn:uuid: prefix. Hex digits and the prefix may be in any case, even mixed within one text.
TEST(UuidTest, AcceptsTheFourFormsInEitherCase) {
  for (std::string_view text : {
           "67e5504410b1426f9247bb680e5fe0c8",
           "67E5504410B1426F9247BB680E5FE0C8",
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67E55044-10b1-426F-9247-BB680E5fe0c8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
           "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
           "Urn:Uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
       }) {
    Result<UuidBytes> parsed = parse_uuid(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().full_text();
    EXPECT_EQ(*parsed, kExpected) << text;
  }
}

// The byte length picks the form before any character is read, so wrong lengths are refused first.
// Positions count bytes from 1: the last of 32 characters is position 32, the first hyphen of the
// 36-character form is position 9, and the two-byte letter starts at 31.
TEST(UuidTest, RefusalsNameTheFirstProblem) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "invalid UUID length: expected 32, 36, 38 or 45 characters, found 0"},
      {"67e55044", "invalid UUID length: expected 32, 36, 38 or 45 characters, found 8"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid UUID length: expected 32, 36, 38 or 45 characters, found 31"},
      {"67e5504410b1426f9247bb680e5fe0c8 ", "invalid UUID length: expected 32, 36, 38 or 45 characters, found 33"},
      {"67e5504410b1426f9247bb680e5fe0cg",
       "invalid character in UUID: expected a hexadecimal digit, found `g` at position 32"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8", ""},  // a valid control
      {"67e55044010b1-426f-9247-bb680e5fe0c8", "invalid UUID: expected `-` at position 9, found `0`"},
      {"67e55044-10b1-426f-9247-bb680e5fe0-8", "invalid character in UUID: expected a hexadecimal digit, found `-` at position 35"},
      {"(67e55044-10b1-426f-9247-bb680e5fe0c8)", "invalid UUID: a 38-character UUID must be enclosed in braces"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8 ", "invalid UUID: a 38-character UUID must be enclosed in braces"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0x8}",
       "invalid character in UUID: expected a hexadecimal digit, found `x` at position 36"},
      {"uri:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid UUID: a 45-character UUID must begin with `urn:uuid:`"},
      {"urn:uuid:67e55044-10b1-426f-9247_bb680e5fe0c8", "invalid UUID: expected `-` at position 33, found `_`"},
      // Non-ASCII bytes count as bytes and are shown as such.
      {"67e5504410b1426f9247bb680e5fe0\xC3\xA9", "invalid character in UUID: expected a hexadecimal digit, found byte 0xC3 at position 31"},
      // The hyphenated form's hyphens are not accepted in the simple form.
      {"67e55044-10b1426f9247bb680e5fe0c", "invalid character in UUID: expected a hexadecimal digit, found `-` at position 9"},
  };
  for (const Case& c : cases) {
    Result<UuidBytes> parsed = parse_uuid(c.text);
    // An empty message marks a row that must parse, showing that the hyphen positions in the
    // neighbouring rows are otherwise right.
    if (c.message.empty()) {
      EXPECT_TRUE(parsed.ok()) << c.text;
      continue;
    }
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().full_text(), c.message) << c.text;
  }
}

TEST(UuidTest, VersionFourIsLowercaseHyphenatedAndFresh) {
  std::set<std::string> seen;
  // Each of 64 identifiers must be 36 lower-case characters with version 4 at index 14 and a
  // variant digit 8, 9, a or b at index 19. It must also survive a parse and format round trip
  // unchanged and differ from every earlier one.
  for (int i = 0; i < 64; ++i) {
    Result<std::string> id = new_uuid_v4();
    ASSERT_TRUE(id.ok()) << id.error().full_text();
    ASSERT_EQ(id->size(), 36u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef-"), std::string::npos) << *id;
    EXPECT_EQ((*id)[14], '4') << *id;                                        // version
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;  // variant
    Result<UuidBytes> parsed = parse_uuid(*id);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(format_uuid(*parsed), *id);
    EXPECT_TRUE(seen.insert(*id).second) << "repeated " << *id;
  }
}

// make_uuid_v4 overwrites only the version nibble and the variant bits. All-ones bytes keep every
// other bit set, which gives 4fff and bfff, while zero bytes give 4000 and 8000.
TEST(UuidTest, VersionBitsOverrideTheRandomBytes) {
  UuidBytes all_ones;
  all_ones.fill(0xff);
  EXPECT_EQ(format_uuid(make_uuid_v4(all_ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(format_uuid(make_uuid_v4(UuidBytes{})), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace tf
