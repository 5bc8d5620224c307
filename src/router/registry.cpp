/*
 * Keeps two maps behind one lock, registration functions by name and handlers by id, and turns the
 * route table into registered routes. RouterCommon asks RouterFunction for each name; a function
 * set by hand comes first, otherwise TableFunction builds one from the table's rows. Running that
 * function attaches the middleware steps of kAttachments, then gives each row its own group, its
 * handler from HandlerById and its project source. Handlers must be bound before the routes are
 * registered, because a step keeps the handler found at that time.
 */
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "middleware/middleware.hpp"
#include "model/response/envelope.hpp"
#include "router/route_table.hpp"
#include "router/router.hpp"
#include "service/shared/permission_keys.hpp"

namespace morvane::router {

namespace {

// Both maps compare with std::less<>, so they can be searched with a string_view without building
// a std::string first.
struct Registry {
  // Guards both maps. It is not recursive, so nothing that holds it may call another function here
  // that locks it.
  std::mutex mu;
  std::map<std::string, RegisterFunc, std::less<>> functions;
  // An id that is missing here is not an error: HandlerById then builds a step that answers 501.
  std::map<std::string, std::function<api::Answer(web::Context&)>, std::less<>> handlers;
};

// Created at the first call, so other code may bind handlers during static initialisation without
// depending on the order of source files.
Registry& Reg() {
  static Registry r;
  return r;
}

// A step that a registration function attaches while it registers its routes.
struct Attachment {
  // Must equal the function text of the rows in the route table; a name that matches none is never
  // applied.
  std::string_view function;
  enum class Where {
    kGroup,     // to the group it was given, in place, before its route number `before`
    kSubGroup,  // to a sub-group with an empty path that holds all its routes
  } where;
  // Counted from 0 among the rows of this function alone, in table order. A value not below the
  // number of rows never takes effect, and kSubGroup entries ignore it.
  std::size_t before;
  // A pointer to the maker, not a finished step, so the table can be constexpr and the step is
  // made when the routes are registered.
  web::Step (*step)();
};

// With kGroup the step stays on the caller's group and reaches routes that later functions add to
// it; with kSubGroup it ends with this function's routes. InitIssueRouter has no entry: its
// project check comes from the login group, where RouterCommon attaches it first.
constexpr Attachment kAttachments[] = {
    {"InitOpenAuthRouter", Attachment::Where::kGroup, 0, middleware::Record},
    // After the two existence checks, and once more after the six routes on "projects/:id".
    {"InitProjectRouter", Attachment::Where::kGroup, 2, middleware::PermissionProject},
    {"InitProjectRouter", Attachment::Where::kGroup, 8, middleware::PermissionProject},
    {"InitScrumRouter", Attachment::Where::kGroup, 0, middleware::PermissionProject},
    {"InitCalendarRouter", Attachment::Where::kGroup, 0, middleware::PermissionProject},
    {"InitGanttRouter", Attachment::Where::kSubGroup, 0, middleware::PermissionProject},
    {"InitTimelineRouter", Attachment::Where::kSubGroup, 0, middleware::PermissionProject},
    {"InitBoardRouter", Attachment::Where::kSubGroup, 0, middleware::PermissionProject},
    {"InitReportRouter", Attachment::Where::kSubGroup, 0, middleware::PermissionProject},
    {"InitProjectDocumentRouter", Attachment::Where::kGroup, 0, middleware::PermissionProject},
    {"InitWidgetRouter", Attachment::Where::kSubGroup, 0, middleware::PermissionProject},
};

// True only for a row with exactly one key that is listed as global. "PermProjectView
// perm_global_manage_project" gives false, since a project key may open that route too and the
// global check alone would refuse its holder.
bool OpenedByGlobalKey(const RouteRow& row) {
  if (row.keys.empty() || row.keys.find(' ') != std::string_view::npos) return false;
  for (const auto& key : service::kGlobalPermissionKeys) {
    if (key.key == row.keys) return true;
  }
  return false;
}

// The registration function of the route table for `name`; empty when the
// table has no route of that function.
RegisterFunc TableFunction(std::string_view name) {
  // Pointers into the constant route table, which lives as long as the program. Table order is
  // kept, and the `before` numbers rely on it.
  std::vector<const RouteRow*> rows;
  for (const RouteRow& row : RouteTable()) {
    if (row.function == name) rows.push_back(&row);
  }
  if (rows.empty()) return {};
  // The function keeps `name` as a view, so the text behind it must outlive the function; the
  // string literals used by RouterCommon do.
  return [name, rows = std::move(rows)](web::RouterGroup& given) {
    web::RouterGroup* target = &given;
    std::optional<web::RouterGroup> sub;
    // All sub-group steps are attached before the first route is registered. The sub-group is made
    // once, however many entries the function has.
    for (const Attachment& a : kAttachments) {
      if (a.function != name || a.where != Attachment::Where::kSubGroup) continue;
      if (!sub) sub = given.Group("");
      sub->Use(a.step());
    }
    // From here on the routes hang on the sub-group, and the caller's group stays without its
    // steps.
    if (sub) target = &*sub;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (const Attachment& a : kAttachments) {
        // Runs before row i is registered, so the step covers row i and those after it. For
        // InitProjectRouter, i = 2 is GET "projects/:id": the two existence checks before it stay
        // without this attachment.
        if (a.function == name && a.where == Attachment::Where::kGroup && a.before == i) target->Use(a.step());
      }
      const RouteRow& row = *rows[i];
      // A group for this row alone, so the global check attached below does not spread to its
      // neighbours. In InitAnnouncementRouter the POST gets it and the two list reads do not.
      web::RouterGroup group = target->Group(row.group);
      // A route opened by one global key passes the global check wherever it
      // hangs (a second attachment on the global group changes nothing).
      if (OpenedByGlobalKey(row)) group.Use(middleware::PermissionGlobal());
      group.Handle(row.method, row.path, HandlerById(std::string(row.handler)));
      // Recorded under the full path, such as "/api/v2/projects/:id" with "id", and for each row,
      // whether or not it has a project key.
      middleware::SetRouteProjectSource(row.method, FullPath(row), ProjectSourceOf(row));
    }
  };
}

}  // namespace

