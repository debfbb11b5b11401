// Running approved previews on real folders and a real profile: the counts
// of the summary, the one-time token, the checks before the run, entries
// the store learned about since the preview, and interrupted runs whose
// journal changed after approval.
#include "engine/run_preview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/preview.h"
#include "engine/request_fixture.h"
#include "files/scan.h"
#include "model/match.h"
#include "store/records.h"

namespace tf {
namespace {

using testing::read_file;
using testing::write_file;

// The same message covers a token already used up and one never issued, so the two cannot be told
// apart.
constexpr char kUsedText[] = "Preview expired or was already used. Preview again.";

// Each test starts from the base configuration, stored directly.
class RunPreviewTest : public testing::RequestFixture {
 protected:
  void SetUp() override {
    RequestFixture::SetUp();
    store_directly(base_config());
  }

  // Builds a preview and returns its token, or an empty token after recording the failure.
  std::string preview_token(const Rule& rule) {
    Result<RulePreview> preview = build_preview(state(), rule);
    EXPECT_TRUE(preview.ok()) << preview.error().full_text();
    return preview.ok() ? preview->token : std::string();
  }

  // The move rule's revision for the watched folder; the interrupted runs below are saved under
  // it.
  std::string revision() {
    Result<std::string> revision = rule_revision(move_rule(), watched_folder());
    EXPECT_TRUE(revision.ok());
    return revision.ok() ? *revision : std::string();
  }

  std::vector<ActivityEntry> activity() {
    auto store = state().store.lock();
    EXPECT_TRUE(store.ok());
    Result<std::vector<ActivityEntry>> rows = recent_activity(**store);
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? *rows : std::vector<ActivityEntry>{};
  }

  // An interrupted run of the move rule for `file`, flagged for a retry.
  RunProgress save_interrupted_run(const std::string& file) {
    // Fingerprints the file as it is now; the journal lists that fingerprint's key.
    Result<Fingerprint> fingerprint = inspect_source(file);
    EXPECT_TRUE(fingerprint.ok());
    Result<std::string> key = fingerprint_key(*fingerprint);
    RunProgress progress;
    progress.original_source = file;
    progress.source = file;
    progress.fingerprint = *fingerprint;
    progress.steps = {PlannedStep{"move", file, out_ + "/" + std::filesystem::path(file).filename().string(), false}};
    progress.fingerprints = {*key};
    auto store = state().store.lock();
    EXPECT_TRUE(store.ok());
    // Saved as run-1, then flagged for a retry.
    EXPECT_TRUE(save_run_progress(**store, "run-1", testing::kRuleId, revision(), progress).ok());
    EXPECT_TRUE(request_retry(**store).ok());
    return progress;
  }
};

// Three files match. sub/a.txt would land on the out/a.txt that a.txt takes, so it is blocked and
// counted as skipped. c.md matches nothing and leaves no activity.
TEST_F(RunPreviewTest, RunsTheEntriesAsShownAndCountsThem) {
  ASSERT_EQ(::mkdir((watched_ + "/sub").c_str(), 0700), 0);
  Config config = base_config();
  config.folders[0].recursive = true;
  store_directly(config);
  write_file(watched_ + "/a.txt", "1");
  write_file(watched_ + "/b.txt", "2");
  write_file(watched_ + "/sub/a.txt", "3");  // the same destination name: blocked
  write_file(watched_ + "/c.md", "4");       // not matched, not listed

  const std::string token = preview_token(move_rule());
  Result<RunSummary> summary = run_approved_preview(state(), token);
  ASSERT_TRUE(summary.ok()) << summary.error().full_text();
  // The fields are, in order, succeeded, skipped and failed, as the JSON below shows.
  EXPECT_EQ(*summary, (RunSummary{2, 1, 0}));
  EXPECT_EQ(json::to_compact(run_summary_to_json(*summary)), R"({"succeeded":2,"skipped":1,"failed":0})");
  EXPECT_EQ(read_file(out_ + "/a.txt"), "1");
  EXPECT_EQ(read_file(out_ + "/b.txt"), "2");
  EXPECT_EQ(read_file(watched_ + "/sub/a.txt"), "3");
  // All three listed entries are logged, the blocked one included.
  EXPECT_EQ(activity().size(), 3u);
  EXPECT_TRUE(take_wake());
  EXPECT_EQ(open_previews(), 0u);

  // A token runs once.
  Result<RunSummary> again = run_approved_preview(state(), token);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), make_error(kUsedText));
}

