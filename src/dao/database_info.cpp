/*
 * Each function here sends one statement over the session it is given and copies the answer into
 * the caller's output, keeping nothing between calls. Table and database names go through the
 * statement builders, which quote them, because an identifier cannot be bound as a query argument.
 * Rows are taken apart in callbacks that run once per row.
 */
#include "dao/database_info.hpp"

namespace morvane::dao {

orm::Error ReadServerVersion(orm::Session& db, std::string& out) {
  return db.QueryValue("SELECT VERSION() AS version;", {}, out);
}

orm::Error ReadDatabaseCharacterSet(orm::Session& db, std::string& out) {
  // The row has the columns Variable_name and Value.
  bool found = false;
  orm::Error e = db.Query("show variables like 'character_set_database' ", {}, [&](orm::Row row) -> orm::Error {
    for (const orm::Cell& cell : row)
      if (cell.name == "Value") out = cell.Text();
    found = true;
    return {};
  });
  // A query that succeeds without a row would otherwise look like success with `out` unchanged.
  // The query's own error takes precedence.
  if (!e && !found) e = orm::Error::NotFound();
  return e;
}

std::string Utf8mb4Statement(std::string_view database) {
  return "ALTER DATABASE " + orm::Quote(database) + " CHARACTER SET `utf8mb4` COLLATE `utf8mb4_general_ci`";
}

orm::Error ChangeDatabaseToUtf8mb4(orm::Session& db, std::string_view database) {
  return db.Exec(Utf8mb4Statement(database));
}

orm::Error ReadTableNames(orm::Session& db, std::vector<std::string>& out) {
  return db.Query("show full tables", {}, [&](orm::Row row) -> orm::Error {
    // The server gives the name first and the table type second. A row without both, or with a
    // NULL name, is skipped and reading goes on.
    if (row.size() < 2 || row[0].IsNull()) return {};
    if (row[1].Text() == "VIEW") return {};
    out.push_back(row[0].Text());
    return {};
  });
}

std::string TableColumnsStatement(std::string_view table) { return "show full columns from  " + orm::Quote(table); }

orm::Error ReadTableColumns(orm::Session& db, std::string_view table, std::vector<model::TableColumn>& out) {
  return db.Query(TableColumnsStatement(table), {}, [&](orm::Row row) -> orm::Error {
    model::TableColumn& col = out.emplace_back();
    for (const orm::Cell& c : row) {
      // NULL becomes empty text, so a column without a default and one whose default is the empty
      // string look the same in Default.
      const std::string v = c.IsNull() ? std::string() : c.Text();
      if (c.name == "Field") col.Field = v;
      else if (c.name == "Type") col.Type = v;
      else if (c.name == "Collation") col.Collation = v;
      else if (c.name == "Null") col.Null = v;
      else if (c.name == "Key") col.Key = v;
      else if (c.name == "Default") col.Default = v;
      else if (c.name == "Extra") col.Extra = v;
      else if (c.name == "Privileges") col.Privileges = v;
      else if (c.name == "Comment") col.Comment = v;
    }
    return {};
  });
}

}  // namespace morvane::dao
