// The executor on real folders: journal saves in order, moves, copies and
// trash, refusals that never replace a file, files and links swapped in
// between planning and running, quitting, faults after a file landed,
// failures of the store, and resumption.
#include "files/execute.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "files/execute_support.h"
#include "files/recovery.h"
#include "platform/file_ops.h"
#include "support/call_hooks.h"
#include "support/fuse_mount.h"
#include "support/trash_scene.h"

namespace tf {
namespace {

using namespace tf::testing;

// Drives execute_planned_entry for one rule in a scratch root that holds in/ and out/ folders and
// a profile store. After each run it checks the returned outcome string, the newest activity row,
// the pending runs kept for the rule and revision, and the journal copies taken after each save.
// ExecuteTest owns the folder, the opened state and the rule, and JournalRecorder hangs on the
// journal save hook. ScopedCallHook and ScopedUnremovableFolder change what system calls return
// while a run is under way, so they are created before run and leave scope before the files are
// inspected. Every run, lookup and recorder uses the same revision string.
constexpr const char* kRevision = "revision-1";
// Ending of every message for a step left uncertain. Tests compare whole messages or check the
// ending, so this wording must match the executor's exactly.
constexpr std::string_view kUncertainSuffix =
    " Inspect files before recovering manually; the uncertain action will not be retried.";
// Serves both as the refusal text when a run with an uncertain step is resumed and as the blocked
// reason a test sets on the plan, so the skipped case can compare the activity message with it.
constexpr std::string_view kInterrupted =
    "An interrupted action may have changed files. Inspect the source and destinations before recovering "
    "manually; this run will not be repeated.";

// Fixture giving each test a scratch root with in/ and out/ folders, an executor state opened on
// root/profile, and a rule whose id tests change between cases.
class ExecuteTest : public ::testing::Test {
 protected:
  // mkdir fails if a folder already exists, so a leftover folder stops the test instead of being
  // reused. A null state also stops it before any run.
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    ASSERT_EQ(::mkdir(in("").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(out("").c_str(), 0700), 0);
    holder_ = open_state(root_ / "profile");
    ASSERT_NE(holder_.state, nullptr);
    // Activity rows are compared against this name. The id is what pending_runs, known and the
    // journal recorder look runs up by.
    rule_.id = "rule-1";
    rule_.name = "Tidy downloads";
  }

  // Dereferences without a check; SetUp has already asserted that the pointer is non-null.
  ExecutorState& state() { return *holder_.state; }
  // in("") yields the in/ folder itself with a trailing slash, which is what SetUp passes to mkdir
  // and ScopedUnremovableFolder stats.
  std::string in(const std::string& name) { return root_ / ("in/" + name); }
  std::string out(const std::string& name) { return root_ / ("out/" + name); }

  // Returns the same path so a test can create a file and name it as a source in one line. The
  // default bytes are what later checks read back to show a source was left untouched.
  std::string make_file(const std::string& path, const std::string& content = "original bytes") {
    write_file(path, content);
    return path;
  }

  // Every run uses the fixture's rule and kRevision. pending is given only when a test resumes a
  // stored run, passing the PendingRun it read back.
  Result<std::string> run(const FilePlan& plan, const std::optional<PendingRun>& pending = std::nullopt) {
    return execute_planned_entry(state().context(), rule_, kRevision, plan, pending);
  }

  // Pending runs stored for the current rule id and kRevision. An empty list means no run is left
  // to resume.
  std::vector<PendingRun> runs() { return pending_runs(state(), rule_.id, kRevision); }

  // Takes the first row of activity(), which the tests treat as the entry of the run just made. On
  // an empty list the expectation fails and a default entry is returned, so the caller can keep
  // checking.
  ActivityEntry last_activity() {
    std::vector<ActivityEntry> rows = activity(state());
    EXPECT_FALSE(rows.empty());
    return rows.empty() ? ActivityEntry{} : rows.front();
  }

  // Runs `plan` expecting outcome "error" and returns the activity message.
  std::string run_to_error(const FilePlan& plan) {
    // A failed Result and an outcome other than "error" are both reported without stopping the
    // test, so the caller still compares the returned message.
    Result<std::string> outcome = run(plan);
    EXPECT_TRUE(outcome.ok()) << outcome.error().full_text();
    if (outcome.ok()) {
      EXPECT_EQ(*outcome, "error");
    }
    return last_activity().message;
  }

  // Scratch root holding in/, out/, profile and any extra folders a test makes; all other paths
  // are built below it.
  TempFolder root_;
  // Keeps the opened executor state alive for the whole test; state() reads through it.
  StateHolder holder_;
  // Rule passed to every run. Tests reassign its id so that each case keeps its own journal and
  // pending run.
  Rule rule_;
};

// Keeps a copy of the stored journal after every save of one run.
class JournalRecorder {
 public:
  // The hook fires on both phases of every save, but only the after phase is used, when the store
  // already holds the new journal. The save number it reports must be the number of copies kept
  // plus one, so a missed or doubled save is flagged. Exactly one pending run is expected for the
  // rule, and its progress is appended.
  JournalRecorder(ExecutorState& state, std::string rule_id)
      : hook_([this, &state, rule_id](std::uint64_t saves, JournalSavePhase phase) {
          if (phase != JournalSavePhase::after) return;
          EXPECT_EQ(saves, journals_.size() + 1);
          std::vector<PendingRun> stored = pending_runs(state, rule_id, kRevision);
          EXPECT_EQ(stored.size(), 1u);
          if (!stored.empty()) journals_.push_back(stored.back().progress);
        }) {}

  // Copies in save order; back() is the journal as it stood after the run's last save.
  const std::vector<RunProgress>& journals() const { return journals_; }

