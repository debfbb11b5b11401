// Opening the profile database on real folders: creation, schema, pragmas,
// legacy migration, link refusal, profiles reached through links, private
// modes, the one-engine lock and the failures of each step.
#include "store/profile_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/profile_dir.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

// Each test gets a fresh temporary folder. profile() names a "profile" subfolder that does not
// exist until a test or the opener creates it, and open_ok and raw both reach the database file at
// db_path.
class ProfileStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path profile() const { return std::filesystem::path(folder_.path()) / "profile"; }
  std::string db_path() const { return (profile() / "tidyframe.sqlite3").string(); }

  // Opens through open_profile_database and, if that fails, records the full error text as a test
  // failure.
  ProfileStore open_ok() {
    Result<ProfileStore> store = open_profile_database(profile());
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().full_text());
    return std::move(store).value();
  }

  // A plain connection to the database file, for arranging and inspecting.
  sqlite::Database raw() {
    // Bypasses the profile store, so no lock, schema, migration or mode change is applied. This
    // lets a test lay out tables before the store first opens them, or inspect them after a
    // refused open.
    Result<sqlite::Database> db =
        sqlite::Database::open(db_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(db.ok());
    return std::move(db).value();
  }

  // Collects the first column of every row as text, stopping at the end of the rows or at the
  // first step error.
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

// A nested profile path makes the opener create each missing parent. The parents a and a/b and the
// profile folder itself must all end with mode 0700.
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
  // The store knows its folder by identity, for scans and watches to leave
  // it alone.
  struct stat profile_status {};
  ASSERT_EQ(stat(nested.c_str(), &profile_status), 0);
  // The identity must be the device and inode pair that stat reports for the profile folder.
  EXPECT_EQ(store.folder.identity, (EntryIdentity{profile_status.st_dev, profile_status.st_ino}));

  // Exactly six tables are expected; SQLite's own sqlite_ tables are excluded by the LIKE filter.
  EXPECT_EQ(texts(store.db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"activity", "pending_files", "pending_rules", "pending_runs", "processed",
                                      "settings"}));
  // settings gets one row holding the seed text. Its size is pinned at 74 bytes, so any change to
  // the seed shows up here.
  EXPECT_EQ(texts(store.db, "SELECT json FROM settings"), (std::vector<std::string>{std::string(kSeedConfigJson)}));
  EXPECT_EQ(kSeedConfigJson.size(), 74u);
  for (sqlite::Sql empty : {sqlite::Sql("SELECT COUNT(*) FROM processed"), sqlite::Sql("SELECT COUNT(*) FROM activity"),
                            sqlite::Sql("SELECT COUNT(*) FROM pending_runs"),
                            sqlite::Sql("SELECT COUNT(*) FROM pending_files")}) {
    EXPECT_EQ(*store.db.query_int64(empty), 0);
  }
  // WAL journaling, synchronous FULL and foreign keys are checked on the store's own connection,
  // where the opener must have set them.
  EXPECT_EQ(*store.db.query_text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(*store.db.query_int64("PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(*store.db.query_int64("PRAGMA foreign_keys"), 1);
  // Opening must not leave a transaction open.
  EXPECT_FALSE(store.db.in_transaction());
  EXPECT_TRUE(*pending_runs_table_exists(store));

  // Deleting a run removes its pending files through the foreign key.
  ASSERT_TRUE(store.db.execute_batch("INSERT INTO pending_runs(id,rule_id,revision,json) VALUES('r','x','y','{}');"
                                     "INSERT INTO pending_files(run_id,fingerprint) VALUES('r','k');"
                                     "DELETE FROM pending_runs;")
                  .ok());
  // The count can only drop to 0 if pending_files references pending_runs with a cascading delete
  // and foreign keys are on for this connection.
  EXPECT_EQ(*store.db.query_int64("SELECT COUNT(*) FROM pending_files"), 0);
}

// Rows written through the first store, which closes at the end of the block, must come back
// unchanged after a second open. Opening an up-to-date database must not reseed settings or
// rewrite outcomes.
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

// Builds settings, processed and activity without the pending tables. Opening must turn the
// processed "error" outcome into "legacy_error" and append a fixed sentence to the error activity
// message, leaving success rows and settings as they were.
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
  // Opens twice: running the conversion a second time would append the sentence again and fail the
  // second round.
  for (int open = 0; open < 2; ++open) {
    ProfileStore store = open_ok();
    EXPECT_EQ(texts(store.db, "SELECT outcome FROM processed ORDER BY fingerprint"),
              (std::vector<std::string>{"legacy_error", "success"}));
    EXPECT_EQ(texts(store.db, "SELECT outcome || ':' || message FROM activity ORDER BY id"),
              (std::vector<std::string>{"error:" + migrated, "success:Moved."}));
    EXPECT_EQ(texts(store.db, "SELECT json FROM settings"), (std::vector<std::string>{"{\"legacy\":1}"}));
  }
}

// Without a message column the migration step fails. Afterwards only this activity table remains,
// so every table and seed row created earlier in the same opening was rolled back with it.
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

// The first open creates a valid database; moving it away leaves the profile folder without its
// database file.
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
  // One link points at a real database and the other at a file that does not exist; both must get
  // the same refusal.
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
  // The refused open must not have created the dangling link's target.
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "missing.sqlite3"));
}

