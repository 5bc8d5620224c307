#pragma once

// The database account under which report statements run, and the runner that
// uses it.
//
// The account may only SELECT, and only from the views of the report
// catalogue's tables (utils/sqlcheck/report_tables.hpp): each view holds the
// columns of its table that IsReportColumn accepts and only the rows of one
// project, the one that the scope table names for the connection that reads
// it (CONNECTION_ID()). The scope rows are written by the application's own
// account: the report account holds no right on any table, the scope table
// included, nor any other right (no EXECUTE, no FILE, no right on another
// database): a statement that slipped past the SQL check still cannot read a
// credential, another project's rows or anything else, write anything, or
// change its scope. Its password is a setting (report_db.password) and never
// appears in a log line: the statements that set it run on a connection of
// their own without the statement logger.
//
// The views and the scope table are made by the set-up, with the rights of the
// account that runs it (the application's own, or the installer's): it
// creates the table (CREATE) and creates or replaces the views (CREATE VIEW,
// DROP, SELECT on the tables they read; they act with their creator's
// rights), and grants SELECT on the views (GRANT OPTION), at install and at
// every start, so that columns added since are in the views.
//
// The runner executes one statement on a connection of that account in a
// read-only transaction of its own, with the server's statement time limit and
// a cap on the rows it reads. A connection keeps its scope from one statement
// to the next: the application's account writes the connection's scope row
// (committed) before the first statement of a project on it, and again only
// when the project changes; the runner takes an idle connection that reads the
// statement's project when the pool holds one. A connection opened anew has an
// id that no open connection had, and this process writes its row before its
// first statement; the rows of connections that are gone are cleared as new
// ones open.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dao/report_account.hpp"
#include "orm/db.hpp"

namespace morvane::service {

using ReportAccount = dao::ReportAccount;

// The account of the configuration (report_db.username, report_db.password).
ReportAccount ReportAccountFromConfig();

// Creates the account when it does not exist and gives it the password.
// `account.host` is filled in when empty. Names must be plain (letters,
// digits, "_", "-", "." and, for the host, "%").
using dao::CreateReportAccount;
// Takes every right the account holds away, on every database.
using dao::RevokeReportAccount;
// Creates the scope table of `database` when missing (the rows of open
// connections stay), drops the scope procedure and key table that earlier
// versions used, creates or replaces the view of every catalogue table that
// `database` holds over its report columns, and grants the account SELECT on
// each view; `granted` receives the number of views. A table whose rows cannot
// be scoped there (a column that its scope needs is missing) gets no view, and
// an old view of it is dropped: statements that read it are refused.
orm::Error GrantReportColumns(orm::Session& admin, const ReportAccount& account, std::string_view database,
                              int* granted = nullptr);
// What the install command does: on an untraced connection of `admin`'s
// options, create the account, revoke what it held and grant the report
// columns of `admin.database`. An administrative account that may not create
// accounts (CREATE USER) but may grant the rights of its database (an
// installation whose database administrator created the report account) sets
// up an existing account: it must sign in with its password, and what it
// holds on the database is revoked grant by grant; a right it holds elsewhere
// refuses the set-up, naming it.
orm::Error SetUpReportAccount(const orm::Options& admin, ReportAccount account);

// What every start does (and every upgrade, which runs at start): the set-up
// of the install command, so that an upgraded installation and columns added
// since get their grants. The outcome is kept: after a failure, ReportDb
// answers with its cause until a set-up succeeds. The error names the cause.
orm::Error SetUpReportAccountAtStart(const orm::Options& admin, const ReportAccount& account);
// The cause of the last failed set-up; empty after a success or before any.
std::string ReportAccountFailure();

struct ReportLimits {
  double max_statement_seconds = 10;
  std::int64_t max_rows = 10000;
};
// report_db.max_statement_time and report_db.max_rows (a value of 0 or less
// keeps the default).
ReportLimits ReportLimitsFromConfig();

// The process's report connection pool: opened at first use with the report
// account on the server and database of the configuration. Null, with the
// reason, when it cannot be opened (the next call tries again) or when the
// last set-up of the account failed (ReportAccountFailure).
orm::Db* ReportDb(std::string* error = nullptr);
// Replaces the pool (tests; null closes it) and forgets a failed set-up.
void SetReportDb(std::unique_ptr<orm::Db> db);

// The text that the row cap fails a statement with.
std::string RowCapMessage(std::int64_t max_rows);
// The start of the failure of a statement that the server cannot compile.
inline constexpr std::string_view kSqlSyntaxError = "SQL syntax error: ";

// The project whose rows a statement reads, the application's handle that
// writes the scope rows (of the scope table of `database`), which must not be
// inside a transaction: the row is committed before the statement reads it.
struct ReportScope {
  std::uint64_t project_id = 0;  // 0: no project, the views show no rows
  orm::Session* writer = nullptr;
  std::string database;
};

// Runs one statement (its values bound to "?") in a read-only transaction with
// the time limit, calling `on_row` for each row. With a scope, the scope row of
// the statement's connection names the scope's project before the statement
// runs (written when it named another or none); a scope that cannot be set
// fails the statement before it runs. Without one (a statement on the
// application's own tables) it runs as it is, and is refused on a connection
// that reads a project's rows. The statement takes an idle connection of the
// pool that reads its project (none, without a scope) when the pool holds one,
// else any. A statement that the server cannot compile
// fails with kSqlSyntaxError and the server's reason before it runs. More than
// `max_rows` rows stop the statement with RowCapMessage (after max_rows
// calls); the limit stops it with the server's error. An error of `on_row`
// stops it too.
orm::Error RunReportStatement(orm::Session& db, std::string_view sql, const std::vector<orm::Value>& args,
                              const ReportLimits& limits, const orm::RowFn& on_row,
                              const ReportScope* scope = nullptr);

}  // namespace morvane::service