 private:
  // Declared before hook_, so it is built before the hook that appends to it is installed and
  // destroyed only after that hook is removed.
  std::vector<RunProgress> journals_;
  // Removed when the recorder leaves scope, so a recorder made inside a loop watches only that
  // case's run.
  ScopedJournalSaveHook hook_;
};

// Two cases leave nothing to do: no steps at all, and a rename and a copy whose destination is the
// source itself. The first takes one save and the second three, and both end with no steps and
// nothing completed.
TEST_F(ExecuteTest, NothingToChangeSavesAJournalAndRecordsAlreadyMatches) {
  struct Case {
    std::vector<PlannedStep> steps;
    std::size_t saves;
  };
  std::string source = make_file(in("a.txt"));
  // Each case takes its rule id from its save count (rule-1, then rule-3), so the two runs on the
  // same source keep separate journals and known keys.
  for (const Case& c : {Case{{}, 1}, Case{{step("rename", source, source, true), step("copy", source, source, true)}, 3}}) {
    rule_.id = "rule-" + std::to_string(c.saves);
    FilePlan plan = plan_for(source, c.steps);
    JournalRecorder recorder(state(), rule_.id);
    Result<std::string> outcome = run(plan);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
    EXPECT_EQ(*outcome, "success");
    EXPECT_EQ(recorder.journals().size(), c.saves);
    EXPECT_EQ(recorder.journals().back().completed, 0u);
    EXPECT_TRUE(recorder.journals().back().steps.empty());
    EXPECT_TRUE(runs().empty());
    ActivityEntry entry = last_activity();
    EXPECT_EQ(entry.outcome, "success");
    EXPECT_EQ(entry.message, "Already matches; no changes needed.");
    EXPECT_EQ(entry.rule_name, "Tidy downloads");
    EXPECT_EQ(entry.source, source);
    EXPECT_TRUE(entry.destinations.empty());
    // The timestamp must carry an explicit +00:00 offset, that is, be written in UTC.
    EXPECT_NE(entry.timestamp.find("+00:00"), std::string::npos) << entry.timestamp;
    // Even with nothing changed, the plan's fingerprint key is recorded as known for the rule and
    // revision.
    EXPECT_TRUE(known(state(), rule_.id, kRevision, key_of(plan.fingerprint)));
  }
  EXPECT_EQ(read_file(source), "original bytes");
}

TEST_F(ExecuteTest, RenameThenMoveIsJournalledBeforeAndAfterEachStep) {
  std::string a = make_file(in("a.txt"));
  std::string b = in("b.txt");
  std::string moved = out("b.txt");
  FilePlan plan = plan_for(a, {step("rename", a, b), step("move", b, moved)});
  std::string first_key = key_of(plan.fingerprint);

  JournalRecorder recorder(state(), rule_.id);
  Result<std::string> outcome = run(plan);
  ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
  EXPECT_EQ(*outcome, "success");

  const std::vector<RunProgress>& saved = recorder.journals();
  // Two steps give 1 + 2 × 2 = 5 saves: one at the start and two around each step.
  ASSERT_EQ(saved.size(), 5u);
  // started, about to rename, renamed, about to move, moved
  const bool uncertain[] = {false, true, false, true, false};
  // steps_left drops only at a step's closing save, and completed rises at that same save. The
  // source moves to the step's destination then too, never at the uncertain save before it.
  const std::size_t steps_left[] = {2, 2, 1, 1, 0};
  const std::uint64_t completed[] = {0, 0, 1, 1, 2};
  const std::string sources[] = {a, a, b, b, moved};
  for (std::size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(saved[i].uncertain, uncertain[i]);
    EXPECT_EQ(saved[i].steps.size(), steps_left[i]);
    EXPECT_EQ(saved[i].completed, completed[i]);
    EXPECT_EQ(saved[i].source, sources[i]);
    // original_source stays the planned file through every save, while source follows the file.
    EXPECT_EQ(saved[i].original_source, a);
  }
  // The first journal lists only the plan's own key. Each finished step appends one more, giving 2
  // keys and then 3.
  EXPECT_EQ(saved[0].fingerprints, std::vector<std::string>{first_key});
  EXPECT_EQ(saved[2].fingerprints.size(), 2u);
  EXPECT_EQ(saved[4].fingerprints.size(), 3u);
  EXPECT_EQ(saved[4].destinations, (std::vector<std::string>{b, moved}));
  // The final journal's fingerprint must equal a fresh inspection of the moved file, so it was
  // taken after the move.
  Result<Fingerprint> now = inspect_source(moved);
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(saved[4].fingerprint, *now);

  EXPECT_FALSE(entry_exists(a));
  EXPECT_FALSE(entry_exists(b));
  EXPECT_EQ(read_file(moved), "original bytes");
  EXPECT_TRUE(runs().empty());
  ActivityEntry entry = last_activity();
  EXPECT_EQ(entry.message, "2 actions completed.");
  EXPECT_EQ(entry.source, a);
  EXPECT_EQ(entry.destinations, (std::vector<std::string>{b, moved}));
  // Every key in the final journal, for the original and for each new version, must be marked
  // known.
  for (const std::string& key : saved[4].fingerprints) EXPECT_TRUE(known(state(), rule_.id, kRevision, key));
}

TEST_F(ExecuteTest, CopyKeepsTheSourceAndJournalsTheCopy) {
  ScopedUmask usual_umask(022);  // the copy's permission bits are masked by it
  std::string source = make_file(in("a.txt"));
  // A non-default mode and a time with nanoseconds give the copy something to reproduce. Under
  // umask 022 the mode is unchanged, since 0640 & ~022 = 0640.
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  set_modified(source, 1700000000, 123456789);
  std::optional<FileState> before = file_state(source);
  std::string copy = out("a.txt");
  FilePlan plan = plan_for(source, {step("copy", source, copy)});

  JournalRecorder recorder(state(), rule_.id);
  Result<std::string> outcome = run(plan);
  ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
  EXPECT_EQ(*outcome, "success");
  EXPECT_EQ(last_activity().message, "1 action completed.");
  EXPECT_EQ(last_activity().destinations, std::vector<std::string>{copy});

  std::optional<FileState> after = file_state(source);
  ASSERT_TRUE(before && after);
  // Same version and same inode after the copy, so the source was neither rewritten nor replaced.
  EXPECT_TRUE(after->same_version(*before));
  EXPECT_EQ(after->inode, before->inode);
  std::optional<FileState> copied = file_state(copy);
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->same_version(*before));

