/*
 * Answers what a report may read, table by table and column by column, from one fixed catalogue.
 * FindReportTable turns a name from a statement into its catalogue entry; IsReportColumn weighs a
 * column against that entry's hidden list and the credential patterns; ReportViewName gives the
 * view that stands in for the table in the statement.
 */
#include "utils/sqlcheck/report_tables.hpp"

#include "utils/sqlcheck/sql_lexer.hpp"

namespace morvane::utils {

using sqlcheck::EqualsIgnoreCase;
using sqlcheck::Upper;

const std::vector<ReportTable>& ReportTableCatalogue() {
  // Planning data of projects, issues and their dictionaries. Settings, keys of
  // outside services, sign-in records, logs, mail, automation, templates and
  // permissions are not offered; of the user table only the profile that the
  // issue views show is, and only of the project's members. Comments and custom
  // values follow their own project_id, as their records do everywhere.
  static const std::vector<ReportTable> tables = {
      {"issue", RowScope::kColumn, {}},
      {"issue_assistant", RowScope::kIssue, {}},
      {"issue_comment", RowScope::kColumn, {}},
      {"issue_effect_version", RowScope::kIssue, {}},
      {"issue_fix_version", RowScope::kIssue, {}},
      {"issue_field_custom_value", RowScope::kColumn, {}},
      {"issue_follow", RowScope::kIssue, {}},
      {"issue_label_data", RowScope::kIssue, {}},
      {"dict_field_type", RowScope::kShared, {}},
      {"dict_field_main", RowScope::kShared, {}},
      {"dict_issue_type", RowScope::kShared, {}},
      {"dict_issue_status", RowScope::kShared, {}},
      {"dict_issue_priority", RowScope::kShared, {}},
      {"dict_issue_resolve", RowScope::kShared, {}},
      {"dict_issue_complex", RowScope::kShared, {}},
      {"project", RowScope::kProject, {}},
      {"project_option", RowScope::kColumn, {}},
      {"project_extra", RowScope::kColumn, {}},
      {"project_board", RowScope::kColumn, {}},
      {"project_board_column", RowScope::kColumn, {}},
      {"project_sprint", RowScope::kColumn, {}},
      {"project_label", RowScope::kColumn, {}},
      {"project_category_label", RowScope::kColumn, {}},
      {"project_milestone", RowScope::kColumn, {}},
      {"project_module", RowScope::kColumn, {}},
      {"project_version", RowScope::kColumn, {}},
      {"project_role", RowScope::kColumn, {}},
      {"project_user_role", RowScope::kColumn, {}},
      {"project_holiday", RowScope::kColumn, {}},
      {"project_extra_worker_day", RowScope::kColumn, {}},
      {"project_day_statistic", RowScope::kColumn, {}},
      {"project_sprint_day_statistic", RowScope::kColumn, {}},
      {"project_report", RowScope::kColumn, {}},
      {"project_chart", RowScope::kColumn, {}},
      {"project_datasource", RowScope::kColumn, {}},
      {"org", RowScope::kOrg, {}},
      {"user", RowScope::kMember, {"password", "jwt", "ios_token", "android_token", "openid", "email", "phone"}},
  };
  // Built on the first call and not changed afterwards, so the pointers that FindReportTable hands
  // out stay valid.
  return tables;
}

std::string ReportViewName(std::string_view table) {
  // The table issue gives report_view_issue. The name is taken as written, so passing the
  // catalogue's spelling keeps one spelling per view whatever case a statement uses.
  std::string name(kReportViewPrefix);
  name += table;
  return name;
}

const ReportTable* FindReportTable(std::string_view name) {
  for (const ReportTable& t : ReportTableCatalogue()) {
    if (EqualsIgnoreCase(t.name, name)) return &t;
  }
  return nullptr;
}

bool IsCredentialColumn(std::string_view column) {
  // The patterns are in capitals, so the column is raised to match them: ios_token is caught by
  // TOKEN, while jwt matches nothing and has to stand in the user entry's hidden list.
  std::string upper = Upper(column);
  std::string_view u = upper;
  for (std::string_view word : {"PASSWORD", "TOKEN", "SECRET"}) {
    if (u.find(word) != std::string_view::npos) return true;
  }
  for (std::string_view end : {"API_KEY", "ACCESS_KEY", "SECRET_KEY", "PRIVATE_KEY"}) {
    // The length test keeps the subtraction from wrapping on names shorter than the ending. Only
    // the end counts: api_key matches, api_key_id does not.
    if (u.size() >= end.size() && u.substr(u.size() - end.size()) == end) return true;
  }
  return false;
}

bool IsReportColumn(const ReportTable& table, std::string_view column) {
  // A name that the table does not have can give true as well, since only refusals are known here.
  if (IsCredentialColumn(column)) return false;
  for (std::string_view hidden : table.hidden) {
    if (EqualsIgnoreCase(hidden, column)) return false;
  }
  return true;
}

}  // namespace morvane::utils
