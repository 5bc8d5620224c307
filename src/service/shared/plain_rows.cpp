/*
 * Forwards single row reads and writes, and the start and stop of the issue list's background
 * work, to the data-access layer. It keeps no state and passes errors back unchanged.
 */
#include "service/shared/plain_rows.hpp"

#include "dao/issue_list_index.hpp"
#include "dao/project_dao.hpp"
#include "dao/system_dao.hpp"
#include "dao/user.hpp"
#include "dao/workflow_dao.hpp"

namespace morvane::service {

orm::Error ReadUser(std::uint64_t id, model::User& out) { return dao::GetUserMainDao().Get(id, out); }

orm::Error ReadUserByName(const std::string& name, model::User& out) {
  return dao::GetUserMainDao().GetByUsername(name, out);
}

orm::Error ReadUserNamedExactly(const std::string& name, model::User& out) {
  return dao::GetUserMainDao().GetFromUsername(name, out);
}

orm::Error ReadProject(std::uint64_t id, model::Project& out) { return dao::GetProjectMainDao().Get(id, out); }

orm::Error ReadProjectRules(std::uint64_t project_id, std::vector<model::ProjectRule>& rules,
                            std::vector<model::ProjectRuleTrigger>& triggers) {
  // Rules come first; when that read fails, the triggers are not read and `triggers` stays as the
  // caller passed it, so neither list should be used after an error.
  if (orm::Error e = dao::GetProjectRuleDao().GetsByProjectID(project_id, rules)) return e;
  return dao::GetProjectRuleTriggerDao().GetsByProjectID(project_id, triggers);
}

orm::Error InsertActivity(model::MainActivity& row) { return dao::GetMainActivityDao().Insert(row); }

void StartIssueListWork() { dao::StartIssueListWork(); }
void StopIssueListWork() { dao::StopIssueListWork(); }

}  // namespace morvane::service
