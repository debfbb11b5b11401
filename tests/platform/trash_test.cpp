// Sending files to the trash. GIO reads the home and data folders once per
// process, so the case that really trashes a file runs in a child process
// (this same program, started again) whose HOME and XDG_DATA_HOME point
// into a scratch folder on the file system of the test files: the user's
// own trash is never touched.
#include "platform/trash.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_folder.h"

extern char** environ;

namespace tf {
namespace {

using tf::testing::entry_exists;
using tf::testing::read_file;
using tf::testing::TempFolder;
using tf::testing::write_file;

constexpr const char* kChildFile = "TIDYFRAME_TEST_TRASH_FILE";
constexpr const char* kChildResult = "TIDYFRAME_TEST_TRASH_RESULT";

// In the child: trash the file, write "ok" or the error to the result file
// and end before any test runs.
const bool trash_child_done = [] {
  const char* file = std::getenv(kChildFile);
  const char* result = std::getenv(kChildResult);
  if (file == nullptr || result == nullptr) return false;
  Status trashed = trash_file(file);
  write_file(result, trashed.ok() ? std::string("ok") : trashed.error().full_text());
  std::fflush(nullptr);
  std::_Exit(0);
}();

// Runs this program again with `overrides` added to its environment and
// returns its exit status, or -1.
int run_child(const std::vector<std::string>& overrides) {
  std::vector<std::string> env_text(overrides);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    bool replaced = false;
    for (const std::string& o : overrides) {
      if (text.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) env_text.push_back(text);
  }
  std::vector<char*> envp;
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string list_only = "--gtest_list_tests";
  char* argv[] = {program.data(), list_only.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(TrashTest, MovesTheFileIntoTheHomeTrash) {
  ASSERT_FALSE(trash_child_done);
  TempFolder scratch;
  ASSERT_TRUE(scratch.ok());
  ASSERT_EQ(::mkdir((scratch / "home").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((scratch / "files").c_str(), 0700), 0);
  std::string file = scratch / "files/report.txt";
  write_file(file, "contents");
  int status = run_child({"HOME=" + (scratch / "home"), "XDG_DATA_HOME=" + (scratch / "home/data"),
                          std::string(kChildFile) + "=" + file,
                          std::string(kChildResult) + "=" + (scratch / "result")});
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_file(scratch / "result"), "ok");
  EXPECT_FALSE(entry_exists(file));
  EXPECT_EQ(read_file(scratch / "home/data/Trash/files/report.txt"), "contents");
  std::optional<std::string> info = read_file(scratch / "home/data/Trash/info/report.txt.trashinfo");
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(info->find("Path=" + file), std::string::npos);
}

TEST(TrashTest, FailureOnAFileSystemWithoutTrashLeavesTheFile) {
  TempFolder shm("/dev/shm");
  if (!shm.ok()) GTEST_SKIP() << "no /dev/shm";
  std::string file = shm / "report.txt";
  write_file(file, "contents");
  Status trashed = trash_file(file);
  ASSERT_FALSE(trashed.ok());
  EXPECT_EQ(trashed.error().message, "Trashing on system internal mounts is not supported");
  EXPECT_EQ(read_file(file), "contents");
}

TEST(TrashTest, TestsCanStandInForTheTrash) {
  std::string seen;
  {
    ScopedTrashReplacement replaced([&](std::string_view path) {
      seen = path;
      return Status(make_error("Trash unavailable."));
    });
    EXPECT_EQ(trash_file("/nowhere/x.txt").error(), make_error("Trash unavailable."));
  }
  EXPECT_EQ(seen, "/nowhere/x.txt");
  EXPECT_FALSE(trash_file("/nowhere/x.txt").ok());  // the real trash again: no such file
}

TEST(TrashTest, MissingFileIsAnError) {
  TempFolder scratch;
  ASSERT_TRUE(scratch.ok());
  Status trashed = trash_file(scratch / "missing.txt");
  ASSERT_FALSE(trashed.ok());
  EXPECT_FALSE(trashed.error().message.empty());
}

}  // namespace
}  // namespace tf
