#pragma once

// The tables that report data sources may read, and in each of them the
// columns kept back from report authors. The SQL check accepts no other table,
// the catalogue offered to report designers lists no other table, and the
// database account that runs report statements is granted SELECT on exactly
// these tables and columns.

#include <string>
#include <string_view>
#include <vector>

namespace morvane::utils {

struct ReportTable {
  std::string_view name;
  // Columns of the table that no report may read, besides those that
  // IsCredentialColumn names.
  std::vector<std::string_view> hidden;
};

// The tables in the order of this list.
const std::vector<ReportTable>& ReportTableCatalogue();

// The catalogue's entry for a table name (ASCII letters in any case, the way
// the server compares names of tables on a case-insensitive file system); null
// when the table is not offered.
const ReportTable* FindReportTable(std::string_view name);

// A column name that holds a credential in any table: it contains "password",
// "token" or "secret", or ends in "api_key", "access_key", "secret_key" or
// "private_key" (ASCII letters in any case).
bool IsCredentialColumn(std::string_view column);

// Whether a report may read this column of a catalogue table.
bool IsReportColumn(const ReportTable& table, std::string_view column);

}  // namespace morvane::utils
