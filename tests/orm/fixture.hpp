#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "orm/db.hpp"
#include "orm/migrate.hpp"
#include "support/database.hpp"
#include "support/orm_db.hpp"
#include "testrec/all.hpp"

namespace morvane::test {

// A database of its own with the test records' tables, opened through the mapper.
class OrmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tdb_.Create(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    orm::Error err;
    db_ = orm::Db::Open(OrmOptions(tdb_), err);
    ASSERT_TRUE(db_) << err.message();
    if (migrate_) {
      orm::Error e = orm::Migrate(*db_, testrec::AllTables());
      ASSERT_FALSE(e) << e.message();
    }
  }

  orm::Db& db() { return *db_; }

  TestDatabase tdb_;
  std::unique_ptr<orm::Db> db_;
  bool migrate_ = true;
};

}  // namespace morvane::test
