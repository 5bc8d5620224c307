/*
 * Starts a complete server for each test and talks to it over HTTP. SetUp works in a fixed order:
 * database tables, files, configuration and routes come first, then the engine is built from them,
 * and last the server and its client start. TearDown stops the traffic and writes the queued
 * records before the database goes. Configuration, route functions, handlers and the program
 * folder are process-wide, so they are set for each test and the registrations are cleared after
 * it.
 */
#pragma once

// The real engine with a few routes of each chain kind, served on an ephemeral
// port, over a database of its own with the sign-in, permission and
// operation-record tables, a program folder of its own (client files,
// templates, language files) and access-policy files of the test.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "api/answer.hpp"
#include "global/hub.hpp"
#include "middleware/middleware.hpp"
#include "middleware/record_queue.hpp"
#include "orm/migrate.hpp"
#include "records/log.hpp"
#include "records/project_dict.hpp"
#include "records/user.hpp"
#include "router/router.hpp"
#include "service/fixture.hpp"
#include "request_context/project.hpp"
#include "request_context/user_auth.hpp"
#include "support/http_client.hpp"
#include "support/source_root.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"
#include "web/server.hpp"

namespace morvane::test {

// Creates missing folders first, since opening an ofstream does not; binary mode writes the text
// byte for byte.
inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Malformed text gives a JSON null instead of an exception, so a test fails at its comparison.
inline boost::json::value Json(const std::string& text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  return ec ? boost::json::value() : v;
}

class PipelineTest : public ServiceDbTest {
 protected:
  void SetUp() override {
    ServiceDbTest::SetUp();
    // A fatal assertion in the base SetUp leaves just that function; without this check the code
    // below would run on a database that may not be there.
    if (HasFatalFailure()) return;
    std::vector<const orm::RecordMeta*> tables{
        &model::MiddleOperationRecord::Meta(),       &model::PermissionGlobalRole::Meta(),
        &model::PermissionGlobalRoleRelation::Meta(), &model::PermissionGlobalUserRole::Meta(),
        &model::ProjectRoleRelation::Meta(),          &model::ProjectUserRole::Meta()};
    orm::Error err = orm::Migrate(*GlobalDB, tables);
    ASSERT_FALSE(err) << err.message();

    namespace fs = std::filesystem;
    // Process id and test name keep test processes that run side by side out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("mv_pipeline_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by an earlier run under the same name would make the copies below fail, as they
    // do not overwrite.
    fs::remove_all(dir_);
    fs::path src = SourceRoot();
    ASSERT_FALSE(src.empty());
    fs::create_directories(dir_ / "resource");
    fs::copy(src / "resource" / "lang", dir_ / "resource" / "lang", fs::copy_options::recursive);
    fs::copy(src / "resource" / "templates", dir_ / "resource" / "templates", fs::copy_options::recursive);
    WriteFile(dir_ / "public" / "index.html", "<html>client entry</html>");
    WriteFile(dir_ / "public" / "404.html", "<html>client 404</html>");
    WriteFile(dir_ / "public" / "app.js", "console.log('app');");
    WriteFile(dir_ / "public" / "assets" / "site.css", "body{}");
    WriteFile(dir_ / "public" / "clip.mp4", "not really a video");
    WriteFile(dir_ / "public" / "attachment" / "a.txt", "attached");
    WriteFile(dir_ / "public" / "attachment" / "png" / "2025-01-02" / "0b8e61c4-1d2e-4f4a-9b1c-7d2c3e4f5a6b.png", "png");
    WriteFile(dir_ / "public" / "document" / "3" / "md" / "2025-01-02" / "f5c1e0aa-5e57-4c1a-8d7e-2b3c4d5e6f70.md", "# doc");
    WriteFile(dir_ / "docs" / "index.html", "<html>docs</html>");
    // Lies beside public, not in it, so its text in an answer shows that a path has left the
    // client folder.
    WriteFile(dir_ / "secret.txt", "outside the client folder");
    // A rule applies when the subject is equal, the path matches its pattern, and the method is
    // equal or the rule's method is "*".
    WriteFile(dir_ / "policy" / "model.conf",
              "[request_definition]\nr = sub, obj, act\n\n[policy_definition]\np = sub, obj, act\n\n"
              "[matchers]\nm = r.sub == p.sub && ParamsMatch(r.obj, p.obj) && (r.act == p.act || p.act == \"*\")\n");
    // Both rows for /api/v2/projects/:id allow GET alone, so a PUT there matches neither; the
    // admin row takes any method.
    WriteFile(dir_ / "policy" / "policy.csv",
              "p, perm_global_manage_system, /api/v2/admin/*, *\n"
              "p, perm_global_all_projects, /api/v2/projects/:id, GET\n"
              "p, PermProjectView, /api/v2/projects/:id, GET\n"
              "p, PermIssue, /api/v2/issue, POST\n"
              "p, PermIssue, /api/v2/issues, GET\n");
    // The provider gets its own copy of the string, so it does not depend on the fixture object.
    // The slash is added because the path's text does not end in one.
    std::string program = dir_.string() + "/";
    utils::SetProgramDirProvider([program] { return program; });
    // Texts cached from another test's program folder would otherwise be used with this one.
    utils::ResetTranslationCache();
    GlobalConfig.AccessPolicy.ModelPath = (dir_ / "policy" / "model.conf").string();
    GlobalConfig.AccessPolicy.PolicyPath = (dir_ / "policy" / "policy.csv").string();
    if (shipped_table_) {
      GlobalConfig.AccessPolicy.ModelPath = (src / "resource" / "access_policy" / "model.conf").string();
      GlobalConfig.AccessPolicy.PolicyPath = (src / "resource" / "access_policy" / "policy.csv").string();
    }
    GlobalConfig.System.LogOperationRecord = !shipped_table_;
    GlobalConfig.System.AllowAllOrigins = false;
    // The blanks and capitals mean that a plain lower-case Origin header matches only if blanks
    // are trimmed and case is ignored.
    GlobalConfig.System.AllowOrigins = {" HTTP://Allowed.Example "};
    GlobalConfig.System.Env = "prod";
    service::SetSettings({{"language", "en"}});
    web::SetMode(web::Mode::Release);
    // Has to come before the engine is built, as the engine takes its routes from these
    // registrations.
    if (!shipped_table_) RegisterTestRoutes();
    engine_ = router::GetWebEngine();
    web::ServerOptions options;
    options.address = "127.0.0.1";
    options.io_threads = 1;
    options.handler_threads = 4;
    options.stream_threads = 1;
    // The server works on this engine object, so TearDown releases the server first and the engine
    // after it.
    server_ = std::make_unique<web::Server>(*engine_, options);
    // Start returns an error text, empty on success. The port can be asked for only afterwards,
    // since the system chooses it.
    ASSERT_EQ(server_->Start(), "");
    client_ = std::make_unique<webtest::HttpClient>(server_->port());
    client_->SetTimeout(std::chrono::seconds(20));
  }

