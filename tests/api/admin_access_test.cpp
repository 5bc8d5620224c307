// The rows of the administration area's user and role routes in the route
// table test of foreign records: roles are rows of one project, so a role of
// another project named for this one must answer as a missing role.

#include <string>

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

const bool kAdminAccessRows = RegisterForeign(
    "adminApi's users and roles",
    [](ForeignRecords& f) {
      f.Name("own_person", f.Bob().ID);
      f.Name("other_role", std::stoull(f.Query("SELECT MIN(id) FROM project_role WHERE project_id = " +
                                               std::to_string(f.Other()))));
    },
    {
        {"PATCH", "/api/v2/admin/user/{own_person}/project/{own}/roles", R"({"role_id_arr":[{other_role}]})", true},
    });

}  // namespace
}  // namespace morvane::test
