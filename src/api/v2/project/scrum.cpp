// scrumApi. The lists are those of the request's project; every issue and
// sprint a request names is loaded through the kit, so it lies in that
// project.

#include "api/v2/project/scrum.hpp"

#include <string>
#include <utility>

#include "records/request/planning.hpp"
#include "records/response/issue.hpp"
#include "service/planning/scrum.hpp"

namespace morvane::api {
namespace {

using Issues = std::vector<response::IssueInfo>;

// Resolves the project before anything else, so `list` runs only with a project id the request was
// granted. `list` gets a logic made for the caller, that id and an empty vector to fill; the
// vector is answered only when the returned error tests false, so a partly filled list is never
// sent.
template <class List>
Answer ProjectList(web::Context& c, List list) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  Issues issues;
  if (utils::Error err = list(service::GetScrumLogic(CallerOf(c)), *project, issues)) return err;
  return OkWith(std::move(issues));
}

Answer GetBacklogIssues(web::Context& c) {
  return ProjectList(c, [](service::ScrumLogic logic, std::uint64_t project, Issues& out) {
    return logic.GetBacklogIssues(project, out);
  });
}

Answer GetClosedIssues(web::Context& c) {
  return ProjectList(c, [](service::ScrumLogic logic, std::uint64_t project, Issues& out) {
    return logic.GetClosedIssues(project, out);
  });
}

Answer GetSprintIssues(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  // A sprint that is not the project's is answered as one that cannot be read.
  auto sprint = Load<model::ProjectSprint>(c, ParseId(c.Param("sprint_id")), ParamError());
  if (!sprint) return sprint.answer();
  Issues issues;
  // A missing order_by or sort reaches the service as an empty string. With only sort=asc in the
  // query, for instance, it receives "" and "asc".
  if (utils::Error err = service::GetScrumLogic(CallerOf(c))
                             .GetSprintIssues(*project, sprint->ID, c.Query("order_by").value_or(""),
                                              c.Query("sort").value_or(""), issues))
    return err;
  return OkWith(std::move(issues));
}

// The joins: the path's issue (a positive id), moved by `join`.
template <class Join>
Answer JoinIssue(web::Context& c, Join join) {
  // The id is read first, so a malformed path is answered before the project is resolved or an
  // issue is loaded.
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  // The load ties the issue to the request's project. `join` then takes the id from the loaded
  // record, so it cannot run for an issue that failed to load.
  auto issue = Load<model::Issue>(c, *id);
  if (!issue) return issue.answer();
  if (utils::Error err = join(service::GetScrumLogic(CallerOf(c)), *project, issue->ID)) return err;
  return Ok();
}

Answer JoinBacklog(web::Context& c) {
  return JoinIssue(c, [](service::ScrumLogic logic, std::uint64_t project, std::uint64_t issue) {
    return logic.JoinBacklog(project, issue);
  });
}

Answer JoinClose(web::Context& c) {
  return JoinIssue(c, [](service::ScrumLogic logic, std::uint64_t project, std::uint64_t issue) {
    return logic.JoinClose(project, issue);
  });
}

Answer JoinSprint(web::Context& c) {
  // The sprint is settled before JoinIssue reads the issue's id, so when both are bad the answer
  // is the sprint's.
  Result<std::uint64_t> sprint_id = PathId(c, "sprint_id");
  if (!sprint_id) return sprint_id.answer();
  auto sprint = Load<model::ProjectSprint>(c, *sprint_id);
  if (!sprint) return sprint.answer();
  // Capturing `sprint` by reference works because JoinIssue calls the lambda before it returns and
  // does not keep it.
  return JoinIssue(c, [&](service::ScrumLogic logic, std::uint64_t project, std::uint64_t issue) {
    return logic.JoinSprint(project, sprint->ID, issue);
  });
}

// The moved issue and its neighbours (those given) must be issues of the
// request's project.
Result<std::uint64_t> ReorderProject(web::Context& c, std::uint64_t id, std::uint64_t prev_id,
                                     std::uint64_t next_id) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  // The moved id is listed even when it is 0, while a neighbour of 0 means that none was given and
  // is left out. With id 7, prev 0 and next 9 the list is {7, 9}.
  Ids named{id};
  for (std::uint64_t neighbour : {prev_id, next_id})
    if (neighbour != 0) named.push_back(neighbour);
  Result<Ids> ids = IdList(named);
  if (!ids) return ids.answer();
  // The loaded records are not used further; loading them is the check, and one failure stops the
  // reorder.
  auto issues = LoadAll<model::Issue>(c, *ids);
  if (!issues) return issues.answer();
  return *project;
}

template <class Body, class Reorder>
Answer ReorderList(web::Context& c, Reorder reorder) {
  // A body that does not bind is a parameter error, not a rejected record.
  auto in = Bind<Body>(c, {From::kEngine, OnBadInput::kParamError, false});
  if (!in) return in.answer();
  // Body must have ID, PrevID and NextID. All three are checked here, so `reorder` can pass them
  // on as they are, a neighbour of 0 included.
  Result<std::uint64_t> project = ReorderProject(c, in->ID, in->PrevID, in->NextID);
  if (!project) return project.answer();
  if (utils::Error err = reorder(service::GetScrumLogic(CallerOf(c)), *project, *in)) return err;
  return Ok();
}

Answer UpdateBacklogWeight(web::Context& c) {
  return ReorderList<model::UpdateBacklogWeight>(
      c, [](service::ScrumLogic logic, std::uint64_t project, const model::UpdateBacklogWeight& in) {
        return logic.UpdateBacklogWeight(project, in.ID, in.PrevID, in.NextID);
      });
}

Answer UpdateCloseWeight(web::Context& c) {
  return ReorderList<model::UpdateCloseWeight>(
      c, [](service::ScrumLogic logic, std::uint64_t project, const model::UpdateCloseWeight& in) {
        return logic.UpdateCloseWeight(project, in.ID, in.PrevID, in.NextID);
      });
}

Answer UpdateSprintWeight(web::Context& c) {
  return ReorderList<model::UpdateSprintWeight>(
      c, [&c](service::ScrumLogic logic, std::uint64_t project, const model::UpdateSprintWeight& in) -> utils::Error {
        // The sprint is loaded only here, after ReorderList has checked the issues, so a bad issue
        // is answered before a bad sprint.
        auto sprint = Load<model::ProjectSprint>(c, in.SprintID);
        // The lambda has to return a utils::Error and cannot hand back the load's own answer, so
        // whatever made the load fail is reported as "DataNotFound".
        if (!sprint) return utils::Error::Key("DataNotFound");
        return logic.UpdateSprintWeight(project, sprint->ID, in.ID, in.PrevID, in.NextID);
      });
}

}  // namespace

// The handlers have internal linkage, so this table is the only way to them from outside; a new
// handler is unreachable until it is listed here.
std::vector<NamedHandler> ScrumHandlers() {
  return {
      {"scrumApi.GetBacklogIssues", GetBacklogIssues},
      {"scrumApi.JoinBacklog", JoinBacklog},
      {"scrumApi.UpdateBacklogWeight", UpdateBacklogWeight},
      {"scrumApi.GetClosedIssues", GetClosedIssues},
      {"scrumApi.JoinClose", JoinClose},
      {"scrumApi.UpdateCloseWeight", UpdateCloseWeight},
      {"scrumApi.GetSprintIssues", GetSprintIssues},
      {"scrumApi.JoinSprint", JoinSprint},
      {"scrumApi.UpdateSprintWeight", UpdateSprintWeight},
  };
}

}  // namespace morvane::api
