/*
 * Follows a sign-in token from its encoding to the decision made on each request. The JwtFormat
 * tests need no database: they pin the exact token text and feed the parser tokens signed here
 * directly with OpenSSL, so the parser is not merely checked against its own signer. The JwtCheck
 * tests run on the database fixture, where sign-ins, sign-outs, the blacklist and the clock now_
 * change the state and ValidJwt reports what it makes of a token. Tests that move the clock,
 * change the signing key or rename a table put it back before they rely on normal behaviour again.
 */
#include "service/account/jwt.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "service/fixture.hpp"
#include "service/account/base64.hpp"
#include "service/account/user_session.hpp"

namespace model = morvane::model;
using namespace morvane::service;
using morvane::test::kT0;
using morvane::test::kTestSigningKey;

namespace {

// HMAC reports the digest length in n, 32 bytes for SHA-256 and 64 for SHA-512, and only that much
// of the buffer is encoded.
std::string Sign(const EVP_MD* md, std::string_view key, std::string_view input) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &n);
  return Base64Url(std::string_view(reinterpret_cast<char*>(out), n));
}

// A token of any header and payload, signed with the digest (none: no signature).
std::string Craft(std::string_view header, std::string_view payload, const EVP_MD* md = EVP_sha256(),
                  std::string_view key = kTestSigningKey) {
  // The signature covers the two encoded segments with their dot, not the raw JSON. Header and
  // digest are chosen separately, so a token can claim one algorithm and be signed with another.
  // Without a digest the final dot remains, which keeps the token at three parts with an empty
  // last one.
  std::string input = Base64Url(header) + "." + Base64Url(payload);
  return input + "." + (md ? Sign(md, key, input) : std::string());
}

// Builds the claims by hand instead of through ClaimsJson. The extra text is pasted in just before
// the closing brace, so it must begin with a comma, as in ,"iat":1800000001.
std::string Payload(std::uint64_t id, std::int64_t exp, std::int64_t nbf, std::string extra = "") {
  return R"({"UUID":"u","ID":)" + std::to_string(id) + R"(,"Username":"ada","NickName":"Ada","AuthorityId":"",)" +
         R"("BufferTime":86400,"exp":)" + std::to_string(exp) + R"(,"iss":"Morvane","nbf":)" + std::to_string(nbf) +
         extra + "}";
}

}  // namespace

// Pins the token byte for byte. The signature covers the encoded text, so a changed member order
// or escape would alter the token even where the JSON means the same.
TEST(JwtFormat, FixedVectorAndMemberOrder) {
  JWT signer{"test-signing-key", 0};
  CustomClaims c;
  c.UUID = "0123456789abcdef0123456789abcdef";
  c.ID = 1;
  c.Username = "admin";
  c.NickName = "Admin";
  c.BufferTime = 86400;
  c.ExpiresAt = 1718604000;
  c.Issuer = "Morvane";
  c.NotBefore = 1718599000;
  std::string token;
  ASSERT_FALSE(signer.CreateToken(c, token));
  EXPECT_EQ(token,
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJVVUlEIjoiMDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWYiLCJJRCI6MSwi"
            "VXNlcm5hbWUiOiJhZG1pbiIsIk5pY2tOYW1lIjoiQWRtaW4iLCJBdXRob3JpdHlJZCI6IiIsIkJ1ZmZlclRpbWUiOjg2NDAwLCJleHAi"
            "OjE3MTg2MDQwMDAsImlzcyI6Ik1vcnZhbmUiLCJuYmYiOjE3MTg1OTkwMDB9.FCrRtOX6wSQz9vjxM7Z8rzuVBVCuxBUbvATLlJly5eM");

  CustomClaims all = c;
  all.Audience = "a";
  all.Id = "j";
  all.IssuedAt = 5;
  all.Subject = "s";
  // Covers the escapes that are easy to lose: the HTML characters, quote, backslash and newline,
  // the line separator U+2028, and a lone 0xff byte. That byte is not valid UTF-8 and is written
  // as the replacement character U+FFFD.
  all.NickName = "<b>&\"\\\n\xe2\x80\xa8\xff";
  EXPECT_EQ(ClaimsJson(all),
            R"({"UUID":"0123456789abcdef0123456789abcdef","ID":1,"Username":"admin",)"
            R"("NickName":"\u003cb\u003e\u0026\"\\\n\u2028\ufffd","AuthorityId":"","BufferTime":86400,"aud":"a",)"
            R"("exp":1718604000,"jti":"j","iat":5,"iss":"Morvane","nbf":1718599000,"sub":"s"})");
  // Claims read back as they were written.
  SetClock([] { return std::int64_t(1718600000); });
  CustomClaims back;
  std::string full;
  ASSERT_FALSE(signer.CreateToken(all, full));
  ASSERT_FALSE(signer.ParseToken(full, back)) << full;
  // The invalid byte was replaced when the token was written, so it reads back as the three bytes
  // of U+FFFD. Every other claim must return unchanged.
  all.NickName = "<b>&\"\\\n\xe2\x80\xa8\xef\xbf\xbd";
  EXPECT_EQ(back, all);
  SetClock({});
}

