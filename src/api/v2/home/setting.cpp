// userApi's personal settings and per-project options. The settings are the
// signed-in user's own rows; the project of the per-project routes is loaded
// through the kit, so it is one the user can see.

#include "api/v2/home/setting.hpp"

#include "records/request/account.hpp"
#include "records/request/project.hpp"
#include "service/account/home_page.hpp"

namespace morvane::api {
namespace home_setting {
namespace {

Answer GetSetting(web::Context& c) {
  std::vector<model::UserSetting> rows;
  service::PersonalSettings(UserId(c), rows);
  return SucceededWith(std::move(rows));
}

Answer PatchSetting(web::Context& c) {
  auto in = Bind<model::request::PatchSetting>(c, {From::kEngine, OnBadInput::kInvalid, false});
  if (!in) return in.answer();
  if (service::Error e = service::ChangePersonalSetting(UserId(c), in->Key, in->Value)) return e;
  return OkWith(std::move(*in));
}

Answer ReInitSetting(web::Context& c) {
  std::vector<model::UserSetting> rows;
  if (service::Error e = service::ResetPersonalSettings(UserId(c), rows)) return e;
  return OkWith(std::move(rows));
}

// The project of the path's "project_id", when the user can see it.
Result<model::Project> PathProject(web::Context& c) { return Load<model::Project>(c, PathId(c, "project_id")); }

Answer GetProjectSetting(web::Context& c) {
  auto project = PathProject(c);
  if (!project) return project.answer();
  model::UserProjectOption options;
  service::ProjectOptions(UserId(c), project->ID, options);
  return SucceededWith(std::move(options));
}

Answer PatchProjectSetting(web::Context& c) {
  auto project = PathProject(c);
  if (!project) return project.answer();
  auto changes = Changes<model::UserProjectSetting>(c);
  if (!changes) return changes.answer();
  if (service::Error e = service::ChangeProjectOptions(UserId(c), project->ID, *changes)) return e;
  return OkWithValue(std::move(*changes));
}

Answer GetProjectDisplayFields(web::Context& c) {
  auto project = PathProject(c);
  if (!project) return project.answer();
  return SucceededWith(service::ProjectDisplayFieldsOf(UserId(c), project->ID));
}

}  // namespace
}  // namespace home_setting

std::vector<NamedHandler> HomeSettingHandlers() {
  using namespace home_setting;
  return {
      {"userApi.GetSetting", GetSetting},
      {"userApi.PatchSetting", PatchSetting},
      {"userApi.ReInitSetting", ReInitSetting},
      {"userApi.GetProjectSetting", GetProjectSetting},
      {"userApi.PatchProjectSetting", PatchProjectSetting},
      {"userApi.GetProjectDisplayFields", GetProjectDisplayFields},
  };
}

}  // namespace morvane::api
