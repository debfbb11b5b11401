// Run-journal recovery checks: starting a journal, planning from one, the
// recoverability gate and finding a rule's folder.
#include "files/recovery.h"

#include <utility>

#include "files/scan.h"

namespace tf {

// Builds a new journal from the plan with the current and original source equal, and the plan's
// fingerprint key as its first key; a key that cannot be made fails before any journal exists.
Result<RunProgress> start_run_progress(const FilePlan& plan) {
  TF_TRY(key, fingerprint_key(plan.fingerprint));
  RunProgress progress;
  progress.original_source = plan.source;
  progress.source = plan.source;
  progress.fingerprint = plan.fingerprint;
  progress.steps = clone_planned_steps(plan.steps);
  progress.fingerprints.push_back(std::move(key));
  return progress;
}

// Rebuilds a plan from the journal's current source, not its original one, so a resumed run works
// from where the file is now; `blocked` stays absent.
FilePlan plan_from_progress(const RunProgress& progress) {
  FilePlan plan;
  plan.source = progress.source;
  plan.steps = clone_planned_steps(progress.steps);
  plan.fingerprint = progress.fingerprint;
  plan.bytes = progress.fingerprint.length;
  return plan;
}

Status check_recoverable(const RunProgress& progress) {
  // An uncertain journal is refused before anything on disk is read.
  if (progress.uncertain) {
    return make_error(
        "An interrupted action may have changed files. Inspect the source and destinations "
        "before recovering manually; this run will not be repeated.");
  }
  // With no steps left, the source is not read, so only the copies decide.
  if (!progress.steps.empty()) {
    TF_TRY_STATUS(verify_source_unchanged(progress.source, progress.fingerprint));
  }
  // The first recorded copy that no longer matches its fingerprint ends the check.
  for (const CompletedCopy& copy : progress.copies) {
    Status unchanged = verify_source_unchanged(copy.path, copy.fingerprint);
    if (!unchanged) {
      return wrap_error(std::move(unchanged).error(),
                        "A completed copy changed or is missing. Inspect files before "
                        "recovering manually.");
    }
  }
  return ok_status();
}

Result<const Folder*> find_folder(const Config& config, std::string_view folder_id) {
  if (const Folder* folder = folder_with_id(config, folder_id)) return folder;
  return make_error("Watched folder no longer exists.");
}

}  // namespace tf
