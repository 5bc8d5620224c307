// The change feed with the token check: what another server on the database
// writes (its blacklist rows, sign-outs and their notices, through a
// connection of its own) reaches this one, and a server that cannot read the
// notices refuses.
#include "service/shared/change_feed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service/fixture.hpp"
#include "service/account/jwt.hpp"
#include "service/account/user_account.hpp"
#include "service/account/user_session.hpp"
#include "service/shared/near_sync.hpp"
#include "dao/near_cache.hpp"
#include "global/database.hpp"

using namespace morvane::service;
namespace model = morvane::model;

namespace {

class ChangeFeed : public morvane::test::ServiceDbTest {
 protected:
  void SetUp() override {
    ServiceDbTest::SetUp();
    WatchSessionChanges();
    StartChangeFeed();
  }
  void TearDown() override {
    StopChangeFeed();
    ServiceDbTest::TearDown();
  }

  std::string Check(const std::string& token) {
    CustomClaims claims;
    model::User user;
    Error err = ValidJwt(JWT::FromConfig(), token, claims, user);
    return err ? err.message() : "";
  }

  // Whether the check of the token comes to `want` within three seconds.
  bool Becomes(const std::string& token, std::string_view want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (Check(token) != want) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // What another server writes when it blacklists a token, through the test's
  // own connection.
  void OtherServerBlacklists(const std::string& token) {
    ASSERT_EQ(tdb_.Execute("INSERT INTO middle_jwt_blacklist (jwt, created_at, updated_at) VALUES ('" + token +
                           "', 0, 0)"),
              "");
    ASSERT_EQ(tdb_.Execute("INSERT INTO middle_change_notice (topic, subject, created_at) VALUES "
                           "('jwt_blacklist', LAST_INSERT_ID(), UNIX_TIMESTAMP())"),
              "");
  }

  std::string Notices() {
    return tdb_.QueryValue("SELECT GROUP_CONCAT(CONCAT(topic, ':', subject) ORDER BY id) FROM middle_change_notice");
  }
};

TEST_F(ChangeFeed, AnotherServersBlacklistAndSignOutReachThisServer) {
  model::User ada = AddUser("ada");
  const std::string first = SignIn(ada);
  const std::string second = SignIn(ada);
  const std::string third = SignIn(ada);
  ASSERT_EQ(Check(first), "");

  OtherServerBlacklists(first);
  EXPECT_TRUE(Becomes(first, kJwtInBlacklist));
  EXPECT_EQ(Check(second), "");

  // A notice whose transaction commits late, after several reads went past
  // its time, is still read.
  ASSERT_EQ(tdb_.Execute("START TRANSACTION"), "");
  OtherServerBlacklists(second);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(Check(second), "");
  ASSERT_EQ(tdb_.Execute("COMMIT"), "");
  EXPECT_TRUE(Becomes(second, kJwtInBlacklist));

  // The other server signs the user out (its clock a little ahead).
  ASSERT_EQ(tdb_.Execute("UPDATE user SET jwt = '', logout_at = " + std::to_string(now_ + 1) +
                         " WHERE id = " + std::to_string(ada.ID)),
            "");
  ASSERT_EQ(tdb_.Execute("INSERT INTO middle_change_notice (topic, subject, created_at) VALUES ('user', '" +
                         std::to_string(ada.ID) + "', UNIX_TIMESTAMP())"),
            "");
  EXPECT_TRUE(Becomes(third, kAuthJwtNotExists));
}

TEST_F(ChangeFeed, AServerThatCannotReadTheNoticesRefuses) {
  model::User ada = AddUser("ada");
  const std::string token = SignIn(ada);
  ASSERT_EQ(Check(token), "");
  ASSERT_EQ(tdb_.Execute("RENAME TABLE middle_change_notice TO notices_away"), "");
  EXPECT_TRUE(Becomes(token, kAuthStateUnknown));
  EXPECT_FALSE(ChangeFeedCurrent());
  ASSERT_EQ(tdb_.Execute("RENAME TABLE notices_away TO middle_change_notice"), "");
  EXPECT_TRUE(Becomes(token, ""));
  EXPECT_TRUE(ChangeFeedCurrent());

  // Stopped, the feed no longer governs the check (a process of its own).
  StopChangeFeed();
  EXPECT_TRUE(ChangeFeedCurrent());
}

// This server's own writes carry their notices, a blacklist row only together
// with its notice; old notices are pruned.
TEST_F(ChangeFeed, WritesOfThisServerCarryTheirNotices) {
  model::User ada = AddUser("ada", "x");
  const std::string token = SignIn(ada);
  ASSERT_FALSE(AddToBlacklist(token));
  const std::string row = tdb_.QueryValue("SELECT id FROM middle_jwt_blacklist");
  ASSERT_FALSE(SignOut(ada.ID, ""));
  const std::string again = SignIn(Reload(ada.ID));
  ASSERT_EQ(Check(again), "");
  // An administrator's reset ends the sessions as the user's own change does.
  ASSERT_FALSE(ChangePasswordByDirect(ada, "0cc175b9c0f1b6a831c399e269772661"));
  EXPECT_EQ(Reload(ada.ID).Jwt, "");
  EXPECT_EQ(Check(again), kAuthJwtNotExists);
  const std::string id = std::to_string(ada.ID);
  EXPECT_EQ(Notices(), "jwt_blacklist:" + row + ",user:" + id + ",user:" + id);

  ASSERT_EQ(tdb_.Execute("RENAME TABLE middle_change_notice TO notices_away"), "");
  const std::string other = SignIn(ada);
  EXPECT_TRUE(AddToBlacklist(other));
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM middle_jwt_blacklist"), "1") << "no row without its notice";
  EXPECT_TRUE(IsBlacklist(other)) << "this server refuses it all the same";
  ASSERT_EQ(tdb_.Execute("RENAME TABLE notices_away TO middle_change_notice"), "");

  ASSERT_EQ(tdb_.Execute("INSERT INTO middle_change_notice (topic, subject, created_at) VALUES "
                         "('user', 'old', UNIX_TIMESTAMP() - " + std::to_string(kFeedKeepSeconds + 5) + ")"),
            "");
  StopChangeFeed();
  StartChangeFeed();
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM middle_change_notice WHERE subject = 'old'"), "0");
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM middle_change_notice"), "3");
}

}  // namespace

// The near copies of the access tables: this server's writes to them are told
// to the others, a transaction's once it has ended, and another server's
// notice drops this server's copies.
TEST_F(ChangeFeed, WritesToTheAccessTablesReachTheOtherServersNearCopies) {
  ShareNearCacheDrops();
  model::User ada = AddUser("ada", "x");
  ASSERT_EQ(tdb_.Execute("DELETE FROM middle_change_notice"), "");
  auto near_notices = [&] {
    return tdb_.QueryValue(
        "SELECT COUNT(*) FROM middle_change_notice WHERE topic = 'near_table' AND subject = 'user'");
  };

  ASSERT_FALSE(morvane::GlobalDB->Exec("UPDATE user SET display_name = 'ada' WHERE id = ?", {ada.ID}));
  EXPECT_EQ(near_notices(), "1");
  ASSERT_FALSE(morvane::GlobalDB->Exec("UPDATE middle_jwt_blacklist SET jwt = jwt"));
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM middle_change_notice"), "1") << "a table of no near copy";

  std::string inside;
  ASSERT_FALSE(morvane::GlobalDB->Transaction([&](morvane::orm::Session& s) -> morvane::orm::Error {
    if (auto e = s.Exec("UPDATE user SET display_name = 'ada2' WHERE id = ?", {ada.ID})) return e;
    inside = near_notices();
    return {};
  }));
  EXPECT_EQ(inside, "1") << "the notice of a transaction's write is written once it has ended";
  EXPECT_EQ(near_notices(), "2");

  const std::uint64_t before = morvane::dao::NearGeneration("user").load();
  ASSERT_EQ(tdb_.Execute("INSERT INTO middle_change_notice (topic, subject, created_at) VALUES "
                         "('near_table', 'user', UNIX_TIMESTAMP())"),
            "");
  ASSERT_FALSE(PollChangeFeed());
  EXPECT_GT(morvane::dao::NearGeneration("user").load(), before);
}
