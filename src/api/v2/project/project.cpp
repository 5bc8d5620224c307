// projectApi: the projects the signed-in user may see, one project in full,
// the creation of a project from a template, the change of its basic fields
// and detail text, and its deletion with what it owns. The project of a route
// is the one its permission step checked (the path's "id" of
// "projects/:id").

#include "api/v2/project/project.hpp"

#include <boost/json/serialize.hpp>

#include "records/request/project.hpp"
#include "records/response/common.hpp"
#include "service/shared/project_context.hpp"
#include "service/project/project_create.hpp"
#include "service/project/project_member.hpp"
#include "service/project/project_read.hpp"
#include "service/project/project_update.hpp"

namespace morvane::api {
namespace {

constexpr const char* kDetail = "detail";
constexpr const char* kDetailEditorType = "detail_editor_type";

// Turns a posted value into text. An absent key and a JSON null both give an empty string, a
// string comes back without quotes, and anything else is serialized, so 12 gives "12" and true
// gives "true".
std::string Text(const boost::json::value* v) {
  if (!v) return "";
  if (v->is_string()) return std::string(v->as_string());
  if (v->is_null()) return "";
  return boost::json::serialize(*v);
}

Answer Gets(web::Context& c) {
  const service::Caller caller = CallerOf(c);
  auto query = Bind<model::ProjectQuery>(c, {From::kQuery});
  if (!query) return query.answer();
  // An Archived of 0 is read as 2, the number the archive handlers publish for a recovered
  // project, so such a query asks for the projects that are not archived.
  if (query->Archived == 0) query->Archived = 2;
  std::vector<response::ProjectMainResponse> list;
  if (service::Error err = service::GetProjects(caller.unrestricted, caller.user_id, caller, query->Archived,
                                                query->KeyWord, query->OrderBy, query->Sort, list))
    return err;
  return OkWith(std::move(list));
}

Answer Get(web::Context& c) {
  // "projects/:id" names the project by its "id"; the other route bound here,
  // "project/:project_id/activity", names none and is refused.
  if (c.Param("id").empty()) return ParamError();
  Result<std::uint64_t> id = RequestProject(c);
  if (!id) return id.answer();
  response::ProjectInfoResponse info;
  if (utils::Error err = service::GetProject(*id, CallerOf(c), info)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(info));
}

Answer Add(web::Context& c) {
  auto request = Bind<model::ProjectAddStruct>(c, {From::kEngine, OnBadInput::kInvalid, false});
  if (!request) return request.answer();
  model::Project created;
  const std::string message = service::CreateAndInit(UserId(c), *request, Language(c), created);
  // A failed creation is answered with the fail code, an empty object and the service's text, and
  // no event is published.
  if (!message.empty()) return response::Result(response::kRetFail, boost::json::object(), message);

  event::ProjectPayload payload;
  payload.ProjectId = created.ID;
  // The payload takes a copy, since created is still needed for the answer, which moves it.
  payload.Project = created;
  Publish(c, event::ProjectAdd{}, std::move(payload));
  return OkWith(service::FormatProject(std::move(created)));
}

// Splits the posted fields in two: the detail text and its editor type go to UpdateProject as
// separate arguments, the rest as a map. That map then feeds the event and the answer, so neither
// contains the detail.
Answer Update(web::Context& c) {
  Result<std::uint64_t> id = RequestProject(c);
  if (!id) return id.answer();
  auto project = Load<model::Project>(c, *id);
  if (!project) return project.answer();
  auto posted = Changes<model::ProjectUpdateStruct>(c);
  if (!posted) return posted.answer();
  boost::json::object& values = *posted;

  // The project's own ID goes into the test so that its present name can be posted again. The name
  // is checked before anything is written.
  if (const boost::json::value* name = values.if_contains("name");
      name && service::ProjectNameTakenByOther(Text(name), project->ID)) {
    return Refusal("Project.NameExist");
  }
  if (values.empty()) return OkWithValue(boost::json::object());

  // posted_type points into values, so its text has to be copied out before the two erase calls
  // below; afterwards the pointer may no longer be valid. An absent editor type becomes "wysiwyg",
  // while a posted null becomes an empty string.
  const boost::json::value* posted_type = values.if_contains(kDetailEditorType);
  const std::string detail = Text(values.if_contains(kDetail));
  const std::string editor_type = posted_type ? Text(posted_type) : std::string("wysiwyg");
  values.erase(kDetail);
  values.erase(kDetailEditorType);

  service::ProjectChange change;
  if (utils::Error err = service::UpdateProject(project->ID, values, detail, editor_type, change)) return err;
  // A posted detail is stored even when the row itself stays as it was.
  if (change.rows == 0 && detail.empty()) return OkWithValue(std::move(values));

  event::ProjectUpdatePayload payload;
  payload.ProjectId = project->ID;
  for (const auto& [key, value] : values) payload.RequestData[std::string(key)] = value;
  payload.PreExtraMap = std::move(change.pre_extra);
  payload.CurrExtraMap = std::move(change.curr_extra);
  // project was loaded before the update, and UpdateProject was given only its ID, so this copy
  // still holds the earlier values.
  payload.UpdatePreProject = *project;
  Publish(c, event::ProjectUpdate{}, std::move(payload));

  // The id is added after RequestData has been filled, which keeps it out of the event and puts it
  // only in the answer.
  values["id"] = project->ID;
  response::ProjectInfoResponse info;
  // A false error means the read succeeded. If it fails, members get no push, but the stored
  // change is still answered as a success.
  if (!service::GetProject(project->ID, CallerOf(c), info)) {
    service::PushProject(service::ProjectMemberIds(project->ID), "update", orm::json::Put(info));
  }
  return OkWithValue(std::move(values));
}

Answer Delete(web::Context& c) {
  Result<std::uint64_t> id = RequestProject(c);
  if (!id) return id.answer();
  auto project = Load<model::Project>(c, *id);
  if (!project) return project.answer();
  // The member ids are collected before the deletion, because the push below still needs them once
  // the project and what it owns are gone.
  const std::vector<std::uint64_t> members = service::ProjectMemberIds(project->ID);
  if (service::Error err = service::DeleteProject(project->ID)) return Failed(err, Cause::kInMessage);
  event::ProjectDeletePayload payload;
  payload.ProjectId = project->ID;
  // The event gets the row as loaded before the deletion, since it can no longer be read by then.
  payload.DeletePreProject = *project;
  Publish(c, event::ProjectDelete{}, std::move(payload));
  service::PushProject(members, "delete", boost::json::value(project->ID));
  return PlainOk();
}

}  // namespace

// Each name pairs a handler with the route table's entry, so renaming one here without the other
// breaks that link.
std::vector<NamedHandler> ProjectHandlers() {
  return {{"projectApi.Gets", Gets},
          {"projectApi.Get", Get},
          {"projectApi.Add", Add},
          {"projectApi.Update", Update},
          {"projectApi.Delete", Delete}};
}

}  // namespace morvane::api
