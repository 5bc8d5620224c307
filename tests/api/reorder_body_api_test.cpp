// The reorders read their body as JSON whatever its content type: a list
// posted as text/plain (as scripts and some browser calls send it) is read and
// checked, never taken for an empty list that answers success with nothing
// written. The administration's reorders keep a repeated id at its last
// position.

#include <gtest/gtest.h>

#include <string>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

class ReorderBodies : public ApiTest {};

TEST_F(ReorderBodies, AreJsonInAnyContentType) {
  model::Project p = AddProject("Order", "ORD");
  const std::string admin = SignIn(kAdminName);
  model::User ada = AddUser("ada");
  AddMember(ada, p.ID, AllProjectKeys());
  const std::string member = SignIn("ada");
  const std::string id = std::to_string(p.ID);
  // An id of no row of the list: read, the list is refused whole.
  const std::string foreign = R"({"id_arr":[999999999]})";
  const char* routes[] = {
      "/api/v2/admin/users/weight",
      "/api/v2/admin/dict/issue_types/weight",
      "/api/v2/admin/dict/issue_priorities/weight",
      "/api/v2/admin/dict/ai/models/weight",
      "/api/v2/project/filters/weight/%",
      "/api/v2/project/roles/weight/%",
      "/api/v2/project/labels/weight/%",
      "/api/v2/project/modules/weight/%",
      "/api/v2/project/versions/weight/%",
      "/api/v2/project/sprints/weight/%",
      "/api/v2/project/modules/categories/weight/%",
  };
  for (std::string route : routes) {
    // The project's routes are called by a member with every key, the administration's by the administrator.
    const std::string& token = route.find('%') != std::string::npos ? member : admin;
    if (std::size_t at = route.find('%'); at != std::string::npos) route.replace(at, 1, id);
    for (const char* type : {"text/plain", "application/json; charset=utf-8"}) {
      ApiResponse r = Call("PUT", route, token, foreign, type);
      EXPECT_EQ(r.ret(), 500) << route << " " << type << ": " << r.body;
      EXPECT_EQ(r.msg().rfind("Invalid parameter", 0), 0u) << route << " " << type << ": " << r.msg();
    }
    // A form body is no JSON object.
    EXPECT_EQ(Call("PUT", route, token, "id_arr=1", "application/x-www-form-urlencoded").ret(), 500) << route;
  }
}

// The administration's reorders write the weight of every posted position in
// turn, so an id posted twice ends at its last position.
TEST_F(ReorderBodies, RepeatedIdEndsAtItsLastPosition) {
  const std::string admin = SignIn(kAdminName);
  for (const char* name : {"m1", "m2"}) {
    ApiResponse added = Call("POST", "/api/v2/admin/dict/ai/models", admin,
                             std::string(R"({"protocol":"own","name":")") + name + "\"}");
    ASSERT_EQ(added.ret(), 200) << added.body;
  }
  struct Case {
    const char* route;
    const char* table;
    const char* weights;  // of the first and the last id after posting [first, last, first]
  };
  const Case cases[] = {
      {"users/weight", "user", "99998|99999"},
      {"dict/issue_types/weight", "dict_issue_type", "100002|100001"},
      {"dict/issue_statuses/weight", "dict_issue_status", "100002|100001"},
      {"dict/issue_complex/weight", "dict_issue_complex", "100002|100001"},
      {"dict/issue_priorities/weight", "dict_issue_priority", "99998|99999"},
      {"dict/issue_resolves/weight", "dict_issue_resolve", "100002|100001"},
      {"dict/ai/models/weight", "ai_model", "99998|99999"},
  };
  for (const Case& c : cases) {
    const std::string table = std::string("`") + c.table + "`";
    const std::string first = Query("SELECT MIN(id) FROM " + table);
    const std::string last = Query("SELECT MAX(id) FROM " + table);
    ASSERT_NE(first, last) << table;
    ApiResponse r = Call("PUT", std::string("/api/v2/admin/") + c.route, admin,
                         R"({"id_arr":[)" + first + "," + last + "," + first + "]}", "text/plain");
    ASSERT_EQ(r.ret(), 200) << c.route << ": " << r.body;
    EXPECT_EQ(Query("SELECT CONCAT((SELECT order_weight FROM " + table + " WHERE id = " + first + "), '|', " +
                    "(SELECT order_weight FROM " + table + " WHERE id = " + last + "))"),
              c.weights)
        << c.route;
  }
}

}  // namespace
}  // namespace morvane::test