// Replaces the table's function of that name as a whole, not row by row. An empty function
// switches the name off, because Call skips it.
void SetRouterFunction(const std::string& name, RegisterFunc func) {
  std::lock_guard lock(Reg().mu);
  Reg().functions[name] = std::move(func);
}

// Afterwards each name falls back to the route table.
void ClearRouterFunctions() {
  std::lock_guard lock(Reg().mu);
  Reg().functions.clear();
}

RegisterFunc RouterFunction(std::string_view name) {
  {
    // The inner block releases the lock before the table is read; the caller gets a copy and runs
    // it unlocked, which it must, since registering routes locks again in HandlerById.
    std::lock_guard lock(Reg().mu);
    auto it = Reg().functions.find(name);
    if (it != Reg().functions.end()) return it->second;
  }
  return TableFunction(name);
}

// Binding an id again replaces its handler for steps built later; steps that already exist keep
// the old one.
void BindHandler(const std::string& id, std::function<api::Answer(web::Context&)> handler) {
  std::lock_guard lock(Reg().mu);
  Reg().handlers[id] = std::move(handler);
}

void ClearHandlers() {
  std::lock_guard lock(Reg().mu);
  Reg().handlers.clear();
}

// Looks the id up once, when the route is registered, not at each request. The copy in the step
// needs no lock while requests run.
web::Step HandlerById(const std::string& id) {
  std::function<api::Answer(web::Context&)> bound;
  {
    std::lock_guard lock(Reg().mu);
    auto it = Reg().handlers.find(id);
    if (it != Reg().handlers.end()) bound = it->second;
  }
  if (bound) return api::Handler(id, std::move(bound));
  return web::Step(id, [](web::Context& c) {
    // Gives the status twice, in the envelope and as the HTTP status, with an empty object as
    // data.
    response::Envelope e = response::Result(501, boost::json::object(), "Not implemented");
    e.http_status = 501;
    response::Write(c, e);
  });
}

// Sorted by id, since it follows the map's order. It lists bound ids even when no route uses them.
std::vector<std::string> BoundHandlerIds() {
  std::lock_guard lock(Reg().mu);
  std::vector<std::string> ids;
  for (const auto& [id, fn] : Reg().handlers) ids.push_back(id);
  return ids;
}

// Goes from the table to the bindings, so each id of a row without a handler is returned once and
// in sorted order, however many rows share it.
std::vector<std::string> UnboundHandlerIds() {
  std::set<std::string, std::less<>> ids;
  std::lock_guard lock(Reg().mu);
  for (const RouteRow& row : RouteTable()) {
    if (!Reg().handlers.contains(row.handler)) ids.emplace(row.handler);
  }
  return {ids.begin(), ids.end()};
}

}  // namespace morvane::router
