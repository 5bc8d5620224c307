#include "service/report/data_source.hpp"

#include <boost/json/parse.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "global/redis.hpp"
#include "orm/json.hpp"
#include "utils/sqlcheck/report_tables.hpp"
#include "utils/sqlcheck/sql_parser.hpp"

namespace morvane::service {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The words that mark a credential column, compared case-sensitively.
bool HasHiddenWord(std::string_view column) {
  for (std::string_view word : {"password", "token", "secret"})
    if (column.find(word) != std::string_view::npos) return true;
  return false;
}

bool IsDeniedWord(std::string_view table, std::string_view column) {
  auto it = DeniedColumnWords().find(std::string(table));
  if (it == DeniedColumnWords().end()) return false;
  for (const std::string& w : it->second)
    if (w == column) return true;
  return false;
}

bool IsDeniedTable(std::string_view table) {
  for (const std::string& t : DeniedTables())
    if (t == table) return true;
  return false;
}

std::int64_t ParseInt(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return v;
}

double ParseFloat(std::string_view text) {
  if (text.empty() || IsSpace(text.front())) return 0;
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || errno == ERANGE) return 0;
  return v;
}

bool ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (text == t) return true;
  return false;
}

orm::Value ToValue(const utils::SqlParamValue& p) {
  return std::visit(
      [](const auto& v) -> orm::Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, utils::SqlOtherValue>) return nullptr;
        else return orm::Value(v);
      },
      p);
}

boost::json::value CellJson(const orm::Cell& c) {
  switch (c.kind) {
    case orm::Cell::Kind::kNull: return nullptr;
    case orm::Cell::Kind::kInt: return c.i;
    case orm::Cell::Kind::kUInt: return c.u;
    case orm::Cell::Kind::kDouble: return c.d;
    case orm::Cell::Kind::kText: return boost::json::string(c.text.data(), c.text.size());
    case orm::Cell::Kind::kTime: return boost::json::string(c.time.Rfc3339());
  }
  return nullptr;
}

std::string RowJson(const std::map<std::string, boost::json::value>& row) {
  boost::json::object o;
  for (const auto& [k, v] : row) o[k] = v;
  return orm::json::Serialize(o);
}

std::string DatabaseOf(orm::Session& db) {
  std::string name;
  if (db.CurrentDatabase(name)) name.clear();
  return name;
}

}  // namespace

const std::vector<std::string>& DeniedTables() {
  static const std::vector<std::string> tables = {
      "dict_command",        "dict_issue_ui",          "dict_issue_ui_scheme",      "dict_issue_ui_tab", "dict_rule",
      "dict_rule_trigger",   "dict_state_flow_block", "dict_state_flow_connector", "main_setting"};
  return tables;
}

const utils::SqlRestrictedColumns& DeniedColumnWords() {
  static const utils::SqlRestrictedColumns words = {{"main_setting", {"Value", "token", "secret", "key"}}};
  return words;
}

std::pair<utils::SqlParams, std::string> ParseArgsByJson(std::string_view text) {
  utils::SqlParams out;
  if (text.empty()) return {out, {}};
  std::vector<std::map<std::string, std::string>> list;
  if (orm::Error e = orm::json::Decode(text, list)) return {utils::SqlParams{}, e.message()};
  for (const auto& entry : list) {
    auto member = [&](const char* key) {
      auto it = entry.find(key);
      return it == entry.end() ? std::string() : it->second;
    };
    const std::string name = member("name");
    const std::string type = member("type");
    const std::string value = member("value");
    if (type == "int") out[name] = ParseInt(value);
    else if (type == "float") out[name] = ParseFloat(value);
    else if (type == "bool") out[name] = ParseBool(value);
    else if (type == "string" || type == "date" || type.empty()) out[name] = value;
  }
  return {out, {}};
}

StoredData ParseDataByJson(std::string_view text) {
  StoredData out;
  if (text.empty()) return out;
  response::DatasourceQuerySql stored;
  if (orm::Error e = orm::json::Decode(text, stored)) {
    out.error = e.message();
    return out;
  }
  if (stored.Columns) out.columns = std::move(*stored.Columns);
  if (stored.Rows) out.rows = std::move(*stored.Rows);
  return out;
}

