// What a crash leaves of a run, and what resuming the run clears. A run is
// interrupted in a child process at the moment a crash does the most harm:
// with the temporary copy of a move to another file system written but not
// yet published, with the trash information file written but the file not
// yet moved into the trash, and with the source of a move set aside but
// not yet removed. Resuming the run (after a retry request, planned again
// as the engine plans it) removes exactly what the run made there and puts
// back what it set aside; decoys planted with names like those, and every
// other file, stay as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "files/destination.h"
#include "files/execute.h"
#include "files/execute_support.h"
#include "support/interrupted_run.h"
#include "support/trash_scene.h"

namespace tf {
namespace {

using namespace tf::testing;

constexpr const char* kRevision = "revision-1";
constexpr const char* kApproved = "approved report";

bool starts_with_tmp(const std::string& name) { return name.rfind(".tmp", 0) == 0; }

class LeftoversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(disk_.ok());
    shm_ = other_volume_than(disk_.path());
    if (!shm_) GTEST_SKIP() << "no second file system at /dev/shm";
    profile_ = std::make_unique<TempFolder>("/dev/shm");
    ASSERT_TRUE(profile_->ok());
    for (const char* folder : {"in", "data"}) ASSERT_EQ(::mkdir((disk_ / folder).c_str(), 0700), 0);
    data_home_.emplace("XDG_DATA_HOME", disk_ / "data");
    rule_.id = "rule-1";
    rule_.name = "Archive reports";
    source_ = disk_ / "in/report.pdf";
    write_file(source_, kApproved);
    write_file(disk_ / "in/bystander.txt", "bystander");
  }

  // Interrupts a run of `steps` on the source just before the first call
  // `dies_before` picks.
  void interrupt(std::vector<PlannedStep> steps, const std::function<bool(const CallInfo&)>& dies_before) {
    plan_ = plan_for(source_, std::move(steps));
    ASSERT_TRUE(run_until_crash(profile_->path(), rule_, kRevision, plan_, dies_before));
  }

  // Resumes the interrupted run as the engine does after a retry request;
  // the recorded outcome and message.
  std::pair<std::string, std::string> resume() {
    StateHolder reopened = open_state(profile_->path());
    EXPECT_NE(reopened.state, nullptr);
    if (!reopened.state) return {};
    {
      auto store = reopened.state->store.lock();
      EXPECT_TRUE(store.ok() && request_retry(**store).ok());
    }
    std::vector<PendingRun> runs = pending_runs(*reopened.state, rule_.id, kRevision);
    EXPECT_EQ(runs.size(), 1u);
    if (runs.size() != 1) return {};
    ReservedNames reserved;
    FilePlan again = check_recovery_destination(runs[0].progress, {Folder{"folder-1", "In", disk_ / "in", false}},
                                                reserved);
    Result<std::string> outcome = execute_planned_entry(reopened.state->context(), rule_, kRevision, again, runs[0]);
    EXPECT_TRUE(outcome.ok()) << outcome.error().full_text();
    std::vector<ActivityEntry> rows = activity(*reopened.state);
    EXPECT_FALSE(rows.empty());
    // An interrupted step is never repeated: the run stays for inspection.
    EXPECT_EQ(pending_runs(*reopened.state, rule_.id, kRevision).size(), 1u);
    return {outcome.ok() ? *outcome : std::string(), rows.empty() ? std::string() : rows.front().message};
  }

  // Every regular file of the scene by path, with its content.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> all;
    for (const std::string& folder : {disk_.path(), shm_->path()}) {
      for (const auto& [path, file] : files_below(folder)) all[path] = file.content;
    }
    return all;
  }

  TempFolder disk_;
  std::unique_ptr<TempFolder> shm_;
  std::unique_ptr<TempFolder> profile_;
  std::optional<ScopedEnv> data_home_;
  Rule rule_;
  std::string source_;
  FilePlan plan_;
};

