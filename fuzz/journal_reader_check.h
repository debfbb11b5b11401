// The properties the run-journal reader must keep on any input, shared by
// the fuzz target and the test that replays its corpus:
//   - reading never crashes, whatever the bytes;
//   - an accepted journal, written and read again, is equal to itself and
//     writes the same bytes;
//   - the fingerprint keys of its fingerprints are 64 lowercase hex digits.
#pragma once

#include <string>
#include <string_view>

#include "store/journal.h"

namespace tf::fuzz {

inline bool is_fingerprint_key(const Result<std::string>& key) {
  return key.ok() && key->size() == 64 && key->find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Returns an empty string when every property holds, else what failed.
inline std::string check_journal_reader(std::string_view input) {
  auto progress = read_run_progress(input);
  if (!progress.ok()) return {};
  const std::string written = write_run_progress(*progress);
  auto reread = read_run_progress(written);
  if (!reread.ok()) return "written journal was refused: " + reread.error().full_text();
  if (!run_progress_eq(*reread, *progress)) return "written journal read back different";
  if (write_run_progress(*reread) != written) return "second writing differs from the first";
  if (!is_fingerprint_key(fingerprint_key(progress->fingerprint))) return "bad key of the journal's fingerprint";
  for (const CompletedCopy& copy : progress->copies) {
    if (!is_fingerprint_key(fingerprint_key(copy.fingerprint))) return "bad key of a copy's fingerprint";
  }
  return {};
}

}  // namespace tf::fuzz
