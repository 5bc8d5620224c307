// The route table as a whole: its counts, its chains, the policy file written
// from it, and what the shipped policy opens for users with no key, one key or
// the seeded administrator role.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "router/pipeline_fixture.hpp"
#include "router/route_table.hpp"
#include "support/route_checks.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/permission_keys.hpp"

namespace morvane::test {
namespace {

using router::RouteRow;

// The expected chain of each check, written out here instead of being taken from the route
// assembly, so a step that is moved or lost there shows up as a difference. The handler's name is
// not included; callers append it.
std::string ChainOf(Check check) {
  const std::string g = "CrossOrigin>RecoveryMiddleware>Gzip>Cors>";
  switch (check) {
    case Check::kPublic: return g + "Record>I18n";
    case Check::kLogin: return g + "Jwt>I18n>Record";
    case Check::kProject: return g + "Jwt>I18n>Record>PermissionProject";
    case Check::kGlobal: return g + "Jwt>I18n>Record>PermissionGlobal";
  }
  return "";
}

// Together with IsProjectKey this tells the two key lists apart, so a key of the wrong kind in a
// row is found even if it exists in the other list.
bool IsGlobalKey(std::string_view key) {
  for (const auto& k : service::kGlobalPermissionKeys) {
    if (k.key == key) return true;
  }
  return false;
}

bool IsProjectKey(std::string_view key) {
  for (const auto& k : service::kProjectPermissionKeys) {
    if (k.key == key) return true;
  }
  return false;
}

// Patterns rank as routes do: a literal segment wins over a parameter, so a
// key that opens "issue/:id" does not open the request path "issue/test",
// which the router hands to another route. No key opens a route beside the
// row's own keys.
const std::set<std::tuple<std::string, std::string, std::string>> kOverlaps = {};

// The evaluator of the shipped access-policy files.
std::shared_ptr<const service::PolicyEnforcer> ShippedEnforcer() {
  std::filesystem::path src = SourceRoot();
  // The policy paths live in the global configuration, so they are pointed at the shipped files
  // just for the time NewPolicyEnforcer runs and then put back for the tests that follow. Callers
  // check the result for null before they use it.
  const auto saved = GlobalConfig.AccessPolicy;
  GlobalConfig.AccessPolicy.ModelPath = (src / "resource" / "access_policy" / "model.conf").string();
  GlobalConfig.AccessPolicy.PolicyPath = (src / "resource" / "access_policy" / "policy.csv").string();
  auto enforcer = service::NewPolicyEnforcer();
  GlobalConfig.AccessPolicy = saved;
  return enforcer;
}

// Asks whether one key alone opens the row's route. The path carries a query, as real requests do,
// so the evaluator has to match the pattern with "?project_id=1" attached.
bool Allows(const service::PolicyEnforcer* enforcer, std::string_view key, const RouteRow& row) {
  return service::AnyKeyAllows(enforcer, {std::string(key)}, Concrete(row) + "?project_id=1", row.method);
}

// Fixes the size of the table from several sides: by function, method and check. Adding or moving
// a route means changing each count it touches, which makes an unintended change visible.
TEST(RouteTable, CountsPerAreaFunctionAndMethod) {
  std::map<std::string_view, int> per_function, per_method;
  for (const RouteRow& row : router::RouteTable()) {
    ++per_function[row.function];
    ++per_method[row.method];
  }
  EXPECT_EQ(router::RouteTable().size(), 642u);
  EXPECT_EQ(per_function["routerCommon"], 4);
  EXPECT_EQ(per_function["InitAdminRouter"], 166);
  EXPECT_EQ(per_function["InitProjectRouter"], 115);
  const std::map<std::string_view, int> rest = {
      {"InitPassportRouter", 15}, {"InitOpenAuthRouter", 1},    {"InitTestRestfulRouter", 8},
      {"InitGlobalRouter", 3},    {"InitUploadRouter", 4},      {"InitMessageRouter", 5},
      {"InitAnnouncementRouter", 5}, {"InitInviteRouter", 2},   {"InitPluginRouter", 5},
      {"InitMemberRouter", 7},    {"InitUserRouter", 46},       {"InitWidgetRouter", 4},
      {"InitSettingRouter", 1},   {"InitOrgRouter", 4},         {"InitOrgRouterByGlobalPermission", 4},
      {"InitIssueRouter", 30},    {"InitDictRouter", 27},       {"InitDictRouterByGlobalPermission", 32},
      {"InitScrumRouter", 16},    {"InitCalendarRouter", 4},    {"InitGanttRouter", 15},
      {"InitTimelineRouter", 2},  {"InitBoardRouter", 15},      {"InitReportRouter", 24},
      {"InitProjectDocumentRouter", 25}, {"InitTemplateRouter", 27}, {"InitAiRouter", 26}};
  int rest_total = 0;
  for (const auto& [function, count] : rest) {
    EXPECT_EQ(per_function[function], count) << function;
    rest_total += count;
  }
  // The parts must add up to the table: 4 + 166 + 115 + 357 = 642.
  EXPECT_EQ(rest_total, 357);
  // Looking up a missing name with [] adds it with a count of 0, which fails the comparison above.
  // This line catches the opposite case, a function in the table that the test does not list: 27
  // names plus the three checked singly make 30.
  EXPECT_EQ(per_function.size(), rest.size() + 3) << "no function outside the order";
  EXPECT_EQ(per_method, (std::map<std::string_view, int>{
                            {"DELETE", 96}, {"GET", 270}, {"PATCH", 109}, {"POST", 139}, {"PUT", 28}}));

  std::map<Check, int> per_check;
  for (const RouteRow& row : router::RouteTable()) ++per_check[CheckOf(row)];
  EXPECT_EQ(per_check[Check::kPublic], 25);
  // The sums show routes counted under another check: 24 login routes moved to the global check
  // and 4 to the project check. That gives 25 + 142 + 248 + 227 = 642.
  EXPECT_EQ(per_check[Check::kLogin], 170 - 24 - 4);
  EXPECT_EQ(per_check[Check::kProject], 244 + 4);
  EXPECT_EQ(per_check[Check::kGlobal], 203 + 24);

  // Every function of the table is called by the route assembly.
  const auto& order = router::RouterFunctionOrder();
  for (const auto& [function, count] : per_function) {
    // routerCommon is the one function exempt from having a place in the order list.
    if (function == "routerCommon") continue;
    EXPECT_NE(std::find(order.begin(), order.end(), function), order.end()) << function;
  }
}

// A method and full path may occur once, while a handler may serve several routes. The shared
// handlers are listed with their counts, so a handler reused by mistake is noticed.
TEST(RouteTable, NoRouteTwiceAndSharedHandlersStayShared) {
  std::set<std::pair<std::string_view, std::string>> seen;
  std::map<std::string_view, int> uses;
  for (const RouteRow& row : router::RouteTable()) {
    EXPECT_TRUE(seen.emplace(row.method, router::FullPath(row)).second) << row.method << " " << router::FullPath(row);
    ++uses[row.handler];
  }
  EXPECT_EQ(uses["issueApi.Gets"], 3);
  EXPECT_EQ(uses["pluginApi.Gets"], 4);
  EXPECT_EQ(uses["orgApi.Gets"], 1);
  // The chart routes below "charts/" and "dict/charts" beside the project's own.
  EXPECT_EQ(uses["ChartApi.Gets"], 3);
  EXPECT_EQ(uses["ChartApi.Add"], 2);
  EXPECT_EQ(uses["ChartApi.Update"], 2);
  EXPECT_EQ(uses["ChartApi.Delete"], 2);
  EXPECT_EQ(uses["ganttApi.UpdateSetting"], 2);
  EXPECT_EQ(uses["projectApi.Get"], 2) << "the project and its activity path";
  int shared = 0;
  // Adds 1 for each handler with more than one route. The eight are issueApi.Gets, pluginApi.Gets,
  // the four ChartApi ones, ganttApi.UpdateSetting and projectApi.Get.
  for (const auto& [handler, count] : uses) shared += count > 1;
  EXPECT_EQ(shared, 8) << "no other handler serves two routes";
  // Each shared handler takes away its routes beyond the first: 3 for pluginApi.Gets with 4
  // routes, 2 for issueApi.Gets with 3, then 5 for ChartApi and 1 each for the last two. That
  // leaves 642 - 12 = 630 ids.
  EXPECT_EQ(router::HandlerIdCount(), 642u - 3 - 2 - (2 + 1 + 1 + 1) - 1 - 1);
}

// The order of a project row's keys is a rule other tests build on: the project key comes first,
// then the global key that opens the route without membership. Public and login rows carry no key,
// and a global row has exactly one.
TEST(RouteTable, EveryCheckedRouteHasTheKeysOfItsCheck) {
  for (const RouteRow& row : router::RouteTable()) {
    std::vector<std::string_view> keys = router::RowKeys(row);
    std::string where = std::string(row.method) + " " + router::FullPath(row);
    switch (CheckOf(row)) {
      case Check::kPublic:
      case Check::kLogin: EXPECT_TRUE(keys.empty()) << where; break;
      case Check::kGlobal:
        // ASSERT rather than EXPECT, because the next line indexes the vector and must not run on
        // a wrong size.
        ASSERT_EQ(keys.size(), 1u) << where;
        EXPECT_TRUE(IsGlobalKey(keys[0])) << where;
        break;
      case Check::kProject:
        ASSERT_EQ(keys.size(), 2u) << where;
        EXPECT_TRUE(IsProjectKey(keys[0])) << where;
        EXPECT_TRUE(IsGlobalKey(keys[1])) << where;
        break;
    }
  }
}

// The file is compared byte for byte, and both sides are handled in binary mode so that line
// endings count too. A file that is not there reads as empty text and fails in the same way.
TEST(RouteTable, ShippedPolicyFileIsTheOneWrittenFromTheTable) {
  std::filesystem::path file = SourceRoot() / "resource" / "access_policy" / "policy.csv";
  std::ifstream in(file, std::ios::binary);
  std::stringstream shipped;
  shipped << in.rdbuf();
  const std::string expected = router::PolicyText();
  if (shipped.str() != expected) {
    std::ofstream("policy.csv.expected", std::ios::binary) << expected;
    ADD_FAILURE() << file << " differs from the route table; the expected file is written to "
                  << (std::filesystem::current_path() / "policy.csv.expected") << ": copy it over the shipped one";
  }
}

// Tries every key on every row, in both directions: a key named by the row must open it, and a key
// that opens a row without being named there must be listed in kOverlaps. As that set is empty, a
// pattern that matches too widely fails the test.
TEST(RouteTable, EachKeyOpensTheRoutesThatNameIt) {
  auto enforcer = ShippedEnforcer();
  ASSERT_TRUE(enforcer);
  std::vector<std::string_view> all;
  for (const auto& k : service::kGlobalPermissionKeys) all.push_back(k.key);
  for (const auto& k : service::kProjectPermissionKeys) all.push_back(k.key);
  std::set<std::tuple<std::string, std::string, std::string>> overlaps;
  for (const RouteRow& row : router::RouteTable()) {
    std::vector<std::string_view> own = router::RowKeys(row);
    for (std::string_view key : all) {
      bool named = std::find(own.begin(), own.end(), key) != own.end();
      bool allowed = Allows(enforcer.get(), key, row);
      if (named) {
        EXPECT_TRUE(allowed) << key << ": " << row.method << " " << Concrete(row);
      }
      if (allowed && !named) overlaps.emplace(std::string(row.method), Concrete(row), std::string(key));
    }
  }
  EXPECT_EQ(overlaps, kOverlaps);
}

// Asks the evaluator directly, with no server or database, what the seeded administrator's keys
// open. Global routes must all pass; project routes are only counted.
TEST(RouteTable, SeededAdministratorPassesEveryGlobalRoute) {
  auto enforcer = ShippedEnforcer();
  ASSERT_TRUE(enforcer);
  std::vector<std::string> admin(service::kGlobalAdminRoleKeys.begin(), service::kGlobalAdminRoleKeys.end());
  int project_routes_passed = 0;
  for (const RouteRow& row : router::RouteTable()) {
    Check check = CheckOf(row);
    if (check == Check::kGlobal) {
      EXPECT_TRUE(service::AnyKeyAllows(enforcer.get(), admin, Concrete(row), row.method))
          << row.method << " " << Concrete(row);
    }
    if (check == Check::kProject) {
      project_routes_passed += service::AnyKeyAllows(enforcer.get(), admin, Concrete(row) + "?project_id=1", row.method);
    }
  }
  // Reports and documents of other projects are opened by the two global keys
  // that no seeded role holds.
  EXPECT_EQ(project_routes_passed, 244 + 4 - 24 - 25);
}

// The whole table on the real engine, every handler unbound.
class RouteTableServer : public PipelineTest {
 protected:
  // The flag is set in the constructor because gtest creates the fixture object before it calls
  // SetUp, so the value is there when the setup starts.
  RouteTableServer() { shipped_table_ = true; }

