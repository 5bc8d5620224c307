/*
 * Runs the SELECT statements of reports and gives back rows, a message, or both. RunQuerySql takes
 * a statement through the text check, the parse and the column check, rewrites it onto the views
 * of its project, and only then binds the parameters and runs it within limits. It hands rows one
 * by one to a QueryRows receiver, which either collects them in memory or writes them straight
 * into a JSON answer. The deny lists and the list of report tables also decide what the catalogue
 * of tables and columns offers; that catalogue is cached in Redis. Stored parameters and stored
 * results are decoded from JSON here as well.
 */
#include "service/report/data_source.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "dao/database_info.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "global/redis.hpp"
#include "orm/json.hpp"
#include "orm/json_writer.hpp"
#include "utils/sqlcheck/report_tables.hpp"
#include "utils/sqlcheck/scoped_sql.hpp"
#include "utils/sqlcheck/sql_lexer.hpp"
#include "utils/sqlcheck/sql_parser.hpp"
#include "utils/convert.hpp"

namespace morvane::service {
namespace {

// A fixed set that does not depend on the locale and, unlike std::isspace, takes a negative char
// without a cast.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the same text and lives no longer than that text; a blank text gives
// an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The words that mark a credential column, compared case-sensitively.
bool HasHiddenWord(std::string_view column) {
  // The word may stand anywhere in the name, so reset_token_at is caught by token.
  for (std::string_view word : {"password", "token", "secret"})
    if (column.find(word) != std::string_view::npos) return true;
  return false;
}

// In contrast to HasHiddenWord, the whole name has to equal a listed word, and just for the table
// it is listed under. A table without an entry denies nothing here.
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

// The whole text has to be a decimal number that fits 64 bits, otherwise the result is 0: 12 and
// +5 are read as such, while 12x, a leading space, an empty text and 9223372036854775808 give 0.
std::int64_t ParseInt(std::string_view text) {
  // from_chars accepts a minus sign but no plus sign, so the plus is taken off by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that does not fit and reports no error, so 12x would
  // pass as 12 without the comparison of end.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return v;
}

// Follows the rule of ParseInt: text that is not a number as a whole, or is out of range such as
// 1e999, gives 0. Leading white space is refused up front because strtod would skip it.
double ParseFloat(std::string_view text) {
  if (text.empty() || IsSpace(text.front())) return 0;
  // strtod needs a terminating zero, which a string_view does not promise.
  std::string copy(text);
  char* end = nullptr;
  // strtod sets errno on failure but does not reset it on success, so an older ERANGE would
  // otherwise spoil a good value.
  errno = 0;
  double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || errno == ERANGE) return 0;
  return v;
}

// Whatever is not in the list, such as yes or an empty text, counts as false and not as an error.
bool ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (text == t) return true;
  return false;
}

orm::Value ToValue(const utils::SqlParamValue& p) {
  return std::visit(
      [](const auto& v) -> orm::Value {
        using T = std::decay_t<decltype(v)>;
        // Both the empty value and a value of some other type are bound as SQL NULL. The test is
        // made at compile time, so the conversion in the other branch is not compiled for these
        // two types.
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, utils::SqlOtherValue>) return nullptr;
        else return orm::Value(v);
      },
      p);
}


std::string RestrictedField(const std::string& column, const std::string& table) {
  return "Query to restricted field " + column + " in table " + table + " is not allowed";
}

// Plan rows read at most: a statement names at most kMaxStatementTables
// tables, each with a row or two of its own.
constexpr std::int64_t kMaxPlanRows = 1000;

std::string DatabaseOf(orm::Session& db) {
  std::string name;
  if (db.CurrentDatabase(name)) name.clear();
  return name;
}

// A name that the plan or a column's qualifier shows stands for every table
// of the statement with that alias or name (the same alias may name different
// tables in different subqueries); one that names none stands for itself.
std::vector<std::string> TablesNamed(const utils::sqlcheck::SqlParse& parse, const std::string& shown) {
  std::vector<std::string> out;
  // The alias is compared exactly, the table name without regard to case. If a stands for issue in
  // the outer query and for project in a subquery, the name a gives both tables.
  for (const auto& t : parse.tables)
    if (t.alias == shown || utils::sqlcheck::EqualsIgnoreCase(t.name, shown)) out.push_back(t.name);
  // The answer is never empty: an unknown name comes back as itself, so the caller's table check
  // still sees it.
  if (out.empty()) out.push_back(shown);
  return out;
}

