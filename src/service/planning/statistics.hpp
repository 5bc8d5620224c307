#pragma once

// Issue numbers of a project or sprint: counts by state, the weight sums per
// assignee, the delayed issues grouped for a chart, and the daily statistic
// rows that the nightly jobs stored. Nothing here writes; a failed read gives
// 0 or what was read.
//
// An issue is delayed when it is in an un-done status and its planned due
// date-time is set and earlier than the end of the current day (23:59:59 in
// the server's zone): the three delay selections share this rule.

#include <cstdint>
#include <string>
#include <vector>

#include "records/report_workflow.hpp"
#include "records/request/report.hpp"
#include "records/response/project.hpp"

namespace morvane::service {

std::uint64_t GetIssuesCountByProject(std::uint64_t project_id);
std::uint64_t GetIssuesUnDoneCountByProject(std::uint64_t project_id);
std::uint64_t GetIssuesDoneCountByProject(std::uint64_t project_id);
std::uint64_t GetIssuesDelayCountByProject(std::uint64_t project_id);
std::uint64_t GetIssuesCountBySprint(std::uint64_t sprint_id);
std::uint64_t GetIssuesUnDoneCountBySprint(std::uint64_t sprint_id);
std::uint64_t GetIssuesDoneCountBySprint(std::uint64_t sprint_id);
std::uint64_t GetIssuesDelayCountBySprint(std::uint64_t sprint_id);

// All, done and un-done issues of the project.
response::ProjectIssuesStatistic GetStatisticByProject(std::uint64_t project_id);
// The weight sum per assignee (user 0 for issues without one).
std::vector<response::ProjectMemberIssueWeight> GetMemberIssueWeightByProject(std::uint64_t project_id);
// The delayed issues per "type", "module", "status", "priority" or (any other
// name) assignee; "assignee" shows the users' display names.
std::vector<response::ProjectDelayIssue> GetDelayIssuesByProject(std::uint64_t project_id, const std::string& group);

// The daily rows of the project or sprint created within the range (texts in
// the form year-month-day hours:minutes:seconds; an end takes in 86399 more
// seconds), oldest first.
std::vector<model::ProjectDayStatistic> GetProjectDayStatistic(std::uint64_t project_id,
                                                               const model::request::ProjectDayStat& range);
std::vector<model::ProjectSprintDayStatistic> GetSprintDayStatistic(std::uint64_t sprint_id,
                                                                    const model::request::ProjectDayStat& range);

}  // namespace morvane::service
