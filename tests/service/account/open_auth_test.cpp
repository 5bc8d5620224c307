/*
 * Tests the two guards of the open API: the address allow list, and the exchange of an app key and
 * secret for an access token. The allow list test needs only the in-memory settings, while the
 * fixture writes the same settings to the map and to the main_setting table before a token is
 * requested. Issued tokens go back through ValidJwt to show which user they stand for. The last
 * test reads the captured log of refused and accepted requests.
 */
#include "service/account/open_auth.hpp"

#include <gtest/gtest.h>

#include "service/fixture.hpp"

using namespace morvane::service;
namespace model = morvane::model;
using morvane::test::MakeRequest;

TEST(OpenApi, AllowList) {
  struct Case {
    std::string list, address;
    bool allowed;
  } cases[] = {
      {"", "10.9.9.9", true},
      {" \t", "10.9.9.9", true},
      {"10.0.0.1 , 10.0.0.2", "10.0.0.2", true},
      {"10.0.0.1 , 10.0.0.2", "10.0.0.1", true},
      {"10.0.0.1", "10.0.0.10", false},
      {"10.0.0.1", "10.0.0.", false},
      {",", "10.0.0.1", false},
      {",", "", true},  // an empty part equals only an empty address
      {"10.0.0.*", "10.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list + " / " + c.address);
    SetSettings({{"api_whitelist_ip", c.list}});
    EXPECT_EQ(CheckApiIPAllow(c.address), c.allowed);
  }
  SetSettings({});
}

class OpenApiToken : public morvane::test::ServiceDbTest {
 protected:
  void Open(std::string whitelist = "") {
    Configure({{"enable_api", "1"},
               {"app_key", "key-1"},
               {"app_secret", "s3cret-value"},
               {"api_whitelist_ip", std::move(whitelist)}});
  }
  // The settings in the map and in the table, which the exchange reads.
  void Configure(const SettingsMap& settings) {
    SetSettings(settings);
    // Old rows go first: a key left out of the new map, like app_secret in one step below, would
    // otherwise still be found in the table.
    ASSERT_EQ(tdb_.Execute("DELETE FROM main_setting"), "");
    for (const auto& [key, value] : settings) {
      model::MainSetting row;
      row.Key = key;
      row.Value = value;
      row.Module = "basic";
      row.Title = key;
      row.Format = "string";
      ASSERT_FALSE(morvane::GlobalDB->Insert(row));
    }
  }
};

TEST_F(OpenApiToken, EndpointChecksInOrder) {
  model::User api = AddUser("api");
  Open();
  // A wrong key and a wrong secret give the same refusal. The secret s3cret-valu is one character
  // short, so a mere prefix match would show up here.
  struct Case {
    std::string key, secret, address, refusal;
  } cases[] = {
      {"", "s3cret-value", "10.0.0.1", "OpenAuth.AppKeyOrSecretEmpty"},
      {"key-1", "", "10.0.0.1", "OpenAuth.AppKeyOrSecretEmpty"},
      {"key-1", "wrong", "10.0.0.1", "OpenAuth.AppKeyOrSecretError"},
      {"key-2", "s3cret-value", "10.0.0.1", "OpenAuth.AppKeyOrSecretError"},
      {"key-1", "s3cret-valu", "10.0.0.1", "OpenAuth.AppKeyOrSecretError"},
      {"key-1", "s3cret-value", "10.0.0.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + "/" + c.secret);
    EXPECT_EQ(IssueAccessToken(c.key, c.secret, c.address).refusal, c.refusal);
  }
  // From here the key and secret sent are right, so the refusals come from the settings: the
  // address list, enable_api set to 2, then a missing app_secret.
  Open("10.0.0.2");
  EXPECT_EQ(IssueAccessToken("key-1", "s3cret-value", "10.0.0.1").refusal, "BanIPAccess");
  Configure({{"enable_api", "2"}, {"app_key", "key-1"}, {"app_secret", "s3cret-value"}});
  EXPECT_EQ(IssueAccessToken("key-1", "s3cret-value", "10.0.0.1").refusal, "OpenAuth.SettingEnableApiEmpty");
  Configure({{"enable_api", "1"}, {"app_key", "key-1"}});
  EXPECT_EQ(IssueAccessToken("key-1", "s3cret-value", "10.0.0.1").refusal, "OpenAuth.SettingAppKeyOrSecretEmpty");

  // The token passes the check as the user "api" without a stored token.
  Open();
  AccessTokenResult issued = IssueAccessToken("key-1", "s3cret-value", "10.0.0.1");
  ASSERT_EQ(issued.refusal, "");
  // Seven days of 86400 seconds, that is 604800 seconds after the fixture's clock.
  EXPECT_EQ(issued.expires_at, now_ + 7 * 86400);
  CustomClaims claims;
  model::User user;
  ASSERT_FALSE(ValidJwt(JWT::FromConfig(), issued.token, claims, user));
  EXPECT_EQ(user.ID, api.ID);
  EXPECT_EQ(claims.UUID, api.Openid) << "the claims carry no app key";
  EXPECT_EQ(issued.token.find("key-1"), std::string::npos);
  EXPECT_EQ(claims.Username, "api");
  EXPECT_EQ(claims.NickName, api.DisplayName);
  EXPECT_EQ(claims.NotBefore, now_ - 1000);
  EXPECT_EQ(issued.token.find("s3cret"), std::string::npos);
  std::string again;
  std::int64_t exp = 0;
  // GetAccessToken takes no key, secret or address and yields a token for the same user.
  ASSERT_FALSE(GetAccessToken(again, exp));
  ASSERT_FALSE(ValidJwt(JWT::FromConfig(), again, claims, user));
  EXPECT_EQ(claims.UUID, api.Openid);

  // Without the user "api" the endpoint fails.
  ASSERT_EQ(tdb_.Execute("DELETE FROM `" + std::string(model::User::kTable) + "` WHERE username='api'"), "");
  AccessTokenResult missing = IssueAccessToken("key-1", "s3cret-value", "10.0.0.1");
  // The refusal holds a message key, the cause goes into detail and the token stays empty.
  EXPECT_EQ(missing.refusal, "OpenAuth.GetAccessTokenErr");
  EXPECT_EQ(missing.detail, "api not found");
  EXPECT_EQ(missing.token, "");
}

TEST_F(OpenApiToken, SecretNeverReachesTheLog) {
  morvane::AppLog cfg;
  cfg.Level = "debug";
  morvane::GlobalLogger = std::make_shared<morvane::AppLogger>(cfg, std::string());
  AddUser("api");
  Open("10.0.0.2");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  IssueAccessToken("key-1", "s3cret-value", "10.0.0.1");
  Open();
  // This secret differs from the right one only in its last character, so the search for s3cret
  // below covers both.
  IssueAccessToken("key-1", "s3cret-valuX", "10.0.0.1");
  IssueAccessToken("key-1", "s3cret-value", "10.0.0.1");
  morvane::GlobalLogger->Sync();
  std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  // This message must be present, or the absence checked next would also hold for an empty
  // capture.
  EXPECT_NE(out.find("IP:10.0.0.1  No Access"), std::string::npos) << out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
}
