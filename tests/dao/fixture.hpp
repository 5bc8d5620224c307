#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dao/near_cache.hpp"
#include "global/database.hpp"
#include "global/config.hpp"
#include "global/logger.hpp"
#include "global/redis.hpp"
#include "orm/db.hpp"
#include "orm/migrate.hpp"
#include "support/database.hpp"
#include "support/orm_db.hpp"
#include "support/redis.hpp"

namespace morvane::test {

// A database of its own with the given tables as GlobalDB, and, for the
// parameter true, a Redis database of its own as GlobalRedis (absent for
// false). The logger writes debug lines to standard output, which Logged
// captures.
class DaoTest : public ::testing::TestWithParam<bool> {
 protected:
  virtual std::vector<const orm::RecordMeta*> Tables() = 0;

  void SetUp() override {
    saved_logger_ = GlobalLogger;
    AppLog cfg;
    cfg.Level = "debug";
    GlobalLogger = std::make_shared<AppLogger>(cfg, std::string());
    ASSERT_TRUE(tdb_.Create(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::string error;
    GlobalDB = OpenOrmDb(tdb_, error);
    ASSERT_TRUE(GlobalDB) << error;
    dao::NearDropAll();  // entries read from another test's database
    auto tables = Tables();
    orm::Error err = orm::Migrate(*GlobalDB, tables);
    ASSERT_FALSE(err) << err.message();
    GlobalRedis.reset();
    if (redis_on()) {
      ASSERT_TRUE(redis_.Acquire());
      GlobalRedis = std::make_shared<RedisClient>(redis_.addr(), "", redis_.db());
    }
  }

  void TearDown() override {
    GlobalRedis.reset();
    GlobalDB.reset();
    GlobalLogger = saved_logger_;
  }

  bool redis_on() const { return GetParam(); }
  TestDatabase& tdb() { return tdb_; }
  TestRedis& redis() { return redis_; }

  // Whether a key exists in the test's Redis database ("0"/"1").
  bool HasKey(const std::string& key) { return redis_on() && redis_.Command("EXISTS", key) == "1"; }
  // The members of a Redis set, sorted.
  std::vector<std::string> Members(const std::string& set);
  std::int64_t Ttl(const std::string& key) { return std::stoll(redis_.Command("TTL", key)); }

  // Runs `fn` and returns what it logged.
  template <class Fn>
  std::string Logged(Fn&& fn) {
    ::testing::internal::CaptureStdout();
    fn();
    GlobalLogger->Sync();
    return ::testing::internal::GetCapturedStdout();
  }

  TestDatabase tdb_;
  TestRedis redis_;
  std::shared_ptr<AppLogger> saved_logger_;
};

// One field of every record of a list, in order.
template <class T, class M>
std::vector<M> Pluck(const std::vector<T>& list, M T::*field) {
  std::vector<M> out;
  for (const auto& r : list) out.push_back(r.*field);
  return out;
}

inline std::string RedisMode(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "RedisOn" : "RedisOff";
}

#define MORVANE_DAO_SUITE(Suite) \
  INSTANTIATE_TEST_SUITE_P(Cache, Suite, ::testing::Bool(), ::morvane::test::RedisMode)

}  // namespace morvane::test
