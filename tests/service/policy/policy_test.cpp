/*
 * Checks how a request made of a key, a path and a method is allowed or refused against a model
 * text and a policy text. The lower tests call KeyMatch and ParamsMatch directly, or compare a
 * compiled PathPattern with a regular expression. The upper ones pass both texts through the local
 * Build helper and then question the Enforcer it returns, or read the error text when it returns
 * null. The tests share only constants and that helper, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "service/policy/enforcer.hpp"
#include "service/policy/match.hpp"

namespace morvane::service::policy {
namespace {

// Field order matters here: Enforce takes its values in the order of r, and a policy line lists
// its fields in the order of p. The parentheses keep the choice of method apart from the key and
// the path, so a "*" line still needs both of those to match.
constexpr std::string_view kModel = R"(# the shipped form
[request_definition]
r = sub, obj, act

[policy_definition]
p = sub, obj, act

[matchers]
m = r.sub == p.sub && ParamsMatch(r.obj, p.obj) && (r.act == p.act || p.act == "*")
)";

// Without an error pointer a null result fails the test at once; with one, the caller expects the
// failure and checks the text itself.
std::shared_ptr<const Enforcer> Build(std::string_view model, std::string_view policy, std::string* error = nullptr) {
  std::string why;
  auto e = Enforcer::Build(model, "model.conf", policy, "policy.csv", why);
  if (error) *error = why;
  // This has to be an EXPECT, because the ASSERT macros return void and this function returns a
  // pointer. After a failure null still goes back to the caller, so tests assert on the pointer
  // before they use it.
  EXPECT_TRUE(e || error) << why;
  return e;
}

TEST(KeyMatch, PrefixBeforeTheFirstStar) {
  struct Case {
    std::string_view key, pattern;
    bool want;
  } cases[] = {
      {"/api/v2/admin/users", "/api/v2/admin/*", true},
      {"/api/v2/admin", "/api/v2/admin/*", false},
      {"/api/v2/admin/", "/api/v2/admin/*", true},
      {"/api/v2/admi", "/api/v2/admin*", false},
      {"/api/v2/admin", "/api/v2/admin*", true},
      {"/api/v2/adminx/y", "/api/v2/admin*", true},
      {"/api/v2/x", "/api/v2/x", true},
      {"/api/v2/x/", "/api/v2/x", false},
      {"/a/b*c", "/a/*/c", true},  // only the text before the first "*" counts
      {"/b/zzz", "/a/*/c", false},
      {"/a/zzz", "/a/*/c", true},
      {"", "*", true},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
  // failed, since the line number is the same for all of them.
  for (const auto& c : cases) EXPECT_EQ(KeyMatch(c.key, c.pattern), c.want) << c.key << " ~ " << c.pattern;
}

// The request loses everything from "?" on before the comparison, so "/api/v2/projects/7?x=/a/b"
// is compared as "/api/v2/projects/7" and the slashes in the query do not count as segments. The
// pattern must then cover the whole path: ":id" takes "7" but not "7/issues".
TEST(ParamsMatch, PathPatternsWithTheQueryCutOff) {
  struct Case {
    std::string_view request, pattern;
    bool want;
  } cases[] = {
      {"/api/v2/projects/7/issues?page=2", "/api/v2/projects/:id/issues", true},
      {"/api/v2/projects/7/issues?page=2", "/api/v2/projects/:id", false},
      {"/api/v2/projects/7", "/api/v2/projects/:id", true},
      {"/api/v2/projects/", "/api/v2/projects/:id", false},  // a parameter takes one or more characters
      {"/api/v2/projects/7/8", "/api/v2/projects/:id", false},
      {"/api/v2/projects/7?x=/a/b", "/api/v2/projects/:id", true},
      {"/api/v2/admin/users/3", "/api/v2/admin/*", true},
      {"/api/v2/admin/", "/api/v2/admin/*", true},
      {"/api/v2/admin", "/api/v2/admin/*", false},
      {"/api/v2/admin?x=1", "/api/v2/admin/*", false},
      {"/api/v2/a/x/y/b", "/api/v2/a/*/b", true},  // "/*" in the middle spans segments too
      {"/api/v2/a/b", "/api/v2/a/*/b", false},
      {"/api/v2/file.txt", "/api/v2/file.txt", true},
      {"/api/v2/fileXtxt", "/api/v2/file.txt", true},  // the rest of a pattern is a regular expression
      {"/api/v2/issue/1,2,3", "/api/v2/issue/:ids", true},
      {"/api/v2/projects/7/issues", "/api/v2/projects/:project_id/issues/*", false},
      {"/x", "/(", false},  // an invalid pattern matches nothing
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ParamsMatch(c.request, c.pattern), c.want) << c.request << " ~ " << c.pattern;
}