  const RunProgress& last = recorder.journals().back();
  // The copy is journalled in copies with its own fingerprint, while source stays the original
  // file. Only the plan's key is listed, since the source did not change.
  ASSERT_EQ(last.copies.size(), 1u);
  EXPECT_EQ(last.copies[0].path, copy);
  EXPECT_EQ(last.copies[0].fingerprint, *inspect_source(copy));
  EXPECT_EQ(last.source, source);
  EXPECT_EQ(last.fingerprints.size(), 1u);
  // Publishing must leave no temporary file anywhere under the root.
  EXPECT_TRUE(temporary_files_below(root_.path()).empty());
}

TEST_F(ExecuteTest, MoveToAnotherFileSystemKeepsBytesTimeAndPermissions) {
  // other_volume_than returns null when no second file system is found, and the test is then
  // skipped.
  std::unique_ptr<TempFolder> shm = other_volume_than(root_.path());
  if (!shm) GTEST_SKIP() << "no second file system at /dev/shm";
  // Three chunks and a bit, with every byte value.
  std::string content;
  // Multiplying by 7, which shares no factor with 256, produces all 256 byte values in every run
  // of 256 consecutive positions.
  for (int i = 0; i < 3 * 131072 + 17; ++i) content += static_cast<char>(i * 7 % 256);
  std::string source = make_file(in("photo.raw"), content);
  ScopedUmask usual_umask(022);  // the copy's permission bits are masked by it
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  set_modified(source, 1600000000, 987654321);
  std::optional<FileState> before = file_state(source);
  std::string destination = *shm / "photo.raw";
  FilePlan plan = plan_for(source, {step("move", source, destination)});

  JournalRecorder recorder(state(), rule_.id);
  Result<std::string> outcome = run(plan);
  ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
  EXPECT_EQ(*outcome, "success") << last_activity().message;
  EXPECT_FALSE(entry_exists(source));
  std::optional<FileState> after = file_state(destination);
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(after->same_version(*before));
  EXPECT_TRUE(temporary_files_below(root_.path()).empty());
  EXPECT_TRUE(temporary_files_below(shm->path()).empty());

  const RunProgress& last = recorder.journals().back();
  // After a cross-device move, the journal's source is the destination. A second key is added for
  // the new file, and that key is marked known.
  EXPECT_EQ(last.source, destination);
  ASSERT_EQ(last.fingerprints.size(), 2u);
  EXPECT_NE(last.fingerprints[0], last.fingerprints[1]);  // a new file on the other volume
  EXPECT_TRUE(known(state(), rule_.id, kRevision, last.fingerprints[1]));
}

// A destination created by someone else after planning is never replaced,
// whether it appears before the run or at the last instant before the final
// move; no temporary file is left behind and the run is forgotten.
TEST_F(ExecuteTest, DestinationThatAppearedIsNeverReplaced) {
  // shm may be null; the cases on the other volume are then skipped inside the loop.
  std::unique_ptr<TempFolder> shm = other_volume_than(root_.path());
  struct Case {
    const char* kind;
    bool other_volume;
    bool at_last_instant;
    const char* expected;  // "move" or "publish"
  };
  // The expected sentence follows how a step lands its file. A same-volume move or rename reports
  // "Cannot move" with both paths, while a copy or a move to another volume reports "Cannot
  // publish" for the destination.
  const Case cases[] = {
      {"copy", false, false, "publish"}, {"copy", false, true, "publish"},  {"move", false, false, "move"},
      {"move", false, true, "move"},     {"move", true, false, "publish"},  {"move", true, true, "publish"},
      {"rename", false, true, "move"},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (c.other_volume && !shm) continue;
    SCOPED_TRACE(std::string(c.kind) + (c.other_volume ? " other volume" : "") + (c.at_last_instant ? " late" : ""));
    std::string source = make_file(in("a" + std::to_string(++n) + ".txt"));
    // Each case gets its own numbered source and destination, so a rival file left by one case
    // cannot trip the next.
    std::string destination = (c.other_volume ? *shm / "x" : out("x")) + std::to_string(n) + ".txt";
    FilePlan plan = plan_for(source, {step(c.kind, source, destination)});
    std::optional<ScopedCallHook> faults;
    // In the late cases, the hook writes the rival file during the first renameat2 that finds no
    // destination, so it appears just before the executor's own rename. Later calls find it and
    // write nothing.
    if (c.at_last_instant) {
      faults.emplace([&](const CallInfo& call) {
        if (call.call == Call::renameat2 && !entry_exists(destination)) write_file(destination, "theirs");
        // Returning 0 injects no error and lets the real call proceed.
        return 0;
      });
    } else {
      write_file(destination, "theirs");
    }
    std::string message = run_to_error(plan);
    // The hook is removed before the checks read and write files.
    faults.reset();
    std::string refusal = std::string(c.expected) == "move"
                              ? "Cannot move " + source + " to " + destination
                              : "Cannot publish " + destination;
    // The same message is expected whether the rival file was there before the run or appeared at
    // the last instant.
    EXPECT_EQ(message, "0 actions completed; 1 remain. " + refusal +
                           "; existing files are never overwritten: File exists (os error 17)");
    EXPECT_EQ(read_file(destination), "theirs");
    EXPECT_EQ(read_file(source), "original bytes");
    // A refusal like this ends the run without keeping a journal to resume.
    EXPECT_TRUE(runs().empty());
  }
  EXPECT_TRUE(temporary_files_below(root_.path()).empty());
  if (shm) {
    EXPECT_TRUE(temporary_files_below(shm->path()).empty());
  }
}

TEST_F(ExecuteTest, SourceChangedOrReplacedAfterApprovalIsNotTouched) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    std::function<std::string(const std::string&)> failure;
  };
  // A file outside in/ for the link case to point at. Its bytes are checked at the end to show it
  // was never written through the link.
  std::string elsewhere = make_file(root_ / "elsewhere.txt", "other bytes");
  // A rewrite changes size and bytes, a new time keeps the size, a link replaces the file, and a
  // removal leaves nothing. Each case gets its own sentence.
  const Case cases[] = {
      {"rewritten", [](const std::string& p) { write_file(p, "changed bytes!"); },
       [](const std::string& p) { return "Source changed since approval: " + p + ". No further action was taken."; }},
      {"same size, new time", [](const std::string& p) { set_modified(p, 1500000000, 5); },
       [](const std::string& p) { return "Source changed since approval: " + p + ". No further action was taken."; }},
      {"link", [&](const std::string& p) { std::filesystem::remove(p); std::filesystem::create_symlink(elsewhere, p); },
       [](const std::string& p) { return "Only regular files can be processed: " + p; }},
      {"removed", [](const std::string& p) { std::filesystem::remove(p); },
       [](const std::string& p) { return "Cannot inspect " + p + ": No such file or directory (os error 2)"; }},
  };
  int n = 0;
  for (const char* kind : {"copy", "move"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind) + " " + c.name);
      std::string source = make_file(in("s" + std::to_string(++n) + ".txt"));
      std::string destination = out("d" + std::to_string(n) + ".txt");
      FilePlan plan = plan_for(source, {step(kind, source, destination)});
      // The change comes after planning, so the plan's fingerprint still describes the file as it
      // was approved.
      c.change(source);
      EXPECT_EQ(run_to_error(plan), "0 actions completed; 1 remain. " + c.failure(source));
      EXPECT_FALSE(entry_exists(destination));
      EXPECT_TRUE(runs().empty());
      // Even when the step is refused, the approved fingerprint is recorded as known.
      EXPECT_TRUE(known(state(), rule_.id, kRevision, key_of(plan.fingerprint)));
    }
  }
  EXPECT_EQ(read_file(elsewhere), "other bytes");
  EXPECT_TRUE(temporary_files_below(root_.path()).empty());
}

// The bytes copied are those of the approved file: a file swapped in while
// the copy is written stops the publication.
TEST_F(ExecuteTest, SourceSwappedWhileCopyingIsNotPublished) {
  std::string source = make_file(in("a.txt"));
  std::string destination = out("a.txt");
  FilePlan plan = plan_for(source, {step("copy", source, destination)});
  std::string impostor = make_file(root_ / "impostor.txt", "impostor bytes");
  ScopedCallHook faults([&](const CallInfo& call) {
    // When a temporary file is first created, the impostor is renamed over the source path. After
    // that the impostor no longer exists, so the swap happens only once.
    if (creates_temporary_file(call) && entry_exists(impostor)) std::filesystem::rename(impostor, source);
    return 0;
  });
  EXPECT_EQ(run_to_error(plan),
            "0 actions completed; 1 remain. Source changed since approval: " + source + ". No further action was taken.");
  // Neither the destination nor the temporary copy may remain.
  EXPECT_FALSE(entry_exists(destination));
  EXPECT_TRUE(temporary_files_below(root_.path()).empty());
}

TEST_F(ExecuteTest, LinksSwappedInForTheDestinationAreRefused) {
  std::string elsewhere = root_ / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  // elsewhere/sub gives the folder link the same sub folder, so the destination path still
  // resolves through the link in the case where a higher folder is swapped.
  ASSERT_EQ(::mkdir((elsewhere + "/sub").c_str(), 0700), 0);
  int n = 0;
  for (const char* kind : {"copy", "move"}) {
    SCOPED_TRACE(kind);
    // A dangling link at the destination name.
    {
      std::string source = make_file(in("a" + std::to_string(++n) + ".txt"));
      std::string destination = out("link" + std::to_string(n) + ".txt");
      FilePlan plan = plan_for(source, {step(kind, source, destination)});
      // The link points to a name that does not exist in elsewhere, so following it would create a
      // new file there. The later check shows that nothing was created.
      std::filesystem::create_symlink(elsewhere + "/target.txt", destination);
      std::string refusal = std::string(kind) == "move" ? "Cannot move " + source + " to " + destination
                                                        : "Cannot publish " + destination;
      EXPECT_EQ(run_to_error(plan), "0 actions completed; 1 remain. " + refusal +
                                        "; existing files are never overwritten: File exists (os error 17)");
      EXPECT_TRUE(std::filesystem::is_symlink(destination));
      EXPECT_FALSE(entry_exists(elsewhere + "/target.txt"));
      std::filesystem::remove(destination);
    }
    // The destination folder, and a folder above it, replaced by links.
    for (bool above : {false, true}) {
      std::string folder = root_ / ("dest" + std::to_string(++n));
      // When above is false, the destination folder itself becomes the link. When above is true,
      // its parent does, and the folder below is reached through it.
      std::string leaf = above ? folder + "/sub" : folder;
      std::filesystem::create_directories(leaf);
      std::string source = make_file(in("b" + std::to_string(n) + ".txt"));
      std::string destination = leaf + "/b.txt";
      FilePlan plan = plan_for(source, {step(kind, source, destination)});
      // After planning, the real folder is renamed aside rather than removed, and the link takes
      // its name.
      std::filesystem::rename(folder, folder + "-moved");
      std::filesystem::create_directory_symlink(elsewhere, folder);
      // The two cases fail on different checks: a leaf folder that is a link is named in the
      // message, while a link higher up is reported as a changed destination directory.
      std::string failure = above ? "The destination directory changed to a symbolic link."
                                  : "Not a regular directory (links are not allowed): " + leaf;
      EXPECT_EQ(run_to_error(plan), "0 actions completed; 1 remain. " + failure);
      EXPECT_EQ(read_file(source), "original bytes");
    }
  }
  // Nothing was written into elsewhere through any of the links.
  EXPECT_TRUE(files_below(elsewhere).empty());
  EXPECT_TRUE(temporary_files_below(root_.path()).empty());
}

