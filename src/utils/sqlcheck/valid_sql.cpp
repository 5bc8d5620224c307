#include "utils/sqlcheck/valid_sql.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "utils/sqlcheck/sql_lexer.hpp"

namespace morvane::utils {

using sqlcheck::EqualsIgnoreCase;
using sqlcheck::Upper;

namespace {

bool IsRegexSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsTrimSpace(char c) { return IsRegexSpace(c) || c == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsTrimSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsTrimSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Shortest text that reads back to the same number, with an exponent below 1e-4
// and from 1e6 up (1e+06, 1.5e-05), as data-source parameters have always been
// written in.
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::size_t e = text.find('e');
  int exp = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exp);
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string out = negative ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    std::string e_digits = std::to_string(exp < 0 ? -exp : exp);
    if (e_digits.size() < 2) e_digits = "0" + e_digits;
    return out + e_digits;
  }
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (static_cast<std::size_t>(point) >= digits.size()) {
    return out + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  }
  return out + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
}

struct Restrictions {
  std::set<std::string> tables;                         // upper case
  std::map<std::string, std::set<std::string>> columns;  // upper case
};

Restrictions Merge(const std::vector<std::string>& tables, const SqlRestrictedColumns& columns) {
  Restrictions r;
  for (const auto* list : {&tables, &CredentialTables()}) {
    for (const std::string& t : *list) r.tables.insert(Upper(t));
  }
  for (const auto* map : {&columns, &CredentialColumns()}) {
    for (const auto& [table, names] : *map) {
      auto& set = r.columns[Upper(table)];
      for (const std::string& c : names) set.insert(Upper(c));
    }
  }
  return r;
}

template <class Ref>
std::vector<const Ref*> ListedFirst(const std::vector<Ref>& refs) {
  std::vector<const Ref*> out;
  for (const Ref& r : refs) {
    if (r.listed) out.push_back(&r);
  }
  for (const Ref& r : refs) {
    if (!r.listed) out.push_back(&r);
  }
  return out;
}

std::string RestrictedField(const std::string& column, const std::string& table) {
  return "Query to restricted field " + column + " in table " + table + " is not allowed";
}

// A star of the same SELECT that covers the table: "*", or "t.*" naming its alias or name.
bool StarCovers(const sqlcheck::SqlStarRef& star, const sqlcheck::SqlTableRef& table) {
  if (star.scope != table.scope) return false;
  return star.qualifier.empty() || EqualsIgnoreCase(star.qualifier, table.alias) ||
         EqualsIgnoreCase(star.qualifier, table.name);
}

}  // namespace

const std::vector<std::string>& CredentialTables() {
  static const std::vector<std::string> tables = {
      "middle_jwt_blacklist",  "middle_operation_record", "passport_email_active",    "passport_email_find_password",
      "passport_invite",       "passport_email_token",    "user_phone_find_password",
      // The database server's own accounts (mysql.global_priv).
      "global_priv"};
  return tables;
}

const SqlRestrictedColumns& CredentialColumns() {
  static const SqlRestrictedColumns columns = {
      // Also the password digests of mysql.user, the database server's accounts.
      {"user", {"password", "jwt", "ios_token", "android_token", "authentication_string"}},
      {"user_login_log", {"token"}},
      {"main_oss", {"access_key", "secret_key", "client_token"}},
      {"ai_model", {"api_key", "secret_key"}},
      {"main_webhook", {"secret_token"}},
  };
  return columns;
}

std::string FormatSqlParam(const SqlParamValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    std::string out = "'";
    for (char c : *text) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return FormatFloat(*d);
  return "'?'";
}

std::string replaceSQLParams(std::string_view statement, const SqlParams& parameters) {
  std::string out;
  out.reserve(statement.size());
  std::size_t i = 0;
  while (i < statement.size()) {
    if (statement[i] != ':') {
      out += statement[i++];
      continue;
    }
    std::string_view rest = statement.substr(i + 1);
    const std::pair<const std::string, SqlParamValue>* best = nullptr;
    for (const auto& entry : parameters) {
      if (rest.substr(0, entry.first.size()) == entry.first &&
          (!best || entry.first.size() > best->first.size())) {
        best = &entry;
      }
    }
    if (!best) {
      out += statement[i++];
      continue;
    }
    out += FormatSqlParam(best->second);
    i += 1 + best->first.size();
  }
  return out;
}

