// Recovery checks on real files: starting a journal from a plan, planning
// from a journal, each failure of the recoverability gate, and finding a
// rule's folder.
#include "files/recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/scan.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using tf::testing::TempFolder;
using tf::testing::write_file;

const std::string kUncertain =
    "An interrupted action may have changed files. Inspect the source and destinations before "
    "recovering manually; this run will not be repeated.";
const std::string kCopyChanged =
    "A completed copy changed or is missing. Inspect files before recovering manually.";

// Sets only the modification time: UTIME_OMIT in the first slot leaves the access time alone, and
// flag 0 follows a final link, unlike the scan tests' helper.
void set_mtime(const std::string& path, std::int64_t seconds, long nanos) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Flattens a Status into one string, "(ok)" or the full error text, so table cases can compare
// success and failure with a single EXPECT_EQ.
std::string error_text(const Status& status) {
  return status.ok() ? std::string("(ok)") : status.error().full_text();
}

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // A file with content and a fixed modification time, and its fingerprint.
  Fingerprint make_file(const std::string& path, const std::string& content) {
    write_file(path, content);
    set_mtime(path, 1'700'000'000, 5);
    Result<Fingerprint> fingerprint = inspect_source(path);
    EXPECT_TRUE(fingerprint.ok());
    return fingerprint.ok() ? *fingerprint : Fingerprint{};
  }

  // Builds a three-step plan: a move into out/, a rename whose source and destination are the same
  // and whose flag is true, then a trash. Its bytes equal the fingerprint's length. Here it only
  // feeds start_run_progress, so out/ is never created.
  FilePlan plan_of(const std::string& path) {
    FilePlan plan;
    plan.source = path;
    plan.fingerprint = make_file(path, "content");
    plan.bytes = plan.fingerprint.length;
    plan.steps = {PlannedStep{"move", path, dir_ / "out/a.txt", false},
                  PlannedStep{"rename", dir_ / "out/a.txt", dir_ / "out/a.txt", true},
                  PlannedStep{"trash", dir_ / "out/a.txt", std::nullopt, false}};
    return plan;
  }

  TempFolder dir_;
};

// start_run_progress fills both original_source and source from the plan, copies the steps and
// fingerprint, and journals one key derived from that fingerprint; completed starts at 0 and
// uncertain at false.
TEST_F(RecoveryTest, StartedJournalCopiesThePlan) {
  const FilePlan plan = plan_of(dir_ / "a.txt");
  Result<RunProgress> progress = start_run_progress(plan);
  ASSERT_TRUE(progress.ok()) << progress.error().full_text();
  RunProgress expected;
  expected.original_source = expected.source = plan.source;
  expected.fingerprint = plan.fingerprint;
  expected.steps = plan.steps;
  expected.fingerprints = {fingerprint_key(plan.fingerprint).value()};
  EXPECT_EQ(*progress, expected);
  EXPECT_EQ(progress->completed, 0u);
  EXPECT_FALSE(progress->uncertain);
}

