// The crash sweep: a run of three steps (a copy, a move to another file
// system, a rename) executes in a child process that dies with _exit at one
// point: just before or just after its k-th journal save, or just before
// its n-th file-system call, for every k and n. After each death the
// profile is reopened as the program would reopen it, and the files must
// tell the same story as the journal: no original content lost (it is
// where the journal says the file is, or at the destination of the step the
// journal marks uncertain), nothing duplicated by a move outside an
// uncertain step, no file that existed before the run changed, a temporary
// file only in the folder of an uncertain step, and an uncertain step never
// run again. A run whose journal is not uncertain resumes to the end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "files/destination.h"
#include "files/execute.h"
#include "files/execute_support.h"
#include "platform/file_ops.h"
#include "store/recovery.h"
#include "support/call_hooks.h"

namespace tf {
namespace {

using namespace tf::testing;

constexpr const char* kRevision = "revision-1";
// Saves of the run: the first, then two per step.
constexpr std::uint64_t kSavesOfTheRun = 7;
// Calls the run makes through the system-call table: every check, open,
// read, write, flush, rename, removal and close of its three steps and of
// the checks before them. The uninterrupted case checks the count.
constexpr std::uint64_t kFileCallsOfTheRun = 113;
constexpr int kCrashedStatus = 86;

enum class CrashAt { before_save, after_save, file_call, never };

struct CrashPoint {
  CrashAt at;
  std::uint64_t n;
};

std::vector<CrashPoint> every_crash_point() {
  std::vector<CrashPoint> points;
  for (std::uint64_t k = 1; k <= kSavesOfTheRun; ++k) {
    points.push_back({CrashAt::before_save, k});
    points.push_back({CrashAt::after_save, k});
  }
  for (std::uint64_t n = 1; n <= kFileCallsOfTheRun; ++n) points.push_back({CrashAt::file_call, n});
  points.push_back({CrashAt::never, 0});
  return points;
}

std::string crash_point_name(const ::testing::TestParamInfo<CrashPoint>& info) {
  switch (info.param.at) {
    case CrashAt::before_save:
      return "before_save" + std::to_string(info.param.n);
    case CrashAt::after_save:
      return "after_save" + std::to_string(info.param.n);
    case CrashAt::file_call:
      return "file_call" + std::to_string(info.param.n);
    case CrashAt::never:
      break;
  }
  return "never";
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool is_temporary(const std::string& path) {
  return std::filesystem::path(path).filename().string().rfind(".tmp", 0) == 0;
}

std::string parent_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

class CrashSweepTest : public ::testing::TestWithParam<CrashPoint> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(disk_.ok());
    shm_ = other_volume_than(disk_.path());
    if (!shm_) GTEST_SKIP() << "no second file system at /dev/shm";
    profile_ = std::make_unique<TempFolder>("/dev/shm");
    ASSERT_TRUE(profile_->ok());
    for (const char* folder : {"in", "out"}) ASSERT_EQ(::mkdir((disk_ / folder).c_str(), 0700), 0);
    rule_.id = "rule-1";
    rule_.name = "Archive reports";
  }

  std::vector<std::string> folders() const { return {disk_ / "in", disk_ / "out", shm_->path()}; }

  // Every regular file of the three folders, temporary ones included.
  std::map<std::string, FileState> all_files() const {
    std::map<std::string, FileState> files;
    for (const std::string& folder : folders()) files.merge(files_below(folder));
    return files;
  }

  // The paths other than temporary files whose content is `content`, sorted.
  std::vector<std::string> holders_of(const std::string& content) const {
    std::vector<std::string> paths;
    for (const auto& [path, file] : all_files()) {
      if (file.content == content && !is_temporary(path)) paths.push_back(path);
    }
    return paths;
  }

  std::vector<std::string> temporary_files() const {
    std::vector<std::string> found;
    for (const std::string& folder : folders()) {
      for (const std::string& path : temporary_files_below(folder)) found.push_back(path);
    }
    return found;
  }

