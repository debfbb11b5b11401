// Opening a folder by a path without links: through openat2, and through
// the component walk that stands in for it where the kernel lacks openat2.
#include "platform/open_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "support/call_hooks.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using namespace tf::testing;

class OpenFolderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    std::filesystem::create_directories(root_ / "real/inner");
    write_file(root_ / "real/file.txt", "x");
    std::filesystem::create_directory_symlink(root_ / "real", root_ / "link");
    // The walk stands in when openat2 is missing.
    if (GetParam()) {
      hook_.emplace([](const CallInfo& call) { return call.call == Call::openat2 ? ENOSYS : 0; });
    }
  }

  TempFolder root_;
  std::optional<ScopedCallHook> hook_;
};

TEST_P(OpenFolderTest, OpensTheFolderThePathNames) {
  for (const std::string& path : {root_ / "real/inner", root_ / "real//inner/", root_.path()}) {
    SCOPED_TRACE(path);
    UniqueFd folder;
    ASSERT_EQ(open_folder_without_links(path, folder), 0);
    struct stat opened {};
    struct stat named {};
    ASSERT_EQ(::fstat(folder.get(), &opened), 0);
    ASSERT_EQ(::stat(path.c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
    EXPECT_EQ(opened.st_dev, named.st_dev);
    EXPECT_EQ(::fsync(folder.get()), 0);  // readable: a folder that is flushed needs more than O_PATH
  }
}

TEST_P(OpenFolderTest, RefusesLinksAnywhereAndNamesOtherFailures) {
  struct Case {
    std::string path;
    int errnum;
  };
  const Case cases[] = {
      {root_ / "link", ELOOP},           // the folder itself is a link
      {root_ / "link/inner", ELOOP},     // a folder above it is
      {root_ / "missing", ENOENT},
      {root_ / "real/file.txt", ENOTDIR},
      {"relative/path", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    UniqueFd folder;
    EXPECT_EQ(open_folder_without_links(c.path, folder), c.errnum);
    EXPECT_FALSE(folder.valid());
  }
}

// Opened for *at calls only (O_PATH: the descriptor cannot be flushed), a
// folder need not be readable, and links are refused the same way.
TEST_P(OpenFolderTest, PathOnlyOpensForAtCallsAndRefusesLinksToo) {
  UniqueFd folder;
  ASSERT_EQ(open_folder_without_links(root_ / "real", folder, FolderAccess::path_only), 0);
  struct stat inner {};
  EXPECT_EQ(::fstatat(folder.get(), "inner", &inner, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISDIR(inner.st_mode));
  EXPECT_EQ(::fsync(folder.get()), -1);
  EXPECT_EQ(errno, EBADF);
  UniqueFd linked;
  EXPECT_EQ(open_folder_without_links(root_ / "link/inner", linked, FolderAccess::path_only), ELOOP);
  EXPECT_FALSE(linked.valid());

  if (::geteuid() == 0) return;  // permission bits do not bind root
  ASSERT_EQ(::chmod((root_ / "real").c_str(), 0300), 0);
  UniqueFd sealed;
  EXPECT_EQ(open_folder_without_links(root_ / "real", sealed), EACCES);
  EXPECT_EQ(open_folder_without_links(root_ / "real", sealed, FolderAccess::path_only), 0);
  ASSERT_EQ(::chmod((root_ / "real").c_str(), 0700), 0);
}

INSTANTIATE_TEST_SUITE_P(Openat2OrWalk, OpenFolderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "walk" : "openat2"; });

}  // namespace
}  // namespace tf
