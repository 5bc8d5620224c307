#include "dao/report_account.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>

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

// A column of a table: its name, and its integer type when it has one
// (information_schema.COLUMNS.DATA_TYPE, and whether COLUMN_TYPE says unsigned).
struct TableColumn {
  std::string name;
  std::string type;
  bool is_unsigned = false;
};
// The columns of every table of a database, in their order.
using TableColumns = std::map<std::string, std::vector<TableColumn>, std::less<>>;

const TableColumn* FindColumn(const TableColumns& all, std::string_view table, std::string_view column) {
  auto it = all.find(table);
  if (it == all.end()) return nullptr;
  for (const TableColumn& c : it->second)
    if (c.name == column) return &c;
  return nullptr;
}

bool HasColumn(const TableColumns& all, std::string_view table, std::string_view column) {
  return FindColumn(all, table, column) != nullptr;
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

// The column of a view's tables that holds the project's id.
std::pair<std::string_view, std::string_view> ProjectColumn(const utils::ReportTable& t) {
  switch (t.scope) {
    case RowScope::kShared: return {};
    case RowScope::kProject: return {t.name, "id"};
    case RowScope::kColumn: return {t.name, "project_id"};
    case RowScope::kIssue: return {"issue", "project_id"};
    case RowScope::kMember: return {"project_user_role", "project_id"};
    case RowScope::kOrg: return {"project", "id"};
  }
  return {};
}

// The scope row holds the project's id once in each integer type, so that a
// view compares its project column with a column of the very same type: only
// then does the server carry the value it read from the scope row over to the
// project column as a constant everywhere (the ranges of the project's index
// entries, and an order by the index that needs no sort), as it does for a
// number written into the statement. Across types (a bigint against an int
// unsigned) it still finds the same rows, but plans as for an unknown value.
// A type too small for the project's id holds NULL there: no row of such a
// column can name that project.
struct ScopeType {
  std::string_view type;
  bool is_unsigned;
  std::string_view column;
  std::uint64_t max;
};
constexpr ScopeType kScopeTypes[] = {
    {"bigint", true, "project_id", UINT64_MAX},
    {"bigint", false, "project_bigint", INT64_MAX},
    {"int", true, "project_int_unsigned", UINT32_MAX},
    {"int", false, "project_int", INT32_MAX},
    {"mediumint", true, "project_mediumint_unsigned", 16777215},
    {"mediumint", false, "project_mediumint", 8388607},
    {"smallint", true, "project_smallint_unsigned", UINT16_MAX},
    {"smallint", false, "project_smallint", INT16_MAX},
    {"tinyint", true, "project_tinyint_unsigned", UINT8_MAX},
    {"tinyint", false, "project_tinyint", INT8_MAX},
};

// The scope row's column to compare a column of this type with; a column of
// another type (not an integer) is compared with the unsigned bigint.
std::string_view ScopeColumnFor(const TableColumn* c) {
  if (c)
    for (const ScopeType& t : kScopeTypes)
      if (t.type == c->type && t.is_unsigned == c->is_unsigned) return t.column;
  return kScopeTypes[0].column;
}

std::string ScopeTable(std::string_view database) {
  return orm::Quote(database) + "." + orm::Quote(utils::kReportScopeTable);
}

// The FROM clause of a table's view: the table as `t`, and the rows of the
// project that the scope row of the reading connection names. The scope row is
// joined by the scope table's key, so that the server reads it once while it
// plans the statement, before it chooses an access path (a table of one row by
// its key is a constant), and its project column is of the type of the column
// it is compared with: a view is then planned like its table with the
// project's id written in, and is merged into the statement that reads it.
// Without a scope row the view has no rows.
std::string ScopedFrom(const utils::ReportTable& t, const std::string& db, const TableColumns& all) {
  auto table = [&](std::string_view name) { return db + "." + orm::Quote(name); };
  const std::string from = " FROM " + table(t.name) + " AS `t`";
  if (t.scope == RowScope::kShared) return from;
  const auto [project_table, project_column] = ProjectColumn(t);
  const std::string project =
      "`s`." + orm::Quote(ScopeColumnFor(FindColumn(all, project_table, project_column)));
  const std::string scope = " FROM " + table(utils::kReportScopeTable) + " AS `s` JOIN ";
  const std::string own = " WHERE `s`.`connection_id` = CONNECTION_ID()";
  switch (t.scope) {
    case RowScope::kShared: return from;
    case RowScope::kProject: return scope + table(t.name) + " AS `t` ON `t`.`id` = " + project + own;
    case RowScope::kColumn: return scope + table(t.name) + " AS `t` ON `t`.`project_id` = " + project + own;
    case RowScope::kIssue:
      return scope + table("issue") + " AS `i` ON `i`.`project_id` = " + project + " JOIN " + table(t.name) +
             " AS `t` ON `t`.`issue_id` = `i`.`id`" + own;
    case RowScope::kMember:
      // A member holds a row per role: the users are picked, not joined.
      return scope + table(t.name) + " AS `t`" + own + " AND `t`.`id` IN (SELECT `m`.`user_id` FROM " +
             table("project_user_role") + " AS `m` WHERE `m`.`project_id` = " + project + ")";
    case RowScope::kOrg:
      return scope + table("project") + " AS `p` ON `p`.`id` = " + project + " JOIN " + table(t.name) +
             " AS `t` ON `t`.`id` = `p`.`org_id`" + own;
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

orm::Error PrepareReportScope(orm::Session& admin, const ReportAccount& account, std::string_view database) {
  if (orm::Error e = CheckNames(account)) return e;
  const std::string db = orm::Quote(database);
  const std::string scope_table = ScopeTable(database);
  // Scope rows are written by the application's account only, one for each
  // connection of the report account that runs statements. The rows of
  // connections that are still open stay as they are: another server on the
  // same database may be using them.
  orm::Error e = admin.Exec("CREATE TABLE IF NOT EXISTS " + scope_table +
                            " (`connection_id` BIGINT UNSIGNED NOT NULL PRIMARY KEY, `project_id` BIGINT UNSIGNED "
                            "NOT NULL) ENGINE=InnoDB");
  // The project's id in the other integer types (a table made by an earlier
  // version has only the first).
  for (const ScopeType& t : kScopeTypes) {
    if (t.column == kScopeTypes[0].column || e) continue;
    e = admin.Exec("ALTER TABLE " + scope_table + " ADD COLUMN IF NOT EXISTS " + orm::Quote(t.column) + " " +
                   std::string(t.type) + (t.is_unsigned ? " UNSIGNED" : "") + " NULL");
  }
  // Earlier versions let the account write its own scope row through a
  // procedure that checked a signature under a key of this database: neither
  // is used any more, and the account keeps no right to run the procedure.
  // Dropped only where they are, so that an installation without them needs
  // no right on routines.
  std::int64_t old_procedures = 0;
  if (!e)
    e = admin.QueryNumber("SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = ? AND "
                          "ROUTINE_NAME = ?",
                          {std::string(database), std::string(utils::kReportSetProject)}, old_procedures);
  if (!e && old_procedures > 0)
    e = admin.Exec("DROP PROCEDURE IF EXISTS " + db + "." + orm::Quote(utils::kReportSetProject));
  if (!e) e = admin.Exec("DROP TABLE IF EXISTS " + db + "." + orm::Quote(utils::kReportScopeKeyTable));
  return e;
}

orm::Error GrantReportViews(orm::Session& admin, const ReportAccount& account, std::string_view database,
                            int* granted) {
  const std::string db = orm::Quote(database);
  TableColumns all;
  orm::Error e = admin.Query(
      "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, COLUMN_TYPE LIKE '%unsigned%' FROM information_schema.COLUMNS "
      "WHERE TABLE_SCHEMA = ? ORDER BY TABLE_NAME, ORDINAL_POSITION",
      {std::string(database)}, [&](orm::Row row) -> orm::Error {
        all[row[0].Text()].push_back({row[1].Text(), row[2].Text(), row[3].Int() != 0});
        return {};
      });
  if (e) return e;
  for (const utils::ReportTable& table : utils::ReportTableCatalogue()) {
    const std::string view = db + "." + orm::Quote(utils::ReportViewName(table.name));
    std::string list;
    if (auto columns = all.find(table.name); columns != all.end()) {
      for (const TableColumn& c : columns->second)
        if (utils::IsReportColumn(table, c.name)) list += (list.empty() ? "`t`." : ", `t`.") + orm::Quote(c.name);
    }
    const auto needs = ScopeNeeds(table);
    const bool scoped = std::all_of(needs.begin(), needs.end(), [&](const auto& n) { return HasColumn(all, n.first, n.second); });
    if (list.empty() || !scoped) {
      // Not in this database, nothing to read, or no way to tell its project's rows.
      if ((e = admin.Exec("DROP VIEW IF EXISTS " + view))) return e;
      continue;
    }
    e = admin.Exec("CREATE OR REPLACE ALGORITHM = MERGE SQL SECURITY DEFINER VIEW " + view + " AS SELECT " + list +
                   ScopedFrom(table, db, all));
    if (!e) e = admin.Exec("GRANT SELECT ON " + view + " TO " + AccountName(account));
    if (e) return e;
    if (granted) ++*granted;
  }
  return {};
}

orm::Error ReadReportConnections(orm::Session& report, orm::Value::List& open) {
  return report.Query("SELECT `ID` FROM information_schema.PROCESSLIST", {}, [&](orm::Row row) -> orm::Error {
    open.push_back(row[0].UInt());
    return {};
  });
}

orm::Error DeleteGoneReportScopes(orm::Session& writer, std::string_view database, std::uint64_t below,
                                  orm::Value::List open) {
  return writer.Exec("DELETE FROM " + ScopeTable(database) + " WHERE `connection_id` < ? AND `connection_id` NOT IN (?)",
                     {below, orm::Value::ListOf(std::move(open))});
}

orm::Error WriteReportScope(orm::Session& writer, std::string_view database, std::uint64_t connection,
                            std::uint64_t project_id) {
  std::string columns = "`connection_id`", marks = "?";
  std::vector<orm::Value> values{connection};
  for (const ScopeType& t : kScopeTypes) {
    columns += ", " + orm::Quote(t.column);
    marks += ", ?";
    values.push_back(project_id <= t.max ? orm::Value(project_id) : orm::Value(nullptr));
  }
  return writer.Exec("REPLACE INTO " + ScopeTable(database) + " (" + columns + ") VALUES (" + marks + ")", values);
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
