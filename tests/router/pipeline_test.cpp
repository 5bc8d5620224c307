/*
 * Sends requests through the assembled engine and checks what the layers of its middleware chain
 * add, refuse or store. Tests prepare state through the PipelineTest fixture: SignedIn, or AddUser
 * with SignIn, yields a token, Sql writes rows straight into the tables, Send makes the request,
 * and Records and Last read back what the Record step stored. Order within a test matters, because
 * the record count grows from request to request. The chain order explains many results: a step
 * that refuses keeps the steps behind it from running, so a token refusal leaves no record while a
 * permission refusal does.
 */
#include "router/pipeline_fixture.hpp"
#include "dao/near_cache.hpp"

namespace morvane::test {
namespace {

// Looks a route up by its registered pattern, such as "/api/v2/projects/:id", not by a request
// path, and joins the names of its steps with ">" in running order. A missing route gives "(no
// route)", so a failed comparison shows at once whether the route or its chain is wrong.
std::string Chain(const web::Engine& engine, const std::string& method, const std::string& path) {
  for (const auto& r : engine.Routes()) {
    if (r.method != method || r.path != path) continue;
    std::string out;
    for (const auto& s : r.chain) out += (out.empty() ? "" : ">") + s;
    return out;
  }
  return "(no route)";
}

// One sample or more per route kind. Public routes record before they choose a language; signed-in
// routes run Jwt first and Record third, so a refused token never reaches Record; permission
// checks come after Record, so their refusals are stored. "/info" and "/ws" have neither Jwt nor
// Record.
TEST_F(PipelineTest, EachRouteKindHasItsChain) {
  const std::string g = "CrossOrigin>RecoveryMiddleware>Gzip>Cors>";
  struct Case {
    std::string method, path, chain;
  } cases[] = {
      {"POST", "/api/v2/passport/login", g + "Record>I18n>passportApi.Login"},
      {"GET", "/api/v2/access/token/:app_key/:app_secret", g + "Record>I18n>openAuthApi.GetAccessToken"},
      {"GET", "/api/v2/test/validator/i18n", g + "Record>I18n>validatorApi.TestI18n"},
      {"GET", "/api/v2/activities", g + "Jwt>I18n>Record>activitiesApi.Gets"},
      {"GET", "/api/v2/user/seen", g + "Jwt>I18n>Record>userApi.Seen"},
      {"GET", "/api/v2/search/autocomplete", g + "Jwt>I18n>Record>searchApi.AutoComplete"},
      {"GET", "/api/v2/projects/key/exist/:key", g + "Jwt>I18n>Record>projectApi.KeyExist"},
      {"GET", "/api/v2/projects/:id", g + "Jwt>I18n>Record>PermissionProject>projectApi.Get"},
      {"POST", "/api/v2/issue", g + "Jwt>I18n>Record>PermissionProject>issueApi.Add"},
      {"GET", "/api/v2/gantt/:project_id", g + "Jwt>I18n>Record>PermissionProject>ganttApi.Get"},
      {"POST", "/api/v2/projects", g + "Jwt>I18n>Record>PermissionGlobal>projectApi.Add"},
      {"GET", "/api/v2/admin/seen", g + "Jwt>I18n>Record>PermissionGlobal>adminApi.Seen"},
      {"GET", "/info", g + "I18n>commonPage.Info"},
      {"GET", "/ws", g + "ServeWs"},
  };
  for (const auto& c : cases) EXPECT_EQ(Chain(*engine_, c.method, c.path), c.chain) << c.path;
}

// The language comes from the "lang" query value if it is installed, then from the Accept-Language
// header, and ends at "en". Here "zh-TW" is matched to the installed name "zh_tw".
TEST_F(PipelineTest, PublicRouteIsRecordedOnceInTheHeaderLanguage) {
  auto r = Send("GET", "/api/v2/passport/seen?b=2&a=1&c", {{"Accept-Language", "zh-TW,zh;q=0.9"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json(r.body).at("data").at("lang"), "zh_tw");
  EXPECT_EQ(Records(), 1);
  // For a GET the body column holds the query as a JSON object: "b=2&a=1&c" is stored with a
  // before b, and c, which has no value, is left out.
  EXPECT_EQ(Last("body"), R"({"a":"1","b":"2"})");
  EXPECT_EQ(Last("status"), "200");
  // Neither the query value nor "fr" names an installed language, so both sources are passed over
  // and the answer falls back to "en".
  r = Send("GET", "/api/v2/passport/seen?lang=../../etc/x", {{"Accept-Language", "fr"}});
  EXPECT_EQ(Json(r.body).at("data").at("lang"), "en") << "a language that is not installed is skipped";
  EXPECT_EQ(Records(), 2);
  r = Send("GET", "/api/v2/test/validator/i18n");
  EXPECT_EQ(r.status, 501) << "an unbound handler";
  // Record stands before the handler, so an answer of 501 is stored like any other.
  EXPECT_EQ(Records(), 3);
}

// Covers where the token is read from, what a refusal looks like, and how the caller's own
// language ranks between the query and the header. The last two requests are the only ones that
// pass the token check, hence the two records at the end.
TEST_F(PipelineTest, TokenCheckRefusesWithoutRecordAndSetsTheCaller) {
  auto r = Send("GET", "/api/v2/user/seen");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(Json(r.body), Json(R"({"ret":401,"data":{"jwt":""},"msg":"jwt is empty"})"));
  r = Send("GET", "/api/v2/user/seen", {{"x-jwt", "garbage"}});
  EXPECT_EQ(Json(r.body).at("msg"), "That's not even a token");
  EXPECT_EQ(Records(), 0) << "refused by the token check: no record";

  std::string token = SignedIn("ada", "zh_tw");
  // The header holds a valid token, but a jwt parameter that is present decides alone, even with
  // no value. The next request turns this round: a valid query token beside a wrong header is
  // accepted.
  r = Send("GET", "/api/v2/user/seen?jwt=", {{"x-jwt", token}});
  EXPECT_EQ(Json(r.body).at("msg"), "jwt is empty") << "the query wins, even empty";
  r = Send("GET", "/api/v2/user/seen?jwt=" + token, {{"x-jwt", "wrong"}, {"Accept-Language", "en"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto data = Json(r.body).at("data");
  EXPECT_EQ(data.at("user_id").to_number<std::uint64_t>(), ids_["ada"]);
  EXPECT_EQ(data.at("lang"), "zh_tw") << "the user's language over the header";
  r = Send("GET", "/api/v2/user/seen?lang=en", {{"x-jwt", token}});
  EXPECT_EQ(Json(r.body).at("data").at("lang"), "en") << "the query over the user's language";
  // A freshly issued token has more than the buffer time left, so no replacement is offered.
  EXPECT_FALSE(r.headers.Has("new-jwt"));
  EXPECT_EQ(Records(), 2);
  EXPECT_EQ(Last("user_id"), std::to_string(ids_["ada"]));
  // The stored request headers include the language that was chosen, not only what the client
  // sent: this request carried no I18n-Language header.
  EXPECT_NE(Last("request_header").find("I18n-Language: en"), std::string::npos) << Last("request_header");
}

// A token still valid but close to its end is accepted and answered with a replacement in the
// "new-jwt" header.
TEST_F(PipelineTest, TokenNearExpiryIsRenewed) {
  std::string token = SignedIn("ada");
  // Moves the test clock to 100 before the expiry. With a lifetime of 1000, for example, the clock
  // goes forward by 900: the token still passes, and the new one runs for 1000 from that moment.
  now_ += GlobalConfig.JWT.ExpiresTime - 100;  // less than the buffer time left
  auto r = Send("GET", "/api/v2/user/seen", {{"x-jwt", token}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string renewed(r.headers.Get("new-jwt"));
  EXPECT_FALSE(renewed.empty());
  EXPECT_NE(renewed, token);
  EXPECT_EQ(r.headers.Get("new-expires-at"), std::to_string(now_ + GlobalConfig.JWT.ExpiresTime));
  EXPECT_EQ(Json(r.body).at("data").at("exp").to_number<std::int64_t>(), now_ + GlobalConfig.JWT.ExpiresTime)
      << "the handler sees the renewed claims";
  // Both tokens are live credentials at this point, so the stored headers must hold neither the
  // one that came in nor the one that went out.
  EXPECT_EQ(Last("response_header").find(renewed), std::string::npos) << "the new token is masked";
  EXPECT_EQ(Last("request_header").find(token), std::string::npos) << "the presented token is masked";
}

// An open API user passes the token check only from an address in the api_whitelist_ip setting.
// The test goes through three stages: wrong address, right address without a role, right address
// with a role.
TEST_F(PipelineTest, OpenApiUserIsHeldToItsAddresses) {
  model::User api = AddUser("api");
  std::string token = SignIn(api);
  service::SetSettings({{"language", "en"}, {"api_whitelist_ip", "10.0.0.1"}});
  // The forged X-Forwarded-For names the one allowed address. The request is still refused,
  // because the address compared is that of the connection, 127.0.0.1.
  auto r = Send("GET", "/api/v2/admin/seen", {{"x-jwt", token}, {"X-Forwarded-For", "10.0.0.1"}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(Json(r.body).at("data"), Json(R"({"ip_not_allow":"127.0.0.1"})")) << "the peer, not the header";
  EXPECT_EQ(Json(r.body).at("msg"), "Access from your IP address is not allowed");
  service::SetSettings({{"language", "en"}, {"api_whitelist_ip", " 10.0.0.1 , 127.0.0.1 "}});
  r = Send("GET", "/api/v2/admin/seen", {{"x-jwt", token}});
  // The status is 401 as before, but now it comes from the permission step: the user holds no
  // global role yet.
  EXPECT_EQ(r.status, 401) << "from an allowed address it passes the checks as any user does: by its roles";
  Sql("INSERT INTO permission_global_role_relation (perm_global_key, role_id) VALUES ('perm_global_manage_system', 1)");
  Sql("INSERT INTO permission_global_user_role (user_id, role_id) VALUES (" + std::to_string(api.ID) + ", 1)");
  // The request before this one already looked up the user's permissions, and Sql writes to the
  // tables directly. Dropping the near caches makes the next request read the new rows instead of
  // an earlier empty result.
  dao::NearDropAll();
  r = Send("GET", "/api/v2/admin/seen", {{"x-jwt", token}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r.body).at("data").at("open_api"), "1");
}

// Three users cover the cases: root has global role 1 with two keys, ada has role 3 in project 7
// with two project keys, and bob has nothing. A permission needs two rows, one that gives the user
// a role and one that gives the role a key.
TEST_F(PipelineTest, PermissionChecks) {
  std::string ada = SignedIn("ada");
  std::string bob = SignedIn("bob");
  std::string root = SignedIn("root");
  Sql("INSERT INTO permission_global_role_relation (perm_global_key, role_id) VALUES "
      "('perm_global_manage_system', 1), ('perm_global_all_projects', 1)");
  Sql("INSERT INTO permission_global_user_role (user_id, role_id) VALUES (" + std::to_string(ids_["root"]) + ", 1)");
  Sql("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (7, " + std::to_string(ids_["ada"]) + ", 3)");
  Sql("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (7, 3, 'PermProjectView'), "
      "(7, 3, 'PermIssue')");

  auto r = Send("GET", "/api/v2/admin/seen", {{"x-jwt", ada}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(Json(r.body), Json(R"({"ret":401,"data":{},"msg":"You do not have permission for this operation"})"));
  EXPECT_EQ(Last("status"), "401") << "a refused permission is recorded";
  // Same route, other user: root's role 1 holds perm_global_manage_system, which is the key this
  // route asks for.
  EXPECT_EQ(Send("GET", "/api/v2/admin/seen", {{"x-jwt", root}}).status, 200);

  EXPECT_EQ(Send("GET", "/api/v2/projects/key/exist/K", {{"x-jwt", bob}}).status, 200) << "no project check";
  EXPECT_EQ(Send("GET", "/api/v2/projects/7", {{"x-jwt", ada}}).status, 200);
  EXPECT_EQ(Last("project_id"), "7");
  r = Send("GET", "/api/v2/projects/7", {{"x-jwt", bob}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(Json(r.body).at("msg"), "You do not have permission for this operation in the project");
  // No row mentions project 9 and root is a member of no project; the key perm_global_all_projects
  // is enough by itself.
  EXPECT_EQ(Send("GET", "/api/v2/projects/9", {{"x-jwt", root}}).status, 200) << "a global key, no project look-up";

  // A project route without a project id is answered with HTTP 200 and the failure in "ret",
  // unlike a refused permission, which sets the HTTP status to 401.
  r = Send("GET", "/api/v2/issues", {{"x-jwt", ada}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json(r.body), Json(R"({"ret":500,"data":{},"msg":"Invalid parameter : project_id is null"})"));
  EXPECT_EQ(Send("GET", "/api/v2/issues?project_id=7", {{"x-jwt", ada}}).status, 200);

  // The project named only in a JSON body; the handler still reads the whole body.
  std::string body = R"({"title":"t","project_id":7})";
  // The permission step has to read the body to find project_id, and the handler needs the same
  // bytes again. Comparing the echoed body with what was sent shows that reading it early used
  // nothing up.
  r = Send("POST", "/api/v2/issue", {{"x-jwt", ada}, {"Content-Type", "application/json"}}, body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r.body).at("data").at("body"), boost::json::value(body));
  EXPECT_EQ(Json(r.body).at("data").at("project_id").to_number<int>(), 7);
  r = Send("POST", "/api/v2/issue", {{"x-jwt", ada}, {"Content-Type", "application/x-www-form-urlencoded"}},
           "title=t&project_id=7");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json(r.body).at("ret").to_number<int>(), 200);

  // Bad bodies never name a project.
  std::string huge = R"({"project_id":7,"pad":")" + std::string(request::kProjectIdBodyLimit, 'x') + "\"}";
  // In turn: JSON cut off before its closing brace, a body over the limit, and valid JSON that is
  // an array rather than an object. Each one counts as naming no project, even where a 7 can be
  // seen in it.
  for (const std::string& bad : {std::string(R"({"project_id":7)"), huge, std::string("[7]")}) {
    r = Send("POST", "/api/v2/issue", {{"x-jwt", ada}, {"Content-Type", "application/json"}}, bad);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Json(r.body).at("msg"), "Invalid parameter : project_id is null") << bad.substr(0, 40);
  }
}

// Without the policy files no permission can be decided, so both the global and the project check
// answer 500. With the files in place ada, who holds no key, would get 401; the different status
// shows that the evaluator itself failed.
TEST_F(PipelineTest, MissingPolicyFilesFailClosed) {
  std::string ada = SignedIn("ada");
  std::filesystem::remove(dir_ / "policy" / "policy.csv");
  std::filesystem::remove(dir_ / "policy" / "model.conf");
  for (const char* path : {"/api/v2/admin/seen", "/api/v2/projects/7"}) {
    auto r = Send("GET", path, {{"x-jwt", ada}});
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(Json(r.body), Json(R"({"ret":500,"data":"","msg":"Internal Server Error"})"));
  }
}

// Each case sends one request and looks for one secret in one column of the stored record. A
// request with two secrets is listed twice, once per secret, as with "invite_code" and "captcha".
TEST_F(PipelineTest, StoredRecordsCarryNoSecrets) {
  std::string ada = SignedIn("ada");
  struct Case {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The column of the record to read and the text that must not be in it. Secrets can sit in
    // nested JSON, form fields, the query, path parameters, headers or the response, so the cases
    // spread over all of these.
    std::string column, secret;
  } cases[] = {
      {"POST", "/api/v2/passport/login", {{"Content-Type", "application/json"}},
       R"({"username":"ada","password":"pw-one","deep":[{"api_key":"k-two"}],"verify_code":"pw-three"})",
       "body", "pw-one"},
      {"POST", "/api/v2/passport/login", {{"Content-Type", "application/json"}},
       R"({"username":"ada","deep":[{"api_key":"k-two"}]})", "body", "k-two"},
      {"POST", "/api/v2/passport/login", {{"Content-Type", "application/json"}}, R"({"verify_code":"pw-three"})",
       "body", "pw-three"},
      {"POST", "/api/v2/passport/login", {{"Content-Type", "application/json"}}, R"({"old_password":"pw-four"})",
       "body", "pw-four"},
      {"POST", "/api/v2/passport/login", {{"Content-Type", "application/json"}},
       R"({"invite_code":"code-ten","captcha":"4711"})", "body", "code-ten"},
      {"POST", "/api/v2/passport/login", {{"Content-Type", "application/json"}},
       R"({"invite_code":"code-ten","captcha":"4711"})", "body", "4711"},
      {"POST", "/api/v2/passport/login", {}, "", "response", "issued-token-value"},
      {"POST", "/api/v2/passport/login", {}, "", "response", "digest"},
      {"POST", "/api/v2/passport/login", {{"Content-Type", "application/x-www-form-urlencoded"}},
       "username=ada&newPassword=pw-four", "body", "pw-four"},
      {"POST", "/api/v2/passport/login", {{"Content-Type", "application/json"}}, R"({"password":"pw-x")", "body",
       "pw-x"},
      {"GET", "/api/v2/passport/seen?jwt=tok-five&x=1", {}, "", "query", "tok-five"},
      {"GET", "/api/v2/passport/seen?jwt=tok-five&x=1", {}, "", "body", "tok-five"},
      {"GET", "/api/v2/passport/seen", {{"Cookie", "auto_login=cookie-six"}}, "", "request_header", "cookie-six"},
      {"GET", "/api/v2/passport/seen", {{"Authorization", "Bearer auth-seven"}}, "", "request_header", "auth-seven"},
      {"GET", "/api/v2/access/token/app-key/app-secret-eight", {}, "", "path", "app-secret-eight"},
      {"GET", "/api/v2/access/token/app-key/app-secret-eight", {}, "", "response", "open-api-token"},
      {"POST", "/api/v2/setting/update", {{"x-jwt", ada}, {"Content-Type", "application/json"}},
       R"({"key":"smtp_password","value":"smtp-nine"})", "body", "smtp-nine"},
      {"POST", "/api/v2/setting/update", {{"x-jwt", ada}, {"Content-Type", "application/json"}},
       R"({"key":"smtp_password","value":"smtp-nine"})", "request_header", ada},
  };
  for (const auto& c : cases) {
    auto r = Send(c.method, c.target, c.headers, c.body);
    // Any status below 500 will do, since the stored row matters here and not the answer. A
    // failure in the handler would leave no record, and Last would then show an older one.
    EXPECT_LT(r.status, 500) << c.target;
    std::string stored = Last(c.column);
    EXPECT_EQ(stored.find(c.secret), std::string::npos) << c.column << ": " << stored;
    // Finding the mask matters as much as missing the secret: an empty column would pass the check
    // above without showing that anything was masked.
    EXPECT_NE(stored.find("******"), std::string::npos) << c.column << ": " << stored;
  }
}

// Two steps deal with origins. CrossOrigin acts when an Origin header is present: it answers an
// allowed preflight itself and refuses a foreign origin. Without that header the request goes on
// to Cors, which sets "*" and the server header.
TEST_F(PipelineTest, CrossOriginAndServerHeaders) {
  auto r = Send("OPTIONS", "/api/v2/user/seen");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.headers.Get("Access-Control-Allow-Methods"), "*");
  EXPECT_EQ(r.headers.Get("server"), "Morvane");
  EXPECT_TRUE(r.headers.Has("date"));

  r = Send("OPTIONS", "/api/v2/user/seen", {{"Origin", "http://allowed.example"}});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.headers.Get("Access-Control-Allow-Origin"), "http://allowed.example");
  EXPECT_EQ(r.headers.Get("Access-Control-Allow-Methods"), "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS");
  EXPECT_EQ(r.headers.Get("Access-Control-Allow-Headers"), "Origin,Content-Length,Content-Type,X-Jwt");
  // The value is in seconds: 43200 is 12 hours for which a browser may reuse the preflight answer.
  EXPECT_EQ(r.headers.Get("Access-Control-Max-Age"), "43200");
  EXPECT_FALSE(r.headers.Has("server")) << "Cors did not run";

  r = Send("GET", "/api/v2/passport/seen", {{"Origin", "http://foreign.example"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "");
  // CrossOrigin is the first step of the chain, so a foreign origin is turned away before Record
  // runs. The two preflights above left no record either.
  EXPECT_EQ(Records(), 0);

  r = Send("GET", "/api/v2/passport/seen", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(r.headers.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(Send("GET", "/web/clip.mp4").headers.Get("Access-Control-Allow-Origin"), "*");
}

// Origin settings are checked while the engine is built, so a bad value stops the start instead of
// showing up at the first request. An empty list and an origin with an unsupported scheme both
// throw.
TEST_F(PipelineTest, BadCrossOriginSettingsStopTheEngine) {
  GlobalConfig.System.AllowOrigins = {};
  EXPECT_THROW(router::GetWebEngine(), std::runtime_error);
  GlobalConfig.System.AllowOrigins = {"ftp://x"};
  try {
    router::GetWebEngine();
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 can match only at the start, so this tests the prefix of the message
    // and leaves its ending open.
    EXPECT_EQ(std::string(e.what()).rfind("bad origin: origins must contain '*' or include ", 0), 0u);
  }
}

// RecoveryMiddleware stands outside Record in the chain. A failure in the handler passes Record on
// its way out, so the client gets a 500 answer but nothing is stored.
TEST_F(PipelineTest, HandlerFailureIsAnsweredAndNotRecorded) {
  auto r = Send("GET", "/api/v2/passport/panic");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Json(r.body), Json(R"({"ret":500,"data":"","msg":"Internal Server Error"})"));
  EXPECT_EQ(Records(), 0);
  EXPECT_EQ(Send("GET", "/api/v2/passport/seen").status, 200) << "the server goes on";
}

// In these cases a path without a file extension gets the client's entry page, so the client can
// route it itself, while a missing file with an extension gets the client's 404 page, both with
// status 200. A request that asks for JSON, by Content-Type or by context_type, gets a JSON 404
// instead.
TEST_F(PipelineTest, StaticFilesAndUnknownPaths) {
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body_part;
  } cases[] = {
      {"/", {}, 200, "client entry"},
      {"/board/of/mine", {}, 200, "client entry"},
      {"/missing.js", {}, 200, "client 404"},
      {"/app.js", {}, 200, "console.log"},
      {"/web/app.js", {}, 200, "console.log"},
      {"/assets/site.css", {}, 200, "body{}"},
      {"/docs/", {}, 200, "docs"},
      {"/attachment/a.txt", {}, 200, "attached"},
      {"/attachment/", {}, 404, ""},
      // Stored files are public under their unguessable names; no folder is listed.
      {"/attachment/png/2025-01-02/0b8e61c4-1d2e-4f4a-9b1c-7d2c3e4f5a6b.png", {}, 200, "png"},
      {"/attachment/png/", {}, 404, ""},
      {"/attachment/png/2025-01-02/", {}, 404, ""},
      {"/document/3/md/2025-01-02/f5c1e0aa-5e57-4c1a-8d7e-2b3c4d5e6f70.md", {}, 200, "# doc"},
      {"/document/", {}, 404, ""},
      {"/document/3/md/2025-01-02/", {}, 404, ""},
      {"/web/../secret.txt", {}, 400, "invalid URL path"},
      {"/%2e%2e/secret.txt", {}, 400, "invalid URL path"},
      {"/nothing/here", {{"Content-Type", "application/json"}}, 404, "ApiPath"},
      {"/api/v2/nothing?context_type=json", {}, 404, "does not exist"},
  };
  for (const auto& c : cases) {
    auto r = Send("GET", c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.target << ": " << r.body;
    // "ApiPath" is a marker, not expected text: it skips the search, and the full JSON answer of
    // such a request is compared after the loop. An empty body_part skips it too.
    if (!c.body_part.empty() && c.body_part != "ApiPath") {
      EXPECT_NE(r.body.find(c.body_part), std::string::npos) << c.target << ": " << r.body;
    }
    // Checked for every target whatever its status, so content from beyond the served folder would
    // be noticed even in an answer with the expected code.
    EXPECT_EQ(r.body.find("outside the client folder"), std::string::npos) << c.target;
  }
  auto r = Send("GET", "/nothing", {{"Content-Type", "application/json"}});
  EXPECT_EQ(Json(r.body), Json(R"({"ret":404,"data":null,"msg":"The requested API path does not exist"})"));
  r = Send("GET", "/index.html");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.headers.Get("Location"), "./");
  // With the client's own 404 page gone, the same request falls back to a plain text answer, and
  // now the status is 404 as well.
  std::filesystem::remove(dir_ / "public" / "404.html");
  r = Send("GET", "/missing.js");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found");
}

// The notice page is filled from query values. A missing title gives "提示", while a title that is
// present but empty gives the page's own default; content is HTML-escaped, and a javascript: link
// is dropped.
TEST_F(PipelineTest, NoticePage) {
  auto r = Send("GET", "/info?content=%3Cb%3Edone%3C%2Fb%3E&link_url=%2Fweb%2F&link_title=Back");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("<title>提示</title>"), std::string::npos);
  EXPECT_NE(r.body.find("&lt;b&gt;done&lt;/b&gt;"), std::string::npos) << "escaped";
  EXPECT_NE(r.body.find("href=\"/web/\""), std::string::npos);
  r = Send("GET", "/info?title=T&link_url=javascript:alert(1)");
  EXPECT_NE(r.body.find("<title>T</title>"), std::string::npos);
  EXPECT_EQ(r.body.find("javascript"), std::string::npos);
  r = Send("GET", "/info?title=&content=x");
  EXPECT_NE(r.body.find("<title>信息提示页面</title>"), std::string::npos) << "an empty title: the page's default title";
  // An installation's own template is written to the notice's field names and "top_title".
  WriteFile(dir_ / "resource" / "templates" / "info.html",
            "{%top_title%}|{%Title%}|{%Content%}|{%ColorClass%}|{%LinkURL%}|{%LinkTitle%}");
  // Templates are read when the route is set up, so the file just written takes effect only after
  // this second call.
  router::SetTemplateRoute(*engine_);
  r = Send("GET", "/info?content=C&link_url=%2Fweb%2F&link_title=Back");
  EXPECT_EQ(r.body, "提示|提示|C||/web/|Back");
  r = Send("GET", "/info?title=T&link_url=javascript:alert(1)");
  // The six fields are separated by five bars. top_title stays "提示" although the title is T, and
  // the refused link leaves LinkURL empty just like the values that were not sent.
  EXPECT_EQ(r.body, "提示|T||||");
  std::filesystem::remove_all(dir_ / "resource" / "templates");
  EXPECT_EQ(Send("GET", "/info").status, 200) << "in release mode the template was read once, at start";
}

// The "/ws" chain has no Jwt step, so the handler checks the token after the connection is open,
// and a bad token is reported as a message rather than an HTTP status.
TEST_F(PipelineTest, WebsocketChecksItsOwnToken) {
  webtest::WsClient bad(server_->port(), "/ws?jwt=bad");
  EXPECT_EQ(Json(bad.Next()), Json(R"({"action":"auth","type":"error","message":"jwt error"})"));
  std::string token = SignedIn("ada");
  webtest::WsClient good(server_->port(), "/ws?jwt=" + token);
  // Registration at the hub happens on the server's side after the client has connected, so the
  // test polls, up to 50 times 20 ms or one second. The count of 1 then also shows that the
  // connection with the bad token is not among the clients.
  for (int i = 0; i < 50 && GlobalHub->ClientCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(GlobalHub->ClientCount(), 1u);
}

}  // namespace
}  // namespace morvane::test
