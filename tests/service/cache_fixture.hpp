#pragma once

// A database of its own with every table as GlobalDB (no read cache), empty
// dictionary caches, the date format "YmdHis" in the settings map and the
// machine's zone pinned to UTC, with writers of seed rows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "dao/near_cache.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "global/redis.hpp"
#include "orm/db.hpp"
#include "orm/migrate.hpp"
#include "records/all.hpp"
#include "records/user.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/setting.hpp"
#include "support/database.hpp"
#include "support/orm_db.hpp"

namespace morvane::test {

class CacheDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_logger_ = GlobalLogger;
    AppLog cfg;
    cfg.Level = "error";
    GlobalLogger = std::make_shared<AppLogger>(cfg, std::string());
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ASSERT_TRUE(tdb_.Create(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::string error;
    GlobalDB = OpenOrmDb(tdb_, error);
    ASSERT_TRUE(GlobalDB) << error;
    auto tables = model::AllTables();
    orm::Error err = orm::Migrate(*GlobalDB, std::vector<const orm::RecordMeta*>(tables.begin(), tables.end()));
    ASSERT_FALSE(err) << err.message();
    GlobalRedis.reset();
    service::SetSettings({{"datetime_format", "YmdHis"}});
    service::ResetDictCache();
    service::ResetProjectDictCache();
  }

  void TearDown() override {
    service::ResetDictCache();
    service::ResetProjectDictCache();
    service::SetSettings({});
    GlobalDB.reset();
    GlobalLogger = saved_logger_;
  }

  template <class T>
  T Put(T row) {
    orm::Error e = GlobalDB->Insert(row);
    EXPECT_FALSE(e) << e.message();
    return row;
  }

  model::User PutUser(const std::string& name, bool deleted = false) {
    model::User u;
    u.Username = name;
    u.Openid = "openid-" + name;
    u.Email = name + "@example.test";
    u.Password = "digest-of-" + name;
    u.CreatedAt = 1700000000;
    if (deleted) u.IsDel = 1;
    return Put(u);
  }

  // A statement past the server's handle: the near entries it may have made stale go.
  void Sql(const std::string& statement) {
    std::string error = tdb_.Execute(statement);
    dao::NearDropAll();
    ASSERT_EQ(error, "") << statement;
  }

  TestDatabase tdb_;
  std::shared_ptr<AppLogger> saved_logger_;
};

}  // namespace morvane::test
