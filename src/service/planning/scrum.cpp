#include "service/planning/scrum.hpp"

#include <algorithm>
#include <utility>

#include "dao/cache.hpp"
#include "dao/issue.hpp"
#include "dao/project_dict_dao.hpp"
#include "dao/project_job_dao.hpp"
#include "global/database.hpp"
#include "service/planning/gantt_order_list.hpp"
#include "service/issue/issue_presenter.hpp"
#include "utils/request.hpp"
#include "utils/translate.hpp"

namespace morvane::service {
namespace {

using model::Issue;

template <class T>
std::string ProjectRowCacheKey(std::uint64_t project_id) {
  return dao::CacheKey(dao::GetTableNameByStruct<T>(), "GetsByProjectID", project_id);
}

// Appends the id to the project's order of that list.
template <class T>
Error AppendToProjectOrder(std::uint64_t project_id, std::uint64_t issue_id) {
  return EditOrderList<T>({{"project_id", project_id}}, ProjectRowCacheKey<T>(project_id), [&](IdList& list, bool) {
    list.push_back(issue_id);
    return true;
  });
}

template <class T>
Error ReorderProjectList(std::uint64_t project_id, std::uint64_t issue_id, std::uint64_t prev_id,
                         std::uint64_t next_id) {
  return EditOrderList<T>({{"project_id", project_id}}, ProjectRowCacheKey<T>(project_id), [&](IdList& list, bool) {
    list = ScrumLogic::updateWeight(std::move(list), issue_id, prev_id, next_id);
    return true;
  });
}

bool InProject(const Issue& issue, std::uint64_t project_id) {
  return issue.ProjectId >= 0 && static_cast<std::uint64_t>(issue.ProjectId) == project_id;
}

}  // namespace

ScrumLogic::ScrumLogic(Caller who) : CurrentUserId(who.user_id), Who(std::move(who)) {}

ScrumLogic GetScrumLogic(Caller who) { return ScrumLogic(std::move(who)); }

orm::From<Issue> ScrumLogic::GetBacklogTx(std::uint64_t project_id) const {
  orm::From<Issue> q(*GlobalDB);
  q.Where("project_id = ?", project_id).Where("status_key <> ?", "close");
  return q;
}

orm::From<Issue> ScrumLogic::GetCloseTx(std::uint64_t project_id) const {
  orm::From<Issue> q(*GlobalDB);
  q.Where("project_id = ?", project_id).Where("status_key = ?", "close");
  return q;
}

Error ScrumLogic::GetBacklogIssues(std::uint64_t project_id, std::vector<response::IssueInfo>& out) {
  out.clear();
  if (project_id == 0) return Error::Key("ParamError");
  std::vector<Issue> issues;
  if (orm::Error e = GetBacklogTx(project_id).Where("sprint_id = ?", 0).Order("id desc").Find(issues))
    return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  out = FormatIssues(Who, issues);
  return {};
}

Error ScrumLogic::GetClosedIssues(std::uint64_t project_id, std::vector<response::IssueInfo>& out) {
  out.clear();
  if (project_id == 0) return Error::Key("ParamError");
  std::vector<Issue> issues;
  if (orm::Error e = GetCloseTx(project_id).Order("id desc").Find(issues))
    return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  out = FormatIssues(Who, issues);
  return {};
}

Error ScrumLogic::GetSprintIssues(std::uint64_t project_id, std::uint64_t sprint_id, const std::string& order_field,
                                  const std::string& direction, std::vector<response::IssueInfo>& out) {
  out.clear();
  model::ProjectSprint sprint;
  if (sprint_id == 0 || dao::GetProjectSprintDao().Get(sprint_id, sprint) || sprint.ProjectID != project_id)
    return Error::Key("ParamError");
  std::vector<Issue> issues;
  if (dao::GetIssueDao().GetsBySprintId(sprint_id, order_field, direction, issues)) issues.clear();
  out = FormatIssues(Who, issues);

  orm::Map changed;
  if (!order_field.empty() && order_field != sprint.OrderField) changed.emplace("order_field", order_field);
  if (!direction.empty() && direction != sprint.Sort) changed.emplace("sort", direction);
  if (!changed.empty()) dao::GetProjectSprintDao().UpdateByMap(sprint.ID, changed);
  return {};
}

Error ScrumLogic::JoinBacklog(std::uint64_t project_id, std::uint64_t issue_id) {
  if (project_id == 0) return Error::Key("ParamError");
  Issue issue;
  if (orm::Error e = dao::GetIssueDao().Get(issue_id, issue)) return e;
  if (!InProject(issue, project_id)) return Error::Key("DataNotFound");
  orm::Map values{{"sprint_id", std::int64_t{0}}};
  if (issue.StatusKey == "close") values.emplace("status_key", "pending");
  if (orm::Error e = dao::GetIssueDao().UpdateByMap(issue.ID, values)) return e;
  return AppendToProjectOrder<model::ProjectBacklogWeight>(project_id, issue.ID);
}

Error ScrumLogic::JoinClose(std::uint64_t project_id, std::uint64_t issue_id) {
  if (project_id == 0) return Error::Key("ParamError");
  Issue issue;
  if (orm::Error e = dao::GetIssueDao().Get(issue_id, issue)) return e;
  if (!InProject(issue, project_id)) return Error::Key("DataNotFound");
  if (issue.StatusKey != "close")
    if (orm::Error e = dao::GetIssueDao().UpdateByMap(issue.ID, {{"status_key", "close"}})) return e;
  return AppendToProjectOrder<model::ProjectCloseWeight>(project_id, issue.ID);
}

Error ScrumLogic::JoinSprint(std::uint64_t project_id, std::uint64_t sprint_id, std::uint64_t issue_id) {
  if (sprint_id == 0) return Error::Key("ParamError");
  Issue issue;
  if (orm::Error e = dao::GetIssueDao().Get(issue_id, issue)) return e;
  model::ProjectSprint sprint;
  if (orm::Error e = dao::GetProjectSprintDao().Get(sprint_id, sprint)) return e;
  if (!InProject(issue, project_id) || sprint.ProjectID != project_id)
    return Error::Key("DataNotFound");
  return dao::GetIssueDao().UpdateByMap(issue.ID, {{"sprint_id", static_cast<std::int64_t>(sprint.ID)}});
}

std::vector<std::uint64_t> ScrumLogic::updateWeight(std::vector<std::uint64_t> list, std::uint64_t id,
                                                    std::uint64_t prev_id, std::uint64_t next_id) {
  auto it = std::find(list.begin(), list.end(), id);
  const bool was_listed = it != list.end();
  const auto old_place = it - list.begin();
  if (was_listed) list.erase(it);
  if (prev_id == 0) {
    list.insert(list.begin(), id);
  } else if (next_id == 0) {
    list.push_back(id);
  } else if (auto prev = std::find(list.begin(), list.end(), prev_id); prev != list.end()) {
    list.insert(prev + 1, id);
  } else if (was_listed) {
    list.insert(list.begin() + old_place, id);  // the issue keeps its place
  } else {
    list.push_back(id);
  }
  return list;
}

Error ScrumLogic::UpdateBacklogWeight(std::uint64_t project_id, std::uint64_t issue_id, std::uint64_t prev_id,
                                      std::uint64_t next_id) {
  return ReorderProjectList<model::ProjectBacklogWeight>(project_id, issue_id, prev_id, next_id);
}

Error ScrumLogic::UpdateCloseWeight(std::uint64_t project_id, std::uint64_t issue_id, std::uint64_t prev_id,
                                    std::uint64_t next_id) {
  return ReorderProjectList<model::ProjectCloseWeight>(project_id, issue_id, prev_id, next_id);
}

Error ScrumLogic::UpdateSprintWeight(std::uint64_t project_id, std::uint64_t sprint_id, std::uint64_t issue_id,
                                     std::uint64_t prev_id, std::uint64_t next_id) {
  // The sprint keeps one order per column order it was listed in.
  model::ProjectSprint sprint;
  std::string order = "-";
  if (!dao::GetProjectSprintDao().Get(sprint_id, sprint)) {
    if (sprint.ProjectID != project_id) return Error::Key("ParamError");
    order = sprint.OrderField + "-" + sprint.Sort;
  }
  const std::string cache_key = dao::CacheKey(dao::GetTableNameByStruct<model::ProjectSprintWeight>(),
                                              "GetsBySprintID", std::to_string(sprint_id) + "-" + order);
  return EditOrderList<model::ProjectSprintWeight>(
      {{"project_id", project_id}, {"sprint_id", sprint_id}, {"order", order}}, cache_key, [&](IdList& list, bool) {
        list = updateWeight(std::move(list), issue_id, prev_id, next_id);
        return true;
      });
}

}  // namespace morvane::service
