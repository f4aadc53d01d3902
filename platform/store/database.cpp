/*
 * Wraps one SQLite connection and reports SQL failures as error values. Database::Open prepares
 * the connection and schema; a Session then locks the connection's mutex and hands out Statements,
 * which bind values, step through rows and finalize themselves. Statements and Transactions hold
 * no lock of their own, so they must end before the Session they came from.
 */
#include "store/database.h"

#include <sys/stat.h>

#include <fmt/core.h>
#include <sqlite3.h>

#include "store/schema.h"

namespace nubo::platform {
namespace {

// sqlite3_errmsg describes the most recent call on the connection, so this must run before any
// other call on it.
util::Error sqliteError(sqlite3* db, std::string_view doing) {
  return util::Error(fmt::format("database: {}: {}", doing, sqlite3_errmsg(db)));
}

} // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), statement_(other.statement_), bindError_(std::move(other.bindError_)) {
  // Leaves a single owner of the statement; finalizing null, as the moved-from object's destructor
  // then does, has no effect.
  other.statement_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::Bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away right after
  // the call.
  if (sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    bindError_ = sqliteError(db_, "bind");
  }
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) {
    bindError_ = sqliteError(db_, "bind");
  }
  return *this;
}

Statement& Statement::Bind(int index, double value) {
  if (sqlite3_bind_double(statement_, index, value) != SQLITE_OK) {
    bindError_ = sqliteError(db_, "bind");
  }
  return *this;
}

util::Result<bool> Statement::Step() {
  // A bind failure is held until here, which lets Bind calls be chained. A later successful bind
  // does not clear it, so the statement does not run with a parameter missing.
  if (bindError_) {
    return *bindError_;
  }
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  return sqliteError(db_, "step");
}

util::Status Statement::Run() {
  while (true) {
    util::Result<bool> row = Step();
    if (!row) {
      return row.Err();
    }
    if (!*row) {
      return {};
    }
  }
}

std::string Statement::Text(int column) const {
  // The text is fetched before its length because the fetch may convert the column and change its
  // size. SQL NULL reads as an empty string.
  const unsigned char* text = sqlite3_column_text(statement_, column);
  if (text == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

double Statement::Real(int column) const { return sqlite3_column_double(statement_, column); }

util::Result<std::unique_ptr<Database>> Database::Open(const std::filesystem::path& file) {
  // The file holds password hashes and token digests: create it private before SQLite opens it.
  const mode_t previous = umask(077);
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &handle,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  umask(previous);
  // SQLite can return a handle even when opening fails. Its message is copied first, because
  // closing the handle frees it.
  if (rc != SQLITE_OK) {
    util::Error error(fmt::format("cannot open database {}: {}", file.string(),
                                  handle != nullptr ? sqlite3_errmsg(handle) : "out of memory"));
    sqlite3_close(handle);
    return error;
  }
  ::chmod(file.c_str(), 0600);
  std::unique_ptr<Database> db(new Database(handle));
  // Waits up to 5000 milliseconds for a lock held by another connection before reporting busy.
  sqlite3_busy_timeout(handle, 5000);
  // Declared after `db` so that an early return releases the mutex first; ~Database locks it again
  // and would otherwise block.
  Session session = db->Lock();
  // SQLite normally starts with foreign keys off, and the setting lasts only for the connection,
  // so it is applied at every open.
  for (const char* pragma :
       {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"}) {
    if (util::Status status = session.Exec(pragma); !status) {
      return status.Err();
    }
  }
  if (util::Status status = CreateSchema(session); !status) {
    return status.Err();
  }
  return db;
}

Database::~Database() {
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3_close(db_);
}

util::Result<Statement> Database::Session::Prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_.db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    return sqliteError(db_.db_, "prepare");
  }
  return Statement(db_.db_, statement);
}

util::Status Database::Session::Exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // SQLite allocated the message: copy it into the error, then release it with sqlite3_free.
    util::Error error(fmt::format("database: {}", message != nullptr ? message : "exec failed"));
    sqlite3_free(message);
    return error;
  }
  return {};
}

std::int64_t Database::Session::Changes() const { return sqlite3_changes64(db_.db_); }

Transaction::Transaction(Database::Session& session) : session_(session) {
  // IMMEDIATE takes the write lock at once, so contention shows up here and not at a later write.
  // If it fails, `open_` stays false and the destructor sends no ROLLBACK.
  begun_ = session_.Exec("BEGIN IMMEDIATE");
  open_ = begun_.Ok();
}

Transaction::~Transaction() {
  if (open_) {
    static_cast<void>(session_.Exec("ROLLBACK"));
  }
}

util::Status Transaction::Commit() {
  util::Status status = session_.Exec("COMMIT");
  // A failed COMMIT leaves `open_` set, so the destructor still attempts a rollback.
  if (status) {
    open_ = false;
  }
  return status;
}

} // namespace nubo::platform
