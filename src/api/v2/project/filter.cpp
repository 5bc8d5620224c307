// projectApi: the saved filters of the request's project. The list shows the
// project's own filters, the caller's own and those shared with the caller;
// a filter is changed or deleted here when it is the project's own (within
// its project) or the caller's, and it stays in the request's project.

#include "api/v2/project/filter.hpp"

#include "event/event.hpp"
#include "records/event.hpp"
#include "records/issue.hpp"
#include "records/request/issue_query.hpp"
#include "service/issue/issue_filter.hpp"
#include "utils/convert.hpp"

namespace morvane::api {
namespace {

Answer GetFilters(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  std::vector<model::IssueFilter> filters;
  if (utils::Error err = service::GetProjectFilters(UserId(c), *project, filters)) return err;
  return OkWith(std::move(filters));
}

Answer PutFiltersWeight(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto body = Bind<model::ProjectFiltersWeight>(c, {From::kJson, OnBadInput::kParamError, false});
  if (!body) return body.answer();
  const std::vector<std::int64_t> posted = body->IdArr.value_or(std::vector<std::int64_t>{});
  if (posted.size() > kMaxListEntries) return ParamError("more than " + std::to_string(kMaxListEntries) + " entries");
  // Places, not a set: an id posted twice keeps its last place.
  std::vector<std::uint64_t> ids;
  for (std::int64_t id : posted) {
    if (id <= 0) return ParamError("not an id: " + std::to_string(id));
    ids.push_back(static_cast<std::uint64_t>(id));
  }
  std::vector<model::IssueFilter> filters;
  if (utils::Error err = service::ReorderProjectFilters(UserId(c), *project, ids, filters)) return err;
  return OkWith(std::move(filters));
}

// The filter of the path's "id", which must lie in the path's project.
Result<model::IssueFilter> FilterOfProject(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto filter = Load<model::IssueFilter>(c, PathId(c));
  if (!filter) return filter;
  if (filter->ProjectID != *project) return ParamError();
  return filter;
}

Answer UpdateFilter(web::Context& c) {
  auto before = FilterOfProject(c);
  if (!before) return before.answer();
  auto posted = Changes<model::ProjectFilter>(c);
  if (!posted) return posted.answer();
  if (const boost::json::value* project = posted->if_contains("project_id")) {
    // The filter stays in its project: another project is not the request's to write in.
    if (ParseId(utils::Interface2Str(*project)) != before->ProjectID) return NotFoundNamed("project_id");
  }
  std::map<std::string, boost::json::value> written;
  if (utils::Error err = service::ChangeFilter(before->ID, *posted, written)) return err;
  Publish(c, event::FilterUpdate{},
          event::FilterUpdatePayload{.ProjectID = before->ProjectID, .RequestData = written, .UpdatePreFilter = *before});
  return OkWith(std::move(written));
}

Answer DeleteFilter(web::Context& c) {
  auto filter = FilterOfProject(c);
  if (!filter) return filter.answer();
  std::int64_t rows = 0;
  if (utils::Error err = service::DeleteFilter(filter->ID, rows)) return err;
  if (rows == 0) return NotFound();
  Publish(c, event::FilterDelete{}, event::FilterDeletePayload{.ProjectID = filter->ProjectID, .Filter = *filter});
  return OkWithValue(rows);
}

}  // namespace

std::vector<NamedHandler> ProjectFilterHandlers() {
  return {
      {"projectApi.GetFilters", GetFilters},
      {"projectApi.PutFiltersWeight", PutFiltersWeight},
      {"projectApi.UpdateFilter", UpdateFilter},
      {"projectApi.DeleteFilter", DeleteFilter},
  };
}

}  // namespace morvane::api
