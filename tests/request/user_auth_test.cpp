/*
 * Tests password sign-in by name and by e-mail, the rewriting of stored hashes, the limit on
 * failed attempts, the auto-login cookie, logout, and what a request's context says about its
 * caller. They share the fixture's database and clock and the process-wide configuration, so the
 * order of steps counts: accounts are added before they sign in, and the clock moves between
 * issuing tokens and ending them. Login gives each attempt a request of its own and reduces the
 * result to its error text, so refusals can be compared as plain strings.
 */
#include "service/account/user_auth.hpp"

#include <gtest/gtest.h>

#include "service/fixture.hpp"
#include "service/account/login_limit.hpp"
#include "service/account/password.hpp"
#include "utils/digest.hpp"

using namespace morvane::service;
namespace model = morvane::model;
namespace response = morvane::response;
using morvane::GlobalConfig;
using morvane::test::MakeRequest;

namespace {

// Sign-in is given this digest, not the typed text, and the stored hashes are computed over the
// digest too.
const std::string kTyped = morvane::utils::MD5V("correct horse");

}  // namespace

class UserAuthTest : public morvane::test::ServiceDbTest {
 protected:
  // The error converts to true on failure. A failure marks the test as failed but does not stop
  // it, so the caller goes on with whatever hash holds.
  std::string Hash(const std::string& password) {
    std::string hash;
    EXPECT_FALSE(GeneratePassword(password, hash));
    return hash;
  }
  // The error text of a sign-in by user name, "" on success.
  std::string Login(const std::string& name, const std::string& password, const std::string& peer = "127.0.0.9") {
    web::Request r;
    // Failed attempts are counted per peer address, so a different peer starts a count of its own.
    r.peer_address = peer;
    web::Context c(nullptr, std::move(r));
    model::User u;
    morvane::service::Error err = GetUserAuth(c).CheckLoginByUsername(name, password, u);
    if (!err) {
      EXPECT_EQ(u.Username, name);
    }
    return err ? err.message() : "";
  }
};

TEST_F(UserAuthTest, UnknownUserAndWrongPasswordAnswerAlike) {
  AddUser("ada", Hash(kTyped));
  AddUser("api", Hash(kTyped));
  // The refusal for a known user with a wrong password is the reference; each case below must give
  // exactly this text.
  const std::string refused = Login("ada", morvane::utils::MD5V("wrong"));
  EXPECT_FALSE(refused.empty());
  // The cases include a password one byte over kMaxPasswordBytes and a name of 300 characters. The
  // user api is refused in either spelling, even with the password its stored hash was made from.
  struct Case {
    std::string name, password;
  } cases[] = {
      {"nobody", kTyped},
      {"ada", ""},
      {"ada", std::string(kMaxPasswordBytes + 1, 'a')},
      {"", kTyped},
      {std::string(300, 'a'), kTyped},
      {"api", kTyped},
      {"API", kTyped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20) + "/" + c.password.substr(0, 8));
    EXPECT_EQ(Login(c.name, c.password), refused);
  }
  // Eight refusals from this same address came before, and the right password is still accepted.
  EXPECT_EQ(Login("ada", kTyped), "");

  // By e-mail address: only the e-mail column is read.
  web::Request r;
  web::Context c(nullptr, std::move(r));
  model::User u;
  EXPECT_FALSE(GetUserAuth(c).CheckLoginByEmail("ada@example.test", kTyped, u));
  EXPECT_EQ(u.Username, "ada");
  EXPECT_TRUE(GetUserAuth(c).CheckLoginByEmail("ada", kTyped, u));
  // u still held ada from the successful call, so an ID of 0 shows that a refusal empties the
  // result.
  EXPECT_EQ(u.ID, 0u);
}

TEST_F(UserAuthTest, OlderHashIsRewrittenAtSignIn) {
  std::string old;
  ASSERT_FALSE(GenerateInstallationPassword(kTyped, GlobalConfig.System.EncryptKey, old));
  model::User ada = AddUser("ada", old);
  // The wrong password comes first, while the older hash is still stored, to show that the rewrite
  // depends on a successful check.
  EXPECT_EQ(Login("ada", morvane::utils::MD5V("wrong")).empty(), false);
  EXPECT_EQ(Reload(ada.ID).Password, old) << "a failed sign-in changes nothing";
  EXPECT_EQ(Login("ada", kTyped), "");
  std::string now_stored = Reload(ada.ID).Password;
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(now_stored.rfind("scrypt$", 0), 0u) << now_stored;
  EXPECT_EQ(Login("ada", kTyped), "");
  // An unchanged value shows that a hash already in the new form is not rewritten again.
  EXPECT_EQ(Reload(ada.ID).Password, now_stored);
}

