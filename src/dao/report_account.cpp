#include "dao/report_account.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include "utils/digest.hpp"
#include "utils/sqlcheck/report_tables.hpp"

namespace morvane::dao {
namespace {

using utils::RowScope;

bool PlainName(std::string_view name, bool host) {
  if (name.empty() || name.size() > 80) return false;
  return std::all_of(name.begin(), name.end(), [host](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || (host && c == '%');
  });
}

// A text literal: apostrophes and backslashes doubled.
std::string Literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'' || c == '\\') out += c;
  }
  return out + "'";
}

std::string AccountName(const ReportAccount& a) { return Literal(a.user) + "@" + Literal(a.host); }

orm::Error CheckNames(const ReportAccount& a) {
  if (!PlainName(a.user, false)) return orm::Error::Invalid("report_db.username must be a plain account name");
  if (!PlainName(a.host, true)) return orm::Error::Invalid("the report account's host must be a plain host name");
  return {};
}

// The server's answer to a revoke of a right that was not granted.
constexpr unsigned kNoSuchGrant = 1147;

// A connection of the report account itself, with no database chosen: it may
// hold no right on any yet.
std::unique_ptr<orm::Db> OpenAsAccount(const orm::Options& admin, const ReportAccount& account, orm::Error& err) {
  orm::Options o = admin;
  o.user = account.user;
  o.password = account.password;
  o.database.clear();
  o.max_open = 1;
  o.max_idle = 1;
  return orm::Db::Open(o, err);
}

// The columns of every table of a database, in their order.
using TableColumns = std::map<std::string, std::vector<std::string>, std::less<>>;

bool HasColumn(const TableColumns& all, std::string_view table, std::string_view column) {
  auto it = all.find(table);
  return it != all.end() && std::find(it->second.begin(), it->second.end(), column) != it->second.end();
}

// The columns, besides the table's own report columns, that a scope reads: a
// table without one of them cannot be scoped.
std::vector<std::pair<std::string_view, std::string_view>> ScopeNeeds(const utils::ReportTable& t) {
  switch (t.scope) {
    case RowScope::kShared: return {};
    case RowScope::kProject: return {{t.name, "id"}};
    case RowScope::kColumn: return {{t.name, "project_id"}};
    case RowScope::kIssue: return {{t.name, "issue_id"}, {"issue", "id"}, {"issue", "project_id"}};
    case RowScope::kMember: return {{t.name, "id"}, {"project_user_role", "user_id"}, {"project_user_role", "project_id"}};
    case RowScope::kOrg: return {{t.name, "id"}, {"project", "id"}, {"project", "org_id"}};
  }
  return {};
}

// The FROM clause of a table's view: the table as `t`, and the rows of the
// project that the scope row of the reading connection names. The project is
// a subquery of one row by the scope table's key, which the server reads once
// while it plans the statement, before it chooses an access path: a view is
// then planned like its table with the project's id written in (the range of
// the project's index entries, an order by its index), and is merged into the
// statement that reads it. Without a scope row the subquery is NULL and the
// view has no rows.
std::string ScopedFrom(const utils::ReportTable& t, const std::string& db) {
  auto table = [&](std::string_view name) { return db + "." + orm::Quote(name); };
  const std::string project = "(SELECT `s`.`project_id` FROM " + table(utils::kReportScopeTable) +
                              " AS `s` WHERE `s`.`connection_id` = CONNECTION_ID())";
  const std::string from = " FROM " + table(t.name) + " AS `t`";
  switch (t.scope) {
    case RowScope::kShared: return from;
    case RowScope::kProject: return from + " WHERE `t`.`id` = " + project;
    case RowScope::kColumn: return from + " WHERE `t`.`project_id` = " + project;
    case RowScope::kIssue:
      return from + " JOIN " + table("issue") + " AS `i` ON `i`.`id` = `t`.`issue_id` WHERE `i`.`project_id` = " + project;
    case RowScope::kMember:
      // A member holds a row per role: the users are picked, not joined.
      return from + " WHERE `t`.`id` IN (SELECT `m`.`user_id` FROM " + table("project_user_role") +
             " AS `m` WHERE `m`.`project_id` = " + project + ")";
    case RowScope::kOrg:
      return from + " JOIN " + table("project") + " AS `p` ON `p`.`org_id` = `t`.`id` WHERE `p`.`id` = " + project;
  }
  return from;
}

}  // namespace

