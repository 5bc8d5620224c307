#include "service/report/data_source_account.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <map>
#include <mutex>

#include "dao/report_account.hpp"
#include "global/config.hpp"
#include "global/logger.hpp"
#include "service/files/storage_sign.hpp"

namespace morvane::service {
namespace {

// The server's answer to an account that lacks a right it needs, here the one
// to create and change accounts (CREATE USER).
constexpr unsigned kLacksRight = 1227;

std::mutex report_db_mutex;
std::unique_ptr<orm::Db> report_db;
std::string set_up_failure;  // under report_db_mutex

// The scope key of each database, as the set-up or the first statement read it.
std::mutex scope_key_mutex;
std::map<std::string, std::string, std::less<>> scope_keys;  // under scope_key_mutex

void RememberScopeKey(std::string_view database, std::string key) {
  std::lock_guard<std::mutex> lock(scope_key_mutex);
  scope_keys[std::string(database)] = std::move(key);
}

}  // namespace

ReportAccount ReportAccountFromConfig() {
  return {GlobalConfig.ReportDb.Username, GlobalConfig.ReportDb.Password, {}};
}

orm::Error GrantReportColumns(orm::Session& admin, const ReportAccount& account, std::string_view database,
                              int* granted) {
  if (granted) *granted = 0;
  std::string key;
  if (orm::Error e = dao::PrepareReportScope(admin, account, database, key)) return e;
  RememberScopeKey(database, std::move(key));
  return dao::GrantReportViews(admin, account, database, granted);
}

orm::Error SetUpReportAccount(const orm::Options& admin, ReportAccount account) {
  orm::Options o = admin;
  o.max_open = 1;
  o.max_idle = 1;
  orm::Error err;
  // A handle of its own: no statement logger sees the password.
  std::unique_ptr<orm::Db> db = orm::Db::Open(o, err);
  if (!db) return err;
  orm::Error created = CreateReportAccount(*db, account);
  if (created && created.server_errno() != kLacksRight) return created;
  if (created) {
    // An account that may not manage accounts: the report account must
    // exist already, made by the database's administrator.
    if (orm::Error e = dao::RevokeReportAccountOnDatabase(*db, o, account, admin.database)) return e;
  } else if (orm::Error e = RevokeReportAccount(*db, account)) {
    return e;
  }
  return GrantReportColumns(*db, account, admin.database);
}

orm::Error SetUpReportAccountAtStart(const orm::Options& admin, const ReportAccount& account) {
  orm::Error e = SetUpReportAccount(admin, account);
  std::lock_guard<std::mutex> lock(report_db_mutex);
  if (e) {
    set_up_failure = "The report database account could not be set up: " + e.message();
    return orm::Error::Refused(set_up_failure);
  }
  set_up_failure.clear();
  // The password may have changed: the next use opens the pool again.
  report_db.reset();
  return {};
}

std::string ReportAccountFailure() {
  std::lock_guard<std::mutex> lock(report_db_mutex);
  return set_up_failure;
}

ReportLimits ReportLimitsFromConfig() {
  ReportLimits l;
  if (GlobalConfig.ReportDb.MaxStatementTime > 0) l.max_statement_seconds = GlobalConfig.ReportDb.MaxStatementTime;
  if (GlobalConfig.ReportDb.MaxRows > 0) l.max_rows = GlobalConfig.ReportDb.MaxRows;
  return l;
}

orm::Db* ReportDb(std::string* error) {
  std::lock_guard<std::mutex> lock(report_db_mutex);
  if (!set_up_failure.empty()) {
    if (error) *error = set_up_failure;
    return nullptr;
  }
  if (report_db) return report_db.get();
  const Mysql& m = GlobalConfig.Mysql;
  const morvane::ReportDb& r = GlobalConfig.ReportDb;
  if (r.Username.empty() || r.Password.empty()) {
    if (error) *error = "The report database account is not set up (report_db.username, report_db.password)";
    return nullptr;
  }
  orm::Options o;
  o.host = m.Path;
  if (std::size_t colon = m.Path.rfind(':'); colon != std::string::npos) {
    o.host = m.Path.substr(0, colon);
    unsigned port = 0;
    if (std::sscanf(m.Path.c_str() + colon + 1, "%u", &port) == 1) o.port = port;
  }
  if (o.host.empty()) o.host = "127.0.0.1";
  o.user = r.Username;
  o.password = r.Password;
  o.database = m.DbName;
  o.options = m.Config;
  o.max_open = 8;
  o.max_idle = 2;
  orm::Error err;
  report_db = orm::Db::Open(o, err);
  if (!report_db && error) *error = "The report database cannot be reached: " + err.message();
  return report_db.get();
}

void SetReportDb(std::unique_ptr<orm::Db> db) {
  std::lock_guard<std::mutex> lock(report_db_mutex);
  report_db = std::move(db);
  set_up_failure.clear();
}

std::string RowCapMessage(std::int64_t max_rows) {
  return "The result has more than " + std::to_string(max_rows) +
         " rows: narrow the statement or give it a LIMIT";
}

namespace {

// The key that signs the scopes of `database`, read through `reader` the first
// time (or again when the one kept is `stale`). A database that the set-up
// has not run on has none: the reader's not-found error.
orm::Error ScopeKey(orm::Session& reader, const std::string& database, const std::string& stale, std::string& key) {
  {
    std::lock_guard<std::mutex> lock(scope_key_mutex);
    auto it = scope_keys.find(database);
    if (it != scope_keys.end() && it->second != stale) {
      key = it->second;
      return {};
    }
  }
  if (orm::Error e = dao::ReadReportScopeKey(reader, database, key)) return e;
  RememberScopeKey(database, key);
  return {};
}

// Writes the scope row of the session's connection in its transaction and sets
// the time limit.
orm::Error EnterScope(orm::Session& tx, const ReportScope& scope, double seconds) {
  if (!scope.writer || scope.database.empty()) return orm::Error::Invalid("the report statement has no scope");
  const std::uint64_t connection = tx.ConnectionId();
  if (connection == 0) return orm::Error::Invalid("the report statement has no connection of its own");
  std::string key;
  orm::Error e = ScopeKey(*scope.writer, scope.database, {}, key);
  if (!e) e = dao::CallReportScope(tx, scope.database, ReportScopeSignature(key, connection, scope.project_id),
                                   scope.project_id, seconds);
  // A key made anew since it was read (its table was emptied and set up
  // again): once more with the one the database holds now.
  if (e && e.message().find(dao::kReportScopeRefused) != std::string::npos) {
    std::string fresh;
    if (!ScopeKey(*scope.writer, scope.database, key, fresh) && fresh != key)
      e = dao::CallReportScope(tx, scope.database, ReportScopeSignature(fresh, connection, scope.project_id),
                               scope.project_id, seconds);
  }
  return e;
}

}  // namespace

std::string ReportScopeSignature(std::string_view key, std::uint64_t connection, std::uint64_t project) {
  std::string inner(key);
  inner += ':' + std::to_string(connection) + ':' + std::to_string(project);
  return storage_sign::Sha256Hex(std::string(key) + storage_sign::Sha256Hex(inner));
}

orm::Error RunReportStatement(orm::Session& db, std::string_view sql, const std::vector<orm::Value>& args,
                              const ReportLimits& limits, const orm::RowFn& on_row, const ReportScope* scope) {
  const double seconds = std::max(limits.max_statement_seconds, 0.001);
  const std::int64_t cap = std::max<std::int64_t>(limits.max_rows, 0);
  auto statement = [&](orm::Session& tx) -> orm::Error {
    return dao::RunUserStatement(tx, sql, args, cap, on_row, kSqlSyntaxError, RowCapMessage);
  };
  if (scope) {
    // The statement runs in the transaction that the scope row is written in,
    // and the transaction is rolled back after it: the row is seen by this
    // statement alone, is never committed, and is gone with the transaction
    // however it ends (a lost connection included). The procedure opens the
    // transaction itself.
    return db.RolledBack(statement, [&](orm::Session& tx) -> orm::Error {
      if (orm::Error e = EnterScope(tx, *scope, seconds))
        return orm::Error::Refused("The report's project cannot be set: " + e.message());
      return {};
    });
  }
  return db.ReadOnlyTransaction([&](orm::Session& tx) -> orm::Error {
    if (orm::Error e = dao::SetStatementTime(tx, seconds)) return e;
    return statement(tx);
  });
}

}  // namespace morvane::service