TEST_F(ExecuteTest, QuittingStopsACopyBetweenChunksAndPreservesTheSource) {
  std::unique_ptr<TempFolder> shm = other_volume_than(root_.path());
  // 3 × 131072 + 1 bytes, so more than one chunk is needed and stopping after the first leaves
  // work undone.
  std::string content(3 * 131072 + 1, 'x');
  int n = 0;
  for (bool other_volume : {false, true}) {
    if (other_volume && !shm) continue;
    for (const char* kind : {"copy", "move"}) {
      SCOPED_TRACE(std::string(kind) + (other_volume ? " other volume" : ""));
      if (!other_volume && std::string(kind) == "move") continue;  // a plain rename has no chunks
      // Reset for each case, because the hook leaves the flag set.
      state().shutting_down = false;
      std::string source = make_file(in("big" + std::to_string(++n)), content);
      std::string destination = (other_volume ? *shm / "big" : out("big")) + std::to_string(n);
      FilePlan plan = plan_for(source, {step(kind, source, destination)});
      int chunks = 0;
      ScopedCallHook faults([&](const CallInfo& call) {
        // Across file systems the kernel refuses copy_file_range; refused
        // here too, so that each chunk is one read.
        if (other_volume && call.call == Call::copy_file_range) return EXDEV;
        const bool chunk = call.call == Call::copy_file_range || call.call == Call::pread;
        // Chunks are counted as copy_file_range or pread calls. The first chunk sets
        // shutting_down, and exactly one chunk is expected, so the flag is checked before the next
        // chunk.
        if (chunk && ++chunks == 1) state().shutting_down = true;
        return 0;
      });
      // The message says the source was preserved, and the checks below confirm its bytes, no
      // destination and no pending run.
      EXPECT_EQ(run_to_error(plan), "0 actions completed; 1 remain. Operation cancelled; the source was preserved.");
      EXPECT_EQ(chunks, 1);
      EXPECT_EQ(read_file(source), content);
      EXPECT_FALSE(entry_exists(destination));
      EXPECT_TRUE(runs().empty());
    }
  }
  EXPECT_TRUE(temporary_files_below(root_.path()).empty());
  if (shm) {
    EXPECT_TRUE(temporary_files_below(shm->path()).empty());
  }
}

// A file another program still holds open for writing is neither copied nor
// moved to another file system: the copy would miss what is written later,
// and the move would remove the file the writer goes on writing into. The
// step fails before anything is written at the destination. A move within
// the file system and a rename keep the open file whole and go ahead, and
// so does every step where no lease is offered (the settle time alone
// decided).
TEST_F(ExecuteTest, AFileStillBeingWrittenIsNeitherCopiedNorMovedToAnotherFileSystem) {
  std::unique_ptr<TempFolder> shm = other_volume_than(root_.path());
  struct Case {
    const char* kind;
    bool other_volume;
    int lease_refusal;  // the errno the seam refuses the lease with; 0: the kernel decides
    bool refused;
    bool opens_while_copied;  // the writer opens the file only once the copy has begun
  };
  // With no lease refusal the kernel decides: an open writer makes copies and cross-volume moves
  // refused, while a same-volume move or rename goes ahead. The EINVAL and EACCES cases stand for
  // a lease that cannot be taken, and the step goes ahead.
  const Case cases[] = {
      {"copy", false, 0, true, false},     {"copy", true, 0, true, false},  {"move", true, 0, true, false},
      {"move", false, 0, false, false},    {"rename", false, 0, false, false},
      {"copy", false, EINVAL, false, false}, {"move", true, EACCES, false, false},
      {"copy", false, 0, true, true},      {"move", true, 0, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (c.other_volume && !shm) continue;
    SCOPED_TRACE(std::string(c.kind) + (c.other_volume ? " other volume" : "") +
                 (c.lease_refusal != 0 ? " lease refused" : "") + (c.opens_while_copied ? " opened while copied" : ""));
    const std::string name = "w" + std::to_string(++n) + ".bin";
    std::string source = make_file(in(name), "first burst");
    std::string destination = c.other_volume ? *shm / name : out(name);
    FilePlan plan = plan_for(source, {step(c.kind, source, destination)});
    // The writer opens the source for appending, without blocking and closed on exec, and is what
    // the lease check must notice.
    auto open_writer = [&] { return ::open(source.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC); };
    int writer = c.opens_while_copied ? -1 : open_writer();
    // A writer is open before the run, except in the cases where it is opened only once the copy
    // has begun.
    ASSERT_EQ(writer < 0, c.opens_while_copied);
    int temporary_files = 0;
    // Given a value here so that it exists outside the hook's scope; the run inside the scope
    // replaces it.
    Result<std::string> outcome = std::string();
    {
      // Counts temporary files, opens the late writer at the first one, and answers fcntl_lease
      // with the case's refusal while every other call runs unchanged.
      ScopedCallHook hook([&](const CallInfo& call) {
        if (creates_temporary_file(call)) {
          ++temporary_files;
          if (c.opens_while_copied && writer < 0) writer = open_writer();
        }
        return call.call == Call::fcntl_lease ? c.lease_refusal : 0;
      });
      outcome = run(plan);
    }
    // By now the hook is removed. The writer must have opened in every case before it is closed
    // and the files are read.
    EXPECT_GE(writer, 0);
    ::close(writer);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
    if (c.refused) {
      EXPECT_EQ(*outcome, "error");
      EXPECT_EQ(last_activity().message, "0 actions completed; 1 remain. " + source +
                                             " is still being written by another program; nothing was done.");
      // A refusal before copying creates no temporary file. A writer that opens once the copy has
      // begun lets exactly one be created, and it is gone afterwards.
      EXPECT_EQ(temporary_files, c.opens_while_copied ? 1 : 0);
      EXPECT_FALSE(entry_exists(destination));
      EXPECT_EQ(read_file(source), "first burst");
      EXPECT_TRUE(runs().empty());
    } else {
      EXPECT_EQ(*outcome, "success") << last_activity().message;
      EXPECT_EQ(read_file(destination), "first burst");
    }
  }
  EXPECT_TRUE(temporary_files_below(root_.path()).empty());
  if (shm) {
    EXPECT_TRUE(temporary_files_below(shm->path()).empty());
  }
}

// Each step reads its source before it starts and again right before it
// acts (and a move what it moved, right after), but the first step does
// not read again what the run's own check read just before the first save:
// nothing touched a file in between.
TEST_F(ExecuteTest, ASourceIsReadAgainOnlyWhenSomethingHappenedSince) {
  std::string a = make_file(in("a.txt"));
  std::string b = in("b.txt");
  FilePlan plan = plan_for(a, {step("rename", a, b), step("move", b, out("b.txt"))});
  std::vector<std::string> events;
  ScopedJournalSaveHook saves([&](std::uint64_t, JournalSavePhase phase) {
    if (phase == JournalSavePhase::before) events.push_back("save");
  });
  ScopedCallHook calls([&](const CallInfo& call) {
    // Only fstatat calls that name a.txt or b.txt count as reads, and each renameat2 counts as a
    // move under its old name.
    if (call.call == Call::fstatat && call.path != nullptr) {
      const std::string name = call.path;
      if (name == "a.txt" || name == "b.txt") events.push_back("read " + name);
    }
    if (call.call == Call::renameat2) events.push_back("move " + std::string(call.path));
    return 0;
  });
  ASSERT_EQ(run(plan).value(), "success");
  // In both steps the read and the move come after the uncertain save. If the run stops between
  // them, the stored journal already marks the step uncertain.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "read a.txt", "save",            // the run's check, the first save
                        "save", "read a.txt", "move a.txt",  // step 1: uncertain, verified, renamed
                        "read b.txt",                    // what was moved is the approved file
                        "read b.txt", "save",            // its new version read, done
                        "read b.txt", "save",            // step 2: checked before it starts, uncertain
                        "read b.txt", "move b.txt",      // verified right before it acts
                        "read b.txt",                    // what was moved is the approved file
                        "read b.txt", "save"}));         // its new version read, done
}