// The segment walk of the fast form and the regular expression of the
// rewriting agree on every pattern and path.
TEST(ParamsMatch, FastFormAgreesWithTheRegularExpression) {
  const std::vector<std::string> patterns = {"/api/v2/projects/:id", "/api/v2/projects/:id/issues", "/api/v2/admin/*",
                                             "/a/:x/:y/*", "/", "/*", "//x", "/a//:b", ""};
  const std::vector<std::string> paths = {"",        "/",          "//",         "/a",        "/a/",     "/a/b",
                                          "/a/b/c",  "/a/b/c/",    "/a/b/c/d/e", "//x",       "/a//b",   "/a///",
                                          "/api/v2/projects/1",    "/api/v2/projects/1/",  "/api/v2/projects/1/issues",
                                          "/api/v2/admin",         "/api/v2/admin/",       "/api/v2/admin/x/y",
                                          "/a/b/c/\n", "/a/\xff/c/d"};
  for (const auto& pattern : patterns) {
    PathPattern compiled;
    ASSERT_TRUE(compiled.Compile(pattern, nullptr));
    // If a pattern fell back to a regular expression, the comparison below would no longer test
    // the segment walk.
    EXPECT_TRUE(compiled.fast()) << pattern;
    // The rewriting written out here on its own: "/*" first, then ":" segments.
    std::string rx = pattern;
    RE2::GlobalReplace(&rx, R"(/\*)", "/.*");
    RE2::GlobalReplace(&rx, R"((^|/):[^/]*)", R"(\1[^/]+)");
    RE2::Options o;
    // Latin-1 makes each byte one character. Under RE2's default UTF-8 the path with \xff would
    // not be matched byte by byte as the segment walk is expected to do.
    o.set_encoding(RE2::Options::EncodingLatin1);
    RE2 re("^" + rx + "$", o);
    ASSERT_TRUE(re.ok()) << rx;
    for (const auto& path : paths)
      EXPECT_EQ(compiled.Match(path), RE2::FullMatch(path, re)) << pattern << " ~ " << path;
  }
}

