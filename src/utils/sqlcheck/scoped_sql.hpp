#pragma once

// The text that runs in place of a report statement that passed the SQL check:
// every table that the statement reads is replaced by the view of that table
// (report_tables.hpp), which shows only the rows of the project whose statement
// runs. The view keeps the name the statement gave the table (its alias, or
// the table's own name), so that columns qualified by it, joins, subqueries,
// grouping and windows mean what they meant on the table; the server plans a
// view like its table with the project's id written in. The own database's name before a column's or a star's table goes, index
// hints, which a view does not take, are left out (they choose a plan, not
// rows), and nothing else of the text changes, parameters included.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/sqlcheck/sql_parser.hpp"

namespace morvane::utils {

struct ScopedStatement {
  std::string text;
  // For each view the text reads, the table it stands for.
  struct View {
    std::string view;
    std::string table;
  };
  std::vector<View> views;
  // Why the statement cannot be scoped, naming the table; the text is empty.
  std::string error;
};

// `parse` is ParseSelect of `statement` (the offsets are into it) and must
// hold no error. `database` is the system's own database: a table qualified by
// it is scoped like an unqualified one. A table outside the catalogue, or
// qualified by another database, cannot be scoped.
ScopedStatement ScopeStatement(std::string_view statement, const sqlcheck::SqlParse& parse,
                               std::string_view database);

// The refusal of a statement that reads `table`, which no view scopes.
std::string UnscopedTableMessage(std::string_view table);

}  // namespace morvane::utils