// The table whose view the server's error names, when the failure is that
// the view is missing or not granted (the set-up could not scope the table);
// empty otherwise.
std::string UnscopedTableOf(const orm::Error& e, const utils::ScopedStatement& scoped) {
  constexpr unsigned kNoSuchTable = 1146, kTableAccessDenied = 1142;
  // Other failures may quote a view's name too, and those must keep their own message.
  if (e.server_errno() != kNoSuchTable && e.server_errno() != kTableAccessDenied) return {};
  const std::string& text = e.message();
  for (const auto& v : scoped.views) {
    for (std::size_t at = text.find(v.view); at != std::string::npos; at = text.find(v.view, at + 1)) {
      const std::size_t after = at + v.view.size();
      // The hit counts when the name ends there, so a view v_1 is not found inside v_12. Otherwise
      // the search goes on one character further.
      if (after == text.size() || !utils::sqlcheck::IsNameChar(static_cast<unsigned char>(text[after]))) return v.table;
    }
  }
  return {};
}

}  // namespace

// Signed and unsigned integers stay apart, so a value above the signed 64-bit range is kept. Text
// is taken by its length, zero bytes included, and times become RFC 3339 text. WriteCell must give
// the same forms.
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

// Built at the first call and kept until the program ends, so the reference can be held. The
// statement check, the plan check and the catalogue all use this list, so one entry takes effect
// in all three.
const std::vector<std::string>& DeniedTables() {
  static const std::vector<std::string> tables = {
      "dict_command",        "dict_issue_ui",          "dict_issue_ui_scheme",      "dict_issue_ui_tab", "dict_rule",
      "dict_rule_trigger",   "dict_state_flow_block", "dict_state_flow_connector", "main_setting"};
  return tables;
}

// Words listed under a table hold for that table alone; words that mark credentials in general are
// tested by HasHiddenWord and IsCredentialColumn.
const utils::SqlRestrictedColumns& DeniedColumnWords() {
  static const utils::SqlRestrictedColumns words = {{"main_setting", {"Value", "token", "secret", "key"}}};
  return words;
}

// Takes a list of objects whose members are strings: name n, type int and value 5 give the
// parameter n with the integer 5. An empty text means no parameters, and one that cannot be
// decoded gives none together with the decoder's message. If a name occurs twice, the later entry
// wins.
std::pair<utils::SqlParams, std::string> ParseArgsByJson(std::string_view text) {
  utils::SqlParams out;
  if (text.empty()) return {out, {}};
  std::vector<std::map<std::string, std::string>> list;
  if (orm::Error e = orm::json::Decode(text, list)) return {utils::SqlParams{}, e.message()};
  for (const auto& entry : list) {
    // A missing member reads as an empty string, so an entry without a type is a string, and an
    // int without a value is 0.
    auto member = [&](const char* key) {
      auto it = entry.find(key);
      return it == entry.end() ? std::string() : it->second;
    };
    const std::string name = member("name");
    const std::string type = member("type");
    const std::string value = member("value");
    // A date travels as text. An entry whose type is not in this chain sets no parameter at all.
    if (type == "int") out[name] = ParseInt(value);
    else if (type == "float") out[name] = ParseFloat(value);
    else if (type == "bool") out[name] = ParseBool(value);
    else if (type == "string" || type == "date" || type.empty()) out[name] = value;
  }
  return {out, {}};
}

// Absent columns or rows leave their list empty, and a text that cannot be decoded sets just the
// error. The message stored with the result is not taken over.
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

