#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dao/user.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "global/redis.hpp"
#include "orm/migrate.hpp"
#include "records/log.hpp"
#include "records/system.hpp"
#include "records/user.hpp"
#include "service/shared/clock.hpp"
#include "service/account/jwt.hpp"
#include "service/account/password.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/setting.hpp"
#include "support/database.hpp"
#include "utils/request.hpp"
#include "support/orm_db.hpp"
#include "web/context.hpp"

namespace morvane::test {

inline constexpr const char* kTestSigningKey = "0123456789abcdef0123456789abcdef-test";
inline constexpr std::int64_t kT0 = 1800000000;

// A database of its own with the sign-in tables as GlobalDB (no read cache),
// a fixed clock at kT0 that tests move, and the sign-in configuration.
class ServiceDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_config_ = GlobalConfig;
    saved_logger_ = GlobalLogger;
    GlobalConfig.JWT.SigningKey = kTestSigningKey;
    GlobalConfig.JWT.ExpiresTime = 7 * 86400;
    GlobalConfig.JWT.BufferTime = 86400;
    GlobalConfig.System.EncryptKey = "test-encrypt-key";
    ASSERT_TRUE(tdb_.Create(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::string error;
    GlobalDB = OpenOrmDb(tdb_, error);
    ASSERT_TRUE(GlobalDB) << error;
    std::vector<const orm::RecordMeta*> tables{&model::User::Meta(), &model::MiddleJwtBlacklist::Meta(),
                                               &model::MainSetting::Meta(), &model::PassportIPLoginTimes::Meta()};
    orm::Error err = orm::Migrate(*GlobalDB, tables);
    ASSERT_FALSE(err) << err.message();
    GlobalRedis.reset();
    service::SetClock([this] { return now_; });
    service::ResetJwtBlacklist();
    service::SetSettings({});
  }

  void TearDown() override {
    service::SetClock({});
    service::ResetJwtBlacklist();
    service::SetSettings({});
    GlobalDB.reset();
    GlobalConfig = saved_config_;
    GlobalLogger = saved_logger_;
  }

  model::User AddUser(const std::string& name, const std::string& password_hash = "") {
    model::User u;
    u.Username = name;
    u.Openid = "openid-" + name;
    u.DisplayName = "Display " + name;
    u.Email = name + "@example.test";
    u.Password = password_hash;
    u.Language = "en";
    EXPECT_FALSE(GlobalDB->Insert(u));
    return u;
  }

  // The stored form of a typed password.
  static std::string Hash(const std::string& password) {
    std::string hash;
    EXPECT_FALSE(service::GeneratePassword(password, hash));
    return hash;
  }
  model::User Reload(std::uint64_t id) {
    model::User u;
    EXPECT_FALSE(dao::GetUserMainDao().Get(id, u));
    return u;
  }

  // Signs the user in as the sign-in handler does: a token stored on the user.
  std::string SignIn(const model::User& u) {
    std::string token;
    std::int64_t exp = 0;
    EXPECT_FALSE(service::SignJwt(u, token, exp));
    EXPECT_FALSE(dao::GetUserMainDao().UpdateByMap(u.ID, {{"jwt", token}, {"last_login_at", now_}}));
    return token;
  }

  std::int64_t now_ = kT0;
  TestDatabase tdb_;
  Server saved_config_;
  std::shared_ptr<AppLogger> saved_logger_;
};

// A request with the given target, headers and body.
inline std::unique_ptr<web::Context> MakeRequest(std::string target, std::string content_type = "",
                                                 std::string body = "") {
  web::Request r;
  r.method = body.empty() ? "GET" : "POST";
  r.target = std::move(target);
  if (!content_type.empty()) r.headers.Set("Content-Type", content_type);
  r.body = std::move(body);
  r.peer_address = "127.0.0.9";
  return std::make_unique<web::Context>(nullptr, std::move(r));
}

// The caller that a request made by MakeRequest hands to the services: its
// "user_id", no checked project, English.
inline service::Caller CallerOf(const web::Context& c) {
  service::Caller caller;
  caller.user_id = c.GetOr(utils::kUserId, 0);
  return caller;
}

}  // namespace morvane::test