std::pair<bool, std::string> ValidSqlByExplain(orm::Session& db, std::string_view sql, const utils::SqlParams& params) {
  if (Lower(Trim(sql)).rfind("select", 0) != 0) return {false, "Only SELECT statements are allowed"};
  const utils::SqlPlaceholders bound = utils::PlaceholdersFor(sql, params);
  std::vector<orm::Value> args;
  for (const std::string& name : bound.names) args.push_back(ToValue(params.at(name)));
  const std::string explain = "EXPLAIN " + bound.text;
  std::vector<std::string> plan_tables;  // the "table" of every plan row that reads one
  orm::Error e = db.Query(explain, args, [&](orm::Row row) -> orm::Error {
    for (const orm::Cell& c : row)
      if (c.name == "table" && !c.IsNull()) plan_tables.push_back(c.Text());
    return {};
  });
  if (e) {
    GlobalLogger->Error("EXPLAIN sql err:" + e.message(), {{"sql", explain}});
    return {false, "SQL syntax error: " + e.message()};
  }

  // Aliases stand for the tables that the statement names.
  const utils::sqlcheck::SqlParse parse = utils::sqlcheck::ParseSelect(Trim(sql));
  auto table_of = [&](const std::string& shown) {
    for (const auto& t : parse.tables)
      if (t.alias == shown) return t.name;
    return shown;
  };
  for (const std::string& shown : plan_tables) {
    // Derived tables, subquery results and unions: their own tables have rows of their own.
    if (!shown.empty() && shown.front() == '<') continue;
    const std::string table = table_of(shown);
    if (IsDeniedTable(table) || !utils::FindReportTable(table)) return {false, "Table " + table + " is not allowed"};
  }
  for (const auto& c : parse.columns) {
    if (c.quoted_text) continue;
    std::string table = c.qualifier.empty() ? (parse.tables.empty() ? std::string() : parse.tables.front().name)
                                            : table_of(c.qualifier);
    bool denied = HasHiddenWord(c.name);
    for (const auto& t : parse.tables) denied = denied || IsDeniedWord(t.name, c.name);
    if (const utils::ReportTable* report = utils::FindReportTable(table))
      denied = denied || !utils::IsReportColumn(*report, c.name);
    if (denied) return {false, "Query to restricted field " + c.name + " in table " + table + " is not allowed"};
  }
  return {true, "SQL is valid"};
}

QuerySqlResult QuerySql(orm::Session* db, std::string_view sql, const utils::SqlParams& params) {
  return QuerySql(db, sql, params, ReportLimitsFromConfig());
}

QuerySqlResult QuerySql(orm::Session* db, std::string_view sql, const utils::SqlParams& params,
                        const ReportLimits& limits) {
  QuerySqlResult out;
  if (sql.empty()) {
    out.msg = "sql is empty";
    return out;
  }
  std::string unavailable;
  orm::Session* run = db ? db : ReportDb(&unavailable);
  if (!run) {
    out.msg = unavailable;
    return out;
  }
  utils::SqlCheckResult checked = utils::ValidSql(sql, params, DeniedTables(), DeniedColumnWords(), DatabaseOf(*run));
  if (!checked.passed) {
    out.msg = checked.message;
    return out;
  }
  if (auto [passed, message] = ValidSqlByExplain(*run, sql, params); !passed) {
    out.msg = message;
    return out;
  }

  const utils::SqlPlaceholders bound = utils::PlaceholdersFor(sql, params);
  std::vector<orm::Value> args;
  for (const std::string& name : bound.names) args.push_back(ToValue(params.at(name)));
  std::map<std::string, boost::json::value> row_read;
  orm::Error e = RunReportStatement(*run, bound.text, args, limits, [&](orm::Row row) -> orm::Error {
    row_read.clear();
    for (const orm::Cell& c : row) row_read[std::string(c.name)] = CellJson(c);
    out.rows.push_back(row_read);
    return {};
  });
  if (e && e.message() == RowCapMessage(limits.max_rows)) {
    // The rows read up to the cap go with the message, as after a row that
    // cannot be read.
    GlobalLogger->Error("db.ScanRows err:" + e.message(), {Field::Json("row", RowJson(row_read))});
    out.msg = e.message();
    return out;
  }
  if (e) {
    GlobalLogger->Error("db.Raw(sql).Rows() err:" + e.message(), {{"sql", std::string(sql)}});
    out.rows.clear();
    out.msg = e.message();
    return out;
  }
  if (!out.rows.empty()) {
    for (const auto& [name, value] : out.rows.front()) out.columns.push_back({{"dataIndex", name}, {"title", name}});
  }
  return out;
}

