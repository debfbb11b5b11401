// The SQLite layer on real database files: opening, binding and reading texts
// by length, typed getters, statement checks and the transaction guard.
#include "store/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace tf::sqlite {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;

class SqliteTest : public ::testing::Test {
 protected:
  // Opens the named file inside the test folder. A second call with the same name gives a second
  // connection to the same file, which the locking and checkpoint tests rely on.
  Database open_db(const std::string& name = "test.sqlite3") {
    Result<Database> db = Database::open((folder_ / name), kOpenFlags);
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().full_text());
    return std::move(db).value();
  }

  // Records the text of every statement the connection starts.
  void trace(Database& db) {
    // Records into traced_, which keeps growing until a test clears it between blocks.
    sqlite3_trace_v2(
        db.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* statement, void*) {
          auto* log = static_cast<std::vector<std::string>*>(context);
          log->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
          return 0;
        },
        &traced_);
  }

  testing::TempFolder folder_;
  std::vector<std::string> traced_;
};

TEST_F(SqliteTest, OpenCreatesTheFileAndRefusesLinksAndBadPaths) {
  {
    // The connection closes at the end of the block, before the file is checked.
    Database db = open_db();
    ASSERT_TRUE(db.execute("CREATE TABLE t(x)").ok());
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(folder_.path()) / "test.sqlite3"));

  // The link points to the file created just above, so the failure below comes from the link
  // itself and not from a missing file.
  ASSERT_EQ(symlink((folder_ / "test.sqlite3").c_str(), (folder_ / "link.sqlite3").c_str()), 0);
  Result<Database> through_link = Database::open((folder_ / "link.sqlite3"), kOpenFlags);
  ASSERT_FALSE(through_link.ok());
  EXPECT_EQ(through_link.error().message, "Database operation failed.");
  // Exactly one cause is expected; its text is not checked here.
  ASSERT_EQ(through_link.error().causes.size(), 1u);

  Result<Database> missing_folder = Database::open((folder_ / "absent/test.sqlite3"), kOpenFlags);
  ASSERT_FALSE(missing_folder.ok());
  // A missing parent folder is not created.
  EXPECT_EQ(missing_folder.error().full_text(), "Database operation failed.: unable to open database file");

  // A path with an embedded NUL would be cut short to "a" as a C string. The wrapper refuses it
  // instead, and no file named "a" appears.
  std::string with_nul = (folder_ / "a");
  with_nul += '\0';
  with_nul += "b";
  Result<Database> nul_path = Database::open(with_nul, kOpenFlags);
  ASSERT_FALSE(nul_path.ok());
  EXPECT_EQ(nul_path.error().full_text(), "Database operation failed.: the path holds a NUL character");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_.path()) / "a"));
}

TEST_F(SqliteTest, TextsRoundTripByLengthAndEmptyTextIsNotNull) {
  Database db = open_db();
  ASSERT_TRUE(db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)").ok());
  // The texts are an embedded NUL, the empty string, non-ASCII with a backslash and quotes, and a
  // newline.
  const std::string texts[] = {std::string("a\0b", 3), "", "C:\\Ünïcode\\\"quoted\"", "line\nbreak"};

  Result<Statement> insert = Statement::prepare(db, "INSERT INTO t(id,body) VALUES(?1,?2)");
  ASSERT_TRUE(insert.ok());
  std::int64_t id = 0;
  for (const std::string& text : texts) {
    ASSERT_TRUE(insert->bind_int64(1, ++id).ok());
    // Binding by length keeps the NUL inside "a\0b", and stores the empty string as empty text
    // rather than NULL.
    ASSERT_TRUE(insert->bind_text(2, text).ok());
    ASSERT_TRUE(insert->run().ok());
    EXPECT_EQ(db.changes(), 1);
    EXPECT_EQ(db.last_insert_rowid(), id);
    // Resetting before the next loop lets the same statement insert the next row.
    ASSERT_TRUE(insert->reset().ok());
  }

  Result<std::int64_t> nulls = db.query_int64("SELECT COUNT(*) FROM t WHERE body IS NULL");
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(*nulls, 0);

  Result<Statement> select = Statement::prepare(db, "SELECT id,body FROM t ORDER BY id");
  ASSERT_TRUE(select.ok());
  EXPECT_EQ(select->column_count(), 2);
  for (const std::string& text : texts) {
    Result<bool> row = select->step();
    ASSERT_TRUE(row.ok() && *row);
    Result<std::string> body = select->column_text(1);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(*body, text);
  }
  // After the last row, step answers false rather than an error.
  Result<bool> end = select->step();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
}