TEST_F(UserAuthTest, FailedSignInsAreLimitedPerAddress) {
  AddUser("ada", Hash(kTyped));
  const std::string wrong = morvane::utils::MD5V("wrong");
  // With a limit of 2, ada's failure is the first and nobody's the second, so the third attempt is
  // refused although its password is right.
  SetSettings({{"max_login_error", "2"}});
  EXPECT_FALSE(Login("ada", wrong).empty());
  EXPECT_FALSE(Login("nobody", wrong).empty()) << "unknown users count as well";
  std::string refused = Login("ada", kTyped);
  EXPECT_FALSE(refused.empty()) << "the address has used up its attempts";
  // A locked address gets the same text for a right and a wrong password.
  EXPECT_EQ(refused, Login("ada", wrong));
  EXPECT_EQ(Login("ada", kTyped, "127.0.0.10"), "") << "other addresses are not affected";

  // The clock moves by exactly kLoginLockSeconds, so the lock must be over at the boundary itself.
  now_ += kLoginLockSeconds;
  EXPECT_EQ(Login("ada", kTyped), "") << "the lock ends";
  // One failure stays under the limit of 2; if the two earlier ones still counted, the next
  // sign-in would be refused.
  EXPECT_FALSE(Login("ada", wrong).empty());
  EXPECT_EQ(Login("ada", kTyped), "") << "a success cleared the count";

  // Long addresses fit the column; no limit without the setting.
  EXPECT_EQ(LoginAddressKey("2001:0db8:85a3:0000:0000:8a2e:0370:7334").size(), 20u);
  // The addresses have 39 characters and differ in the last one. Cutting them to 20 characters
  // would give equal keys and make the two share a count.
  EXPECT_NE(LoginAddressKey("2001:0db8:85a3:0000:0000:8a2e:0370:7334"),
            LoginAddressKey("2001:0db8:85a3:0000:0000:8a2e:0370:7335"));
  const std::string v6 = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
  // The limit of 2 still holds: two failures use it up, and the third call is refused despite the
  // right password.
  EXPECT_FALSE(Login("ada", wrong, v6).empty());
  EXPECT_FALSE(Login("ada", wrong, v6).empty());
  EXPECT_FALSE(Login("ada", kTyped, v6).empty());
  // Empty, zero, negative and non-numeric settings all read as 0, which means no limit, so even
  // the address locked just above gets in.
  for (std::string off : {"", "0", "-1", "x"}) {
    SetSettings({{"max_login_error", off}});
    EXPECT_EQ(MaxLoginErrors(), 0);
    EXPECT_EQ(Login("ada", kTyped, v6), "");
  }
}

