/*
 * Formats user records and checks both the resulting fields and their JSON. The creation text
 * depends on the process-wide settings map, so the first test sets a date format before formatting
 * and empties the map at the end.
 */
#include "service/shared/user_format.hpp"

#include <gtest/gtest.h>

#include "orm/json.hpp"
#include "service/shared/setting.hpp"

using namespace morvane::service;
namespace model = morvane::model;
namespace response = morvane::response;

// The formatted user keeps the record as stored; encoding leaves its secrets out.
TEST(FormatUser, EncodesNoSecret) {
  SetSettings({{"datetime_format", "Ymd"}});
  model::User u;
  u.ID = 7;
  u.Username = "ada";
  u.Password = "scrypt$32768$8$1$c2FsdA==$aGFzaA==";
  u.Jwt = "eyJhbGciOiJIUzI1NiJ9.e30.sig";
  u.LogoutAt = 12345;
  u.AvatarForeground = "#fff";
  u.AvatarBackground = "#07c";
  u.Avatar = "/avatar/a.png";
  u.AvatarType = "text";
  u.CreatedAt = 1800000000;
  response::UserFormatted f = FormatUser(u);
  EXPECT_EQ(f.ID, 7u);
  EXPECT_EQ(f.Username, "ada");
  EXPECT_EQ(f.AvatarForeground, "#fff");
  EXPECT_EQ(f.AvatarBackground, "#07c");
  EXPECT_EQ(f.Avatar, "/avatar/a.png") << "only url avatars are made absolute";
  EXPECT_FALSE(f.AvatarExist);
  // Ten characters is the length of a date such as 2027-01-15. Checking only the length keeps the
  // test independent of the time zone.
  EXPECT_EQ(f.CreateTimeText.size(), 10u) << "the date alone: " << f.CreateTimeText;
  EXPECT_FALSE(f.GlobalPerms);
  std::string json = morvane::orm::json::Encode(f);
  EXPECT_EQ(json.find("scrypt"), std::string::npos) << json;
  EXPECT_EQ(json.find(u.Jwt), std::string::npos) << json;
  EXPECT_EQ(json.find("\"jwt\""), std::string::npos) << json;
  EXPECT_EQ(json.find("logout"), std::string::npos) << json;
  // The password key stays in the JSON with an empty value, whereas the jwt key is left out
  // entirely.
  EXPECT_NE(json.find(R"("password":"")"), std::string::npos) << json;
  // The map outlives the test, so the format would otherwise carry over into later ones.
  SetSettings({});
}

TEST(FormatUser, ZeroUserAndEarlyStamps) {
  EXPECT_EQ(FormatUser(model::User{}), response::UserFormatted{});
  EXPECT_EQ(FormatUser(model::User{}).CreateTimeText, "");
  model::User u;
  u.ID = 3;
  // The two stamps sit on either side of the limit: 999 gives no text, 1000 does.
  u.CreatedAt = 999;
  EXPECT_EQ(FormatUser(u).CreateTimeText, "");
  u.CreatedAt = 1000;
  EXPECT_NE(FormatUser(u).CreateTimeText, "");
}
