// The saved filter routes in the route table test of foreign records.

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

// The call runs while this constant is initialised, so the rows are registered without a test body
// here. The function inserts the records and names their ids; the rows then use those names in
// braces in their paths and bodies.
const bool kUserFilterAccessRows = RegisterForeign(
    "userApi and projectApi saved filters",
    [](ForeignRecords& f) {
      // Bob's own filter (of ada's project, unshared) and another project's own filter.
      f.Sql("INSERT INTO issue_filter (name, user_id, project_id, is_adv_query, conditions, orders) VALUES ('bobs', " +
            std::to_string(f.Bob().ID) + ", " + std::to_string(f.Own()) + ", 0, '[]', '[]')");
      // Read before the next insert into the same table, which gets an id of its own.
      f.Name("bobs_filter", f.LastId("issue_filter"));
      // Owner 0 and the scope 'project' tie this filter to the other project and not to bob.
      f.Sql("INSERT INTO issue_filter (name, user_id, project_id, share_scope, is_adv_query, conditions, orders) VALUES "
            "('theirs', 0, " + std::to_string(f.Other()) + ", 'project', 0, '[]', '[]')");
      f.Name("their_filter", f.LastId("issue_filter"));
      // Stands unquoted in the POST body, so project_id becomes a JSON number there.
      f.Name("filters_project", f.Other());
    },
    {
        {"GET", "/api/v2/user/filters/{bobs_filter}", ""},
        {"GET", "/api/v2/user/filters/{their_filter}", ""},
        {"PATCH", "/api/v2/user/filters/{bobs_filter}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/user/filters/{bobs_filter}", ""},
        {"POST", "/api/v2/user/filters", R"({"name":"planted","project_id":{filters_project}})"},
        {"GET", "/api/v2/user/project/filters/{filters_project}", ""},
        {"GET", "/api/v2/project/filters/{filters_project}", ""},
        {"PUT", "/api/v2/project/filters/weight/{own}", R"({"id_arr":[{their_filter}]})"},
        {"PATCH", "/api/v2/project/filters/{own}/{their_filter}", R"({"name":"taken"})"},
        {"PATCH", "/api/v2/project/filters/{own}/{bobs_filter}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/project/filters/{own}/{their_filter}", ""},
        {"DELETE", "/api/v2/project/filters/{own}/{bobs_filter}", ""},
    });

}  // namespace
}  // namespace morvane::test