// Asks the server for the plan and checks the tables it shows, then checks the columns found by
// the parse. A refusal and a failed EXPLAIN look alike to the caller: false with the reason.
std::pair<bool, std::string> ValidSqlByExplain(orm::Session& db, std::string_view sql, const utils::SqlParams& params,
                                               const ReportLimits& limits) {
  // rfind with position 0 compares at the front only, so it is a prefix test and does not search
  // the rest of the statement.
  if (utils::LowerAscii(Trim(sql)).rfind("select", 0) != 0) return {false, "Only SELECT statements are allowed"};
  const utils::SqlPlaceholders bound = utils::PlaceholdersFor(sql, params);
  std::vector<orm::Value> args;
  for (const std::string& name : bound.names) args.push_back(ToValue(params.at(name)));
  const std::string explain = "EXPLAIN " + bound.text;
  // Every row of the plan is read: a row that reads no table (a constant, a
  // subquery in the select list) ends nothing.
  std::vector<std::string> plan_tables;
  // The caller's row cap is meant for answers, and a small one would make a longer plan fail; the
  // other limits are kept as given.
  ReportLimits plan_limits = limits;
  plan_limits.max_rows = kMaxPlanRows;
  orm::Error e = RunReportStatement(db, explain, args, plan_limits, [&](orm::Row row) -> orm::Error {
    for (const orm::Cell& c : row)
      if (c.name == "table" && !c.IsNull()) plan_tables.push_back(c.Text());
    return {};
  });
  if (e) {
    GlobalLogger->Error("EXPLAIN sql err:" + e.message(), {{"sql", explain}});
    return {false, "SQL syntax error: " + e.message()};
  }

  // The plan shows a table under its alias: from issue i appears there as i. The parse is needed
  // to get back to the name issue, which the lists know.
  const utils::sqlcheck::SqlParse parse = utils::sqlcheck::ParseSelect(Trim(sql));
  for (const std::string& shown : plan_tables) {
    // Derived tables, subquery results and unions: their own tables have rows of their own.
    if (!shown.empty() && shown.front() == '<') continue;
    // One shown name can mean several tables, and each of them has to pass both tests.
    for (const std::string& table : TablesNamed(parse, shown))
      if (IsDeniedTable(table) || !utils::FindReportTable(table)) return {false, "Table " + table + " is not allowed"};
  }
  if (std::string why = ReadColumnsRefusal(parse); !why.empty()) return {false, why};
  return {true, "SQL is valid"};
}

// Gives the first refusal found, or an empty string when there is none. ValidSqlByExplain and
// RunQuerySql both call it, so a column refused when a statement is checked is also refused when
// it runs.
std::string ReadColumnsRefusal(const utils::sqlcheck::SqlParse& parse) {
  // Every column reference, wherever it stands (select list, conditions,
  // joins, grouping, ordering, subqueries), against the tables it may belong
  // to: its qualifier's, or every table of the statement when it has none.
  std::vector<std::string> all_tables;
  for (const auto& t : parse.tables) all_tables.push_back(t.name);
  for (const auto& c : parse.columns) {
    if (c.quoted_text) continue;
    // One candidate that does not allow the name is enough for a refusal. Writing the qualifier
    // narrows the test to the tables it can stand for.
    const std::vector<std::string> candidates = c.qualifier.empty() ? all_tables : TablesNamed(parse, c.qualifier);
    const std::string first = candidates.empty() ? std::string() : candidates.front();
    // Comes before the loop over the tables, so it also holds when there is no candidate; the
    // message then has an empty table name.
    if (utils::IsCredentialColumn(c.name)) return RestrictedField(c.name, first);
    for (const std::string& table : candidates) {
      // A table that is no report table is not refused at this point, since only columns are
      // judged here; ValidSqlByExplain refuses such tables by the names in the plan.
      const utils::ReportTable* report = utils::FindReportTable(table);
      if (IsDeniedWord(table, c.name) || (report && !utils::IsReportColumn(*report, c.name)))
        return RestrictedField(c.name, table);
    }
  }
  return {};
}

namespace {

// The columns of the answer and where their values stand in a result row:
// each name once at its first place, its value the last cell of that name (a
// row is a map from names to values), credential columns left out.
struct AnswerColumns {
  // names and cells run in step: the value for names[i] stands in cell cells[i] of the row.
  std::vector<std::string> names;
  std::vector<std::size_t> cells;

