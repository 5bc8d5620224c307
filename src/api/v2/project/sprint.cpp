// sprintApi. A sprint is a row of its project's dictionary: every sprint a
// request names is loaded through the kit, so it lies in the project whose
// rights the request passed with. The writes reload the project's sprints in
// the per-project cache and publish their event afterwards.

#include "api/v2/project/sprint.hpp"

#include <string>
#include <utility>

#include "records/request/planning.hpp"
#include "service/planning/sprint.hpp"
#include "utils/convert.hpp"

namespace morvane::api {
namespace {
// Named apart from the other handler groups of the folder, which compile with
// these in one unit.
namespace sprint {

std::map<std::string, boost::json::value> AsMap(const boost::json::object& changes) {
  std::map<std::string, boost::json::value> out;
  for (const auto& [key, value] : changes) out.emplace(std::string(key), value);
  return out;
}

Answer Gets(web::Context& c) {
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  std::vector<model::ProjectSprint> sprints;
  if (utils::Error err = service::GetSprints(project->ID, sprints)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(sprints));
}

Answer Get(web::Context& c) {
  // A sprint that is not there, or not the project's, is a server error.
  auto sprint = Load<model::ProjectSprint>(c, PathId(c), Refusal("ServerError"));
  if (!sprint) return sprint.answer();
  return OkWith(std::move(*sprint));
}

Answer Add(web::Context& c) {
  auto in = Bind<model::ProjectSprintAdd>(c, {From::kEngine, OnBadInput::kInvalid});
  if (!in) return in.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  if (in->ProjectID != *project) return Refusal("AuthInvalid");
  if (service::SprintNameTaken(*project, in->Name)) return Refusal("NameExist");

  model::ProjectSprint sprint;
  sprint.ProjectID = *project;
  sprint.Name = in->Name;
  sprint.Status = in->Status;
  sprint.IsRunning = in->IsRunning;
  sprint.StartDateTime = in->StartDateTime;
  sprint.EndDateTime = in->EndDateTime;
  sprint.Target = in->Target;
  sprint.Inspect = in->Inspect;
  sprint.Review = in->Review;
  sprint.Description = in->Description;
  if (utils::Error err = service::AddSprint(sprint)) return Failed(err, Cause::kInMessage);
  Publish(c, event::SprintAdd{}, {.ProjectID = sprint.ProjectID, .Sprint = sprint});
  return OkWith(std::move(sprint));
}

Answer Update(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  auto changes = Changes<model::ProjectSprintUpdate>(c);
  if (!changes) return changes.answer();
  auto sprint = Load<model::ProjectSprint>(c, *id, ServerErrorWithMsg("record not found"));
  if (!sprint) return sprint.answer();
  if (const boost::json::value* name = changes->if_contains("name")) {
    const std::string text = utils::Interface2Str(*name);
    if (!text.empty() && service::SprintNameTaken(project->ID, text, sprint->ID)) return Refusal("NameExist");
  }
  if (changes->empty()) return OkWithValue(boost::json::object());

  if (utils::Error err = service::UpdateSprint(*sprint, *changes)) return Failed(err, Cause::kInMessage);
  Publish(c, event::SprintUpdate{},
          {.ProjectID = sprint->ProjectID, .RequestData = AsMap(*changes), .UpdatePreSprint = *sprint});
  boost::json::object answer = *changes;
  answer["id"] = sprint->ID;
  return OkWithValue(std::move(answer));
}

Answer Delete(web::Context& c) {
  // An id of 0 or no number is looked up, and so not found.
  auto sprint = Load<model::ProjectSprint>(c, ParseId(c.Param("id")));
  if (!sprint) return sprint.answer();
  if (utils::Error err = service::DeleteSprint(*sprint)) return Failed(err, Cause::kHidden);
  Publish(c, event::SprintDelete{}, {.ProjectID = sprint->ProjectID, .Sprint = *sprint});
  return PlainOk();
}

Answer NameExist(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  const std::string name(c.Param("name"));
  if (name.empty()) return ParamError();
  return OkWith(service::SprintNameTaken(*project, name));
}

Answer PutWeight(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  Result<Ids> ids = PostedIdList(c, "id_arr");
  if (!ids) return ids.answer();
  if (utils::Error err = service::ReorderSprints(*project, *ids)) {
    return Failed(err, Cause::kHidden);
  }
  return Ok();
}

}  // namespace sprint
}  // namespace

std::vector<NamedHandler> SprintHandlers() {
  return {
      {"sprintApi.Gets", sprint::Gets},         {"sprintApi.Get", sprint::Get},
      {"sprintApi.Add", sprint::Add},           {"sprintApi.Update", sprint::Update},
      {"sprintApi.Delete", sprint::Delete},     {"sprintApi.NameExist", sprint::NameExist},
      {"sprintApi.PutWeight", sprint::PutWeight},
  };
}

}  // namespace morvane::api
