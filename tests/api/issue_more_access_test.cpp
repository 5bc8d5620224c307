// The link, batch, attachment, workbook and follow routes in the route table
// test of foreign records.

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

// At static initialisation this registers a setup callback and the requests that use the ids it
// names. Each link route appears twice with the two issues swapped, so the foreign issue stands
// once as the master or parent in the path and once as the other side. The follow rows carry no
// project at all, while export and import put the foreign project itself in the path.
const bool kIssueMoreAccessRows = RegisterForeign(
    "issueApi batches and links, userApi follows",
    [](ForeignRecords& f) {
      f.Name("own_linked", f.AddIssue(f.Own()));
      f.Name("linked", f.AddIssue(f.Other()));
      f.Name("other_project", f.Other());
      // The recycled row gets an issue_id 100000 above the live foreign issue, so 7 would give
      // 100007 and the two ids differ. The recover request sends the id of this issue_recycle row,
      // not its issue_id.
      f.Sql("INSERT INTO issue_recycle (issue_id, project_id, type_key, create_by_id, summary, data) VALUES (" +
            std::to_string(f.Named("linked") + 100000) + ", " + std::to_string(f.Other()) + ", 'task', 1, 'gone', '{}')");
      f.Name("recycled", f.LastId("issue_recycle"));
      // The uuid is fixed text because the attachment request spells it out in its path instead of
      // using a name in braces.
      f.Sql("INSERT INTO main_file_attachment (uuid, tmp_issue_id, origin_name, file_ext, relate_path) VALUES "
            "('foreign-uuid', '', 'a.txt', 'txt', 'x/a.txt')");
      // Ties the attachment to the foreign issue as a JSON list in text form, "[5]" for attachment
      // 5. It has to follow the insert, whose id it reads.
      f.Sql("UPDATE issue SET attachment_id_arr = '[" + std::to_string(f.LastId("main_file_attachment")) +
            "]' WHERE id = " + std::to_string(f.Named("linked")));
    },
    {
        {"PUT", "/api/v2/issue/set/master/{linked}/{own_linked}?project_id={own}", ""},
        {"PUT", "/api/v2/issue/set/master/{own_linked}/{linked}?project_id={own}", ""},
        {"PUT", "/api/v2/issue/batch/set/master/{linked}?project_id={own}", "[{own_linked}]"},
        {"PUT", "/api/v2/issue/batch/set/master/{own_linked}?project_id={own}", "[{linked}]"},
        {"POST", "/api/v2/issue/add/subtask/{linked}/{own_linked}?project_id={own}", ""},
        {"POST", "/api/v2/issue/add/subtask/{own_linked}/{linked}?project_id={own}", ""},
        {"POST", "/api/v2/issue/add/subtasks/{linked}?project_id={own}", "[{own_linked}]"},
        {"POST", "/api/v2/issue/add/subtasks/{own_linked}?project_id={own}", "[{linked}]"},
        {"DELETE", "/api/v2/issue/remove/subtask/{linked}/{own_linked}?project_id={own}", ""},
        {"DELETE", "/api/v2/issue/remove/subtask/{own_linked}/{linked}?project_id={own}", ""},
        {"PATCH", "/api/v2/issues/batch/change?project_id={own}",
         R"({"id_arr":[{own_linked},{linked}],"data":{"summary":"taken"}})"},
        {"POST", "/api/v2/issues/batch/move?project_id={own}",
         R"({"target_project_id":{own},"id_arr":[{own_linked},{linked}]})"},
        {"POST", "/api/v2/issues/batch/recover/{own}", "[{recycled}]"},
        {"POST", "/api/v2/issues/batch/sendmail/{own}", R"({"issue_id_arr":[{linked}],"address":"x@example.com"})"},
        {"DELETE", "/api/v2/issue/attachment/{linked}/foreign-uuid?project_id={own}", ""},
        {"GET", "/api/v2/export/issues/{other_project}", ""},
        {"POST", "/api/v2/import/issues/{other_project}", "[]"},
        {"POST", "/api/v2/user/follows/{linked}", ""},
        {"POST", "/api/v2/user/batch/follows", "[{linked}]"},
        {"DELETE", "/api/v2/user/follows/{linked}", ""},
        {"DELETE", "/api/v2/user/batch/unfollows", "[{linked}]"},
    });

}  // namespace
}  // namespace morvane::test
