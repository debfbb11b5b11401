// Carrying out the planned steps of one file and recording what happened.
// This is the only place where watched files get new names, are moved,
// copied or sent to the trash. Every run, even of a single step, is
// journalled in the profile database before anything is touched and before
// and after every step, so that a crash or a power cut leaves a journal
// that says how far the run came and whether a step may have been half
// done. A step that may have been half done is never repeated.
//
// No existing file is ever replaced: moves and renames use the refusing
// move of platform/file_ops.h; copies, and moves between file systems, are
// written to a temporary file in the destination folder, flushed, and
// published under their name with the same refusing move. Every landed
// file is made durable (its folder flushed) before the step is journalled
// as done, and before a move between file systems removes its source.
//
// Each step opens the source's folder and the destination's once, from
// their paths and refusing a link anywhere on them, and does every check
// and action through those descriptors: the file is verified against the
// approved fingerprint with fstatat right before it is moved, copied,
// removed or trashed, and moved, copied, removed and trashed by (folder
// descriptor, name). A folder swapped for a link at any moment gives an
// error for that file, never an action on another file. Another file that
// takes the file's name between the check and the action is not acted on
// for good either: what a move or the trash moved is read at its new name
// and put back unless it is the approved file, and a source is removed
// only after it was set aside under a hidden name of the run's own and
// read there ("Source changed since approval: {}").
//
// The names a step gives entries for a moment (its temporary file, the
// hidden names, the tag of its trash information file) are derived from
// the run's identifier and the step (files/leftovers.h), so that when an
// interrupted run is resumed or discarded, what it left is cleared.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/plan.h"
#include "model/config.h"
#include "platform/app_lock.h"
#include "platform/error.h"
#include "store/journal.h"
#include "store/profile_store.h"

namespace tf {

// What the executor reaches of the running program: the store under its
// lock, which it takes itself once per statement group and never across a
// file operation (the caller must not hold it), and the shutting-down flag,
// read before each step and between the chunks of a copy.
struct ExecutorContext {
  AppLock<GuardedStore>& store;
  const std::atomic<bool>& shutting_down;
};

// The outcome texts of an executed entry.
inline constexpr std::string_view kOutcomeSuccess = "success";
inline constexpr std::string_view kOutcomeError = "error";
inline constexpr std::string_view kOutcomeSkipped = "skipped";

// The result of running an entry, before it is recorded.
struct EntryOutcome {
  std::string outcome;  // kOutcomeSuccess, kOutcomeError or kOutcomeSkipped
  std::string message;  // shown in the activity log
  // The paths produced by the completed steps, in order.
  std::vector<std::string> destinations;
  // The fingerprint keys under which the file's versions are recorded.
  std::vector<std::string> keys;

  bool operator==(const EntryOutcome&) const = default;
};

// Runs one entry, a fresh plan or (with `pending`) a stored run being
// resumed, from start to recorded outcome, and returns the outcome text.
//
// A blocked plan is recorded as "skipped" (blocked_plan_outcome) without
// reading or writing a journal. Otherwise the journal (the pending run's, or a new
// one) must pass check_recoverable, is saved before any file is touched,
// and each step is saved as uncertain before it runs and as done after it.
// A failing step ends the run with outcome "error" and the summary
// "{n} actions completed; {m} remain. {failure}", to which " Inspect files
// before recovering manually; the uncertain action will not be retried." is
// added when the failed step may have changed files. The run is deleted
// from the store on success, and when nothing was completed and nothing is
// uncertain; otherwise it stays for inspection and resumption. A stored
// run being resumed first has what an interrupted attempt left on disk
// cleared (clear_run_leftovers), be it resumed or refused; a sentence for
// each file that could not go back under its own name is added to the
// outcome's message.
//
// Takes the store lock of `context` itself, once per statement group,
// never across a file operation; the caller holds the request lock and not
// the store lock. Reads the shutting-down flag before each step and between
// the chunks of a copy. An error value means journalling or recording
// failed (or a lock was poisoned); callers stop their work on it.
// Everything that concerns files on disk is an "error" outcome instead.
Result<std::string> execute_planned_entry(const ExecutorContext& context, const Rule& rule,
                                          std::string_view revision, const FilePlan& plan,
                                          const std::optional<PendingRun>& pending);

// Saves `progress` as the journal of run `run_id` of the rule revision,
// taking the store lock, which the caller must not hold, for this save
// alone. A poisoned lock gives the lock error as it is; a failed save gives
// "Cannot save action progress; no further actions were started." with the
// store's error as its cause, and the previous journal stays.
// `keys_saved_before` as for save_run_progress.
Status save_action_progress(AppLock<GuardedStore>& store, std::string_view run_id, std::string_view rule_id,
                            std::string_view revision, const RunProgress& progress,
                            std::size_t keys_saved_before = 0);

// The outcome of a blocked plan: "skipped", the plan's blocked text, no
// destinations, and the one key of the plan's fingerprint. Touches nothing.
Result<EntryOutcome> blocked_plan_outcome(const FilePlan& plan);

// Writes a copy of `source` under `destination`, which must not exist:
//   1. the source's folder opened (open_source_entry), the destination's
//      folder opened (open_destination_entry), the source verified in its
//      folder (verify_entry_unchanged); a source failure is reported before
//      a destination failure;
//   2. the source opened in its folder with O_NOFOLLOW|O_NONBLOCK and
//      checked, through the open descriptor, to be exactly the approved
//      regular file, and probed for writers (probe_file_writers): while
//      any process holds it open for writing, nothing is written and the
//      copy fails with "{source} is still being written by another
//      program; nothing was done.";
//   3. a temporary file ".tmpXXXXXX" in the destination folder receives
//      the contents in 128 KiB chunks (the flag is read before each chunk:
//      "Operation cancelled; the source was preserved."), the source's
//      modification time to the nanosecond and its permission bits (plus
//      owner write), and is flushed;
//   4. the source is verified once more in its folder and probed for
//      writers again (a writer that opened it during the copy fails the
//      copy as in 2, the temporary file removed), and the destination's
//      path checked to lead still to a folder without links
//      (check_destination_dir);
//   5. the temporary file is published under the destination name with
//      the refusing move and the folder is flushed. Failures here read
//      "Cannot publish {}; existing files are never overwritten" with the
//      system error as cause.
// Every failure before publication removes the temporary file; the source
// is never changed. When `produced` is given it is set as soon as the copy
// exists under the destination name, also when the flush after that fails.
Status publish_no_overwrite(std::string_view source, std::string_view destination,
                            const Fingerprint& approved, const std::atomic<bool>& shutting_down,
                            bool* produced = nullptr);

// --- Test seam ----------------------------------------------------------

// Called around every journal save of execute_planned_entry: just before
// the save is attempted and again after it succeeded, with the number of
// the save within this entry (the first is 1). Tests of crash safety end
// the process from it. Installed only by tests, while no entry executes.
enum class JournalSavePhase { before, after };
using JournalSaveHook = std::function<void(std::uint64_t save, JournalSavePhase phase)>;

class ScopedJournalSaveHook {
 public:
  explicit ScopedJournalSaveHook(JournalSaveHook hook);
  ~ScopedJournalSaveHook();
  ScopedJournalSaveHook(const ScopedJournalSaveHook&) = delete;
  ScopedJournalSaveHook& operator=(const ScopedJournalSaveHook&) = delete;

 private:
  JournalSaveHook previous_;
};

}  // namespace tf
