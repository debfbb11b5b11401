// The executor of planned entries: the journalled step loop, the moves that
// never replace a file, and copies published through temporary files.
#include "files/execute.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "files/destination.h"
#include "files/leftovers.h"
#include "files/recovery.h"
#include "files/scan.h"
#include "model/time_text.h"
#include "model/uuid.h"
#include "platform/file_ops.h"
#include "platform/trash.h"
#include "platform/writer_probe.h"
#include "store/records.h"

namespace tf {
namespace {

constexpr std::string_view kUncertainSuffix =
    " Inspect files before recovering manually; the uncertain action will not be retried.";

JournalSaveHook& journal_save_hook() {
  static JournalSaveHook hook;
  return hook;
}

std::string text(std::string_view path) { return std::string(path); }

// "Cannot publish {destination}; existing files are never overwritten".
Error cannot_publish(std::string_view destination, Error cause) {
  return wrap_error(std::move(cause),
                    "Cannot publish " + text(destination) + "; existing files are never overwritten");
}

// "{source} is still being written by another program; nothing was done."
Error still_being_written(std::string_view source) {
  return make_error(text(source) + " is still being written by another program; nothing was done.");
}

// The file is at its destination, but whether it is complete and durable
// is not known (the flush of its folder failed, or a name the operation
// had to remove is still there).
Error cannot_confirm(std::string_view destination, Error cause) {
  return wrap_error(std::move(cause), "Cannot confirm that " + text(destination) + " is safely on disk");
}

// The hidden names of the step, or the error that kept them from being made.
Result<AsideNames> aside_names(const StepNames& names) {
  TF_TRY(source, source_aside_name(names));
  TF_TRY(destination, destination_aside_name(names));
  return AsideNames{std::move(source), std::move(destination), kept_file_name};
}

// The journal saves of one run, counted for the test seam.
class JournalWriter {
 public:
  JournalWriter(AppLock<GuardedStore>& store, std::string run_id, std::string_view rule_id, std::string_view revision)
      : store_(store), run_id_(std::move(run_id)), rule_id_(rule_id), revision_(revision) {}

  // Each key of the journal is added to the run's pending files by the
  // first save that holds it; later saves of the run add only new keys.
  Status save(const RunProgress& journal) {
    const JournalSaveHook& hook = journal_save_hook();
    if (hook) hook(saves_ + 1, JournalSavePhase::before);
    TF_TRY_STATUS(save_action_progress(store_, run_id_, rule_id_, revision_, journal, keys_saved_));
    keys_saved_ = journal.fingerprints.size();
    ++saves_;
    if (hook) hook(saves_, JournalSavePhase::after);
    return ok_status();
  }

  const std::string& run_id() const { return run_id_; }

