// Sign-in across servers and behind proxies: two real servers on one database
// (this test's own and a morvane process started beside it) honour each
// other's sign-outs, blacklisted tokens and password changes, and refuse when
// they cannot learn of them; forwarded client addresses count only from the
// listed proxies, for the sign-in limit, the open-API address list and the
// operation records.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "global/test_util.hpp"
#include "middleware/record_queue.hpp"
#include "service/account/jwt.hpp"
#include "service/account/open_auth.hpp"
#include "service/shared/change_feed.hpp"
#include "support/api/api_test.hpp"
#include "support/api/second_server.hpp"
#include "support/http_client.hpp"
#include "utils/digest.hpp"

namespace morvane::test {
namespace {

// The test's server, and a second one: the morvane program started on the
// same database with the same keys, in a folder of its own.
class TwoServers : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    service::WatchSessionChanges();
    service::StartChangeFeed();
    ASSERT_EQ(other_->Start(tdb_), "");
  }

  void TearDown() override {
    other_.reset();
    service::StopChangeFeed();
    ApiTest::TearDown();
  }

  // GET /api/v2/user on the second server with the token: its "msg" when
  // refused, "" when answered.
  std::string OnOther(const std::string& token) {
    webtest::HttpResponse r = other_->Get("/api/v2/user", token);
    if (r.status == 200) return "";
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(r.body, ec);
    if (ec || !v.is_object() || !v.as_object().contains("msg")) return "status " + std::to_string(r.status);
    return std::string(v.at("msg").as_string());
  }
  // The same on this test's server.
  std::string OnThis(const std::string& token) {
    ApiResponse r = Get("/api/v2/user", token);
    return r.status == 200 ? "" : r.msg();
  }
  bool OtherBecomes(const std::string& token, const std::string& want) {
    return Becomes([&] { return OnOther(token); }, want);
  }
  std::string TokenOf(const ApiResponse& login) {
    EXPECT_EQ(login.ret(), 200) << login.body;
    return std::string(login.data().at("token").as_string());
  }

  std::unique_ptr<SecondServer> other_ = std::make_unique<SecondServer>();
};

TEST_F(TwoServers, SignOutsBlacklistedTokensAndPasswordChangesReachTheOtherServer) {
  const model::User ada = AddUser("ada", "lovelace");
  // Sign-ins at once are sessions of their own, on both servers.
  const std::string first = TokenOf(Login("ada", "lovelace"));
  const std::string second = TokenOf(Login("ada", "lovelace"));
  const std::string third = TokenOf(Login("ada", "lovelace"));
  ASSERT_NE(first, second);
  EXPECT_EQ(OnOther(first), "");
  EXPECT_EQ(OnOther(second), "");

  // A token blacklisted here is refused there; the other sessions go on.
  ASSERT_FALSE(service::AddToBlacklist(second));
  EXPECT_TRUE(OtherBecomes(second, "AuthJwtInBlacklist"));
  EXPECT_EQ(OnOther(first), "");

  // A sign-out here: its token and every other one replayed there are refused.
  ASSERT_EQ(Get("/api/v2/user/logout", first).ret(), 200);
  EXPECT_TRUE(OtherBecomes(third, "Auth jwt not exists"));
  EXPECT_EQ(OnOther(first), "AuthJwtInBlacklist");

  // A password change here ends the other sessions there; the fresh token
  // that this browser got serves on both.
  const std::string mine = TokenOf(Login("ada", "lovelace"));
  const std::string elsewhere = TokenOf(Login("ada", "lovelace"));
  ASSERT_EQ(OnOther(elsewhere), "") << "a sign-in right after the sign-out serves there at once";
  boost::json::object change{{"password", utils::MD5V("lovelace")}, {"newPassword", utils::MD5V("analytical")}};
  ApiResponse changed = Call("PATCH", "/api/v2/user/password", mine, boost::json::serialize(change));
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  const std::string fresh(changed.headers.Get("new-jwt"));
  EXPECT_TRUE(OtherBecomes(elsewhere, "Auth jwt not exists"));
  EXPECT_EQ(OnOther(mine), "Auth jwt not exists");
  EXPECT_EQ(OnOther(fresh), "");

  // An administrator's reset here ends them there too.
  const std::string admin = SignIn(kAdminName);
  boost::json::object reset{{"password", utils::MD5V("engine")}};
  ASSERT_EQ(Call("PATCH", "/api/v2/dict/users/" + std::to_string(ada.ID), admin, boost::json::serialize(reset)).ret(),
            200);
  EXPECT_TRUE(OtherBecomes(fresh, "Auth jwt not exists"));

  // Neither server can read the notices: both refuse, and accept again once
  // they can.
  const std::string last = TokenOf(Login("ada", "engine"));
  ASSERT_TRUE(OtherBecomes(last, ""));
  Sql("RENAME TABLE middle_change_notice TO notices_away");
  EXPECT_TRUE(OtherBecomes(last, "AuthStateUnknown"));
  EXPECT_TRUE(Becomes([&] { return OnThis(last); }, "AuthStateUnknown"));
  Sql("RENAME TABLE notices_away TO middle_change_notice");
  EXPECT_TRUE(OtherBecomes(last, ""));
  EXPECT_EQ(OnThis(last), "");
}

