// The profile database: one SQLite connection on "tidyframe.sqlite3" in the
// profile folder, opened (with folder, file, schema and legacy migration
// created as needed) once per process and used under the store lock.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/error.h"
#include "store/sqlite.h"

namespace tf {

inline constexpr std::string_view kDatabaseFileName = "tidyframe.sqlite3";

// The configuration stored in a new database.
inline constexpr std::string_view kSeedConfigJson =
    R"({"schemaVersion":1,"folders":[],"rules":[],"paused":false,"theme":"light"})";

// The open profile database.
struct ProfileStore {
  sqlite::Database db;
};

// Opens the database of `profile_dir` (an absolute path): creates the folder
// privately when missing, refuses a database file that is a symbolic link,
// opens the connection (never through a link), sets the busy timeout and the
// pragmas, and in one transaction creates the schema, migrates a database of
// the layout before resumable runs, and seeds the configuration row. The
// stored configuration is neither loaded nor validated here.
Result<ProfileStore> open_profile_database(const std::filesystem::path& profile_dir);

// Whether the database has the `pending_runs` table, the mark of the current
// layout.
Result<bool> pending_runs_table_exists(ProfileStore& store);

}  // namespace tf
