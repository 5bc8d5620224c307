// The project and member routes in the route table test of foreign records:
// another project named by the path or the body, and a role of another
// project.

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

const bool kProjectAccessRows = RegisterForeign(
    "projectApi and projectMemberApi",
    [](ForeignRecords& f) {
      f.Name("project", f.Other());
      f.Name("own_member", f.Ada().ID);
      f.Sql("INSERT INTO project_role (project_id, name) VALUES (" + std::to_string(f.Other()) + ", 'theirs')");
      f.Name("role", f.LastId("project_role"));
    },
    {
        {"GET", "/api/v2/projects/{project}", ""},
        {"PATCH", "/api/v2/projects/{project}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/projects/{project}", ""},
        {"POST", "/api/v2/project/members/{own}",
         R"({"project_id":{own},"user_id_arr":[{own_member}],"role_id_arr":[{role}]})"},
        {"PUT", "/api/v2/project/members/{own}/{own_member}", R"({"project_id":{own},"role_id_arr":[{role}]})"},
        {"PUT", "/api/v2/project/members/{own}/{own_member}", R"({"project_id":{project},"role_id_arr":[]})"},
    });

}  // namespace
}  // namespace morvane::test
