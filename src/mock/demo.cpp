/*
 * Creates the demo project and demo users through the project and registration services.
 * MockDemoProject needs the owner first, then the project, then the users, since each step uses
 * the IDs of the one before; the shared lists are reloaded last.
 */
#include "mock/demo.hpp"

#include "dao/org_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/user.hpp"
#include "mock/fakers.hpp"
#include "records/request/project.hpp"
#include "records/user.hpp"
#include "service/project/dict_sync.hpp"
#include "service/shared/project_cache.hpp"
#include "service/project/project_create.hpp"
#include "utils/digest.hpp"

namespace morvane::mock {
namespace {

// A demo user as the fake-data generator fills one, with the demo password.
model::User NewDemoUser(Faker& faker) {
  model::User user;
  // The password is set after this call, so it holds whatever the filling put there.
  FillDemoUser(faker, user);
  // Registration stores the hash of the MD5 digest that a sign-in sends.
  user.Password = utils::MD5V(DemoPassword());
  return user;
}

}  // namespace

std::string InitDemoProject(Faker& faker, std::uint64_t owner, model::Project& project) {
  // A project found under the key is used as it is, which lets the command run again without
  // creating a second one.
  if (!dao::GetProjectMainDao().GetByKey(kDemoProjectKey, project) && project.ID != 0) return "";
  model::Org org;
  if (dao::GetMainOrgDao().GetByPath("default", org)) org = model::Org{};
  model::ProjectAddStruct request;
  request.OrgID = org.ID;
  request.TplID = 1;
  request.Name = std::string("Demo-") + kDemoProjectKey;
  request.Key = kDemoProjectKey;
  request.URL = faker.Url();
  request.LeaderID = owner;
  request.DefaultAssigneeID = 0;
  request.Description = faker.Paragraph();
  request.Detail = faker.Paragraph();
  request.DetailEditorType = "wysiwyg";
  request.AvatarType = "text";
  if (std::string refused = service::CreateAndInit(owner, request, "", project); !refused.empty()) return refused;
  // Read back by key, so the caller gets the stored row, with the ID that the role assignments
  // need.
  if (orm::Error e = dao::GetProjectMainDao().GetByKey(kDemoProjectKey, project)) return e.message();
  return "";
}

std::string MockDemoProject(Faker& faker, int users) {
  model::User owner;
  if (dao::GetUserMainDao().GetByUsername(kDemoProjectOwner, owner) || owner.ID == 0) return "系统管理员不存在, mock失败";
  model::Project project;
  if (std::string refused = InitDemoProject(faker, owner.ID, project); !refused.empty()) return refused;
  for (int i = 0; i < users; ++i) {
    model::User user = NewDemoUser(faker);
    if (service::Error e = RegisterDemoUser(user)) return ErrorText(e);
    // Needs user.ID, so it must follow the registration.
    if (service::Error e = service::AssignLeaderToRole(project.ID, user.ID, user.ID)) return ErrorText(e);
  }
  service::SyncDict("users");
  service::LoadDictProject(project.ID);
  return "";
}

std::string MockUsers(Faker& faker, std::int64_t count) {
  std::string failure;
  for (std::int64_t i = 0; i < count && failure.empty(); ++i) {
    model::User user = NewDemoUser(faker);
    user.Status = 1;
    // The failure is kept rather than returned: it ends the loop, but the reload below still runs
    // for the users registered before it.
    if (service::Error e = RegisterDemoUser(user)) failure = ErrorText(e);
  }
  service::SyncDict("users");
  return failure;
}

}  // namespace morvane::mock