  // A result with the columns a, b, a gives the names a, b and the cells 2, 1: a keeps its first
  // place but takes its value from the last cell.
  explicit AnswerColumns(orm::Row row) {
    for (std::size_t k = 0; k < row.size(); ++k) {
      const std::string name(row[k].name);
      // This tests the names of the result, which an alias in the statement may have set, whereas
      // ReadColumnsRefusal tests the columns that are read.
      if (utils::IsCredentialColumn(name)) continue;
      auto known = std::find(names.begin(), names.end(), name);
      if (known != names.end()) {
        cells[static_cast<std::size_t>(known - names.begin())] = k;
        continue;
      }
      names.push_back(name);
      cells.push_back(k);
    }
  }
};

}  // namespace

// Returns an empty string on success and otherwise the reason. The steps before RunReportStatement
// return at their first failure, so the caller's statement is sent only when they have all passed.
// The receiver gets the column names once, before the first row; for a result without rows it is
// not called at all.
std::string RunQuerySql(orm::Session* db, std::uint64_t project_id, std::string_view sql,
                        const utils::SqlParams& params, const ReportLimits& limits, QueryRows& out) {
  if (sql.empty()) return "sql is empty";
  std::string unavailable;
  // A session passed in takes precedence; without one ReportDb supplies it, or gives null and puts
  // the reason in unavailable.
  orm::Session* run = db ? db : ReportDb(&unavailable);
  if (!run) return unavailable;
  // Needed even when the caller brings a session, because the scope built below points to the
  // application database.
  if (!GlobalDB) return "The report database account is not set up: no application database";
  const std::string database = DatabaseOf(*run);
  utils::SqlCheckResult checked = utils::ValidSql(sql, params, DeniedTables(), DeniedColumnWords(), database);
  if (!checked.passed) return checked.message;
  // What ran before as the statement runs now: trimmed of the white space
  // around it, which means nothing.
  const std::string_view text = Trim(sql);
  const utils::sqlcheck::SqlParse parse = utils::sqlcheck::ParseSelect(text);
  if (!parse.error.empty()) return "Failed to parse SQL: " + parse.error;
  if (std::string why = ReadColumnsRefusal(parse); !why.empty()) return why;
  // The views that replace the tables are listed in scoped, which is needed again after the run to
  // lead an error about a view back to its table.
  const utils::ScopedStatement scoped = utils::ScopeStatement(text, parse, database);
  if (!scoped.error.empty()) return scoped.error;

  // Taken from the rewritten text and not from sql: that is what runs, and the arguments have to
  // match its placeholders in number and order.
  const utils::SqlPlaceholders bound = utils::PlaceholdersFor(scoped.text, params);
  std::vector<orm::Value> args;
  for (const std::string& name : bound.names) args.push_back(ToValue(params.at(name)));
  std::optional<AnswerColumns> columns;
  // Reused from row to row. The pointers lead into the current row, so a receiver has to use or
  // copy the values before its Row returns.
  std::vector<const orm::Cell*> cells;
  std::int64_t read = 0;
  // Scoped also when it reads no table: whatever it reaches, it reaches
  // through the views of its own project.
  const ReportScope scope{project_id, GlobalDB.get(), database};
  orm::Error e = RunReportStatement(
      *run, bound.text, args, limits,
      [&](orm::Row row) -> orm::Error {
        if (!columns) {
          columns.emplace(row);
          out.Columns(columns->names);
        }
        cells.clear();
        for (std::size_t k : columns->cells) cells.push_back(&row[k]);
        out.Row(cells);
        ++read;
        return {};
      },
      &scope);
  if (!e) return {};
  // Tried before the general case, since the server's text names a view that the writer of the
  // report never typed; the message names the table instead.
  if (std::string table = UnscopedTableOf(e, scoped); !table.empty()) return utils::UnscopedTableMessage(table);
  if (read > 0) {
    // Rows were read: the failure (the row cap, the time limit, a row that
    // cannot be read) comes after them, and they stay in the answer.
    GlobalLogger->Error("db.ScanRows err:" + e.message(), {{"row", read}});
  } else {
    GlobalLogger->Error("db.Raw(sql).Rows() err:" + e.message(), {{"sql", std::string(sql)}});
  }
  // Also returned when rows were handed out, so an answer can hold rows and a message at the same
  // time.
  return e.message();
}

