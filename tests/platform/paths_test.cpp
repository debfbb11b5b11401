// Entry status without following links, and canonical paths read back from
// an O_PATH descriptor, on real temporary folders.
#include "platform/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "support/bind_mount.h"
#include "support/call_hooks.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using tf::testing::TempFolder;

class PlatformPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
    std::ofstream(dir / "real/file.txt") << "12345";
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "real/file.txt").c_str(), (dir / "file-link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  }

  TempFolder dir;
};

TEST_F(PlatformPaths, EntryStatusDoesNotFollowTheLastLink) {
  struct Case {
    std::string name;
    EntryType type;
  };
  const Case cases[] = {
      {"real", EntryType::directory},     {"real/file.txt", EntryType::regular_file},
      {"link", EntryType::symlink},       {"file-link", EntryType::symlink},
      {"fifo", EntryType::other},         {"link/file.txt", EntryType::regular_file},
  };
  for (const Case& c : cases) {
    const Result<FileStat> status = read_entry_status(dir / c.name);
    ASSERT_TRUE(status.ok()) << c.name;
    EXPECT_EQ(status->type(), c.type) << c.name;
    const Result<std::optional<FileStat>> maybe = read_entry_status_if_exists(dir / c.name);
    ASSERT_TRUE(maybe.ok() && maybe->has_value()) << c.name;
    EXPECT_EQ((*maybe)->inode, status->inode);
  }
}

TEST_F(PlatformPaths, EntryStatusReportsSizeAndModificationTime) {
  const std::string file = dir / "real/file.txt";
  // 1969-12-31T23:59:59.5Z: floor seconds and a non-negative fraction.
  const timespec times[2] = {{0, UTIME_OMIT}, {-1, 500'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const Result<FileStat> status = read_entry_status(file);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->size, 5u);
  EXPECT_EQ(status->modified_seconds, -1);
  EXPECT_EQ(status->modified_nanos, 500'000'000u);
}

TEST_F(PlatformPaths, MissingEntriesAndBadPaths) {
  EXPECT_EQ(read_entry_status(dir / "absent").error().full_text(),
            "No such file or directory (os error 2)");
  const Result<std::optional<FileStat>> missing = read_entry_status_if_exists(dir / "absent/x");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  // Not-a-directory on the way is an error, not a missing entry.
  EXPECT_EQ(read_entry_status_if_exists(dir / "real/file.txt/x").error().full_text(),
            "Not a directory (os error 20)");
  // A NUL byte never reaches the kernel, where it would cut the path short.
  const std::string with_nul = dir / std::string("real\0/file.txt", 14);
  EXPECT_EQ(read_entry_status(with_nul).error().full_text(), "Invalid argument (os error 22)");
  EXPECT_EQ(read_entry_status_if_exists(with_nul).error().full_text(),
            "Invalid argument (os error 22)");
  EXPECT_EQ(canonical_path(with_nul, CanonicalTarget::any).error().full_text(),
            "Invalid argument (os error 22)");
}

TEST_F(PlatformPaths, CanonicalPathFollowsParentLinksOnly) {
  struct Case {
    std::string name;
    CanonicalTarget target;
    std::string canonical;  // relative to the folder; empty for an error
    std::string error;
  };
  const Case cases[] = {
      {"real", CanonicalTarget::directory, "real", ""},
      {"real//", CanonicalTarget::directory, "real", ""},
      // A trailing slash makes the kernel follow a link at the end.
      {"link/", CanonicalTarget::directory, "real", ""},
      {"link", CanonicalTarget::directory, "", "Not a directory (os error 20)"},
      {"link", CanonicalTarget::any, "link", ""},  // the link itself, not its target
      {"link/file.txt", CanonicalTarget::any, "real/file.txt", ""},
      {"real/file.txt", CanonicalTarget::directory, "", "Not a directory (os error 20)"},
      {"file-link", CanonicalTarget::any, "file-link", ""},
      {"absent", CanonicalTarget::any, "", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    const Result<std::string> result = canonical_path(dir / c.name, c.target);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().full_text();
      EXPECT_EQ(*result, dir / c.canonical) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().full_text(), c.error) << c.name;
    }
  }
}

EntryIdentity identity_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return EntryIdentity{st.st_dev, st.st_ino};
}

