#pragma once

// The tables that report data sources may read, in each of them the columns
// kept back from report authors, and which of their rows belong to a project.
// The SQL check accepts no other table and the catalogue offered to report
// designers lists no other table. A report statement reads none of them
// directly: each is read through its view (ReportViewName), which holds the
// table's report columns and only the rows of the project whose statement
// runs, and the database account that runs report statements is granted
// SELECT on these views and on nothing else.

#include <string>
#include <string_view>
#include <vector>

namespace morvane::utils {

// Which rows of a table a statement of one project reads.
enum class RowScope {
  kShared,   // a dictionary of the whole installation: every row
  kProject,  // the project itself: the row whose id is the project's
  kColumn,   // the rows whose project_id is the project's
  kIssue,    // the rows whose issue_id names an issue of the project
  kMember,   // the users who are members of the project (project_user_role)
  kOrg,      // the organisation of the project (project.org_id)
};

struct ReportTable {
  std::string_view name;
  RowScope scope;
  // Columns of the table that no report may read, besides those that
  // IsCredentialColumn names.
  std::vector<std::string_view> hidden;
};

// The table that holds, for each connection of the report account, the
// project whose rows its statements read. The rows are written by the
// application's account only; the report account cannot read or write the
// table.
inline constexpr std::string_view kReportScopeTable = "report_scope";
// The key table and the procedure through which earlier versions let the
// report account write its own scope row; the set-up drops them.
inline constexpr std::string_view kReportScopeKeyTable = "report_scope_key";
inline constexpr std::string_view kReportSetProject = "report_set_project";
// The start of every view's name; no catalogue table's name begins with it.
inline constexpr std::string_view kReportViewPrefix = "report_view_";
// The view through which statements read a catalogue table.
std::string ReportViewName(std::string_view table);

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
