// projectApi: the projects the signed-in user may see, one project in full,
// the creation of a project from a template, the change of its basic fields
// and detail text, and its deletion with what it owns.

#include "api/v2/project/project.hpp"

#include <boost/json/serialize.hpp>

#include "dao/member_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/user.hpp"
#include "global/hub.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "orm/json_column.hpp"
#include "records/request/project.hpp"
#include "records/response/common.hpp"
#include "service/project/dict_cache.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/project/project_context.hpp"
#include "service/project/project_create.hpp"
#include "service/project/project_id.hpp"
#include "service/project/project_read.hpp"

namespace morvane::api {
namespace {

constexpr const char* kDetail = "detail";
constexpr const char* kDetailEditorType = "detail_editor_type";

void LogError(std::string_view message, std::uint64_t id) {
  if (auto logger = GlobalLogger) logger->Error(message, {{"id", id}});
}

model::User CurrentUser(std::uint64_t user_id) {
  model::User user;
  (void)dao::GetUserMainDao().Get(user_id, user);
  return user;
}

// A "SyncProject" push to the listed users.
void PushProject(const std::vector<std::uint64_t>& user_ids, std::string action, boost::json::value param) {
  std::shared_ptr<Hub> hub = GlobalHub;
  if (!hub || user_ids.empty()) return;
  response::WsMessage message;
  message.Type = "SyncProject";
  message.Action = std::move(action);
  message.Param = std::move(param);
  hub->BroadcastProject(user_ids, orm::json::Put(message));
}

// The project of the path's "id", loaded; the answer of a failure otherwise.
Result<model::Project> checkID(web::Context& c) {
  const std::uint64_t id = service::ParseId(c.Param("id"));
  if (id == 0) return ParamError();
  model::Project project;
  if (orm::Error err = dao::GetProjectMainDao().Get(id, project)) {
    LogError("dao.GetProjectMainDao().Get err:" + err.message(), id);
    if (err.IsNotFound()) return utils::Error::Key("DataNotFound");
    return utils::Error::Key("ServerError");
  }
  return project;
}

std::string Text(const boost::json::value* v) {
  if (!v) return "";
  if (v->is_string()) return std::string(v->as_string());
  if (v->is_null()) return "";
  return boost::json::serialize(*v);
}

Answer Gets(web::Context& c) {
  const std::uint64_t user_id = UserId(c);
  const service::IssueCaller caller = service::GetIssueCaller(c);
  model::ProjectQuery query;
  if (std::string err = ShouldBindQuery(c, query); !err.empty()) return ParamError(err);
  if (utils::Error err = Validate(c, query)) return err;
  if (query.Archived == 0) query.Archived = 2;
  std::vector<response::ProjectMainResponse> list;
  if (service::Error err = service::GetProjects(caller.unrestricted, user_id, caller, query.Archived, query.KeyWord,
                                                query.OrderBy, query.Sort, list))
    return err;
  return OkWith(list, c);
}

Answer Get(web::Context& c) {
  const std::uint64_t id = service::ParseId(c.Param("id"));
  if (id == 0) return ParamError();
  if (auto refused = InScope(c, id)) return *refused;
  response::ProjectInfoResponse info;
  service::IssueCaller caller = service::GetIssueCaller(c);
  caller.user_id = UserId(c);
  if (service::GetProject(id, caller, info)) return utils::Error::Key("ServerError");
  return OkWith(info, c);
}

Answer Add(web::Context& c) {
  model::ProjectAddStruct request;
  if (std::string err = BindEngine(c, request); !err.empty())
    return response::Result(response::kRetInvalid, boost::json::value(err), err);
  const std::uint64_t user_id = UserId(c);
  model::Project created;
  const std::string message =
      service::CreateAndInit(user_id, request, service::GetIssueCaller(c).language, created);
  if (!message.empty()) return response::Result(response::kRetFail, boost::json::object(), message);

  event::ProjectPayload payload;
  payload.CurrentUserId = user_id;
  payload.CurrentUser = CurrentUser(user_id);
  payload.ProjectId = created.ID;
  payload.Project = created;
  event::Trigger(event::ProjectAdd{}, std::move(payload), Snapshot(c, created.ID));
  return OkWith(service::FormatProject(std::move(created)), c);
}

Answer Update(web::Context& c) {
  auto project = checkID(c);
  if (!project) return project.answer();
  const model::Project before = *project;
  const std::uint64_t id = before.ID;
  if (auto refused = InScope(c, id)) return *refused;

  binding::PostMap posted = GetPostMapInterface(c);
  if (!posted.ok()) return ParamError(posted.error);
  boost::json::object& values = ValidField<model::ProjectUpdateStruct>(posted.values);

  if (const boost::json::value* name = values.if_contains("name")) {
    const std::string text = Text(name);
    model::Project same;
    if (!text.empty() && !dao::GetProjectMainDao().GetByName(text, same) && same.ID != 0 && same.ID != id)
      return utils::Error::Key("Project.NameExist");
  }
  if (values.empty()) return response::OkWithData(boost::json::object(), Lang(c));

  const boost::json::value* posted_type = values.if_contains(kDetailEditorType);
  const std::string detail = Text(values.if_contains(kDetail));
  const std::string editor_type = posted_type ? Text(posted_type) : std::string("wysiwyg");
  values.erase(kDetail);
  values.erase(kDetailEditorType);

  orm::Map columns;
  std::map<std::string, boost::json::value> written;
  for (const auto& [key, value] : values) {
    columns[std::string(key)] = orm::json::ColumnValue(value);
    written[std::string(key)] = value;
  }
  std::int64_t rows = 0;
  if (orm::Error err = dao::GetProjectMainDao().UpdateByMap(id, columns, &rows))
    return ServerErrorWithMsg(err.message());
  // A posted detail is stored even when the row itself stays as it was.
  if (rows == 0 && detail.empty()) return response::OkWithData(values, Lang(c));

  service::LoadDictProjects();
  std::map<std::string, boost::json::value> pre_extra;
  std::map<std::string, boost::json::value> curr_extra;
  if (!detail.empty()) {
    model::ProjectExtra extra;
    orm::Error read = dao::GetProjectMainExtraDao().GetByProjectID(id, extra);
    if (read.IsNotFound()) {
      extra = {};
      extra.ProjectID = id;
      extra.Detail = detail;
      extra.DetailEditorType = editor_type;
      (void)dao::GetProjectMainExtraDao().Insert(extra);
    } else if (!read) {
      pre_extra[kDetail] = extra.Detail;
      (void)dao::GetProjectMainExtraDao().Update(extra.ID, {{kDetail, detail}, {kDetailEditorType, editor_type}});
      curr_extra[kDetail] = detail;
    }
  }

  const std::uint64_t user_id = UserId(c);
  event::ProjectUpdatePayload payload;
  payload.CurrentUserId = user_id;
  payload.CurrentUser = CurrentUser(user_id);
  payload.ProjectId = id;
  payload.RequestData = std::move(written);
  payload.PreExtraMap = std::move(pre_extra);
  payload.CurrExtraMap = std::move(curr_extra);
  payload.UpdatePreProject = before;
  event::Trigger(event::ProjectUpdate{}, std::move(payload), Snapshot(c, id));

  values["id"] = id;
  response::ProjectInfoResponse info;
  service::IssueCaller caller = service::GetIssueCaller(c);
  caller.user_id = user_id;
  if (!service::GetProject(id, caller, info))
    PushProject(dao::GetProjectUserRoleDao().GetUserIdArrByProjectID(id), "update", orm::json::Put(info));
  return response::OkWithData(values, Lang(c));
}

Answer Delete(web::Context& c) {
  const std::uint64_t id = service::ParseId(c.Param("id"));
  model::Project project;
  if (dao::GetProjectMainDao().Get(id, project) || project.ID == 0) return utils::Error::Key("DataNotFound");
  if (auto refused = InScope(c, id)) return *refused;
  const std::vector<std::uint64_t> members = dao::GetProjectUserRoleDao().GetUserIdArrByProjectID(id);
  if (service::Error err = service::DeleteProject(id)) {
    if (auto logger = GlobalLogger) logger->Error("service.DeleteProjectExtraData err:" + err.message());
    return ServerErrorWithMsg(err.message());
  }
  const std::uint64_t user_id = UserId(c);
  event::ProjectDeletePayload payload;
  payload.CurrentUserId = user_id;
  payload.CurrentUser = CurrentUser(user_id);
  payload.ProjectId = id;
  payload.DeletePreProject = project;
  event::Trigger(event::ProjectDelete{}, std::move(payload), Snapshot(c, id));
  PushProject(members, "delete", boost::json::value(id));
  return response::Result(response::kRetOk, boost::json::object(), "ok");
}

}  // namespace

std::vector<NamedHandler> ProjectHandlers() {
  return {{"projectApi.Gets", Gets},
          {"projectApi.Get", Get},
          {"projectApi.Add", Add},
          {"projectApi.Update", Update},
          {"projectApi.Delete", Delete}};
}

}  // namespace morvane::api
