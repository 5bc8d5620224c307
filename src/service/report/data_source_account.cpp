#include "service/report/data_source_account.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <mutex>

#include "dao/report_account.hpp"
#include "global/config.hpp"
#include "global/logger.hpp"

namespace morvane::service {
namespace {

// The server's answer to an account that lacks a right it needs, here the one
// to create and change accounts (CREATE USER).
constexpr unsigned kLacksRight = 1227;

std::mutex report_db_mutex;
std::unique_ptr<orm::Db> report_db;
std::string set_up_failure;  // under report_db_mutex

}  // namespace

ReportAccount ReportAccountFromConfig() {
  return {GlobalConfig.ReportDb.Username, GlobalConfig.ReportDb.Password, {}};
}

orm::Error GrantReportColumns(orm::Session& admin, const ReportAccount& account, std::string_view database,
                              int* granted) {
  if (granted) *granted = 0;
  if (orm::Error e = dao::PrepareReportScope(admin, account, database)) return e;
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

// What a connection's tag holds once this process has written its scope row:
// the project's id plus one (a connection opened anew has the tag 0).
std::uint64_t ScopeTag(std::uint64_t project) { return project + 1; }

// Makes the scope row of the session's connection name the scope's project,
// unless it does already. The row is written by the application's account
// (scope.writer, outside any transaction: committed before the statement
// reads it), never by the report account, which may not write it: nothing that
// the statement does changes it. A connection that this process has not
// scoped yet (opened anew, so with an id that no open connection had) first
// clears the rows of connections that are gone: of the rows of ids below its
// own (connections opened before it), those that no open connection of the
// report account has. A connection opened after the look-up has a higher id,
// so a row of an open connection is never taken away.
orm::Error EnterScope(orm::Session& tx, const ReportScope& scope) {
  if (!scope.writer || scope.database.empty()) return orm::Error::Invalid("the report statement has no scope");
  const std::uint64_t connection = tx.ConnectionId();
  if (connection == 0) return orm::Error::Invalid("the report statement has no connection of its own");
  if (tx.ConnectionTag() == ScopeTag(scope.project_id)) return {};
  if (tx.ConnectionTag() == 0) {
    // The account sees its own connections, of every server on the database.
    orm::Value::List open;
    orm::Error e = dao::ReadReportConnections(tx, open);
    if (!e && !open.empty()) e = dao::DeleteGoneReportScopes(*scope.writer, scope.database, connection, std::move(open));
    if (e) return e;
  }
  // Until the row is written the connection counts as unscoped: a failure
  // here writes it again before the next statement.
  tx.SetConnectionTag(0);
  if (orm::Error e = dao::WriteReportScope(*scope.writer, scope.database, connection, scope.project_id)) return e;
  tx.SetConnectionTag(ScopeTag(scope.project_id));
  return {};
}

}  // namespace

orm::Error RunReportStatement(orm::Session& db, std::string_view sql, const std::vector<orm::Value>& args,
                              const ReportLimits& limits, const orm::RowFn& on_row, const ReportScope* scope) {
  const double seconds = std::max(limits.max_statement_seconds, 0.001);
  const std::int64_t cap = std::max<std::int64_t>(limits.max_rows, 0);
  // One read-only transaction for the statement, with the time limit; the
  // scope row, when it has to be written, is written before the statement's
  // first read, which is where the transaction takes its view of the data.
  // An idle connection that reads the statement's project (or none, without a
  // scope) is taken when the pool holds one, so that the row is written again
  // only when no idle connection has it; the tag is checked all the same.
  const std::uint64_t wanted = scope ? ScopeTag(scope->project_id) : 0;
  auto statement = [&](orm::Session& tx) -> orm::Error {
    if (scope) {
      if (orm::Error e = EnterScope(tx, *scope))
        return orm::Error::Refused("The report's project cannot be set: " + e.message());
    } else if (tx.ConnectionTag() != 0) {
      return orm::Error::Refused("The report statement has no project, and its connection reads one's rows");
    }
    if (orm::Error e = dao::SetStatementTime(tx, seconds)) return e;
    return dao::RunUserStatement(tx, sql, args, cap, on_row, kSqlSyntaxError, RowCapMessage);
  };
  return db.ReadOnlyTransaction(statement, wanted);
}

}  // namespace morvane::service
