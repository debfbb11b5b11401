// The settle cache of the engine loop: for each file path a pass has seen,
// the fingerprint it was last seen with, the instant from which that
// fingerprint has stayed the same, that version's fingerprint key (32 raw
// bytes, computed at most once per version), a note of the rule it was last
// found known to and in which state of the store, and the last pass that
// saw it.
// A file is acted on only once it has stayed the same for the settle time.
// Each path is held once: the pass number in its entry stands in for a set
// of the paths a pass has seen.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "model/sha256.h"
#include "platform/error.h"
#include "platform/monotonic_clock.h"
#include "store/journal.h"

namespace tf {

class SettleCache {
 public:
  // Starts a pass: prune() then forgets every path not observed since.
  void begin_pass() { ++pass_; }

  class Observation;

  // Records that `path` was scanned with `fingerprint` at `now`: a new path
  // and a path whose fingerprint differs in any field start their stable
  // time at `now` (and lose their key); an unchanged one keeps its instant.
  // The observation is true when the file has been stable for at least
  // `settle_time` (an instant after `now` counts as no time passed).
  Observation observe(const std::string& path, const Fingerprint& fingerprint, MonotonicInstant now,
                      std::chrono::nanoseconds settle_time);

  // The fingerprint key of the version of `path` last observed, computed on
  // the first call for that version; fingerprint_digest's error otherwise.
  // `path` must be in the cache.
  Result<Sha256Digest> key_of(const std::string& path);

  // Starts the stable time of `path` again at `now`, its version kept (a
  // file found still open for writing has not settled). `path` must be in
  // the cache.
  void restart(const std::string& path, MonotonicInstant now);

  // Forgets one path.
  void remove(const std::string& path);

  // Forgets every path not observed since the last begin_pass().
  void prune();

  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }
  bool contains(const std::string& path) const { return entries_.count(path) != 0; }

  // A note that a version is known to a rule: the rule (any number the
  // caller picks that stands for one rule) and the epoch of the store the
  // answer was read in (never 0, which stands for no note).
  struct KnownNote {
    std::uint64_t rule = 0;
    std::uint64_t epoch = 0;

    bool operator==(const KnownNote&) const = default;
  };

 private:
  struct Entry {
    Fingerprint fingerprint;
    MonotonicInstant stable_since;
    std::optional<Sha256Digest> key;
    std::uint64_t seen_in_pass = 0;
    KnownNote known;  // of this version; cleared with the key
  };
  static Result<Sha256Digest> key_of(Entry& entry);

  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t pass_ = 0;

 public:
  // What observe() found: whether the file has settled, and its entry, so
  // that its key is read without looking the path up again. Valid until the
  // cache next changes.
  class Observation {
   public:
    explicit operator bool() const { return settled_; }
    // key_of() the observed path.
    Result<Sha256Digest> key() const { return key_of(*entry_); }
    // Whether this version was noted known with exactly `note`.
    bool noted_known(const KnownNote& note) const { return note.epoch != 0 && entry_->known == note; }
    // Notes this version as known (replacing an earlier note).
    void note_known(const KnownNote& note) const { entry_->known = note; }

   private:
    friend class SettleCache;
    Observation(Entry& entry, bool settled) : entry_(&entry), settled_(settled) {}
    Entry* entry_;
    bool settled_;
  };
};

}  // namespace tf
