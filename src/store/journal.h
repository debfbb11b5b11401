// The run journal: one planned file operation (`PlannedStep`), the journal
// of a run in progress (`RunProgress`) and a journal read back from the
// store (`PendingRun`), with their compact JSON form and lenient reading,
// the same for the identity of one file version (`Fingerprint`,
// model/fingerprint.h), and the fingerprint key that names one file version
// in the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/fingerprint.h"
#include "model/json.h"
#include "model/sha256.h"
#include "platform/error.h"

namespace tf {

namespace sqlite {
class Statement;
}

// One planned file operation. The kind is "rename", "move", "copy" or
// "trash", but any text is kept: only the executor refuses unknown kinds.
struct PlannedStep {
  std::string kind;
  std::string source;
  std::optional<std::string> destination;  // absent for "trash"
  bool no_op = false;                      // destination is the source itself

  bool operator==(const PlannedStep&) const = default;
};

// A copy made by a run: its path and its fingerprint right after writing.
struct CompletedCopy {
  std::string path;
  Fingerprint fingerprint;

  bool operator==(const CompletedCopy&) const = default;
};

// The journal of one run in progress.
struct RunProgress {
  std::string original_source;     // where the run began; never changes
  std::string source;              // where the file is now
  Fingerprint fingerprint;         // of the file at `source`
  std::vector<PlannedStep> steps;  // not yet completed; the first runs next
  // Every fingerprint key the file has had during the run, the starting key
  // first. Never empty.
  std::vector<std::string> fingerprints;
  std::vector<std::string> destinations;  // of completed steps, in order
  std::vector<CompletedCopy> copies;
  std::uint64_t completed = 0;  // completed steps, no-op steps not counted
  // Set from just before a step starts until its completion is journalled:
  // files on disk may then differ from what the journal says.
  bool uncertain = false;

  bool operator==(const RunProgress&) const = default;
};

// A stored journal as read back for one rule and revision.
struct PendingRun {
  std::string id;
  RunProgress progress;
  bool retry_requested = false;
};

// The sentence of a stored journal that cannot be read.
inline constexpr std::string_view kInvalidRecoveryState =
    "Saved recovery state is invalid; inspect files before retrying.";

// ---- JSON writing (compact, keys in declared order, every key written) ----

json::Value fingerprint_to_json(const Fingerprint& fingerprint);
json::Value planned_step_to_json(const PlannedStep& step);
json::Value run_progress_to_json(const RunProgress& progress);

// Appends the key "steps" and the array of the steps to `object`, the one
// form of a step list everywhere (journals and preview replies).
void write_planned_steps(json::Value& object, const std::vector<PlannedStep>& steps);

// The compact JSON text of a journal, as stored in `pending_runs.json`.
std::string write_run_progress(const RunProgress& progress);

// The lowercase hexadecimal SHA-256 of the fingerprint's compact JSON.
Result<std::string> fingerprint_key(const Fingerprint& fingerprint);

// The same key as its 32 raw bytes; digest_hex (model/sha256.h) writes it
// as fingerprint_key does.
Result<Sha256Digest> fingerprint_digest(const Fingerprint& fingerprint);

// ---- JSON reading (lenient: unknown keys are skipped) ----

Result<Fingerprint> fingerprint_from_json(const json::Value& value);
Result<PlannedStep> planned_step_from_json(const json::Value& value);
Result<RunProgress> run_progress_from_json(const json::Value& value);

// Parses a whole JSON text (only whitespace may follow the value) as a
// journal. The error describes the fault; callers add their own sentence.
Result<RunProgress> read_run_progress(std::string_view text);

// Reads the current row of "SELECT id,json,retry_requested ..." as a pending
// run. A column of another type gives the database layer's error; a journal
// that does not read gives kInvalidRecoveryState with the fault as cause.
Result<PendingRun> read_run_progress_row(const sqlite::Statement& row);

// ---- Copying and equality ----

std::vector<PlannedStep> clone_planned_steps(const std::vector<PlannedStep>& steps);
RunProgress clone_run_progress(const RunProgress& progress);
bool run_progress_eq(const RunProgress& a, const RunProgress& b);

}  // namespace tf
