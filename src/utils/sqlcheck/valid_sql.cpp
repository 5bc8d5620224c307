#include "utils/sqlcheck/valid_sql.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "utils/sqlcheck/report_tables.hpp"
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
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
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
      if (c == '\'' || c == '\\') out += c;
    }
    return out + "'";
  }
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return FormatFloat(*d);
  return "'?'";
}

namespace {

// Calls `on_param(token)` for each parameter token of a name in the map, in
// order: ":name", and "@name" unless it is a server variable or quoted. False
// when the statement cannot be tokenized.
template <class Fn>
bool ForEachParameter(const sqlcheck::Tokens& lexed, const SqlParams& parameters, bool at_sign, Fn on_param) {
  if (!lexed.error.empty()) return false;
  for (const sqlcheck::Token& t : lexed.tokens) {
    bool param = t.kind == sqlcheck::TokenKind::Param ||
                 (at_sign && t.kind == sqlcheck::TokenKind::Variable && !t.system && t.quote == 0);
    if (param && parameters.count(t.value)) on_param(t);
  }
  return true;
}

}  // namespace

std::string replaceSQLParams(std::string_view statement, const SqlParams& parameters) {
  sqlcheck::Tokens lexed = sqlcheck::Tokenize(statement);
  std::string out;
  out.reserve(statement.size());
  std::size_t done = 0;
  bool read = ForEachParameter(lexed, parameters, false, [&](const sqlcheck::Token& t) {
    out.append(statement.substr(done, t.begin - done));
    out += FormatSqlParam(parameters.at(t.value));
    done = t.end;
  });
  if (!read) return std::string(statement);
  out.append(statement.substr(done));
  return out;
}

SqlPlaceholders PlaceholdersFor(std::string_view statement, const SqlParams& parameters) {
  sqlcheck::Tokens lexed = sqlcheck::Tokenize(statement);
  SqlPlaceholders out;
  std::size_t done = 0;
  bool read = ForEachParameter(lexed, parameters, true, [&](const sqlcheck::Token& t) {
    out.text.append(statement.substr(done, t.begin - done));
    // A blank keeps "?" apart from a name or number that touches it.
    if (!out.text.empty() && sqlcheck::IsNameChar(static_cast<unsigned char>(out.text.back()))) out.text += ' ';
    out.text += '?';
    if (t.end < statement.size() && sqlcheck::IsNameChar(static_cast<unsigned char>(statement[t.end]))) {
      out.text += ' ';
    }
    out.names.push_back(t.value);
    done = t.end;
  });
  if (!read) return SqlPlaceholders{std::string(statement), {}};
  out.text.append(statement.substr(done));
  return out;
}

