// The settle cache of the engine loop.
#include "engine/settle_cache.h"

#include <cassert>
#include <iterator>

namespace tf {

SettleCache::Observation SettleCache::observe(const std::string& path, const Fingerprint& fingerprint,
                                              MonotonicInstant now, std::chrono::nanoseconds settle_time) {
  // The entry is default-constructed only for a path not yet held; `added` tells which case
  // occurred.
  auto [it, added] = entries_.try_emplace(path);
  Entry& entry = it->second;
  // The key and the known note describe the old version, so they are dropped together with the
  // stable instant.
  if (added || !(entry.fingerprint == fingerprint)) {
    entry.fingerprint = fingerprint;
    entry.stable_since = now;
    entry.key.reset();
    entry.known = KnownNote{};
  }
  entry.seen_in_pass = pass_;
  // If the clock reads before stable_since, the first test fails and the file counts as unsettled.
  // For example, with a stable time of 10 s, now at 12 s and a settle time of 2 s, the file counts
  // as settled.
  return Observation(entry, now >= entry.stable_since && now - entry.stable_since >= settle_time);
}

Result<Sha256Digest> SettleCache::key_of(const std::string& path) {
  auto it = entries_.find(path);
  assert(it != entries_.end());
  return key_of(it->second);
}

Result<Sha256Digest> SettleCache::key_of(Entry& entry) {
  // A failed digest leaves the key empty, so the next call tries again.
  if (!entry.key) {
    TF_TRY(key, fingerprint_digest(entry.fingerprint));
    entry.key = key;
  }
  return *entry.key;
}

void SettleCache::restart(const std::string& path, MonotonicInstant now) {
  auto it = entries_.find(path);
  assert(it != entries_.end());
  it->second.stable_since = now;
}

void SettleCache::remove(const std::string& path) { entries_.erase(path); }

void SettleCache::prune() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // erase returns the iterator after the removed entry, so the loop neither skips nor revisits
    // one.
    it = it->second.seen_in_pass == pass_ ? std::next(it) : entries_.erase(it);
  }
}

}  // namespace tf