  // Runs even when SetUp stopped at an assertion, so server_ may still be null here.
  void TearDown() override {
    client_.reset();
    if (server_) server_->Stop();
    // The records of the test's requests are written before its database goes.
    middleware::FlushOperationRecords();
    server_.reset();
    engine_.reset();
    GlobalHub.reset();
    // The next test's engine would otherwise find the functions and handlers of this one.
    router::ClearRouterFunctions();
    router::ClearHandlers();
    utils::SetProgramDirProvider({});
    utils::ResetTranslationCache();
    std::error_code ec;
    // With an error code the call does not throw; a folder that cannot be removed does not fail
    // the test.
    std::filesystem::remove_all(dir_, ec);
    ServiceDbTest::TearDown();
  }

  static api::Answer Data(web::Context& c, boost::json::value data) {
    return response::OkWithData(std::move(data), api::Lang(c));
  }

  // What the handlers of the test routes see.
  static boost::json::object Seen(web::Context& c) {
    boost::json::object o;
    o["lang"] = c.GetOr(request::kCtxLanguage, "");
    o["user_id"] = c.GetOr(request::kCtxUserId, 0);
    o["open_api"] = c.GetOr(request::kCtxIsOpenApiLogin, "");
    o["body"] = std::string(c.Body());
    if (const auto* claims = c.Get(request::kCtxClaims); claims && *claims) o["exp"] = (*claims)->ExpiresAt;
    return o;
  }

