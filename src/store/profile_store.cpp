// Opening the profile database: folder, owner check, profile lock, private
// modes, link test, connection, pragmas, schema, legacy migration and seed
// row.
#include "store/profile_store.h"

#include <sqlite3.h>

#include <chrono>
#include <set>

#include "model/config_json.h"
#include "model/validate.h"
#include "platform/profile_dir.h"

namespace tf {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;

constexpr std::chrono::milliseconds kBusyTimeout{5000};

constexpr sqlite::Sql kPendingRunsTableExists =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='pending_runs')";

constexpr sqlite::Sql kSchema =
    "CREATE TABLE IF NOT EXISTS settings(id INTEGER PRIMARY KEY CHECK(id=1), json TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS processed(rule_id TEXT NOT NULL, revision TEXT NOT NULL, "
    "fingerprint TEXT NOT NULL, outcome TEXT NOT NULL, processed_at TEXT NOT NULL, "
    "PRIMARY KEY(rule_id, revision, fingerprint));\n"
    "CREATE TABLE IF NOT EXISTS activity(id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT NOT NULL, "
    "rule_name TEXT NOT NULL, source TEXT NOT NULL, outcome TEXT NOT NULL, message TEXT NOT NULL, "
    "destinations TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS pending_runs(id TEXT PRIMARY KEY, rule_id TEXT NOT NULL, "
    "revision TEXT NOT NULL, json TEXT NOT NULL, retry_requested INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE TABLE IF NOT EXISTS pending_files(run_id TEXT NOT NULL REFERENCES pending_runs(id) "
    "ON DELETE CASCADE, fingerprint TEXT NOT NULL, PRIMARY KEY(run_id, fingerprint));\n"
    "CREATE INDEX IF NOT EXISTS pending_rules ON pending_runs(rule_id,revision);";

constexpr sqlite::Sql kMigrateProcessed = "UPDATE processed SET outcome='legacy_error' WHERE outcome='error'";

constexpr sqlite::Sql kMigrateActivity =
    "UPDATE activity SET message=message || ' This result predates resumable recovery. Inspect and "
    "finish it manually; automatic retry is disabled.' WHERE outcome='error'";

constexpr sqlite::Sql kSeedSettings = "INSERT OR IGNORE INTO settings(id,json) VALUES(1,?1)";

constexpr sqlite::Sql kLoadConfig = "SELECT json FROM settings WHERE id=1";

constexpr sqlite::Sql kStoreConfig = "UPDATE settings SET json=?1 WHERE id=1";

constexpr sqlite::Sql kRecordedRuleIds = "SELECT rule_id FROM processed UNION SELECT rule_id FROM pending_runs";

constexpr sqlite::Sql kDeleteRuleRecords = "DELETE FROM processed WHERE rule_id=?1";

constexpr sqlite::Sql kDeleteRuleRuns = "DELETE FROM pending_runs WHERE rule_id=?1";

Status update_config_row(ProfileStore& store, std::string_view text) {
  TF_TRY(update, sqlite::Statement::prepare(store.db, kStoreConfig));
  TF_TRY_STATUS(update.bind_text(1, text));
  return update.run();
}

Result<std::vector<std::string>> recorded_rule_ids(ProfileStore& store) {
  TF_TRY(query, sqlite::Statement::prepare(store.db, kRecordedRuleIds));
  std::vector<std::string> ids;
  for (;;) {
    TF_TRY(row, query.step());
    if (!row) return ids;
    TF_TRY(id, query.column_text(0));
    ids.push_back(std::move(id));
  }
}

Status delete_rule_rows(ProfileStore& store, sqlite::Sql sql, std::string_view rule_id) {
  TF_TRY(statement, sqlite::Statement::prepare(store.db, sql));
  TF_TRY_STATUS(statement.bind_text(1, rule_id));
  return statement.run();
}

// Steps that run inside the opening transaction.
Status create_schema_and_seed(ProfileStore& store, bool had_current_layout) {
  TF_TRY(transaction, sqlite::Transaction::begin(store.db));
  TF_TRY_STATUS(store.db.execute_batch(kSchema));
  if (!had_current_layout) {
    TF_TRY_STATUS(store.db.execute(kMigrateProcessed));
    TF_TRY_STATUS(store.db.execute(kMigrateActivity));
  }
  TF_TRY(seed, sqlite::Statement::prepare(store.db, kSeedSettings));
  TF_TRY_STATUS(seed.bind_text(1, kSeedConfigJson));
  TF_TRY_STATUS(seed.run());
  return transaction.commit();
}

}  // namespace

Result<bool> pending_runs_table_exists(ProfileStore& store) {
  TF_TRY(exists, store.db.query_int64(kPendingRunsTableExists));
  return exists != 0;
}