orm::Error RevokeReportAccountOnDatabase(orm::Session& admin, const orm::Options& options,
                                         const ReportAccount& account, std::string_view database) {
  orm::Error err;
  std::unique_ptr<orm::Db> self = OpenAsAccount(options, account, err);
  if (!self)
    return orm::Error::Refused("the account " + options.user +
                               " may not create or change accounts (CREATE USER), and the report account " +
                               AccountName(account) + " cannot sign in with report_db.password: " + err.message() +
                               ". Create the report account with that password as the database's administrator.");
  // What the account holds, as the server shows it to the account itself.
  const std::string grantee = AccountName(account);
  std::string elsewhere;
  struct Grant {
    std::string schema, table;  // table empty: the whole database
    bool grantable = false;
  };
  std::vector<Grant> grants;
  auto add = [&](std::string schema, std::string table, bool grantable) {
    for (Grant& g : grants)
      if (g.schema == schema && g.table == table) {
        g.grantable = g.grantable || grantable;
        return;
      }
    grants.push_back({std::move(schema), std::move(table), grantable});
  };
  auto read = [&](const char* sql, int values, const orm::RowFn& on_row) {
    return self->Query(orm::Sql(sql), std::vector<orm::Value>(static_cast<std::size_t>(values), grantee), on_row);
  };
  orm::Error e = read(
      "SELECT PRIVILEGE_TYPE FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = ? AND PRIVILEGE_TYPE <> 'USAGE'", 1,
      [&](orm::Row row) -> orm::Error {
        elsewhere = "the global right " + row[0].Text();
        return {};
      });
  if (!e)
    e = read("SELECT ROLE_NAME FROM information_schema.APPLICABLE_ROLES WHERE GRANTEE = ?", 1, [&](orm::Row row) -> orm::Error {
      elsewhere = "the role " + row[0].Text();
      return {};
    });
  if (!e)
    e = read("SELECT TABLE_SCHEMA, '', IS_GRANTABLE FROM information_schema.SCHEMA_PRIVILEGES WHERE GRANTEE = ? "
             "UNION ALL SELECT TABLE_SCHEMA, TABLE_NAME, IS_GRANTABLE FROM information_schema.TABLE_PRIVILEGES "
             "WHERE GRANTEE = ? "
             "UNION ALL SELECT TABLE_SCHEMA, TABLE_NAME, IS_GRANTABLE FROM information_schema.COLUMN_PRIVILEGES "
             "WHERE GRANTEE = ?",
             3, [&](orm::Row row) -> orm::Error {
               std::string schema = row[0].Text();
               if (schema != database && elsewhere.empty()) elsewhere = "rights on the database " + schema;
               add(std::move(schema), row[1].Text(), row[2].Text() == "YES");
               return {};
             });
  if (e) return e;
  if (!elsewhere.empty())
    return orm::Error::Refused("the report account " + grantee + " holds " + elsewhere +
                               ", which the account " + options.user +
                               " may not take away: revoke it as the database's administrator");
  for (const Grant& g : grants) {
    const std::string object = orm::Quote(g.schema) + "." + (g.table.empty() ? "*" : orm::Quote(g.table));
    for (const char* what : {"ALL PRIVILEGES", "GRANT OPTION"}) {
      if (std::string_view(what) == "GRANT OPTION" && !g.grantable) continue;
      orm::Error r = admin.Exec(std::string("REVOKE ") + what + " ON " + object + " FROM " + grantee);
      if (r && r.server_errno() != kNoSuchGrant) return r;
    }
  }
  return {};
}

