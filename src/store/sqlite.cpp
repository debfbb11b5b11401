// The SQLite RAII layer: handles, typed getters and the transaction guard.
#include "store/sqlite.h"

#include <sqlite3.h>

#include <cassert>
#include <climits>
#include <utility>

#include "model/text.h"

namespace tf::sqlite {
namespace {

// Every error this file returns goes through here, so all of them share kDatabaseErrorSentence and
// differ only in their cause.
Error layer_error(std::string cause) {
  return make_error(std::string(kDatabaseErrorSentence), std::move(cause));
}

// Names a storage type for column_error's message; a code outside SQLite's five fundamental types
// gives "an unknown type".
const char* storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "a text";
    case SQLITE_BLOB:
      return "a blob";
    case SQLITE_NULL:
      return "NULL";
  }
  return "an unknown type";
}

}  // namespace

// Only the low byte, the primary result code, is compared, so an extended code on the connection
// such as SQLITE_BUSY_SNAPSHOT still matches a plain SQLITE_BUSY passed in.
Error database_error(sqlite3* db, int result_code) {
  // The connection's message belongs to its most recent failure; when there
  // is no connection, or its last code is another one, use the code's text.
  if (db != nullptr && (sqlite3_extended_errcode(db) & 0xff) == (result_code & 0xff)) {
    return layer_error(sqlite3_errmsg(db));
  }
  return layer_error(sqlite3_errstr(result_code));
}

// ---- Database -------------------------------------------------------------

Result<Database> Database::open(const std::string& path, int flags) {
  // c_str() would end the path at its first NUL, so SQLite would open a shorter path than the one
  // named.
  if (path.find('\0') != std::string::npos) {
    return layer_error("the path holds a NUL character");
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails; its message is read first, since
    // closing the handle frees it.
    Error error = database_error(db, rc);
    sqlite3_close_v2(db);  // a no-op for a null handle
    return error;
  }
  // With extended codes on, steps report detailed codes such as SQLITE_IOERR_READ; database_error
  // still matches them by their primary byte.
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

// A moved-from Database has a null kept_, which is how close() knows to skip the finalize loop.
Database::Database(sqlite3* db)
    : db_(db), kept_(std::make_unique<std::unordered_map<const char*, KeptStatement>>()) {}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), kept_(std::move(other.kept_)) {}

// close() first finalizes this connection's own kept statements and closes its handle before
// taking over the other's; a self-move does nothing.
Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    kept_ = std::move(other.kept_);
  }
  return *this;
}

Database::~Database() { close(); }

// Calling it twice is harmless, since kept_ is reset and db_ nulled; finalizing kept statements
// first lets sqlite3_close_v2 close at once instead of leaving a zombie connection.
void Database::close() {
  if (kept_) {
    for (auto& [text, kept] : *kept_) {
      // A lent Statement holds a pointer into this map; resetting the map would leave that pointer
      // dangling when the statement is released.
      assert(!kept.lent && "a kept statement outlived its connection");
      sqlite3_finalize(kept.statement);
    }
    kept_.reset();
  }
  sqlite3_close_v2(db_);  // a no-op for a null handle
  db_ = nullptr;
}

Result<Statement> Database::cached(Sql sql) {
  assert(db_ != nullptr && kept_);
  // The key is the literal's address, not its text: the same Sql constant always finds the same
  // slot, while equal texts stored at different addresses get separate slots.
  auto [slot, added] = kept_->try_emplace(sql.text().data());
  KeptStatement& kept = slot->second;
  // While the kept statement is out, for example when a query runs inside a loop over the same
  // query's rows, the caller gets a fresh statement that is finalized on destruction, so the two
  // cursors never share state.
  if (kept.lent) return Statement::prepare(*this, sql);
  if (added) {
    Result<Statement> prepared = Statement::prepare(*this, sql);
    if (!prepared.ok()) {
      // Erasing the new slot lets a later call try to prepare again, rather than finding an unlent
      // slot with a null statement.
      kept_->erase(slot);
      return prepared;
    }
    // Takes the raw handle out, so the temporary's destructor finalizes nothing.
    kept.statement = std::exchange(prepared->statement_, nullptr);
  }
  kept.lent = true;
  // The slot pointer stays valid across later insertions, because unordered_map does not relocate
  // elements on rehash; release() sets lent back to false.
  return Statement(db_, kept.statement, &kept);
}

