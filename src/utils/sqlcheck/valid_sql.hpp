#pragma once

// The check in front of the SELECT statements that users write for report data
// sources. ValidSql accepts one SELECT that reads no restricted table and names
// no restricted column, with no statement separator, no comment, no random
// ordering, no UNION, no INTO, no LOAD_FILE and no locking clause. Refusals are
// the flag false with a message for the user; the check never fails otherwise.
//
// The structural checks parse the statement as it will be executed (trimmed of
// surrounding white space), with ":name" parameters standing as values, so a
// parameter value can never change what the check sees. The textual checks run
// on a copy with the parameter values written in (replaceSQLParams).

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

SqlCheckResult ValidSql(std::string_view statement, const SqlParams& parameters,
                        const std::vector<std::string>& restricted_tables,
                        const SqlRestrictedColumns& restricted_columns);

// Tables and columns that hold credentials (password digests, sign-in and push
// tokens, account codes, storage, model and webhook keys, the token blacklist and
// the operation records). ValidSql refuses them whatever the caller passes.
const std::vector<std::string>& CredentialTables();
const SqlRestrictedColumns& CredentialColumns();

// ---- the steps of ValidSql ----

// The statement with every ":name" of a parameter replaced by its value: a text
// as '...' with its apostrophes doubled, a signed integer or a floating-point
// number as its plain text, anything else as '?'. Where two names could match at
// one place, the longer one is used.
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