bool isSelectQuery(std::string_view statement) {
  std::size_t i = 0;
  while (i < statement.size() && IsRegexSpace(statement[i])) ++i;
  if (!EqualsIgnoreCase(statement.substr(i, 6), "SELECT")) return false;
  return i + 6 < statement.size() && IsRegexSpace(statement[i + 6]);
}

bool isSafeSQL(std::string_view statement) {
  std::string lower = Lower(statement);
  for (std::string_view bad : {";", "--", "#", "/*"}) {
    if (lower.find(bad) != std::string::npos) return false;
  }
  return true;
}

ParsedSql parseSQL(std::string_view statement) {
  ParsedSql out;
  out.detail = sqlcheck::ParseSelect(statement);
  out.error = out.detail.error;
  if (!out.error.empty()) return out;
  for (const auto* t : ListedFirst(out.detail.tables)) out.tables.push_back(t->name);
  for (const auto* c : ListedFirst(out.detail.columns)) out.columns.push_back(c->name);
  return out;
}

bool containsDangerousOrderBy(std::string_view statement) {
  std::string lower = Lower(statement);
  auto spaces = [&](std::size_t& p) {
    std::size_t start = p;
    while (p < lower.size() && IsRegexSpace(lower[p])) ++p;
    return p > start;
  };
  for (std::size_t at = lower.find("order"); at != std::string::npos; at = lower.find("order", at + 1)) {
    std::size_t p = at + 5;
    if (!spaces(p) || lower.compare(p, 2, "by") != 0) continue;
    p += 2;
    if (spaces(p) && lower.compare(p, 5, "rand(") == 0) return true;
  }
  return false;
}

bool containsUnion(std::string_view statement) { return Lower(statement).find(" union ") != std::string::npos; }

SqlCheckResult ValidSql(std::string_view statement, const SqlParams& parameters,
                        const std::vector<std::string>& restricted_tables,
                        const SqlRestrictedColumns& restricted_columns) {
  std::string_view trimmed = Trim(statement);
  std::string sql = replaceSQLParams(trimmed, parameters);
  if (!isSelectQuery(sql)) return {false, "Only SELECT queries are allowed"};
  if (!isSafeSQL(sql)) return {false, "SQL contains unsafe characters"};

  // The structure is read from the statement that runs, not from the copy.
  ParsedSql parsed = parseSQL(trimmed);
  if (!parsed.error.empty()) return {false, "Failed to parse SQL: " + parsed.error};
  const sqlcheck::SqlParse& detail = parsed.detail;

  Restrictions restricted = Merge(restricted_tables, restricted_columns);
  std::vector<const sqlcheck::SqlTableRef*> tables = ListedFirst(detail.tables);
  for (const auto* table : tables) {
    if (restricted.tables.count(Upper(table->name))) {
      return {false, "Query to restricted table " + table->name + " is not allowed"};
    }
  }
  std::vector<const sqlcheck::SqlColumnRef*> columns = ListedFirst(detail.columns);
  for (const auto* table : tables) {
    auto entry = restricted.columns.find(Upper(table->name));
    if (entry == restricted.columns.end() || entry->second.empty()) continue;
    for (const auto* column : columns) {
      if (entry->second.count(Upper(column->name))) return {false, RestrictedField(column->name, table->name)};
    }
    for (const auto& star : detail.stars) {
      if (StarCovers(star, *table)) return {false, RestrictedField("*", table->name)};
    }
  }

  if (containsDangerousOrderBy(sql)) return {false, "ORDER BY RAND() is not allowed"};
  if (containsUnion(sql) || detail.nested_set_operation) return {false, "UNION queries are not allowed"};
  if (detail.into) return {false, "SELECT ... INTO is not allowed"};
  for (const std::string& function : detail.functions) {
    if (function == "LOAD_FILE") return {false, "LOAD_FILE is not allowed"};
  }
  if (detail.locking) return {false, "Locking reads are not allowed"};
  return {true, "SQL query is valid"};
}

}  // namespace morvane::utils