  // Functions are registered under the names the router looks them up by. Paths are relative to
  // the group they receive: "projects/:id" is served as /api/v2/projects/:id.
  void RegisterTestRoutes() {
    // Captured by value below, because the registered functions run when the engine is built,
    // after this method has returned.
    auto seen = [](web::Context& c) { return Data(c, Seen(c)); };
    router::SetRouterFunction("InitPassportRouter", [seen](web::RouterGroup& g) {
      g.POST("passport/login", api::Handler("passportApi.Login", [](web::Context& c) {
               return Data(c, boost::json::object{{"token", "issued-token-value"},
                                                  {"user", {{"name", "ada"}, {"password", "digest"}}}});
             }));
      g.GET("passport/seen", api::Handler("passportApi.Seen", seen));
      // Throws so that a test can see what the chain answers when a handler fails.
      g.GET("passport/panic", api::Handler("passportApi.Panic", [](web::Context&) -> api::Answer {
              throw std::runtime_error("handler failure");
            }));
    });
    router::SetRouterFunction("InitOpenAuthRouter", [](web::RouterGroup& g) {
      g.GET("access/token/:app_key/:app_secret", api::Handler("openAuthApi.GetAccessToken", [](web::Context& c) {
              return Data(c, boost::json::object{{"token", "open-api-token"}});
            }));
    });
    router::SetRouterFunction("InitGlobalRouter", [seen](web::RouterGroup& g) {
      g.GET("user/seen", api::Handler("userApi.Seen", seen));
    });
    router::SetRouterFunction("InitSettingRouter", [seen](web::RouterGroup& g) {
      g.POST("setting/update", api::Handler("settingApi.Update", seen));
    });
    router::SetRouterFunction("InitProjectRouter", [seen](web::RouterGroup& g) {
      g.GET("projects/key/exist/:key", api::Handler("projectApi.KeyExist", seen));
      // Keep this between the two routes: key/exist names no project id and is registered ahead of
      // the permission step, projects/:id behind it.
      g.Use(middleware::PermissionProject());
      g.GET("projects/:id", api::Handler("projectApi.Get", seen));
      // The path parameter is called id here, so the permission step must be told that it holds
      // the project. The route is given by its method and full path.
      middleware::SetRouteProjectSource("GET", "/api/v2/projects/:id", "id");
    });
    router::SetRouterFunction("InitIssueRouter", [seen](web::RouterGroup& g) {
      g.POST("issue", api::Handler("issueApi.Add", [](web::Context& c) {
               boost::json::object o = Seen(c);
               // Adds the project the request resolves to, so a test can compare it with the one
               // it named.
               o["project_id"] = request::GetProjectIDByContext(c);
               return Data(c, o);
             }));
      g.GET("issues", api::Handler("issueApi.Gets", seen));
    });
    router::SetRouterFunction("InitGanttRouter", [seen](web::RouterGroup& g) {
      g.GET("gantt/:project_id", api::Handler("ganttApi.Get", seen));
    });
    router::SetRouterFunction("InitAdminRouter", [seen](web::RouterGroup& g) {
      g.GET("admin/seen", api::Handler("adminApi.Seen", seen));
    });
    // Binds a handler by name without adding a route here.
    router::BindHandler("activitiesApi.Gets", seen);
  }

  // Returns after the request's operation record is written, so Last can be asked about this
  // request directly.
  webtest::HttpResponse Send(const std::string& method, const std::string& target,
                             std::vector<std::pair<std::string, std::string>> headers = {},
                             const std::string& body = "") {
    webtest::HttpResponse r = client_->Send(method, target, headers, body);
    // The record is queued before the answer leaves; written before the next
    // request, so that the records' ids follow the requests (several writers
    // insert at once, and a later batch may otherwise be inserted first).
    middleware::FlushOperationRecords();
    return r;
  }

  // Adds a user and returns a token for it. The language is written to the database and also set
  // on u, which was filled before the update and is what SignIn receives. The id is kept in ids_
  // under the name.
  std::string SignedIn(const std::string& name, const std::string& language = "en") {
    model::User u = AddUser(name);
    EXPECT_FALSE(dao::GetUserMainDao().UpdateByMap(u.ID, {{"language", language}}));
    u.Language = language;
    ids_[name] = u.ID;
    return SignIn(u);
  }

  // The assertion leaves only this helper, so the test itself goes on after a failed statement.
  void Sql(const std::string& statement) { ASSERT_EQ(tdb_.Execute(statement), "") << statement; }
  std::string Value(const std::string& query) { return tdb_.QueryValue(query); }
  // Flushes first, since records still in the queue would be missing from the count.
  int Records() {
    middleware::FlushOperationRecords();
    return std::stoi(Value("SELECT COUNT(*) FROM middle_operation_record"));
  }
  // A column of the newest operation record.
  std::string Last(const std::string& column) {
    middleware::FlushOperationRecords();
    return Value("SELECT " + column + " FROM middle_operation_record ORDER BY id DESC LIMIT 1");
  }

  // Set by a derived fixture before SetUp: the route table's own registration
  // functions, unbound handlers, the shipped access-policy files and no
  // operation records.
  bool shipped_table_ = false;
  std::filesystem::path dir_;
  // Declared before server_, so that it is also destroyed after it if TearDown has not released
  // them.
  std::unique_ptr<web::Engine> engine_;
  std::unique_ptr<web::Server> server_;
  std::unique_ptr<webtest::HttpClient> client_;
  std::map<std::string, std::uint64_t> ids_;
};

}  // namespace morvane::test
