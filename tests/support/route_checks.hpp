#pragma once

// What the tests know of a route of the table: the check its chain ends with,
// and a request path for it.

#include <set>
#include <string>
#include <string_view>

#include "router/route_table.hpp"

namespace morvane::test {

inline const std::set<std::string_view> kPublicFunctions = {"InitPassportRouter", "InitOpenAuthRouter",
                                                            "InitTestRestfulRouter"};
inline const std::set<std::string_view> kGlobalFunctions = {"InitAdminRouter", "InitDictRouterByGlobalPermission",
                                                            "InitOrgRouterByGlobalPermission"};
// The functions whose routes come after the project check joined the sign-in group.
inline const std::set<std::string_view> kProjectFunctions = {
    "InitProjectRouter", "InitScrumRouter", "InitIssueRouter",  "InitCalendarRouter",       "InitGanttRouter",
    "InitTimelineRouter", "InitBoardRouter", "InitReportRouter", "InitProjectDocumentRouter",
    "InitWidgetRouter"};

enum class Check { kPublic, kLogin, kProject, kGlobal };

// Which chain a row's position gives it.
inline Check CheckOf(const router::RouteRow& row) {
  if (row.function == "routerCommon") {
    if (row.path == "test/validator/i18n") return Check::kPublic;
    if (row.path == "projects") return Check::kGlobal;
    return Check::kLogin;  // "search/autocomplete" and the activity stream
  }
  // Writes of shared data that the sign-in group would leave to every user.
  if ((row.function == "InitTemplateRouter" && row.method != "GET") || row.path == "/ai/rag/reload" ||
      row.path == "/ai/rag/clear" || (row.function == "InitAnnouncementRouter" && row.method != "GET")) {
    return Check::kGlobal;
  }
  if (kPublicFunctions.contains(row.function)) return Check::kPublic;
  if (kGlobalFunctions.contains(row.function)) return Check::kGlobal;
  if (row.function == "InitProjectRouter" && row.path.starts_with("projects/") &&
      row.path.find("/exist/") != std::string_view::npos) {
    return Check::kLogin;
  }
  return kProjectFunctions.contains(row.function) ? Check::kProject : Check::kLogin;
}

// A request path for a route: every parameter `param`, a catch-all "x".
inline std::string Concrete(const router::RouteRow& row, const std::string& param = "1") {
  std::string path = router::FullPath(row);
  std::string out;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos + 1);
    std::string seg = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (seg.size() > 1 && (seg[1] == ':' || seg[1] == '*')) seg = seg[1] == ':' ? "/" + param : "/x";
    out += seg;
    pos = slash == std::string::npos ? path.size() : slash;
  }
  return out;
}

// Whether a path parameter holds a record's numeric id (":id", ":board_id",
// ":ids"), rather than a name, key, uuid or session id.
inline bool IsIdParam(std::string_view name) {
  if (name == "session_id") return false;
  return name == "id" || name == "ids" || (name.size() > 3 && name.ends_with("_id"));
}

// A request path for a route with every id parameter `id` and every other
// parameter "1" (a catch-all "x"); empty when the route has no id parameter.
inline std::string WithIds(const router::RouteRow& row, const std::string& id) {
  std::string path = router::FullPath(row);
  std::string out;
  bool any = false;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos + 1);
    std::string seg = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (seg.size() > 1 && seg[1] == ':') {
      const bool is_id = IsIdParam(std::string_view(seg).substr(2));
      any = any || is_id;
      seg = "/" + (is_id ? id : std::string("1"));
    } else if (seg.size() > 1 && seg[1] == '*') {
      seg = "/x";
    }
    out += seg;
    pos = slash == std::string::npos ? path.size() : slash;
  }
  return any ? out : std::string();
}

}  // namespace morvane::test
