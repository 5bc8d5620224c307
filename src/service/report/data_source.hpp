#pragma once

// SQL data sources of report charts: running a user's SELECT statement with
// named parameters, reading the stored result of a static data source, and the
// catalogue of tables and columns that the report designer offers (kept in
// Redis under "global/tables_fields").
//
// A statement runs for one project and reads only that project's rows. It
// passes the SQL check (utils/sqlcheck) and the check of the columns it names,
// then every table it reads is replaced by that table's view of the project's
// rows (utils/sqlcheck/scoped_sql.hpp), and that text runs on the report
// account's connection (data_source_account.hpp) in a read-only transaction
// under the statement time limit, its scope row written for it and its
// parameters bound as values in place of ":name" and "@name". The account may
// read nothing but the views, so the server itself refuses whatever the
// checks let by. A text that the server cannot compile is refused, before it
// runs, with "SQL syntax error: " and the reason, as the plan check (EXPLAIN,
// which the account cannot run on views) answered it.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orm/db.hpp"
#include "records/report_workflow.hpp"
#include "records/response/project.hpp"
#include "service/report/data_source_account.hpp"
#include "utils/sqlcheck/valid_sql.hpp"

namespace morvane::orm::json {
class Writer;
}

namespace morvane::service {

// The tables that no statement may read, and the column words denied per
// table; fixed at start.
const std::vector<std::string>& DeniedTables();
const utils::SqlRestrictedColumns& DeniedColumnWords();

// A cell of a statement's row as the answer holds it: a number, a text (a
// date-time in RFC 3339) or null.
boost::json::value CellJson(const orm::Cell& c);

using DatasourceColumns = std::vector<std::map<std::string, std::string>>;
using DatasourceRows = std::vector<std::map<std::string, boost::json::value>>;

// Where the answer of a statement goes as it is read: the names of the
// answer's columns once, before the first row (each name once, in the order
// of the statement, without the columns that hold credentials), then each
// row's cells in the order of those names. A statement that gives no row
// calls neither.
class QueryRows {
 public:
  virtual ~QueryRows() = default;
  virtual void Columns(const std::vector<std::string>& names) = 0;
  virtual void Row(const std::vector<const orm::Cell*>& cells) = 0;
};

// Checks and runs the statement on the rows of the project, handing its rows
// to `out` as they are read. A null handle means the report account's
// connection; the scope row is written by the application's (GlobalDB). The
// message is empty on success, else the refusal or failure; rows handed over
// before a failure (a row that cannot be read, the time limit, the row cap)
// stay handed over.
std::string RunQuerySql(orm::Session* db, std::uint64_t project_id, std::string_view sql,
                        const utils::SqlParams& params, const ReportLimits& limits, QueryRows& out);

// The answer of a statement as the answer record DatasourceQuerySql
// ({"columns", "rows", "msg"}), on the report account's connection with the
// configured limits. Each row is written as it is read, so that a large
// result holds no more than one row in memory beside the answer's text.
void WriteQuerySql(orm::json::Writer& w, std::uint64_t project_id, std::string_view sql,
                   const utils::SqlParams& params);
// The same on the handle (null: the report account's) with the limits given.
void WriteQuerySql(orm::json::Writer& w, orm::Session* db, std::uint64_t project_id, std::string_view sql,
                   const utils::SqlParams& params, const ReportLimits& limits);

struct QuerySqlResult {
  DatasourceColumns columns;
  DatasourceRows rows;
  std::string msg;  // empty on success, else the refusal or failure
};

// The same answer collected (for callers that need the rows themselves).
QuerySqlResult QuerySql(orm::Session* db, std::uint64_t project_id, std::string_view sql,
                        const utils::SqlParams& params);
// The same with the limits given (tests, callers with their own limits).
QuerySqlResult QuerySql(orm::Session* db, std::uint64_t project_id, std::string_view sql,
                        const utils::SqlParams& params, const ReportLimits& limits);

// The check of the server's plan: (passed, message), on a handle that may
// read the tables themselves. The plan is read under the limits (a read-only
// transaction with the time limit) and every row of it is checked: no table
// outside the report catalogue; then the columns, as ReadColumnsRefusal.
std::pair<bool, std::string> ValidSqlByExplain(orm::Session& db, std::string_view sql,
                                               const utils::SqlParams& params = {},
                                               const ReportLimits& limits = {});
// Why the statement may not run for the columns it names anywhere: one that
// holds a credential, or that the table it may belong to keeps back; empty
// when none does.
std::string ReadColumnsRefusal(const utils::sqlcheck::SqlParse& parse);

// The posted or stored parameter list; an empty text gives an empty map.
// The error text is empty when the text decoded.
std::pair<utils::SqlParams, std::string> ParseArgsByJson(std::string_view text);

// The stored result of a static data source: (columns, rows, error text).
struct StoredData {
  DatasourceColumns columns;
  DatasourceRows rows;
  std::string error;
};
StoredData ParseDataByJson(std::string_view text);

// The answer of QuerySql as the response record.
response::DatasourceQuerySql ToResponse(QuerySqlResult result);

// The catalogue, from Redis when it is there, else built (and stored); the
// first from the main connection.
std::vector<model::DbTableFields> GetTablesFields();
std::vector<model::DbTableFields> GetTablesFields(orm::Session& db);
// Builds the catalogue and stores it under "global/tables_fields"; a failed
// store gives an empty catalogue.
std::vector<model::DbTableFields> LoadTablesFields(orm::Session& db);
// The base tables of the current database (views left out) and the listing error.
std::pair<std::vector<std::string>, orm::Error> GetTables(orm::Session& db);
// The full column listing of one table and the last error met.
std::pair<std::vector<model::TableColumn>, orm::Error> GetColumns(orm::Session& db, std::string_view table);

inline constexpr std::string_view kTablesFieldsKey = "global/tables_fields";

}  // namespace morvane::service
