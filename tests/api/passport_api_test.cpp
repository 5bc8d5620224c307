/*
 * Drives the sign-in routes over HTTP and the websocket endpoint with real tokens, from a first
 * login to a refused token after sign-out. Each test seeds its own users, changes settings
 * directly in the database where it needs to, and then reads both the answer and the stored user
 * row. Refusals by the login itself arrive with HTTP status 200 and a code in the body, while a
 * protected route without a token answers with status 401. Some tests also reach into the running
 * services, to read a captcha answer or to broadcast through the hub.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <thread>

#include "global/hub.hpp"
#include "service/account/captcha.hpp"
#include "service/account/jwt.hpp"
#include "support/api/api_test.hpp"
#include "support/http_client.hpp"
#include "utils/digest.hpp"

namespace morvane::test {
namespace {

class PassportApi : public ApiTest {
 protected:
  // Posts the body exactly as given and without a token. A password in it must therefore already
  // be an MD5 digest, and a test can leave fields out to provoke validation.
  ApiResponse LoginWith(boost::json::object body) {
    return Call("POST", "/api/v2/passport/login", "", boost::json::serialize(body));
  }
  // Only updates, so a key without a row in the table is left unset and no error is raised. The
  // value goes into the SQL unescaped.
  void SetSetting(const std::string& key, const std::string& value) {
    Sql("UPDATE main_setting SET value = '" + value + "' WHERE `key` = '" + key + "'");
  }
};

TEST_F(PassportApi, SignsInByUserNameAndByEmailAndTheTokenOpensTheSignInRoutes) {
  AddUser("ada", "lovelace");
  // Both spellings must lead to the same account, which is why the user name in the answer is
  // compared with "ada" in either round.
  for (const std::string name : {"ada", "ada@example.test"}) {
    ApiResponse r = Login(name, "lovelace");
    ASSERT_EQ(r.ret(), 200) << r.body;
    EXPECT_EQ(r.msg(), "Signed in");
    const auto& data = r.data().as_object();
    EXPECT_FALSE(data.at("token").as_string().empty());
    EXPECT_GT(data.at("expires_at").as_int64(), 0);
    EXPECT_TRUE(data.contains("create_time_text"));
    const auto& user = data.at("user").as_object();
    EXPECT_EQ(user.at("username"), "ada");
    EXPECT_EQ(user.at("password"), "");
    EXPECT_FALSE(user.contains("jwt"));
    EXPECT_TRUE(user.at("global_perms").is_array());
    // A JSON sign-in never asks for the auto-login cookie: it is set empty.
    EXPECT_NE(std::string(r.headers.Get("Set-Cookie")).find("auto_login=;"), std::string::npos);

    std::string token(data.at("token").as_string());
    // The comparison is done by the database, which returns "1" on a match. The second round signs
    // in again, so the row has to hold the token just issued.
    EXPECT_EQ(Query("SELECT jwt = '" + token + "' FROM user WHERE username = 'ada'"), "1");
    EXPECT_EQ(Get("/api/v2/dict/global/types", token).ret(), 200);
  }
  EXPECT_EQ(Get("/api/v2/dict/global/types").status, 401);
}

TEST_F(PassportApi, RefusedSignInsChangeNothing) {
  AddUser("ada", "lovelace");
  AddUser("api@example.test", "lovelace");
  // An empty msg means the text is not compared, only the code.
  struct Case {
    boost::json::object body;
    std::int64_t ret;
    std::string msg;
  } cases[] = {
      {{{"username", "ada"}, {"password", utils::MD5V("wrong")}}, 500, "The user name or password is wrong"},
      {{{"username", "nobody"}, {"password", utils::MD5V("lovelace")}}, 500, "The user name or password is wrong"},
      {{{"username", "api"}, {"password", utils::MD5V("lovelace")}}, 500, ""},
      {{{"username", "ada"}}, 104, ""},
  };
  for (const Case& c : cases) {
    ApiResponse r = LoginWith(c.body);
    EXPECT_EQ(r.ret(), c.ret) << r.body;
    // The refusal is carried by the code in the body; the HTTP status stays 200 for wrong
    // credentials and for a missing field alike.
    EXPECT_EQ(r.status, 200);
    if (!c.msg.empty()) {
      EXPECT_EQ(r.msg(), c.msg) << r.body;
    }
    EXPECT_TRUE(r.headers.Get("Set-Cookie").empty()) << r.body;
  }
  // The validation answer is keyed by field, so the form can show the message beside the missing
  // password.
  EXPECT_TRUE(LoginWith({{"username", "ada"}}).data().as_object().contains("password"));
  // None of the attempts above may leave a token behind on a user row.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM user WHERE jwt <> ''"), "0");

  // The credentials that follow are correct, so the refusal can only come from the closed system.
  SetSetting("status", "2");
  ApiResponse closed = Login("ada", "lovelace");
  EXPECT_EQ(closed.ret(), 500);
  EXPECT_EQ(closed.msg(), "The system is closed for maintenance. Please try again later");
}

TEST_F(PassportApi, RequiredCaptchaServesOneAttempt) {
  AddUser("ada", "lovelace");
  SetSetting("login_require_captcha", "1");
  boost::json::object body{{"username", "ada"}, {"password", utils::MD5V("lovelace")}};
  // Name and password are right; the missing captcha alone causes the refusal.
  EXPECT_EQ(LoginWith(body).msg(), "The verification code is wrong");

  ApiResponse captcha = Get("/api/v2/passport/captcha");
  ASSERT_EQ(captcha.ret(), 200) << captcha.body;
  std::string id(captcha.data().at("captcha_id").as_string());
  EXPECT_EQ(std::string(captcha.data().at("pic_path").as_string()).rfind("data:image/png;base64,", 0), 0u);
  // The answer exists only as a picture for a client, so it is read from the store itself. This
  // look must leave the entry in place, or the sign-in below would fail.
  std::optional<std::string> answer = service::DefaultCaptchaStore().Get(id, false);
  ASSERT_TRUE(answer);

  body["captcha_id"] = id;
  body["captcha"] = *answer;
  EXPECT_EQ(LoginWith(body).ret(), 200);
  // The very same body worked a moment ago. The first attempt used the code up, so repeating it is
  // refused.
  EXPECT_EQ(LoginWith(body).msg(), "The verification code is wrong");
}

TEST_F(PassportApi, BurstsOfWrongPasswordsLockTheAddressOut) {
  AddUser("ada", "lovelace");
  // The seeded limit ("max_login_error") is 4.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Login("ada", "wrong").ret(), 500);
  // After four wrong passwords the fifth attempt has the right one and is still refused, with the
  // same text as a wrong password, so the answer does not tell the caller about the lock.
  ApiResponse r = Login("ada", "lovelace");
  EXPECT_EQ(r.ret(), 500);
  EXPECT_EQ(r.msg(), "The user name or password is wrong");
}

// Numeric settings are delivered as strings too: the limit is "4", not 4.
TEST_F(PassportApi, BasicSettingsAreTexts) {
  ApiResponse r = Get("/api/v2/passport/settings/basic");
  ASSERT_EQ(r.ret(), 200) << r.body;
  const auto& data = r.data().as_object();
  EXPECT_EQ(data.at("status"), "1");
  EXPECT_EQ(data.at("login_require_captcha"), "0");
  EXPECT_EQ(data.at("password_strength"), "middle");
  EXPECT_EQ(data.at("max_login_error"), "4");
}

TEST_F(PassportApi, ValidationMessagesInEveryLanguage) {
  for (const char* lang : {"en", "zh_cn", "fr"}) {
    ApiResponse r = Get(std::string("/api/v2/test/validator/i18n?lang=") + lang);
    EXPECT_EQ(r.ret(), 104) << lang << r.body;
    const auto& data = r.data().as_object();
    for (const char* key : {"age", "name", "address"}) {
      EXPECT_FALSE(data.at(key).as_string().empty()) << lang << " " << key;
    }
  }
}

// ---- the websocket endpoint

TEST_F(PassportApi, WebsocketRefusesBadTokensAndCarriesPushes) {
  model::User ada = AddUser("ada", "lovelace");
  const std::string refusal = R"({"action":"auth","type":"error","message":"jwt error"})";
  for (const std::string target : {"/ws", "/ws?jwt=", "/ws?jwt=not.a.token"}) {
    webtest::WsClient ws(port(), target);
    EXPECT_EQ(ws.Next(), refusal) << target;
    // A second read, limited to 500 ms, returns an empty text when nothing more arrives. So the
    // refusal is the only message, and the connection is closed after it.
    EXPECT_EQ(ws.Next(std::chrono::milliseconds(500)), "");
    EXPECT_TRUE(ws.closed()) << target;
  }

  std::string token = SignIn("ada");
  webtest::WsClient ws(port(), "/ws?jwt=" + token);
  // The hub must know the client before the broadcast below; a push sent earlier would have no
  // receiver and the test would wait for nothing.
  ASSERT_TRUE(WaitForClients(1));
  ws.SendText("ping");
  EXPECT_EQ(ws.Next(), "pong");
  // The broadcast names its receivers by user id, so it reaches this connection through the user
  // its token belongs to.
  GlobalHub->BroadcastProject({ada.ID}, boost::json::object{{"type", "SyncProject"}, {"action", "update"}, {"param", 7}});
  boost::json::value push = boost::json::parse(ws.Next());
  EXPECT_EQ(push.at("type"), "SyncProject");
  EXPECT_EQ(push.at("param"), 7);

  // A token of a user who signed out is refused.
  ASSERT_FALSE(service::SignOut(ada.ID, ""));
  // The token text is the one accepted above; only the sign-out in between makes it invalid.
  webtest::WsClient late(port(), "/ws?jwt=" + token);
  EXPECT_EQ(late.Next(), refusal);
}

}  // namespace
}  // namespace morvane::test