orm::Error CreateReportAccount(orm::Session& admin, ReportAccount& account) {
  if (account.password.empty()) return orm::Error::Invalid("report_db.password is empty");
  if (account.host.empty()) {
    std::string current;
    if (orm::Error e = admin.QueryValue("SELECT CURRENT_USER()", {}, current)) return e;
    std::size_t at = current.rfind('@');
    account.host = at == std::string::npos ? "%" : current.substr(at + 1);
  }
  if (orm::Error e = CheckNames(account)) return e;
  // Account statements take no bound values; the names are checked above and
  // the password is written as a literal.
  const std::string name = AccountName(account);
  const std::string password = Literal(account.password);
  if (orm::Error e = admin.Exec("CREATE USER IF NOT EXISTS " + name + " IDENTIFIED BY " + password)) return e;
  return admin.Exec("ALTER USER " + name + " IDENTIFIED BY " + password);
}

orm::Error RevokeReportAccount(orm::Session& admin, const ReportAccount& account) {
  if (orm::Error e = CheckNames(account)) return e;
  return admin.Exec("REVOKE ALL PRIVILEGES, GRANT OPTION FROM " + AccountName(account));
}

orm::Error PrepareReportScope(orm::Session& admin, const ReportAccount& account, std::string_view database,
                              std::string& key) {
  if (orm::Error e = CheckNames(account)) return e;
  const std::string db = orm::Quote(database);
  const std::string scope_table = db + "." + orm::Quote(utils::kReportScopeTable);
  const std::string key_table = db + "." + orm::Quote(utils::kReportScopeKeyTable);
  const std::string set_project = db + "." + orm::Quote(utils::kReportSetProject);
  // Scope rows live only inside the transactions of the statements that wrote
  // them; one that an earlier version left behind belongs to no one.
  orm::Error e = admin.Exec("CREATE TABLE IF NOT EXISTS " + scope_table +
                            " (`connection_id` BIGINT UNSIGNED NOT NULL PRIMARY KEY, `project_id` BIGINT UNSIGNED "
                            "NOT NULL) ENGINE=InnoDB");
  if (!e) e = admin.Exec("DELETE FROM " + scope_table);
  // The key is made once for the database and kept: every server on it signs
  // with the same one, and a restart or an upgrade leaves it as it is.
  if (!e)
    e = admin.Exec("CREATE TABLE IF NOT EXISTS " + key_table +
                   " (`id` TINYINT UNSIGNED NOT NULL PRIMARY KEY, `secret` CHAR(64) NOT NULL) ENGINE=InnoDB");
  if (e) return e;
  const std::string fresh = utils::RandomHex(32);
  if (fresh.empty()) return orm::Error::Invalid("no secure random source for the report scope's key");
  if ((e = admin.Exec("INSERT IGNORE INTO " + key_table + " (`id`, `secret`) VALUES (1, ?)", {fresh}))) return e;
  if ((e = admin.QueryValue("SELECT `secret` FROM " + key_table + " WHERE `id` = 1", {}, key))) return e;
  // Only the application makes the key; one of another form is not written
  // into a statement.
  if (key.size() != 64 || !std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))
    return orm::Error::Invalid("the report scope's key in " + std::string(utils::kReportScopeKeyTable) +
                               " is not 64 hexadecimal digits: delete its row and set up again");
  // The only way to a scope row: the signature of the calling connection and
  // the project under the key, which the procedure holds in its text (which
  // only its creator can read) rather than reading it from its table for each
  // statement. Once the signature holds it starts the statement's
  // transaction (one round trip for both) and writes the row in it; the time
  // limit is set with it. The text holds the key: it runs on the set-up's own
  // connection, which no statement logger sees.
  const std::string quoted_key = "'" + key + "'";
  e = admin.Exec("CREATE OR REPLACE PROCEDURE " + set_project +
                 " (IN `signature` CHAR(64), IN `project` BIGINT UNSIGNED, IN `seconds` DOUBLE) MODIFIES SQL DATA SQL "
                 "SECURITY DEFINER\nBEGIN\n  IF NOT SHA2(CONCAT(" + quoted_key + ", SHA2(CONCAT(" + quoted_key +
                 ", ':', CONNECTION_ID(), ':', `project`), 256)), 256) <=> `signature` THEN\n    SIGNAL SQLSTATE '45000' "
                 "SET MESSAGE_TEXT = '" + std::string(kReportScopeRefused) + "';\n  END IF;\n  START TRANSACTION;\n  REPLACE INTO " + scope_table +
                 " (`connection_id`, `project_id`) VALUES (CONNECTION_ID(), `project`);\n  SET SESSION max_statement_time "
                 "= `seconds`;\nEND");
  if (!e) e = admin.Exec("GRANT EXECUTE ON PROCEDURE " + set_project + " TO " + AccountName(account));
  return e;
}

