// Writing new content to a name that must not exist, through an exclusive
// temporary file and the refusing move.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/file_ops.h"
#include "support/call_hooks.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

// Counts every entry of any kind in the folder, so a temporary file left behind under any name
// shows up as one entry more than expected.
std::size_t entry_count(const std::string& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// The second call gets as far as publishing before it is refused, so the count of one also shows
// that its temporary file was removed; empty content still produces a file.
TEST(WriteNewFileTest, WritesOnceAndNeverReplaces) {
  testing::TempFolder dir;
  const std::string target = dir / "out.json";
  ASSERT_TRUE(write_new_file(dir.path(), "out.json", "first").ok());
  EXPECT_EQ(testing::read_file(target), "first");

  // Refused with destination_exists at the publish stage, and the first content stays unchanged.
  FileOpStatus again = write_new_file(dir.path(), "out.json", "second");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().failure, FileOpFailure::destination_exists);
  EXPECT_EQ(again.error().stage, FileOpStage::publish);
  EXPECT_EQ(testing::read_file(target), "first");
  EXPECT_EQ(entry_count(dir.path()), 1u);

  ASSERT_TRUE(write_new_file(dir.path(), "empty", "").ok());
  EXPECT_EQ(testing::read_file(dir / "empty"), "");
}

TEST(WriteNewFileTest, FailuresBeforePublishingRemoveTheTemporaryFile) {
  testing::TempFolder dir;
  using testing::Call;
  // Each predicate makes exactly one step fail with EIO: writing the content, setting its mode,
  // flushing the file, or the refusing move.
  const std::function<bool(const testing::CallInfo&)> steps[] = {
      [](const testing::CallInfo& c) { return c.call == Call::write; },
      [](const testing::CallInfo& c) { return c.call == Call::fchmod; },
      testing::flushes_file,
      [](const testing::CallInfo& c) { return c.call == Call::renameat2; },
  };
  // All four failures come before the name exists, so each must report not_landed with the
  // injected errno and leave the folder with no entries.
  for (int call = 0; call < 4; ++call) {
    testing::ScopedCallHook faults([&](const testing::CallInfo& c) { return steps[call](c) ? EIO : 0; });
    FileOpStatus status = write_new_file(dir.path(), "out", "content");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().failure, FileOpFailure::not_landed);
    EXPECT_EQ(status.error().errnum, EIO);
    EXPECT_EQ(entry_count(dir.path()), 0u) << call;
  }
  // A folder that does not exist fails at the first step, creating the temporary file, and carries
  // ENOENT through.
  FileOpStatus missing = write_new_file(dir / "absent", "out", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().stage, FileOpStage::create_temp);
  EXPECT_EQ(missing.error().errnum, ENOENT);
  // The folder is opened without following any link on its path.
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  // Opening the folder through a symlink gives ELOOP at create_temp, and nothing reaches the
  // folder the link points to.
  FileOpStatus linked = write_new_file(dir / "link", "out", "x");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().stage, FileOpStage::create_temp);
  EXPECT_EQ(linked.error().errnum, ELOOP);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "real"));
}

TEST(WriteNewFileTest, FolderFlushFailureAfterLandingIsUncertain) {
  testing::TempFolder dir;
  // Only the flush of the folder fails; by then the file already has its final name, so the result
  // is landed_uncertain and the content is there to read.
  testing::ScopedCallHook faults([](const testing::CallInfo& c) { return testing::flushes_folder(c) ? EIO : 0; });
  FileOpStatus status = write_new_file(dir.path(), "out", "content");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().failure, FileOpFailure::landed_uncertain);
  EXPECT_EQ(testing::read_file(dir / "out"), "content");
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

// Published through the link fallback whose removal of the temporary name
// fails: the file landed (uncertain), and the hidden temporary name is
// removed once more instead of being left beside it.
TEST(WriteNewFileTest, FallbackPublishLeavesNoTemporaryName) {
  testing::TempFolder dir;
  int unlinks = 0;
  // Refusing renameat2 with EINVAL forces the link fallback; only the first unlinkat fails, so a
  // later removal of the temporary name goes through.
  testing::ScopedCallHook faults([&unlinks](const testing::CallInfo& c) {
    if (c.call == testing::Call::renameat2) return EINVAL;
    if (c.call == testing::Call::unlinkat && ++unlinks == 1) return EIO;
    return 0;
  });
  FileOpStatus status = write_new_file(dir.path(), "out", "content");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().failure, FileOpFailure::landed_uncertain);
  EXPECT_EQ(status.error().stage, FileOpStage::remove_temp);
  EXPECT_EQ(testing::read_file(dir / "out"), "content");
  // A single entry shows that the hidden temporary name did not stay beside the published file.
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

}  // namespace
}  // namespace tf