bool IsPureFunction(std::string_view name) {
  static const std::set<std::string, std::less<>> functions = {
      // strings
      "ASCII", "BIN", "BIT_LENGTH", "CHAR", "CHAR_LENGTH", "CHARACTER_LENGTH", "CHR", "CONCAT", "CONCAT_WS",
      "CONVERT", "ELT", "EXPORT_SET", "FIELD", "FIND_IN_SET", "FORMAT", "FROM_BASE64", "HEX", "INSERT", "INSTR",
      "LCASE", "LEFT", "LENGTH", "LENGTHB", "LOCATE", "LOWER", "LPAD", "LTRIM", "MAKE_SET", "MID",
      "NATURAL_SORT_KEY", "OCT", "OCTET_LENGTH", "ORD", "POSITION", "QUOTE", "REPEAT", "REPLACE", "REVERSE",
      "RIGHT", "RPAD", "RTRIM", "SOUNDEX", "SPACE", "STRCMP", "SUBSTR", "SUBSTRING", "SUBSTRING_INDEX",
      "TO_BASE64", "TO_CHAR", "TRIM", "UCASE", "UNHEX", "UPPER", "REGEXP_INSTR", "REGEXP_REPLACE",
      "REGEXP_SUBSTR", "CHARSET", "COLLATION", "MD5", "SHA", "SHA1", "SHA2", "CRC32",
      // numbers
      "ABS", "ACOS", "ASIN", "ATAN", "ATAN2", "BIT_COUNT", "CEIL", "CEILING", "CONV", "COS", "COT", "DEGREES",
      "EXP", "FLOOR", "GREATEST", "LEAST", "LN", "LOG", "LOG10", "LOG2", "MOD", "PI", "POW", "POWER", "RADIANS",
      "RAND", "ROUND", "SIGN", "SIN", "SQRT", "TAN", "TRUNCATE",
      // dates and times
      "ADDDATE", "ADDTIME", "CONVERT_TZ", "CURDATE", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
      "CURTIME", "DATE", "DATEDIFF", "DATE_ADD", "DATE_FORMAT", "DATE_SUB", "DAY", "DAYNAME", "DAYOFMONTH",
      "DAYOFWEEK", "DAYOFYEAR", "EXTRACT", "FROM_DAYS", "FROM_UNIXTIME", "GET_FORMAT", "HOUR", "INTERVAL",
      "LAST_DAY", "LOCALTIME", "LOCALTIMESTAMP", "MAKEDATE", "MAKETIME", "MICROSECOND", "MINUTE", "MONTH",
      "MONTHNAME", "NOW", "PERIOD_ADD", "PERIOD_DIFF", "QUARTER", "SECOND", "SEC_TO_TIME", "STR_TO_DATE",
      "SUBDATE", "SUBTIME", "SYSDATE", "TIME", "TIMEDIFF", "TIMESTAMP", "TIMESTAMPADD", "TIMESTAMPDIFF",
      "TIME_FORMAT", "TIME_TO_SEC", "TO_DAYS", "TO_SECONDS", "UNIX_TIMESTAMP", "UTC_DATE", "UTC_TIME",
      "UTC_TIMESTAMP", "WEEK", "WEEKDAY", "WEEKOFYEAR", "YEAR", "YEARWEEK",
      // JSON
      "JSON_ARRAY", "JSON_ARRAYAGG", "JSON_ARRAY_APPEND", "JSON_ARRAY_INSERT", "JSON_COMPACT", "JSON_CONTAINS",
      "JSON_CONTAINS_PATH", "JSON_DEPTH", "JSON_DETAILED", "JSON_EQUALS", "JSON_EXISTS", "JSON_EXTRACT",
      "JSON_INSERT", "JSON_KEYS", "JSON_LENGTH", "JSON_LOOSE", "JSON_MERGE", "JSON_MERGE_PATCH",
      "JSON_MERGE_PRESERVE", "JSON_NORMALIZE", "JSON_OBJECT", "JSON_OBJECTAGG", "JSON_OVERLAPS", "JSON_PRETTY",
      "JSON_QUERY", "JSON_QUOTE", "JSON_REMOVE", "JSON_REPLACE", "JSON_SEARCH", "JSON_SET", "JSON_TYPE",
      "JSON_UNQUOTE", "JSON_VALID", "JSON_VALUE",
      // aggregates
      "AVG", "BIT_AND", "BIT_OR", "BIT_XOR", "COUNT", "GROUP_CONCAT", "MAX", "MIN", "STD", "STDDEV",
      "STDDEV_POP", "STDDEV_SAMP", "SUM", "VARIANCE", "VAR_POP", "VAR_SAMP",
      // windows
      "ROW_NUMBER", "RANK", "DENSE_RANK", "CUME_DIST", "PERCENT_RANK", "NTILE", "LAG", "LEAD", "FIRST_VALUE",
      "LAST_VALUE", "NTH_VALUE",
      // conditions and conversions
      "IF", "IFNULL", "NULLIF", "COALESCE", "ISNULL", "NVL", "NVL2", "CAST", "ROW"};
  return functions.count(name) > 0;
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

namespace {

bool IsAscii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A text that would be a name without its quotes.
bool IsPlainIdentifier(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return sqlcheck::IsNameChar(static_cast<unsigned char>(c)); });
}

