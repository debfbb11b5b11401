// The file-identity text and what fstat/fstatfs give for an open file.
#include "platform/file_stat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>

#include "platform/unique_fd.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using tf::testing::TempFolder;
using tf::testing::write_file;

TEST(FileStatTest, IdentityTextHasOneFixedForm) {
  // Stored in fingerprint keys: this text must never change.
  EXPECT_EQ(file_id_text(4023, 81), "Unix { filesystem_id: 4023, inode: 81 }");
  // The bounds show that both numbers are written in full decimal, with no padding or truncation.
  EXPECT_EQ(file_id_text(0, 0), "Unix { filesystem_id: 0, inode: 0 }");
  EXPECT_EQ(file_id_text(UINT64_MAX, UINT64_MAX),
            "Unix { filesystem_id: 18446744073709551615, inode: 18446744073709551615 }");
}

// The arguments are the low word, the high word and the device: (-2, -1) gives low 0xfffffffe
// under high 0xffffffff.
TEST(FileStatTest, FilesystemIdCombinesBothWordsOrFallsBackToTheDevice) {
  EXPECT_EQ(combine_filesystem_id(1, 0, 99), 1u);
  EXPECT_EQ(combine_filesystem_id(0, 1, 99), 1ull << 32);
  // Negative words are taken as unsigned 32-bit values, not sign-extended.
  EXPECT_EQ(combine_filesystem_id(-1, 0, 99), 0xffffffffull);
  EXPECT_EQ(combine_filesystem_id(-2, -1, 99), 0xfffffffffffffffeull);
  // The device number stands in only when both words are zero.
  EXPECT_EQ(combine_filesystem_id(0, 0, 99), 99u);
}

TEST(FileStatTest, DescriptorStatusCarriesNanosecondsAndPreEpochTimes) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  std::string path = folder / "a.txt";
  write_file(path, "12345");
  // The access time is left alone, and the modification time becomes half a second before the
  // epoch. It must read back as seconds -1 plus 500000000 nanoseconds, not as seconds 0.
  struct timespec times[2] = {{0, UTIME_OMIT}, {-1, 500'000'000}};  // 1969-12-31T23:59:59.5Z
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // O_PATH gives no read access, so the status calls must work on a descriptor that only names the
  // file.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  Result<FileStat> stat = stat_descriptor(fd.get());
  ASSERT_TRUE(stat.ok());
  EXPECT_TRUE(stat->is_regular_file());
  EXPECT_EQ(stat->size, 5u);
  EXPECT_EQ(stat->modified_seconds, -1);
  EXPECT_EQ(stat->modified_nanos, 500'000'000u);
  struct stat st {};
  // A path-based stat cross-checks the identity read through the descriptor.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(stat->inode, st.st_ino);
  EXPECT_EQ(stat->device, st.st_dev);
  Result<std::uint64_t> filesystem = filesystem_id_of(fd.get(), stat->device);
  ASSERT_TRUE(filesystem.ok());
  EXPECT_NE(*filesystem, 0u);
  EXPECT_FALSE(stat_descriptor(-1).ok());
  // A bad descriptor's error message is the system's EBADF text.
  EXPECT_EQ(filesystem_id_of(-1, 0).error().message, os_error_text(EBADF));
}

}  // namespace
}  // namespace tf
