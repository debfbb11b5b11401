// Opening the profile database on real folders: creation, schema, pragmas,
// legacy migration, link refusal and the failures of each step.
#include "store/profile_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace tf {
namespace {

class ProfileStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path profile() const { return std::filesystem::path(folder_.path()) / "profile"; }
  std::string db_path() const { return (profile() / "tidyframe.sqlite3").string(); }

  ProfileStore open_ok() {
    Result<ProfileStore> store = open_profile_database(profile());
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().full_text());
    return std::move(store).value();
  }

  // A plain connection to the database file, for arranging and inspecting.
  sqlite::Database raw() {
    Result<sqlite::Database> db =
        sqlite::Database::open(db_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(db.ok());
    return std::move(db).value();
  }

  static std::vector<std::string> texts(sqlite::Database& db, sqlite::Sql sql) {
    std::vector<std::string> out;
    Result<sqlite::Statement> statement = sqlite::Statement::prepare(db, sql);
    EXPECT_TRUE(statement.ok());
    while (true) {
      Result<bool> row = statement->step();
      EXPECT_TRUE(row.ok());
      if (!row.ok() || !*row) break;
      out.push_back(*statement->column_text(0));
    }
    return out;
  }

  testing::TempFolder folder_;
};

TEST_F(ProfileStoreTest, NewProfileGetsPrivateFoldersSchemaPragmasAndSeed) {
  const std::filesystem::path nested = std::filesystem::path(folder_.path()) / "a" / "b" / "profile";
  Result<ProfileStore> opened = open_profile_database(nested);
  ASSERT_TRUE(opened.ok()) << opened.error().full_text();
  ProfileStore store = std::move(opened).value();

  for (const std::filesystem::path& dir : {std::filesystem::path(folder_.path()) / "a", std::filesystem::path(folder_.path()) / "a" / "b", nested}) {
    struct stat status {};
    ASSERT_EQ(stat(dir.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << dir;
  }

  EXPECT_EQ(texts(store.db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"activity", "pending_files", "pending_rules", "pending_runs", "processed",
                                      "settings"}));
  EXPECT_EQ(texts(store.db, "SELECT json FROM settings"), (std::vector<std::string>{std::string(kSeedConfigJson)}));
  EXPECT_EQ(kSeedConfigJson.size(), 74u);
  for (sqlite::Sql empty : {sqlite::Sql("SELECT COUNT(*) FROM processed"), sqlite::Sql("SELECT COUNT(*) FROM activity"),
                            sqlite::Sql("SELECT COUNT(*) FROM pending_runs"),
                            sqlite::Sql("SELECT COUNT(*) FROM pending_files")}) {
    EXPECT_EQ(*store.db.query_int64(empty), 0);
  }
  EXPECT_EQ(*store.db.query_text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(*store.db.query_int64("PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(*store.db.query_int64("PRAGMA foreign_keys"), 1);
  EXPECT_FALSE(store.db.in_transaction());
  EXPECT_TRUE(*pending_runs_table_exists(store));

  // Deleting a run removes its pending files through the foreign key.
  ASSERT_TRUE(store.db.execute_batch("INSERT INTO pending_runs(id,rule_id,revision,json) VALUES('r','x','y','{}');"
                                     "INSERT INTO pending_files(run_id,fingerprint) VALUES('r','k');"
                                     "DELETE FROM pending_runs;")
                  .ok());
  EXPECT_EQ(*store.db.query_int64("SELECT COUNT(*) FROM pending_files"), 0);
}

TEST_F(ProfileStoreTest, ReopeningTheCurrentLayoutChangesNoRow) {
  {
    ProfileStore store = open_ok();
    ASSERT_TRUE(store.db.execute_batch(
                            "UPDATE settings SET json='{\"kept\":true}';"
                            "INSERT INTO processed VALUES('r','v','k','error','2024-01-01T00:00:00+00:00');"
                            "INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations) "
                            "VALUES('t','n','s','error','Failed.','[]');")
                    .ok());
  }
  ProfileStore store = open_ok();
  EXPECT_EQ(texts(store.db, "SELECT json FROM settings"), (std::vector<std::string>{"{\"kept\":true}"}));
  EXPECT_EQ(texts(store.db, "SELECT outcome FROM processed"), (std::vector<std::string>{"error"}));
  EXPECT_EQ(texts(store.db, "SELECT message FROM activity"), (std::vector<std::string>{"Failed."}));
}

TEST_F(ProfileStoreTest, LegacyDatabaseIsMigratedOnce) {
  std::filesystem::create_directories(profile());
  {
    sqlite::Database db = raw();
    ASSERT_TRUE(db.execute_batch(
                      "CREATE TABLE settings(id INTEGER PRIMARY KEY CHECK(id=1), json TEXT NOT NULL);"
                      "INSERT INTO settings VALUES(1,'{\"legacy\":1}');"
                      "CREATE TABLE processed(rule_id TEXT NOT NULL, revision TEXT NOT NULL, fingerprint TEXT NOT "
                      "NULL, outcome TEXT NOT NULL, processed_at TEXT NOT NULL, PRIMARY KEY(rule_id, revision, "
                      "fingerprint));"
                      "INSERT INTO processed VALUES('r','v','k1','error','t'),('r','v','k2','success','t');"
                      "CREATE TABLE activity(id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT NOT NULL, "
                      "rule_name TEXT NOT NULL, source TEXT NOT NULL, outcome TEXT NOT NULL, message TEXT NOT "
                      "NULL, destinations TEXT NOT NULL);"
                      "INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations) VALUES"
                      "('t','n','s','error','Copy failed.','[]'),('t','n','s','success','Moved.','[]');")
                    .ok());
  }
  const std::string migrated =
      "Copy failed. This result predates resumable recovery. Inspect and finish it manually; automatic retry is "
      "disabled.";
  for (int open = 0; open < 2; ++open) {
    ProfileStore store = open_ok();
    EXPECT_EQ(texts(store.db, "SELECT outcome FROM processed ORDER BY fingerprint"),
              (std::vector<std::string>{"legacy_error", "success"}));
    EXPECT_EQ(texts(store.db, "SELECT outcome || ':' || message FROM activity ORDER BY id"),
              (std::vector<std::string>{"error:" + migrated, "success:Moved."}));
    EXPECT_EQ(texts(store.db, "SELECT json FROM settings"), (std::vector<std::string>{"{\"legacy\":1}"}));
  }
}

TEST_F(ProfileStoreTest, FailedMigrationRollsBackTheWholeOpeningTransaction) {
  std::filesystem::create_directories(profile());
  {
    sqlite::Database db = raw();
    // An old activity table without the message column: the migration fails.
    ASSERT_TRUE(db.execute("CREATE TABLE activity(id INTEGER PRIMARY KEY, outcome TEXT)").ok());
  }
  Result<ProfileStore> store = open_profile_database(profile());
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().full_text(), "Database operation failed.: no such column: message");
  sqlite::Database db = raw();
  EXPECT_EQ(texts(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{"activity"}));
}

TEST_F(ProfileStoreTest, DatabaseThatIsALinkIsRefused) {
  {
    ProfileStore store = open_ok();  // a valid database to point at
  }
  const std::filesystem::path elsewhere = std::filesystem::path(folder_.path()) / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::rename(db_path(), elsewhere / "real.sqlite3");
  std::filesystem::create_directories(std::filesystem::path(folder_.path()) / "dangling-profile");

  struct Case {
    std::filesystem::path profile;
    std::filesystem::path target;
  };
  const Case cases[] = {
      {profile(), elsewhere / "real.sqlite3"},
      {std::filesystem::path(folder_.path()) / "dangling-profile", elsewhere / "missing.sqlite3"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(symlink(c.target.c_str(), (c.profile / "tidyframe.sqlite3").c_str()), 0);
    Result<ProfileStore> store = open_profile_database(c.profile);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(), make_error("The profile database must not be a symbolic link."));
  }
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "missing.sqlite3"));
}

TEST_F(ProfileStoreTest, FolderAndFileFailuresNameThePath) {
  std::ofstream(std::filesystem::path(folder_.path()) / "plain-file") << "x";
  const std::filesystem::path blocked = std::filesystem::path(folder_.path()) / "plain-file" / "profile";
  Result<ProfileStore> no_folder = open_profile_database(blocked);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(),
            make_error("Cannot create local profile " + blocked.string(), "Not a directory (os error 20)"));

  std::filesystem::create_directories(profile() / "tidyframe.sqlite3");  // a folder where the file belongs
  Result<ProfileStore> no_file = open_profile_database(profile());
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error().message, "Cannot open " + db_path());
  ASSERT_EQ(no_file.error().causes.size(), 2u);
  EXPECT_EQ(no_file.error().causes[0], "Database operation failed.");
}

}  // namespace
}  // namespace tf