// The rows also fix which error wins when a token has several faults: shape comes first, then exp
// and nbf, then the signature. An expired token therefore reports expiry even when it is badly
// signed or has no signature at all.
TEST(JwtFormat, ParseRefusesEveryBadToken) {
  SetClock([] { return kT0; });
  JWT signer{kTestSigningKey, 3600};
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  const std::string good = Payload(1, kT0 + 3600, kT0 - 1000);
  // An empty error means the token is accepted. The limits are tested to the second: exp equal to
  // the current time is already expired, and nbf one second ahead is not yet valid. Missing times
  // are no fault, but a claim with the wrong JSON type makes the token invalid rather than
  // malformed.
  struct Case {
    std::string name, token, error;
  } cases[] = {
      {"good", Craft(header, good), ""},
      {"HS384", Craft(R"({"alg":"HS384","typ":"JWT"})", good, EVP_sha384()), ""},
      {"HS512", Craft(R"({"alg":"HS512","typ":"JWT"})", good, EVP_sha512()), ""},
      {"no exp never expires", Craft(header, R"({"UUID":"u","ID":1,"nbf":1})"), ""},
      {"fractional times", Craft(header, R"({"ID":1,"exp":1800003600.5,"nbf":1799999000.25})"), ""},
      {"empty", "", std::string(kTokenMalformed)},
      {"one part", "abc", std::string(kTokenMalformed)},
      {"two parts", "abc.def", std::string(kTokenMalformed)},
      {"four parts", Craft(header, good) + ".x", std::string(kTokenMalformed)},
      {"header not base64", "*." + Base64Url(good) + ".sig", std::string(kTokenMalformed)},
      {"payload not JSON", Craft(header, "{not json"), std::string(kTokenMalformed)},
      {"payload not an object", Craft(header, "[1,2]"), std::string(kTokenMalformed)},
      {"padded segments", Base64Std(header) + "." + Base64Std(good) + ".x", std::string(kTokenMalformed)},
      {"expired", Craft(header, Payload(1, kT0, kT0 - 5000)), std::string(kTokenExpired)},
      {"expired and badly signed", Craft(header, Payload(1, kT0 - 1, kT0 - 5000), EVP_sha256(), "wrong"),
       std::string(kTokenExpired)},
      {"expired none", Craft(R"({"alg":"none","typ":"JWT"})", Payload(1, kT0 - 1, kT0 - 5000), nullptr),
       std::string(kTokenExpired)},
      {"not yet valid", Craft(header, Payload(1, kT0 + 3600, kT0 + 1)), std::string(kTokenNotValidYet)},
      {"issued in the future", Craft(header, Payload(1, kT0 + 3600, kT0 - 1000, R"(,"iat":1800000001)")),
       std::string(kTokenInvalid)},
      {"other key", Craft(header, good, EVP_sha256(), "another-key-another-key-another-key"),
       std::string(kTokenInvalid)},
      {"alg none", Craft(R"({"alg":"none","typ":"JWT"})", good, nullptr), std::string(kTokenInvalid)},
      {"alg none with a signature", Craft(R"({"alg":"none"})", good), std::string(kTokenInvalid)},
      {"alg RS256", Craft(R"({"alg":"RS256","typ":"JWT"})", good), std::string(kTokenInvalid)},
      {"no alg", Craft(R"({"typ":"JWT"})", good), std::string(kTokenInvalid)},
      {"alg of another kind", Craft(R"({"alg":256})", good), std::string(kTokenInvalid)},
      {"HS256 header, HS512 signature", Craft(header, good, EVP_sha512()), std::string(kTokenInvalid)},
      {"signature not base64", Base64Url(header) + "." + Base64Url(good) + ".***", std::string(kTokenInvalid)},
      {"truncated signature", Craft(header, good).substr(0, Craft(header, good).size() - 2),
       std::string(kTokenInvalid)},
      {"ID of another kind", Craft(header, R"({"ID":"1","exp":1800003600})"), std::string(kTokenInvalid)},
      {"negative ID", Craft(header, R"({"ID":-1,"exp":1800003600})"), std::string(kTokenInvalid)},
      {"exp of another kind", Craft(header, R"({"ID":1,"exp":"soon"})"), std::string(kTokenInvalid)},
      {"aud list", Craft(header, R"({"ID":1,"aud":["x","y"]})"), ""},
      {"aud of another kind", Craft(header, R"({"ID":1,"aud":{"x":1}})"), std::string(kTokenInvalid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CustomClaims claims;
    Error err = signer.ParseToken(c.token, claims);
    EXPECT_EQ(err ? err.message() : "", c.error);
    if (err) {
      // A refused token must not leave part of its claims behind for a caller to use.
      EXPECT_EQ(claims, CustomClaims{});
    }
  }
  // The "nbf" leeway: 999 seconds before the issue time passes, 1001 does not.
  std::string token = Craft(header, Payload(1, kT0 + 3600, kT0 - 1000));
  CustomClaims claims;
  SetClock([] { return kT0 - 999; });
  EXPECT_FALSE(signer.ParseToken(token, claims));
  SetClock([] { return kT0 - 1001; });
  EXPECT_EQ(signer.ParseToken(token, claims).message(), kTokenNotValidYet);
  SetClock({});
}

class JwtCheck : public morvane::test::ServiceDbTest {
 protected:
  // ValidJwt's error text, "" for accepted.
  std::string Check(const std::string& token) {
    CustomClaims claims;
    model::User user;
    // The signer is made from the configuration on every call, so a test that changes the signing
    // key sees the effect at its next Check.
    Error err = ValidJwt(JWT::FromConfig(), token, claims, user);
    if (!err) {
      // Acceptance also promises a loaded user, not just valid claims.
      EXPECT_NE(user.ID, 0u);
    }
    return err ? err.message() : "";
  }
};

TEST_F(JwtCheck, TableOfPresentedTokens) {
  model::User ada = AddUser("ada");
  model::User bob = AddUser("bob");
  std::string ada_token = SignIn(ada);
  now_ += 10;
  std::string ada_second = SignIn(ada);  // another browser
  std::string bob_unsigned;              // a valid token of a user who never stored one
  std::int64_t exp = 0;
  // SignJwt only signs. It does not write the token to the user's row as SignIn does, so bob's
  // token is valid in itself but has no session behind it.
  ASSERT_FALSE(SignJwt(bob, bob_unsigned, exp));
  EXPECT_EQ(exp, now_ + 7 * 86400);

  const std::string header = R"({"alg":"HS512","typ":"JWT"})";
  // ada never received this token, yet it passes: the right key signs it and she has a stored
  // token. The stored text is not compared with the presented one, which is also why her first
  // browser stays signed in after the second sign-in.
  std::string hs512 = Craft(header, Payload(ada.ID, now_ + 3600, now_ - 1000), EVP_sha512());
  std::string other_key = Craft(R"({"alg":"HS256","typ":"JWT"})", Payload(ada.ID, now_ + 3600, now_ - 1000),
                                EVP_sha256(), "another-key-another-key-another-key");
  std::string none = Craft(R"({"alg":"none","typ":"JWT"})", Payload(ada.ID, now_ + 3600, now_ - 1000), nullptr);
  std::string no_user = Craft(R"({"alg":"HS256","typ":"JWT"})", Payload(999, now_ + 3600, now_ - 1000));

  struct Case {
    std::string name, token, error;
  } cases[] = {
      {"good", ada_token, ""},
      {"second browser", ada_second, ""},
      {"HS512 under the key", hs512, ""},
      {"empty", "", std::string(kJwtEmpty)},
      {"garbage", "garbage", std::string(kTokenMalformed)},
      {"other key", other_key, std::string(kTokenInvalid)},
      {"none", none, std::string(kTokenInvalid)},
      {"user without a stored token", bob_unsigned, std::string(kAuthJwtNotExists)},
      {"no such user", no_user, std::string(kAuthJwtNotExists)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(c.token), c.error);
  }

  // Expired, and not yet valid for a clock far behind.
  std::int64_t saved = now_;
  // ada_token was signed ten seconds before the saved time, so a lifetime of seven days after that
  // time is past its end.
  now_ = saved + 7 * 86400;
  EXPECT_EQ(Check(ada_token), kAuthExpired);
  // The clock now stands 2100 seconds before ada_second was issued, further back than its nbf
  // allows for.
  now_ = saved - 2100;
  EXPECT_EQ(Check(ada_second), kTokenNotValidYet);
  now_ = saved;

  // Blacklisted: refused before the parse, so an expired one says so too.
  ASSERT_FALSE(AddToBlacklist(ada_second));
  EXPECT_EQ(Check(ada_second), kJwtInBlacklist);
  now_ = saved + 8 * 86400;
  EXPECT_EQ(Check(ada_second), kJwtInBlacklist);
  now_ = saved;
  EXPECT_EQ(Check(ada_token), "") << "blacklisting one token leaves the other browser signed in";
}

TEST_F(JwtCheck, SignOutEndsEveryEarlierTokenAndNextSignInDoesNotRevive) {
  model::User ada = AddUser("ada");
  std::string first = SignIn(ada);
  now_ += 60;
  std::string second = SignIn(ada);
  now_ += 60;
  // The token handed to SignOut goes on the blacklist. The first one is not handed over and is
  // refused through the user's row instead, which is why the two checks below expect different
  // errors.
  ASSERT_FALSE(SignOut(ada.ID, second));
  EXPECT_EQ(Reload(ada.ID).Jwt, "");
  EXPECT_EQ(Reload(ada.ID).LogoutAt, now_);
  EXPECT_EQ(Check(second), kJwtInBlacklist);
  EXPECT_EQ(Check(first), kAuthJwtNotExists);

  now_ += 60;
  std::string third = SignIn(ada);
  EXPECT_EQ(Check(third), "");
  // The row holds a stored token again after the third sign-in, so an empty one no longer explains
  // the refusal. What the row keeps of the sign-out has to tell older tokens from newer ones.
  EXPECT_EQ(Check(first), kAuthJwtNotExists) << "a stolen earlier token stays dead after the next sign-in";
  EXPECT_EQ(Check(second), kJwtInBlacklist);

  // The blacklist survives a restart: it is read back from the table.
  ResetJwtBlacklist();
  EXPECT_EQ(Check(second), kJwtInBlacklist);
  EXPECT_TRUE(IsBlacklist(second));
  EXPECT_FALSE(IsBlacklist(third));
}

TEST_F(JwtCheck, FailedUserReadRefusesOnlyThatRequest) {
  model::User ada = AddUser("ada");
  std::string token = SignIn(ada);
  const std::string table(model::User::kTable);
  // Only the user table is moved away. The blacklist can still be read, so the check gets as far
  // as loading the user and fails there.
  ASSERT_EQ(tdb_.Execute("RENAME TABLE `" + table + "` TO `user_away`"), "");
  std::string err = Check(token);
  // Compares just the beginning of the message, since the rest is the database's own text.
  EXPECT_EQ(err.rfind(" dao.GetUserMainDao().Get err:", 0), 0u) << err;
  ASSERT_EQ(tdb_.Execute("RENAME TABLE `user_away` TO `" + table + "`"), "");
  EXPECT_EQ(Check(token), "") << "the token was not blacklisted";
  EXPECT_FALSE(IsBlacklist(token));
}

TEST_F(JwtCheck, RenewalNearExpiry) {
  model::User ada = AddUser("ada");
  model::User api = AddUser("api");
  JWT signer = JWT::FromConfig();
  std::string token = SignIn(ada);
  CustomClaims claims;
  model::User user;
  ASSERT_FALSE(ValidJwt(signer, token, claims, user));

  // Exactly "BufferTime" left: not renewed; one second less: renewed.
  now_ = claims.ExpiresAt - claims.BufferTime;
  EXPECT_FALSE(UpdateNewJwt(signer, claims, user));
  now_ += 1;
  std::optional<RenewedJwt> renewed = UpdateNewJwt(signer, claims, user);
  ASSERT_TRUE(renewed);
  // The new lifetime is counted from the moment of renewal, not added to the old expiry.
  EXPECT_EQ(renewed->expires_at, now_ + signer.ExpiresTime);
  EXPECT_EQ(renewed->claims.ExpiresAt, renewed->expires_at);
  EXPECT_EQ(renewed->claims.NotBefore, claims.NotBefore) << "nbf kept, so exp - nbf grows";
  EXPECT_EQ(renewed->claims.UUID, claims.UUID);
  // Renewal also writes the new token to the user's row, so the caller has no separate step to
  // store it.
  EXPECT_EQ(Reload(ada.ID).Jwt, renewed->token);
  EXPECT_EQ(Check(renewed->token), "");

  // The open-API user's token is not renewed by use (its client asks for a
  // new one with the secret), and nothing is stored.
  std::string api_token;
  std::int64_t exp = 0;
  ASSERT_FALSE(SignJwt(api, api_token, exp));
  ASSERT_FALSE(ValidJwt(signer, api_token, claims, user)) << "api passes without a stored token";
  // Ten seconds before expiry lies well inside the renewal window, so the time cannot be the
  // reason that nothing is renewed.
  now_ = claims.ExpiresAt - 10;
  EXPECT_FALSE(UpdateNewJwt(signer, claims, user));
  EXPECT_EQ(Reload(api.ID).Jwt, "");
}

// A token verified once is remembered; everything that can change between two
// requests still refuses it on the very next check.
TEST_F(JwtCheck, VerifiedTokenIsStillCheckedOnEveryRequest) {
  model::User ada = AddUser("ada");
  const std::string token = SignIn(ada);
  ASSERT_EQ(Check(token), "");
  ASSERT_EQ(Check(token), "") << "the remembered verification accepts it again";
  const std::int64_t saved = now_;
  CustomClaims claims;
  model::User user;
  // Check keeps its claims to itself, so this call fetches them. The cases need the token's exact
  // exp and nbf.
  ASSERT_FALSE(ValidJwt(JWT::FromConfig(), token, claims, user));
  const CustomClaims verified = claims;

  // Each row changes one thing, expects its own error and is undone before the next. Blacklisting
  // has no undo here, so that row must stay last.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string error;
  } cases[] = {
      {"expired", [&] { now_ = verified.ExpiresAt; }, std::string(kAuthExpired)},
      {"not valid yet", [&] { now_ = verified.NotBefore - 1; }, std::string(kTokenNotValidYet)},
      {"another signing key", [&] { morvane::GlobalConfig.JWT.SigningKey = "another-key-another-key-another-key"; },
       std::string(kTokenInvalid)},
      {"the stored token emptied", [&] { ASSERT_FALSE(morvane::dao::GetUserMainDao().UpdateByMap(ada.ID, {{"jwt", ""}})); },
       std::string(kAuthJwtNotExists)},
      {"blacklisted", [&] { ASSERT_FALSE(AddToBlacklist(token)); }, std::string(kJwtInBlacklist)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(Check(token), c.error);
    if (c.error != kAuthJwtNotExists) {
      // Starts from filled claims, so finding them empty afterwards shows that ValidJwt clears
      // them and does not just leave them untouched.
      claims = verified;
      EXPECT_TRUE(ValidJwt(JWT::FromConfig(), token, claims, user));
      EXPECT_EQ(claims, CustomClaims{}) << "a refused token gives no claims";
    }
    // Undo the change (the blacklist stays: it is the last case).
    now_ = saved;
    morvane::GlobalConfig.JWT.SigningKey = kTestSigningKey;
    ASSERT_FALSE(morvane::dao::GetUserMainDao().UpdateByMap(ada.ID, {{"jwt", token}}));
  }
  // Clock, key and stored token are all back in place, so the blacklist alone refuses the token
  // now.
  EXPECT_EQ(Check(token), kJwtInBlacklist);

  // A sign-out refuses a remembered token at once.
  now_ = saved + 60;
  const std::string other = SignIn(ada);
  ASSERT_EQ(Check(other), "");
  now_ += 1;
  // No token is handed over, so nothing is blacklisted. The refusal has to come from the user's
  // row, which is read again although the token itself was already verified.
  ASSERT_FALSE(SignOut(ada.ID, ""));
  EXPECT_EQ(Check(other), kAuthJwtNotExists);
}

// Two sign-ins of one user in one second are two sessions: each token has an
// id of its own, so blacklisting ends one of them; a sign-out and a password
// change in that same second end exactly the tokens issued before them.
TEST_F(JwtCheck, TokensOfOneSecondAreSessionsOfTheirOwn) {
  model::User ada = AddUser("ada");
  const std::string first = SignIn(ada);
  const std::string second = SignIn(ada);
  ASSERT_NE(first, second);
  CustomClaims a, b;
  model::User user;
  ASSERT_FALSE(ValidJwt(JWT::FromConfig(), first, a, user));
  // Leaves the claims of the second token in b and the loaded user in place for the renewal
  // further down.
  ASSERT_FALSE(ValidJwt(JWT::FromConfig(), second, b, user));
  // The id is written in hexadecimal, two characters for each random byte.
  EXPECT_EQ(a.Id.size(), 2 * kTokenIdBytes);
  EXPECT_EQ(a.Id.find_first_not_of("0123456789abcdef"), std::string::npos) << a.Id;
  EXPECT_NE(a.Id, b.Id);
  EXPECT_EQ(a.NotBefore, b.NotBefore) << "the same second";

  ASSERT_FALSE(AddToBlacklist(first));
  EXPECT_EQ(Check(first), kJwtInBlacklist);
  EXPECT_EQ(Check(second), "") << "the other session stays";

  // A renewal keeps the id: the renewed token is the same session.
  now_ = b.ExpiresAt - b.BufferTime + 1;
  std::optional<RenewedJwt> renewed = UpdateNewJwt(JWT::FromConfig(), b, user);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->claims.Id, b.Id);
  // Goes back to the second of the two sign-ins. The renewed token is still within its times
  // there, because renewal keeps nbf, so only the sign-out can refuse it.
  now_ = kT0;

  // Signed out and in again within one second: only the new session lives.
  ASSERT_FALSE(SignOut(ada.ID, ""));
  EXPECT_EQ(Check(second), kAuthJwtNotExists);
  // Reload hands over the row as the sign-out left it; the local ada object still holds the state
  // from before.
  const std::string again = SignIn(Reload(ada.ID));
  EXPECT_EQ(Check(again), "");
  EXPECT_EQ(Check(second), kAuthJwtNotExists) << "issued in the sign-out's second, before it";
  EXPECT_EQ(Check(renewed->token), kAuthJwtNotExists);

  // A password change in that second too: the fresh token, nothing else.
  const std::string other = SignIn(Reload(ada.ID));
  RenewedJwt fresh;
  // Ends every session of the user and returns one new token in fresh. Both earlier tokens come
  // from the same second, so whole seconds alone could not separate them from it.
  ASSERT_FALSE(RestartSessions(Reload(ada.ID), fresh));
  EXPECT_EQ(Check(fresh.token), "");
  EXPECT_EQ(Check(other), kAuthJwtNotExists);
  EXPECT_EQ(Check(again), kAuthJwtNotExists);
  now_ += 1;
  EXPECT_EQ(Check(fresh.token), "") << "and it lives on";
}

// A renewal that races a sign-out stores nothing: the user stays signed out.
TEST_F(JwtCheck, ARenewalAfterTheSignOutDoesNotSignTheUserInAgain) {
  model::User ada = AddUser("ada");
  const std::string token = SignIn(ada);
  CustomClaims claims;
  model::User user;
  // Takes the user as a running request would have read it, before the sign-out below.
  ASSERT_FALSE(ValidJwt(JWT::FromConfig(), token, claims, user));
  now_ += 60;
  ASSERT_FALSE(SignOut(ada.ID, ""));
  now_ = claims.ExpiresAt - 10;
  // The user passed in is out of date and still looks signed in. The store step therefore has to
  // depend on the row in the database; trusting this copy would sign the user in again.
  std::optional<RenewedJwt> renewed = UpdateNewJwt(JWT::FromConfig(), claims, user);
  ASSERT_TRUE(renewed) << "the request that began before the sign-out still gets its headers";
  EXPECT_EQ(Reload(ada.ID).Jwt, "");
  // The token handed back is well formed but worth nothing, since the sign-out covers it as well.
  EXPECT_EQ(Check(renewed->token), kAuthJwtNotExists);
}

// A blacklist that cannot be read refuses every token rather than pass one
// that may be on it.
TEST_F(JwtCheck, AnUnreadableBlacklistRefuses) {
  model::User ada = AddUser("ada");
  const std::string token = SignIn(ada);
  // Empties the memory first, so that the next check really needs the table that is about to
  // disappear.
  ResetJwtBlacklist();
  const std::string table(model::MiddleJwtBlacklist::kTable);
  ASSERT_EQ(tdb_.Execute("RENAME TABLE `" + table + "` TO `blacklist_away`"), "");
  EXPECT_EQ(Check(token), kAuthStateUnknown);
  // IsBlacklist has no way to report an error, so it answers true when it cannot know.
  EXPECT_TRUE(IsBlacklist(token));
  ASSERT_EQ(tdb_.Execute("RENAME TABLE `blacklist_away` TO `" + table + "`"), "");
  // Forces a new read now that the table is back, so the result does not hang on what was
  // remembered from the failure.
  ResetJwtBlacklist();
  EXPECT_EQ(Check(token), "");
  EXPECT_FALSE(IsBlacklist(token));
}
