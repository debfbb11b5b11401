// The mount table: parsing mountinfo lines with their escapes, and the
// real table listing the mount of the root folder.
#include "platform/mount_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/call_hooks.h"

namespace tf {
namespace {

TEST(MountTable, LinesAreParsedWithTheirEscapesUndone) {
  const std::string text =
      "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "90 27 254:0 /home/a\\040b/tab\\011nl\\012bs\\134 /mnt/x\\040y rw - ext4 /dev/vda rw\n"
      "91 27 0:45 / /media/usb rw - vfat /dev/sdb1 rw\n"
      "x1 27 0:46 / /not/a/number rw - tmpfs tmpfs rw\n"
      "92 27 0:47 /\n"
      "\n"
      "93 27 0:48 / /cut/short";
  const std::vector<MountEntry> expected = {
      {27, "254:0", "/", "/"},
      {90, "254:0", "/home/a b/tab\tnl\nbs\\", "/mnt/x y"},
      {91, "0:45", "/", "/media/usb"},
  };
  EXPECT_EQ(parse_mount_table(text), expected);
  // An escape that is not three octal digits stays as it is.
  EXPECT_EQ(parse_mount_table("5 1 0:1 /a\\09x\\1 /b\\ rw\n"),
            (std::vector<MountEntry>{{5, "0:1", "/a\\09x\\1", "/b\\"}}));
}

TEST(MountTable, TheRealTableListsTheMountOfTheRootFolder) {
  struct statx st {};
  ASSERT_EQ(::statx(AT_FDCWD, "/", 0, STATX_MNT_ID, &st), 0);
  if ((st.stx_mask & STATX_MNT_ID) == 0) GTEST_SKIP() << "statx tells no mount here";
  const Result<std::vector<MountEntry>> table = read_mount_table();
  ASSERT_TRUE(table.ok()) << table.error().full_text();
  EXPECT_TRUE(std::any_of(table->begin(), table->end(),
                          [&](const MountEntry& mount) { return mount.id == st.stx_mnt_id; }));
}

// Where /proc is not mounted there is no table; any other failure to open
// or read it is the system error.
TEST(MountTable, AFailedReadIsTheSystemError) {
  struct Case {
    testing::Call call;
    int err;
    std::string error;  // empty: an empty table
  };
  const Case cases[] = {
      {testing::Call::open, ENOENT, ""},
      {testing::Call::open, EACCES, "Permission denied (os error 13)"},
      {testing::Call::read, EIO, "Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    const testing::ScopedCallHook hook(
        [&](const testing::CallInfo& info) { return info.call == c.call ? c.err : 0; });
    const Result<std::vector<MountEntry>> table = read_mount_table();
    if (c.error.empty()) {
      ASSERT_TRUE(table.ok()) << table.error().full_text();
      EXPECT_TRUE(table->empty());
    } else {
      ASSERT_FALSE(table.ok()) << c.error;
      EXPECT_EQ(table.error().full_text(), c.error);
    }
  }
}

}  // namespace
}  // namespace tf
