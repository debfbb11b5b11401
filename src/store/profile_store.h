// The profile database: one SQLite connection on "tidyframe.sqlite3" in the
// profile folder, opened (with folder, file, schema and legacy migration
// created as needed) once per process and used under the store lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "model/config.h"
#include "platform/error.h"
#include "platform/file_stat.h"
#include "platform/lock_order.h"
#include "platform/profile_dir.h"
#include "platform/unique_fd.h"
#include "store/sqlite.h"

namespace tf {

inline constexpr std::string_view kDatabaseFileName = "tidyframe.sqlite3";

// The open fails with this sentence while another process holds the profile.
inline constexpr std::string_view kProfileInUseMessage =
    "Tidyframe is already running for this profile in another session.";

// The configuration stored in a new database.
inline constexpr std::string_view kSeedConfigJson =
    R"({"schemaVersion":1,"folders":[],"rules":[],"paused":false,"theme":"light"})";

// The largest configuration text loaded or stored, in bytes.
inline constexpr std::size_t kMaxConfigJsonBytes = 2 * 1024 * 1024;

// The open profile database. The profile's lock is held while it lives and
// is released after the connection is closed.
struct ProfileStore {
  // The profile folder itself, opened and locked.
  UniqueFd lock;
  // The profile folder's real path, and its identity read from `lock` when
  // it was taken: scans and watches leave that folder alone wherever it
  // lies, and no watched folder or destination may be that folder or lie
  // inside it.
  ProfileFolder folder;
  sqlite::Database db;
};

// What the store lock guards: the open profile store, and the generation of
// the configuration stored in it. The generation starts at 0 and goes up by
// exactly one with every configuration stored successfully, in the same
// hold of the lock as the store, so that whoever reads the configuration
// under the lock also reads its own generation; a failed store leaves it.
struct GuardedStore : ProfileStore {
  std::uint64_t generation = 0;
};

// The store lock's place in the lock order (see engine/lock_ranks.h for the
// order of all the shared state's locks).
inline constexpr LockRank kStoreLockRank{2, false, "store"};

// Opens the database of `profile_dir` (an absolute path): creates the folder
// privately when missing and resolves it to its real path; refuses a folder
// of another user; takes the profile's lock, a lock on the folder itself
// that no file removed or replaced in it can end (failing with
// kProfileInUseMessage while another open holds it; a "tidyframe.lock" file
// that earlier versions locked is left as it is); takes group and other
// permissions from the folder; refuses a database file that is a symbolic
// link and creates a missing one with mode 0600; opens the connection
// (never through a link), sets the busy timeout and the pragmas, and in one
// transaction creates the schema, migrates a database of the layout before
// resumable runs, and seeds the configuration row. The stored configuration
// is neither loaded nor validated here.
Result<ProfileStore> open_profile_database(const std::filesystem::path& profile_dir);

// Opens the database as open_profile_database does, then loads the stored
// configuration and validates it without touching the file system; its
// failure fails the open (what was committed stays committed).
Result<ProfileStore> open_profile_store(const std::filesystem::path& profile_dir);

// The stored configuration, parsed but not validated.
Result<Config> load_config(ProfileStore& store);

// Validates `config` with its paths (the profile folder's own included) and
// stores it, deleting in the same
// transaction the processed records and pending runs of every rule it no
// longer has.
Status store_config(ProfileStore& store, const Config& config);

// Stores the stored configuration again with its paused flag set, without
// validation or size test.
Status store_paused(ProfileStore& store);

// Whether the database has the `pending_runs` table, the mark of the current
// layout.
Result<bool> pending_runs_table_exists(ProfileStore& store);

}  // namespace tf
