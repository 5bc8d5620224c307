// The rows of the administration's operation records in the route table test
// of foreign records: a record belongs to the project its request named, so a
// request that names one project reaches no record of another. The job
// records, plugins, mail templates and queued mails are system-wide: no
// project owns them, and the global check is all that guards them.

#include <string>

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

const bool kAdminOpsAccessRows = RegisterForeign(
    "adminApi's operation records",
    [](ForeignRecords& f) {
      f.Sql("INSERT INTO middle_operation_record (method, path, status, user_id, project_id, created_at) VALUES "
            "('GET', '/api/v2/issue/1', 200, 1, " + std::to_string(f.Other()) + ", 1704135845)");
      f.Name("other_log", f.LastId("middle_operation_record"));
    },
    {
        {"GET", "/api/v2/admin/log/{other_log}?project_id={own}", "", true},
        {"DELETE", "/api/v2/admin/log/{other_log}?project_id={own}", "", true},
    });

}  // namespace
}  // namespace morvane::test
