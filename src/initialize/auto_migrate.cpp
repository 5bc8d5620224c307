/*
 * Creates the database tables of an install from an ordered list of table names. SchemaTables
 * matches each name with its record description, and AutoMigrateTables hands the result to the
 * migration, then adds the triggers of the issue list. The outcome is left in err, which
 * MigrateDatabase reads before it seeds any data: text means failure, empty means the tables
 * exist.
 */
#include <array>
#include <iostream>
#include <map>

#include "dao/issue_list_index.hpp"
#include "global/logger.hpp"
#include "initialize/console_style.hpp"
#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"
#include "orm/migrate.hpp"
#include "records/all.hpp"

namespace morvane::initialize {
namespace {

// The order in which the records are handed to the migration. No table refers
// to another through a foreign key; the order matters because a failure stops
// the migration at that table and leaves exactly the tables before it.
constexpr std::array<std::string_view, 138> kTableOrder = {
    "ai_provider", "ai_model", "ai_text2_image", "ai_chat_session", "ai_chat_message",
    "dict_issue_description_template", "dict_project_progress_description", "dict_command", "dict_field_type",
    "dict_field_main",
    "dict_issue_type", "dict_issue_status", "dict_issue_resolve", "dict_issue_priority", "dict_issue_complex",
    "dict_issue_ui", "dict_issue_ui_scheme", "dict_issue_ui_tab", "dict_rule", "dict_rule_trigger",
    "dict_state_flow_block", "dict_state_flow_connector", "issue_assistant", "issue_field_custom_value",
    "issue_filter", "main_file_attachment", "issue_fix_version", "issue_effect_version", "issue_follow",
    "issue_label_data",
    "issue", "issue_tally", "issue_tally_change", "issue_gram_change", "issue_list_state",
    "issue_moved_issue_key", "issue_recycle", "issue_comment", "main_activity", "main_announcement",
    "main_autorun", "main_autorun_log", "main_event_type", "main_cache_key",
    "main_group", "main_mail_queue", "main_notify_scheme", "main_notify_scheme_data", "main_notify_scheme_data_tpl",
    "org", "main_plugin", "main_setting", "main_webhook", "main_webhook_log",
    "main_widget", "main_oss", "log_base", "log_operating", "log_runtime_error", "log_slow_query",
    "permission_global", "permission_global_role", "permission_global_role_relation", "permission_global_user_role",
    "project_sprint", "project_report", "project_datasource", "project_chart", "project_day_statistic",
    "project_sprint_day_statistic", "project_board", "project_board_column", "project_extra_worker_day",
    "project_holiday",
    "project_gantt_setting", "project_category_label", "project_option", "project", "project_extra", "project_file",
    "project_file_category", "project_mind_setting", "project_module", "project_label",
    "project_permission", "project_role", "project_role_relation", "project_milestone", "project_user_role",
    "project_version", "project_issue_form_layout", "project_status_flow_node", "project_status_flow_edge",
    "project_issue_form_tab",
    "project_custom_dict_scheme", "project_custom_dict_attribute", "project_template",
    "project_template_display_category", "project_tpl_category_label", "project_tpl_filter", "project_tpl_label",
    "project_tpl_module", "project_tpl_role", "project_tpl_role_relation",
    "project_tpl_widget", "project_rule", "project_rule_trigger", "project_trigger_log", "project_autorun",
    "project_autorun_log", "project_backlog_weight", "project_close_weight", "project_sprint_weight",
    "project_gantt_weight",
    "passport_email_active", "user_group", "passport_email_find_password", "passport_email_token", "passport_invite",
    "passport_ip_login_times", "user_project_option", "user_issue_last_create_data", "user_login_log", "user",
    "user_message", "user_phone_find_password", "user_posted_flag", "user_setting", "user_calendar_setting",
    "user_gantt_setting", "user_timeline_setting", "user_widget", "user_dashboard", "middle_jwt_blacklist",
    "middle_operation_record", "middle_policy_model", "project_notify_data", "project_notify_data_tpl",
};

}  // namespace

// The span views an array with static storage, so callers may keep it as long as the process runs.
std::span<const std::string_view> SchemaTableOrder() { return kTableOrder; }

// Looks up each name of kTableOrder among the records of model::AllTables. A record whose table is
// not in kTableOrder is not returned, so a new table needs an entry there to be created.
std::vector<const orm::RecordMeta*> SchemaTables(std::vector<std::string_view>* missing) {
  std::map<std::string_view, const orm::RecordMeta*> by_table;
  // emplace keeps the first record when two carry the same table name.
  for (const orm::RecordMeta* meta : model::AllTables()) by_table.emplace(meta->table, meta);
  std::vector<const orm::RecordMeta*> tables;
  tables.reserve(kTableOrder.size());
  // Walking the name list, not the map, keeps the migration order. If "org" had no record,
  // "main_plugin" would directly follow "main_notify_scheme_data_tpl" in the result, and "org"
  // would go into missing when the caller gave that list.
  for (std::string_view name : kTableOrder) {
    auto it = by_table.find(name);
    if (it != by_table.end()) {
      tables.push_back(it->second);
    } else if (missing) {
      missing->push_back(name);
    }
  }
  return tables;
}

// Needs db to be set, while out may be null and then means standard output. Nothing is returned or
// thrown here to signal a failed migration; the caller has to look at err.
void _mysql::AutoMigrateTables() {
  std::ostream& console = out ? *out : std::cout;
  // A null handle is turned into an ordinary failure, so it takes the same reporting path as a
  // failed migration.
  orm::Error failure = db ? orm::Migrate(*db, SchemaTables()) : orm::Error::Invalid("no database handle");
  if (failure) {
    err = failure.message();
    console << Styled(ConsoleStyle::kWarning, "[Mysql] --> Failed to initialize data table, err: " + err) << "\n";
    LogError(log, "[Mysql] --> AutoMigrateTables failed", err);
    // Leaving here also keeps a null db from being dereferenced for the triggers below.
    return;
  }
  // The triggers that keep the issue list's counts and keyword runs. Without
  // them the list still answers the same, only slower on a large project.
  if (orm::Error e = dao::EnsureIssueListIndex(*db)) LogError(log, "[Mysql] --> issue list indexes failed", e.message());
  // Clearing err marks success even if it held text from before. A failure to create the triggers
  // is only logged, so it does not stop the install.
  err.clear();
  LogInfo(log, "[Mysql] --> AutoMigrateTables successfully! ");
}

}  // namespace morvane::initialize
