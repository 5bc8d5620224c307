/*
 * Checks users, their email codes and password resets, and invitations. Deleting a user only marks
 * the row, and the read calls split over it: some skip marked rows, others return them.
 * Single-user lookups that find nothing succeed with id 0, while the code and invitation lookups
 * return not found. The updates by object differ as well: the one for users leaves an empty field
 * as stored, the one for invitations writes the whole row.
 */
#include <gtest/gtest.h>

#include "dao/user.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class Users : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&User::Meta(), &PassportEmailActive::Meta(), &PassportEmailFindPassword::Meta(), &PassportInvite::Meta()};
  }
  // Inserts straight through the database handle and returns the user with its new id. EXPECT is
  // used because ASSERT needs a void function.
  User Add(const std::string& name, bool system = false) {
    User u;
    u.Username = name;
    u.Openid = "open-" + name;
    u.Email = name + "@example.org";
    u.DisplayName = "Shown " + name;
    u.IsSystem = system ? 1 : 0;
    EXPECT_FALSE(GlobalDB->Insert(u));
    return u;
  }
};

TEST_P(Users, SoftDeleteSparesSystemUsersAndRecoverBringsUsersBack) {
  auto dao = GetUserMainDao();
  User admin = Add("admin", true), ann = Add("ann"), bob = Add("bob");
  std::int64_t n = 0;
  // Three ids, two rows: the system user is spared. The second run finds no unmarked user left to
  // change.
  ASSERT_FALSE(dao.DeleteByIdArr({admin.ID, ann.ID, bob.ID}, &n));
  EXPECT_EQ(n, 2);
  ASSERT_FALSE(dao.DeleteByIdArr({admin.ID, ann.ID, bob.ID}, &n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(tdb().QueryValue("SELECT is_del FROM user WHERE id = " + std::to_string(ann.ID)), "1")
      << "the row stays, marked";

  User got;
  ASSERT_FALSE(dao.Get(ann.ID, got)) << "a deleted user is no error";
  EXPECT_EQ(got.ID, 0u);
  std::vector<User> list;
  // Reads by id list and the full list include marked users; GetBatchFromID leaves ann out.
  ASSERT_FALSE(dao.GetsByUserIDArr({ann.ID}, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].IsDel, 1u);
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(list.size(), 3u);
  ASSERT_FALSE(dao.GetBatchFromID({admin.ID, ann.ID}, list));
  EXPECT_EQ(test::Pluck(list, &User::Username), std::vector<std::string>{"admin"});
  EXPECT_EQ(dao.UpdateByMap(ann.ID, {{"display_name", "x"}}, &n).code(), orm::Error::Code::kNone);
  EXPECT_EQ(n, 0) << "updates see present users only";

  ASSERT_FALSE(dao.Recover(ann.ID, &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(dao.Get(ann.ID, got));
  EXPECT_EQ(got.Username, "ann");
}

TEST_P(Users, LookupsAndOrders) {
  auto dao = GetUserMainDao();
  User ann = Add("ann"), bob = Add("bob"), cid = Add("cid");
  User got;
  // An empty name finds nobody and is no error.
  ASSERT_FALSE(dao.GetByUsername("", got));
  EXPECT_EQ(got.ID, 0u);
  ASSERT_FALSE(dao.GetByUsername("bob", got));
  EXPECT_EQ(got.ID, bob.ID);
  ASSERT_FALSE(dao.GetFromEmail("cid@example.org", got));
  EXPECT_EQ(got.ID, cid.ID);
  ASSERT_FALSE(dao.GetFromUsername("nobody", got));
  EXPECT_EQ(got.ID, 0u);

  // Rising ids and rising names give the same order here. An unknown column falls back to the id,
  // an unknown direction to descending.
  struct Case { const char* direction; const char* column; std::vector<std::string> names; };
  for (const Case& c : {Case{"", "", {"cid", "bob", "ann"}}, Case{"ASC", "username", {"ann", "bob", "cid"}},
                        Case{"asc", "no_such_column", {"ann", "bob", "cid"}},
                        Case{"sideways", "id", {"cid", "bob", "ann"}}}) {
    std::vector<User> list;
    ASSERT_FALSE(dao.GetsByFilter(orm::From<User>(*GlobalDB), c.direction, c.column, list));
    EXPECT_EQ(test::Pluck(list, &User::Username), c.names) << c.direction << " " << c.column;
  }
  std::vector<User> list;
  // An empty user as filter adds no condition, and column and direction are given as one clause.
  ASSERT_FALSE(dao.GetsByFilterAndOrder(User{}, "username desc", list));
  EXPECT_EQ(test::Pluck(list, &User::Username), (std::vector<std::string>{"cid", "bob", "ann"}));

  User change;
  change.Sign = "hello";
  ASSERT_FALSE(dao.Update(ann.ID, change));
  ASSERT_FALSE(dao.Get(ann.ID, got));
  EXPECT_EQ(got.Sign, "hello");
  EXPECT_EQ(got.DisplayName, "Shown ann") << "an empty display name is not written";
}

TEST_P(Users, PassportCodesAndInvitations) {
  // Two codes for one address: the lookup by address takes the later one, and the lookup by code
  // can still reach the first.
  PassportEmailActive a1, a2;
  a1.Email = a2.Email = "x@example.org";
  a1.VerifyCode = "111";
  a2.VerifyCode = "222";
  ASSERT_FALSE(GlobalDB->Insert(a1));
  ASSERT_FALSE(GlobalDB->Insert(a2));
  auto active = GetUserEmailActiveDao();
  PassportEmailActive got;
  ASSERT_FALSE(active.GetByEmail("x@example.org", got));
  EXPECT_EQ(got.VerifyCode, "222") << "the newest row";
  ASSERT_FALSE(active.GetByEmailVerifyCode("x@example.org", "111", got));
  EXPECT_EQ(got.ID, a1.ID);
  // An empty code does not widen the lookup to the address alone, which would have found a row.
  EXPECT_TRUE(active.GetByEmailVerifyCode("x@example.org", "", got).IsNotFound());
  EXPECT_TRUE(active.GetByEmail("", got).IsNotFound());

  // The codes are 0, 1, 2 in order of insertion, so the newest is 2.
  for (int i = 0; i < 3; ++i) {
    PassportEmailFindPassword r;
    r.Email = "y@example.org";
    r.VerifyCode = std::to_string(i);
    ASSERT_FALSE(GlobalDB->Insert(r));
  }
  auto reset = GetUserEmailFindPasswordDao();
  PassportEmailFindPassword latest;
  ASSERT_FALSE(reset.GetByEmail("y@example.org", latest));
  EXPECT_EQ(latest.VerifyCode, "2");
  std::int64_t n = 0;
  EXPECT_TRUE(reset.Delete("", &n)) << "no condition";
  // All three rows of the address go, not just the newest.
  ASSERT_FALSE(reset.Delete("y@example.org", &n));
  EXPECT_EQ(n, 3);

  auto invites = GetUserInviteDao();
  PassportInvite inv;
  inv.Email = "z@example.org";
  inv.Token = "tok";
  inv.ExpireTime = 100;
  inv.GlobalRoleID = 2;
  ASSERT_FALSE(invites.Update(inv));
  EXPECT_GT(inv.ID, 0u) << "id 0 inserts";
  // Same id, new token, expiry and role left at zero: the update replaces the stored 100 and 2
  // with zeros, and the old token no longer finds a row.
  PassportInvite again;
  again.ID = inv.ID;
  again.Email = "z@example.org";
  again.Token = "tok2";
  ASSERT_FALSE(invites.Update(again));
  PassportInvite read;
  ASSERT_FALSE(invites.GetByToken("tok2", read));
  EXPECT_EQ(read.ExpireTime, 0u) << "every column is written, zeros too";
  EXPECT_EQ(read.GlobalRoleID, 0u);
  EXPECT_TRUE(invites.GetByToken("tok", read).IsNotFound());
  PassportInvite fresh;
  fresh.ID = 77;
  fresh.Email = "w@example.org";
  fresh.Token = "t77";
  ASSERT_FALSE(invites.Update(fresh));
  ASSERT_FALSE(invites.GetByEmail("w@example.org", read));
  EXPECT_EQ(read.ID, 77u) << "an id without a row is inserted with that id";
}

// Nothing of these objects is cached: one run without Redis.
INSTANTIATE_TEST_SUITE_P(NoCache, Users, ::testing::Values(false), test::RedisMode);

}  // namespace
}  // namespace morvane::dao