// A regular file on the path makes folder creation fail with ENOTDIR. The error names the full
// requested path and carries the OS text as its cause.
TEST_F(ProfileStoreTest, FolderAndFileFailuresNameThePath) {
  std::ofstream(std::filesystem::path(folder_.path()) / "plain-file") << "x";
  const std::filesystem::path blocked = std::filesystem::path(folder_.path()) / "plain-file" / "profile";
  Result<ProfileStore> no_folder = open_profile_database(blocked);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(),
            make_error("Cannot create local profile " + blocked.string(), "Not a directory (os error 20)"));

  // A directory at the database file's name makes the SQLite open fail. The message names the
  // database path, and the cause chain has two entries, the first being the generic database
  // failure.
  std::filesystem::create_directories(profile() / "tidyframe.sqlite3");  // a folder where the file belongs
  Result<ProfileStore> no_file = open_profile_database(profile());
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error().message, "Cannot open " + db_path());
  ASSERT_EQ(no_file.error().causes.size(), 2u);
  EXPECT_EQ(no_file.error().causes[0], "Database operation failed.");
}

// Uses lstat, so a link reports its own mode. The 07777 mask keeps the setuid, setgid and sticky
// bits along with the permissions.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Name, size and modification time of every entry of a folder, and its mode.
std::map<std::string, std::string> folder_state(const std::filesystem::path& folder) {
  // "." holds the folder's mode. Each entry holds its size, its modification time to the
  // nanosecond and its mode, so any write, replacement or chmod inside the folder changes the map.
  std::map<std::string, std::string> state;
  state["."] = std::to_string(mode_of(folder));
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    state[entry.path().filename().string()] = std::to_string(status.st_size) + "/" +
                                              std::to_string(status.st_mtim.tv_sec) + "." +
                                              std::to_string(status.st_mtim.tv_nsec) + "/" +
                                              std::to_string(status.st_mode & 07777);
  }
  return state;
}

// Each case pairs a profile path reached through a link with its resolved path. Two opens through
// the link, followed by a count of 2 through the real path, show that both opens reached one and
// the same file.
TEST_F(ProfileStoreTest, ProfileReachedThroughLinksOpensUnderItsRealPath) {
  const std::filesystem::path root(folder_.path());
  // /home -> /var/home, as on image-based systems.
  std::filesystem::create_directories(root / "var/home/ann");
  std::filesystem::create_directory_symlink(root / "var/home", root / "home");
  // A linked ~/.local/share.
  std::filesystem::create_directories(root / "bob/.local");
  std::filesystem::create_directories(root / "data/share");
  std::filesystem::create_directory_symlink(root / "data/share", root / "bob/.local/share");
  // A profile folder that is itself a link, with a relative target.
  std::filesystem::create_directories(root / "profiles/real");
  std::filesystem::create_directory_symlink("real", root / "profiles/linked");

  struct Case {
    std::filesystem::path profile;
    std::filesystem::path real;
  };
  const Case cases[] = {
      {root / "home/ann/.local/share/com.brenlox.tidyframe", root / "var/home/ann/.local/share/com.brenlox.tidyframe"},
      {root / "bob/.local/share/com.brenlox.tidyframe", root / "data/share/com.brenlox.tidyframe"},
      {root / "profiles/linked", root / "profiles/real"},
  };
  for (const Case& c : cases) {
    for (int open = 0; open < 2; ++open) {
      Result<ProfileStore> store = open_profile_database(c.profile);
      ASSERT_TRUE(store.ok()) << c.profile << ": " << store.error().full_text();
      ASSERT_TRUE(store->db.execute("INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations) "
                                    "VALUES('t','n','s','success','Moved.','[]')")
                      .ok());
    }
    // The database must be created at the resolved location as a regular file, so the refusal of a
    // linked database file does not catch profiles reached through linked folders.
    EXPECT_FALSE(is_symbolic_link((c.real / "tidyframe.sqlite3").string())) << c.profile;
    Result<sqlite::Database> db =
        sqlite::Database::open((c.real / "tidyframe.sqlite3").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok()) << c.real;
    EXPECT_EQ(*db->query_int64("SELECT COUNT(*) FROM activity"), 2) << c.profile;
  }
}

// Under umask 022 a new file would otherwise get 0644. Every starting folder mode, including
// setgid 02770 and open 0777, must end as 0700, and the database, WAL and shared-memory files as
// 0600.
TEST_F(ProfileStoreTest, ProfileFolderAndDatabaseFilesArePrivate) {
  testing::ScopedUmask mask(022);
  for (mode_t before : {mode_t{0777}, mode_t{0755}, mode_t{02770}, mode_t{0700}}) {
    std::filesystem::remove_all(profile());
    std::filesystem::create_directories(profile());
    ASSERT_EQ(::chmod(profile().c_str(), before), 0);
    {
      ProfileStore store = open_ok();
      // The modes are read after a write while the store is still open; mode_of expects all three
      // files to exist at that point.
      ASSERT_TRUE(store.db.execute("INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations) "
                                   "VALUES('t','n','s','success','Moved.','[]')")
                      .ok());
      EXPECT_EQ(mode_of(profile()), 0700u) << std::oct << before;
      for (const char* name : {"tidyframe.sqlite3", "tidyframe.sqlite3-wal", "tidyframe.sqlite3-shm"})
        EXPECT_EQ(mode_of(profile() / name), 0600u) << name;
    }
  }
}