TEST_F(UserAuthTest, AutoLoginCookieIsRandom) {
  GlobalConfig.Session.Path = "/";
  GlobalConfig.Session.DoMain = "";
  GlobalConfig.SSL.EnableSSL = false;
  model::User ada = AddUser("ada", Hash(kTyped));
  // Each call makes a fresh request and context, so two cookies differ by nothing but the
  // arguments and the generated value.
  auto cookie = [&](const std::string& content_type, const std::string& body, bool tls) {
    web::Request r;
    r.method = "POST";
    r.headers.Set("Content-Type", content_type);
    r.body = body;
    r.tls = tls;
    web::Context c(nullptr, std::move(r));
    GetUserAuth(c).SetAutoLoginCookie(ada);
    return std::string(c.Resp().headers.Get("Set-Cookie"));
  };
  std::string a = cookie("application/x-www-form-urlencoded", "auto_login=1", false);
  std::string b = cookie("application/x-www-form-urlencoded", "auto_login=1", false);
  EXPECT_EQ(a.rfind("auto_login=", 0), 0u) << a;
  // "auto_login=" has 11 characters, so the value runs from index 11 to the first semicolon.
  std::string value = a.substr(11, a.find(';') - 11);
  EXPECT_EQ(value.size(), 32u) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(value.find(ada.Password), std::string::npos);
  EXPECT_NE(a.find("; Path=/"), std::string::npos);
  // 604800 seconds are 7 * 24 * 3600, seven days.
  EXPECT_NE(a.find("; Max-Age=604800"), std::string::npos);
  EXPECT_NE(a.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(a.find("; SameSite=Lax"), std::string::npos);
  EXPECT_EQ(a.find("Secure"), std::string::npos);
  EXPECT_EQ(a.find("Domain"), std::string::npos);

  // The flag does not count in a JSON body: the cookie is still sent, but with an empty value.
  std::string json = cookie("application/json", R"({"auto_login":"1"})", false);
  EXPECT_EQ(json.rfind("auto_login=; Path=/; Max-Age=604800", 0), 0u) << json;
  // EnableSSL is false here, so Secure comes from the request's own tls flag.
  EXPECT_NE(cookie("application/x-www-form-urlencoded", "auto_login=1", true).find("; Secure"), std::string::npos);
  GlobalConfig.Session.DoMain = "example.test";
  EXPECT_NE(cookie("application/x-www-form-urlencoded", "auto_login=", false).find("auto_login=; Path=/; Domain=example.test"),
            std::string::npos);
}

TEST_F(UserAuthTest, LogoutClearsTheCallerAndEndsItsTokens) {
  model::User ada = AddUser("ada", Hash(kTyped));
  // Two tokens of one user, issued 5 seconds apart; logging out with the second must end the first
  // as well.
  std::string other_browser = SignIn(ada);
  now_ += 5;
  std::string token = SignIn(ada);
  auto request = MakeRequest("/api/v2/passport/logout");
  request->SetRequestHeader("x-jwt", token);
  CustomClaims claims;
  model::User user;
  ASSERT_FALSE(ValidJwt(JWT::FromConfig(), token, claims, user));
  SetSignedIn(*request, claims, user, false);
  UserAuth auth = GetUserAuth(*request);
  EXPECT_EQ(auth.GetUserID(), ada.ID);
  now_ += 5;
  ASSERT_FALSE(auth.Logout(user));
  // The same auth object now answers 0, as it reads the context at each call. Claims and user are
  // removed, while the two login flags stay and are set to their negative values.
  EXPECT_EQ(auth.GetUserID(), 0u);
  EXPECT_FALSE(request->Has(kCtxClaims));
  EXPECT_FALSE(request->Has(kCtxUserInfo));
  EXPECT_EQ(*request->Get(kCtxIsLogin), false);
  EXPECT_EQ(*request->Get(kCtxIsOpenApiLogin), "0");

  // The token presented at logout is refused as blacklisted, the other one as no longer existing.
  EXPECT_EQ(ValidJwt(JWT::FromConfig(), token, claims, user).message(), kJwtInBlacklist);
  EXPECT_EQ(ValidJwt(JWT::FromConfig(), other_browser, claims, user).message(), kAuthJwtNotExists);

  // The query parameter wins over the header.
  auto both = MakeRequest("/x?jwt=from-query");
  both->SetRequestHeader("x-jwt", "from-header");
  EXPECT_EQ(PresentedToken(*both), "from-query");
  EXPECT_EQ(PresentedToken(*MakeRequest("/x")), "");
}

TEST_F(UserAuthTest, CallerViewsOfTheContext) {
  model::User ada = AddUser("ada");
  model::User api = AddUser("api");
  auto request = MakeRequest("/x");
  // Made before anyone is signed in; later changes to the context show through this one object.
  UserAuth auth = GetUserAuth(*request);
  EXPECT_EQ(auth.GetUserID(), 0u);
  EXPECT_EQ(GetUserLang(*request), "en");
  request->Set(kCtxLanguage, "");
  EXPECT_EQ(GetUserLang(*request), "en");
  request->Set(kCtxLanguage, "zh-CN");
  EXPECT_EQ(GetUserLang(*request), "zh-CN");

  SetSignedIn(*request, CustomClaims{}, ada, false);
  EXPECT_FALSE(auth.IsApi());
  EXPECT_FALSE(auth.IsAdmin()) << "no role check installed: nobody is an administrator";
  EXPECT_FALSE(auth.IsSuper());
  // The role check is process-wide and this one refers to the local ada, so it has to be replaced
  // before the test ends.
  SetGlobalRoleCheck([&](std::uint64_t id) { return id == ada.ID; });
  EXPECT_TRUE(auth.IsAdmin());
  EXPECT_TRUE(auth.IsSuper());

  SetSignedIn(*request, CustomClaims{}, api, true);
  SetGlobalRoleCheck([](std::uint64_t) { return false; });
  EXPECT_TRUE(auth.IsApi());
  EXPECT_TRUE(auth.IsSuper()) << "the open-API caller whatever its roles";
  request->Set(kCtxIsOpenApiLogin, "true");
  EXPECT_FALSE(auth.IsApi()) << "only exactly \"1\"";
  SetGlobalRoleCheck({});

  response::UserFormatted shown;
  ASSERT_FALSE(auth.GetUserRespByID(ada.ID, shown));
  EXPECT_EQ(shown.Username, "ada");
  // An unknown id is not an error; the result, which still held ada, is emptied instead.
  ASSERT_FALSE(auth.GetUserRespByID(999, shown));
  EXPECT_EQ(shown, response::UserFormatted{});
  const std::string table(model::User::kTable);
  // Without its table the read itself fails, which, unlike a missing row, must be reported as an
  // error.
  ASSERT_EQ(tdb_.Execute("DROP TABLE `" + table + "`"), "");
  EXPECT_TRUE(auth.GetUserRespByID(ada.ID, shown));
  EXPECT_EQ(shown, response::UserFormatted{});
}
