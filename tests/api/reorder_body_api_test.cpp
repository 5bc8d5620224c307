// The reorders read their body as JSON whatever its content type: a list
// posted as text/plain (as scripts and some browser calls send it) is read and
// checked, never taken for an empty list that answers success with nothing
// written.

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

}  // namespace
}  // namespace morvane::test
