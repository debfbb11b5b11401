// Planning a saved run for resumption: every check that blocks it, and the
// reserved-name set that only an unblocked plan extends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/destination.h"
#include "files/recovery.h"
#include "files/scan.h"
#include "model/path_rules.h"
#include "support/temp_folder.h"
#include "support/watched_folders.h"

namespace tf {
namespace {

using tf::testing::write_file;

void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }

class RecoveryDestinationTest : public testing::WatchedFolderTest {
 protected:
  void SetUp() override {
    WatchedFolderTest::SetUp();
    if (HasFatalFailure()) return;
    folders_ = {Folder{"f1", "Watched", watched_, false}};
    source_ = watched_ + "/a.txt";
    write_file(source_, "content");
    // A run interrupted before its first step: move, rename, no-op, trash.
    progress_.original_source = progress_.source = source_;
    progress_.fingerprint = inspect_source(source_).value();
    progress_.fingerprints = {fingerprint_key(progress_.fingerprint).value()};
    progress_.steps = {
        PlannedStep{"move", source_, out_ + "/a.txt", false},
        PlannedStep{"rename", out_ + "/a.txt", out_ + "/b.txt", false},
        PlannedStep{"move", out_ + "/b.txt", out_ + "/b.txt", true},
        PlannedStep{"trash", out_ + "/b.txt", std::nullopt, false},
    };
  }

  // The blocked text of the journal's plan (empty when not blocked); checks
  // that the plan keeps the journal's source, steps, fingerprint and bytes.
  std::string blocked_by(ReservedNames& reserved) {
    const FilePlan plan = check_recovery_destination(progress_, folders_, reserved);
    FilePlan expected = plan_from_progress(progress_);
    expected.blocked = plan.blocked;
    EXPECT_EQ(plan, expected);
    return plan.blocked.value_or("");
  }

  std::string blocked_by() {
    ReservedNames reserved = {"earlier entry"};
    std::string text = blocked_by(reserved);
    if (!text.empty()) {
      EXPECT_EQ(reserved, ReservedNames{"earlier entry"});
    }
    return text;
  }

  std::string source_;
  std::vector<Folder> folders_;
  RunProgress progress_;
};

TEST_F(RecoveryDestinationTest, ASafeRunClaimsItsDestinations) {
  ReservedNames reserved = {"earlier entry"};
  EXPECT_EQ(blocked_by(reserved), "");
  // No-op and trash steps claim nothing of their own.
  EXPECT_EQ(reserved,
            (ReservedNames{"earlier entry", path_key(out_ + "/a.txt"), path_key(out_ + "/b.txt")}));
}

TEST_F(RecoveryDestinationTest, AnUnrecoverableJournalIsBlocked) {
  progress_.uncertain = true;
  EXPECT_EQ(blocked_by(),
            "An interrupted action may have changed files. Inspect the source and destinations "
            "before recovering manually; this run will not be repeated.");
  progress_.uncertain = false;
  write_file(source_, "changed!");
  EXPECT_EQ(blocked_by(),
            "Source changed since approval: " + source_ + ". No further action was taken.");
}

TEST_F(RecoveryDestinationTest, DestinationsThatAreNoLongerFreeBlock) {
  // Claimed by another entry of the same preview.
  ReservedNames reserved = {path_key(out_ + "/b.txt")};
  EXPECT_EQ(blocked_by(reserved),
            "Destination already exists; nothing will be overwritten: " + out_ + "/b.txt");
  EXPECT_EQ(reserved, ReservedNames{path_key(out_ + "/b.txt")});
  // Appeared on disk since the run was planned.
  write_file(out_ + "/a.txt", "someone else's");
  EXPECT_EQ(blocked_by(),
            "Destination already exists; nothing will be overwritten: " + out_ + "/a.txt");
}

TEST_F(RecoveryDestinationTest, TheStepsOwnSourceIsNotACollision) {
  // A resumed rename whose destination is its own source under another key
  // form: the file itself, not a collision.
  progress_.steps = {PlannedStep{"rename", source_, dir_.path() + "/watched//a.txt", false}};
  EXPECT_EQ(blocked_by(), "");
}

TEST_F(RecoveryDestinationTest, DestinationFoldersThatChangedBlock) {
  ASSERT_EQ(::rmdir(out_.c_str()), 0);
  EXPECT_EQ(blocked_by(),
            "Folder is unavailable: " + out_ + ": No such file or directory (os error 2)");
  make_dir(dir_ / "elsewhere");
  ASSERT_EQ(::symlink((dir_ / "elsewhere").c_str(), out_.c_str()), 0);
  EXPECT_EQ(blocked_by(), "Not a regular directory (links are not allowed): " + out_);
}

TEST_F(RecoveryDestinationTest, MovesAndCopiesMustNotLandInWatchedFolders) {
  make_dir(out_ + "/below");
  progress_.steps = {PlannedStep{"copy", source_, out_ + "/below/a.txt", false}};
  folders_.push_back(Folder{"f2", "Out", out_, false});
  EXPECT_EQ(blocked_by(), "");  // one level below a folder that is not recursive
  folders_.back().recursive = true;
  EXPECT_EQ(blocked_by(), "A recovery destination is now inside a watched location.");
  progress_.steps[0].kind = "move";
  EXPECT_EQ(blocked_by(), "A recovery destination is now inside a watched location.");
  // A rename stays where the file is and skips the test.
  progress_.steps[0] = PlannedStep{"rename", source_, watched_ + "/b.txt", false};
  EXPECT_EQ(blocked_by(), "");
  // A watched folder that breaks the path rules blocks.
  progress_.steps[0] = PlannedStep{"move", source_, out_ + "/a.txt", false};
  folders_.back().path = "relative";
  EXPECT_EQ(blocked_by(), "Choose an absolute folder path without '.' or '..': relative");
}

}  // namespace
}  // namespace tf
