// The automation routes in the route table test of foreign records: rules,
// triggers and their logs, scheduled jobs and their logs, and the events of
// the notification scheme, of another project.

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {
// Named apart from the other files of the folder, which may compile with
// these in one unit.
namespace automation_access {

std::string S(std::uint64_t id) { return std::to_string(id); }

// A rule with a trigger and a trigger log row, a job with a run log row and a
// notification event of the project, stored straight.
void AddAutomationRows(ForeignRecords& f, std::uint64_t project, const std::string& prefix) {
  const std::string p = S(project);
  f.Sql("INSERT INTO project_rule (project_id, name, enable, order_weight) VALUES (" + p + ", '" + prefix +
        "rule', 1, 0)");
  f.Name(prefix + "rule", f.LastId("project_rule"));
  f.Sql("INSERT INTO project_rule_trigger (project_id, rule_id, name, enable, trigger_events, order_weight) VALUES (" + p + ", " +
        S(f.Named(prefix + "rule")) + ", '" + prefix + "trigger', 1, 'IssueAdd', 0)");
  f.Name(prefix + "trigger", f.LastId("project_rule_trigger"));
  f.Sql("INSERT INTO project_trigger_log (project_id, trigger_id, trigger_name, action, status, timeout, err_msg) "
        "VALUES (" + p + ", " + S(f.Named(prefix + "trigger")) + ", 't', '', 3, 0, '')");
  f.Name(prefix + "trigger_log", f.LastId("project_trigger_log"));
  f.Sql("INSERT INTO project_autorun (project_id, name, enable, schedule, start_time, order_weight) VALUES (" + p +
        ", '" + prefix + "job', 2, 2, '08:00:00', 0)");
  f.Name(prefix + "job", f.LastId("project_autorun"));
  f.Sql("INSERT INTO project_autorun_log (project_id, autorun_id, autorun_name, action, status, timeout, err_msg) "
        "VALUES (" + p + ", " + S(f.Named(prefix + "job")) + ", 'j', '', 3, 0, '')");
  f.Name(prefix + "job_log", f.LastId("project_autorun_log"));
  f.Sql("INSERT INTO project_notify_data (project_id, event, user_type_arr) VALUES (" + p + ", 'IssueAdd', '[]')");
  f.Name(prefix + "notify", f.LastId("project_notify_data"));
}

const bool kAutomationAccessRows = RegisterForeign(
    "projectRuleApi, projectRuleTriggerApi, projectTriggerLogApi, projectAutorunApi, projectAutorunLogApi and "
    "notifyDataApi",
    [](ForeignRecords& f) {
      AddAutomationRows(f, f.Own(), "own_");
      AddAutomationRows(f, f.Other(), "");
    },
    {
        {"GET", "/api/v2/project/rule/{own}/{rule}", ""},
        {"PATCH", "/api/v2/project/rule/{own}/{rule}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/project/rule/{own}/{own_rule},{rule}", ""},
        {"GET", "/api/v2/project/trigger/{own}/{rule}", ""},
        {"POST", "/api/v2/project/trigger/{own}/{rule}", R"({"name":"t"})"},
        {"GET", "/api/v2/project/trigger/{own}/{own_rule}/{trigger}", ""},
        {"PATCH", "/api/v2/project/trigger/{own}/{own_rule}/{trigger}", R"({"name":"taken"})"},
        {"PATCH", "/api/v2/project/trigger/{own}/{rule}/{own_trigger}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/project/trigger/{own}/{own_rule}/{trigger}", ""},
        {"DELETE", "/api/v2/project/trigger/logs/{own}", "[{own_trigger_log},{trigger_log}]"},
        {"DELETE", "/api/v2/project/trigger/logs/{own}/{trigger}", ""},
        {"GET", "/api/v2/project/autorun/{own}/{job}", ""},
        {"PATCH", "/api/v2/project/autorun/{own}/{job}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/project/autorun/{own}/{own_job},{job}", ""},
        {"DELETE", "/api/v2/project/autorun/logs/{own}", "[{own_job_log},{job_log}]"},
        {"DELETE", "/api/v2/project/autorun/logs/{own}/{job}", ""},
        {"POST", "/api/v2/project/notify_scheme_data/{own}/{notify}", R"({"user_type_arr":["reporter"]})"},
        {"POST", "/api/v2/project/notify_scheme_data/tpl/{own}/{notify}", ""},
    });

}  // namespace automation_access
}  // namespace
}  // namespace morvane::test
