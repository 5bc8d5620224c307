#pragma once

// The HTTP-level fixture of the handler tests: a database of its own seeded as
// a new installation ("en"), a program folder of its own (a copy of the
// checkout's resources), the start-up data loaded into the caches, every
// bound handler, and the real engine served on an ephemeral port of 127.0.0.1.
// Tests sign users in and call routes with their tokens:
//
//   class PassportApi : public morvane::test::ApiTest {};
//   TEST_F(PassportApi, X) {
//     AddUser("ada", "typed-password");
//     ApiResponse r = Post("/api/v2/issue", SignIn("ada"), R"({"project_id":1})");
//     EXPECT_EQ(r.ret(), 200) << r.body;
//   }

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "records/project.hpp"
#include "records/user.hpp"
#include "support/database.hpp"
#include "support/http_client.hpp"
#include "support/program_folder.hpp"
#include "web/engine.hpp"
#include "web/server.hpp"

namespace morvane::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ApiResponse {
  int status = 0;
  web::Headers headers;
  std::string body;
  boost::json::value json;  // null when the body is not JSON

  std::int64_t ret() const;
  const boost::json::value& data() const;
  std::string msg() const;
};

class ApiTest : public ::testing::Test {
 protected:
  // The seeded administrator ("administrator", id 1) and its typed password.
  static constexpr const char* kAdminName = "administrator";
  static constexpr const char* kAdminPassword = "barnlike";

  void SetUp() override;
  void TearDown() override;
  // The options of the test's server (4 handler slots and 1 stream slot
  // unless a fixture changes them here).
  virtual void ConfigureServer(web::ServerOptions&) {}

  // A signed-up, activated user with the typed password (posted as its MD5).
  model::User AddUser(const std::string& name, const std::string& password = "typed-password",
                      const std::string& language = "en");
  // A token of the user (by name), as the sign-in stores it.
  std::string SignIn(const std::string& name);
  // The sign-in over HTTP by name or e-mail with the typed password.
  ApiResponse Login(const std::string& name, const std::string& password);

  ApiResponse Call(const std::string& method, const std::string& target, const std::string& token = "",
                   const std::string& body = "", const std::string& content_type = "application/json",
                   Headers headers = {});
  ApiResponse Get(const std::string& target, const std::string& token = "") { return Call("GET", target, token); }
  ApiResponse Post(const std::string& target, const std::string& token, const std::string& json_body) {
    return Call("POST", target, token, json_body);
  }

  // A project made as the API makes one (from seeded template 1 in the
  // default organisation), created by the administrator, who is its leader.
  model::Project AddProject(const std::string& name, const std::string& key);
  // Makes the user a member of the project through a role of its own that
  // holds exactly these project keys (kAllProjectKeys: every one).
  void AddMember(const model::User& user, std::uint64_t project_id, const std::vector<std::string>& keys);
  // Gives the user a global role of its own holding exactly these global keys.
  void GrantGlobalKeys(const model::User& user, const std::vector<std::string>& keys);
  // Every project permission key.
  static std::vector<std::string> AllProjectKeys();

  // One statement on the test's database (fixture set-up); fails the test on error.
  void Sql(const std::string& statement);
  std::string Query(const std::string& sql) { return tdb_.QueryValue(sql); }
  // Loads the start-up data again (after changing rows that the caches hold).
  void ReloadCaches();

  unsigned short port() const { return port_; }
  // Builds the routes again from the current settings (the folders served
  // under "/attachment" and "/document" are read then) and serves them on a
  // new port.
  void RestartServer();
  // The time the test client waits for an answer (20 s unless set).
  void SetClientTimeout(std::chrono::milliseconds timeout);

  TestDatabase tdb_;

 private:
  void StartServer();

  Server saved_config_;
  std::shared_ptr<AppLogger> saved_logger_;
  std::unique_ptr<ProgramFolder> program_;
  std::unique_ptr<web::Engine> engine_;
  std::unique_ptr<web::Server> server_;
  std::unique_ptr<webtest::HttpClient> client_;
  unsigned short port_ = 0;
};

// Waits (up to two seconds) until the hub holds exactly n websocket clients.
bool WaitForClients(std::size_t n);

// An answer as the tests read it (the JSON of the body when it is JSON), from
// this test's server or another one.
ApiResponse ToApiResponse(webtest::HttpResponse r);

// Whether the answer comes to `want` within two seconds (a server learns of
// what another changed within about one).
bool Becomes(const std::function<std::string()>& answer, const std::string& want);

}  // namespace morvane::test
