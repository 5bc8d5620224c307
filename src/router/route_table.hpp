#pragma once

// The route table of the REST API below "/api/v2": every route with its method,
// its path, the id of its handler, the registration function that registers it
// and the permission keys that open it. The registration functions, the
// access-policy file and the route tests are all made from this one table.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::router {

struct RouteRow {
  std::string_view method;
  // The sub-group the function registers the route on ("admin", "setting", the
  // template sub-groups), "" for the function's group itself.
  std::string_view group;
  // Relative to the sub-group ("" answers at the sub-group's own path).
  std::string_view path;
  // "group.Method"; one handler may serve several routes.
  std::string_view handler;
  // The registration function ("InitIssueRouter"), or "routerCommon" for the
  // four routes that the route assembly registers itself.
  std::string_view function;
  // The permission keys that open the route, separated by single spaces: one
  // global key behind the global check (a route of the sign-in group with one
  // global key is put behind the global check too); one project key and the
  // global key that opens the area in every project behind the project check;
  // "" on routes that pass no permission check.
  std::string_view keys;
};

// Every route, in registration order within each function.
std::span<const RouteRow> RouteTable();

// Where the route's requests name their project: "project_id" (path, query
// or body), or "id" (the path's "id" is the project).
std::string_view ProjectSourceOf(const RouteRow& row);

// "/api/v2/" joined with the row's sub-group and path, one "/" at each joint.
std::string FullPath(const RouteRow& row);

// The keys of a row, one by one.
std::vector<std::string_view> RowKeys(const RouteRow& row);

// The access-policy file: a header, then one line "p, <key>, <path pattern>,
// <method>" for each key of each checked route, in table order. In a pattern a
// ":name" segment stays as it is and a final "*name" becomes "*".
std::string PolicyText();

// The handler ids of the table that nothing has bound, sorted, each once.
std::vector<std::string> UnboundHandlerIds();
// The number of distinct handler ids of the table.
std::size_t HandlerIdCount();

}  // namespace morvane::router