TEST_F(SqliteTest, TypedGettersRefuseOtherStorageTypesAndNull) {
  Database db = open_db();
  // The columns are an integer, a text, NULL, a real number, a blob and the text "7".
  Result<Statement> select = Statement::prepare(db, "SELECT 7, 'seven', NULL, 7.5, x'07', '7'");
  ASSERT_TRUE(select.ok());
  Result<bool> row = select->step();
  ASSERT_TRUE(row.ok() && *row);

  ASSERT_TRUE(select->column_int64(0).ok());
  EXPECT_EQ(*select->column_int64(0), 7);
  ASSERT_TRUE(select->column_text(1).ok());
  EXPECT_EQ(*select->column_text(1), "seven");

  struct Case {
    int column;
    bool want_text;
    std::string cause;
  };
  // No getter converts between storage types: the text "7" is refused as an integer, and NULL is
  // refused by both getters.
  const Case cases[] = {
      {0, true, "column 0 holds an integer where a text is expected"},
      {1, false, "column 1 holds a text where an integer is expected"},
      {2, true, "column 2 holds NULL where a text is expected"},
      {2, false, "column 2 holds NULL where an integer is expected"},
      {3, false, "column 3 holds a real number where an integer is expected"},
      {4, true, "column 4 holds a blob where a text is expected"},
      {5, false, "column 5 holds a text where an integer is expected"},
  };
  for (const Case& c : cases) {
    Error error = c.want_text ? select->column_text(c.column).error() : select->column_int64(c.column).error();
    EXPECT_EQ(error, make_error("Database operation failed.", c.cause)) << c.column;
  }
}

TEST_F(SqliteTest, PrepareReportsSqliteMessagesAndRefusesSecondStatements) {
  Database db = open_db();
  Result<Statement> bad = Statement::prepare(db, "SELEC 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().full_text(), "Database operation failed.: near \"SELEC\": syntax error");

  Result<Statement> missing = Statement::prepare(db, "SELECT * FROM nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full_text(), "Database operation failed.: no such table: nowhere");

  // Two statements in one text are refused, while trailing whitespace after a single statement
  // counts as nothing.
  Result<Statement> two = Statement::prepare(db, "CREATE TABLE a(x); DROP TABLE b");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().full_text(), "Database operation failed.: the SQL text holds more than one statement");
  Result<Statement> trailing_space = Statement::prepare(db, "SELECT 1;  \n");
  EXPECT_TRUE(trailing_space.ok());

  Result<Statement> one = Statement::prepare(db, "SELECT ?1");
  ASSERT_TRUE(one.ok());
  // There is only one parameter, so index 2 fails with SQLite's own range message.
  Status out_of_range = one->bind_int64(2, 5);
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_EQ(out_of_range.error().full_text(), "Database operation failed.: column index out of range");
}

TEST_F(SqliteTest, BatchRunsEveryStatementAndStopsAtTheFirstFailure) {
  Database db = open_db();
  // The batch runs every statement, including across newlines and leading spaces.
  ASSERT_TRUE(db.execute_batch("CREATE TABLE a(x);\n  CREATE TABLE b(y);\nINSERT INTO a VALUES(1);").ok());
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM a"), 1);

  Status failed = db.execute_batch("INSERT INTO a VALUES(2); INSERT INTO nowhere VALUES(3); INSERT INTO a VALUES(4);");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_text(), "Database operation failed.: no such table: nowhere");
  // The count is 2: the first insert ran and kept its row, and the one after the failure never
  // ran.
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM a"), 2);
}

