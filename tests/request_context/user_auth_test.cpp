/*
 * Tests the request side of sign-in: the auto-login cookie, logout, the views of the caller in the
 * context, administrator rights taken from stored roles, and the headers that carry a renewed
 * token. Most tests put a caller into a request's context with SetSignedIn and then question a
 * UserAuth made for that request. Database, clock and configuration are shared with the fixture,
 * so users, tables and settings have to be in place before the call that reads them.
 */
#include "request_context/user_auth.hpp"

#include <gtest/gtest.h>

#include "service/fixture.hpp"
#include "orm/migrate.hpp"
#include "records/user.hpp"
#include "utils/digest.hpp"
#include "web/context.hpp"

using namespace morvane::request;
using namespace morvane::service;
namespace model = morvane::model;
using morvane::GlobalConfig;
using morvane::test::MakeRequest;

namespace {

// Accounts are stored with a hash of this digest, not of the plain words.
const std::string kTyped = morvane::utils::MD5V("correct horse");

}  // namespace

// Adds nothing of its own; Hash, AddUser, SignIn and the clock come from the base fixture.
class UserAuthTest : public morvane::test::ServiceDbTest {};

TEST_F(UserAuthTest, AutoLoginCookieIsRandom) {
  GlobalConfig.Session.Path = "/";
  GlobalConfig.Session.DoMain = "";
  GlobalConfig.SSL.EnableSSL = false;
  model::User ada = AddUser("ada", Hash(kTyped));
  // Builds a new context per call, so no header of an earlier cookie can be mistaken for the
  // current one.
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
  // Skips the 11 characters of "auto_login=" and stops before the first attribute.
  std::string value = a.substr(11, a.find(';') - 11);
  EXPECT_EQ(value.size(), 32u) << a;
  // Same user and same request, yet the values must differ: the value cannot be derived from the
  // account alone.
  EXPECT_NE(a, b);
  EXPECT_EQ(value.find(ada.Password), std::string::npos);
  EXPECT_NE(a.find("; Path=/"), std::string::npos);
  EXPECT_NE(a.find("; Max-Age=604800"), std::string::npos);
  EXPECT_NE(a.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(a.find("; SameSite=Lax"), std::string::npos);
  EXPECT_EQ(a.find("Secure"), std::string::npos);
  EXPECT_EQ(a.find("Domain"), std::string::npos);

  // The flag counts in a form body, not in JSON; the answer is then a cookie with an empty value.
  std::string json = cookie("application/json", R"({"auto_login":"1"})", false);
  EXPECT_EQ(json.rfind("auto_login=; Path=/; Max-Age=604800", 0), 0u) << json;
  EXPECT_NE(cookie("application/x-www-form-urlencoded", "auto_login=1", true).find("; Secure"), std::string::npos);
  GlobalConfig.Session.DoMain = "example.test";
  EXPECT_NE(cookie("application/x-www-form-urlencoded", "auto_login=", false).find("auto_login=; Path=/; Domain=example.test"),
            std::string::npos);
}

TEST_F(UserAuthTest, LogoutClearsTheCallerAndEndsItsTokens) {
  model::User ada = AddUser("ada", Hash(kTyped));
  std::string other_browser = SignIn(ada);
  now_ += 5;
  std::string token = SignIn(ada);
  auto request = MakeRequest("/api/v2/passport/logout");
  request->SetRequestHeader("x-jwt", token);
  CustomClaims claims;
  model::User user;
  // Fills claims and user from the token, and SetSignedIn then stores both in the context that
  // Logout clears.
  ASSERT_FALSE(ValidJwt(JWT::FromConfig(), token, claims, user));
  SetSignedIn(*request, claims, user, false);
  UserAuth auth = GetUserAuth(*request);
  EXPECT_EQ(auth.GetUserID(), ada.ID);
  now_ += 5;
  ASSERT_FALSE(auth.Logout(user));
  EXPECT_EQ(auth.GetUserID(), 0u);
  EXPECT_FALSE(request->Has(kCtxClaims));
  EXPECT_FALSE(request->Has(kCtxUserInfo));
  EXPECT_EQ(*request->Get(kCtxIsLogin), false);
  EXPECT_EQ(*request->Get(kCtxIsOpenApiLogin), "0");

  EXPECT_EQ(ValidJwt(JWT::FromConfig(), token, claims, user).message(), kJwtInBlacklist);
  // This token was never presented at logout, so it is refused with a different text from the
  // blacklisted one.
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
  UserAuth auth = GetUserAuth(*request);
  EXPECT_EQ(auth.GetUserID(), 0u);
  EXPECT_EQ(GetUserLang(*request), "en");
  request->Set(kCtxLanguage, "");
  EXPECT_EQ(GetUserLang(*request), "en");
  request->Set(kCtxLanguage, "zh-CN");
  EXPECT_EQ(GetUserLang(*request), "zh-CN");

  // An administrator holds a global role; the open-API user passes as any
  // other user, by the roles it holds.
  std::vector<const morvane::orm::RecordMeta*> tables{&model::PermissionGlobalUserRole::Meta()};
  // IsAdmin depends on this table, so it is created before the first question.
  ASSERT_FALSE(morvane::orm::Migrate(*morvane::GlobalDB, tables));
  SetSignedIn(*request, CustomClaims{}, ada, false);
  EXPECT_FALSE(auth.IsApi());
  EXPECT_FALSE(auth.IsAdmin()) << "no global role";
  model::PermissionGlobalUserRole held;
  // The cast follows the type of the record's own field, whatever integer type that is.
  held.UserID = static_cast<decltype(held.UserID)>(ada.ID);
  held.RoleID = 1;
  ASSERT_FALSE(morvane::GlobalDB->Insert(held));
  // The role was inserted after SetSignedIn and counts at once, so the answer comes from the
  // database and not from the context.
  EXPECT_TRUE(auth.IsAdmin());

  SetSignedIn(*request, CustomClaims{}, api, true);
  EXPECT_TRUE(auth.IsApi());
  // Being the open-API caller grants no administrator rights; api holds no role.
  EXPECT_FALSE(auth.IsAdmin());
  request->Set(kCtxIsOpenApiLogin, "true");
  EXPECT_FALSE(auth.IsApi()) << "only exactly \"1\"";
}

TEST_F(UserAuthTest, ARenewedTokenGoesOutInTheTwoHeaders) {
  RenewedJwt renewed;
  renewed.token = "renewed-token";
  renewed.expires_at = morvane::test::kT0 + 60;
  // The expiry is held twice, beside the token and inside the claims, and the test keeps the two
  // equal.
  renewed.claims.ExpiresAt = renewed.expires_at;
  auto request = MakeRequest("/api/v2/x");
  SetRenewedJwt(*request, renewed);
  EXPECT_EQ(request->Resp().headers.Get(kNewJwtHeader), renewed.token);
  EXPECT_EQ(request->Resp().headers.Get(kNewExpiresAtHeader), std::to_string(renewed.expires_at));
  // The renewed claims also go into the context, so code that runs later in the request sees the
  // new expiry.
  EXPECT_EQ((*request->Get(kCtxClaims))->ExpiresAt, renewed.expires_at);
}