TEST_F(ExecuteTest, QuittingStopsTheRunBeforeItsNextStep) {
  std::string a = make_file(in("a.txt"));
  std::string b = in("b.txt");
  FilePlan plan = plan_for(a, {step("rename", a, b), step("copy", b, out("b.txt"))});
  ScopedJournalSaveHook hook([&](std::uint64_t saves, JournalSavePhase phase) {
    if (saves == 3 && phase == JournalSavePhase::after) state().shutting_down = true;  // the rename is journalled as done
  });
  // One action is completed and one remains: the copy never started.
  EXPECT_EQ(run_to_error(plan), "1 actions completed; 1 remain. Operation cancelled.");
  EXPECT_EQ(read_file(b), "original bytes");
  EXPECT_FALSE(entry_exists(out("b.txt")));
  std::vector<PendingRun> stored = runs();
  ASSERT_EQ(stored.size(), 1u);
  // The kept journal is not uncertain, since the stop fell between steps. Its source is already
  // the renamed file, with one step left.
  EXPECT_FALSE(stored[0].progress.uncertain);
  EXPECT_EQ(stored[0].progress.source, b);
  EXPECT_EQ(stored[0].progress.steps.size(), 1u);
}

TEST_F(ExecuteTest, StepsThatCannotRunAreReportedWithTheirSentence) {
  struct Case {
    PlannedStep (*make)(const std::string& source);
    const char* failure;
    std::size_t saves;
  };
  // The first four fail inside their step after three saves. A step whose source is not the
  // planned file is rejected after the first save alone. A rename without a destination reports
  // the same sentence as a move.
  const Case cases[] = {
      {[](const std::string& s) { return step("delete", s, std::nullopt); }, "Unknown file action.", 3},
      {[](const std::string& s) { return step("move", s, std::nullopt); }, "Move has no destination.", 3},
      {[](const std::string& s) { return step("rename", s, std::nullopt); }, "Move has no destination.", 3},
      {[](const std::string& s) { return step("copy", s, std::nullopt); }, "Copy has no destination.", 3},
      {[](const std::string& s) { return step("copy", s + ".other", s + ".copy"); }, "Invalid action chain.", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    // A fresh rule id per case keeps each recorder's single pending run separate from the earlier
    // ones.
    rule_.id = "rule-" + std::to_string(++n);
    std::string source = make_file(in("a" + std::to_string(n) + ".txt"));
    FilePlan plan = plan_for(source, {c.make(source)});
    JournalRecorder recorder(state(), rule_.id);
    EXPECT_EQ(run_to_error(plan), std::string("0 actions completed; 1 remain. ") + c.failure);
    ASSERT_EQ(recorder.journals().size(), c.saves);
    EXPECT_FALSE(recorder.journals().back().uncertain);  // nothing was produced
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(read_file(source), "original bytes");
  }
}

// The trash of a scratch XDG_DATA_HOME on the files' own file system, read
// at every call: the user's own trash is never touched.
TEST_F(ExecuteTest, TrashGoesThroughTheTrashOnlyAndAFailureStaysUncertain) {
  const std::string data_home = root_ / "data";
  ScopedEnv home("HOME", root_.path());
  // HOME and XDG_DATA_HOME both point into the scratch root while these objects live.
  ScopedEnv data("XDG_DATA_HOME", data_home);
  std::string source = make_file(in("old.log"));
  Result<std::string> outcome = run(plan_for(source, {step("trash", source, std::nullopt)}));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, "success") << last_activity().message;
  EXPECT_EQ(last_activity().message, "1 action completed.");
  EXPECT_TRUE(last_activity().destinations.empty());
  EXPECT_FALSE(entry_exists(source));
  // The file lands under $XDG_DATA_HOME/Trash/files, with a matching .trashinfo under Trash/info
  // that records its original path.
  EXPECT_EQ(read_file(data_home + "/Trash/files/old.log"), "original bytes");
  std::optional<std::string> info = read_file(data_home + "/Trash/info/old.log.trashinfo");
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(info->find("Path=" + source), std::string::npos);

  // A trash that cannot take the file: the file stays, the run is uncertain.
  std::filesystem::remove_all(data_home + "/Trash");
  // A regular file named Trash makes the trash unusable for the next run.
  write_file(data_home + "/Trash", "not a folder");
  // A new rule id, so the uncertain run is looked up on its own.
  rule_.id = "rule-2";
  std::string kept = make_file(in("kept.log"));
  const std::string message = run_to_error(plan_for(kept, {step("trash", kept, std::nullopt)}));
  const std::string prefix = "0 actions completed; 1 remain. The operating system could not trash " + kept +
                             "; no permanent-delete fallback was used: ";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(message.ends_with(kUncertainSuffix)) << message;
  // Only the start and the end of the message are fixed. The middle holds the trash's own reason,
  // which must not be empty.
  EXPECT_GT(message.size(), prefix.size() + kUncertainSuffix.size()) << "the trash's own reason is given";
  EXPECT_EQ(read_file(kept), "original bytes");
  std::vector<PendingRun> stored = runs();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].progress.uncertain);
}