namespace {

// Writes into a result owned by the caller, which has to outlive this object. The names are copied
// because Row receives cells alone and matches them by position.
class CollectedRows : public QueryRows {
 public:
  explicit CollectedRows(QuerySqlResult& out) : out_(out) {}
  void Columns(const std::vector<std::string>& names) override {
    names_ = names;
    for (const std::string& name : names) out_.columns.push_back({{"dataIndex", name}, {"title", name}});
  }
  void Row(const std::vector<const orm::Cell*>& cells) override {
    // Each row is a map sorted by name, so the order of the statement's columns survives only in
    // out_.columns.
    std::map<std::string, boost::json::value>& row = out_.rows.emplace_back();
    for (std::size_t k = 0; k < cells.size(); ++k) row[names_[k]] = CellJson(*cells[k]);
  }

 private:
  QuerySqlResult& out_;
  std::vector<std::string> names_;
};

// The counterpart of CellJson for the streamed answer, without a JSON value in between. A change
// to one form belongs in both, or the same query would show different values in the two kinds of
// answer.
void WriteCell(orm::json::Writer& w, const orm::Cell& c) {
  switch (c.kind) {
    case orm::Cell::Kind::kNull: w.Null(); return;
    case orm::Cell::Kind::kInt: w.Int(c.i); return;
    case orm::Cell::Kind::kUInt: w.Uint(c.u); return;
    case orm::Cell::Kind::kDouble: w.Double(c.d); return;
    case orm::Cell::Kind::kText: w.String(c.text); return;
    case orm::Cell::Kind::kTime: w.String(c.time.Rfc3339()); return;
  }
  w.Null();
}

// Writes "columns" and opens "rows" at the first row, so that every row goes
// straight into the answer.
class WrittenRows : public QueryRows {
 public:
  explicit WrittenRows(orm::json::Writer& w) : w_(w) {}
  void Columns(const std::vector<std::string>& names) override {
    names_ = names;
    w_.Key("columns");
    w_.BeginArray();
    for (const std::string& name : names) {
      w_.BeginObject();
      w_.Key("dataIndex");
      w_.String(name);
      w_.Key("title");
      w_.String(name);
      w_.EndObject();
    }
    w_.EndArray();
    w_.Key("rows");
    w_.BeginArray();
    open_ = true;
  }
  // Relies on Columns having been called before, which sets the names and opens the list that this
  // object goes into. RunQuerySql keeps that order.
  void Row(const std::vector<const orm::Cell*>& cells) override {
    w_.BeginObject();
    for (std::size_t k = 0; k < cells.size(); ++k) {
      w_.Key(names_[k]);
      WriteCell(w_, *cells[k]);
    }
    w_.EndObject();
  }
  // Ends the lists: empty ones when no row came.
  void Finish() {
    // After at least one row only the list of rows is still open. Without any, neither key has
    // been written yet, so both are added here and the answer has the same members either way.
    if (open_) {
      w_.EndArray();
      return;
    }
    w_.Key("columns");
    w_.BeginArray();
    w_.EndArray();
    w_.Key("rows");
    w_.BeginArray();
    w_.EndArray();
  }

 private:
  orm::json::Writer& w_;
  std::vector<std::string> names_;
  bool open_ = false;
};

}  // namespace

// Passes no session, so RunQuerySql asks ReportDb for one, and takes the limits from the
// configuration.
void WriteQuerySql(orm::json::Writer& w, std::uint64_t project_id, std::string_view sql,
                   const utils::SqlParams& params) {
  WriteQuerySql(w, nullptr, project_id, sql, params, ReportLimitsFromConfig());
}

// The message comes after the rows because it is known only once the last of them has been
// written. An empty statement gives two empty lists and the message sql is empty.
void WriteQuerySql(orm::json::Writer& w, orm::Session* db, std::uint64_t project_id, std::string_view sql,
                   const utils::SqlParams& params, const ReportLimits& limits) {
  w.BeginObject();
  WrittenRows rows(w);
  const std::string msg = RunQuerySql(db, project_id, sql, params, limits, rows);
  rows.Finish();
  w.Key("msg");
  w.String(msg);
  w.EndObject();
}

