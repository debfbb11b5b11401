// What a run may leave on disk when it is interrupted, and how it is found
// and cleared again. Every name a step gives an entry for a moment is
// derived from the run's identifier and the step's number: the temporary
// file of a copy (".tmp" and 6 letters and digits), the hidden names under
// which a source (or a link the move's fallback made) is checked before it
// is removed, and the tag of the trash information file written before the
// file is moved into the trash. The run identifier is a random UUID that
// only the profile database holds, so no one else can guess these names,
// and the run can rebuild them after a crash: when an interrupted run is
// resumed or discarded, what its step provably made is removed, a source
// it had set aside is put back, and nothing else is touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/journal.h"

namespace tf {

// The step of a run that the names are for: the run's identifier and the
// number of steps the run had completed when the step started (the
// journal's `completed`), which no other step of the run shares.
struct StepNames {
  std::string run_id;
  std::uint64_t step = 0;
};

// ".tmp" and 6 letters and digits: the temporary file of the step's copy at
// the `attempt`-th try (from 0).
Result<std::string> temporary_name(const StepNames& names, int attempt);

// ".tidyframe-" and 24 letters and digits: the hidden name under which the
// step checks its source before removing it (in the source's folder), and
// the one under which the move's fallback checks a link it made (in the
// destination's folder, or the trash's).
Result<std::string> source_aside_name(const StepNames& names);
Result<std::string> destination_aside_name(const StepNames& names);

// 32 lowercase hexadecimal digits: the tag of the step's trash information
// file.
Result<std::string> trash_owner_tag(const StepNames& names);

// The n-th visible name (n from 1) for a file that cannot go back under
// `name`: "{stem} ({n}){extension}" as for collisions.
std::string kept_file_name(std::string_view name, int n);

// Clears what the interrupted step of a stored run left, the step being the
// first of `journal`'s steps that is not a no-op, numbered by `completed`:
//   - for a copy or a move: the step's temporary files in the destination's
//     folder (from attempt 0 up to the first name that does not exist),
//     each only when it is a regular file of this user no longer than the
//     journal's file; and a link the move's fallback set aside there, only
//     while its file has another name too, else it goes back under the
//     destination's name;
//   - for a move, a rename or a trash: an entry set aside under the
//     source's hidden name goes back under the source's name without
//     replacing anything, or, when that is taken by another file, under a
//     visible name;
//   - for a trash: its information file when its file is not in the trash,
//     and a link the move's fallback set aside in the trash
//     (clear_trash_leftovers).
// Best effort: nothing that cannot be read is touched, and failures leave
// the leftovers as they were. Gives one sentence for each set-aside entry
// that is not back under its own name, saying where it is.
std::vector<std::string> clear_run_leftovers(std::string_view run_id, const RunProgress& journal);

}  // namespace tf
