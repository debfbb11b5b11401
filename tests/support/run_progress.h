// A small journal of one run for tests of how journals are saved: one move
// of /watched/a.txt to /dest/a.txt.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/journal.h"

namespace tf::testing {

// The journal with the fingerprint keys `keys` recorded and `completed`
// steps done.
inline RunProgress progress_with(std::vector<std::string> keys, std::uint64_t completed = 0) {
  RunProgress progress;
  progress.original_source = progress.source = "/watched/a.txt";
  progress.fingerprint = Fingerprint{1, 2, 3, "id"};
  progress.steps = {PlannedStep{"move", "/watched/a.txt", "/dest/a.txt", false}};
  progress.fingerprints = std::move(keys);
  progress.completed = completed;
  return progress;
}

}  // namespace tf::testing