TEST_F(SqliteTest, PragmasAndBusyTimeout) {
  Database db = open_db();
  Result<std::string> mode = db.query_text("PRAGMA journal_mode=WAL");
  ASSERT_TRUE(mode.ok());
  // Setting the journal mode returns the new mode as text.
  EXPECT_EQ(*mode, "wal");
  ASSERT_TRUE(db.execute("PRAGMA synchronous=FULL").ok());
  // FULL reads back as 2.
  EXPECT_EQ(*db.query_int64("PRAGMA synchronous"), 2);
  ASSERT_TRUE(db.execute("PRAGMA foreign_keys=1").ok());
  EXPECT_EQ(*db.query_int64("PRAGMA foreign_keys"), 1);
  ASSERT_TRUE(db.execute("CREATE TABLE t(x)").ok());

  // query_text needs a row; an empty result is an error, not an empty string.
  Result<std::string> no_row = db.query_text("SELECT x FROM t");
  ASSERT_FALSE(no_row.ok());
  EXPECT_EQ(no_row.error().full_text(), "Database operation failed.: the query returned no row");

  // A second connection holds the write lock; with no busy wait the first
  // one gets SQLite's "database is locked" at once.
  Database other = open_db();
  ASSERT_TRUE(other.execute("BEGIN IMMEDIATE").ok());
  // A zero timeout makes the write fail at once instead of waiting for the other connection.
  ASSERT_TRUE(db.set_busy_timeout(std::chrono::milliseconds(0)).ok());
  Status locked = db.execute("INSERT INTO t VALUES(1)");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().full_text(), "Database operation failed.: database is locked");
  ASSERT_TRUE(other.execute("COMMIT").ok());
  // Once the other connection commits, the same insert succeeds.
  EXPECT_TRUE(db.execute("INSERT INTO t VALUES(1)").ok());
}

TEST_F(SqliteTest, TransactionSendsExactTextsAndRollsBackOnlyWhenStillInside) {
  Database db = open_db();
  ASSERT_TRUE(db.execute("CREATE TABLE t(x)").ok());
  // The trace starts after CREATE TABLE, so only the statements in the blocks below are recorded.
  trace(db);

  {  // committed: kept
    Result<Transaction> transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction.ok());
    EXPECT_TRUE(db.in_transaction());
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES(1)").ok());
    ASSERT_TRUE(transaction->commit().ok());
    EXPECT_FALSE(db.in_transaction());
  }
  // Begin sends exactly "BEGIN DEFERRED", and commit sends "COMMIT".
  EXPECT_EQ(traced_, (std::vector<std::string>{"BEGIN DEFERRED", "INSERT INTO t VALUES(1)", "COMMIT"}));
  traced_.clear();

  {  // abandoned: rolled back
    Result<Transaction> transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES(2)").ok());
  }
  // A guard destroyed without commit sends ROLLBACK.
  EXPECT_EQ(traced_, (std::vector<std::string>{"BEGIN DEFERRED", "INSERT INTO t VALUES(2)", "ROLLBACK"}));
  EXPECT_FALSE(db.in_transaction());
  traced_.clear();

  {  // already ended inside: no second rollback
    Result<Transaction> transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction.ok());
    // Ending the transaction directly means the guard finds none open and sends nothing more.
    ASSERT_TRUE(db.execute("ROLLBACK").ok());
  }
  EXPECT_EQ(traced_, (std::vector<std::string>{"BEGIN DEFERRED", "ROLLBACK"}));
  // Only row 1 from the committed block survives.
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM t"), 1);
}

TEST_F(SqliteTest, FailedCommitIsRolledBackByTheGuard) {
  Database db = open_db();
  ASSERT_TRUE(db.execute("PRAGMA foreign_keys=1").ok());
  ASSERT_TRUE(db.execute_batch("CREATE TABLE parent(id TEXT PRIMARY KEY);"
                               "CREATE TABLE child(parent_id TEXT REFERENCES parent(id) "
                               "DEFERRABLE INITIALLY DEFERRED);")
                  .ok());
  {
    Result<Transaction> transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction.ok());
    // The foreign key is deferred, so the orphan row is only checked at COMMIT.
    ASSERT_TRUE(db.execute("INSERT INTO child VALUES('orphan')").ok());
    Status committed = transaction->commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().full_text(), "Database operation failed.: FOREIGN KEY constraint failed");
    // A failed COMMIT leaves the transaction open, and the guard still owns it.
    EXPECT_TRUE(db.in_transaction());
  }
  // The guard's destructor rolled back the transaction its commit couldn't finish.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM child"), 0);
}

