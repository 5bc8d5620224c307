#pragma once

// The mapper's handle over a pool of MariaDB Connector/C connections. Every
// statement is prepared and every value bound; identifiers come from record
// descriptors and are backquoted. A Db is shared by all threads; a Session
// pinned to one connection is what a transaction hands its function.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orm/error.hpp"
#include "orm/meta.hpp"
#include "orm/value.hpp"

namespace morvane::orm {

// Plain connection options; the server's configuration maps onto them.
struct Options {
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;   // empty: no database selected (install mode before creation)
  // "charset=utf8mb4&parseTime=True&loc=Local&timeout=5s": charset and the
  // timeouts (timeout, readTimeout, writeTimeout) are applied; others are ignored.
  std::string options;
  int max_open = 0;       // 0 or less: no limit
  int max_idle = 2;       // 0 or less: none kept idle
  // A read (SELECT) whose text matches a regular expression (REGEXP, RLIKE)
  // runs under this statement time limit; 0: none. The patterns of such
  // reads are the users' own (issue filters, board columns, rule
  // conditions), and one that backtracks can hold a connection for minutes.
  // Beyond the limit the read fails with an error that says so.
  std::chrono::milliseconds regexp_time_limit{std::chrono::seconds(5)};
};

// One statement as reported to the trace hook after it ran. `sql` holds the
// placeholders, never the bound values.
struct TraceEvent {
  std::string_view sql;
  std::chrono::nanoseconds elapsed{0};
  std::int64_t rows = -1;  // affected or returned; -1 when unknown
  const Error* error = nullptr;  // null on success
  std::source_location where;
};
using TraceHook = std::function<void(const TraceEvent&)>;

// A statement text written in code; it carries the caller's location for the
// statement logger.
struct Sql {
  std::string_view text;
  std::source_location where;
  Sql(const char* t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
  Sql(std::string_view t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
  Sql(const std::string& t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
};

// One value of a result row.
struct Cell {
  enum class Kind : std::uint8_t { kNull, kInt, kUInt, kDouble, kText, kTime };
  Kind kind = Kind::kNull;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view text;  // valid until the next row
  DateTime time;
  std::string_view name;  // the result column's name (or alias)

  bool IsNull() const { return kind == Kind::kNull; }
  std::int64_t Int() const;
  std::uint64_t UInt() const;
  double Double() const;
  std::string Text() const;
};
using Row = std::span<const Cell>;
using RowFn = std::function<Error(Row)>;

struct ExecResult {
  std::uint64_t affected = 0;
  std::uint64_t insert_id = 0;
};

// Column-to-value map of an update; columns are checked against the record.
using Map = std::map<std::string, Value, std::less<>>;

class Pool;
class Conn;
template <class T> class From;

class Session {
 public:
  // --- raw statements (the text is code's own; every value is bound) ---
  Error Exec(Sql sql, std::vector<Value> args = {}, ExecResult* result = nullptr);
  Error Query(Sql sql, std::vector<Value> args, const RowFn& on_row);
  // First column of the first row; not-found error when there is no row.
  Error QueryValue(Sql sql, std::vector<Value> args, std::string& out, bool* is_null = nullptr);
  // The same as a number (NULL gives 0): "SELECT MAX(order_weight) FROM ...".
  template <class N> Error QueryNumber(Sql sql, std::vector<Value> args, N& out) {
    out = N{};
    bool found = false;
    RowFn fn = [&](Row row) -> Error {
      if (!found && !row.empty()) {
        if constexpr (std::is_floating_point_v<N>) out = static_cast<N>(row[0].Double());
        else if constexpr (std::is_signed_v<N>) out = static_cast<N>(row[0].Int());
        else out = static_cast<N>(row[0].UInt());
      }
      found = true;
      return {};
    };
    if (Error e = Run(sql.text, args, &fn, nullptr, sql.where)) return e;
    return found ? Error{} : Error::NotFound();
  }

  // Reads the rows of a statement written in code into records, matching the
  // result columns to the record's columns by name (others are ignored).
  template <class T> Error Scan(Sql sql, std::vector<Value> args, std::vector<T>& out) {
    out.clear();
    return ScanRecords(T::Meta(), sql, std::move(args), [&out]() -> void* { return &out.emplace_back(); });
  }

  // --- records ---
  template <class T> Error Insert(T& r, std::source_location w = std::source_location::current()) {
    return InsertRecords(T::Meta(), &r, 1, sizeof(T), w);
  }
  // One multi-row INSERT; ids are written back in order.
  template <class T> Error Insert(std::vector<T>& rs, std::source_location w = std::source_location::current()) {
    if (rs.empty()) return {};
    return InsertRecords(T::Meta(), rs.data(), rs.size(), sizeof(T), w);
  }
  // Updates the non-zero fields (and the updated stamp) of the row with the record's key.
  template <class T> Error Update(T& r, std::int64_t* rows = nullptr, std::source_location w = std::source_location::current()) {
    return UpdateRecord(T::Meta(), &r, false, rows, w);
  }
  // Writes every column of the row with the record's key; inserts when the key is 0.
  template <class T> Error Save(T& r, std::source_location w = std::source_location::current()) {
    return UpdateRecord(T::Meta(), &r, true, nullptr, w);
  }
  // Deletes the row with the record's key (a soft delete on the soft-deleted tables).
  template <class T> Error Delete(const T& r, std::int64_t* rows = nullptr, std::source_location w = std::source_location::current()) {
    return DeleteRecord(T::Meta(), &r, rows, w);
  }
  // The query builder of a record: From<Issue>(db).Where(...).Find(list).
  template <class T> From<T> Model() { return From<T>(*this); }

  // Runs `fn` in a transaction: committed when it returns no error, rolled back
  // otherwise. `fn` works through the session it is given (one connection);
  // statements on the Db meanwhile take another connection of the pool.
  Error Transaction(const std::function<Error(Session&)>& fn);
  // The same in a read-only transaction: a statement that would write fails.
  Error ReadOnlyTransaction(const std::function<Error(Session&)>& fn);
  // The same on an idle connection whose ConnectionTag is `tag` when the pool
  // holds one, else on any connection as above. Work that needs a connection
  // in a state it records in the tag finds one ready more often; it still
  // reads the tag it gets.
  Error ReadOnlyTransaction(const std::function<Error(Session&)>& fn, std::uint64_t tag);
  // Runs `fn` in a transaction that is rolled back however it ends: what it
  // wrote is seen by its own statements only and never committed. Its error,
  // if any, is returned; a rollback that fails drops the connection. Not
  // inside another transaction (that one would decide what stays): an error.
  // With `opening`, that statement opens the transaction in place of START
  // TRANSACTION (a procedure that starts one after its checks saves the round
  // trip); whatever it leaves open is rolled back too, also when it fails.
  Error RolledBack(const std::function<Error(Session&)>& fn,
                   const std::function<Error(Session&)>& opening = nullptr);

  // Prepares the statement on the session's connection and keeps it, so that
  // a run of the same text that follows on that connection only executes it:
  // the server's error when it cannot compile the text (a syntax error, an
  // unknown name, a right the account lacks), before anything runs.
  Error Prepare(Sql sql);
  // The server's id of the connection a transaction's session is pinned to,
  // as CONNECTION_ID() gives it there; 0 for a session that is not pinned.
  std::uint64_t ConnectionId() const;
  // A number that the caller keeps with the server connection that a
  // transaction's session is pinned to, for as long as that connection lives:
  // a connection opened anew (after a loss, or in place of one the pool
  // closed) starts with 0. 0 for a session that is not pinned, where setting
  // it does nothing.
  std::uint64_t ConnectionTag() const;
  void SetConnectionTag(std::uint64_t tag);

  // Names and helpers of the schema.
  Error CurrentDatabase(std::string& name);
  Error TableNames(std::vector<std::string>& names);
  Pool& pool() { return *pool_; }

  // Internal: runs one statement with the given parameters.
  // With `empty_is_not_found`, a read without rows is reported to the trace
  // hook as the not-found error (a lookup), though it returns no error here.
  Error Run(std::string_view sql, std::span<const Value> args, const RowFn* on_row, ExecResult* result,
            const std::source_location& where, bool empty_is_not_found = false);

 protected:
  Session(std::shared_ptr<Pool> pool, Conn* pinned, bool overflow = false)
      : pool_(std::move(pool)), pinned_(pinned), overflow_(overflow) {}
  enum class TxKind { kCommit, kReadOnly, kRollBack };
  Error RunTransaction(const std::function<Error(Session&)>& fn, TxKind kind,
                       const std::function<Error(Session&)>& opening = nullptr,
                       std::optional<std::uint64_t> tag = std::nullopt);
  Error InsertRecords(const RecordMeta& m, void* first, std::size_t n, std::size_t stride, const std::source_location& w);
  Error UpdateRecord(const RecordMeta& m, void* r, bool all, std::int64_t* rows, const std::source_location& w);
  Error DeleteRecord(const RecordMeta& m, const void* r, std::int64_t* rows, const std::source_location& w);
  Error InsertAssociations(const RecordMeta& m, void* first, std::size_t n, std::size_t stride, const std::source_location& w);
  Error ScanRecords(const RecordMeta& m, Sql sql, std::vector<Value> args, const std::function<void*()>& next);

  std::shared_ptr<Pool> pool_;
  Conn* pinned_ = nullptr;
  bool overflow_ = false;  // never waits for the pool's limit
  friend class Query;
  friend class Db;
};

// The process-wide handle.
class Db : public Session {
 public:
  // Connects (one connection is opened to check the options) and returns the handle.
  static std::unique_ptr<Db> Open(const Options& options, Error& err);
  ~Db();
  void SetTrace(TraceHook hook);
  void SetPoolLimits(int max_open, int max_idle);
  // Closes the idle connections but the `keep` given back last; returns how
  // many were closed. They are opened again when needed. Each connection
  // keeps a buffer as large as the largest packet it carried (a batch insert,
  // a large result), so an idle process gives that memory back this way.
  int CloseIdle(int keep);
  // Changes Options::regexp_time_limit for the statements from now on.
  void SetRegexpTimeLimit(std::chrono::milliseconds limit);
  // Connections of the pool: open (idle ones included) and idle.
  struct PoolStats {
    int open = 0;
    int idle = 0;
  };
  PoolStats Stats() const;
  // A session that never waits for the pool: it opens a connection beyond the
  // limit when none is free. For the statement logger's own writes, which may
  // happen while the statement's transaction holds the last connection.
  Session Unlimited() { return Session(pool_, nullptr, true); }
  const Options& options() const;

 private:
  explicit Db(std::shared_ptr<Pool> pool) : Session(std::move(pool), nullptr) {}
};

// "SELECT VERSION()" as major.minor ("10.11.6-MariaDB" → 10.11, shown as major/minor).
struct ServerVersion {
  int major = 0;
  int minor = 0;
  double AsDecimal() const;
  std::string Text() const { return std::to_string(major) + "." + std::to_string(minor); }
};
Error ParseServerVersion(std::string_view text, ServerVersion& out);
Error GetServerVersion(Session& db, ServerVersion& out);

// Creates the database when missing (utf8mb4, utf8mb4_general_ci). The name is
// backquoted and must consist of letters, digits, "_" and "$".
Error CreateDatabase(Session& db, std::string_view name);
// Drops every table of the current database, the foreign-key checks off meanwhile.
Error DropAllTables(Session& db);

// Backquotes an identifier taken from a descriptor.
std::string Quote(std::string_view identifier);

}  // namespace morvane::orm

#include "orm/query.hpp"