Result<ProfileStore> open_profile_database(const std::filesystem::path& profile_dir) {
  const std::string dir_text = profile_dir.string();
  Status created = create_private_directories(dir_text);
  if (!created.ok()) {
    return make_error("Cannot create local profile " + dir_text, std::move(created).error().full_text());
  }
  // SQLite's no-follow open refuses a link anywhere on the path, so the
  // database is opened under the folder's real path: a home folder reached
  // through a link still works, while the database file itself must not be
  // a link.
  Result<std::string> real_dir = real_folder_path(dir_text);
  if (!real_dir.ok()) return make_error("Cannot open local profile " + dir_text, real_dir.error().full_text());

  // The profile is the user's own: another user's folder is refused before
  // anything is created in it.
  Result<bool> owned = folder_owned_by_user(*real_dir);
  if (!owned.ok()) return make_error("Cannot open local profile " + dir_text, owned.error().full_text());
  if (!*owned) return make_error("Cannot use local profile " + dir_text, "The folder belongs to another user.");

  // One engine per profile, whatever session or desktop started it; a second
  // one stops here having changed nothing. The lock is on the folder itself,
  // which cannot vanish under the running program as a file in it can.
  Result<std::optional<UniqueFd>> lock = try_lock_folder(*real_dir);
  if (!lock.ok()) return make_error("Cannot open local profile " + dir_text, lock.error().full_text());
  if (!lock->has_value()) return make_error(std::string(kProfileInUseMessage));
  Result<FileStat> locked = stat_descriptor((*lock)->get());
  if (!locked.ok()) return make_error("Cannot open local profile " + dir_text, locked.error().full_text());

  Status made_private = make_folder_private(*real_dir);
  if (!made_private.ok()) {
    return make_error("Cannot open local profile " + dir_text, made_private.error().full_text());
  }

  const std::string db_path = *real_dir + "/" + std::string(kDatabaseFileName);
  // SQLITE_OPEN_NOFOLLOW refuses a link as well; this test gives the clear
  // message for the common case.
  if (is_symbolic_link(db_path)) return make_error("The profile database must not be a symbolic link.");
  // A new database starts private; SQLite gives its journal files the
  // database file's mode.
  Status file_made = create_private_file(db_path);
  if (!file_made.ok()) return make_error("Cannot open " + db_path, file_made.error().full_text());

  Result<sqlite::Database> db = sqlite::Database::open(db_path, kOpenFlags);
  if (!db.ok()) return wrap_error(std::move(db).error(), "Cannot open " + db_path);
  ProfileStore store{std::move(**lock), ProfileFolder{*real_dir, locked->identity()}, std::move(*db)};

  TF_TRY_STATUS(store.db.set_busy_timeout(kBusyTimeout));
  // The returned mode is not read: a file system without WAL support keeps
  // the former journal mode.
  TF_TRY_STATUS(store.db.execute("PRAGMA journal_mode=WAL"));
  TF_TRY_STATUS(store.db.execute("PRAGMA synchronous=FULL"));
  TF_TRY_STATUS(store.db.execute("PRAGMA foreign_keys=1"));

  TF_TRY(had_current_layout, pending_runs_table_exists(store));
  TF_TRY_STATUS(create_schema_and_seed(store, had_current_layout));
  return store;
}

Result<ProfileStore> open_profile_store(const std::filesystem::path& profile_dir) {
  Result<ProfileStore> store = open_profile_database(profile_dir);
  if (!store.ok()) return store;
  TF_TRY(config, load_config(*store));
  TF_TRY_STATUS(validate_config(config, /*check_paths=*/false));
  return store;
}

Result<Config> load_config(ProfileStore& store) {
  TF_TRY(text, store.db.query_text(kLoadConfig));
  if (text.size() > kMaxConfigJsonBytes) return make_error("Stored configuration exceeds the supported size.");
  Result<Config> config = read_config_json(text);
  if (!config.ok()) return wrap_error(std::move(config).error(), "Saved configuration is invalid; it has not been reset.");
  return config;
}

Status store_config(ProfileStore& store, const Config& config) {
  TF_TRY_STATUS(validate_config(config, /*check_paths=*/true, store.folder.path));
  const std::string text = write_config_json(config);
  if (text.size() > kMaxConfigJsonBytes) return make_error("Configuration exceeds 2 MiB.");

  TF_TRY(transaction, sqlite::Transaction::begin(store.db));
  TF_TRY_STATUS(update_config_row(store, text));
  std::set<std::string, std::less<>> kept_rules;
  for (const Rule& rule : config.rules) kept_rules.insert(rule.id);
  // All identifiers are read before anything is deleted.
  TF_TRY(recorded, recorded_rule_ids(store));
  for (const std::string& rule_id : recorded) {
    if (kept_rules.contains(rule_id)) continue;
    TF_TRY_STATUS(delete_rule_rows(store, kDeleteRuleRecords, rule_id));
    TF_TRY_STATUS(delete_rule_rows(store, kDeleteRuleRuns, rule_id));  // pending files follow
  }
  return transaction.commit();
}

Status store_paused(ProfileStore& store) {
  TF_TRY(config, load_config(store));
  config.paused = true;
  return update_config_row(store, write_config_json(config));
}

}  // namespace tf
