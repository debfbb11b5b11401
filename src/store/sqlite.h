// A thin RAII layer over SQLite's C API: database and statement handles,
// typed column getters that refuse a wrong storage type, and a transaction
// guard. Every statement is a compile-time constant (`Sql`) with bound
// parameters, so no SQL text is ever built from data. Texts are bound and read
// with explicit lengths. Failures become error values whose cause is SQLite's
// own message. Each connection keeps the statements it has prepared once
// (`Database::cached`) and lends them out again, reset and without bindings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tf::sqlite {

// The sentence of every error this layer reports; the cause says what failed.
inline constexpr std::string_view kDatabaseErrorSentence = "Database operation failed.";

// An SQL text that is fixed at compile time. The constructor only accepts a
// string literal (or another constant array), which keeps data out of SQL.
class Sql {
 public:
  template <std::size_t N>
  consteval Sql(const char (&text)[N]) : text_(text, N - 1) {
    if (text[N - 1] != '\0') throw "an SQL constant must be a string literal";
  }

  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class Statement;

// The error value for a failure of SQLite with the given result code, carrying
// the connection's message (or the code's generic text) as the cause.
Error database_error(sqlite3* db, int result_code);

// One open connection. Closed when the handle is destroyed.
class Database {
 public:
  // Opens `path` with the given SQLITE_OPEN_* flags. A path that SQLite
  // cannot be given (one holding a NUL byte) is refused without a call.
  static Result<Database> open(const std::string& path, int flags);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  Status set_busy_timeout(std::chrono::milliseconds timeout);

  // The statement of `sql`, prepared on first use and kept by the
  // connection; each later call lends the same one out again, reset and with
  // no parameters bound, and the handle gives it back when destroyed. While
  // it is lent, another call for the same text gets a fresh statement of its
  // own. Kept statements are finalized when the connection closes.
  Result<Statement> cached(Sql sql);

  // How many statements the connection keeps (tests).
  std::size_t cached_count() const { return kept_ ? kept_->size() : 0; }

  // Runs one statement to its end, discarding any rows it returns (used for
  // pragmas that set a value, and for statements without parameters). Runs
  // the kept statement of `sql`.
  Status execute(Sql sql);

  // Runs every statement of a batch in order, discarding their rows.
  Status execute_batch(Sql sql);

  // Runs a statement (a pragma, usually) and reads the first column of its
  // first row; an error when there is no row or the column has another type.
  // Runs the kept statement of `sql`.
  Result<std::string> query_text(Sql sql);
  Result<std::int64_t> query_int64(Sql sql);

  // True while an explicit transaction is open on the connection.
  bool in_transaction() const;

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

  std::int64_t last_insert_rowid() const;

  sqlite3* handle() const { return db_; }

  // One kept statement and whether it is lent out now.
  struct KeptStatement {
    sqlite3_stmt* statement = nullptr;
    bool lent = false;
  };

 private:
  explicit Database(sqlite3* db);
  void close();

  sqlite3* db_ = nullptr;
  // Keyed by the address of the constant SQL text. Behind a pointer so that
  // the slots stay where lent statements point when the handle moves.
  std::unique_ptr<std::unordered_map<const char*, KeptStatement>> kept_;
};

// One prepared statement. Parameters are numbered from 1 (?1, ?2, ...),
// columns from 0. Finalized when the handle is destroyed.
class Statement {
 public:
  // Prepares exactly one statement; SQL text after it is refused.
  static Result<Statement> prepare(Database& db, Sql sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Finalizes the statement, or gives a kept one back to its connection,
  // reset and without bindings.
  ~Statement();

  // Binds a UTF-8 text by its length; SQLite keeps its own copy.
  Status bind_text(int index, std::string_view text);
  Status bind_int64(int index, std::int64_t value);
  Status bind_null(int index);

  // Advances to the next row: true when a row is ready, false at the end.
  Result<bool> step();

  // Steps to the end, discarding any rows.
  Status run();

  // Makes the statement ready to run again and clears its bindings.
  Status reset();

  int column_count() const;

  // Typed getters: each fails when the column's storage type differs,
  // NULL included. No conversion between types takes place.
  Result<std::int64_t> column_int64(int column) const;
  Result<std::string> column_text(int column) const;

 private:
  friend class Database;  // runs the statements of a batch, lends kept ones
  Statement(sqlite3* db, sqlite3_stmt* statement, Database::KeptStatement* kept = nullptr)
      : db_(db), statement_(statement), kept_(kept) {}
  Error column_error(int column, std::string_view expected) const;
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  // The connection's slot when the statement is a lent kept one.
  Database::KeptStatement* kept_ = nullptr;
};

// A transaction that begins with "BEGIN DEFERRED" and ends with "COMMIT".
// Destroyed before a successful commit, it sends "ROLLBACK", but only while
// the connection is still inside a transaction; a failing rollback is
// ignored, since the first error is the one that gets reported.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Status commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_ = nullptr;  // null once committed or moved from
};

}  // namespace tf::sqlite
