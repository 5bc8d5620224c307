// A project's life from the signed-in side. The project is the one the
// route's permission step checked (the path's "id"); a clone is written in
// one transaction, and a name or key that another project holds, also one
// that a clone running at the same moment took, is answered as taken.

#include "api/v2/project/lifecycle.hpp"

#include "records/request/project.hpp"
#include "service/planning/statistics.hpp"
#include "service/shared/project_context.hpp"
#include "service/project/project_create.hpp"
#include "service/project/project_lifecycle.hpp"
#include "service/project/project_read.hpp"

namespace morvane::api {
namespace project_lifecycle_api {
namespace {

using model::Project;

// The request's project; a missing one (which a caller with a global right
// reaches) is answered "DataNotFound".
Result<Project> PathProject(web::Context& c) { return Load<Project>(c, RequestProject(c)); }

// Archives or recovers the request's project, publishes the change and pushes it.
Answer SetArchived(web::Context& c, bool archive) {
  // SetArchived serves both Archive and Recover. The write comes first and its error returns at
  // once, so a failed change is neither published nor pushed.
  auto project = PathProject(c);
  if (!project) return project.answer();
  if (service::Error err = service::SetProjectArchived(*project, archive)) return err;
  event::ProjectUpdatePayload payload;
  payload.ProjectId = project->ID;
  // The event carries the state as a number, not a boolean: archiving gives 1 and recovering gives
  // 2.
  payload.RequestData["archived"] = archive ? 1 : 2;
  payload.UpdatePreProject = *project;
  Publish(c, event::ProjectUpdate{}, std::move(payload));
  // Members get only the project's id when it is archived, but the whole project as read back when
  // it is recovered.
  if (archive) {
    service::PushToProjectMembers(project->ID, "SyncProject", "archive", boost::json::value(project->ID));
  } else {
    // The recovered project is read again through the caller's view. An error here only skips the
    // push: the change is already stored and published, so the request still answers Ok.
    response::ProjectInfoResponse info;
    if (!service::GetProject(project->ID, CallerOf(c), info))
      service::PushToProjectMembers(project->ID, "SyncProject", "recover", orm::json::Put(info));
  }
  return Ok();
}

Answer Archive(web::Context& c) { return SetArchived(c, true); }
Answer Recover(web::Context& c) { return SetArchived(c, false); }

// Copies the request's project under the posted name and key. CloneProject reports through two
// outputs: conflict tells which of the two was taken, and created is the new project used for the
// push and the answer.
Answer Clone(web::Context& c) {
  auto source = PathProject(c);
  if (!source) return source.answer();
  auto body = Bind<model::ProjectCloneStruct>(c, {From::kEngine, OnBadInput::kInvalid, false});
  if (!body) return body.answer();
  // The parts are positional: sprint, version, module, label. A part is copied only when its flag
  // is exactly 1, so posted flags of 1, 0, 2, 1 give true, false, false, true.
  service::CloneParts parts{body->IsCloneSprint == 1, body->IsCloneVersion == 1, body->IsCloneModule == 1,
                            body->IsCloneLabel == 1};
  service::CloneConflict conflict;
  Project created;
  if (service::Error err = service::CloneProject(*source, body->Name, body->Key, parts, UserId(c),
                                                 service::kProjectClone, conflict, created)) {
    // An error with no conflict set has nothing to do with the name or key and is passed on
    // unchanged.
    if (!conflict) return err;
    // The answer's data holds the conflict messages in the request's language, so they are built
    // here, where the request is at hand.
    auto data = std::make_shared<const boost::json::value>(service::CloneConflictMessages(conflict, Language(c)));
    // When both the name and the key are taken, the error key names the name; the data is built
    // from the whole conflict either way.
    return utils::Error::Key(conflict.name ? "ProjectNameExist" : "ProjectKeyExist").WithData(std::move(data));
  }
  // The clone is announced to the members of the source project, with the new project as the
  // content. As with recovery, a failed read drops the push and not the answer.
  response::ProjectInfoResponse info;
  if (!service::GetProject(created.ID, CallerOf(c), info))
    service::PushToProjectMembers(source->ID, "SyncProject", "clone", orm::json::Put(info));
  // created is moved from here, so any use of it, such as created.ID above, has to come before
  // this line.
  return OkWith(service::FormatProject(std::move(created)));
}

// Answers whether the key is taken as the data of a successful answer, not as an error. Both
// handler tables below use it, so a change here reaches the administration routes too.
Answer KeyTaken(web::Context& c) {
  const std::string key(c.Param("key"));
  if (key.empty()) return ParamError();
  return OkWith(service::ProjectKeyTaken(key));
}

// Works as KeyTaken does, for names: an empty name is refused before any lookup, and it is shared
// by both tables.
Answer NameTaken(web::Context& c) {
  const std::string name(c.Param("name"));
  if (name.empty()) return ParamError();
  return OkWith(service::ProjectNameTaken(name));
}

// Works from the checked id alone and loads no project row, so this handler has no not-found
// answer of its own for a missing project.
Answer Statistic(web::Context& c) {
  auto project = RequestProject(c);
  if (!project) return project.answer();
  return OkWith(service::GetStatisticByProject(*project));
}

Answer Option(web::Context& c) {
  auto project = RequestProject(c);
  if (!project) return project.answer();
  model::ProjectOption option;
  if (service::Error err = service::GetProjectOption(*project, option)) return err;
  return OkWith(std::move(option));
}

// Stores the posted option fields and answers with the option as UpdateProjectOption returns it in
// stored, not with the posted fields.
Answer UpdateOption(web::Context& c) {
  auto project = RequestProject(c);
  if (!project) return project.answer();
  auto changes = Changes<model::ProjectOptionUpdate>(c);
  if (!changes) return changes.answer();
  // With nothing to change the answer is an empty object, and neither the store nor the members
  // are touched.
  if (changes->empty()) return OkWithValue(boost::json::object());
  model::ProjectOption stored;
  if (service::Error err = service::UpdateProjectOption(*project, *changes, stored))
    return Failed(err, Cause::kInMessage);
  // A row whose ID is still 0 is not pushed. The push has to stay ahead of the return, which moves
  // stored away.
  if (stored.ID != 0) service::PushToProjectMembers(*project, "SyncProjectOption", "updateOption", orm::json::Put(stored));
  return OkWith(std::move(stored));
}

// ---------------------------------------------------------------- the administration area

Result<Project> AdminPathProject(web::Context& c) {
  // Administration routes take the id straight from the path instead of through RequestProject. An
  // id that parses to 0 is a parameter error, while another id with no row gets Load's own answer.
  const std::uint64_t id = ParseId(c.Param("id"));
  if (id == 0) return ParamError();
  return Load<Project>(c, id);
}

Answer AdminList(web::Context& c) {
  auto query = Bind<model::ProjectKeywordsQuery>(c, {From::kQuery});
  if (!query) return query.answer();
  // Filters, order and paging go to the service as bound; the page comes back as rows plus paging
  // data, which are put into the response separately.
  service::ProjectPage page = service::GetProjectsByPaging(query->Page, query->PageSize,
                                                           query->Order, query->Sort,
                                                           query->Keywords, query->ArchivedArrStr);
  response::ProjectsBasicResponse out;
  out.List = std::move(page.list);
  out.Paging = page.paging.ToJson();
  return OkWith(std::move(out));
}

Answer AdminOne(web::Context& c) {
  const std::uint64_t id = ParseId(c.Param("id"));
  if (id == 0) return ParamError();
  // The row is loaded first so that a missing project answers "ServerError"; the full project is
  // read only afterwards, by the loaded row's ID.
  auto project = Load<Project>(c, id, Refusal("ServerError"));
  if (!project) return project.answer();
  response::ProjectInfoResponse info;
  if (utils::Error err = service::GetProject(project->ID, CallerOf(c), info)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(info));
}

Answer AdminAdd(web::Context& c) {
  auto body = Bind<model::ProjectAddStruct>(c, {From::kEngine, OnBadInput::kInvalid, false});
  if (!body) return body.answer();
  Project created;
  // CreateAndInit reports failure as text: an empty message means success, and only then is
  // created used. No event is published on this route, unlike projectApi.Add.
  const std::string message = service::CreateAndInit(UserId(c), *body, Language(c), created);
  if (!message.empty()) return utils::Error::Text(message);
  return OkWith(service::FormatProject(std::move(created)));
}

Answer AdminPatch(web::Context& c) {
  auto project = Load<Project>(c, PathId(c));
  if (!project) return project.answer();
  auto changes = Changes<model::ProjectUpdateStruct>(c);
  if (!changes) return changes.answer();
  if (changes->empty()) return OkWithValue(boost::json::object());
  // The id joins the changes only after the update, so it is part of the answer but not among the
  // fields handed to the service.
  if (service::Error err = service::UpdateProjectFields(*project, *changes)) return Failed(err, Cause::kInMessage);
  (*changes)["id"] = project->ID;
  return OkWithValue(std::move(*changes));
}

Answer AdminDelete(web::Context& c) {
  auto project = Load<Project>(c, ParseId(c.Param("id")));
  if (!project) return project.answer();
  // The administration delete publishes no event and pushes nothing to members, unlike
  // projectApi.Delete.
  if (service::Error err = service::DeleteProject(project->ID)) return Failed(err, Cause::kInMessage);
  return PlainOk();
}

// POST "admin/project/:id/clone": the clone starts archived, as the
// administration area makes it; the recover route makes it active.
Answer AdminClone(web::Context& c) {
  auto body = Bind<model::ProjectCloneStruct>(c, {From::kEngine, OnBadInput::kInvalid, false});
  if (!body) return body.answer();
  // The body is bound before the source is loaded, so a request wrong in both ways is answered for
  // its body.
  auto source = AdminPathProject(c);
  if (!source) return source.answer();
  service::CloneParts parts{body->IsCloneSprint == 1, body->IsCloneVersion == 1, body->IsCloneModule == 1,
                            body->IsCloneLabel == 1};
  service::CloneConflict conflict;
  Project created;
  if (service::Error err = service::CloneProject(*source, body->Name, body->Key, parts, UserId(c),
                                                 service::kAdminClone, conflict, created)) {
    // Conflicts are tested before the error itself, because CloneProject returns an error for them
    // as well. Here they become plain refusals without the message data that Clone adds.
    if (conflict.name) return Refusal("Project.NameExist");
    if (conflict.key) return Refusal("Project.KeyExist");
    // An error that has a key is returned as it is; one without a key is answered by its message
    // text.
    if (!err.key().empty()) return err;
    return utils::Error::Text(err.message());
  }
  return OkWith(service::FormatProject(std::move(created)));
}

Answer AdminSetArchived(web::Context& c, bool archive) {
  auto project = AdminPathProject(c);
  if (!project) return project.answer();
  // Only the stored state changes here: no event and no member push follow, as they do in
  // SetArchived.
  if (service::Error err = service::SetProjectArchived(*project, archive)) return err;
  return Ok();
}

Answer AdminArchive(web::Context& c) { return AdminSetArchived(c, true); }
Answer AdminRecover(web::Context& c) { return AdminSetArchived(c, false); }

}  // namespace
}  // namespace project_lifecycle_api

std::vector<NamedHandler> ProjectLifecycleHandlers() {
  using namespace project_lifecycle_api;
  return {{"projectApi.Archive", Archive},         {"projectApi.Recover", Recover},
          {"projectApi.Clone", Clone},             {"projectApi.KeyExist", KeyTaken},
          {"projectApi.NameExist", NameTaken},     {"projectApi.GetStatistic", Statistic},
          {"projectApi.GetOption", Option},        {"projectApi.UpdateOption", UpdateOption}};
}

std::vector<NamedHandler> AdminProjectHandlers() {
  using namespace project_lifecycle_api;
  return {{"adminApi.GetProjects", AdminList},         {"adminApi.GetProject", AdminOne},
          {"adminApi.ProjectKeyExist", KeyTaken},      {"adminApi.ProjectNameExist", NameTaken},
          {"adminApi.AddProject", AdminAdd},           {"adminApi.PatchProject", AdminPatch},
          {"adminApi.DeleteProject", AdminDelete},     {"adminApi.CloneProject", AdminClone},
          {"adminApi.ArchiveProject", AdminArchive},   {"adminApi.RecoverProject", AdminRecover}};
}

}  // namespace morvane::api