  // Runs `plan` in a child process that dies at `crash`; its exit status.
  int run_in_child(const FilePlan& plan, CrashPoint crash) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      StateHolder own = open_state(profile_->path());
      if (!own.state) ::_exit(2);
      ScopedJournalSaveHook die_at_save([crash](std::uint64_t save, JournalSavePhase phase) {
        bool before = phase == JournalSavePhase::before;
        if (save == crash.n && ((before && crash.at == CrashAt::before_save) ||
                                (!before && crash.at == CrashAt::after_save))) {
          ::_exit(kCrashedStatus);
        }
      });
      std::uint64_t calls = 0;
      Result<std::string> outcome = make_error("not run");
      {
        ScopedCallHook die_at_call([&calls, crash](const CallInfo&) {
          if (++calls == crash.n && crash.at == CrashAt::file_call) ::_exit(kCrashedStatus);
          return 0;
        });
        outcome = execute_planned_entry(*own.state, rule_, kRevision, plan, std::nullopt);
      }
      write_file(profile_->path() + "/calls-made", std::to_string(calls));
      ::_exit(outcome.ok() && *outcome == "success" ? 0 : 255);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  TempFolder disk_;
  std::unique_ptr<TempFolder> shm_;
  std::unique_ptr<TempFolder> profile_;
  Rule rule_;
};

TEST_P(CrashSweepTest, NoContentIsLostOrDuplicatedAndNoUncertainStepIsRepeated) {
  const CrashPoint crash = GetParam();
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

  // No database connection of this process is open while the child runs.
  int status = run_in_child(plan, crash);
  ASSERT_EQ(status, crash.at == CrashAt::never ? 0 : kCrashedStatus);
  if (crash.at == CrashAt::never) {
    EXPECT_EQ(read_file(profile_->path() + "/calls-made"), std::to_string(kFileCallsOfTheRun));
  }

  StateHolder reopened = open_state(profile_->path());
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

  if (crash.at == CrashAt::never) {
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(holders_of(content), sorted({copy, renamed}));
    EXPECT_TRUE(temporary_files().empty());
    ASSERT_EQ(activity(state).size(), 1u);
    EXPECT_EQ(activity(state)[0].message, "3 actions completed.");
    return;
  }
  EXPECT_TRUE(activity(state).empty());

  std::optional<PendingRun> pending;
  if (runs.empty()) {
    // Died before the first save (in it, or in the checks before it):
    // nothing may have been touched.
    ASSERT_TRUE((crash.at == CrashAt::before_save && crash.n == 1) || crash.at == CrashAt::file_call);
    EXPECT_EQ(holders_of(content), std::vector<std::string>{source});
    EXPECT_TRUE(temporary_files().empty());
  } else {
    ASSERT_EQ(runs.size(), 1u);
    pending = runs[0];
    const RunProgress& journal = pending->progress;
    EXPECT_TRUE(known(state, rule_.id, kRevision, key_of(plan.fingerprint)));
    std::optional<std::string> uncertain_destination;
    if (journal.uncertain) {
      ASSERT_FALSE(journal.steps.empty());
      uncertain_destination = journal.steps.front().destination;
    }

    // The content is where the journal says the file is (as the version it
    // names) or, for an uncertain step, at that step's destination; beyond
    // that only as the copies the journal lists. Two places for one move
    // only while that move is uncertain.
    std::vector<std::string> holders = holders_of(content);
    std::set<std::string> allowed{journal.source};
    for (const CompletedCopy& made : journal.copies) {
      allowed.insert(made.path);
      EXPECT_TRUE(verify_source_unchanged(made.path, made.fingerprint).ok()) << made.path;
      EXPECT_TRUE(std::count(holders.begin(), holders.end(), made.path)) << made.path;
    }
    if (uncertain_destination) allowed.insert(*uncertain_destination);
    for (const std::string& holder : holders) EXPECT_TRUE(allowed.count(holder)) << "unexpected copy " << holder;
    bool at_source = std::count(holders.begin(), holders.end(), journal.source) > 0;
    bool at_destination =
        uncertain_destination && std::count(holders.begin(), holders.end(), *uncertain_destination) > 0;
    EXPECT_TRUE(at_source || at_destination) << "the content is lost";
    if (at_source && !journal.steps.empty()) {
      EXPECT_TRUE(verify_source_unchanged(journal.source, journal.fingerprint).ok());
    }
    if (!journal.uncertain) {
      std::vector<std::string> expected{journal.source};
      for (const CompletedCopy& made : journal.copies) expected.push_back(made.path);
      EXPECT_EQ(holders, sorted(expected));
    }

    // A temporary file only in the folder of the uncertain step.
    for (const std::string& temporary : temporary_files()) {
      ASSERT_TRUE(uncertain_destination) << temporary;
      EXPECT_EQ(parent_of(temporary), parent_of(*uncertain_destination)) << temporary;
    }
  }

  // Resume as the engine does after a retry request: the journal is planned
  // again through the recovery checks of its destinations. With nothing
  // journalled, the file is simply run afresh.
  const bool uncertain = pending && pending->progress.uncertain;
  const std::map<std::string, FileState> before_resume = all_files();
  FilePlan again = plan;
  if (pending) {
    std::vector<Folder> watched{Folder{"folder-1", "Inbox", disk_ / "in", false}};
    ReservedNames reserved;
    again = check_recovery_destination(pending->progress, watched, reserved);
    EXPECT_EQ(again.blocked.has_value(), uncertain) << again.blocked.value_or("");
  }
  Result<std::string> outcome = execute_planned_entry(state, rule_, kRevision, again, pending);
  ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
  std::vector<ActivityEntry> recorded = activity(state);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].source, source);
  if (uncertain) {
    // Refused: nothing on disk changes and the run stays for inspection.
    EXPECT_EQ(*outcome, "skipped");
    EXPECT_EQ(recorded[0].message,
              "An interrupted action may have changed files. Inspect the source and destinations before "
              "recovering manually; this run will not be repeated.");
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
    EXPECT_TRUE(temporary_files().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, CrashSweepTest, ::testing::ValuesIn(every_crash_point()), crash_point_name);

}  // namespace
}  // namespace tf
