// The settle cache of the engine loop.
#include "engine/settle_cache.h"

#include <cassert>
#include <iterator>

namespace tf {

bool SettleCache::observe(const std::string& path, const Fingerprint& fingerprint, MonotonicInstant now,
                          std::chrono::nanoseconds settle_time) {
  auto [it, added] = entries_.try_emplace(path);
  Entry& entry = it->second;
  if (added || !(entry.fingerprint == fingerprint)) {
    entry.fingerprint = fingerprint;
    entry.stable_since = now;
    entry.key.reset();
  }
  entry.seen_in_pass = pass_;
  if (now < entry.stable_since) return false;
  return now - entry.stable_since >= settle_time;
}

Result<Sha256Digest> SettleCache::key_of(const std::string& path) {
  auto it = entries_.find(path);
  assert(it != entries_.end());
  Entry& entry = it->second;
  if (!entry.key) {
    Result<Sha256Digest> key = fingerprint_digest(entry.fingerprint);
    if (!key.ok()) return std::move(key).error();
    entry.key = *key;
  }
  return *entry.key;
}

void SettleCache::remove(const std::string& path) { entries_.erase(path); }

void SettleCache::prune() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->second.seen_in_pass == pass_ ? std::next(it) : entries_.erase(it);
  }
}

}  // namespace tf
