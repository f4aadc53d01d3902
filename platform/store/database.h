#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nubo::platform {

class Database;

// One prepared statement. Values are always bound, never spliced into the SQL text.
class Statement {
public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in SQLite.
  Statement& Bind(int index, std::string_view value);
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, double value);

  // True while a row is available; false once the statement is done.
  util::Result<bool> Step();
  // Runs the statement to its end, for writes.
  util::Status Run();
  // Every remaining row, each made into a value by `read(*this)`; the first failed step ends it.
  template <class Read>
  auto Rows(Read&& read) -> util::Result<std::vector<std::decay_t<decltype(read(*this))>>> {
    std::vector<std::decay_t<decltype(read(*this))>> values;
    for (;;) {
      auto row = Step();
      if (!row) {
        return row.Err();
      }
      if (!*row) {
        return values;
      }
      values.push_back(read(*this));
    }
  }

  // Columns are numbered from 0.
  std::string Text(int column) const;
  std::int64_t Int(int column) const;
  double Real(int column) const;

private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  sqlite3* db_;
  sqlite3_stmt* statement_;
  std::optional<util::Error> bindError_;
};

// The platform's single SQLite connection. Every use goes through a Session, which holds the
// connection's mutex: handlers are short, and SQLite serialises writers anyway, so one connection
// guarded by a lock is simpler than a pool and loses nothing measurable at this scale.
class Database {
public:
  // Opens (creating if needed) the file in WAL mode with the schema in place; the file is made 0600.
  static util::Result<std::unique_ptr<Database>> Open(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Exclusive use of the connection while alive.
  class Session {
  public:
    explicit Session(Database& db) : db_(db), lock_(db.mutex_) {}
    util::Result<Statement> Prepare(std::string_view sql);
    // For statements without parameters or results (schema, transactions).
    util::Status Exec(const std::string& sql);
    // Rows changed by the last write.
    std::int64_t Changes() const;

  private:
    Database& db_;
    std::unique_lock<std::mutex> lock_;
  };

  Session Lock() { return Session(*this); }

private:
  explicit Database(sqlite3* db) : db_(db) {}

  sqlite3* db_;
  std::mutex mutex_;
};

// A write transaction on a session: rolled back unless committed.
class Transaction {
public:
  explicit Transaction(Database::Session& session);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  util::Status Begun() const { return begun_; }
  util::Status Commit();

private:
  Database::Session& session_;
  util::Status begun_;
  bool open_ = false;
};

} // namespace nubo::platform
