#pragma once

// SQL data sources of report charts: running a user's SELECT statement with
// named parameters, reading the stored result of a static data source, and the
// catalogue of tables and columns that the report designer offers (kept in
// Redis under "global/tables_fields").
//
// A statement passes the SQL check (utils/sqlcheck), then a check of the
// server's plan (EXPLAIN), and only then runs. Both the EXPLAIN and the
// statement run on the report account's connection (data_source_account.hpp):
// the text that was checked is the text that runs, its parameters bound as
// values in place of ":name" and "@name".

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

namespace morvane::service {

// The tables that no statement may read, and the column words denied per
// table; fixed at start.
const std::vector<std::string>& DeniedTables();
const utils::SqlRestrictedColumns& DeniedColumnWords();

using DatasourceColumns = std::vector<std::map<std::string, std::string>>;
using DatasourceRows = std::vector<std::map<std::string, boost::json::value>>;

struct QuerySqlResult {
  DatasourceColumns columns;
  DatasourceRows rows;
  std::string msg;  // empty on success, else the refusal or failure
};

// Checks and runs the statement. A null handle means the report account's
// connection. Refusals and failures are the message; nothing is thrown.
QuerySqlResult QuerySql(orm::Session* db, std::string_view sql, const utils::SqlParams& params);
// The same with the limits given (tests, callers with their own limits).
QuerySqlResult QuerySql(orm::Session* db, std::string_view sql, const utils::SqlParams& params,
                        const ReportLimits& limits);

// The check of the server's plan: (passed, message).
std::pair<bool, std::string> ValidSqlByExplain(orm::Session& db, std::string_view sql,
                                               const utils::SqlParams& params = {});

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

// The catalogue, from Redis when it is there, else built (and stored).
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