// Each check that fails before the run closes the preview, wakes nothing and leaves the file as it
// was.
TEST_F(RunPreviewTest, FailedChecksConsumeThePreviewAndTouchNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"expired", [this] { now_ += std::chrono::seconds(300); }, "Preview expired. Preview again."},
      {"stale generation", [this] { testing::advance_generation(state()); }, testing::kStaleText},
      {"shutting down", [this] { state().shutting_down.store(true); }, "Tidyframe is shutting down."},
      {"folder gone",
       [this] {
         // Replaces the folder with one under another id and points the rule at it, so the folder
         // the preview was built for no longer exists.
         Config config = base_config();
         config.folders[0].id = "44444444-4444-4444-8444-444444444444";
         config.rules[0].folder_id = config.folders[0].id;
         store_directly(config);
       },
       "Watched folder no longer exists."},
  };
  write_file(watched_ + "/a.txt", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_directly(base_config());
    const std::string token = preview_token(move_rule());
    c.arrange();
    Result<RunSummary> summary = run_approved_preview(state(), token);
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error().full_text(), c.error);
    EXPECT_EQ(open_previews(), 0u);
    EXPECT_FALSE(take_wake());
    EXPECT_EQ(read_file(watched_ + "/a.txt"), "1");
    // Clears the shutdown flag so that it cannot refuse the next case.
    state().shutting_down.store(false);
  }
  Result<RunSummary> unknown = run_approved_preview(state(), "no such token");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), make_error(kUsedText));
}

// Two previews of the same files. The first run handles them, so the second finds them already
// handled. A file that changes after its preview fails instead of being moved.
TEST_F(RunPreviewTest, EntriesHandledSinceThePreviewAreSkippedAndChangedFilesFail) {
  write_file(watched_ + "/a.txt", "1");
  write_file(watched_ + "/b.txt", "2");
  const std::string first = preview_token(move_rule());
  const std::string second = preview_token(move_rule());

  Result<RunSummary> ran = run_approved_preview(state(), first);
  ASSERT_TRUE(ran.ok()) << ran.error().full_text();
  EXPECT_EQ(*ran, (RunSummary{2, 0, 0}));
  write_file(watched_ + "/a.txt", "a new file under the old name");

  // a.txt's previewed version and b.txt were handled by the first run; the
  // new a.txt is not the approved version.
  Result<RunSummary> stale = run_approved_preview(state(), second);
  ASSERT_TRUE(stale.ok()) << stale.error().full_text();
  // Both previewed entries are skipped: b.txt was moved, and so was a.txt's previewed version, so
  // the new file under that name is not the approved one.
  EXPECT_EQ(*stale, (RunSummary{0, 2, 0}));
  EXPECT_EQ(read_file(watched_ + "/a.txt"), "a new file under the old name");
  // Still two entries: the skips of entries already handled add nothing to the log.
  EXPECT_EQ(activity().size(), 2u);

  // The new a.txt is blocked by the a.txt moved before; c.txt changes
  // after the approval and fails.
  write_file(watched_ + "/c.txt", "3");
  const std::string third = preview_token(move_rule());
  write_file(watched_ + "/c.txt", "changed after approval");
  Result<RunSummary> changed = run_approved_preview(state(), third);
  ASSERT_TRUE(changed.ok()) << changed.error().full_text();
  // The new a.txt is skipped because out/a.txt is taken. c.txt no longer matches what was
  // approved, so it fails without being moved.
  EXPECT_EQ(*changed, (RunSummary{0, 1, 1}));
  EXPECT_EQ(read_file(watched_ + "/c.txt"), "changed after approval");
  EXPECT_FALSE(testing::entry_exists(out_ + "/c.txt"));
}