// On a FUSE file system, which like NFS refuses RENAME_NOREPLACE, the file
// goes into the trash of its own mount all the same: the home trash when
// the home data folder is on that mount, else the trash at the mount's top
// folder; its information file names it, and nothing hidden is left.
TEST_F(ExecuteTest, TrashWorksOnAFileSystemWithoutTheRefusingRename) {
  struct Case {
    const char* name;
    bool home_on_mount;
  };
  for (const Case& c : {Case{"home trash on the mount", true}, Case{"trash at the mount's top folder", false}}) {
    SCOPED_TRACE(c.name);
    const std::string backing = root_ / (std::string("backing-") + (c.home_on_mount ? "home" : "top"));
    const std::string mounted = root_ / (std::string("fuse-") + (c.home_on_mount ? "home" : "top"));
    ASSERT_EQ(::mkdir(backing.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(mounted.c_str(), 0700), 0);
    ScopedFuseMount fuse(backing, mounted);
    // The test is skipped with the reason given when the mount cannot be made.
    if (fuse.refusal()) GTEST_SKIP() << *fuse.refusal();
    ASSERT_EQ(::mkdir((mounted + "/in").c_str(), 0700), 0);
    write_file(mounted + "/in/probe-a", "a");
    // A probe rename with RENAME_NOREPLACE must fail with EINVAL on this mount; if it succeeds,
    // the mount does not show the case under test.
    if (::renameat2(AT_FDCWD, (mounted + "/in/probe-a").c_str(), AT_FDCWD, (mounted + "/in/probe-b").c_str(),
                    RENAME_NOREPLACE) == 0) {
      GTEST_SKIP() << "this bindfs takes RENAME_NOREPLACE";
    }
    ASSERT_EQ(errno, EINVAL);
    // The probe is removed so that in/ holds only the test's own files.
    ASSERT_EQ(::unlink((mounted + "/in/probe-a").c_str()), 0);

    const std::string data_home = c.home_on_mount ? mounted + "/data" : root_ / "data";
    // With the home on the mount, the trash is data_home/Trash. Otherwise it is .Trash-<uid> at
    // the mount's top folder, for example .Trash-1000 for uid 1000.
    const std::string trash = c.home_on_mount ? data_home + "/Trash" : mounted + "/.Trash-" + std::to_string(::getuid());
    ScopedEnv home("HOME", root_.path());
    ScopedEnv data("XDG_DATA_HOME", data_home);
    const std::string source = make_file(mounted + "/in/report 1.txt", "report bytes");
    // A bystander in the same folder must remain as the only name left in in/.
    write_file(mounted + "/in/bystander.txt", "bystander");
    rule_.id = std::string("rule-") + (c.home_on_mount ? "home" : "top");

    Result<std::string> outcome = run(plan_for(source, {step("trash", source, std::nullopt)}));
    ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
    EXPECT_EQ(*outcome, "success") << last_activity().message;
    EXPECT_EQ(last_activity().message, "1 action completed.");
    EXPECT_FALSE(entry_exists(source));
    EXPECT_EQ(names_in(mounted + "/in"), std::vector<std::string>{"bystander.txt"});
    EXPECT_EQ(names_in(trash + "/files"), std::vector<std::string>{"report 1.txt"});
    EXPECT_EQ(read_file(trash + "/files/report 1.txt"), "report bytes");
    EXPECT_EQ(names_in(trash + "/info"), std::vector<std::string>{"report 1.txt.trashinfo"});
    const std::optional<std::string> info = read_file(trash + "/info/report 1.txt.trashinfo");
    ASSERT_TRUE(info.has_value());
    // The home trash records the absolute path, and the top-folder trash records it relative to
    // the mount. Both encode the space as %20.
    const std::string path_value = c.home_on_mount ? mounted + "/in/report%201.txt" : "in/report%201.txt";
    EXPECT_TRUE(info->starts_with("[Trash Info]\nPath=" + path_value + "\nDeletionDate=")) << *info;
  }
}

// A failure after the file landed leaves the step uncertain; the run stays
// and is refused at every later attempt, with or without a blocked plan.
TEST_F(ExecuteTest, FailureAfterTheFileLandedIsUncertainAndNeverRepeated) {
  for (const char* kind : {"move", "copy"}) {
    SCOPED_TRACE(kind);
    rule_.id = std::string("rule-") + kind;
    std::string source = make_file(in(std::string(kind) + ".txt"));
    std::string destination = out(std::string(kind) + ".txt");
    FilePlan plan = plan_for(source, {step(kind, source, destination)});
    {
      // Every folder flush fails with EIO, so the file lands but cannot be confirmed on disk.
      ScopedCallHook faults([](const CallInfo& call) { return flushes_folder(call) ? EIO : 0; });
      EXPECT_EQ(run_to_error(plan), "0 actions completed; 1 remain. Cannot confirm that " + destination +
                                        " is safely on disk: Input/output error (os error 5)" +
                                        std::string(kUncertainSuffix));
    }
    std::vector<PendingRun> stored = runs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].progress.uncertain);
    EXPECT_EQ(stored[0].progress.steps.size(), 1u);
    // Snapshot of every file in in/ and out/ after the failure, compared at the end to show that
    // neither later attempt changed anything.
    std::map<std::string, FileState> files = files_below(root_ / "in");
    files.merge(files_below(root_ / "out"));

    // Resumed with a plan that is not blocked: refused before anything runs.
    {
      auto store = state().store.lock();
      ASSERT_TRUE(store.ok());
      // Marks the stored run for retry. The refused resumption below must clear that mark.
      ASSERT_TRUE(request_retry(**store).ok());
    }
    // A plan rebuilt from the stored progress and not blocked is still refused, because the stored
    // step is uncertain.
    FilePlan again = plan_from_progress(stored[0].progress);
    Result<std::string> outcome = run(again, runs()[0]);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, "error");
    EXPECT_EQ(last_activity().message,
              "0 actions completed; 1 remain. " + std::string(kInterrupted) + std::string(kUncertainSuffix));
    // The activity still names the original source.
    EXPECT_EQ(last_activity().source, source);
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_FALSE(runs()[0].retry_requested);

    // Offered with the plan the recovery check blocks: skipped, run kept.
    again.blocked = std::string(kInterrupted);
    outcome = run(again, runs()[0]);
    ASSERT_TRUE(outcome.ok());
    // A blocked plan is skipped with its own reason, and the uncertain run is kept.
    EXPECT_EQ(*outcome, "skipped");
    EXPECT_EQ(last_activity().message, kInterrupted);
    EXPECT_EQ(runs().size(), 1u);

    std::map<std::string, FileState> now = files_below(root_ / "in");
    now.merge(files_below(root_ / "out"));
    ASSERT_EQ(now.size(), files.size());
    for (const auto& [path, file] : files) EXPECT_TRUE(now.at(path).same_version(file)) << path;
  }
}

