#include "utils/sqlcheck/report_tables.hpp"

#include "utils/sqlcheck/sql_lexer.hpp"

namespace morvane::utils {

using sqlcheck::EqualsIgnoreCase;
using sqlcheck::Upper;

const std::vector<ReportTable>& ReportTableCatalogue() {
  // Planning data of projects, issues and their dictionaries. Settings, keys of
  // outside services, sign-in records, logs, mail, automation, templates and
  // permissions are not offered; of the user table only the profile that the
  // issue views show is.
  static const std::vector<ReportTable> tables = {
      {"issue", {}},
      {"issue_assistant", {}},
      {"issue_comment", {}},
      {"issue_effect_version", {}},
      {"issue_fix_version", {}},
      {"issue_field_custom_value", {}},
      {"issue_follow", {}},
      {"issue_label_data", {}},
      {"dict_field_type", {}},
      {"dict_field_main", {}},
      {"dict_issue_type", {}},
      {"dict_issue_status", {}},
      {"dict_issue_priority", {}},
      {"dict_issue_resolve", {}},
      {"dict_issue_complex", {}},
      {"project", {}},
      {"project_option", {}},
      {"project_extra", {}},
      {"project_board", {}},
      {"project_board_column", {}},
      {"project_sprint", {}},
      {"project_label", {}},
      {"project_category_label", {}},
      {"project_milestone", {}},
      {"project_module", {}},
      {"project_version", {}},
      {"project_role", {}},
      {"project_user_role", {}},
      {"project_holiday", {}},
      {"project_extra_worker_day", {}},
      {"project_day_statistic", {}},
      {"project_sprint_day_statistic", {}},
      {"project_report", {}},
      {"project_chart", {}},
      {"project_datasource", {}},
      {"org", {}},
      {"user", {"password", "jwt", "ios_token", "android_token", "openid", "email", "phone"}},
  };
  return tables;
}

const ReportTable* FindReportTable(std::string_view name) {
  for (const ReportTable& t : ReportTableCatalogue()) {
    if (EqualsIgnoreCase(t.name, name)) return &t;
  }
  return nullptr;
}

bool IsCredentialColumn(std::string_view column) {
  std::string upper = Upper(column);
  std::string_view u = upper;
  for (std::string_view word : {"PASSWORD", "TOKEN", "SECRET"}) {
    if (u.find(word) != std::string_view::npos) return true;
  }
  for (std::string_view end : {"API_KEY", "ACCESS_KEY", "SECRET_KEY", "PRIVATE_KEY"}) {
    if (u.size() >= end.size() && u.substr(u.size() - end.size()) == end) return true;
  }
  return false;
}

bool IsReportColumn(const ReportTable& table, std::string_view column) {
  if (IsCredentialColumn(column)) return false;
  for (std::string_view hidden : table.hidden) {
    if (EqualsIgnoreCase(hidden, column)) return false;
  }
  return true;
}

}  // namespace morvane::utils