TEST(Enforcer, DecisionTable) {
  // Spaces around fields are not part of them: the padded PermAddIssue line must still match its
  // exact path.
  auto e = Build(kModel, R"(
# comments and blank lines are skipped
p, perm_global_manage_system, /api/v2/admin/*, *
p, perm_global_manage_project, /api/v2/projects, POST
p, PermProjectView, /api/v2/projects/:id, GET
p, PermProjectView, /api/v2/project/:project_id/issues, GET
p, PermAddIssue,    /api/v2/project/:project_id/issues, POST
p, PermReport,      /api/v2/report/.+\.xlsx, GET
p, PermProjectView, /api/v2/projects/[0-9]+/stats, GET
)");
  // Stops the test here, since the lines below dereference the pointer.
  ASSERT_TRUE(e);
  // Only the seven "p" lines count, not the comment or the empty lines.
  EXPECT_EQ(e->size(), 7u);
  struct Case {
    std::string_view key, object, method;
    bool want;
  } cases[] = {
      {"perm_global_manage_system", "/api/v2/admin/users", "GET", true},
      {"perm_global_manage_system", "/api/v2/admin/user/3", "DELETE", true},
      {"perm_global_manage_system", "/api/v2/admin", "GET", false},
      {"perm_global_manage_system", "/api/v2/projects", "POST", false},
      {"perm_global_manage_project", "/api/v2/projects", "POST", true},
      {"perm_global_manage_project", "/api/v2/projects", "GET", false},
      {"perm_global_manage_project", "/api/v2/projects/", "POST", false},
      {"PermProjectView", "/api/v2/projects/7", "GET", true},
      {"PermProjectView", "/api/v2/projects/7?lang=en", "GET", true},
      {"PermProjectView", "/api/v2/projects/7", "PATCH", false},
      {"PermProjectView", "/api/v2/project/7/issues?project_id=7&page=2", "GET", true},
      {"PermProjectView", "/api/v2/project/7/issues", "POST", false},
      {"PermAddIssue", "/api/v2/project/7/issues", "POST", true},
      {"PermAddIssue", "/api/v2/project//issues", "POST", false},
      {"PermReport", "/api/v2/report/week.xlsx", "GET", true},
      {"PermReport", "/api/v2/report/week.pdf", "GET", false},
      {"PermProjectView", "/api/v2/projects/12/stats?x=1", "GET", true},  // a key with both kinds of pattern
      {"PermProjectView", "/api/v2/projects/a12/stats", "GET", false},
      {"PermAddIssue", "/api/v2/projects/12/stats", "GET", false},
      {"permprojectview", "/api/v2/projects/7", "GET", false},  // keys compare exactly
      {"", "/api/v2/projects/7", "GET", false},
      {"PermProjectView", "", "GET", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(e->Enforce(c.key, c.object, c.method), c.want) << c.key << " " << c.object << " " << c.method;
  // The model declares three request fields and this span leaves out the method. The answer must
  // be a plain false, even though the key and the path fit a GET line.
  const std::string_view two[] = {"PermProjectView", "/api/v2/projects/7"};
  EXPECT_FALSE(e->Enforce(std::span<const std::string_view>(two))) << "a request of the wrong size";
}

// Below each point of the path the most specific route that some line allows
// for the request (a literal segment, then a parameter, then a trailing "/*")
// is the only one that decides, whichever key allows it: the router's view.
TEST(Enforcer, TheMostSpecificRouteDecides) {
  // The method narrows the routes before the most specific one is chosen. GET on
  // /api/v2/projects/stats finds both the literal and ":id", so only KeyB passes, although KeyA's
  // pattern matches the path as well. POST leaves only ":id", so KeyA passes. Wider routes stand
  // before narrower ones in this policy, so the order of lines cannot give these answers.
  auto e = Build(kModel, R"(
p, KeyA, /api/v2/projects/:id, GET
p, KeyA, /api/v2/projects/:id, POST
p, KeyB, /api/v2/projects/stats, GET
p, KeyC, /api/v2/files/*, GET
p, KeyD, /api/v2/files/:name, GET
p, KeyE, /api/v2/files/:name/raw, GET
)");
  ASSERT_TRUE(e);
  struct Case {
    std::string_view key, object, method;
    bool want;
  } cases[] = {
      {"KeyA", "/api/v2/projects/7", "GET", true},
      {"KeyA", "/api/v2/projects/stats", "GET", false},  // the literal route is KeyB's
      {"KeyB", "/api/v2/projects/stats", "GET", true},
      {"KeyA", "/api/v2/projects/stats", "POST", true},  // no line of the literal route takes POST
      {"KeyB", "/api/v2/projects/7", "GET", false},
      {"KeyD", "/api/v2/files/a", "GET", true},
      {"KeyC", "/api/v2/files/a", "GET", false},  // the parameter route is KeyD's
      {"KeyC", "/api/v2/files/a/b", "GET", true},  // no route of a parameter goes on with b
      {"KeyE", "/api/v2/files/a/raw", "GET", true},
      {"KeyC", "/api/v2/files/a/raw", "GET", false},
      {"KeyC", "/api/v2/files/a/raw", "POST", false},  // nothing takes POST there, and the wildcard only GET
      {"KeyD", "/api/v2/files/a/raw", "GET", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(e->Enforce(c.key, c.object, c.method), c.want) << c.key << " " << c.object << " " << c.method;
}

// Matchers of other shapes: the key compared the other way round, KeyMatch
// prefixes, no indexable condition at all, and a literal on either side.
TEST(Enforcer, OtherMatchers) {
  // k2's pattern tells a prefix match from a regular expression: read as the latter, "admin*"
  // would accept "/api/v2/admi" because "n*" may be empty, while the table expects false. k3 takes
  // any method only when the matcher reads p.act.
  const std::string_view policy = R"(
p, k1, /api/v2/admin/*, GET
p, k2, /api/v2/admin*, *
p, k3, /api/v2/x/:id, *
)";
  // Some rows turn on what the matcher leaves out or swaps. With "GET" == r.act the "*" of k3 is
  // not consulted, so PUT fails. With ParamsMatch(p.obj, r.obj) the request supplies the pattern,
  // and its ":id" accepts the policy's literal ":id". The last two compare truth values: for k1,
  // PUT gives false == true, hence false.
  struct Case {
    std::string_view matcher;
    std::string_view key, object, method;
    bool want;
  } cases[] = {
      {R"(p.sub == r.sub && my_func(r.obj, p.obj) && (p.act == r.act || p.act == "*"))", "k1", "/api/v2/admin/users", "GET", true},
      {R"(p.sub == r.sub && my_func(r.obj, p.obj) && (p.act == r.act || p.act == "*"))", "k1", "/api/v2/admin", "GET", false},
      {R"(p.sub == r.sub && my_func(r.obj, p.obj) && (p.act == r.act || p.act == "*"))", "k2", "/api/v2/admi", "GET", false},
      {R"(p.sub == r.sub && my_func(r.obj, p.obj) && (p.act == r.act || p.act == "*"))", "k2", "/api/v2/administrators?x", "PUT", true},
      {R"(ParamsMatch(r.obj, p.obj) || r.sub == "root")", "anyone", "/api/v2/x/5", "GET", true},
      {R"(ParamsMatch(r.obj, p.obj) || r.sub == "root")", "root", "/nowhere", "GET", true},
      {R"(ParamsMatch(r.obj, p.obj) || r.sub == "root")", "anyone", "/nowhere", "GET", false},
      {R"((r.sub == p.sub) && ("GET" == r.act) && ParamsMatch(r.obj, p.obj))", "k3", "/api/v2/x/5?y", "GET", true},
      {R"((r.sub == p.sub) && ("GET" == r.act) && ParamsMatch(r.obj, p.obj))", "k3", "/api/v2/x/5", "PUT", false},
      {R"(r.sub == p.sub && ParamsMatch(p.obj, r.obj))", "k3", "/api/v2/x/:id", "GET", true},
      {R"(r.sub == p.sub && (r.act == "GET") == (p.act == "GET"))", "k1", "", "GET", true},
      {R"(r.sub == p.sub && (r.act == "GET") == (p.act == "GET"))", "k1", "", "PUT", false},
  };
  for (const auto& c : cases) {
    // The matcher is part of the model, so each row needs an Enforcer of its own.
    std::string model = "[request_definition]\nr = sub, obj, act\n[policy_definition]\np = sub, obj, act\n[matchers]\nm = ";
    model += c.matcher;
    auto e = Build(model, policy);
    ASSERT_TRUE(e) << c.matcher;
    EXPECT_EQ(e->Enforce(c.key, c.object, c.method), c.want) << c.matcher << " | " << c.key << " " << c.object;
  }
}

// Columns count from 1 at the start of the line, not of the matcher: in "m = r.sub == p.su" the
// matcher begins at column 5 and p.su at 14. A missing piece is reported one past the last
// character, and a type error at its operator.
TEST(Enforcer, ModelErrorsNameFileAndLine) {
  struct Case {
    std::string_view model;
    std::string_view error;
  } cases[] = {
      {"[request_definition]\nr = sub, obj\n[policy_definition]\np = sub, obj\n[matchers]\nm = r.sub == p.su",
       "model.conf:6: column 14: unknown field \"p.su\""},
      {"[request_definition]\nr = sub\n[policy_definition]\np = sub\n[matchers]\nm = r.sub == p.sub &&",
       "model.conf:6: column 22: expected a field, a text or a call but found end of the matcher"},
      {"[request_definition]\nr = sub\n[policy_definition]\np = sub\n[matchers]\nm = (r.sub == p.sub",
       "model.conf:6: column 20: expected \")\" but found end of the matcher"},
      {"[request_definition]\nr = sub\n[policy_definition]\np = sub\n[matchers]\nm = r.sub == \"x",
       "model.conf:6: column 14: unterminated text literal"},
      {"[request_definition]\nr = sub\n[policy_definition]\np = sub\n[matchers]\nm = r.sub = p.sub",
       "model.conf:6: column 11: unexpected character \"=\""},
      {"[request_definition]\nr = sub\n[policy_definition]\np = sub\n[matchers]\nm = Glob(r.sub, p.sub)",
       "model.conf:6: column 5: unknown function \"Glob\""},
      {"[request_definition]\nr = sub\n[policy_definition]\np = sub\n[matchers]\nm = ParamsMatch(r.sub)",
       "model.conf:6: column 5: ParamsMatch takes two texts, not 1 arguments"},
      {"[request_definition]\nr = sub\n[policy_definition]\np = sub\n[matchers]\nm = r.sub && p.sub",
       "model.conf:6: column 11: \"&&\" needs truth values, not texts"},
      {"[request_definition]\nr = sub\n[policy_definition]\np = sub\n[matchers]\nm = r.sub",
       "model.conf:6: column 5: the matcher gives a text, not a truth value"},
      {"[request_definition]\nr = sub\n[policy_definition]\np = sub\n[matchers]\nm = r.sub == (p.sub == \"a\")",
       "model.conf:6: column 11: \"==\" compares a text with a truth value"},
      {"[request_definition]\nr = sub, sub\n", "model.conf:2: the field \"sub\" stands twice"},
      {"[request_definition]\nr = sub, 1x\n", "model.conf:2: \"1x\" is no field name"},
      {"[role_definition]\n", "model.conf:1: unknown section [role_definition]"},
      {"r = sub\n", "model.conf:1: a definition before any section"},
      {"[request_definition]\nr = a\nr = b\n", "model.conf:3: r is defined twice"},
      {"[request_definition]\nr = a\n[policy_definition]\np = a\n", "model.conf:4: no matcher (section [matchers], m = ...)"},
      {"", "model.conf:1: no request definition (section [request_definition], r = ...)"},
  };
  for (const auto& c : cases) {
    std::string error;
    // The one-field policy does not fit the models that declare two fields, yet the model's error
    // is expected: the model is judged before the policy.
    EXPECT_FALSE(Build(c.model, "p, a", &error)) << c.model;
    EXPECT_EQ(error, c.error) << c.model;
  }
  // The parentheses balance, so depth is the only thing wrong. The first "(" stands at column 5,
  // which makes column 70 the 66th: parsing gives up there, well before it reaches r.a.
  std::string deep = "[request_definition]\nr = a\n[policy_definition]\np = a\n[matchers]\nm = " + std::string(200, '(') +
                     "r.a == p.a" + std::string(200, ')');
  std::string error;
  EXPECT_FALSE(Build(deep, "", &error));
  EXPECT_EQ(error, "model.conf:6: column 70: the matcher nests too deeply");
}

TEST(Enforcer, PolicyErrorsNameFileAndLine) {
  struct Case {
    std::string_view policy;
    std::string_view error;
  } cases[] = {
      {"p, k, /a, GET\np, k, /b\n", "policy.csv:2: expected 3 fields after \"p\", found 2"},
      {"# c\n\ng, alice, admin\n", "policy.csv:3: a policy line begins with \"p\", not \"g\""},
      {"p, k, /a, GET, extra", "policy.csv:1: expected 3 fields after \"p\", found 4"},
      {"p, k, , GET", "policy.csv:1: the field \"obj\" is empty"},
      {"p, k, /a, GET\np, k, /api/(unclosed, GET", "policy.csv:2: invalid path pattern \"/api/(unclosed\": missing ): ^/api/(unclosed$"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Build(kModel, c.policy, &error)) << c.policy;
    // The last row ends in RE2's own message, with the pattern shown between the added ^ and $, so
    // its wording depends on that library.
    EXPECT_EQ(error, c.error);
  }
  // Null is kept for a failed build, so an empty policy must give a usable Enforcer.
  EXPECT_TRUE(Build(kModel, "")) << "an empty policy is valid and allows nothing";
  EXPECT_FALSE(Build(kModel, "")->Enforce("k", "/", "GET"));
}

}  // namespace
}  // namespace morvane::service::policy
