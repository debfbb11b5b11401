// The running program's path, as login startup writes it.
#include "platform/program_path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tf {
namespace {

// Compares with /proc/self/exe as resolved by canonical, so the check holds however the test
// binary was started. It also requires an absolute path to a regular file.
TEST(ProgramPath, IsTheRunningProgramFileWhereverItWasStartedFrom) {
  const std::string path = running_program_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_TRUE(std::filesystem::path(path).is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST(ProgramPath, ReplacedProgramKeepsThePathItWasStartedFrom) {
  struct Case {
    const char* link_text;
    const char* path;
  };
  // A replaced program's link text ends in " (deleted)". Only that exact suffix is dropped, so
  // spaces in a name are kept and a "(deleted)" inside a folder name stays.
  const Case cases[] = {
      {"/usr/bin/tidyframe", "/usr/bin/tidyframe"},
      {"/usr/bin/tidyframe (deleted)", "/usr/bin/tidyframe"},
      {"/home/ann/.local/bin/tidy frame (deleted)", "/home/ann/.local/bin/tidy frame"},
      {"/opt/(deleted)/tidyframe", "/opt/(deleted)/tidyframe"},
  };
  for (const Case& c : cases) EXPECT_EQ(program_path_from_link_text(c.link_text), c.path) << c.link_text;
}

}  // namespace
}  // namespace tf
