#pragma once

// The check in front of the SELECT statements that users write for report data
// sources. It is an allow-list: ValidSql accepts one SELECT that reads only
// tables of the report catalogue (report_tables.hpp), unqualified or qualified
// by the system's own database, names none of their hidden columns and no
// restricted column, calls only side-effect-free functions, uses no variable
// other than its parameters, matches no columns implicitly (NATURAL, USING) and
// has no statement separator, comment, random ordering, UNION, INTO or locking
// clause. Refusals are the flag false with a message for the user; the check
// never fails otherwise, and it runs in time linear in the statement, which may
// be at most kMaxStatementBytes long.
//
// The structural checks parse the statement as it will be executed (trimmed of
// surrounding white space), with ":name" and "@name" parameters standing as
// values, so a parameter value can never change what the check sees. The
// textual checks run on a copy with the parameter values written in
// (replaceSQLParams); that copy is never executed: SqlPlaceholders gives the
// text that runs, with "?" where the parameters stand.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/sqlcheck/sql_parser.hpp"

namespace morvane::utils {

// A list or an object among the parameters: written in as '?'.
struct SqlOtherValue {
  bool operator==(const SqlOtherValue&) const = default;
};

// A parameter value as decoded from JSON: null, boolean, signed or unsigned
// integer, floating-point number, text, or a list or object.
using SqlParamValue =
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, SqlOtherValue>;
using SqlParams = std::map<std::string, SqlParamValue>;
// Table name -> its restricted column names.
using SqlRestrictedColumns = std::map<std::string, std::vector<std::string>>;

struct SqlCheckResult {
  bool passed = false;
  std::string message;
};

// Longer statements are refused before they are read.
inline constexpr std::size_t kMaxStatementBytes = 1 << 20;
// Statements that name more tables than this are refused.
inline constexpr std::size_t kMaxStatementTables = 16;

// `database` is the system's own database: a table qualified by it is read like
// an unqualified one; a table qualified by any other name is refused.
SqlCheckResult ValidSql(std::string_view statement, const SqlParams& parameters,
                        const std::vector<std::string>& restricted_tables,
                        const SqlRestrictedColumns& restricted_columns, std::string_view database = {});

// The statement with every parameter (":name" or "@name" outside quoted texts,
// for a name of the map) replaced by "?", and the names of the parameters in the
// order of the placeholders; the statement unchanged, with no names, when it
// cannot be read.
struct SqlPlaceholders {
  std::string text;
  std::vector<std::string> names;
};
SqlPlaceholders PlaceholdersFor(std::string_view statement, const SqlParams& parameters);

// Whether a function (upper-case name) is one that reports may call: string,
// number, date, JSON, aggregate and window functions without side effects.
bool IsPureFunction(std::string_view name);

// Tables and columns that hold credentials (password digests, sign-in and push
// tokens, account codes, storage, model and webhook keys, the token blacklist and
// the operation records). ValidSql refuses them whatever the caller passes.
const std::vector<std::string>& CredentialTables();
const SqlRestrictedColumns& CredentialColumns();

// ---- the steps of ValidSql ----

// The statement with every ":name" parameter outside quoted texts replaced by
// its value: a text as '...' with its apostrophes and backslashes doubled, a
// signed integer or a floating-point number as its plain text, anything else as
// '?'. A name is the whole run of name characters after the colon.
std::string replaceSQLParams(std::string_view statement, const SqlParams& parameters);

// The text a parameter value is written in as.
std::string FormatSqlParam(const SqlParamValue& value);

// SELECT (any letter case) at the start, after optional white space, then white space.
bool isSelectQuery(std::string_view statement);
// No ";", "--", "#" or "/*" anywhere.
bool isSafeSQL(std::string_view statement);

struct ParsedSql {
  // Table and column names as written, without qualifiers and quotes: first the
  // plain entries of the outermost FROM and select lists, then every other table
  // and column the statement names, in the order written.
  std::vector<std::string> tables;
  std::vector<std::string> columns;
  std::string error;  // empty when the statement parsed
  sqlcheck::SqlParse detail;
};
ParsedSql parseSQL(std::string_view statement);

// ORDER BY RAND( with any white space between the words, in any letter case.
bool containsDangerousOrderBy(std::string_view statement);
// " union " (one blank on each side), in any letter case.
bool containsUnion(std::string_view statement);

}  // namespace morvane::utils