Status Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  assert(db_ != nullptr);
  // The cast to int below is exact only within this range.
  assert(timeout.count() >= 0 && timeout.count() <= INT_MAX);
  int rc = sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
  if (rc != SQLITE_OK) return database_error(db_, rc);
  return ok_status();
}

Status Database::execute(Sql sql) {
  TF_TRY(statement, cached(sql));
  return statement.run();
}

// Unlike execute, a batch's statements are prepared afresh on each call and finalized after
// running, never kept.
Status Database::execute_batch(Sql sql) {
  assert(db_ != nullptr);
  std::string_view rest = sql.text();
  while (!is_blank(rest)) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // tail points just past the first statement, so "CREATE A; CREATE B;" takes two passes, each
    // consuming one statement.
    int rc = sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &raw, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      return database_error(db_, rc);
    }
    rest.remove_prefix(static_cast<std::size_t>(tail - rest.data()));
    // For a comment or bare semicolon, prepare returns no statement but still advances tail, so
    // the loop keeps moving forward.
    if (raw == nullptr) continue;  // a lone comment or semicolon
    Statement statement(db_, raw);
    TF_TRY_STATUS(statement.run());
  }
  return ok_status();
}

Result<std::string> Database::query_text(Sql sql) {
  TF_TRY(statement, cached(sql));
  TF_TRY(row, statement.step());
  // Only the first row is read; the lent statement is reset when it is released, so unread rows
  // hold nothing open.
  if (!row) return layer_error("the query returned no row");
  return statement.column_text(0);
}

Result<std::int64_t> Database::query_int64(Sql sql) {
  TF_TRY(statement, cached(sql));
  TF_TRY(row, statement.step());
  if (!row) return layer_error("the query returned no row");
  return statement.column_int64(0);
}