TEST_F(ExecuteTest, MoveToAnotherFileSystemKeepsTheDestinationWhenTheSourceCannotGo) {
  std::unique_ptr<TempFolder> shm = other_volume_than(root_.path());
  if (!shm) GTEST_SKIP() << "no second file system at /dev/shm";
  struct Case {
    const char* name;
    std::function<int(const CallInfo&, const std::string& source)> fault;
    std::function<std::string(const std::string& source, const std::string& destination)> failure;
  };
  // In the first case the source is rewritten at a folder flush, so the check before removing it
  // fails. In the second, every unlinkat is refused with EACCES.
  const Case cases[] = {
      {"source changed after the copy",
       [](const CallInfo& call, const std::string& source) {
         if (flushes_folder(call)) write_file(source, "edited meanwhile");
         return 0;
       },
       [](const std::string& s, const std::string& d) {
         return "Destination " + d + " was preserved, but the source changed and was not removed: Source changed since approval: " +
                s + ". No further action was taken.";
       }},
      {"source not removable",
       [](const CallInfo& call, const std::string&) { return call.call == Call::unlinkat ? EACCES : 0; },
       [](const std::string&, const std::string& d) {
         return "Destination " + d + " was preserved, but the source could not be removed: Permission denied (os error 13)";
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rule_.id = "rule-" + std::to_string(++n);
    std::string source = make_file(in("a" + std::to_string(n)));
    std::string destination = *shm / ("a" + std::to_string(n));
    FilePlan plan = plan_for(source, {step("move", source, destination)});
    {
      ScopedCallHook faults([&](const CallInfo& call) { return c.fault(call, source); });
      EXPECT_EQ(run_to_error(plan),
                "0 actions completed; 1 remain. " + c.failure(source, destination) + std::string(kUncertainSuffix));
    }
    // In both cases the destination keeps the copied bytes, the source still exists, and the run
    // stays as uncertain.
    EXPECT_EQ(read_file(destination), "original bytes");
    EXPECT_TRUE(entry_exists(source));
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_TRUE(runs()[0].progress.uncertain);
  }
}

// A folder that does not allow removing the source, as the kernel would
// refuse it there: a read-only mount, a folder without write permission
// (which the tests, run as root, cannot make real), a sticky folder of
// another user holding another user's file. The table puts it in force
// for the one folder: what the checks read of it, and the refusal of every
// rename and removal within it. Renames to other file systems still get
// EXDEV from the kernel, which looks at that first.
enum class Unremovable { read_only, no_permission, sticky };

// Static state read by the replacement calls, whose lambdas capture nothing: which refusal is in
// force, the folder's device and inode, and the table active before, to which every other call
// goes.
struct UnremovableFolder {
  static inline Unremovable why = Unremovable::read_only;
  static inline dev_t device = 0;
  static inline ino_t inode = 0;
  static inline const SystemCalls* under = nullptr;

  // Matches any descriptor open on the folder by its device and inode, whatever path opened it. It
  // calls ::fstat directly, bypassing the table, and a failed fstat never matches.
  static bool is_it(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
  }
  // Returns EROFS for a read-only mount, EACCES for missing write permission, and EPERM for the
  // sticky folder.
  static int refusal() {
    switch (why) {
      case Unremovable::read_only: return EROFS;
      case Unremovable::no_permission: return EACCES;
      case Unremovable::sticky: return EPERM;
    }
    // Reached only if why holds a value outside the enum.
    return EPERM;
  }
  // Sets errno and returns -1, the way a failing system call reports.
  static int fail(int err) {
    errno = err;
    return -1;
  }
};

// While it lives, installs a copy of the current call table with six calls replaced.
class ScopedUnremovableFolder {
 public:
  // The folder is stat'ed by path once. Its device and inode, and a pointer to the table active
  // now, go into the statics before the copy is altered.
  ScopedUnremovableFolder(const std::string& folder, Unremovable why) : table_(sys()) {
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    UnremovableFolder::why = why;
    UnremovableFolder::device = st.st_dev;
    UnremovableFolder::inode = st.st_ino;
    UnremovableFolder::under = &sys();
    // Read-only is shown by adding ST_RDONLY to the mount flags, for this folder only.
    table_.fstatvfs = [](int fd, struct statvfs* out) {
      int result = UnremovableFolder::under->fstatvfs(fd, out);
      if (result == 0 && UnremovableFolder::why == Unremovable::read_only && UnremovableFolder::is_it(fd)) {
        out->f_flag |= ST_RDONLY;
      }
      return result;
    };
    // Only a write-access check of the folder itself, made with the path ".", is refused.
    table_.faccessat = [](int dirfd, const char* path, int mode, int flags) {
      if (UnremovableFolder::why == Unremovable::no_permission && UnremovableFolder::is_it(dirfd) &&
          std::string_view(path) == "." && (mode & W_OK) != 0) {
        return UnremovableFolder::fail(EACCES);
      }
      return UnremovableFolder::under->faccessat(dirfd, path, mode, flags);
    };
    // The folder gains the sticky bit and another owner, so it looks like another user's sticky
    // folder.
    table_.fstat = [](int fd, struct stat* out) {
      int result = UnremovableFolder::under->fstat(fd, out);
      if (result == 0 && UnremovableFolder::why == Unremovable::sticky && UnremovableFolder::is_it(fd)) {
        out->st_mode |= S_ISVTX;
        out->st_uid = 4242;
      }
      return result;
    };
    // Entries looked up inside the folder also report the other owner, so the file appears to
    // belong to another user.
    table_.fstatat = [](int dirfd, const char* path, struct stat* out, int flags) {
      int result = UnremovableFolder::under->fstatat(dirfd, path, out, flags);
      if (result == 0 && UnremovableFolder::why == Unremovable::sticky && UnremovableFolder::is_it(dirfd)) {
        out->st_uid = 4242;
      }
      return result;
    };
    // A rename is refused only when both ends lie in the folder. Any other rename reaches the
    // calls beneath.
    table_.renameat2 = [](int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
                          unsigned int flags) {
      if (UnremovableFolder::is_it(old_dirfd) && UnremovableFolder::is_it(new_dirfd)) {
        return UnremovableFolder::fail(UnremovableFolder::refusal());
      }
      return UnremovableFolder::under->renameat2(old_dirfd, old_path, new_dirfd, new_path, flags);
    };
    // Every removal within the folder is refused with the case's errno.
    table_.unlinkat = [](int dirfd, const char* path, int flags) {
      if (UnremovableFolder::is_it(dirfd)) return UnremovableFolder::fail(UnremovableFolder::refusal());
      return UnremovableFolder::under->unlinkat(dirfd, path, flags);
    };
    // Installed last, after every entry of table_ is set.
    installed_.emplace(table_);
  }
  ScopedUnremovableFolder(const ScopedUnremovableFolder&) = delete;
  ScopedUnremovableFolder& operator=(const ScopedUnremovableFolder&) = delete;

 private:
  SystemCalls table_;
  // Declared after table_, so it is destroyed first and the table is uninstalled before table_
  // itself goes.
  std::optional<ScopedSystemCalls> installed_;
};

// A move to another file system copies the whole file and then removes the
// source; from a folder that does not allow removing it, nothing is copied.
TEST_F(ExecuteTest, AMoveToAnotherFileSystemThatCouldNotRemoveItsSourceCopiesNothing) {
  std::unique_ptr<TempFolder> shm = other_volume_than(root_.path());
  if (!shm) GTEST_SKIP() << "no second file system at /dev/shm";
  struct Case {
    const char* name;
    Unremovable why;
    int errnum;
  };
  const Case cases[] = {
      {"read-only file system", Unremovable::read_only, EROFS},
      {"folder without write permission", Unremovable::no_permission, EACCES},
      {"sticky folder of another user, file of another user", Unremovable::sticky, EPERM},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rule_.id = "rule-" + std::to_string(++n);
    std::string source = make_file(in("a" + std::to_string(n)));
    std::string destination = *shm / ("a" + std::to_string(n));
    FilePlan plan = plan_for(source, {step("move", source, destination)});
    {
      ScopedUnremovableFolder unremovable(in(""), c.why);
      // The refusal carries each case's errno and comes before any copy, so no destination or
      // temporary file exists.
      EXPECT_EQ(run_to_error(plan), "0 actions completed; 1 remain. Cannot move " + source +
                                        " to another file system: its folder does not allow removing it, so "
                                        "nothing was copied: " +
                                        os_error_text(c.errnum));
    }
    EXPECT_EQ(read_file(source), "original bytes");
    EXPECT_FALSE(entry_exists(destination));
    EXPECT_TRUE(runs().empty());
  }
  EXPECT_TRUE(temporary_files_below(shm->path()).empty());
  // Where this user owns the file, a sticky folder of another user allows
  // its removal.
  rule_.id = "rule-own-file";
  std::string source = make_file(in("own"));
  std::string destination = *shm / "own";
  FilePlan plan = plan_for(source, {step("move", source, destination)});
  {
    ScopedUnremovableFolder sticky_folder(in(""), Unremovable::sticky);
    // Only the folder's owner is another user here: the file stays ours.
    SystemCalls table = sys();
    // The sticky table still fakes the folder's fstat, but this second table passes fstatat,
    // unlinkat and renameat2 to the calls beneath the sticky one. The file keeps its real owner
    // and can be removed.
    table.fstatat = [](int dirfd, const char* path, struct stat* out, int flags) {
      return UnremovableFolder::under->fstatat(dirfd, path, out, flags);
    };
    table.unlinkat = [](int dirfd, const char* path, int flags) {
      return UnremovableFolder::under->unlinkat(dirfd, path, flags);
    };
    table.renameat2 = [](int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
                         unsigned int flags) {
      return UnremovableFolder::under->renameat2(old_dirfd, old_path, new_dirfd, new_path, flags);
    };
    ScopedSystemCalls own_file(table);
    Result<std::string> outcome = run(plan);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
    EXPECT_EQ(*outcome, "success") << last_activity().message;
  }
  EXPECT_FALSE(entry_exists(source));
  EXPECT_EQ(read_file(destination), "original bytes");
}

TEST_F(ExecuteTest, AFailedSecondStepKeepsTheRunAndARetryResumesIt) {
  std::string a = make_file(in("a.txt"));
  std::string b = in("b.txt");
  std::string copy = out("b.txt");
  FilePlan plan = plan_for(a, {step("rename", a, b), step("copy", b, copy)});
  // A file already at the copy's destination makes the second step fail after the rename has
  // completed.
  write_file(copy, "theirs");
  EXPECT_EQ(run_to_error(plan), "1 actions completed; 1 remain. Cannot publish " + copy +
                                    "; existing files are never overwritten: File exists (os error 17)");
  std::vector<PendingRun> stored = runs();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].progress.completed, 1u);
  EXPECT_FALSE(stored[0].progress.uncertain);
  EXPECT_EQ(stored[0].progress.source, b);
  // The activity lists only the rename's destination, since the copy did not land.
  EXPECT_EQ(last_activity().destinations, std::vector<std::string>{b});

  // Removing the rival file lets the resumed run go through.
  std::filesystem::remove(copy);
  // The plan is rebuilt from the stored progress and passed together with the stored run, so the
  // run continues from its second step.
  Result<std::string> outcome = run(plan_from_progress(stored[0].progress), stored[0]);
  ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
  EXPECT_EQ(*outcome, "success");
  ActivityEntry entry = last_activity();
  EXPECT_EQ(entry.message, "2 actions completed.");
  // The finished run reports the original source and both destinations, as a single run would.
  EXPECT_EQ(entry.source, a);
  EXPECT_EQ(entry.destinations, (std::vector<std::string>{b, copy}));
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(read_file(copy), "original bytes");
  EXPECT_EQ(read_file(b), "original bytes");
  for (const std::string& key : stored[0].progress.fingerprints) {
    EXPECT_TRUE(known(state(), rule_.id, kRevision, key));
  }
}

