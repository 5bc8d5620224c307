#pragma once

// The statements of the report account: the database account that runs the
// report statements users write, which may read nothing but views of the
// report columns, each holding the rows of the project that the reading
// connection's scope row names. Made and given its rights by an
// administrative session; the scope rows are written by the application's
// own account, one for each connection of the report account, which holds no
// right on the scope table.
//
// Account statements take no bound values: the names are checked to be plain
// and the password is written as a literal.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"

namespace morvane::dao {

struct ReportAccount {
  std::string user;
  std::string password;
  // The host part of the account; empty: the one of the administrative
  // account that sets it up (the address the server is reached from).
  std::string host;
};

// Creates the account when missing and sets its password; an empty host
// becomes the administrative account's own.
orm::Error CreateReportAccount(orm::Session& admin, ReportAccount& account);
// Takes every right and the grant option from the account.
orm::Error RevokeReportAccount(orm::Session& admin, const ReportAccount& account);
// The same by an administrative account that may not create or change
// accounts, but may hand on the rights of its own database (the application's
// account of an installation whose database administrator made the report
// account): the account must sign in with its password as it is, and the
// rights it holds on `database` are taken away one grant at a time. A right it
// holds elsewhere (a global one, a role, one on another database) is one that
// only the administrator can take, and the set-up refuses.
orm::Error RevokeReportAccountOnDatabase(orm::Session& admin, const orm::Options& options,
                                         const ReportAccount& account, std::string_view database);
// Makes the scope table when missing (the rows of open connections stay),
// with the project's id in each integer type (added to a table of an earlier
// version), and drops the scope procedure and key table that earlier versions
// let the account write its own row with; the procedure only where it is.
orm::Error PrepareReportScope(orm::Session& admin, const ReportAccount& account, std::string_view database);
// Makes (or drops) the view of every report table of the database and lets
// the account read each one made; `granted` counts them. Each view joins the
// scope row of the reading connection by the column of the exact integer type
// of the project column it is compared with.
orm::Error GrantReportViews(orm::Session& admin, const ReportAccount& account, std::string_view database,
                            int* granted);

// The ids of the report account's open connections (of every server on the
// database), as the account sees them, read on its own session.
orm::Error ReadReportConnections(orm::Session& report, orm::Value::List& open);
// Deletes the scope rows of `database` of the ids below `below` that are not
// in `open` (not empty), through the application's session.
orm::Error DeleteGoneReportScopes(orm::Session& writer, std::string_view database, std::uint64_t below,
                                  orm::Value::List open);
// Writes (committed, by the application's session outside a transaction) the
// scope row of `connection`: `project_id` in each of the row's project
// columns, NULL in those of a type too small for it.
orm::Error WriteReportScope(orm::Session& writer, std::string_view database, std::uint64_t connection,
                            std::uint64_t project_id);
// Sets the statement time limit of the session's connection.
orm::Error SetStatementTime(orm::Session& tx, double seconds);
// Runs a statement a user wrote on the transaction: compiled first (its
// failure's text after `syntax_prefix`), then its rows handed on, refused with
// `cap_message(cap)` beyond `cap` rows.
orm::Error RunUserStatement(orm::Session& tx, std::string_view sql, const std::vector<orm::Value>& args,
                            std::int64_t cap, const orm::RowFn& on_row, std::string_view syntax_prefix,
                            std::string (*cap_message)(std::int64_t));

}  // namespace morvane::dao