// SQLite leaves autocommit mode at BEGIN and returns to it on COMMIT, on ROLLBACK, or when an
// error rolls the transaction back by itself.
bool Database::in_transaction() const {
  assert(db_ != nullptr);
  return sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Database::changes() const {
  assert(db_ != nullptr);
  return sqlite3_changes64(db_);
}

std::int64_t Database::total_changes() const {
  assert(db_ != nullptr);
  return sqlite3_total_changes64(db_);
}

std::int64_t Database::last_insert_rowid() const {
  assert(db_ != nullptr);
  return sqlite3_last_insert_rowid(db_);
}

// ---- Statement ------------------------------------------------------------

Result<Statement> Statement::prepare(Database& db, Sql sql) {
  sqlite3* handle = db.handle();
  assert(handle != nullptr);
  std::string_view text = sql.text();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(handle, text.data(), static_cast<int>(text.size()), &raw, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return database_error(handle, rc);
  }
  // Wrapped before the checks, so the statement is finalized on both error returns below.
  Statement statement(handle, raw);
  // Text that holds only whitespace or comments prepares with SQLITE_OK and a null statement.
  if (raw == nullptr) return layer_error("the SQL text holds no statement");
  std::string_view rest = text.substr(static_cast<std::size_t>(tail - text.data()));
  if (!is_blank(rest)) return layer_error("the SQL text holds more than one statement");
  return statement;
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)),
      kept_(std::exchange(other.kept_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
    kept_ = std::exchange(other.kept_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (kept_ != nullptr) {
    // Reset at once, so that a query read only in part holds no read
    // transaction open while its statement waits for the next use.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    kept_->lent = false;
    kept_ = nullptr;
  } else {
    sqlite3_finalize(statement_);
  }
  statement_ = nullptr;
}

Status Statement::bind_text(int index, std::string_view text) {
  assert(statement_ != nullptr);
  // A non-null pointer for the empty text, so that it binds as '' and not NULL.
  const char* data = text.empty() ? "" : text.data();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may go away once the call
  // returns.
  int rc = sqlite3_bind_text64(statement_, index, data, static_cast<sqlite3_uint64>(text.size()),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return database_error(db_, rc);
  return ok_status();
}

Status Statement::bind_int64(int index, std::int64_t value) {
  assert(statement_ != nullptr);
  int rc = sqlite3_bind_int64(statement_, index, value);
  if (rc != SQLITE_OK) return database_error(db_, rc);
  return ok_status();
}

Status Statement::bind_null(int index) {
  assert(statement_ != nullptr);
  int rc = sqlite3_bind_null(statement_, index);
  if (rc != SQLITE_OK) return database_error(db_, rc);
  return ok_status();
}

Result<bool> Statement::step() {
  assert(statement_ != nullptr);
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return database_error(db_, rc);
}

Status Statement::run() {
  for (;;) {
    TF_TRY(row, step());
    if (!row) return ok_status();
  }
}

Status Statement::reset() {
  assert(statement_ != nullptr);
  // sqlite3_reset repeats the error of the last failed step; bindings are cleared either way.
  int rc = sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  if (rc != SQLITE_OK) return database_error(db_, rc);
  return ok_status();
}

int Statement::column_count() const {
  assert(statement_ != nullptr);
  return sqlite3_column_count(statement_);
}

Error Statement::column_error(int column, std::string_view expected) const {
  // For example: "column 2 holds NULL where a text is expected".
  std::string cause = "column " + std::to_string(column) + " holds " +
                      storage_type_name(sqlite3_column_type(statement_, column)) +
                      " where " + std::string(expected) + " is expected";
  return layer_error(std::move(cause));
}

Result<std::int64_t> Statement::column_int64(int column) const {
  assert(statement_ != nullptr);
  assert(column >= 0 && column < column_count());
  // The check comes first because sqlite3_column_int64 would silently convert a text, and turn
  // NULL into 0.
  if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) {
    return column_error(column, "an integer");
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

Result<std::string> Statement::column_text(int column) const {
  // Copied, since the view is valid only until the next step, reset or release.
  TF_TRY(text, column_text_view(column));
  return std::string(text);
}

Result<std::string_view> Statement::column_text_view(int column) const {
  assert(statement_ != nullptr);
  assert(column >= 0 && column < column_count());
  // Checked before sqlite3_column_text, which would otherwise convert a number into text.
  if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) {
    return column_error(column, "a text");
  }
  const unsigned char* data = sqlite3_column_text(statement_, column);
  int length = sqlite3_column_bytes(statement_, column);
  if (data == nullptr) {
    // A text column yields a null pointer only when memory ran out.
    if (length == 0 && sqlite3_errcode(db_) != SQLITE_NOMEM) return std::string_view();
    // A null pointer with nonzero length, or one seen while the connection reports SQLITE_NOMEM,
    // is treated as out of memory.
    return database_error(db_, SQLITE_NOMEM);
  }
  return std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

// ---- Transaction ----------------------------------------------------------

Result<Transaction> Transaction::begin(Database& db) {
  // A deferred transaction takes no lock until its first read or write.
  TF_TRY_STATUS(db.execute("BEGIN DEFERRED"));
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  // When an error has already made SQLite roll back by itself, the connection is out of the
  // transaction, and a ROLLBACK would only fail.
  if (db_ == nullptr || !db_->in_transaction()) return;
  // The first error is the one reported; a failed rollback adds nothing.
  (void)db_->execute("ROLLBACK");
}

// If COMMIT fails, db_ stays set, so the destructor still rolls back while the connection remains
// inside the transaction (as it does after SQLITE_BUSY).
Status Transaction::commit() {
  assert(db_ != nullptr);
  TF_TRY_STATUS(db_->execute("COMMIT"));
  // A null db_ marks the guard as committed, so the destructor sends nothing.
  db_ = nullptr;
  return ok_status();
}

}  // namespace tf::sqlite
