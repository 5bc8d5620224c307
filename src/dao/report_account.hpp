#pragma once

// The statements of the report account: the database account that runs the
// report statements users write, which may read nothing but views of the
// report columns, each holding the rows of the project that the reading
// connection's scope row names. Made and given its rights by an
// administrative session; the scope row is written by a procedure that
// checks the server's signature (made with the database's scope key, kept
// in a table of its own) and opens the statement's transaction.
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

// What the scope procedure answers a signature that is not the server's.
inline constexpr std::string_view kReportScopeRefused = "the report scope is not signed by the server";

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
// Makes the scope table (emptied), the key table and its key (made once and
// kept), and the scope procedure, which the account may run; `key` is the
// database's scope key.
orm::Error PrepareReportScope(orm::Session& admin, const ReportAccount& account, std::string_view database,
                              std::string& key);
// Makes (or drops) the view of every report table of the database and lets
// the account read each one made; `granted` counts them.
orm::Error GrantReportViews(orm::Session& admin, const ReportAccount& account, std::string_view database,
                            int* granted);

// The scope key of the database, read through `reader`; not found where the
// set-up has not run.
orm::Error ReadReportScopeKey(orm::Session& reader, const std::string& database, std::string& key);
// Writes the scope row of the transaction's connection through the procedure,
// which opens the transaction and sets the statement time limit.
orm::Error CallReportScope(orm::Session& tx, const std::string& database, const std::string& signature,
                           std::uint64_t project_id, double seconds);
// Sets the statement time limit of the session's connection.
orm::Error SetStatementTime(orm::Session& tx, double seconds);
// Runs a statement a user wrote on the transaction: compiled first (its
// failure's text after `syntax_prefix`), then its rows handed on, refused with
// `cap_message(cap)` beyond `cap` rows.
orm::Error RunUserStatement(orm::Session& tx, std::string_view sql, const std::vector<orm::Value>& args,
                            std::int64_t cap, const orm::RowFn& on_row, std::string_view syntax_prefix,
                            std::string (*cap_message)(std::int64_t));

}  // namespace morvane::dao
