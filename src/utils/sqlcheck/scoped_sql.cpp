#include "utils/sqlcheck/scoped_sql.hpp"

#include <algorithm>
#include <string>

#include "utils/sqlcheck/report_tables.hpp"

namespace morvane::utils {

std::string UnscopedTableMessage(std::string_view table) {
  return "Table " + std::string(table) + " is not allowed: its rows cannot be limited to the project";
}

ScopedStatement ScopeStatement(std::string_view statement, const sqlcheck::SqlParse& parse,
                               std::string_view database) {
  ScopedStatement out;
  if (!parse.error.empty()) {
    out.error = "Failed to parse SQL: " + parse.error;
    return out;
  }
  struct Edit {
    sqlcheck::SqlSpan span;
    std::string text;
  };
  std::vector<Edit> edits;
  for (const sqlcheck::SqlTableRef& t : parse.tables) {
    const ReportTable* table = FindReportTable(t.name);
    if (!table || (!t.database.empty() && t.database != database)) {
      out.error = UnscopedTableMessage(t.database.empty() ? t.name : t.database + "." + t.name);
      return out;
    }
    const std::string view = ReportViewName(table->name);
    // Backquoted, the view's name cannot run into what stands around it. A
    // name as written keeps the quote marks doubled inside it.
    std::string text = "`" + view + "`";
    if (!t.aliased) text += " AS `" + t.name + "`";
    edits.push_back({t.written, std::move(text)});
    // A blank in place of a hint keeps the words on either side apart.
    for (const sqlcheck::SqlSpan& hint : t.hints) edits.push_back({hint, " "});
    out.views.push_back({view, std::string(table->name)});
  }
  // db.t.name and db.t.*: the table's name is the view's name in the statement.
  auto own = [&](const std::string& db, const sqlcheck::SqlSpan& part) {
    if (!db.empty() && db == database) edits.push_back({part, ""});
  };
  for (const sqlcheck::SqlColumnRef& c : parse.columns) own(c.database, c.database_part);
  for (const sqlcheck::SqlStarRef& star : parse.stars) own(star.database, star.database_part);
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.span.begin < b.span.begin; });
  out.text.reserve(statement.size() + edits.size() * 24);
  std::size_t done = 0;
  for (const Edit& e : edits) {
    out.text.append(statement.substr(done, e.span.begin - done));
    out.text += e.text;
    done = e.span.end;
  }
  out.text.append(statement.substr(done));
  return out;
}

}  // namespace morvane::utils