response::DatasourceQuerySql ToResponse(QuerySqlResult result) {
  response::DatasourceQuerySql out;
  out.Columns = std::move(result.columns);
  out.Rows = std::move(result.rows);
  out.Msg = std::move(result.msg);
  return out;
}

std::pair<std::vector<std::string>, orm::Error> GetTables(orm::Session& db) {
  std::vector<std::string> tables;
  orm::Error e = db.Query("show full tables", {}, [&](orm::Row row) -> orm::Error {
    if (row.size() < 2 || row[0].IsNull()) return {};
    if (row[1].Text() == "VIEW") return {};
    tables.push_back(row[0].Text());
    return {};
  });
  if (e) {
    GlobalLogger->Error("global.OrmDb.Raw(sql).Rows() err:" + e.message(), {{"sql", "show full tables"}});
    tables.clear();
  }
  return {tables, e};
}

std::pair<std::vector<model::TableColumn>, orm::Error> GetColumns(orm::Session& db, std::string_view table) {
  std::vector<model::TableColumn> columns;
  orm::Error e = db.Query("show full columns from  " + orm::Quote(table), {}, [&](orm::Row row) -> orm::Error {
    model::TableColumn c;
    for (const orm::Cell& cell : row) {
      const std::string text = cell.IsNull() ? std::string() : cell.Text();
      if (cell.name == "Field") c.Field = text;
      else if (cell.name == "Type") c.Type = text;
      else if (cell.name == "Collation") c.Collation = text;
      else if (cell.name == "Null") c.Null = text;
      else if (cell.name == "Key") c.Key = text;
      else if (cell.name == "Default") c.Default = text;
      else if (cell.name == "Extra") c.Extra = text;
      else if (cell.name == "Privileges") c.Privileges = text;
      else if (cell.name == "Comment") c.Comment = text;
    }
    columns.push_back(std::move(c));
    return {};
  });
  return {columns, e};
}

namespace {

std::vector<model::DbTableFields> BuildCatalogue(orm::Session& db) {
  std::vector<model::DbTableFields> out;
  for (const std::string& table : GetTables(db).first) {
    if (IsDeniedTable(table)) continue;
    // Only the tables and columns that reports may read are offered.
    const utils::ReportTable* report = utils::FindReportTable(table);
    if (!report) continue;
    model::DbTableFields entry;
    entry.Table = table;
    auto [columns, error] = GetColumns(db, table);
    if (error) GlobalLogger->Error(" global.OrmDb.ScanRows err:" + error.message());
    for (auto& c : columns) {
      if (IsDeniedWord(table, c.Field) || HasHiddenWord(c.Field) || !utils::IsReportColumn(*report, c.Field)) continue;
      entry.Columns.push_back(std::move(c));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::vector<model::DbTableFields> LoadTablesFields(orm::Session& db) {
  std::vector<model::DbTableFields> catalogue = BuildCatalogue(db);
  auto redis = GlobalRedis;
  if (!redis) return catalogue;
  RedisReply r = redis->Command({"SET", std::string(kTablesFieldsKey), orm::json::Encode(catalogue)});
  if (!r.ok()) {
    GlobalLogger->Error("LoadTablesFields SetCache err:" + r.str, {{"key", std::string(kTablesFieldsKey)}});
    return {};
  }
  return catalogue;
}

std::vector<model::DbTableFields> GetTablesFields(orm::Session& db) {
  if (auto redis = GlobalRedis) {
    RedisReply r = redis->Command({"GET", std::string(kTablesFieldsKey)});
    std::vector<model::DbTableFields> cached;
    if (r.ok() && r.type == RedisReply::Type::kString && !orm::json::Decode(r.str, cached)) return cached;
  }
  return LoadTablesFields(db);
}

}  // namespace morvane::service
