#include <boost/json/object.hpp>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "global/log.hpp"
#include "global/logger.hpp"
#include "middleware/middleware.hpp"
#include "model/response/envelope.hpp"
#include "service/shared/permission.hpp"
#include "request_context/project.hpp"
#include "request_context/perms.hpp"
#include "request_context/user_auth.hpp"
#include "model/response/language_files.hpp"

namespace morvane::middleware {

namespace {

void Refuse(web::Context& c, std::string_view key) {
  response::Translator t = response::RequestTranslator(c);
  response::Write(c, response::FailWithUnAuth(boost::json::object(), t(key)));
  c.Abort();
}

// The evaluator of the access-policy files; a missing one is a failure of the
// request (answered 500 by the recovery step), never a pass.
std::shared_ptr<const service::PolicyEnforcer> Enforcer() {
  auto enforcer = service::NewPolicyEnforcer();
  if (!enforcer) throw std::runtime_error("the access-policy files cannot be read");
  return enforcer;
}

// Where the requests of each route name their project, by method and route
// pattern: "project_id" unless the router registered another source.
struct Sources {
  std::shared_mutex mu;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> by_route;
};

Sources& RouteSources() {
  static Sources s;
  return s;
}

std::string SourceOf(const web::Context& c) {
  Sources& s = RouteSources();
  std::shared_lock lock(s.mu);
  auto it = s.by_route.find(std::make_pair(std::string(c.Method()), std::string(c.FullPath())));
  return it == s.by_route.end() ? std::string("project_id") : it->second;
}

// The project the request names, or the answer that refuses it.
bool NamedProjectOrRefuse(web::Context& c, std::uint64_t& project_id) {
  request::NamedProject named = request::ReadNamedProject(c, SourceOf(c));
  if (named.ok()) {
    project_id = named.id;
    return true;
  }
  response::Translator t = response::RequestTranslator(c);
  response::Write(c, response::FailWithMessage(t("ParamError") + " : " +
                                               (named.conflict ? "project_id names two projects" : "project_id is not an id")));
  c.Abort();
  return false;
}

// The path that the router matched (percent-decoded) as the policy sees it:
// so "issue/%74est" is decided as "issue/test", the route it reaches, not as
// "issue/:id". A "?" that the decoding made is written "%3F" again, so that
// the policy's cut at the query does not shorten the path.
std::string MatchedPath(const web::Context& c) {
  const std::string& path = c.Path();
  if (path.find('?') == std::string::npos) return path;
  std::string out;
  out.reserve(path.size() + 8);
  for (char ch : path) {
    if (ch == '?') {
      out += "%3F";
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

void SetRouteProjectSource(std::string_view method, std::string_view pattern, std::string_view source) {
  Sources& s = RouteSources();
  std::unique_lock lock(s.mu);
  if (source == "project_id") {
    s.by_route.erase(std::make_pair(std::string(method), std::string(pattern)));
  } else {
    s.by_route[std::make_pair(std::string(method), std::string(pattern))] = std::string(source);
  }
}

web::Step PermissionGlobal() {
  return web::Step("PermissionGlobal", [](web::Context& c) {
    request::UserAuth auth(c);
    std::uint64_t uid = auth.GetUserID();
    if (uid == 0) {
      LogError("userAuth.GetUserID is empty");
      Refuse(c, "AuthInvalid");
      return;
    }
    auto enforcer = Enforcer();
    const std::vector<std::string>& keys = request::RequestGlobalPerms(c, uid);
    if (!service::AnyKeyAllows(enforcer.get(), keys, MatchedPath(c), c.Method())) {
      Refuse(c, "NoGlobalPermission");
      return;
    }
    // A route of the global group may still name a project (the
    // administration's project routes): the handlers then act in it.
    std::uint64_t project_id = 0;
    if (!NamedProjectOrRefuse(c, project_id)) return;
    c.Set(request::kCtxAccess, request::RequestAccess{request::RequestAccess::Via::kGlobalKey, project_id});
  });
}

web::Step PermissionProject() {
  return web::Step("PermissionProject", [](web::Context& c) {
    request::UserAuth auth(c);
    std::uint64_t uid = auth.GetUserID();
    if (uid == 0) {
      LogError("userAuth.GetUserID err: user id is 0");
      Refuse(c, "AuthInvalid");
      return;
    }
    std::uint64_t project_id = 0;
    if (!NamedProjectOrRefuse(c, project_id)) return;
    auto enforcer = Enforcer();
    // The matched path and, when the request has one, its query as received.
    std::string object = MatchedPath(c);
    if (c.Target().size() > c.RawPath().size()) object += c.Target().substr(c.RawPath().size());
    if (service::AnyKeyAllows(enforcer.get(), request::RequestGlobalPerms(c, uid), object, c.Method())) {
      c.Set(request::kCtxAccess, request::RequestAccess{request::RequestAccess::Via::kGlobalKey, project_id});
      return;
    }
    if (project_id == 0) {
      LogError(" service.GetProjectLogic(c).GetID is empty");
      response::Translator t = response::RequestTranslator(c);
      response::Write(c, response::FailWithMessage(t("ParamError") + " : " + "project_id is null"));
      c.Abort();
      return;
    }
    std::vector<std::string> perms = service::GetProjectPermsByUserID(uid, project_id);
    if (service::AnyKeyAllows(enforcer.get(), perms, object, c.Method())) {
      c.Set(request::kCtxAccess, request::RequestAccess{request::RequestAccess::Via::kProjectKeys, project_id});
      c.Set(request::kCtxProjectPerms, std::move(perms));
      return;
    }
    Refuse(c, "NoProjectPermission");
  });
}

}  // namespace morvane::middleware
