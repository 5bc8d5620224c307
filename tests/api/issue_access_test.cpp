// The issue and comment routes in the route table test of foreign records.

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

// At static initialisation this registers a setup callback and a table of requests for issues and
// comments. The callback stores ids under names, and the braces in paths and bodies refer to them;
// {own} is not named here. Both batch rows list the own issue before the foreign one, so looking
// at the first id alone would not reveal the foreign one.
const bool kIssueAccessRows = RegisterForeign(
    "issueApi and issueCommentApi",
    [](ForeignRecords& f) {
      f.Name("own_issue", f.AddIssue(f.Own()));
      f.Name("issue", f.AddIssue(f.Other()));
      // Needs the name "issue" to be set already, because the comment hangs on that foreign issue.
      f.Sql("INSERT INTO issue_comment (project_id, issue_id, create_by_id, content) VALUES (" +
            std::to_string(f.Other()) + ", " + std::to_string(f.Named("issue")) + ", " + std::to_string(f.Ada().ID) +
            ", 'x')");
      f.Name("comment", f.LastId("issue_comment"));
    },
    {
        {"GET", "/api/v2/issue/{issue}?project_id={own}", ""},
        {"GET", "/api/v2/issue/subtask/{issue}?project_id={own}", ""},
        {"PATCH", "/api/v2/issue/{issue}?project_id={own}", R"({"summary":"taken"})"},
        {"DELETE", "/api/v2/issue/{issue}?project_id={own}", ""},
        {"PATCH", "/api/v2/issue/batch/update/{own}",
         R"([{"id":{own_issue},"summary":"x"},{"id":{issue},"summary":"x"}])"},
        {"DELETE", "/api/v2/issues/batch/delete/{own}", "[{own_issue},{issue}]"},
        {"POST", "/api/v2/issue/{own_issue}/comments?project_id={own}", R"({"issue_id":{issue},"content":"x"})"},
        {"GET", "/api/v2/issue/{issue}/comments?project_id={own}&page=1&page_size=10", ""},
        {"GET", "/api/v2/issue/{comment}/sub/comments?project_id={own}&page=1&page_size=10", ""},
        {"DELETE", "/api/v2/issue/comments/{comment}?project_id={own}", ""},
    });

}  // namespace
}  // namespace morvane::test
