// The run-journal records: JSON writing and lenient reading, the
// fingerprint key, copying and equality.
#include "store/journal.h"

#include <utility>

#include "model/sha256.h"
#include "store/sqlite.h"

namespace tf {
namespace {

// The fields that json::lenient_record returns are indexed in this key order:
// fingerprint_from_json reads index 0 as the length and index 3 as the file id, so reordering a
// key here without changing those indices reads the wrong field. The names match the keys
// fingerprint_to_json writes.
constexpr std::string_view kFingerprintKeys[] = {"length", "modifiedSeconds", "modifiedNanos", "fileId"};
// Index 2, the destination, is the one optional key: planned_step_from_json reads it directly
// instead of through read_field.
constexpr std::string_view kStepKeys[] = {"kind", "source", "destination", "noOp"};
// The key names and their order must stay in step with run_progress_to_json and with the indices 0
// to 8 that run_progress_from_json reads.
constexpr std::string_view kProgressKeys[] = {"original_source", "source",       "fingerprint",
                                              "steps",           "fingerprints", "destinations",
                                              "copies",          "completed",    "uncertain"};

// An empty vector gives an empty JSON array.
json::Value string_array(const std::vector<std::string>& texts) {
  json::Value array = json::Value::make_array();
  array.array.reserve(texts.size());
  for (const std::string& text : texts) array.push(json::Value::from_string(text));
  return array;
}

// The value of a required key, or "missing field `key`".
Result<const json::Value*> required(const std::vector<const json::Value*>& fields, std::size_t index,
                                    std::span<const std::string_view> keys) {
  // A null entry means the key was absent, and the error names keys[index]. `index` must be within
  // both `fields` and `keys`.
  if (fields[index] == nullptr) return json::missing_field(keys[index]);
  return fields[index];
}

// A value that is not an array is a type error. The first element that is not a string stops the
// read with get_string's error. An empty array gives an empty vector.
Result<std::vector<std::string>> read_string_array(const json::Value& value) {
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  std::vector<std::string> texts;
  texts.reserve(value.array.size());
  for (const json::Value& element : value.array) {
    TF_TRY(text, json::get_string(element));
    texts.push_back(std::move(text));
  }
  return texts;
}

// Each element goes through planned_step_from_json, and the first step that fails to read ends the
// whole read with its error.
Result<std::vector<PlannedStep>> read_steps(const json::Value& value) {
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  std::vector<PlannedStep> steps;
  steps.reserve(value.array.size());
  for (const json::Value& element : value.array) {
    TF_TRY(step, planned_step_from_json(element));
    steps.push_back(std::move(step));
  }
  return steps;
}

// Each copy is a two-element array [path, fingerprint], as run_progress_to_json writes it. For
// example, a three-element entry fails with "invalid length 3, expected a tuple of size 2".
Result<std::vector<CompletedCopy>> read_copies(const json::Value& value) {
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  std::vector<CompletedCopy> copies;
  copies.reserve(value.array.size());
  for (const json::Value& element : value.array) {
    if (!element.is_array()) return json::invalid_type(element, "a tuple of size 2");
    if (element.array.size() != 2) {
      return make_error("invalid length " + std::to_string(element.array.size()) +
                        ", expected a tuple of size 2");
    }
    TF_TRY(path, json::get_string(element.array[0]));
    TF_TRY(fingerprint, fingerprint_from_json(element.array[1]));
    copies.push_back(CompletedCopy{std::move(path), std::move(fingerprint)});
  }
  return copies;
}

// Reads a required field with `reader` into `target`; returns the error.
template <typename T, typename Reader>
Status read_field(const std::vector<const json::Value*>& fields, std::size_t index,
                  std::span<const std::string_view> keys, Reader reader, T& target) {
  // An absent key gives "missing field" and a reader error passes through unchanged. `target` is
  // assigned only after both succeed, so on failure it keeps its earlier value.
  TF_TRY(value, required(fields, index, keys));
  TF_TRY(read, reader(*value));
  target = std::move(read);
  return ok_status();
}

}  // namespace

// ---- Writing ----------------------------------------------------------------

json::Value fingerprint_to_json(const Fingerprint& fingerprint) {
  // These keys and their order also decide the text that fingerprint_digest hashes, so renaming or
  // reordering them changes every fingerprint key.
  json::Value object = json::Value::make_object();
  object.add("length", json::Value::from_u64(fingerprint.length));
  object.add("modifiedSeconds", json::Value::from_i64(fingerprint.modified_seconds));
  object.add("modifiedNanos", json::Value::from_u64(fingerprint.modified_nanos));
  object.add("fileId", json::Value::from_string(fingerprint.file_id));
  return object;
}

json::Value planned_step_to_json(const PlannedStep& step) {
  json::Value object = json::Value::make_object();
  object.add("kind", json::Value::from_string(step.kind));
  object.add("source", json::Value::from_string(step.source));
  // An absent destination is written as null, which planned_step_from_json reads back as absent.
  object.add("destination",
             step.destination ? json::Value::from_string(*step.destination) : json::Value::null());
  object.add("noOp", json::Value::from_bool(step.no_op));
  return object;
}

// Adds a "steps" key to an object the caller already built, rather than returning a new value.
void write_planned_steps(json::Value& object, const std::vector<PlannedStep>& steps) {
  json::Value array = json::Value::make_array();
  array.array.reserve(steps.size());
  for (const PlannedStep& step : steps) array.push(planned_step_to_json(step));
  object.add("steps", std::move(array));
}

json::Value run_progress_to_json(const RunProgress& progress) {
  json::Value object = json::Value::make_object();
  object.add("original_source", json::Value::from_string(progress.original_source));
  object.add("source", json::Value::from_string(progress.source));
  object.add("fingerprint", fingerprint_to_json(progress.fingerprint));
  write_planned_steps(object, progress.steps);
  object.add("fingerprints", string_array(progress.fingerprints));
  object.add("destinations", string_array(progress.destinations));
  json::Value copies = json::Value::make_array();
  copies.array.reserve(progress.copies.size());
  for (const CompletedCopy& copy : progress.copies) {
    // Writes the same [path, fingerprint] pair shape that read_copies requires.
    copies.push(json::Value::make_array({json::Value::from_string(copy.path), fingerprint_to_json(copy.fingerprint)}));
  }
  object.add("copies", std::move(copies));
  object.add("completed", json::Value::from_u64(progress.completed));
  object.add("uncertain", json::Value::from_bool(progress.uncertain));
  return object;
}

std::string write_run_progress(const RunProgress& progress) {
  return json::to_compact(run_progress_to_json(progress));
}

// Hashes the compact JSON of the fingerprint. Equal fingerprints therefore give equal digests only
// as long as the writer's output stays the same. Any failure of sha256 is replaced by one fixed
// message.
Result<Sha256Digest> fingerprint_digest(const Fingerprint& fingerprint) {
  Result<Sha256Digest> digest = sha256(json::to_compact(fingerprint_to_json(fingerprint)));
  if (!digest.ok()) return make_error("Cannot compute a file's fingerprint key.");
  return digest;
}

// The digest as hex text, which serves as the fingerprint's key.
Result<std::string> fingerprint_key(const Fingerprint& fingerprint) {
  TF_TRY(digest, fingerprint_digest(fingerprint));
  return digest_hex(digest);
}

// ---- Reading ----------------------------------------------------------------

Result<Fingerprint> fingerprint_from_json(const json::Value& value) {
  // Fields are read in key order, and the first failure is returned.
  TF_TRY(fields, json::lenient_record(value, "struct Fingerprint", kFingerprintKeys));
  Fingerprint fingerprint;
  TF_TRY_STATUS(read_field(fields, 0, kFingerprintKeys, json::get_u64, fingerprint.length));
  TF_TRY_STATUS(read_field(fields, 1, kFingerprintKeys, json::get_i64, fingerprint.modified_seconds));
  TF_TRY_STATUS(read_field(fields, 2, kFingerprintKeys, json::get_u32, fingerprint.modified_nanos));
  TF_TRY_STATUS(read_field(fields, 3, kFingerprintKeys, json::get_string, fingerprint.file_id));
  return fingerprint;
}

Result<PlannedStep> planned_step_from_json(const json::Value& value) {
  TF_TRY(fields, json::lenient_record(value, "struct PlannedStep", kStepKeys));
  PlannedStep step;
  TF_TRY_STATUS(read_field(fields, 0, kStepKeys, json::get_string, step.kind));
  TF_TRY_STATUS(read_field(fields, 1, kStepKeys, json::get_string, step.source));
  // A missing destination and a null one both mean "absent".
  const json::Value* destination = fields[2];
  // A destination that is present, not null and not a string fails with get_string's error.
  if (destination != nullptr && !destination->is_null()) {
    TF_TRY(text, json::get_string(*destination));
    step.destination = std::move(text);
  }
  TF_TRY_STATUS(read_field(fields, 3, kStepKeys, json::get_bool, step.no_op));
  return step;
}

// All nine fields are required, so the first one missing or malformed fails the whole record.
Result<RunProgress> run_progress_from_json(const json::Value& value) {
  TF_TRY(fields, json::lenient_record(value, "struct RunProgress", kProgressKeys));
  RunProgress progress;
  TF_TRY_STATUS(read_field(fields, 0, kProgressKeys, json::get_string, progress.original_source));
  TF_TRY_STATUS(read_field(fields, 1, kProgressKeys, json::get_string, progress.source));
  TF_TRY_STATUS(read_field(fields, 2, kProgressKeys, fingerprint_from_json, progress.fingerprint));
  TF_TRY_STATUS(read_field(fields, 3, kProgressKeys, read_steps, progress.steps));
  TF_TRY_STATUS(read_field(fields, 4, kProgressKeys, read_string_array, progress.fingerprints));
  TF_TRY_STATUS(read_field(fields, 5, kProgressKeys, read_string_array, progress.destinations));
  TF_TRY_STATUS(read_field(fields, 6, kProgressKeys, read_copies, progress.copies));
  TF_TRY_STATUS(read_field(fields, 7, kProgressKeys, json::get_u64, progress.completed));
  TF_TRY_STATUS(read_field(fields, 8, kProgressKeys, json::get_bool, progress.uncertain));
  return progress;
}

// Parse errors are returned as they are; only the record's shape is checked after that.
Result<RunProgress> read_run_progress(std::string_view text) {
  TF_TRY(value, json::parse(text));
  return run_progress_from_json(value);
}

// Column 0 is the run id, column 1 the journal JSON and column 2 the retry flag, where any nonzero
// value means true. A column error passes through unwrapped, while a JSON error is wrapped under
// kInvalidRecoveryState.
Result<PendingRun> read_run_progress_row(const sqlite::Statement& row) {
  TF_TRY(id, row.column_text(0));
  TF_TRY(text, row.column_text(1));
  TF_TRY(retry, row.column_int64(2));
  Result<RunProgress> progress = read_run_progress(text);
  if (!progress.ok()) return wrap_error(std::move(progress).error(), std::string(kInvalidRecoveryState));
  return PendingRun{std::move(id), std::move(*progress), retry != 0};
}

// ---- Copying and equality -----------------------------------------------------

std::vector<PlannedStep> clone_planned_steps(const std::vector<PlannedStep>& steps) { return steps; }

// Returns a copy made by RunProgress's own copy constructor.
RunProgress clone_run_progress(const RunProgress& progress) { return progress; }

// Compares exactly what RunProgress's operator== compares.
bool run_progress_eq(const RunProgress& a, const RunProgress& b) { return a == b; }

}  // namespace tf
