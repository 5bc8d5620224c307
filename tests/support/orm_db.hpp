#pragma once

// The mapper's handle on a TestDatabase. Header only: test folders that include
// it link mv_orm themselves (mv_model brings it).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orm/db.hpp"
#include "support/database.hpp"

namespace morvane::test {

// The mapper's connection options for a TestDatabase.
inline orm::Options OrmOptions(const TestDatabase& tdb) {
  orm::Options o;
  o.host = tdb.address().host;
  o.port = tdb.address().port;
  o.user = tdb.address().user;
  o.password = tdb.address().password;
  o.database = tdb.name();
  return o;
}

inline std::unique_ptr<orm::Db> OpenOrmDb(const TestDatabase& tdb, std::string& error) {
  orm::Error err;
  std::unique_ptr<orm::Db> db = orm::Db::Open(OrmOptions(tdb), err);
  if (!db) error = err.message();
  return db;
}

// A fixture with an empty database of its own per test, opened through the mapper.
class OrmDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tdb_.Create(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::string error;
    db_ = OpenOrmDb(tdb_, error);
    ASSERT_TRUE(db_) << error;
  }

  orm::Db& db() { return *db_; }

  TestDatabase tdb_;
  std::unique_ptr<orm::Db> db_;
};

}  // namespace morvane::test