// A rename to the file's own name and extension changes nothing, so the entry counts as skipped
// and the file stays as it was.
TEST_F(RunPreviewTest, NoOpEntriesCountAsSkipped) {
  write_file(watched_ + "/a.txt", "1");
  Rule same_name = move_rule();
  same_name.actions = {Action{RenameAction{"{name}{ext}"}}};
  Result<RunSummary> summary = run_approved_preview(state(), preview_token(same_name));
  ASSERT_TRUE(summary.ok()) << summary.error().full_text();
  EXPECT_EQ(*summary, (RunSummary{0, 1, 0}));
  EXPECT_EQ(read_file(watched_ + "/a.txt"), "1");
}

// An interrupted run resumes under a preview only while its journal is the one the preview saw.
// Once the journal changes, the run is refused and nothing moves.
TEST_F(RunPreviewTest, AnInterruptedRunResumesOnlyWhileItsJournalIsAsApproved) {
  write_file(watched_ + "/half.txt", "h");
  RunProgress progress = save_interrupted_run(watched_ + "/half.txt");
  const std::string token = preview_token(move_rule());
  Result<RunSummary> summary = run_approved_preview(state(), token);
  ASSERT_TRUE(summary.ok()) << summary.error().full_text();
  EXPECT_EQ(*summary, (RunSummary{1, 0, 0}));
  EXPECT_EQ(read_file(out_ + "/half.txt"), "h");
  EXPECT_TRUE(take_wake());

  write_file(watched_ + "/again.txt", "g");
  progress = save_interrupted_run(watched_ + "/again.txt");
  const std::string changed = preview_token(move_rule());
  {
    // Marking the journal uncertain after the preview is change enough for the run to be refused.
    progress.uncertain = true;  // the journal moved on after the approval
    auto store = state().store.lock();
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(save_run_progress(**store, "run-1", testing::kRuleId, revision(), progress).ok());
  }
  Result<RunSummary> refused = run_approved_preview(state(), changed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "Recovery changed since approval. Preview again before continuing.");
  EXPECT_EQ(read_file(watched_ + "/again.txt"), "g");
  EXPECT_FALSE(take_wake());
}

// A pending run matches the approved one when both the id and the journal agree; the retry flag is
// ignored.
TEST_F(RunPreviewTest, MatchingPendingRunsCompareIdAndJournalButNotTheRetryFlag) {
  RunProgress journal;
  journal.original_source = "/w/a";
  journal.source = "/w/a";
  journal.fingerprints = {"k"};
  RunProgress advanced = journal;
  advanced.completed = 1;
  const PendingRun approved{"run-1", journal, true};
  // run-1 matches even though its retry flag differs; run-0, whose journal has advanced, does not
  // prevent the match.
  EXPECT_TRUE(has_matching_pending_run({PendingRun{"run-0", advanced, true}, PendingRun{"run-1", journal, false}},
                                       approved));
  // Same id, but the journal has advanced by one completed step: no match.
  EXPECT_FALSE(has_matching_pending_run({PendingRun{"run-1", advanced, true}}, approved));
  EXPECT_FALSE(has_matching_pending_run({PendingRun{"run-2", journal, true}}, approved));
  EXPECT_FALSE(has_matching_pending_run({}, approved));
}

// A poisoned request lock refuses the run before the token is used, so the preview stays open,
// unlike when a check fails.
TEST_F(RunPreviewTest, APoisonedRequestLockRefusesTheRun) {
  write_file(watched_ + "/a.txt", "1");
  const std::string token = preview_token(move_rule());
  testing::poison(state().request_lock);
  Result<RunSummary> summary = run_approved_preview(state(), token);
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error().full_text(), testing::kLockText);
  EXPECT_EQ(open_previews(), 1u);
}

}  // namespace
}  // namespace tf
