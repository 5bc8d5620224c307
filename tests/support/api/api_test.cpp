/*
 * Builds and tears down the whole server environment around each test. SetUp replaces the
 * process-wide configuration, creates and seeds a database, loads the caches, binds the handlers
 * and starts a server in this process; TearDown undoes this, stopping the server before the things
 * its requests use. Call sends real HTTP requests through one client and hands the answer to
 * ToApiResponse, while the Add and Grant helpers write rows directly and refresh the caches that
 * would otherwise hide them. The globals are shared by the process, so only one such fixture can
 * be live at a time.
 */
#include "support/api/api_test.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <sstream>
#include <thread>

#include "core/init_data.hpp"
#include "dao/near_cache.hpp"
#include "dao/user.hpp"
#include "global/database.hpp"
#include "middleware/record_queue.hpp"
#include "global/hub.hpp"
#include "global/redis.hpp"
#include "initialize/install.hpp"
#include "router/router.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/account/jwt.hpp"
#include "service/account/password.hpp"
#include "service/shared/project_cache.hpp"
#include "service/project/project_create.hpp"
#include "service/shared/permission_keys.hpp"
#include "records/project_dict.hpp"
#include "records/project.hpp"
#include "records/user.hpp"
#include "service/mail/mail_notify.hpp"
#include "service/shared/setting.hpp"
#include "support/orm_db.hpp"
#include "support/program_folder.hpp"
#include "utils/digest.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"
#include "web/engine.hpp"
#include "web/server.hpp"