QuerySqlResult QuerySql(orm::Session* db, std::uint64_t project_id, std::string_view sql,
                        const utils::SqlParams& params) {
  return QuerySql(db, project_id, sql, params, ReportLimitsFromConfig());
}

// The receiver fills out by reference while the statement runs, and the message is added at the
// end. The whole result is held in memory here, unlike with WriteQuerySql.
QuerySqlResult QuerySql(orm::Session* db, std::uint64_t project_id, std::string_view sql,
                        const utils::SqlParams& params, const ReportLimits& limits) {
  QuerySqlResult out;
  CollectedRows rows(out);
  out.msg = RunQuerySql(db, project_id, sql, params, limits, rows);
  return out;
}

// Taken by value, so that a caller who moves the result in has its rows passed on without a copy.
response::DatasourceQuerySql ToResponse(QuerySqlResult result) {
  response::DatasourceQuerySql out;
  out.Columns = std::move(result.columns);
  out.Rows = std::move(result.rows);
  out.Msg = std::move(result.msg);
  return out;
}

// An error comes with an empty list, so a caller that looks at the list alone, as BuildCatalogue
// does, sees no tables.
std::pair<std::vector<std::string>, orm::Error> GetTables(orm::Session& db) {
  std::vector<std::string> tables;
  orm::Error e = dao::ReadTableNames(db, tables);
  if (e) {
    GlobalLogger->Error("global.OrmDb.Raw(sql).Rows() err:" + e.message(), {{"sql", "show full tables"}});
    tables.clear();
  }
  return {tables, e};
}

std::pair<std::vector<model::TableColumn>, orm::Error> GetColumns(orm::Session& db, std::string_view table) {
  std::vector<model::TableColumn> columns;
  orm::Error e = dao::ReadTableColumns(db, table, columns);
  return {columns, e};
}

namespace {

// A table is offered when it is not denied and is a report table, even if none of its columns
// remain.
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
    // A failed read is logged and does not end the loop: the table stays, with whatever columns
    // were read.
    if (error) GlobalLogger->Error(" global.OrmDb.ScanRows err:" + error.message());
    for (auto& c : columns) {
      // The deny list and the report columns are also what ReadColumnsRefusal goes by, so a column
      // offered here is not refused there on their account.
      if (IsDeniedWord(table, c.Field) || HasHiddenWord(c.Field) || !utils::IsReportColumn(*report, c.Field)) continue;
      entry.Columns.push_back(std::move(c));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

// Always reads the database and replaces the cached copy. Without Redis the catalogue is returned
// and nothing is cached.
std::vector<model::DbTableFields> LoadTablesFields(orm::Session& db) {
  std::vector<model::DbTableFields> catalogue = BuildCatalogue(db);
  auto redis = GlobalRedis;
  if (!redis) return catalogue;
  // No expiry is set, so GetTablesFields goes on serving this copy after a change to the tables or
  // the lists until this function runs again or the key is removed.
  RedisReply r = redis->Command({"SET", std::string(kTablesFieldsKey), orm::json::Encode(catalogue)});
  if (!r.ok()) {
    GlobalLogger->Error("LoadTablesFields SetCache err:" + r.str, {{"key", std::string(kTablesFieldsKey)}});
    return {};
  }
  return catalogue;
}

// Dereferences GlobalDB, so the application database must be set up even when the answer then
// comes from the cache.
std::vector<model::DbTableFields> GetTablesFields() { return GetTablesFields(*GlobalDB); }

// The cached copy is used when the reply is a string that decodes. A missing key, a failed command
// or an unreadable value leads to a fresh build, which also writes the key anew.
std::vector<model::DbTableFields> GetTablesFields(orm::Session& db) {
  if (auto redis = GlobalRedis) {
    RedisReply r = redis->Command({"GET", std::string(kTablesFieldsKey)});
    std::vector<model::DbTableFields> cached;
    if (r.ok() && r.type == RedisReply::Type::kString && !orm::json::Decode(r.str, cached)) return cached;
  }
  return LoadTablesFields(db);
}

}  // namespace morvane::service
