/*
 * Checks how ReadNamedProject finds a request's project id among path, query and body, and when it
 * reports a conflict or a malformed value. Each row of the table describes one request; Serve
 * routes it through an engine of its own, reads the project inside the handler and hands back what
 * was seen there. The handler reads twice and then copies the body, so a reading that used up the
 * body would show.
 */
#include "request_context/project.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "web/engine.hpp"

namespace morvane::request {
namespace {

// The project a request names, served through an engine so that path
// parameters are those of a matched route.
class ProjectIdTest : public ::testing::Test {
 protected:
  // Holds copies, because the engine and the context end when Serve returns.
  struct Seen {
    NamedProject named;
    std::string body;
  };
  // source is the name of the path parameter that holds the project. With "project_id", the 42 of
  // /issue/42 on the route /issue/:id is ignored; with "id", the 42 of /projects/42 is the
  // project.
  Seen Serve(const std::string& source, const std::string& method, const std::string& route, const std::string& target,
             const std::string& content_type = "", const std::string& body = "") {
    web::Engine engine;
    Seen seen;
    engine.Handle(method, route, web::Step("h", [&](web::Context& c) {
                    seen.named = ReadNamedProject(c, source);
                    NamedProject again = ReadNamedProject(c, source);
                    EXPECT_EQ(again.id, seen.named.id) << "a second reading gives the same";
                    seen.body = std::string(c.Body());
                  }));
    web::Request r;
    r.method = method;
    r.target = target;
    // An empty type sends no Content-Type header at all rather than an empty one.
    if (!content_type.empty()) r.headers.Set("Content-Type", content_type);
    r.body = body;
    web::Context c(&engine, std::move(r));
    engine.Serve(c);
    return seen;
  }
};

TEST_F(ProjectIdTest, ResolutionMatrix) {
  // kOk stands for neither flag being set; no row expects both.
  enum Outcome { kOk, kConflict, kMalformed };
  struct Case {
    const char* name;
    const char* source;
    const char* method;
    const char* route;
    const char* target;
    const char* type;
    const char* body;
    std::uint64_t id;
    Outcome outcome;
  };
  // Path 12 against query 15 keeps 12 and reports a conflict, but query 3 against body 7 gives 3
  // without one. A malformed path does not hide the query: /p/abc?project_id=15 gives 15 and is
  // still malformed, so the id must not be used without looking at the flags.
  const Case cases[] = {
      {"query not a number", "project_id", "GET", "/x", "/x?project_id=abc", "", "", 0, kMalformed},
      {"path and query agree", "project_id", "GET", "/p/:project_id", "/p/12?project_id=12", "", "", 12, kOk},
      {"path and query differ", "project_id", "GET", "/p/:project_id", "/p/12?project_id=15", "", "", 12, kConflict},
      {"path not a number", "project_id", "GET", "/p/:project_id", "/p/abc?project_id=15", "", "", 15, kMalformed},
      {"a record's id is no project", "project_id", "GET", "/issue/:id", "/issue/42", "", "", 0, kOk},
      {"the route's id is the project", "id", "GET", "/projects/:id", "/projects/42", "", "", 42, kOk},
      {"the route's id and another query", "id", "GET", "/projects/:id", "/projects/42?project_id=7", "", "", 42,
       kConflict},
      {"the route's id not a number", "id", "GET", "/projects/:id", "/projects/x", "", "", 0, kMalformed},
      {"zero names none", "project_id", "GET", "/x", "/x?project_id=0", "", "", 0, kOk},
      {"json body", "project_id", "POST", "/x", "/x", "application/json", R"({"project_id": 7})", 7, kOk},
      {"json text", "project_id", "POST", "/x", "/x", "application/json", R"({"project_id": "7"})", 7, kOk},
      {"json fraction", "project_id", "POST", "/x", "/x", "application/json", R"({"project_id": 7.5})", 0, kMalformed},
      {"json with a charset", "project_id", "POST", "/x", "/x", "application/json; charset=utf-8",
       R"({"project_id": 7})", 7, kOk},
      {"body and query agree", "project_id", "POST", "/x", "/x?project_id=7", "application/json", R"({"project_id": 7})",
       7, kOk},
      {"the query before the body", "project_id", "POST", "/x", "/x?project_id=3", "application/json",
       R"({"project_id": 7})", 3, kOk},
      {"null names none", "project_id", "PUT", "/x", "/x", "application/json", R"({"project_id": null})", 0, kOk},
      {"GET never reads body", "project_id", "GET", "/x", "/x", "application/json", R"({"project_id": 7})", 0, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen = Serve(c.source, c.method, c.route, c.target, c.type, c.body);
    EXPECT_EQ(seen.named.id, c.id);
    // Both flags are compared in each row, so a kOk row also fails if either is set by mistake.
    EXPECT_EQ(seen.named.conflict, c.outcome == kConflict);
    EXPECT_EQ(seen.named.malformed, c.outcome == kMalformed);
    EXPECT_EQ(seen.body, c.body) << "the body stays for the handler";
  }
}

}  // namespace
}  // namespace morvane::request
