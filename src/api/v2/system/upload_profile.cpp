// uploadApi's storage profile. Every signed-in user reads the attachment
// profile (without its keys) for direct uploads; a change needs the global
// right to manage the system, as in the administration.

#include "api/v2/system/upload_profile.hpp"

#include "records/request/account.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/permission_keys.hpp"
#include "service/system/upload_profile.hpp"

namespace morvane::api {
namespace upload_profile {
namespace {

Answer GetOss(web::Context&) {
  boost::json::object profile;
  if (service::Error e = service::AttachmentProfile(profile)) return e;
  return OkWithValue(std::move(profile));
}

Answer PatchOss(web::Context& c) {
  auto changes = Changes<model::request::Oss>(c);
  if (!changes) return changes.answer();
  if (!service::PermissionGlobalCheck(UserId(c), service::kPermGlobalManageSystem)) return Refusal("NoGlobalPermission");
  boost::json::object written;
  if (service::Error e = service::ChangeUploadProfile(*changes, written)) return e;
  return OkWithValue(std::move(written));
}

}  // namespace
}  // namespace upload_profile

std::vector<NamedHandler> UploadProfileHandlers() {
  using namespace upload_profile;
  return {{"uploadApi.GetOss", GetOss}, {"uploadApi.PatchOss", PatchOss}};
}

}  // namespace morvane::api