class ForwardedAddresses : public ApiTest {
 protected:
  ApiResponse LoginFrom(const std::string& forwarded_for, const std::string& password) {
    boost::json::object body{{"username", "ada"}, {"password", utils::MD5V(password)}};
    return Call("POST", "/api/v2/passport/login", "", boost::json::serialize(body), "application/json",
                {{"X-Forwarded-For", forwarded_for}, {"X-Real-IP", forwarded_for}});
  }
};

TEST_F(ForwardedAddresses, CountOnlyFromListedProxies) {
  AddUser("ada", "lovelace");
  // No proxy listed: forged headers do not escape the sign-in limit (4).
  for (const char* forged : {"203.0.113.1", "203.0.113.2", "203.0.113.3", "203.0.113.4"})
    EXPECT_EQ(LoginFrom(forged, "wrong").ret(), 500);
  EXPECT_EQ(LoginFrom("203.0.113.5", "lovelace").ret(), 500) << "the peer is locked out";
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(ip) FROM passport_ip_login_times"), "127.0.0.1");

  // The peer listed as a proxy: each forwarded client has its own count.
  Sql("DELETE FROM passport_ip_login_times");
  GlobalConfig.System.TrustedProxies = {"127.0.0.0/8"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(LoginFrom("198.51.100.7", "wrong").ret(), 500);
  EXPECT_EQ(LoginFrom("198.51.100.7", "lovelace").ret(), 500);
  EXPECT_EQ(LoginFrom("198.51.100.8", "lovelace").ret(), 200);
  EXPECT_EQ(LoginFrom("6.6.6.6, 198.51.100.7", "lovelace").ret(), 500) << "an entry the client made up is passed over";

  // The open-API address list.
  Sql("UPDATE main_setting SET value = '198.51.100.9' WHERE `key` = 'api_whitelist_ip'");
  ReloadCaches();
  std::string api;
  std::int64_t expires = 0;
  ASSERT_FALSE(service::GetAccessToken(api, expires));
  auto as_api = [&](const std::string& forwarded_for) {
    return Call("GET", "/api/v2/user", api, "", "", {{"X-Forwarded-For", forwarded_for}});
  };
  EXPECT_EQ(as_api("198.51.100.9").ret(), 200);
  ApiResponse refused = as_api("198.51.100.10");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.data().at("ip_not_allow"), "198.51.100.10");
  GlobalConfig.System.TrustedProxies = {};
  refused = as_api("198.51.100.9");
  EXPECT_EQ(refused.status, 401) << "a forged header from an unlisted peer";
  EXPECT_EQ(refused.data().at("ip_not_allow"), "127.0.0.1");

  // The operation records.
  GlobalConfig.System.LogOperationRecord = true;
  const std::string token = SignIn("ada");
  Call("GET", "/api/v2/user", token, "", "", {{"X-Forwarded-For", "198.51.100.11"}});
  middleware::FlushOperationRecords();
  EXPECT_EQ(Query("SELECT ip FROM middle_operation_record ORDER BY id DESC LIMIT 1"), "127.0.0.1");
  GlobalConfig.System.TrustedProxies = {"127.0.0.1"};
  Call("GET", "/api/v2/user", token, "", "", {{"X-Forwarded-For", "198.51.100.11"}});
  middleware::FlushOperationRecords();
  EXPECT_EQ(Query("SELECT ip FROM middle_operation_record ORDER BY id DESC LIMIT 1"), "198.51.100.11");
}

}  // namespace
}  // namespace morvane::test