  // The status and message of one request to the row's route.
  std::pair<int, std::string> Call(const RouteRow& row, const std::string& token) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("x-jwt", token);
    auto r = Send(std::string(row.method), Concrete(row) + "?project_id=1", headers);
    boost::json::value v = Json(r.body);
    std::string msg = v.is_object() && v.as_object().contains("msg") ? std::string(v.at("msg").as_string()) : r.body;
    return {r.status, msg};
  }

  // Makes the user a member of project 1 in role 5 and gives that role the key. The user must
  // already be signed in, since the id is taken from ids_, and keys granted by earlier calls stay
  // with role 5 until the tables are cleared.
  void GrantProjectKey(const std::string& user, const std::string& key) {
    Sql("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (1, " + std::to_string(ids_[user]) +
        ", 5)");
    Sql("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (1, 5, '" + key + "')");
  }
};

// Compares the engine as built with the table: each row must be registered under its method and
// full path, with the chain of its check and its own handler at the end.
TEST_F(RouteTableServer, EveryRouteStandsWithTheChainOfItsPosition) {
  std::map<std::pair<std::string, std::string>, web::RouteInfo> routes;
  std::size_t api_routes = 0;
  for (auto& r : engine_->Routes()) {
    // Counted before the map is filled, because two registrations of the same method and path
    // would merge into one map entry and go unnoticed.
    if (r.path.starts_with("/api/v2/")) ++api_routes;
    routes[{r.method, r.path}] = r;
  }
  EXPECT_EQ(api_routes, 642u);
  for (const RouteRow& row : router::RouteTable()) {
    auto it = routes.find({std::string(row.method), router::FullPath(row)});
    ASSERT_NE(it, routes.end()) << row.method << " " << router::FullPath(row);
    std::string chain;
    for (const auto& s : it->second.chain) chain += (chain.empty() ? "" : ">") + s;
    EXPECT_EQ(chain, ChainOf(CheckOf(row)) + ">" + std::string(row.handler)) << row.method << " " << it->first.second;
  }
}

// With no handler bound, 501 serves as a signal in this fixture: it shows that a request got
// through every check and reached the handler's place. The tests below rely on it.
TEST_F(RouteTableServer, UnboundHandlersAnswer501BehindTheirChecks) {
  const RouteRow* autocomplete = nullptr;
  for (const RouteRow& row : router::RouteTable()) {
    if (row.handler == "searchApi.AutoComplete") autocomplete = &row;
  }
  ASSERT_TRUE(autocomplete);
  EXPECT_EQ(Call(*autocomplete, "").first, 401);
  auto r = Send("GET", "/api/v2/search/autocomplete", {{"x-jwt", SignedIn("ada")}});
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(Json(r.body), Json(R"({"ret":501,"data":{},"msg":"Not implemented"})"));
  r = Send("GET", "/api/v2/test/validator/i18n");
  EXPECT_EQ(r.status, 501) << "public routes need no token";
}

// A 501 on a public route and a 401 with the token message on all others show that no checked
// route is reachable without signing in.
TEST_F(RouteTableServer, WithoutATokenOnlyThePublicRoutesAnswer) {
  for (const RouteRow& row : router::RouteTable()) {
    auto [status, msg] = Call(row, "");
    if (CheckOf(row) == Check::kPublic) {
      EXPECT_EQ(status, 501) << row.method << " " << Concrete(row);
    } else {
      EXPECT_EQ(status, 401) << row.method << " " << Concrete(row);
      EXPECT_EQ(msg, "jwt is empty") << row.method << " " << Concrete(row);
    }
  }
}

// Both permission checks refuse with 401, so the message is what tells which of them answered. A
// route wired to the wrong check would fail here even though its status is right.
TEST_F(RouteTableServer, ASignedInUserWithoutKeysPassesNoCheck) {
  std::string token = SignedIn("ada");
  for (const RouteRow& row : router::RouteTable()) {
    auto [status, msg] = Call(row, token);
    std::string where = std::string(row.method) + " " + Concrete(row);
    switch (CheckOf(row)) {
      case Check::kPublic:
      case Check::kLogin: EXPECT_EQ(status, 501) << where; break;
      case Check::kGlobal:
        EXPECT_EQ(status, 401) << where;
        EXPECT_EQ(msg, "You do not have permission for this operation") << where;
        break;
      case Check::kProject:
        EXPECT_EQ(status, 401) << where;
        EXPECT_EQ(msg, "You do not have permission for this operation in the project") << where;
        break;
    }
  }
}

// Gives a user a single project key and calls every project route: those that name the key must
// reach the handler, and the others must be refused.
TEST_F(RouteTableServer, OneProjectKeyOpensExactlyItsRoutes) {
  const struct Case {
    std::string key;
    int routes;
  } cases[] = {{"PermProjectView", 85 + 4}, {"PermManageKanban", 8}, {"PermReport", 24}, {"PermDeleteIssue", 4}};
  int n = 0;
  for (const auto& c : cases) {
    std::string user = "user" + std::to_string(n++);
    std::string token = SignedIn(user);
    // Each round uses project 1 and role 5 again. Without clearing both tables, role 5 would still
    // hold the previous key, and the second user would open the PermProjectView routes as well as
    // the 8 expected.
    Sql("DELETE FROM project_user_role");
    Sql("DELETE FROM project_role_relation");
    GrantProjectKey(user, c.key);
    int opened = 0;
    for (const RouteRow& row : router::RouteTable()) {
      // This filter has to come before the key is read: public and login rows have no keys, so
      // taking element 0 of theirs would be out of range.
      if (CheckOf(row) != Check::kProject) continue;
      bool holds = router::RowKeys(row)[0] == c.key ||
                   kOverlaps.contains({std::string(row.method), Concrete(row), c.key});
      opened += holds;
      auto [status, msg] = Call(row, token);
      EXPECT_EQ(status, holds ? 501 : 401) << c.key << ": " << row.method << " " << Concrete(row);
    }
    EXPECT_EQ(opened, c.routes) << c.key;
  }
}

// The same claim as in SeededAdministratorPassesEveryGlobalRoute, but through tables, token and
// middleware, so it also covers how a user's keys are gathered from role rows.
TEST_F(RouteTableServer, TheSeededAdministratorRoleOpensEveryGlobalRoute) {
  std::string token = SignedIn("root");
  std::string values;
  for (std::string_view key : service::kGlobalAdminRoleKeys) {
    // Builds one list for a single INSERT, such as "('a', 1), ('b', 1)" for two keys a and b, all
    // tied to role 1. The comma goes before each entry except the first.
    values += std::string(values.empty() ? "" : ", ") + "('" + std::string(key) + "', 1)";
  }
  Sql("INSERT INTO permission_global_role_relation (perm_global_key, role_id) VALUES " + values);
  Sql("INSERT INTO permission_global_user_role (user_id, role_id) VALUES (" + std::to_string(ids_["root"]) + ", 1)");
  for (const RouteRow& row : router::RouteTable()) {
    if (CheckOf(row) != Check::kGlobal) continue;
    EXPECT_EQ(Call(row, token).first, 501) << row.method << " " << Concrete(row);
  }
}

TEST(RouteTableBinding, UnboundHandlerIdsCanOnlyGoDown) {
  // Handler bindings are shared by the whole test process. Clearing them first makes the result
  // independent of earlier tests, and clearing them again at the end matters because the server
  // tests above expect unbound handlers.
  router::ClearHandlers();
  router::BindAllHandlers();
  std::vector<std::string> unbound = router::UnboundHandlerIds();
  std::string list;
  for (const auto& id : unbound) list += " " + id;
  // Printed on success too, so the log of each run shows how many ids exist.
  std::printf("%zu of %zu handler ids unbound:%s\n", unbound.size(), router::HandlerIdCount(), list.c_str());
  // Every handler id of the table is bound: a route added later comes with its handler.
  EXPECT_TRUE(unbound.empty()) << list;
  router::ClearHandlers();
}

}  // namespace
}  // namespace morvane::test