// The first reason the statement's names refuse it, empty when there is none.
std::string CheckNames(const sqlcheck::SqlParse& detail) {
  auto non_ascii = [](const std::string& name) { return "Names with non-ASCII letters are not allowed: " + name; };
  for (const auto& t : detail.tables) {
    if (!IsAscii(t.name)) return non_ascii(t.name);
    if (!IsAscii(t.database)) return non_ascii(t.database);
  }
  for (const auto& c : detail.columns) {
    if (c.quoted_text) continue;
    if (!IsAscii(c.name)) return non_ascii(c.name);
    if (!IsAscii(c.qualifier)) return non_ascii(c.qualifier);
  }
  for (const auto& star : detail.stars) {
    if (!IsAscii(star.qualifier)) return non_ascii(star.qualifier);
  }
  for (const auto& f : detail.functions) {
    if (!IsAscii(f.name)) return non_ascii(f.name);
  }
  return {};
}

// Functions that the server's grammar knows only when "(" follows the name
// directly: with white space between, the name calls a stored function of the
// database instead.
bool NeedsTightParenthesis(std::string_view name) {
  static const std::set<std::string, std::less<>> names = {
      "MID", "POSITION", "SUBSTR", "SUBSTRING", "TRIM", "ADDDATE", "CURDATE", "CURTIME", "DATE_ADD", "DATE_SUB",
      "EXTRACT", "NOW", "SUBDATE", "JSON_ARRAYAGG", "JSON_OBJECTAGG", "BIT_AND", "BIT_OR", "BIT_XOR", "COUNT",
      "GROUP_CONCAT", "MAX", "MIN", "STD", "STDDEV", "STDDEV_POP", "STDDEV_SAMP", "SUM", "VARIANCE", "VAR_POP",
      "VAR_SAMP", "RANK", "DENSE_RANK", "CUME_DIST", "PERCENT_RANK", "NTILE", "LAG", "LEAD", "FIRST_VALUE",
      "NTH_VALUE", "CAST"};
  return names.count(name) > 0;
}

std::string CheckFunctions(const sqlcheck::SqlParse& detail) {
  for (const auto& f : detail.functions) {
    if (f.name == "LOAD_FILE") return "LOAD_FILE is not allowed";
    if (!f.qualifier.empty()) return "Function " + f.qualifier + "." + f.name + " is not allowed";
    // The server reads `name`(...) and "name (" of most functions as a stored
    // function of the database, not as the built-in one.
    if (f.quoted) return "Function `" + f.name + "` is not allowed: write function names without quotes";
    if (!IsPureFunction(f.name)) return "Function " + f.name + " is not allowed";
    if (f.spaced && NeedsTightParenthesis(f.name)) return "Function " + f.name + " is not allowed: write \"(\" right after its name";
  }
  return {};
}

std::string CheckVariables(const sqlcheck::SqlParse& detail, const SqlParams& parameters) {
  for (const auto& v : detail.variables) {
    if (v.system) return "Server variables are not allowed: @@" + v.name;
    if (v.quoted || !parameters.count(v.name)) return "User variables are not allowed: @" + v.name;
  }
  return {};
}

}  // namespace

