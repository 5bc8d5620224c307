#include <boost/json/object.hpp>

#include <stdexcept>

#include "global/logger.hpp"
#include "middleware/middleware.hpp"
#include "model/response/envelope.hpp"
#include "service/account/permission.hpp"
#include "service/project/project_id.hpp"
#include "service/account/request_perms.hpp"
#include "service/account/user_auth.hpp"
#include "utils/translate.hpp"

namespace morvane::middleware {

namespace {

void Refuse(web::Context& c, std::string_view key) {
  response::Translator t = utils::RequestTranslator(c);
  response::Write(c, response::FailWithUnAuth(boost::json::object(), t(key)));
  c.Abort();
}

void LogError(std::string_view message) {
  if (GlobalLogger) GlobalLogger->Error(message);
}

// The evaluator of the access-policy files; a missing one is a failure of the
// request (answered 500 by the recovery step), never a pass.
std::shared_ptr<const service::PolicyEnforcer> Enforcer() {
  auto enforcer = service::NewPolicyEnforcer();
  if (!enforcer) throw std::runtime_error("the access-policy files cannot be read");
  return enforcer;
}

}  // namespace

web::Step PermissionGlobal() {
  return web::Step("PermissionGlobal", [](web::Context& c) {
    service::UserAuth auth(c);
    if (auth.IsApi()) return;
    std::uint64_t uid = auth.GetUserID();
    if (uid == 0) {
      LogError("userAuth.GetUserID is empty");
      Refuse(c, "AuthInvalid");
      return;
    }
    auto enforcer = Enforcer();
    const std::vector<std::string>& keys = service::RequestGlobalPerms(c, uid);
    if (service::AnyKeyAllows(enforcer.get(), keys, c.Path(), c.Method())) return;
    Refuse(c, "NoGlobalPermission");
  });
}

web::Step PermissionProject() {
  return web::Step("PermissionProject", [](web::Context& c) {
    service::UserAuth auth(c);
    if (auth.IsApi()) return;
    std::uint64_t uid = auth.GetUserID();
    if (uid == 0) {
      LogError("userAuth.GetUserID err: user id is 0");
      Refuse(c, "AuthInvalid");
      return;
    }
    auto enforcer = Enforcer();
    // The request URI as received: the path and, when there is one, the raw query.
    const std::string& object = c.Target();
    if (service::AnyKeyAllows(enforcer.get(), service::RequestGlobalPerms(c, uid), object, c.Method())) return;
    // The body stays in the context: the look-up and the handler each read it whole.
    std::uint64_t project_id = service::GetProjectID(c);
    if (project_id == 0) {
      LogError(" service.GetProjectLogic(c).GetID is empty");
      response::Translator t = utils::RequestTranslator(c);
      response::Write(c, response::FailWithMessage(t("ParamError") + " : " + "project_id is null"));
      c.Abort();
      return;
    }
    std::vector<std::string> perms = service::GetProjectPermsByUserID(uid, project_id);
    if (service::AnyKeyAllows(enforcer.get(), perms, object, c.Method())) {
      c.Set(service::kCtxProjectPerms, std::move(perms));
      return;
    }
    Refuse(c, "NoProjectPermission");
  });
}

}  // namespace morvane::middleware
