// The walk limits and name filter shared by folder scans and native watches.
#include "platform/scan_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace tf {
namespace {

TEST(ScanLimitsTest, NameFilterSkipsHiddenAndTemporaryNames) {
  struct Case {
    std::string name;
    bool skipped;
  };
  const Case cases[] = {
      {"a.txt", false},
      {"A.TXT", false},
      {".hidden", true},
      {".git", true},
      {".", true},
      {"x.tmp", true},
      {"y.PART", true},
      {"video.mp4.crdownload", true},
      {"report.Partial", true},
      {"file.download", true},
      {"notes.TEMP", true},
      {"tmp", false},             // no dot before the suffix
      {"x.tmpl", false},          // suffix must end the name
      {"part", false},
      {"x.tmp.txt", false},
      {"caf\xc3\xa9.tmp", true},  // valid UTF-8 with a non-ASCII letter
      {"\xff.hidden", false},     // not valid UTF-8: never skipped
      {".\xff", false},
      {"x\xed\xa0\x80.tmp", false},  // an encoded surrogate is not valid UTF-8
      {"x\xc0\xae.tmp", false},      // overlong form
      {"x\xe2\x82.tmp", false},      // truncated sequence
      {"x.tm\xc4\xb0p", false},      // LATIN CAPITAL I WITH DOT does not lower to "i" alone
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_skipped_entry_name(c.name), c.skipped) << c.name;
}

TEST(ScanLimitsTest, DepthLimitByMode) {
  EXPECT_EQ(walk_depth_limit(true), 64);
  EXPECT_EQ(walk_depth_limit(false), 1);
  // A recursive walk enters folders down to depth 63 (their entries are at
  // 64); a flat walk enters only the root.
  EXPECT_TRUE(walk_enters_directory(0, false));
  EXPECT_FALSE(walk_enters_directory(1, false));
  EXPECT_TRUE(walk_enters_directory(63, true));
  EXPECT_FALSE(walk_enters_directory(64, true));
}

}  // namespace
}  // namespace tf