// The statements a connection has prepared, finalized or not.
int live_statements(Database& db) {
  // Walks the connection's list of prepared statements with sqlite3_next_stmt.
  int count = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s != nullptr; s = sqlite3_next_stmt(db.handle(), s))
    ++count;
  return count;
}

TEST_F(SqliteTest, KeptStatementsArePreparedOnceAndLentOutResetWithoutBindings) {
  Database db = open_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);").ok());
  // Baseline count, taken after the batch has finished its own statements.
  const int before = live_statements(db);
  constexpr Sql kCount = "SELECT COUNT(*) FROM t WHERE x=?1";
  for (int round = 0; round < 3; ++round) {
    Result<Statement> query = db.cached(kCount);
    ASSERT_TRUE(query.ok());
    // Nothing bound from the round before: an unbound parameter is NULL.
    ASSERT_TRUE(*query->step());
    EXPECT_EQ(*query->column_int64(0), 0);
    // Resetting before binding lets the statement run again.
    ASSERT_TRUE(query->reset().ok());
    ASSERT_TRUE(query->bind_int64(1, 2).ok());
    ASSERT_TRUE(*query->step());
    EXPECT_EQ(*query->column_int64(0), 1);
  }
  for (int round = 0; round < 3; ++round) EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM t"), 2);
  // Plus 2: one statement for kCount and one for the COUNT(*) text, each prepared once and reused
  // for three rounds.
  EXPECT_EQ(live_statements(db), before + 2);
  EXPECT_EQ(db.cached_count(), 2u);

  // Lent twice at once: the second borrower gets a statement of its own.
  Result<Statement> outer = db.cached("SELECT x FROM t ORDER BY x");
  ASSERT_TRUE(outer.ok());
  ASSERT_TRUE(*outer->step());
  {
    Result<Statement> inner = db.cached("SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(inner.ok());
    ASSERT_TRUE(*inner->step());
    ASSERT_TRUE(*inner->step());
    EXPECT_EQ(*inner->column_int64(0), 2);
  }
  EXPECT_EQ(*outer->column_int64(0), 1);  // undisturbed
  // Plus 3 is kCount, the COUNT(*) text and outer's statement, so inner's extra statement was
  // finalized when it went out of scope.
  EXPECT_EQ(live_statements(db), before + 3);

  // A bad text is refused each time and never kept.
  for (int round = 0; round < 2; ++round) {
    Result<Statement> bad = db.cached("SELECT x FROM nowhere");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().full_text(), "Database operation failed.: no such table: nowhere");
  }
  // Three texts are kept, and the failing text added none.
  EXPECT_EQ(db.cached_count(), 3u);
}

// A query read only in part and given back must not keep its read snapshot:
// in WAL mode that would stop every checkpoint of the database while the
// kept statement waits for its next use.
TEST_F(SqliteTest, AKeptQueryGivenBackHalfReadHoldsNoReadTransaction) {
  Database db = open_db();
  ASSERT_EQ(*db.query_text("PRAGMA journal_mode=WAL"), "wal");
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);").ok());
  {
    Result<Statement> query = db.cached("SELECT x FROM t");
    ASSERT_TRUE(query.ok());
    ASSERT_TRUE(*query->step());  // one row of two
  }
  // A second connection writes, so there is WAL content to checkpoint.
  Database writer = open_db();
  ASSERT_TRUE(writer.execute("INSERT INTO t VALUES(3)").ok());
  Result<Statement> checkpoint = Statement::prepare(writer, "PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(checkpoint.ok());
  ASSERT_TRUE(*checkpoint->step());
  // Column 0 of wal_checkpoint is 1 when a reader blocked the checkpoint and 0 when it completed.
  EXPECT_EQ(*checkpoint->column_int64(0), 0) << "the checkpoint was blocked by a reader";
}

}  // namespace
}  // namespace tf::sqlite
