// Organisations. The list and one organisation show only the projects the
// caller may see (every one to an open-API caller or a holder of the global
// key to manage organisations) and the people of those projects. Paths are
// fixed at creation: a change that posts another path is refused.

#include "api/v2/org/org.hpp"

#include "records/request/account.hpp"
#include "service/account/org_admin.hpp"

namespace morvane::api {
namespace org_api {
namespace {

using model::Org;

service::OrgViewer ViewerOf(web::Context& c) {
  service::OrgViewer viewer;
  viewer.user_id = UserId(c);
  viewer.all_projects =
      IsOpenApiUser(c) || HoldsGlobalKey(c, "perm_global_manage_org");
  return viewer;
}

// GET "orgs".
Answer List(web::Context& c) {
  std::vector<response::MainOrgResponse> orgs;
  if (service::Error err = service::GetOrgsFor(ViewerOf(c), orgs)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(orgs));
}

// GET "orgs/:id": an id that is no number finds no organisation.
Answer One(web::Context& c) {
  auto org = Load<Org>(c, ParseId(c.Param("id")));
  if (!org) return org.answer();
  return OkWith(service::GetOrgFor(ViewerOf(c), *org));
}

Answer PathTaken(web::Context& c) {
  const std::string path(c.Param("path"));
  if (path.empty()) return ParamError();
  return OkWith(service::OrgPathTaken(path));
}

Answer NameTaken(web::Context& c) {
  const std::string name(c.Param("name"));
  if (name.empty()) return ParamError();
  return OkWith(service::OrgNameTaken(name));
}

// GET "orgs/deleted/:id": whether the organisation holds no project, and its projects.
Answer Deletable(web::Context& c) {
  const std::uint64_t id = ParseId(c.Param("id"));
  if (id == 0) return ParamError();
  auto org = Load<Org>(c, id);
  if (!org) return org.answer();
  service::Error read;
  std::vector<model::Project> projects = service::OrgProjects(org->ID, &read);
  boost::json::object out;
  out["is_delete"] = static_cast<bool>(read) || projects.empty();
  out["need_delete_projects"] = orm::json::Put(projects);
  return OkWithValue(std::move(out));
}

Answer Add(web::Context& c) {
  auto body = Bind<model::request::Org>(c);
  if (!body) return body.answer();
  service::NewOrg in{body->Name, body->Path, body->Description, body->Avatar, body->Icon, body->IconBackground};
  Org added;
  if (service::Error err = service::AddOrg(UserId(c), Language(c), std::move(in), added)) return err;
  return OkWith(std::move(added));
}

Answer Update(web::Context& c) {
  auto org = Load<Org>(c, PathId(c));
  if (!org) return org.answer();
  auto posted = PostedMap(c);
  if (!posted) return posted.answer();
  boost::json::object written;
  if (service::Error err = service::UpdateOrg(*org, *posted, written)) return err;
  return OkWithValue(std::move(written));
}

Answer Delete(web::Context& c) {
  auto org = Load<Org>(c, PathId(c));
  if (!org) return org.answer();
  if (service::Error err = service::DeleteOrg(*org)) return err;
  return Ok();
}

}  // namespace
}  // namespace org_api

std::vector<NamedHandler> OrgHandlers() {
  using namespace org_api;
  return {{"orgApi.Gets", List},          {"orgApi.Get", One},         {"orgApi.PathExist", PathTaken},
          {"orgApi.NameExist", NameTaken}, {"orgApi.IsDelete", Deletable}, {"orgApi.Add", Add},
          {"orgApi.Update", Update},      {"orgApi.Delete", Delete}};
}

}  // namespace morvane::api