orm::Error GrantReportViews(orm::Session& admin, const ReportAccount& account, std::string_view database,
                            int* granted) {
  const std::string db = orm::Quote(database);
  TableColumns all;
  orm::Error e = admin.Query(
      "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? "
      "ORDER BY TABLE_NAME, ORDINAL_POSITION",
      {std::string(database)}, [&](orm::Row row) -> orm::Error {
        all[row[0].Text()].push_back(row[1].Text());
        return {};
      });
  if (e) return e;
  for (const utils::ReportTable& table : utils::ReportTableCatalogue()) {
    const std::string view = db + "." + orm::Quote(utils::ReportViewName(table.name));
    std::string list;
    if (auto columns = all.find(table.name); columns != all.end()) {
      for (const std::string& c : columns->second)
        if (utils::IsReportColumn(table, c)) list += (list.empty() ? "`t`." : ", `t`.") + orm::Quote(c);
    }
    const auto needs = ScopeNeeds(table);
    const bool scoped = std::all_of(needs.begin(), needs.end(), [&](const auto& n) { return HasColumn(all, n.first, n.second); });
    if (list.empty() || !scoped) {
      // Not in this database, nothing to read, or no way to tell its project's rows.
      if ((e = admin.Exec("DROP VIEW IF EXISTS " + view))) return e;
      continue;
    }
    e = admin.Exec("CREATE OR REPLACE ALGORITHM = MERGE SQL SECURITY DEFINER VIEW " + view + " AS SELECT " + list +
                   ScopedFrom(table, db));
    if (!e) e = admin.Exec("GRANT SELECT ON " + view + " TO " + AccountName(account));
    if (e) return e;
    if (granted) ++*granted;
  }
  return {};
}

orm::Error ReadReportScopeKey(orm::Session& reader, const std::string& database, std::string& key) {
  return reader.QueryValue(
      "SELECT `secret` FROM " + orm::Quote(database) + "." + orm::Quote(utils::kReportScopeKeyTable) + " WHERE `id` = 1",
      {}, key);
}

orm::Error CallReportScope(orm::Session& tx, const std::string& database, const std::string& signature,
                           std::uint64_t project_id, double seconds) {
  return tx.Exec("CALL " + orm::Quote(database) + "." + orm::Quote(utils::kReportSetProject) + "(?, ?, ?)",
                 {signature, project_id, seconds});
}

orm::Error SetStatementTime(orm::Session& tx, double seconds) {
  char limit[32];
  std::snprintf(limit, sizeof limit, "%.3f", seconds);
  return tx.Exec(std::string("SET SESSION max_statement_time = ") + limit);
}

orm::Error RunUserStatement(orm::Session& tx, std::string_view sql, const std::vector<orm::Value>& args,
                            std::int64_t cap, const orm::RowFn& on_row, std::string_view syntax_prefix,
                            std::string (*cap_message)(std::int64_t)) {
  if (orm::Error e = tx.Prepare(orm::Sql(sql)))
    return orm::Error(e.code(), std::string(syntax_prefix) + e.message(), e.server_errno());
  std::int64_t rows = 0;
  bool capped = false;
  orm::Error e = tx.Query(orm::Sql(sql), args, [&](orm::Row row) -> orm::Error {
    if (rows >= cap) {
      capped = true;
      return orm::Error::Refused(cap_message(cap));
    }
    ++rows;
    return on_row(row);
  });
  if (capped) return orm::Error::Refused(cap_message(cap));
  return e;
}

}  // namespace morvane::dao
