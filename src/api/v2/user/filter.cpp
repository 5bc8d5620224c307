// userApi: the signed-in user's saved filters. A filter is read, changed and
// deleted here only by its owner: any other filter, a project's own included,
// answers as a missing one. A filter is kept in a project only that the
// owner can see.

#include "api/v2/user/filter.hpp"

#include "event/event.hpp"
#include "records/event.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/request/issue_query.hpp"
#include "service/issue/issue_filter.hpp"
#include "utils/convert.hpp"

namespace morvane::api {
namespace {

// The caller's own filter of the path's "id".
Result<model::IssueFilter> OwnFilter(web::Context& c) {
  auto filter = Load<model::IssueFilter>(c, PathId(c));
  if (!filter) return filter;
  if (filter->UserID != UserId(c)) return NotFound();
  return filter;
}

// A project a filter may name: none (0), or one the caller can see.
std::optional<Answer> RefusedProject(web::Context& c, std::uint64_t project_id) {
  if (project_id == 0) return std::nullopt;
  auto project = Load<model::Project>(c, project_id, NotFoundNamed("project_id"));
  if (!project) return project.answer();
  return std::nullopt;
}

// The lists' query binds strictly: a value that does not fit its key is refused.
Answer GetFilters(web::Context& c) {
  auto query = Bind<model::UserFilterQuery>(c, {From::kEngine});
  if (!query) return query.answer();
  std::vector<model::IssueFilter> filters;
  if (utils::Error err =
          service::GetUserFilters(UserId(c), query->ProjectID, query->Order, query->Sort, query->Read, filters))
    return Failed(err, Cause::kHidden);
  return OkWith(std::move(filters));
}

Answer GetUserProjectFilters(web::Context& c) {
  // 0 names no project (every own filter); anything else must be an id.
  Result<std::uint64_t> named =
      c.Param("project_id") == "0" ? Result<std::uint64_t>(std::uint64_t{0}) : PathId(c, "project_id");
  if (!named) return named.answer();
  const std::uint64_t project_id = *named;
  auto query = Bind<model::UserFilterQuery>(c, {From::kEngine});
  if (!query) return query.answer();
  std::vector<model::IssueFilter> own;
  if (utils::Error err = service::GetUserFilters(UserId(c), project_id, query->Order, query->Sort, query->Read, own))
    return Failed(err, Cause::kHidden);
  if (project_id == 0) return OkWith(std::move(own));
  // Shared with the caller first (a failed read shares nothing), then the caller's own.
  std::vector<model::IssueFilter> usable, filters;
  service::GetUserProjectFilters(UserId(c), project_id, "order_weight desc", usable);
  for (auto& f : usable) {
    if (f.UserID != UserId(c)) filters.push_back(std::move(f));
  }
  for (auto& f : own) filters.push_back(std::move(f));
  return OkWith(std::move(filters));
}

Answer GetFilter(web::Context& c) {
  auto filter = OwnFilter(c);
  if (!filter) return filter.answer();
  return OkWith(std::move(*filter));
}

Answer AddFilter(web::Context& c) {
  auto body = Bind<model::UserFilter>(c);
  if (!body) return body.answer();
  if (UserId(c) == 0) return Refusal("AuthInvalid");
  if (auto refused = RefusedProject(c, body->ProjectID)) return *refused;
  model::IssueFilter stored;
  if (utils::Error err = service::AddUserFilter(UserId(c), *body, stored)) return err;
  Publish(c, event::FilterAdd{}, event::FilterPayload{.ProjectID = stored.ProjectID, .Filter = stored});
  return OkWith(std::move(stored));
}

Answer PatchFilter(web::Context& c) {
  auto before = OwnFilter(c);
  if (!before) return before.answer();
  auto posted = Changes<model::UserFilter>(c);
  if (!posted) return posted.answer();
  if (const boost::json::value* project = posted->if_contains("project_id")) {
    if (!project->is_number() && !project->is_string()) return ParamError("project_id");
    if (auto refused = RefusedProject(c, ParseId(utils::Interface2Str(*project)))) return *refused;
  }
  std::map<std::string, boost::json::value> written;
  if (utils::Error err = service::ChangeFilter(before->ID, *posted, written)) return err;
  Publish(c, event::FilterUpdate{},
          event::FilterUpdatePayload{.ProjectID = before->ProjectID, .RequestData = written, .UpdatePreFilter = *before});
  return OkWith(std::move(written));
}

Answer DeleteFilter(web::Context& c) {
  auto filter = OwnFilter(c);
  if (!filter) return filter.answer();
  std::int64_t rows = 0;
  if (utils::Error err = service::DeleteFilter(filter->ID, rows)) return err;
  if (rows == 0) return NotFound();
  Publish(c, event::FilterDelete{}, event::FilterDeletePayload{.ProjectID = filter->ProjectID, .Filter = *filter});
  return OkWithValue(rows);
}

}  // namespace

std::vector<NamedHandler> UserFilterHandlers() {
  return {
      {"userApi.GetFilters", GetFilters},
      {"userApi.GetUserProjectFilters", GetUserProjectFilters},
      {"userApi.GetFilter", GetFilter},
      {"userApi.AddFilter", AddFilter},
      {"userApi.PatchFilter", PatchFilter},
      {"userApi.DeleteFilter", DeleteFilter},
  };
}

}  // namespace morvane::api