TEST_F(LeftoversTest, TheTemporaryCopyOfAnInterruptedMoveIsRemovedAndNothingElse) {
  const std::string destination = *shm_ / "report.pdf";
  // Dies with the copy written in full, just before it would be published.
  interrupt({step("move", source_, destination)}, [](const CallInfo& call) {
    return call.call == Call::renameat2 && starts_with_tmp(entry_name(call.path));
  });
  std::set<std::string> left;
  for (const std::string& path : temporary_files_below(shm_->path())) left.insert(path);
  ASSERT_EQ(left.size(), 1u) << "the crash left no temporary copy";
  EXPECT_EQ(read_file(*left.begin()), kApproved);

  // Decoys: files of other programs with names like those the run uses.
  write_file(*shm_ / ".tmpAb12Cd", "another program's temporary file");
  write_file(*shm_ / ".tmp", "short");
  write_file(*shm_ / ".tidyframe-AAAAAAAAAAAAAAAAAAAAAAAA", "hidden decoy");
  std::map<std::string, std::string> expected = contents();
  expected.erase(*left.begin());

  const auto [outcome, message] = resume();
  EXPECT_EQ(outcome, "skipped") << message;
  EXPECT_EQ(contents(), expected);
  EXPECT_EQ(read_file(source_), kApproved);
}

TEST_F(LeftoversTest, TheInformationFileOfAnInterruptedTrashIsRemovedAndNothingElse) {
  const std::string info = disk_ / "data/Trash/info";
  // Dies with the information file written, just before the file would
  // be moved into the trash.
  interrupt({step("trash", source_, std::nullopt)}, [](const CallInfo& call) {
    return call.call == Call::renameat2 && entry_name(call.path) == "report.pdf";
  });
  ASSERT_TRUE(entry_exists(info + "/report.pdf.trashinfo")) << "the crash left no information file";
  ASSERT_FALSE(entry_exists(disk_ / "data/Trash/files/report.pdf"));

  // Decoys: information files without their files that this run did not
  // write, one under the name the run would have taken next.
  const std::string decoy_text = "[Trash Info]\nPath=" + source_ + "\nDeletionDate=2026-01-01T00:00:00\n";
  write_file(info + "/report.2.pdf.trashinfo", decoy_text);
  write_file(info + "/other.pdf.trashinfo", decoy_text);
  std::map<std::string, std::string> expected = contents();
  expected.erase(info + "/report.pdf.trashinfo");

  const auto [outcome, message] = resume();
  EXPECT_EQ(outcome, "skipped") << message;
  EXPECT_EQ(contents(), expected);
  EXPECT_EQ(read_file(source_), kApproved);
}

// Dies after the copy was published, at the removal of the source, once
// the source (in the new way) sits under a hidden name of the run: it goes
// back under its name, or, when another file took that name meanwhile,
// under a visible name the activity names. Nothing is lost either way.
TEST_F(LeftoversTest, ASourceSetAsideByAnInterruptedMoveGoesBack) {
  for (bool name_taken : {false, true}) {
    SCOPED_TRACE(name_taken ? "its name taken meanwhile" : "its name free");
    rule_.id = name_taken ? "rule-taken" : "rule-free";
    write_file(source_, kApproved);
    const std::string destination = *shm_ / (name_taken ? "taken.pdf" : "free.pdf");
    struct stat in {};
    ASSERT_EQ(::stat((disk_ / "in").c_str(), &in), 0);
    interrupt({step("move", source_, destination)}, [in](const CallInfo& call) {
      struct stat st {};
      return call.call == Call::unlinkat && ::fstat(call.fd, &st) == 0 && st.st_ino == in.st_ino &&
             st.st_dev == in.st_dev;
    });
    ASSERT_EQ(read_file(destination), kApproved);
    if (name_taken && !entry_exists(source_)) write_file(source_, "a new report");

    const auto [outcome, message] = resume();
    EXPECT_EQ(outcome, "skipped") << message;
    // Nothing hidden is left in the source's folder.
    for (const std::string& name : names_in(disk_ / "in")) EXPECT_NE(name[0], '.') << name;
    if (name_taken) {
      EXPECT_EQ(read_file(source_), "a new report");
      EXPECT_EQ(read_file(disk_ / "in/report (1).pdf"), kApproved);
      EXPECT_NE(message.find(disk_ / "in/report (1).pdf"), std::string::npos) << message;
      std::filesystem::remove(disk_ / "in/report (1).pdf");
    } else {
      EXPECT_EQ(read_file(source_), kApproved);
    }
    // The copy stays: the journal says the move may have been done.
    EXPECT_EQ(read_file(destination), kApproved);
  }
}

}  // namespace
}  // namespace tf
