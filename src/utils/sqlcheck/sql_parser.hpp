#pragma once

// Parser for the MySQL SELECT statements that report data sources may run. It
// reads the whole statement and refuses what it does not know, so that every
// table and column the statement touches is seen: the select list, FROM lists
// with joins, parenthesised lists and derived tables, subqueries anywhere in an
// expression, window definitions and the INTO and locking clauses (which are
// recorded, for the caller to refuse).

#include <string>
#include <string_view>
#include <vector>

namespace morvane::utils::sqlcheck {

// A range of the statement's bytes, [begin, end).
struct SqlSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct SqlTableRef {
  std::string name;      // as written, without quotes and without the database
  std::string database;  // empty when not qualified
  std::string alias;
  bool listed = false;   // a plain table entry of the outermost FROM list
  int scope = 0;         // the SELECT whose FROM clause names it
  SqlSpan written;       // the name with its database, as written
  bool aliased = false;  // an alias follows the name
  std::vector<SqlSpan> hints;  // each USE, IGNORE or FORCE INDEX (...) after it
};

struct SqlColumnRef {
  std::string name;       // as written, without quotes and without qualifiers
  std::string qualifier;  // the table (or alias) part, empty when not qualified
  bool listed = false;    // a plain column entry of the outermost select list
  // A double-quoted text where a value may stand: a text in the default SQL
  // mode, a column under ANSI_QUOTES.
  bool quoted_text = false;
  // db.t.name: the database, and where it stands with the dot after it.
  std::string database;
  SqlSpan database_part;
};

// A function called: its upper-case name and how the call was written.
struct SqlFunctionRef {
  std::string name;
  std::string qualifier;  // the database of a qualified call, as written
  bool quoted = false;    // `name`(...)
  bool spaced = false;    // white space between the name and "("
};

// A variable named in the statement: @name (user) or @@name (server).
struct SqlVariableRef {
  std::string name;
  bool system = false;
  bool quoted = false;  // @'name', @"name", @`name`
};

// A "*" or "t.*" of a select list.
struct SqlStarRef {
  std::string qualifier;
  int scope = 0;
  // db.t.*: the database, and where it stands with the dot after it.
  std::string database;
  SqlSpan database_part;
};

struct SqlParse {
  std::vector<SqlTableRef> tables;    // every table read, in the order written
  std::vector<SqlColumnRef> columns;  // every column named anywhere, in the order written
  std::vector<SqlStarRef> stars;
  std::vector<SqlFunctionRef> functions;
  std::vector<SqlVariableRef> variables;
  bool implicit_join = false;          // NATURAL JOIN or JOIN ... USING
  bool nested_set_operation = false;   // UNION, EXCEPT or INTERSECT inside a subquery
  bool into = false;                   // an INTO clause (OUTFILE, DUMPFILE or variables)
  bool locking = false;                // FOR UPDATE, FOR SHARE or LOCK IN SHARE MODE
  std::string error;                   // empty when the statement parsed
};

// Error text for a statement that is not one SELECT (a set operation at the top).
inline constexpr std::string_view kOnlySelectStatements = "Only SELECT statements are allowed";

SqlParse ParseSelect(std::string_view sql);

}  // namespace morvane::utils::sqlcheck
