// Capped reading of a regular file that never follows a link and never
// waits on a FIFO.
#include "platform/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace tf {
namespace {

TEST(ReadRegularFilePrefixTest, ReadsUpToTheCap) {
  testing::TempFolder dir;
  testing::write_file(dir / "f", "abcdef");
  testing::write_file(dir / "empty", "");
  struct Case {
    std::string name;
    std::size_t cap;
    std::string expected;
  };
  // Traced caps: 6 returns all six bytes, 5 gives "abcde", and 0 gives an empty string that still
  // counts as a read. An empty file gives an empty value, not a missing one.
  for (const Case& c : std::vector<Case>{{"f", 100, "abcdef"}, {"f", 6, "abcdef"}, {"f", 5, "abcde"},
                                         {"f", 0, ""}, {"empty", 10, ""}}) {
    auto read = read_regular_file_prefix(dir / c.name, c.cap);
    ASSERT_TRUE(read.ok()) << read.error().full_text();
    // The outer Result carries errors. The inner optional is empty only when the entry is not a
    // regular file.
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, c.expected) << c.name << " " << c.cap;
  }
}

TEST(ReadRegularFilePrefixTest, OtherEntriesAreNotRegular) {
  testing::TempFolder dir;
  testing::write_file(dir / "f", "x");
  std::filesystem::create_directory(dir / "d");
  std::filesystem::create_symlink(dir / "f", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Each of these succeeds with no value. The link is not followed although it points at a regular
  // file, the FIFO is not waited on, and /dev/zero is a character device.
  for (const std::string& path : {dir / "d", dir / "link", dir / "fifo", std::string("/dev/zero")}) {
    auto read = read_regular_file_prefix(path, 10);
    ASSERT_TRUE(read.ok()) << path << ": " << read.error().full_text();
    EXPECT_FALSE(read->has_value()) << path;
  }
  auto missing = read_regular_file_prefix(dir / "missing", 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full_text(), "No such file or directory (os error 2)");
  // The string keeps all three bytes, so the embedded NUL reaches the read and is refused with
  // EINVAL.
  auto nul = read_regular_file_prefix(std::string("a\0b", 3), 10);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().full_text(), "Invalid argument (os error 22)");
}

}  // namespace
}  // namespace tf
