// The crash sweep: a run of three steps (a copy, a move to another file
// system, a rename) executes in a child process that dies with _exit right
// after its k-th journal save, for every k. After each death the profile is
// reopened as the program would reopen it, and the files must tell the same
// story as the journal: no original content lost, nothing duplicated by a
// move, no file that existed before the run changed, no temporary file
// outside an uncertain step, and an uncertain step never run again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "files/execute.h"
#include "files/execute_support.h"
#include "store/recovery.h"

namespace tf {
namespace {

using namespace tf::testing;

constexpr const char* kRevision = "revision-1";
// Saves of a run of three steps: the first, then two per step.
constexpr std::uint64_t kSavesOfTheRun = 7;
constexpr int kCrashedStatus = 86;

std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

class CrashSweepTest : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(disk_.ok());
    shm_ = other_volume_than(disk_.path());
    if (!shm_) GTEST_SKIP() << "no second file system at /dev/shm";
    for (const char* folder : {"in", "out"}) ASSERT_EQ(::mkdir((disk_ / folder).c_str(), 0700), 0);
    rule_.id = "rule-1";
    rule_.name = "Archive reports";
  }

  std::vector<std::string> folders() const {
    return {disk_ / "in", disk_ / "out", shm_->path()};
  }

  // Every regular file of the three folders.
  std::map<std::string, FileState> all_files() const {
    std::map<std::string, FileState> files;
    for (const std::string& folder : folders()) files.merge(files_below(folder));
    return files;
  }

  // The paths whose content is `content`, sorted.
  std::vector<std::string> holders_of(const std::string& content) const {
    std::vector<std::string> paths;
    for (const auto& [path, file] : all_files()) {
      if (file.content == content) paths.push_back(path);
    }
    return paths;
  }

  TempFolder disk_;
  std::unique_ptr<TempFolder> shm_;
  Rule rule_;
};

TEST_P(CrashSweepTest, EveryJournalSaveIsASafePlaceToDie) {
  const std::uint64_t crash_after = GetParam();
  std::string content;
  for (int i = 0; i < 2 * 131072 + 99; ++i) content += static_cast<char>('a' + i % 23);

  const std::string source = disk_ / "in/report.pdf";
  const std::string copy = disk_ / "out/report.pdf";
  const std::string moved = *shm_ / "report.pdf";
  const std::string renamed = *shm_ / "report-2024.pdf";
  write_file(source, content);
  set_modified(source, 1700000000, 250000001);
  // Files that were there before the run and must never change.
  write_file(disk_ / "in/bystander.txt", "in bystander");
  write_file(disk_ / "out/existing.pdf", "out existing");
  write_file(*shm_ / "existing.pdf", "shm existing");
  const std::map<std::string, FileState> before = all_files();
  const FilePlan plan =
      plan_for(source, {step("copy", source, copy), step("move", source, moved), step("rename", moved, renamed)});

  // No database connection is open while the child runs.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StateHolder own = open_state(disk_ / "profile");
    if (!own.state) ::_exit(2);
    ScopedJournalSaveHook die([crash_after](std::uint64_t saves) {
      if (saves == crash_after) ::_exit(kCrashedStatus);
    });
    Result<std::string> outcome = execute_planned_entry(*own.state, rule_, kRevision, plan, std::nullopt);
    ::_exit(outcome.ok() && *outcome == "success" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), crash_after <= kSavesOfTheRun ? kCrashedStatus : 0);

  StateHolder reopened = open_state(disk_ / "profile");
  ASSERT_NE(reopened.state, nullptr);
  AppState& state = *reopened.state;
  std::vector<PendingRun> runs = pending_runs(state, rule_.id, kRevision);

  // No file that existed before the run was changed.
  const std::map<std::string, FileState> after = all_files();
  for (const auto& [path, file] : before) {
    if (path == source) continue;
    ASSERT_TRUE(after.count(path)) << path;
    EXPECT_TRUE(after.at(path).same_version(file)) << path;
    EXPECT_EQ(after.at(path).inode, file.inode) << path;
  }

  if (crash_after > kSavesOfTheRun) {
    // The run finished and was recorded.
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(holders_of(content), sorted({copy, renamed}));
    EXPECT_EQ(activity(state).size(), 1u);
    return;
  }

  ASSERT_EQ(runs.size(), 1u);
  const RunProgress& journal = runs[0].progress;
  EXPECT_TRUE(activity(state).empty());
  EXPECT_TRUE(known(state, rule_.id, kRevision, key_of(plan.fingerprint)));
  EXPECT_EQ(journal.uncertain, crash_after % 2 == 0);  // saved just before a step

  // The original content is where the journal says the file is, as the
  // version it names, and exists elsewhere only as the copies it lists.
  EXPECT_TRUE(verify_source_unchanged(journal.source, journal.fingerprint).ok()) << journal.source;
  std::vector<std::string> expected_holders{journal.source};
  for (const CompletedCopy& made : journal.copies) expected_holders.push_back(made.path);
  EXPECT_EQ(holders_of(content), sorted(expected_holders));

  // A temporary file may remain only inside the folder of an uncertain step.
  for (const std::string& folder : folders()) {
    for (const std::string& temporary : temporary_files_below(folder)) {
      ASSERT_TRUE(journal.uncertain) << temporary;
      ASSERT_FALSE(journal.steps.empty());
      EXPECT_EQ(std::filesystem::path(temporary).parent_path(),
                std::filesystem::path(journal.steps.front().destination.value_or("")).parent_path());
    }
  }

  // Resume as a retry would.
  const std::map<std::string, FileState> before_resume = all_files();
  Result<std::string> outcome = execute_planned_entry(state, rule_, kRevision, plan_from_progress(journal), runs[0]);
  ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
  std::vector<ActivityEntry> recorded = activity(state);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].source, source);
  if (journal.uncertain) {
    // Refused: nothing on disk changes and the run stays for inspection.
    EXPECT_EQ(*outcome, "error");
    EXPECT_NE(recorded[0].message.find("the uncertain action will not be retried."), std::string::npos);
    const std::map<std::string, FileState> after_resume = all_files();
    ASSERT_EQ(after_resume.size(), before_resume.size());
    for (const auto& [path, file] : before_resume) {
      ASSERT_TRUE(after_resume.count(path)) << path;
      EXPECT_TRUE(after_resume.at(path).same_version(file)) << path;
    }
    EXPECT_EQ(pending_runs(state, rule_.id, kRevision).size(), 1u);
  } else {
    // Completed exactly once: one copy, and the moved file at its end.
    EXPECT_EQ(*outcome, "success") << recorded[0].message;
    EXPECT_EQ(recorded[0].message, "3 actions completed.");
    EXPECT_EQ(recorded[0].destinations, (std::vector<std::string>{copy, moved, renamed}));
    EXPECT_EQ(holders_of(content), sorted({copy, renamed}));
    std::optional<FileState> final_file = file_state(renamed);
    ASSERT_TRUE(final_file);
    EXPECT_EQ(final_file->modified_nanos, 250000001);
    EXPECT_TRUE(pending_runs(state, rule_.id, kRevision).empty());
  }
  for (const std::string& folder : folders()) EXPECT_TRUE(temporary_files_below(folder).empty()) << folder;
}

INSTANTIATE_TEST_SUITE_P(AfterEachSave, CrashSweepTest, ::testing::Range<std::uint64_t>(1, kSavesOfTheRun + 2),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                           return info.param <= kSavesOfTheRun ? "save" + std::to_string(info.param)
                                                               : std::string("never");
                         });

}  // namespace
}  // namespace tf
