#pragma once

// The timeline view: a project's issues along time, grouped by module, sprint
// or assignee, for the whole project or one sprint, and each user's timeline
// setting per project (the grouping and range last chosen there). Also the
// date texts of a user dashboard.

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "orm/db.hpp"
#include "records/issue.hpp"
#include "records/request/planning.hpp"
#include "records/response/issue.hpp"
#include "records/response/project.hpp"
#include "records/user.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// One caller's timeline; the user's id is 0 when there is none. Errors carry
// translation keys.
class TimelineLogic {
 public:
  explicit TimelineLogic(Caller caller);

  // The groups of the view. Without group id every group of the grouping is
  // listed (modules and sprints highest order weight first, members in their
  // order), each with its issues (started first, then newest first), followed
  // by a group of id 0 for the issues in none when there are such; a group id
  // lists only that group. An unknown or empty grouping groups by module.
  // The range "sprint" keeps the issues of the range sprint.
  Error GetIssues(std::uint64_t project_id, const std::string& group_by, std::uint64_t group_id,
                  const std::string& range, std::uint64_t range_sprint_id, std::vector<response::TimelineIssue>& out);
  // The user's setting in the project; the empty record when there is none.
  model::UserTimelineSetting GetSetting(std::uint64_t project_id);
  // Creates the user's setting in the project unless it exists ("module" and
  // "project" for an empty grouping and range).
  Error InitSetting(std::uint64_t project_id, const std::string& group_by, std::uint64_t group_id,
                    const std::string& range, std::uint64_t range_sprint_id);
  // Changes the user's setting in the project: only "group_by", "group_by_id",
  // "range" and "range_sprint_id" may be given.
  Error UpdateSetting(std::uint64_t project_id, const orm::Map& values);
  // The same with the values as posted.
  Error UpdatePostedSetting(std::uint64_t project_id, const boost::json::object& changes);

  Caller caller;
  std::uint64_t UserId;
};

TimelineLogic GetTimelineLogic(const Caller& caller);

// The timeline answer of a request: the groups of the query, and the user's
// setting, created from the query at the first request in the project and
// otherwise answered as it was before this request stored the query's choice
// (the range sprint 0 for the range "project"; an empty grouping or range
// stores "module" or "project").
Error GetTimeline(TimelineLogic& logic, std::uint64_t project_id, const model::TimelineQuery& query,
                  response::TimelineIssues& out);


// The dashboard with its created and updated stamps as texts.
model::UserDashboard FormatDashboard(model::UserDashboard dashboard);

}  // namespace morvane::service
