/*
 * Checks the global permission definitions, the roles, the grants of roles and the memberships of
 * users. Reads store their lists in Redis, and writes through the dao objects drop what they may
 * have changed. Grant and membership lists are also registered under their table's name, so one
 * write can clear all the lists of that table. Rows written through tdb() go round this, which the
 * tests use to tell a cached answer from a fresh one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "dao/permission_global.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class GlobalPermissions : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&PermissionGlobal::Meta(), &PermissionGlobalRole::Meta(), &PermissionGlobalRoleRelation::Meta(),
            &PermissionGlobalUserRole::Meta()};
  }
  void Grant(std::uint64_t role, const std::string& key) {
    PermissionGlobalRoleRelation r;
    r.RoleID = role;
    r.PermGlobalKey = key;
    // A failing ASSERT leaves only this helper, and the calling test goes on with its next step.
    ASSERT_FALSE(GetPermissionGlobalRoleRelationDao().Insert(r));
  }
  void Join(std::uint64_t user, std::uint64_t role) {
    PermissionGlobalUserRole r;
    r.UserID = user;
    r.RoleID = role;
    ASSERT_FALSE(GetPermissionGlobalUserRoleDao().Insert(r));
  }
};

TEST_P(GlobalPermissions, DefinitionsAndRolesAreDirectReads) {
  tdb().Execute("INSERT INTO permission_global (name, description, `key`) VALUES ('a', '', 'PermA')");
  std::vector<PermissionGlobal> defs;
  ASSERT_FALSE(GetPermissionGlobalDao().Gets(defs));
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].Key, "PermA");
  if (redis_on()) {
    EXPECT_EQ(Ttl("permission_global/gets"), kDirectExpiration);
  }
  // Written past the dao, so nothing drops the stored list, and the next read shows whether it
  // came from Redis.
  tdb().Execute("INSERT INTO permission_global (name, description, `key`) VALUES ('b', '', 'PermB')");
  ASSERT_FALSE(GetPermissionGlobalDao().Gets(defs));
  EXPECT_EQ(defs.size(), redis_on() ? 1u : 2u) << "answered from Redis within 30 days";

  auto roles = GetPermissionGlobalRoleDao();
  PermissionGlobalRole role;
  // Get answers from the list of all roles, as the "gets" key it leaves behind shows further down.
  // An unknown id is therefore a zero role without an error, and callers have to look at the ID.
  EXPECT_FALSE(roles.Get(42, role)) << "a missing role is no error";
  EXPECT_EQ(role.ID, 0u);
  role.Name = "admin";
  ASSERT_FALSE(roles.Insert(role));
  EXPECT_FALSE(HasKey("permission_global_role/gets")) << "the insert dropped the list";
  PermissionGlobalRole got;
  ASSERT_FALSE(roles.Get(role.ID, got));
  EXPECT_EQ(got.Name, "admin");
  EXPECT_EQ(HasKey("permission_global_role/gets"), redis_on());
  std::int64_t rows = 0;
  ASSERT_FALSE(roles.UpdateByMap(role.ID, {{"name", "root"}}, &rows));
  EXPECT_EQ(rows, 1);
  // The list was cached by the read before the update, so "root" appears only if the update
  // dropped it.
  ASSERT_FALSE(roles.Get(role.ID, got));
  EXPECT_EQ(got.Name, "root");
  ASSERT_FALSE(roles.Delete(role.ID, &rows));
  EXPECT_EQ(rows, 1);
  ASSERT_FALSE(roles.Get(role.ID, got));
  EXPECT_EQ(got.ID, 0u);
}

TEST_P(GlobalPermissions, GrantsPerRoleSet) {
  Grant(1, "PermA");
  Grant(2, "PermA");
  Grant(2, "PermB");
  auto dao = GetPermissionGlobalRoleRelationDao();
  std::vector<PermissionGlobalRoleRelation> rows;
  // An empty set of roles gives no rows, not all of them. With Redis on, that empty answer is
  // stored too, as "[]" under a key that ends in the slash.
  ASSERT_FALSE(dao.GetsByRoleIDArr({}, rows));
  EXPECT_TRUE(rows.empty());
  ASSERT_FALSE(dao.GetsByRoleIDArr({2, 1}, rows));
  EXPECT_EQ(rows.size(), 3u);
  // The ids go into the key in the order given, so {2, 1} and {1, 2} are two entries with the same
  // content. Both have to be registered, or a revoked grant would live on in one of them.
  ASSERT_FALSE(dao.GetsByRoleIDArr({1, 2}, rows));
  ASSERT_FALSE(dao.GetsByRoleID(2, rows));
  EXPECT_EQ(rows.size(), 2u);
  if (redis_on()) {
    EXPECT_EQ(redis().Command("GET", "permission_global_role_relation/GetsByRoleIDArr/"), "[]");
    EXPECT_EQ(Members("permission_global_role_relation"),
              (std::vector<std::string>{"permission_global_role_relation/GetsByRoleID/2",
                                        "permission_global_role_relation/GetsByRoleIDArr/",
                                        "permission_global_role_relation/GetsByRoleIDArr/1,2",
                                        "permission_global_role_relation/GetsByRoleIDArr/2,1"}));
    // Steady use does not extend a grant list's life.
    redis().Command("EXPIRE", "permission_global_role_relation/GetsByRoleID/2", "60");
    // The expiry has just been cut to 60 seconds. A hit that renewed it would push it above 60
    // again.
    ASSERT_FALSE(dao.GetsByRoleID(2, rows));
    EXPECT_LE(Ttl("permission_global_role_relation/GetsByRoleID/2"), 60);
  }
  EXPECT_EQ(dao.QueryRolePermCount(0, "PermA"), 2) << "a zero role adds no condition";
  EXPECT_EQ(dao.QueryRolePermCount(2, "PermB"), 1);

  std::string logged = Logged([&] {
    PermissionGlobalRoleRelation dup;
    dup.RoleID = 1;
    dup.PermGlobalKey = "PermA";
    // The pair of role 1 and PermA was granted at the top, so the insert fails, and the failure
    // has to reach both the caller and the log.
    EXPECT_TRUE(dao.Insert(dup)) << "a grant is unique";
  });
  EXPECT_NE(logged.find("insert permission_global_role_relation failed"), std::string::npos) << logged;

  std::int64_t n = 0;
  ASSERT_FALSE(dao.DeleteByRoleID(2, &n));
  EXPECT_EQ(n, 2);
  // The register of keys goes together with the lists it names. The read that follows finds only
  // the one grant of role 1.
  EXPECT_FALSE(HasKey("permission_global_role_relation"));
  ASSERT_FALSE(dao.GetsByRoleIDArr({2, 1}, rows));
  EXPECT_EQ(rows.size(), 1u) << "the revoked grants are gone at once";
}

TEST_P(GlobalPermissions, MembershipsPerUserAndRole) {
  auto dao = GetPermissionGlobalUserRoleDao();
  // This read may store an empty list for user 5, which the first Join then has to clear.
  EXPECT_TRUE(dao.GetRoleIdArrByUserID(5).empty());
  Join(5, 3);
  Join(5, 1);
  Join(6, 3);
  auto ids = dao.GetRoleIdArrByUserID(5);
  // Sorted here because the test relies on no particular order of the role ids.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 3})) << "the insert cleared the empty list";
  std::vector<PermissionGlobalUserRole> rows;
  ASSERT_FALSE(dao.GetsByRoleID(3, rows));
  EXPECT_EQ(rows.size(), 2u);
  // A zero user adds no condition, so users 5 and 6 are both counted.
  EXPECT_EQ(dao.QueryRolePermCount(3, 0), 2);
  if (redis_on()) {
    // Only the two list reads are registered. The count leaves no key, and the keys from before
    // the joins are gone.
    EXPECT_EQ(Members("permission_global_user_role"),
              (std::vector<std::string>{"permission_global_user_role/GetsByRoleID/3",
                                        "permission_global_user_role/GetsByUserID/5"}));
  }

  // Starts at -1 so that the 0 expected below must have been written by a call.
  std::int64_t n = -1;
  // Without a role the delete would match every membership, so it is refused as an error. An empty
  // list of users, by contrast, is a successful delete of nothing.
  EXPECT_TRUE(dao.DeleteByRole(0, &n)) << "no condition";
  ASSERT_FALSE(dao.DeleteByRoleIdUserIdArr(3, {}, &n));
  EXPECT_EQ(n, 0);
  // User 9 has no membership, so only the row of user 5 counts. Its other role, 1, has to stay.
  ASSERT_FALSE(dao.DeleteByRoleIdUserIdArr(3, {5, 9}, &n));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(dao.GetRoleIdArrByUserID(5), std::vector<std::uint64_t>{1});
  ASSERT_FALSE(dao.DeleteByRole(3, &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(dao.GetsByRoleID(3, rows));
  EXPECT_TRUE(rows.empty());

  tdb().Execute("DROP TABLE permission_global_user_role");
  // The list of user 5 was cached a few steps earlier. Without clearing it, the read would be
  // answered from Redis and never meet the dropped table.
  GetMainCacheKeyDao().ClearCache("permission_global_user_role");
  // The function returns the ids themselves and has no way to report an error, so a failed read
  // looks like a user without roles, and only the log tells them apart.
  std::string logged = Logged([&] { EXPECT_TRUE(dao.GetRoleIdArrByUserID(5).empty()); });
  EXPECT_NE(logged.find("PermissionGlobalUserRoleDao GetsByUserID failed:"), std::string::npos) << logged;
}

MORVANE_DAO_SUITE(GlobalPermissions);

}  // namespace
}  // namespace morvane::dao
