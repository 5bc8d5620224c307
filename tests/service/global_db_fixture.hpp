#pragma once

// A database of its own per test with the given tables, as GlobalDB (no Redis).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "global/database.hpp"
#include "global/redis.hpp"
#include "orm/migrate.hpp"
#include "support/database.hpp"
#include "support/orm_db.hpp"

namespace morvane::test {

class GlobalDbTest : public ::testing::Test {
 protected:
  // Call from SetUp under ASSERT_NO_FATAL_FAILURE.
  void OpenWith(const std::vector<const orm::RecordMeta*>& tables) {
    ASSERT_TRUE(tdb_.Create(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::string error;
    GlobalDB = OpenOrmDb(tdb_, error);
    ASSERT_TRUE(GlobalDB) << error;
    GlobalRedis.reset();
    orm::Error err = orm::Migrate(*GlobalDB, tables);
    ASSERT_FALSE(err) << err.message();
  }
  void TearDown() override { GlobalDB.reset(); }

  TestDatabase tdb_;
};

}  // namespace morvane::test
