// Recovery checks of run journals against real files.
#include "store/recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "files/scan.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using tf::testing::TempFolder;
using tf::testing::write_file;

// Tests the recovery helpers against real files in a temporary folder. It covers starting a run
// journal from a file plan, rebuilding a plan from a journal, checking whether a journal can be
// resumed, and finding a watched folder by identifier. The fixture writes files and takes their
// fingerprints with inspect_source, so each check compares the journal's recorded fingerprints
// with what is on disk now. kInterrupted is the text expected when a journal is marked uncertain.
constexpr std::string_view kInterrupted =
    "An interrupted action may have changed files. Inspect the source and destinations before recovering "
    "manually; this run will not be repeated.";

class RecoveryTest : public ::testing::Test {
 protected:
  // Every test needs the folder, and a fatal failure here skips the test body.
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  std::string file(const std::string& name, const std::string& content = "bytes") {
    std::string path = folder_ / name;
    write_file(path, content);
    return path;
  }

  Fingerprint fingerprint(const std::string& path) {
    Result<Fingerprint> read = inspect_source(path);
    EXPECT_TRUE(read.ok()) << read.error().full_text();
    // On failure it returns an empty Fingerprint after recording the error, so the test can keep
    // going.
    return read.ok() ? *read : Fingerprint{};
  }

  // blocked and bytes get values that must not carry through: the started journal doesn't hold
  // them, and the rebuilt plan resets blocked and takes bytes from the fingerprint.
  FilePlan plan_of(const std::string& path) {
    FilePlan plan;
    plan.source = path;
    plan.fingerprint = fingerprint(path);
    plan.steps = {PlannedStep{"copy", path, folder_ / "copy.txt", false}};
    plan.blocked = "ignored";
    plan.bytes = 999;
    return plan;
  }

  TempFolder folder_;
};

TEST_F(RecoveryTest, StartedJournalAndPlanFromJournalCarryTheFileAndSteps) {
  std::string source = file("a.txt");
  FilePlan plan = plan_of(source);
  Result<RunProgress> journal = start_run_progress(plan);
  ASSERT_TRUE(journal.ok());
  EXPECT_EQ(journal->original_source, source);
  EXPECT_EQ(journal->source, source);
  EXPECT_EQ(journal->fingerprint, plan.fingerprint);
  EXPECT_EQ(journal->steps, plan.steps);
  // The journal's key list starts with just the key of the source's fingerprint.
  EXPECT_EQ(journal->fingerprints, std::vector<std::string>{*fingerprint_key(plan.fingerprint)});
  EXPECT_TRUE(journal->destinations.empty());
  EXPECT_TRUE(journal->copies.empty());
  EXPECT_EQ(journal->completed, 0u);
  EXPECT_FALSE(journal->uncertain);
  EXPECT_TRUE(check_recoverable(*journal).ok());

  // After a move the plan starts where the file is now.
  journal->original_source = folder_ / "gone.txt";
  journal->fingerprint.length = 42;
  FilePlan again = plan_from_progress(*journal);
  EXPECT_EQ(again.source, source);
  EXPECT_EQ(again.steps, journal->steps);
  EXPECT_EQ(again.fingerprint, journal->fingerprint);
  EXPECT_FALSE(again.blocked.has_value());
  // bytes comes from the fingerprint's length, so setting the length to 42 gives 42, not the
  // plan's 999.
  EXPECT_EQ(again.bytes, 42u);
}

TEST_F(RecoveryTest, CheckRecoverableFailsAtTheFirstFailedCheck) {
  std::string source = file("a.txt");
  std::string first_copy = file("c1.txt");
  std::string second_copy = file("c2.txt");
  // Both copies are recorded with their current fingerprints, so the base journal passes every
  // check.
  RunProgress base = *start_run_progress(plan_of(source));
  base.copies = {CompletedCopy{first_copy, fingerprint(first_copy)},
                 CompletedCopy{second_copy, fingerprint(second_copy)}};
  ASSERT_TRUE(check_recoverable(base).ok());

  struct Case {
    const char* name;
    std::function<void(RunProgress&)> change;
    std::string expected;  // full text; empty for success
  };
  const std::string missing = folder_ / "missing.txt";
  // The first two cases show that uncertain fails even with nothing left to do, while a journal
  // with no steps and no copies passes even though its source is gone. The copy cases reuse the
  // source-changed or inspect message as the cause.
  const Case cases[] = {
      {"uncertain with nothing left", [&](RunProgress& j) { j.uncertain = true; j.steps.clear(); j.copies.clear(); },
       std::string(kInterrupted)},
      {"no steps, source gone, no copies", [&](RunProgress& j) { j.steps.clear(); j.copies.clear(); j.source = missing; },
       ""},
      {"source changed", [&](RunProgress& j) { j.fingerprint.modified_nanos += 1; },
       "Source changed since approval: " + source + ". No further action was taken."},
      {"second copy rewritten", [&](RunProgress& j) { j.copies[1].fingerprint.modified_seconds -= 10; },
       "A completed copy changed or is missing. Inspect files before recovering manually.: Source changed since "
       "approval: " + second_copy + ". No further action was taken."},
      {"copy missing, no steps", [&](RunProgress& j) { j.steps.clear(); j.copies[0].path = missing; },
       "A completed copy changed or is missing. Inspect files before recovering manually.: Cannot inspect " +
           missing + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own copy of the base journal, so one case's changes don't carry into the
    // next.
    RunProgress journal = clone_run_progress(base);
    c.change(journal);
    Status checked = check_recoverable(journal);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().full_text();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().full_text(), c.expected);
    }
  }
}

TEST_F(RecoveryTest, FindFolderComparesIdentifiersExactly) {
  Config config;
  config.folders = {Folder{"abc", "One", "/one", false}, Folder{"ABD", "Two", "/two", true}};
  Result<const Folder*> found = find_folder(config, "ABD");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->path, "/two");
  // "ABC" differs from "abc" only in case, and is not found.
  Result<const Folder*> missing = find_folder(config, "ABC");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full_text(), "Watched folder no longer exists.");
}

}  // namespace
}  // namespace tf
