// The settle cache of the engine loop: for each file path a pass has seen,
// the fingerprint it was last seen with and the instant from which that
// fingerprint has stayed the same. A file is acted on only once it has
// stayed the same for the settle time.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/monotonic_clock.h"
#include "store/journal.h"

namespace tf {

class SettleCache {
 public:
  // Records that `path` was scanned with `fingerprint` at `now`: a new path
  // and a path whose fingerprint differs in any field start their stable
  // time at `now`; an unchanged one keeps its instant. Returns true when
  // the file has been stable for at least `settle_time` (an instant after
  // `now` counts as no time passed).
  bool observe(const std::string& path, const Fingerprint& fingerprint, MonotonicInstant now,
               std::chrono::nanoseconds settle_time);

  // Forgets one path.
  void remove(const std::string& path);

  // Forgets every path that is not in `seen`.
  void prune(const std::unordered_set<std::string>& seen);

  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }
  bool contains(const std::string& path) const { return entries_.count(path) != 0; }

 private:
  struct Entry {
    Fingerprint fingerprint;
    MonotonicInstant stable_since;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tf
