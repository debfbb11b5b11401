// The checks between a run journal and the operations that start, resume
// and preview runs: making the journal of a run that is about to start,
// turning a saved journal back into a file plan, the gate every run passes
// before it starts or resumes and before each real step, and finding a
// rule's watched folder. Nothing here writes: files, journals and the
// store stay as they are.
#pragma once

#include <string_view>

#include "files/plan.h"
#include "model/config.h"
#include "platform/error.h"
#include "store/journal.h"

namespace tf {

// The journal of a run about to start on `plan` (not blocked): both sources
// are the plan's source, the fingerprint and all steps are copied,
// `fingerprints` holds the one key of the plan's fingerprint, nothing is
// completed and nothing is uncertain. Fails only with fingerprint_key's
// error.
Result<RunProgress> start_run_progress(const FilePlan& plan);

// The plan of a saved journal: its current `source` (not where the run
// began), its remaining steps, its current fingerprint, not blocked, and
// bytes = that fingerprint's length. Reads nothing.
FilePlan plan_from_progress(const RunProgress& progress);

// The gate before a run starts or resumes and before each step that is not
// a no-op, first failure wins:
//   1. an uncertain journal: "An interrupted action may have changed files.
//      Inspect the source and destinations before recovering manually; this
//      run will not be repeated." (nothing else is examined);
//   2. when steps remain, verify_source_unchanged of `source` against
//      `fingerprint`, its error unchanged (with no steps left the source is
//      not read at all);
//   3. each completed copy in order, verify_source_unchanged of its path
//      against its fingerprint; the first failure gives "A completed copy
//      changed or is missing. Inspect files before recovering manually."
//      with that failure as cause.
Status check_recoverable(const RunProgress& progress);

// The first folder of `config` whose identifier equals `folder_id` byte for
// byte, else "Watched folder no longer exists.". The pointer refers into
// `config` and is never null.
Result<const Folder*> find_folder(const Config& config, std::string_view folder_id);

}  // namespace tf