 private:
  AppLock<GuardedStore>& store_;
  std::string run_id_;
  std::string_view rule_id_;
  std::string_view revision_;
  std::uint64_t saves_ = 0;
  std::size_t keys_saved_ = 0;
};

// The moves, copies and trash of one step act on the folders the step
// opened once, without links: the source's folder (with the file's name in
// it) and the destination's. Every check of the step and the action itself
// go through these descriptors; the file is verified against the approved
// fingerprint with one fstatat right before it is acted on.

// Moves the verified `from` to `to` without ever replacing an existing
// file, and without moving or removing anything but the approved file (the
// folders opened and the source verified by open_step_folders):
//   1. the refusing move between the two folder descriptors
//      (move_no_replace, which checks what it moved and puts another file
//      back: "Source changed since approval: {}"); once the file is at its
//      new name, its folder is flushed, then the source's folder when it is
//      another one;
//   2. across file systems: first check_removable on the source ("Cannot
//      move {} to another file system: its folder does not allow removing
//      it, so nothing was copied"), then copy_entry_to into the same
//      destination folder (the copy publish_no_overwrite describes), then
//      the source is verified once more in its folder and removed with
//      remove_approved_file, the removal flushed ("Destination {} was
//      preserved, but the source changed and was not removed" when another
//      file took its name; "Destination {} was preserved, but the source
//      could not be removed" on other failures);
//   3. any other failure: "Cannot move {} to {}; existing files are never
//      overwritten" with the system error as cause.
// Another file found under the source's name goes back under it; where
// that name was taken again meanwhile, the error says where it was kept.
// Sets `produced` as soon as a file exists at the destination, also when a
// later part fails (for instance the flush of the destination folder).
Status move_entry_to(const FolderEntry& from, const FolderEntry& to, const Fingerprint& approved,
                     const FileStat& approved_stat, const StepNames& names, const std::atomic<bool>& shutting_down,
                     bool& produced);

// A copy of the verified `from` as `to`, published through a temporary file
// in `to`'s folder (named after `names` when given, else at random).
Status copy_entry_to(const FolderEntry& from, const FolderEntry& to, const Fingerprint& approved,
                     const std::atomic<bool>& shutting_down, bool* produced, const StepNames* names);

// Opens the source's folder and the destination's, and verifies the source
// right after both are open. A source failure comes before a destination
// failure, as the checks have always been ordered.
struct StepFolders {
  FolderEntry from;
  FolderEntry to;
  FileStat approved;  // what the verification read of the source
};
Result<StepFolders> open_step_folders(std::string_view source, std::string_view destination,
                                      const Fingerprint& approved) {
  TF_TRY(from, open_source_entry(source));
  Result<FolderEntry> to = open_destination_entry(destination);
  TF_TRY(verified, verify_entry_unchanged(from, approved));
  if (!to.ok()) return std::move(to).error();
  return StepFolders{std::move(from), std::move(to).value(), verified};
}

// Carries out one step on the file the journal describes. On success the
// journal gains what the step produced (a copy, or the file's new place and
// version); on failure the journal is left as it was and `produced` tells
// whether a file may have come into existence. The names the step gives
// entries for a moment are those of `names`.
Status carry_out_step(const PlannedStep& step, RunProgress& journal, const StepNames& names,
                      const std::atomic<bool>& shutting_down, bool& produced) {
  if (step.kind == "copy") {
    if (!step.destination) return make_error("Copy has no destination.");
    const std::string& destination = *step.destination;
    TF_TRY(folders, open_step_folders(journal.source, destination, journal.fingerprint));
    TF_TRY_STATUS(copy_entry_to(folders.from, folders.to, journal.fingerprint, shutting_down, &produced, &names));
    produced = true;
    TF_TRY(copy, inspect_entry(folders.to));
    journal.copies.push_back(CompletedCopy{destination, std::move(copy)});
    return ok_status();
  }
  if (step.kind == "move" || step.kind == "rename") {
    if (!step.destination) return make_error("Move has no destination.");
    const std::string& destination = *step.destination;
    TF_TRY(folders, open_step_folders(journal.source, destination, journal.fingerprint));
    TF_TRY_STATUS(move_entry_to(folders.from, folders.to, journal.fingerprint, folders.approved, names, shutting_down,
                                produced));
    TF_TRY(moved, inspect_entry(folders.to));
    TF_TRY(key, fingerprint_key(moved));
    journal.fingerprints.push_back(std::move(key));
    journal.source = destination;
    journal.fingerprint = std::move(moved);
    return ok_status();
  }
  if (step.kind == "trash") {
    TF_TRY(from, open_source_entry(journal.source));
    TF_TRY(approved, verify_entry_unchanged(from, journal.fingerprint));
    // A trash operation that fails may still have moved part of what it
    // was given; the run stays uncertain whatever happens. The trash moves
    // the entry of the verified folder, re-checking that it is still the
    // file just verified.
    TF_TRY(tag, trash_owner_tag(names));
    TF_TRY(aside, aside_names(names));
    produced = true;
    Status trashed =
        trash_entry(from.folder.get(), from.name, journal.source, approved_file_of(approved), tag, aside);
    if (!trashed.ok()) {
      return wrap_error(std::move(trashed).error(), "The operating system could not trash " + journal.source +
                                                        "; no permanent-delete fallback was used");
    }
    return ok_status();
  }
  return make_error("Unknown file action.");
}

// How the step loop ended.
struct StepLoopEnd {
  // The failure text of the step that failed; absent when every step ran.
  std::optional<std::string> failure;
};

// The step loop over the journal's remaining steps. An error value means a
// journal save failed: nothing more may be started. `just_checked`: the
// journal passed check_recoverable right before the loop, with nothing
// done to files since, so the first step need not read the same files
// again before it starts (it still verifies its source right before it
// acts).
Result<StepLoopEnd> run_step_loop(RunProgress& journal, JournalWriter& writer,
                                  const std::atomic<bool>& shutting_down, bool just_checked) {
  while (!journal.steps.empty()) {
    if (journal.steps.front().no_op) {
      journal.steps.erase(journal.steps.begin());
      TF_TRY_STATUS(writer.save(journal));
      continue;
    }
    // Failures before the step starts leave the stored journal as it is:
    // nothing was touched, so nothing is uncertain.
    if (shutting_down.load()) return StepLoopEnd{"Operation cancelled."};
    PlannedStep step = journal.steps.front();
    if (step.source != journal.source) return StepLoopEnd{"Invalid action chain."};
    if (!just_checked) {
      if (Status recoverable = check_recoverable(journal); !recoverable.ok()) {
        return StepLoopEnd{recoverable.error().full_text()};
      }
    }
    just_checked = false;

    journal.uncertain = true;
    TF_TRY_STATUS(writer.save(journal));

    bool produced = false;
    RunProgress after = clone_run_progress(journal);
    const StepNames names{writer.run_id(), journal.completed};
    Status done = carry_out_step(step, after, names, shutting_down, produced);
    if (!done.ok()) {
      journal.uncertain = produced;
      TF_TRY_STATUS(writer.save(journal));
      return StepLoopEnd{done.error().full_text()};
    }
    journal = std::move(after);
    journal.completed += 1;
    if (step.destination) journal.destinations.push_back(*step.destination);
    journal.steps.erase(journal.steps.begin());
    journal.uncertain = false;
    TF_TRY_STATUS(writer.save(journal));
  }
  return StepLoopEnd{};
}

std::string success_message(std::uint64_t completed) {
  if (completed == 0) return "Already matches; no changes needed.";
  return std::to_string(completed) + (completed == 1 ? " action completed." : " actions completed.");
}

std::string error_message(const RunProgress& journal, const std::string& failure) {
  auto remaining = std::count_if(journal.steps.begin(), journal.steps.end(),
                                 [](const PlannedStep& step) { return !step.no_op; });
  std::string message = std::to_string(journal.completed) + " actions completed; " + std::to_string(remaining) +
                        " remain. " + failure;
  if (journal.uncertain) message += kUncertainSuffix;
  return message;
}

// What a journalled run leaves to be recorded.
struct JournalledOutcome {
  EntryOutcome entry;
  bool delete_run = false;
};

// Runs a plan that is not blocked under its journal, from the first save to
// the composed outcome.
Result<JournalledOutcome> run_journalled(const ExecutorContext& context, const Rule& rule, std::string_view revision,
                                         const FilePlan& plan, const std::optional<PendingRun>& pending,
                                         std::string run_id) {
  RunProgress journal;
  if (pending) {
    journal = clone_run_progress(pending->progress);
  } else {
    TF_TRY(started, start_run_progress(plan));
    journal = std::move(started);
  }

  std::optional<std::string> failure;
  if (Status recoverable = check_recoverable(journal); !recoverable.ok()) {
    failure = recoverable.error().full_text();
  } else {
    JournalWriter writer(context.store, std::move(run_id), rule.id, revision);
    TF_TRY_STATUS(writer.save(journal));
    TF_TRY(loop, run_step_loop(journal, writer, context.shutting_down, true));
    failure = std::move(loop.failure);
  }

  JournalledOutcome result;
  if (failure) {
    result.entry.outcome = kOutcomeError;
    result.entry.message = error_message(journal, *failure);
  } else {
    result.entry.outcome = kOutcomeSuccess;
    result.entry.message = success_message(journal.completed);
  }
  result.entry.destinations = journal.destinations;
  result.entry.keys = journal.fingerprints;
  result.delete_run = !failure || (journal.completed == 0 && !journal.uncertain);
  return result;
}

}  // namespace

Result<std::string> execute_planned_entry(const ExecutorContext& context, const Rule& rule,
                                          std::string_view revision, const FilePlan& plan,
                                          const std::optional<PendingRun>& pending) {
  std::string run_id;
  std::vector<std::string> notes;
  if (pending) {
    run_id = pending->id;
    {
      TF_TRY(store, context.store.lock());
      TF_TRY_STATUS(clear_retry_request(*store, run_id));
    }
    // What an interrupted attempt of the run left on disk goes first, be
    // the run resumed or refused.
    notes = clear_run_leftovers(run_id, pending->progress);
  } else {
    TF_TRY(fresh, new_uuid_v4());
    run_id = std::move(fresh);
  }

  JournalledOutcome result;
  if (plan.blocked) {
    TF_TRY(skipped, blocked_plan_outcome(plan));
    result.entry = std::move(skipped);
  } else {
    TF_TRY(ran, run_journalled(context, rule, revision, plan, pending, run_id));
    result = std::move(ran);
  }

  EntryOutcome& entry = result.entry;
  for (const std::string& note : notes) entry.message += " " + note;
  if (pending) {
    for (const std::string& key : pending->progress.fingerprints) {
      if (std::find(entry.keys.begin(), entry.keys.end(), key) == entry.keys.end()) entry.keys.push_back(key);
    }
  }
  ActivityEntry activity;
  activity.timestamp = utc_now_rfc3339();
  activity.rule_name = rule.name;
  activity.source = pending ? pending->progress.original_source : plan.source;
  activity.outcome = entry.outcome;
  activity.message = entry.message;
  activity.destinations = entry.destinations;

  Status recorded = ok_status();
  {
    TF_TRY(store, context.store.lock());
    recorded = record_outcome(*store, rule.id, revision, entry.keys, activity,
                              result.delete_run ? std::optional<std::string>(run_id) : std::nullopt);
  }
  if (!recorded.ok()) {
    return wrap_error(std::move(recorded).error(),
                      "File actions finished, but recording their result failed. Inspect files before retrying.");
  }
  return std::move(entry.outcome);
}

Status save_action_progress(AppLock<GuardedStore>& store, std::string_view run_id, std::string_view rule_id,
                            std::string_view revision, const RunProgress& progress, std::size_t keys_saved_before) {
  Status saved = ok_status();
  {
    TF_TRY(held, store.lock());
    saved = save_run_progress(*held, run_id, rule_id, revision, progress, keys_saved_before);
  }
  if (!saved.ok()) {
    return wrap_error(std::move(saved).error(), "Cannot save action progress; no further actions were started.");
  }
  return ok_status();
}

Result<EntryOutcome> blocked_plan_outcome(const FilePlan& plan) {
  assert(plan.blocked.has_value());
  TF_TRY(key, fingerprint_key(plan.fingerprint));
  EntryOutcome outcome;
  outcome.outcome = kOutcomeSkipped;
  outcome.message = plan.blocked.value_or(std::string());
  outcome.keys.push_back(std::move(key));
  return outcome;
}

namespace {

// "Source changed since approval: {source}. No further action was taken.",
// with where the file that took its name was kept when it could not go
// back under that name.
Error source_taken(const FolderEntry& from, const FolderEntry& to, const FileOpError& failure) {
  Error error = source_changed(from.path);
  if (!failure.kept_name.empty()) {
    const FolderEntry& folder = failure.kept_in == FileOpSide::source ? from : to;
    error.causes.push_back("The file found under that name was kept as " + path_beside(folder, failure.kept_name) +
                           ".");
  }
  return error;
}

Status move_entry_to(const FolderEntry& from, const FolderEntry& to, const Fingerprint& approved,
                     const FileStat& approved_stat, const StepNames& names, const std::atomic<bool>& shutting_down,
                     bool& produced) {
  TF_TRY(aside, aside_names(names));
  const ApprovedFile identity = approved_file_of(approved_stat);
  FileOpStatus moved = move_no_replace(from.folder.get(), from.name, to.folder.get(), to.name, identity, aside);
  if (moved.ok()) {
    produced = true;
    return ok_status();
  }
  FileOpError failure = std::move(moved).error();
  switch (failure.failure) {
    case FileOpFailure::landed_uncertain:
      produced = true;
      return cannot_confirm(to.path, std::move(failure.error));
    case FileOpFailure::not_approved:
      // Another file that stayed at the destination is there for good.
      produced = !failure.kept_name.empty() && failure.kept_in == FileOpSide::destination;
      return source_taken(from, to, failure);
    case FileOpFailure::source_changed:
      produced = true;
      return wrap_error(source_taken(from, to, failure),
                        "Destination " + to.path + " was preserved, but the source changed and was not removed");
    case FileOpFailure::other_volume:
      break;
    case FileOpFailure::destination_exists:
    case FileOpFailure::cancelled:
    case FileOpFailure::not_landed:
      return wrap_error(std::move(failure.error), "Cannot move " + from.path + " to " + to.path +
                                                      "; existing files are never overwritten");
  }

  // Between file systems: nothing is copied unless the source can be
  // removed afterwards; then copy, make the copy durable, and remove the
  // source from its folder only if it is still the approved version there.
  if (Status removable = check_removable(from.folder.get(), from.name); !removable.ok()) {
    return wrap_error(std::move(removable).error(), "Cannot move " + from.path +
                                                        " to another file system: its folder does not allow "
                                                        "removing it, so nothing was copied");
  }
  TF_TRY_STATUS(copy_entry_to(from, to, approved, shutting_down, &produced, &names));
  produced = true;
  if (Result<FileStat> unchanged = verify_entry_unchanged(from, approved); !unchanged.ok()) {
    return wrap_error(std::move(unchanged).error(),
                      "Destination " + to.path + " was preserved, but the source changed and was not removed");
  }
  FileOpStatus removed = remove_approved_file(from.folder.get(), from.name, identity, aside.source, kept_file_name);
  if (!removed.ok()) {
    FileOpError failure = std::move(removed).error();
    if (failure.failure == FileOpFailure::not_approved) {
      return wrap_error(source_taken(from, to, failure),
                        "Destination " + to.path + " was preserved, but the source changed and was not removed");
    }
    Error error = std::move(failure.error);
    if (!failure.kept_name.empty()) {
      error.causes.push_back("The file was kept as " + path_beside(from, failure.kept_name) + ".");
    }
    return wrap_error(std::move(error),
                      "Destination " + to.path + " was preserved, but the source could not be removed");
  }
  return ok_status();
}

Status copy_entry_to(const FolderEntry& from, const FolderEntry& to, const Fingerprint& approved,
                     const std::atomic<bool>& shutting_down, bool* produced, const StepNames* names) {
  TF_TRY(opened, open_source_file(from.folder.get(), from.name, from.path));
  // From here on the bytes read are those of the open file; it must be the
  // approved version, whatever the folder holds now.
  TF_TRY_STATUS(verify_opened_source(opened, from.path, approved));
  // A file another program still holds open for writing is unfinished: a
  // copy would miss what is written after it, and a move between file
  // systems would remove the file the writer goes on writing.
  auto refuse_if_written = [&]() -> Status {
    TF_TRY(writers, probe_file_writers(opened.fd.get()));
    if (writers == FileWriters::present) return still_being_written(from.path);
    return ok_status();
  };
  TF_TRY_STATUS(refuse_if_written());

  // Before publishing: the source is still the approved file in its folder,
  // no program opened it for writing meanwhile, and the destination's path
  // still leads to a folder without links (the copy itself lands in the
  // folder opened for it).
  auto before_publish = [&]() -> Status {
    TF_TRY_STATUS(verify_entry_unchanged(from, approved));
    TF_TRY_STATUS(refuse_if_written());
    return check_destination_dir(to.path);
  };
  TemporaryNames temporary_names;
  if (names != nullptr) temporary_names = [names](int attempt) { return temporary_name(*names, attempt); };
  FileOpStatus copied =
      copy_to_new_file(opened, to.folder.get(), to.name, shutting_down, before_publish, temporary_names);
  if (copied.ok()) {
    if (produced != nullptr) *produced = true;
    return ok_status();
  }
  FileOpError failure = std::move(copied).error();
  if (failure.failure == FileOpFailure::landed_uncertain) {
    if (produced != nullptr) *produced = true;
    return cannot_confirm(to.path, std::move(failure.error));
  }
  if (failure.stage == FileOpStage::publish) return cannot_publish(to.path, std::move(failure.error));
  return std::move(failure.error);
}

}  // namespace

Status publish_no_overwrite(std::string_view source, std::string_view destination, const Fingerprint& approved,
                            const std::atomic<bool>& shutting_down, bool* produced) {
  TF_TRY(folders, open_step_folders(source, destination, approved));
  return copy_entry_to(folders.from, folders.to, approved, shutting_down, produced, nullptr);
}

ScopedJournalSaveHook::ScopedJournalSaveHook(JournalSaveHook hook)
    : previous_(std::exchange(journal_save_hook(), std::move(hook))) {}

ScopedJournalSaveHook::~ScopedJournalSaveHook() { journal_save_hook() = std::move(previous_); }

}  // namespace tf
