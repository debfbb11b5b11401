// The settle cache of the engine loop.
#include "engine/settle_cache.h"

#include <iterator>

namespace tf {

bool SettleCache::observe(const std::string& path, const Fingerprint& fingerprint, MonotonicInstant now,
                          std::chrono::nanoseconds settle_time) {
  auto [it, added] = entries_.try_emplace(path, Entry{fingerprint, now});
  if (!added && !(it->second.fingerprint == fingerprint)) it->second = Entry{fingerprint, now};
  if (now < it->second.stable_since) return false;
  return now - it->second.stable_since >= settle_time;
}

void SettleCache::remove(const std::string& path) { entries_.erase(path); }

void SettleCache::prune(const std::unordered_set<std::string>& seen) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = seen.count(it->first) != 0 ? std::next(it) : entries_.erase(it);
  }
}

}  // namespace tf
