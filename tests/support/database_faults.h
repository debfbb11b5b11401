// A SQLite VFS for tests, registered as the default one and wrapping the
// one that was the default before. It can fail the k-th write or sync of
// the database files opened through it (main database, write-ahead log,
// rollback journal), and while a power-cut recording is in force
// (support/power_cut.h) it records their writes, truncations, syncs,
// creations and deletions into that recording, so that a cut discards the
// database writes that no sync of their file followed. It also records the
// folder flush SQLite itself makes on the first sync of a new journal or
// log, so the model sees what SQLite really makes durable.
#pragma once

#include <cstdint>

namespace tf::testing {

// Makes the test VFS the default one for the connections opened from now
// on. Idempotent; without a fault or a recording it only passes calls on.
void use_database_test_vfs();

enum class DatabaseCall { write, sync };

// Fails the k-th `call` (counted from 1) made on a database file opened
// through the test VFS while the object lives, with SQLITE_IOERR_WRITE or
// SQLITE_IOERR_FSYNC; the call is then not made. Calls before and after it
// succeed. One at a time.
class ScopedDatabaseFault {
 public:
  ScopedDatabaseFault(DatabaseCall call, std::uint64_t k);
  ~ScopedDatabaseFault();
  ScopedDatabaseFault(const ScopedDatabaseFault&) = delete;
  ScopedDatabaseFault& operator=(const ScopedDatabaseFault&) = delete;

  // The calls of that kind made so far, the failed one included.
  std::uint64_t calls() const;
  bool fired() const { return calls() >= k_; }

 private:
  std::uint64_t k_;
};

}  // namespace tf::testing
