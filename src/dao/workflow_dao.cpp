/*
 * Builds the lookups of status nodes, rules, triggers and trigger shapes as filter records handed
 * to the base class, and deletes the triggers of several rules in one statement.
 */
#include "dao/workflow_dao.hpp"

namespace morvane::dao {

using namespace model;

orm::Error ProjectStatusFlowNodeDao::GetByProjectTypeStatus(std::uint64_t project_id,
                                                            const std::string& issue_type_key,
                                                            const std::string& status_key,
                                                            ProjectStatusFlowNode& out) const {
  ProjectStatusFlowNode f;
  f.ProjectID = project_id;
  f.IssueTypeKey = issue_type_key;
  f.StatusKey = status_key;
  return FirstMatch(f, out);
}

orm::Error ProjectRuleDao::GetsByProjectID(std::uint64_t project_id, std::vector<ProjectRule>& out) const {
  ProjectRule f;
  f.ProjectID = project_id;
  // The table name is part of the key, which keeps this list apart from the triggers' read with
  // the same method name and project id.
  return CachedMatch(CacheKey(tableName, "GetsByProjectID", project_id), f, out, "order_weight desc");
}

orm::Error ProjectRuleTriggerDao::GetsByProjectID(std::uint64_t project_id,
                                                  std::vector<ProjectRuleTrigger>& out) const {
  ProjectRuleTrigger f;
  f.ProjectID = project_id;
  return CachedMatch(CacheKey(tableName, "GetsByProjectID", project_id), f, out, "order_weight desc");
}

orm::Error ProjectRuleTriggerDao::DeleteByRuleIdArr(const std::vector<std::uint64_t>& rule_ids,
                                                    std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = Q().Where("rule_id IN ?", orm::In(rule_ids)).Delete(&n);
  // A failed statement counts as zero rows before Cleared and the caller get the number, so the
  // reset has to stay ahead of both; `rows` is written on failure too.
  if (e) n = 0;
  Cleared(e, &n);
  if (rows) *rows = n;
  return e;
}

orm::Error ProjectRuleTriggerShapeDao::GetsByTriggerID(std::uint64_t trigger_id,
                                                       std::vector<ProjectRuleTriggerShape>& out) const {
  ProjectRuleTriggerShape f;
  f.TriggerID = trigger_id;
  // The key holds the same trigger id as the filter, so each trigger has its own cached list.
  return CachedMatch(CacheKey(tableName, "GetsByTriggerID", trigger_id), f, out, "");
}

}  // namespace morvane::dao
