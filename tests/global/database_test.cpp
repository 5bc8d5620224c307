/*
 * Runs the database start-up step, GetDB, against a real test database, and reads settings back
 * through FirstSettingValue. The fixture points the global configuration at that database, and
 * GetDB leaves its result in GlobalDB and the server version in the configuration. Because these
 * are globals, each test starts from saved copies that are put back afterwards. Failures end the
 * process, so they are tried in child processes.
 */
#include "global/database.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "orm/db.hpp"
#include "support/database.hpp"
#include "support/fake_peer.hpp"

using namespace morvane;

namespace {

// Points the mysql section at a test database and logs to standard output.
class DatabaseStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the assertion below can end SetUp early, because GoogleTest still runs TearDown
    // then and would otherwise restore empty values.
    saved_ = GlobalConfig;
    saved_logger_ = GlobalLogger;
    GlobalLogger = std::make_shared<AppLogger>(AppLog{}, std::string());
    ASSERT_TRUE(tdb_.Create("dbstep"));
    Mysql& m = GlobalConfig.Mysql;
    m.Path = tdb_.path();
    m.Username = tdb_.address().user;
    m.Password = tdb_.address().password;
    m.DbName = tdb_.name();
    m.Config = "charset=utf8mb4&parseTime=True&loc=Local";
    m.MaxOpenConns = 4;
    m.MaxIdleConns = 2;
  }
  void TearDown() override {
    // The handle is dropped while the test database still exists, since tdb_ is destroyed only
    // after TearDown.
    GlobalDB.reset();
    GlobalConfig = saved_;
    GlobalLogger = saved_logger_;
  }

  Server saved_;
  std::shared_ptr<AppLogger> saved_logger_;
  test::TestDatabase tdb_;
};

}  // namespace

TEST_F(DatabaseStep, OpensTheDatabaseAndStoresTheServerVersion) {
  ::testing::internal::CaptureStdout();
  GetDB({"morvane", "version"});
  GlobalLogger->Sync();
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(GlobalDB);
  EXPECT_GE(GlobalConfig.Mysql.Version, 10.0) << "MariaDB reports 10.x";
  // The address is logged with six asterisks in place of the password.
  EXPECT_NE(out.find("mysql connection: " + tdb_.address().user + ":******@tcp(" + tdb_.path() + ")/" + tdb_.name()),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(tdb_.address().password), std::string::npos) << "the password is never logged";
  EXPECT_NE(out.find("MySQL version: 10."), std::string::npos) << out;
  std::string current;
  ASSERT_FALSE(GlobalDB->CurrentDatabase(current));
  EXPECT_EQ(current, tdb_.name());
}

TEST_F(DatabaseStep, FirstSettingValueReadsTheLowestIdRow) {
  EXPECT_EQ(FirstSettingValue("date_timezone"), std::nullopt) << "no database handle yet";
  ::testing::internal::CaptureStdout();
  GetDB({"morvane"});
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(FirstSettingValue("date_timezone"), std::nullopt) << "no settings table yet";
  ASSERT_EQ(tdb_.Execute("CREATE TABLE main_setting (id BIGINT UNSIGNED PRIMARY KEY, `key` VARCHAR(64), value VARCHAR(1024))"), "");
  // The row with id 7 goes in before the one with id 3, so order of insertion cannot explain the
  // result: id 3 wins although its value is empty. An empty value is thus kept apart from
  // std::nullopt, which means no handle, no table or no row.
  ASSERT_EQ(tdb_.Execute("INSERT INTO main_setting VALUES (7, 'date_timezone', 'Europe/Paris'), (3, 'date_timezone', ''), (1, 'language', 'en')"), "");
  EXPECT_EQ(FirstSettingValue("date_timezone"), std::optional<std::string>(""));
  EXPECT_EQ(FirstSettingValue("language"), std::optional<std::string>("en"));
  EXPECT_EQ(FirstSettingValue("absent"), std::nullopt);
}

TEST_F(DatabaseStep, InstallModeCreatesAMissingDatabase) {
  std::string name = tdb_.name() + "_new";
  GlobalConfig.Mysql.DbName = name;
  ::testing::internal::CaptureStdout();
  // The second element, reinstall, selects install mode here.
  GetDB({"morvane", "reinstall", "en"});
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(GlobalDB);
  std::string current;
  ASSERT_FALSE(GlobalDB->CurrentDatabase(current));
  EXPECT_EQ(current, name);
  EXPECT_NE(out.find("We are creating a database named for you: {" + name + "} Create database success!"), std::string::npos) << out;
  EXPECT_NE(out.find("mysql connection: " + tdb_.address().user + ":******@tcp(" + tdb_.path() + ")/?"), std::string::npos)
      << "install mode connects without the database first";
  EXPECT_EQ(tdb_.QueryValue("SELECT default_character_set_name FROM information_schema.schemata WHERE schema_name = '" + name + "'"),
            "utf8mb4");
  // The handle is closed before the drop. This database is not the one tdb_ made, so the test
  // removes it itself.
  GlobalDB.reset();
  EXPECT_EQ(tdb_.Execute("DROP DATABASE `" + name + "`"), "");
}

TEST_F(DatabaseStep, AnUnusableDatabaseEndsTheProcessWithStatusOne) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The entries go to standard output; the child sends them to standard error.
  auto open_in_child = [](const std::vector<std::string>& args) {
    // Flushing first sends text already buffered to the old standard output, so that only what
    // follows is redirected. EXPECT_EXIT matches its pattern against standard error alone.
    std::fflush(stdout);
    ::dup2(2, 1);
    GetDB(args);
    // Reached only if GetDB returns. Status 7 differs from the expected 1, so a GetDB that wrongly
    // carried on fails the test.
    std::exit(7);
  };
  // Outside install mode a missing database is never created.
  GlobalConfig.Mysql.DbName = tdb_.name() + "_missing";
  // The word install stands third here, where it does not select install mode.
  EXPECT_EXIT(open_in_child({"morvane", "start", "install"}), ::testing::ExitedWithCode(1), "mysqlConfig");
  GlobalConfig.Mysql.DbName = tdb_.name();
  GlobalConfig.Mysql.Password = "wrong-password";
  EXPECT_EXIT(open_in_child({"morvane"}), ::testing::ExitedWithCode(1), ":\\*\\*\\*\\*\\*\\*@tcp");
  // The handler returns without sending anything, so the client gets no server greeting and the
  // connection fails during the handshake.
  test::FakePeer closing([](test::PeerConnection&) {});
  GlobalConfig.Mysql.Path = closing.address();
  EXPECT_EXIT(open_in_child({"morvane", "version"}), ::testing::ExitedWithCode(1), "error");
}