TEST_F(ExecuteTest, ABlockedPlanIsSkippedWithoutAJournal) {
  std::string source = make_file(in("a.txt"));
  FilePlan plan = plan_for(source, {});
  plan.blocked = "Destination already exists; nothing will be overwritten: " + out("a.txt");
  JournalRecorder recorder(state(), rule_.id);
  Result<std::string> outcome = run(plan);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, "skipped");
  // A blocked plan takes no journal save at all.
  EXPECT_TRUE(recorder.journals().empty());
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(last_activity().message, *plan.blocked);
  EXPECT_TRUE(known(state(), rule_.id, kRevision, key_of(plan.fingerprint)));

  // Gives the same result without running: outcome skipped, the blocked text, no destinations and
  // the plan's key.
  Result<EntryOutcome> entry = blocked_plan_outcome(plan);
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(*entry, (EntryOutcome{"skipped", *plan.blocked, {}, {key_of(plan.fingerprint)}}));
}

TEST_F(ExecuteTest, AFailedJournalSaveStopsTheRunAndRecordsNothing) {
  std::string a = make_file(in("a.txt"));
  std::string b = in("b.txt");
  FilePlan plan = plan_for(a, {step("rename", a, b), step("copy", b, out("b.txt"))});
  ScopedJournalSaveHook hook([&](std::uint64_t saves, JournalSavePhase phase) {
    if (saves != 2 || phase != JournalSavePhase::after) return;  // the rename is about to run: make every later save fail
    auto store = state().store.lock();
    ASSERT_TRUE(store.ok());
    // The trigger aborts every update of pending_runs, so every save after this one fails with the
    // store's error.
    ASSERT_TRUE((*store)->db.execute("CREATE TRIGGER no_saves BEFORE UPDATE ON pending_runs "
                                     "BEGIN SELECT RAISE(ABORT, 'disk is full'); END").ok());
  });
  Result<std::string> outcome = run(plan);
  // The run returns a failed Result rather than an error outcome, and no activity is written.
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, "Cannot save action progress; no further actions were started.");
  EXPECT_TRUE(activity(state()).empty());
  EXPECT_EQ(read_file(b), "original bytes");  // the rename ran; the copy never started
  EXPECT_FALSE(entry_exists(out("b.txt")));
  std::vector<PendingRun> stored = runs();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].progress.uncertain);  // as last saved
  // The kept journal still names a as its source, as of the last save before the rename.
  EXPECT_EQ(stored[0].progress.source, a);
}

TEST_F(ExecuteTest, AFailedRecordIsAnErrorAfterTheFilesWereHandled) {
  std::string a = make_file(in("a.txt"));
  {
    auto store = state().store.lock();
    ASSERT_TRUE(store.ok());
    // The trigger aborts every insert into activity, so recording fails after the move has landed.
    ASSERT_TRUE((*store)->db.execute("CREATE TRIGGER no_activity BEFORE INSERT ON activity "
                                     "BEGIN SELECT RAISE(ABORT, 'disk is full'); END").ok());
  }
  Result<std::string> outcome = run(plan_for(a, {step("move", a, out("a.txt"))}));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message,
            "File actions finished, but recording their result failed. Inspect files before retrying.");
  EXPECT_EQ(read_file(out("a.txt")), "original bytes");
  ASSERT_EQ(runs().size(), 1u);  // the run's end was rolled back with the record
  // The stored run still shows the move as completed.
  EXPECT_EQ(runs()[0].progress.completed, 1u);
}

TEST_F(ExecuteTest, APoisonedStoreLockStopsTheEntryBeforeAnyFileIsTouched) {
  std::string a = make_file(in("a.txt"));
  // The lock is taken and its scope left by an exception, after which the run must fail before
  // acting.
  try {
    auto store = state().store.lock();
    throw 1;
  } catch (int) {
  }
  Result<std::string> outcome = run(plan_for(a, {step("move", a, out("a.txt"))}));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().full_text(), "An application lock failed. Restart Tidyframe before continuing.");
  // The source is untouched and no destination exists.
  EXPECT_EQ(read_file(a), "original bytes");
  EXPECT_FALSE(entry_exists(out("a.txt")));
}

}  // namespace
}  // namespace tf
