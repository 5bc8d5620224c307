// notifyDataApi: a project's own notification scheme, its events with the
// kinds of people each one notifies and the event's message templates. An
// event row is loaded through the kit, so it lies in the request's project.

#include "api/v2/automation/notify_data.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "records/request/project.hpp"
#include "service/mail/project_notify_scheme.hpp"

namespace morvane::api {
namespace {
namespace notify_data {

Answer Get(web::Context& c) {
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  std::vector<model::ProjectNotifyData> rows;
  if (utils::Error err = service::GetProjectNotifyData(project->ID, Language(c), rows)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(rows));
}

Answer Update(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = Bind<model::ProjectNotifyDataUpdate>(c, {From::kEngine, OnBadInput::kParamError});
  if (!in) return in.answer();
  const std::vector<std::string> kinds = in->UserTypeArr.value_or(std::vector<std::string>{});
  if (kinds.size() > kMaxListEntries) return ParamError("user_type_arr holds too many entries");
  // An event that is not there, or not the project's, is not the caller's.
  auto row = Load<model::ProjectNotifyData>(c, *id, Refusal("AuthInvalid"));
  if (!row) return row.answer();
  std::string stored;
  if (utils::Error err = service::UpdateProjectNotifyUserTypes(*row, kinds, stored)) {
    return Failed(err, Cause::kInMessage);
  }
  return OkWithValue(boost::json::object{{"user_type_arr", stored}});
}

Answer GetTpl(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  auto row = Load<model::ProjectNotifyData>(c, *id, ServerErrorWithMsg("record not found"));
  if (!row) return row.answer();
  std::map<std::string, response::ProjectNotifyDataTpl> templates;
  if (utils::Error err = service::GetProjectNotifyTemplates(row->ID, templates)) return Failed(err, Cause::kInMessage);
  return OkWith(std::move(templates));
}

}  // namespace notify_data
}  // namespace

std::vector<NamedHandler> NotifyDataHandlers() {
  return {
      {"notifyDataApi.Get", notify_data::Get},
      {"notifyDataApi.Update", notify_data::Update},
      {"notifyDataApi.GetTpl", notify_data::GetTpl},
  };
}

}  // namespace morvane::api
