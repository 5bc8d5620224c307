/*
 * Puts together the services' caller from what earlier steps stored in the request's context, so
 * it has to run after sign-in and the permission check.
 */
#include "request_context/caller.hpp"

#include "request_context/perms.hpp"
#include "request_context/project.hpp"
#include "request_context/user_auth.hpp"
#include "service/shared/permission_keys.hpp"
#include "web/context.hpp"

namespace morvane::request {

service::Caller CallerOf(web::Context& c) {
  service::Caller caller;
  caller.user_id = c.GetOr(kCtxUserId, 0);
  caller.project_id = CheckedProjectId(c);
  caller.language = GetUserLang(c);
  // User 0 means nobody signed in and skips the key lookup.
  caller.unrestricted =
      caller.user_id != 0 && RequestHoldsGlobalKey(c, caller.user_id, service::kPermGlobalManageProject);
  return caller;
}

}  // namespace morvane::request
