#pragma once

// What the database server tells of itself and of the schema: its version, the
// character set of the current database (and the statement that changes it),
// the tables and the full column listing of a table. Each read runs on the
// session it is given.

#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"
#include "records/report_workflow.hpp"

namespace morvane::dao {

// The server's version text ("SELECT VERSION()").
orm::Error ReadServerVersion(orm::Session& db, std::string& out);
// The character set of the current database; the not-found error when the
// server shows none.
orm::Error ReadDatabaseCharacterSet(orm::Session& db, std::string& out);
// The statement that gives the database utf8mb4 (general collation), the
// name quoted; and the change itself.
std::string Utf8mb4Statement(std::string_view database);
orm::Error ChangeDatabaseToUtf8mb4(orm::Session& db, std::string_view database);
// The base tables of the current database, views left out.
orm::Error ReadTableNames(orm::Session& db, std::vector<std::string>& out);
// The full column listing of a table, appended; the columns read so far stay
// when the read fails. Its statement ("show full columns from"), the name
// quoted, is TableColumnsStatement.
std::string TableColumnsStatement(std::string_view table);
orm::Error ReadTableColumns(orm::Session& db, std::string_view table, std::vector<model::TableColumn>& out);

}  // namespace morvane::dao