// The identities of `path` and of each folder above it, by path.
std::vector<EntryIdentity> identities_up_from(std::string path) {
  std::vector<EntryIdentity> identities{identity_of(path)};
  while (path != "/") {
    path = path.substr(0, path.rfind('/'));
    if (path.empty()) path = "/";
    identities.push_back(identity_of(path));
  }
  return identities;
}

bool lists(const std::vector<EntryIdentity>& lineage, const EntryIdentity& identity) {
  return std::find(lineage.begin(), lineage.end(), identity) != lineage.end();
}

TEST_F(PlatformPaths, FolderLineageListsTheFoldersAbove) {
  ASSERT_EQ(::mkdir((dir / "real/deeper").c_str(), 0700), 0);
  const Result<std::vector<EntryIdentity>> lineage = folder_lineage(dir / "real/deeper");
  ASSERT_TRUE(lineage.ok()) << lineage.error().full_text();
  EXPECT_EQ(*lineage, identities_up_from(dir / "real/deeper"));
  EXPECT_EQ(folder_lineage(dir / "link").error().full_text(),
            "Too many levels of symbolic links (os error 40)");
  // Where statx is missing or refused, mounts are not looked through; any
  // other failure of it is the system error.
  for (int err : {ENOSYS, EPERM, EIO}) {
    const testing::ScopedCallHook hook(
        [err](const testing::CallInfo& info) { return info.call == testing::Call::statx ? err : 0; });
    const Result<std::vector<EntryIdentity>> refused = folder_lineage(dir / "real/deeper");
    if (err == EIO) {
      EXPECT_EQ(refused.error().full_text(), "Input/output error (os error 5)");
    } else {
      ASSERT_TRUE(refused.ok()) << err << ": " << refused.error().full_text();
      EXPECT_EQ(*refused, *lineage);
    }
  }
}

// ".." from the root of a bind mount of a subfolder leaves the mount, so
// the folders above the subfolder are found through the mount that shows
// the whole file system. A subfolder mounted onto itself is looked through
// once.
TEST_F(PlatformPaths, FolderLineageListsTheFoldersAboveAMountedSubfolder) {
  const std::string subfolder = dir / "real/the sub";
  ASSERT_EQ(::mkdir(subfolder.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((subfolder + "/deeper").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "alias").c_str(), 0700), 0);
  const testing::ScopedBindMount alias(subfolder, dir / "alias");
  if (alias.refusal()) GTEST_SKIP() << *alias.refusal();
  const testing::ScopedBindMount onto_itself(subfolder, subfolder);
  ASSERT_FALSE(onto_itself.refusal()) << *onto_itself.refusal();

  const Result<std::vector<EntryIdentity>> lineage = folder_lineage(dir / "alias/deeper");
  ASSERT_TRUE(lineage.ok()) << lineage.error().full_text();
  // The folders the path leads through come first...
  std::vector<EntryIdentity> expected = identities_up_from(dir / "alias/deeper");
  ASSERT_GE(lineage->size(), expected.size());
  EXPECT_EQ(std::vector<EntryIdentity>(lineage->begin(), lineage->begin() + expected.size()), expected);
  // ...then those above the subfolder.
  EXPECT_TRUE(lists(*lineage, identity_of(dir / "real")));
  EXPECT_EQ(identity_of(dir / "alias"), identity_of(subfolder));

  const Result<std::vector<EntryIdentity>> itself = folder_lineage(subfolder);
  ASSERT_TRUE(itself.ok()) << itself.error().full_text();
  EXPECT_EQ(std::vector<EntryIdentity>(itself->begin(), itself->begin() + 2),
            (std::vector<EntryIdentity>{identity_of(subfolder), identity_of(dir / "real")}));
}

}  // namespace
}  // namespace tf
