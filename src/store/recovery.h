// The checks between a stored run journal and the code that runs, resumes
// and previews runs: making the journal of a run about to start, turning a
// stored journal back into a file plan, the gate every run passes before it
// starts or resumes and before each of its steps, and finding a rule's
// watched folder. None of them writes anything.
#pragma once

#include <string_view>

#include "files/plan.h"
#include "model/config.h"
#include "platform/error.h"
#include "store/journal.h"

namespace tf {

// The journal of a run about to start on `plan`: original and current source
// the plan's source, its fingerprint and all its steps, the one fingerprint
// key of its fingerprint (fingerprint_key's error is returned unchanged),
// nothing completed, nothing uncertain.
Result<RunProgress> start_run_progress(const FilePlan& plan);

// The plan of a stored journal: its current source (not the original one),
// its remaining steps, its current fingerprint, not blocked, bytes the
// fingerprint's length. Reads nothing.
FilePlan plan_from_progress(const RunProgress& progress);

// The journal may run its next step. First failure wins:
//   1. uncertain: "An interrupted action may have changed files. Inspect the
//      source and destinations before recovering manually; this run will not
//      be repeated." (nothing else is examined);
//   2. steps remain: verify_source_unchanged(source, fingerprint), its error
//      unchanged (with no steps left the source is not examined);
//   3. each completed copy in order: verify_source_unchanged(path,
//      fingerprint), else "A completed copy changed or is missing. Inspect
//      files before recovering manually." with that failure as cause.
Status check_recoverable(const RunProgress& progress);

// The folder of `config` whose identifier is exactly `folder_id` (letter
// case counts), else "Watched folder no longer exists.".
Result<const Folder*> find_folder(const Config& config, std::string_view folder_id);

}  // namespace tf
