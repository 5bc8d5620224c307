// widgetApi. The routes pass the project check of their path's "project_id",
// so each statistic is of a project the caller may read; the sprint of the
// sprint statistic is loaded through the kit and so lies in that project.

#include "api/v2/home/widget_stat.hpp"

#include "records/request/report.hpp"
#include "service/planning/statistics.hpp"

namespace morvane::api {
namespace widget_stat {
namespace {

Answer MemberIssueWeight(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  return OkWith(service::GetMemberIssueWeightByProject(*project));
}

Answer DelayIssueCount(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  return OkWith(service::GetDelayIssuesByProject(*project, std::string(c.Query("group_by").value_or(""))));
}

Answer ProjectDayStatistic(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto range = Bind<model::request::ProjectDayStat>(c, {From::kQuery, OnBadInput::kParamError, false});
  if (!range) return range.answer();
  return OkWith(service::GetProjectDayStatistic(*project, *range));
}

Answer SprintDayStatistic(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto sprint = Load<model::ProjectSprint>(c, PathId(c, "sprint_id"));
  if (!sprint) return sprint.answer();
  auto range = Bind<model::request::ProjectDayStat>(c, {From::kQuery, OnBadInput::kParamError, false});
  if (!range) return range.answer();
  return OkWith(service::GetSprintDayStatistic(sprint->ID, *range));
}

}  // namespace
}  // namespace widget_stat

std::vector<NamedHandler> WidgetStatHandlers() {
  using namespace widget_stat;
  return {
      {"widgetApi.GetMemberIssueWeightByProject", MemberIssueWeight},
      {"widgetApi.GetDelayIssueCountByProject", DelayIssueCount},
      {"widgetApi.GetProjectDayStatistic", ProjectDayStatistic},
      {"widgetApi.GetSprintDayStatistic", SprintDayStatistic},
  };
}

}  // namespace morvane::api