SqlCheckResult ValidSql(std::string_view statement, const SqlParams& parameters,
                        const std::vector<std::string>& restricted_tables,
                        const SqlRestrictedColumns& restricted_columns, std::string_view database) {
  if (statement.size() > kMaxStatementBytes) {
    return {false, "SQL is too long: at most " + std::to_string(kMaxStatementBytes) + " bytes are allowed"};
  }
  std::string_view trimmed = Trim(statement);
  std::string sql = replaceSQLParams(trimmed, parameters);
  if (!isSelectQuery(sql)) return {false, "Only SELECT queries are allowed"};
  if (!isSafeSQL(sql)) return {false, "SQL contains unsafe characters"};

  // The structure is read from the statement that runs, not from the copy.
  ParsedSql parsed = parseSQL(trimmed);
  if (!parsed.error.empty()) return {false, "Failed to parse SQL: " + parsed.error};
  const sqlcheck::SqlParse& detail = parsed.detail;
  if (std::string why = CheckNames(detail); !why.empty()) return {false, why};

  // Tables: only those of the catalogue, in the system's own database.
  Restrictions restricted = Merge(restricted_tables, restricted_columns);
  std::vector<const sqlcheck::SqlTableRef*> tables = ListedFirst(detail.tables);
  for (const auto* table : tables) {
    bool other_database = !table->database.empty() && table->database != database;
    if (other_database) {
      return {false, "Query to restricted table " + table->database + "." + table->name + " is not allowed"};
    }
    if (restricted.tables.count(Upper(table->name)) || !FindReportTable(table->name)) {
      return {false, "Query to restricted table " + table->name + " is not allowed"};
    }
  }
  if (detail.tables.size() > kMaxStatementTables) {
    return {false, "Too many tables in one statement: at most " + std::to_string(kMaxStatementTables) +
                       " are allowed"};
  }

  // Columns: every name anywhere in the statement against the columns that the
  // tables it reads keep back. Which table a column belongs to is not
  // considered. One pass over the tables, one over the columns.
  std::map<std::string, std::string> hidden;  // upper-case column -> the first table that hides it
  std::map<std::pair<int, std::string>, std::string> starred;  // (scope, upper qualifier) -> table
  std::map<int, std::string> starred_scope;                      // scope -> the first table with hidden columns
  for (const auto* table : tables) {
    std::string upper = Upper(table->name);
    bool any = false;
    auto entry = restricted.columns.find(upper);
    if (entry != restricted.columns.end()) {
      for (const std::string& c : entry->second) hidden.emplace(c, table->name);
      any = !entry->second.empty();
    }
    if (const ReportTable* report = FindReportTable(table->name)) {
      for (std::string_view c : report->hidden) hidden.emplace(Upper(c), table->name);
      any = any || !report->hidden.empty();
    }
    if (!any) continue;
    starred_scope.emplace(table->scope, table->name);
    starred.emplace(std::make_pair(table->scope, upper), table->name);
    if (!table->alias.empty()) starred.emplace(std::make_pair(table->scope, Upper(table->alias)), table->name);
  }
  std::string first_table = tables.empty() ? std::string() : tables.front()->name;
  for (const auto* column : ListedFirst(detail.columns)) {
    auto found = hidden.find(Upper(column->name));
    if (found != hidden.end()) return {false, RestrictedField(column->name, found->second)};
    bool name_like = !column->quoted_text || IsPlainIdentifier(column->name);
    if (name_like && !first_table.empty() && IsCredentialColumn(column->name)) {
      return {false, RestrictedField(column->name, first_table)};
    }
  }
  for (const auto& star : detail.stars) {
    if (star.qualifier.empty()) {
      auto found = starred_scope.find(star.scope);
      if (found != starred_scope.end()) return {false, RestrictedField("*", found->second)};
      continue;
    }
    auto found = starred.find(std::make_pair(star.scope, Upper(star.qualifier)));
    if (found != starred.end()) return {false, RestrictedField("*", found->second)};
  }

  if (containsDangerousOrderBy(sql)) return {false, "ORDER BY RAND() is not allowed"};
  if (containsUnion(sql) || detail.nested_set_operation) return {false, "UNION queries are not allowed"};
  if (detail.into) return {false, "SELECT ... INTO is not allowed"};
  if (std::string why = CheckFunctions(detail); !why.empty()) return {false, why};
  if (detail.locking) return {false, "Locking reads are not allowed"};
  if (detail.implicit_join) {
    return {false, "Joins that match columns by name (NATURAL JOIN, JOIN ... USING) are not allowed"};
  }
  if (std::string why = CheckVariables(detail, parameters); !why.empty()) return {false, why};
  return {true, "SQL query is valid"};
}

}  // namespace morvane::utils
