// The rows of a project's archive, recovery, clone, options and counts in the
// route table test of foreign records: the path's id is the project, so
// another project answers as a missing one and nothing of it changes.

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

const bool kProjectLifecycleAccessRows = RegisterForeign(
    "projectApi's archive, recovery, clone and options",
    [](ForeignRecords& f) { f.Name("project", f.Other()); },
    {
        {"PATCH", "/api/v2/projects/{project}/archive", ""},
        {"PATCH", "/api/v2/projects/{project}/recover", ""},
        {"POST", "/api/v2/projects/{project}/clone", R"({"name":"Stolen","key":"STOLEN"})"},
        {"GET", "/api/v2/project/option/{project}", ""},
        {"PATCH", "/api/v2/project/option/{project}", R"({"project_view":"board"})"},
        {"GET", "/api/v2/project/statistic/{project}", ""},
    });

}  // namespace
}  // namespace morvane::test
