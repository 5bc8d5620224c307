// Feeds arbitrary statements to the data-source SQL check. Beyond not crashing,
// hanging or leaking, a statement that passes must parse, read only catalogue
// tables of the own database, call only pure functions and name no variable
// other than its parameters, and the text that runs in its place must read
// every one of those tables through its view and nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/sqlcheck/report_tables.hpp"
#include "utils/sqlcheck/scoped_sql.hpp"
#include "utils/sqlcheck/sql_lexer.hpp"
#include "utils/sqlcheck/valid_sql.hpp"

using namespace morvane::utils;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> tables = {"dict_rule", "main_setting"};
  static const SqlRestrictedColumns columns = {{"main_setting", {"Value", "token", "secret", "key"}},
                                               {"project", {"name"}}};
  static const SqlParams params = {{"id", std::int64_t{7}},        {"id1", 2.5e-7},
                                   {"name", std::string("it's")}, {"b", true},
                                   {"n", std::monostate{}},       {"list", SqlOtherValue{}}};

  std::string_view sql(reinterpret_cast<const char*>(data), size);
  SqlCheckResult result = ValidSql(sql, params, tables, columns, "morvane");
  if (result.message.empty()) __builtin_trap();
  if (result.passed) {
    ParsedSql parsed = parseSQL(sql);
    if (!parsed.error.empty()) __builtin_trap();
    for (const auto& table : parsed.detail.tables) {
      for (const std::string& denied : tables) {
        if (sqlcheck::EqualsIgnoreCase(table.name, denied)) __builtin_trap();
      }
      if (!FindReportTable(table.name)) __builtin_trap();
      if (!table.database.empty() && table.database != "morvane") __builtin_trap();
    }
    for (const auto& function : parsed.detail.functions) {
      if (!IsPureFunction(function.name) || !function.qualifier.empty() || function.quoted) __builtin_trap();
    }
    for (const auto& variable : parsed.detail.variables) {
      if (variable.system || !params.count(variable.name)) __builtin_trap();
    }
    if (parsed.detail.implicit_join) __builtin_trap();
    // What runs in its place reads each of those tables as its view, and only views.
    ScopedStatement scoped = ScopeStatement(sql, parsed.detail, "morvane");
    if (!scoped.error.empty() || scoped.views.size() != parsed.detail.tables.size()) __builtin_trap();
    sqlcheck::SqlParse again = sqlcheck::ParseSelect(scoped.text);
    if (!again.error.empty() || again.tables.size() != parsed.detail.tables.size()) __builtin_trap();
    for (const auto& table : again.tables) {
      if (table.name.rfind(kReportViewPrefix, 0) != 0 || !table.database.empty() || !table.hints.empty()) __builtin_trap();
    }
  }
  return 0;
}