namespace morvane::test {

std::int64_t ApiResponse::ret() const {
  // if_object gives null for a body that was not a JSON object, so a plain-text answer, a missing
  // "ret" and a non-integer "ret" all come out as -1.
  const auto* o = json.if_object();
  const boost::json::value* r = o ? o->if_contains("ret") : nullptr;
  return r && r->is_int64() ? r->as_int64() : -1;
}

const boost::json::value& ApiResponse::data() const {
  // A static null value lets the method return a reference even when there is no "data"; otherwise
  // the reference points into this response and lives only as long as it does.
  static const boost::json::value none;
  const auto* o = json.if_object();
  const boost::json::value* d = o ? o->if_contains("data") : nullptr;
  return d ? *d : none;
}

std::string ApiResponse::msg() const {
  const auto* o = json.if_object();
  const boost::json::value* m = o ? o->if_contains("msg") : nullptr;
  return m && m->is_string() ? std::string(m->as_string()) : std::string();
}

void ApiTest::SetUp() {
  // Taken before the first change below, because TearDown puts back exactly these two copies.
  saved_config_ = GlobalConfig;
  saved_logger_ = GlobalLogger;
  GlobalConfig.JWT.SigningKey = "0123456789abcdef0123456789abcdef-api-test";
  GlobalConfig.JWT.ExpiresTime = 7 * 86400;
  GlobalConfig.JWT.BufferTime = 86400;
  GlobalConfig.System.EncryptKey = "api-test-encrypt-key";
  GlobalConfig.System.Env = "dev";
  GlobalConfig.System.DevAdminPassword = kAdminPassword;
  GlobalConfig.System.LogOperationRecord = false;
  GlobalConfig.System.AllowAllOrigins = true;
  GlobalConfig.Captcha.KeyLong = 6;
  GlobalConfig.Captcha.ImgWidth = 240;
  GlobalConfig.Captcha.ImgHeight = 80;

  // The server's program folder is the test's own copy of the checkout's
  // resources: what it writes there never reaches the checkout.
  program_ = std::make_unique<ProgramFolder>();
  ASSERT_FALSE(program_->path().empty()) << program_->error();
  // The resource paths below are appended without a separator, so this path has to end with one.
  const std::string program = program_->path();
  // Absolute: the permission step resolves relative paths against the folder
  // of the running program, which for a test binary is the build folder.
  GlobalConfig.AccessPolicy.ModelPath = program + "resource/access_policy/model.conf";
  GlobalConfig.AccessPolicy.PolicyPath = program + "resource/access_policy/policy.csv";
  // The lambda holds its own copy of the path. The translation cache is reset after the switch, so
  // that texts are looked up again under the new folder.
  utils::SetProgramDirProvider([program] { return program; });
  utils::ResetTranslationCache();

  ASSERT_TRUE(tdb_.Create(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  std::string error;
  GlobalDB = OpenOrmDb(tdb_, error);
  ASSERT_TRUE(GlobalDB) << error;
  dao::NearDropAll();  // entries read from another test's database
  GlobalRedis.reset();

  // The installer runs unattended: yes is set, and a prompt that still read its input would meet
  // the end of an empty stream instead of blocking the run. An error it logs becomes a test
  // failure, while its normal output is swallowed.
  initialize::InstallRun run;
  run.language = "en";
  run.yes = true;
  run.db = GlobalDB.get();
  run.dbname = tdb_.name();
  std::ostringstream quiet;
  std::istringstream no_answers;
  run.out = &quiet;
  run.in = &no_answers;
  run.log.info = [](std::string_view) {};
  run.log.warn = [](std::string_view, std::string_view) {};
  run.log.error = [](std::string_view m, std::string_view e) { ADD_FAILURE() << m << ": " << e; };
  initialize::MigrateOutcome seeded = initialize::MigrateDatabase(run);
  ASSERT_FALSE(seeded.failure) << seeded.failure->name << ": " << seeded.failure->error;
  // The seeded mail settings name a public provider: a mail that a test
  // sends without a sink of its own is refused on loopback instead.
  Sql("UPDATE main_setting SET value = '127.0.0.1' WHERE `key` = 'smtp_host'");
  Sql("UPDATE main_setting SET value = '1' WHERE `key` = 'mail_port'");

  // The caches are loaded only now, after the seeding and the two mail updates, so they start from
  // the changed rows.
  service::ResetJwtBlacklist();
  ReloadCaches();

  // Handlers are process-wide, so those of an earlier test are cleared before binding, and binding
  // comes before StartServer builds the engine.
  router::ClearHandlers();
  router::BindAllHandlers();
  StartServer();
}

void ApiTest::StartServer() {
  engine_ = router::GetWebEngine();
  web::ServerOptions options;
  options.address = "127.0.0.1";
  options.io_threads = 1;
  options.handler_threads = 4;
  options.stream_threads = 1;
  options.refusal = router::ApiRefusal;
  // Called after the defaults and before the server is constructed, so a fixture's changes win and
  // still take effect.
  ConfigureServer(options);
  server_ = std::make_unique<web::Server>(*engine_, options);
  ASSERT_EQ(server_->Start(), "");
  // The port is known only once Start has succeeded; the client is built from it.
  port_ = server_->port();
  client_ = std::make_unique<webtest::HttpClient>(port_);
  client_->SetTimeout(std::chrono::seconds(20));
}

void ApiTest::SetClientTimeout(std::chrono::milliseconds timeout) { client_->SetTimeout(timeout); }

// Keeps the database, handlers and caches, and replaces engine, server and client. The server goes
// before the engine it was given by reference. The new client is back at a 20 s timeout, so a test
// that set another one must set it again, and must read port() anew.
void ApiTest::RestartServer() {
  client_.reset();
  server_->Stop();
  server_.reset();
  engine_.reset();
  StartServer();
}

// GoogleTest also runs this after a fatal failure in SetUp, so server_ may still be null. Stopping
// the server comes first: with no new requests arriving, the two waits below can drain what is
// left while GlobalDB is still open.
void ApiTest::TearDown() {
  client_.reset();
  if (server_) server_->Stop();
  // Mails still being sent write their queue rows to the test's database.
  service::WaitNotifySends();
  // The records of the test's requests are written before its database goes.
  middleware::FlushOperationRecords();
  server_.reset();
  engine_.reset();
  GlobalHub.reset();
  router::ClearHandlers();
  service::ResetDictCache();
  service::ResetProjectDictCache();
  service::ResetJwtBlacklist();
  service::SetSettings({});
  GlobalDB.reset();
  // The provider is cleared before program_ is released, so nobody is handed the path of a folder
  // that the fixture has given up.
  utils::SetProgramDirProvider({});
  utils::ResetTranslationCache();
  program_.reset();
  GlobalConfig = saved_config_;
  GlobalLogger = saved_logger_;
}

void ApiTest::ReloadCaches() { core::InitServerData(); }

model::User ApiTest::AddUser(const std::string& name, const std::string& password, const std::string& language) {
  model::User u;
  u.Username = name;
  // Derived from the name, so users with different names get different values.
  u.Openid = utils::MD5V("openid-" + name);
  u.DisplayName = "Display " + name;
  u.Email = name + "@example.test";
  u.Status = 1;
  u.EmailVerified = 1;
  u.Language = language;
  u.AvatarType = "text";
  // The stored hash is made from the MD5 of the typed password, because Login posts that MD5 and
  // not the typed text. Hashing the typed text here would make each such login fail.
  EXPECT_FALSE(service::GeneratePassword(utils::MD5V(password), u.Password));
  EXPECT_FALSE(GlobalDB->Insert(u));
  // The user dictionary is held in memory and does not see a direct insert until it is loaded
  // again.
  service::LoadDictUsers();
  return u;
}

model::Project ApiTest::AddProject(const std::string& name, const std::string& key) {
  model::ProjectAddStruct r;
  // Query returns an empty string when no row matches, and stoull then throws, which ends the test
  // here.
  r.OrgID = std::stoull(Query("SELECT id FROM org WHERE path = 'default'"));
  r.TplID = 1;
  r.Name = name;
  r.Key = key;
  r.LeaderID = 1;
  model::Project p;
  // An empty string means success; the new project is returned through p.
  EXPECT_EQ(service::CreateAndInit(1, r, "en", p), "") << name;
  return p;
}

// Writes three kinds of rows in order: the role, one grant per key, then the membership, the later
// ones using the role's ID from the first insert. An empty key list gives a member without
// permissions. Each call adds another role, so a second call for the same user does not replace
// the first.
void ApiTest::AddMember(const model::User& user, std::uint64_t project_id, const std::vector<std::string>& keys) {
  model::ProjectRole role;
  role.ProjectID = project_id;
  role.Name = "role of " + user.Username;
  ASSERT_FALSE(GlobalDB->Insert(role));
  for (const std::string& key : keys) {
    model::ProjectRoleRelation grant;
    grant.ProjectID = project_id;
    grant.RoleID = role.ID;
    grant.PermKey = key;
    ASSERT_FALSE(GlobalDB->Insert(grant));
  }
  model::ProjectUserRole membership;
  membership.ProjectID = project_id;
  membership.UserID = user.ID;
  membership.RoleID = role.ID;
  ASSERT_FALSE(GlobalDB->Insert(membership));
  // The rows were inserted without going through the service, so cached reads and the project's
  // dictionary are refreshed for the next request to see the member.
  dao::NearDropAll();
  service::LoadDictProject(project_id);
}

// Follows the same steps as AddMember with the global tables, which carry no project ID; no
// project dictionary has to be reloaded.
void ApiTest::GrantGlobalKeys(const model::User& user, const std::vector<std::string>& keys) {
  model::PermissionGlobalRole role;
  role.Name = "global role of " + user.Username;
  ASSERT_FALSE(GlobalDB->Insert(role));
  for (const std::string& key : keys) {
    model::PermissionGlobalRoleRelation grant;
    grant.RoleID = role.ID;
    grant.PermGlobalKey = key;
    ASSERT_FALSE(GlobalDB->Insert(grant));
  }
  model::PermissionGlobalUserRole holder;
  holder.UserID = user.ID;
  holder.RoleID = role.ID;
  ASSERT_FALSE(GlobalDB->Insert(holder));
  dao::NearDropAll();
}

std::vector<std::string> ApiTest::AllProjectKeys() {
  std::vector<std::string> keys;
  for (const auto& k : service::kProjectPermissionKeys) keys.emplace_back(k.key);
  return keys;
}

// Signs a token without an HTTP request and writes it to the user's jwt column. A second call for
// the same user overwrites the stored token.
std::string ApiTest::SignIn(const std::string& name) {
  model::User u;
  EXPECT_FALSE(dao::GetUserMainDao().GetFromUsername(name, u)) << name;
  std::string token;
  std::int64_t expires_at = 0;
  EXPECT_FALSE(service::SignJwt(u, token, expires_at));
  EXPECT_FALSE(dao::GetUserMainDao().UpdateByMap(u.ID, {{"jwt", token}}));
  return token;
}

ApiResponse ApiTest::Login(const std::string& name, const std::string& password) {
  boost::json::object body{{"username", name}, {"password", utils::MD5V(password)}};
  return Call("POST", "/api/v2/passport/login", "", boost::json::serialize(body));
}

// The headers are taken by value so that the token and content type can be added after the
// caller's own. An empty token sends no x-jwt header, and a request without a body sends no
// Content-Type.
ApiResponse ApiTest::Call(const std::string& method, const std::string& target, const std::string& token,
                          const std::string& body, const std::string& content_type, Headers headers) {
  if (!token.empty()) headers.emplace_back("x-jwt", token);
  if (!body.empty() && !content_type.empty()) headers.emplace_back("Content-Type", content_type);
  return ToApiResponse(client_->Send(method, target, headers, body));
}

ApiResponse ToApiResponse(webtest::HttpResponse r) {
  ApiResponse out;
  out.status = r.status;
  out.headers = std::move(r.headers);
  out.body = std::move(r.body);
  boost::system::error_code ec;
  // The error_code overload keeps a non-JSON body from throwing: json stays null, ret() gives -1,
  // and the raw text remains in body for failure messages.
  boost::json::value v = boost::json::parse(out.body, ec);
  if (!ec) out.json = std::move(v);
  return out;
}

// Asks at least once and then about every 20 ms. The deadline is checked only between calls, so a
// slow answer can stretch the wait beyond two seconds.
bool Becomes(const std::function<std::string()>& answer, const std::string& want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (answer() != want) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs on the fixture's own connection. Only near entries are dropped here; data loaded at
// start-up needs ReloadCaches as well.
void ApiTest::Sql(const std::string& statement) {
  ASSERT_EQ(tdb_.Execute(statement), "") << statement;
  // The statement went past the server's handle: its near entries may be stale.
  dao::NearDropAll();
}

bool WaitForClients(std::size_t n) {
  for (int i = 0; i < 200; ++i) {
    // A hub that does not exist yet counts as not ready, so waiting for 0 clients without a hub
    // runs the full 200 rounds of 10 ms and returns false.
    if (GlobalHub && GlobalHub->ClientCount() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace morvane::test