TEST_F(RecoveryTest, StartedJournalPassesUntilTheFileChanges) {
  const std::string path = dir_ / "a.txt";
  const RunProgress progress = start_run_progress(plan_of(path)).value();
  EXPECT_EQ(error_text(check_recoverable(progress)), "(ok)");
  // Moving the time by one nanosecond turns the check into a change error; unlinking the file then
  // turns it into an inspection failure carrying the OS error text.
  set_mtime(path, 1'700'000'000, 6);
  EXPECT_EQ(error_text(check_recoverable(progress)),
            "Source changed since approval: " + path + ". No further action was taken.");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(error_text(check_recoverable(progress)),
            "Cannot inspect " + path + ": No such file or directory (os error 2)");
}

// After a completed move the journal's current source is out/a.txt, and the plan starts there
// rather than at original_source. Its bytes are the fingerprint's length, 42, and the journal's
// keys, destinations and completed count do not appear in the plan.
TEST_F(RecoveryTest, PlanFromAJournalStartsWhereTheFileIsNow) {
  RunProgress progress;
  progress.original_source = dir_ / "a.txt";
  progress.source = dir_ / "out/a.txt";  // after a completed move
  progress.fingerprint = Fingerprint{42, 1'700'000'000, 7, "after the move"};
  progress.steps = {PlannedStep{"rename", dir_ / "out/a.txt", dir_ / "out/b.txt", false}};
  progress.fingerprints = {"k1", "k2"};
  progress.destinations = {dir_ / "out/a.txt"};
  progress.completed = 1;
  const FilePlan plan = plan_from_progress(progress);
  EXPECT_EQ(plan, (FilePlan{dir_ / "out/a.txt", progress.steps, progress.fingerprint, std::nullopt, 42}));
}

TEST_F(RecoveryTest, EachFailedCheck) {
  const std::string source = dir_ / "a.txt";
  const std::string copy1 = dir_ / "copy1.txt";
  const std::string copy2 = dir_ / "copy2.txt";
  const Fingerprint source_print = make_file(source, "source");
  const Fingerprint copy1_print = make_file(copy1, "copy one");
  const Fingerprint copy2_print = make_file(copy2, "copy two");
  // One step still to run, so the check has to inspect the journalled source.
  const std::vector<PlannedStep> one_step = {PlannedStep{"trash", source, std::nullopt, false}};

  struct Case {
    std::string name;
    bool uncertain;
    std::vector<PlannedStep> steps;
    std::vector<CompletedCopy> copies;
    std::string journalled_source;
    std::string expected;
  };
  const std::string missing = dir_ / "missing.txt";
  // The cases trace the gate's order. Uncertainty wins even with no steps left. With no steps the
  // source is never read, so a missing one passes. Each completed copy is inspected against its
  // own fingerprint. Copy2 checked against copy1's fingerprint fails and names copy2 inside the
  // copy error.
  const Case cases[] = {
      {"everything in order", false, one_step, {{copy1, copy1_print}, {copy2, copy2_print}}, source,
       "(ok)"},
      {"uncertain with nothing left", true, {}, {}, source, kUncertain},
      {"uncertain with an unchanged source", true, one_step, {}, source, kUncertain},
      {"no steps: the source is not read", false, {}, {}, missing, "(ok)"},
      {"steps left and the source is gone", false, one_step, {}, missing,
       "Cannot inspect " + missing + ": No such file or directory (os error 2)"},
      {"a copy was deleted", false, {}, {{missing, copy1_print}}, source,
       kCopyChanged + ": Cannot inspect " + missing + ": No such file or directory (os error 2)"},
      {"only the second copy differs", false, {}, {{copy1, copy1_print}, {copy2, copy1_print}},
       source,
       kCopyChanged + ": Source changed since approval: " + copy2 + ". No further action was taken."},
  };
  for (const Case& c : cases) {
    RunProgress progress;
    progress.original_source = source;
    progress.source = c.journalled_source;
    progress.fingerprint = source_print;
    progress.steps = c.steps;
    progress.fingerprints = {"key"};
    progress.copies = c.copies;
    progress.uncertain = c.uncertain;
    EXPECT_EQ(error_text(check_recoverable(progress)), c.expected) << c.name;
  }
}

// The rewrite keeps the length at 3 bytes ("abc" to "xyz") but moves the time by one second, and
// that alone fails the check. The source gone.txt does not exist, and with no steps it is never
// read.
TEST_F(RecoveryTest, ACopyRewrittenWithTheSameSizeIsChanged) {
  const std::string copy = dir_ / "copy.txt";
  RunProgress progress;
  progress.source = dir_ / "gone.txt";
  progress.fingerprints = {"key"};
  progress.copies = {{copy, make_file(copy, "abc")}};
  EXPECT_EQ(error_text(check_recoverable(progress)), "(ok)");
  write_file(copy, "xyz");
  set_mtime(copy, 1'700'000'001, 5);
  EXPECT_EQ(error_text(check_recoverable(progress)),
            kCopyChanged + ": Source changed since approval: " + copy + ". No further action was taken.");
}

// The first folder whose identifier matches byte for byte is returned, so the later "f2" is never
// reached. A different case, a trailing space, an empty id and a prefix all fail with one message.
TEST(FindFolder, MatchesTheIdentifierExactly) {
  Config config;
  config.folders = {Folder{"f1", "One", "/one", false}, Folder{"f2", "Two", "/two", true},
                    Folder{"f2", "Shadowed", "/three", true}};
  Result<const Folder*> found = find_folder(config, "f2");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, &config.folders[1]);
  for (const char* id : {"F1", "f1 ", "", "f"}) {
    Result<const Folder*> missing = find_folder(config, id);
    ASSERT_FALSE(missing.ok()) << id;
    EXPECT_EQ(missing.error().full_text(), "Watched folder no longer exists.");
  }
}

}  // namespace
}  // namespace tf