// Needs root to change the folder's owner and is skipped otherwise. The folder given directly and
// through a link must both be refused, with the given path in the message, while the mode stays
// 0777 and nothing is created inside.
TEST_F(ProfileStoreTest, ProfileFolderOfAnotherUserIsRefusedUntouched) {
  const uid_t other = 65534;  // nobody
  std::filesystem::create_directories(profile());
  ASSERT_EQ(::chmod(profile().c_str(), 0777), 0);
  if (::chown(profile().c_str(), other, other) != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  std::filesystem::create_directory_symlink(profile(), std::filesystem::path(folder_.path()) / "linked");
  for (const std::filesystem::path& given : {profile(), std::filesystem::path(folder_.path()) / "linked"}) {
    Result<ProfileStore> store = open_profile_database(given);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(), make_error("Cannot use local profile " + given.string(),
                                        "The folder belongs to another user."));
    EXPECT_EQ(mode_of(profile()), 0777u);
    EXPECT_TRUE(std::filesystem::is_empty(profile()));
  }
}

TEST_F(ProfileStoreTest, SecondOpenOfAHeldProfileFailsAndChangesNothing) {
  // Held in an optional so reset can end the first store, and with it the lock, partway through
  // the test.
  std::optional<ProfileStore> first = open_ok();
  ASSERT_TRUE(first->db.execute("INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations) "
                                "VALUES('t','n','s','success','Moved.','[]')")
                  .ok());
  // A mode the second open would tighten if it went on.
  ASSERT_EQ(::chmod(profile().c_str(), 0750), 0);
  // The mode of 0750 and this snapshot show that a refused open neither tightens the mode nor
  // writes, replaces or adds any file.
  const std::map<std::string, std::string> before = folder_state(profile());
  // Two attempts, so a refused open must also leave nothing behind that would change the next
  // refusal.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<ProfileStore> second = open_profile_store(profile());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), make_error("Tidyframe is already running for this profile in another session."));
  }
  EXPECT_EQ(folder_state(profile()), before);

  // The lock ends with the first store; the next open holds it in turn.
  first.reset();
  // After the first store is released the next open succeeds and sees the earlier row; while it is
  // held, a third open is refused in turn.
  ProfileStore next = open_ok();
  EXPECT_EQ(*next.db.query_int64("SELECT COUNT(*) FROM activity"), 1);
  Result<ProfileStore> third = open_profile_database(profile());
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().message, kProfileInUseMessage);
}

// The lock is the profile folder's own: removing or replacing any file in
// it, as a restore or sync tool does, cannot end it.
TEST_F(ProfileStoreTest, TheLockHoldsWhenFilesInTheProfileAreRemovedOrReplaced) {
  ProfileStore first = open_ok();

  const std::filesystem::path lock_file = profile() / "tidyframe.lock";
  const std::filesystem::path restored = std::filesystem::path(folder_.path()) / "restored";
  // The first round only removes the lock file. The second also renames a new empty file into its
  // place. The second open must be refused in both rounds.
  for (const char* change : {"removed", "replaced"}) {
    std::filesystem::remove(lock_file);
    if (std::string(change) == "replaced") {
      std::ofstream(restored) << "";
      std::filesystem::rename(restored, lock_file);
    }
    Result<ProfileStore> second = open_profile_database(profile());
    EXPECT_FALSE(second.ok()) << "the lock file was " << change;
    if (!second.ok()) {
      EXPECT_EQ(second.error(), make_error(std::string(kProfileInUseMessage))) << change;
    }
  }
}

// Earlier versions locked a "tidyframe.lock" file in the profile. Such a
// file, even a link, is left exactly as it is, and nothing is made where a
// link points.
TEST_F(ProfileStoreTest, ALockFileOfAnEarlierVersionIsLeftAsItIs) {
  // The lock file's name is given as a dangling link. Opening must neither replace the link nor
  // create its target; later a regular file with content must keep that content.
  std::filesystem::create_directories(profile());
  const std::filesystem::path target = std::filesystem::path(folder_.path()) / "elsewhere.lock";
  ASSERT_EQ(symlink(target.c_str(), (profile() / "tidyframe.lock").c_str()), 0);
  {
    ProfileStore store = open_ok();
    EXPECT_TRUE(std::filesystem::is_symlink(profile() / "tidyframe.lock"));
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  std::filesystem::remove(profile() / "tidyframe.lock");
  std::ofstream(profile() / "tidyframe.lock") << "old";
  {
    ProfileStore store = open_ok();
    std::ifstream in(profile() / "tidyframe.lock");
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "old");
  }
}

}  // namespace
}  // namespace tf
