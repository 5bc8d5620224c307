/*
 * Checks the in-process cache first by itself and then underneath the data access objects. The
 * plain tests count how often a loader runs, so a hit shows as an unchanged count and a miss as
 * one more. They cover dropping by table, kept not-found results, shared values, lifetime, size
 * bound and races between a read and a write. The parameterised tests then write through objects,
 * raw statements and transactions, and expect the next near read to show the write. Writes that
 * bypass the process become visible only through the entry lifetime, so those checks sleep past
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "dao/member_dao.hpp"
#include "dao/near_cache.hpp"
#include "dao/permission_global.hpp"
#include "dao/project_role.hpp"
#include "dao/user.hpp"
#include "fixture.hpp"
#include "records/project_dict.hpp"

namespace morvane::dao {
namespace {

using namespace model;

// A cache over two tables of names that no other test writes.
struct Counted {
  // The names tie every entry of this cache to both tables, so a drop of either one has to
  // invalidate it.
  NearCache<std::uint64_t, std::string> cache{"near_test_a", "near_test_b"};
  int reads = 0;
  // The loader puts the key and the running count in the value, so a test can tell which read
  // produced it. The value is filled in even when result is an error, which lets a test pair any
  // outcome with a read.
  orm::Error Get(std::uint64_t key, std::string& out, orm::Error result = {}) {
    return cache.Get(key, out, [&](std::string& o) {
      ++reads;
      o = "value " + std::to_string(key) + " read " + std::to_string(reads);
      return result;
    });
  }
};

TEST(NearCache, HitsUntilATableOfTheEntryIsWrittenOrEverythingIsDropped) {
  Counted c;
  std::string v;
  ASSERT_FALSE(c.Get(1, v));
  EXPECT_EQ(v, "value 1 read 1");
  ASSERT_FALSE(c.Get(1, v));
  EXPECT_EQ(c.reads, 1) << "the second look-up is a hit";
  EXPECT_EQ(v, "value 1 read 1");

  NearDropTable("near_test_other");
  c.Get(1, v);
  EXPECT_EQ(c.reads, 1) << "a table the entry was not read from";

  // Each pass costs exactly one read, so the count goes from 1 to 2 to 3, and the drop of
  // everything below brings it to 4. The look-up inside the loop refills the entry, so the next
  // drop has something to remove.
  for (const char* table : {"near_test_a", "near_test_b"}) {
    const int before = c.reads;
    NearDropTable(table);
    c.Get(1, v);
    EXPECT_EQ(c.reads, before + 1) << table;
  }
  NearDropAll();
  c.Get(1, v);
  EXPECT_EQ(c.reads, 4);
  EXPECT_EQ(v, "value 1 read 4");
}

TEST(NearCache, KeepsNotFoundButNeverAFailedRead) {
  Counted c;
  std::string v;
  EXPECT_TRUE(c.Get(2, v, orm::Error::NotFound()).IsNotFound());
  // This loader would succeed if it ran, so a not-found here can only come from the kept entry.
  EXPECT_TRUE(c.Get(2, v).IsNotFound()) << "the hit reports the not-found again";
  EXPECT_EQ(c.reads, 1);

  const orm::Error failure{orm::Error::Code::kConnection, "gone"};
  EXPECT_EQ(c.Get(3, v, failure).code(), orm::Error::Code::kConnection);
  // The count is 1 from key 2, the failed read makes it 2 and this retry makes it 3. Had the
  // failure been kept, the retry would report it again.
  EXPECT_FALSE(c.Get(3, v));
  EXPECT_EQ(c.reads, 3) << "the failed read was not kept";
}

// The shared form hands out the entry's own value: the same object on a hit,
// a new one after a write, while a value handed out earlier keeps what it held.
TEST(NearCache, SharedValuesAreTheEntriesAndAreNeverChangedByALaterRead) {
  Counted c;
  // Writes a different text from the loader in Counted but shares its counter. A value therefore
  // shows which of the two loaders filled the entry.
  auto read = [&c](std::string& o) {
    ++c.reads;
    o = "read " + std::to_string(c.reads);
    return orm::Error{};
  };
  std::shared_ptr<const std::string> first, again, after;
  ASSERT_FALSE(c.cache.GetShared(5, first, read));
  ASSERT_FALSE(c.cache.GetShared(5, again, read));
  EXPECT_EQ(first.get(), again.get()) << "a hit shares the entry";
  std::string copied;
  // A miss here would run the other loader and give "value 5 read 2" instead of "read 1".
  ASSERT_FALSE(c.Get(5, copied));
  EXPECT_EQ(copied, "read 1") << "the copying form reads the same entry";
  NearDropTable("near_test_a");
  ASSERT_FALSE(c.cache.GetShared(5, after, read));
  EXPECT_EQ(*after, "read 2");
  EXPECT_EQ(*first, "read 1") << "the value handed out before the write";

  const orm::Error failure{orm::Error::Code::kConnection, "gone"};
  // A failed read must also clear the caller's pointer. It still holds "read 2" at this point,
  // which would otherwise pass for the value of key 6.
  EXPECT_EQ(c.cache.GetShared(6, after, [&](std::string&) { return failure; }).code(), orm::Error::Code::kConnection);
  EXPECT_EQ(after, nullptr);
  // Unlike a failure, a not-found read hands out a non-null value along with its error, and the
  // hit below returns that same object.
  EXPECT_TRUE(c.cache.GetShared(7, after, [](std::string&) { return orm::Error::NotFound(); }).IsNotFound());
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(c.cache.GetShared(7, again, read).IsNotFound()) << "the not-found read is kept";
  EXPECT_EQ(after.get(), again.get());
}

TEST(NearCache, EntriesLiveAtMostTheirLifetime) {
  Counted c;
  std::string v;
  c.Get(4, v);
  // The extra 50 ms puts the second look-up clearly beyond the lifetime, so it has to read again.
  std::this_thread::sleep_for(kNearLifetime + std::chrono::milliseconds(50));
  c.Get(4, v);
  EXPECT_EQ(c.reads, 2);
}

TEST(NearCache, HoldsAtMostItsBoundOfEntries) {
  Counted c;
  std::string v;
  // Three times the bound in distinct keys forces evictions whatever order the cache uses. The
  // lower limit checked below rules out a cache that stays within its bound by keeping next to
  // nothing.
  for (std::uint64_t k = 0; k < 3 * kNearEntries; ++k) c.Get(k, v);
  EXPECT_LE(c.cache.Size(), kNearEntries);
  EXPECT_GT(c.cache.Size(), kNearEntries / 4);
  const int before = c.reads;
  c.Get(3 * kNearEntries - 1, v);
  EXPECT_EQ(c.reads, before) << "the newest entry is kept";
}

// A write that lands while a read is under way: the read's result, older than
// the write, is not served afterwards.
TEST(NearCache, AReadOverlappingAWriteIsNotServedAfterIt) {
  // The loader does the write and the drop itself, so the overlap happens on every run without a
  // second thread. It also means that a drop must be able to run while a read of the same cache is
  // under way.
  NearCache<std::uint64_t, int> cache{"near_test_race"};
  std::atomic<int> stored{1};
  int out = 0;
  cache.Get(7, out, [&](int& o) {
    o = stored.load();  // reads 1 ...
    stored = 2;         // ... the write lands before the read stores
    NearDropTable("near_test_race");
    return orm::Error{};
  });
  // The overlapping read may still return the old 1 to its own caller. What it must not do is
  // leave that 1 behind for the next look-up.
  EXPECT_EQ(out, 1);
  cache.Get(7, out, [&](int& o) {
    o = stored.load();
    return orm::Error{};
  });
  EXPECT_EQ(out, 2);
}

TEST(NearCache, ConcurrentReadersAndWritersSeeEveryWriteOnceItIsMade) {
  NearCache<std::uint64_t, std::uint64_t> cache{"near_test_threads"};
  std::atomic<std::uint64_t> source{0};
  std::atomic<std::uint64_t> made{0};  // the last write whose drop is done
  std::atomic<bool> stale{false};
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&, t] {
      while (!stop) {
        // Must be loaded before the look-up. Taken afterwards, it could include a write made after
        // the look-up had returned, and a correct value would count as stale.
        const std::uint64_t floor = made.load();  // every write made before this point must show
        std::uint64_t v = 0;
        // The eight readers share two keys, four on each, so they compete for the same entries as
        // well as with the writer.
        cache.Get(std::uint64_t(t % 2), v, [&](std::uint64_t& o) {
          o = source.load();
          return orm::Error{};
        });
        // Only a smaller value is wrong. A larger one means the loader saw a write whose drop is
        // not yet announced in made.
        if (v < floor) stale = true;
      }
    });
  for (std::uint64_t i = 1; i <= 2000; ++i) {
    // The order of these three steps is the contract under test: change the source, drop the
    // table, then announce. Announcing before the drop would let a reader demand i while the older
    // entry may still be served.
    source = i;
    NearDropTable("near_test_threads");
    made = i;
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_FALSE(stale);
}

// ---------------------------------------------------------------- through the mapper

class NearReads : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&User::Meta(), &ProjectRoleRelation::Meta(), &ProjectUserRole::Meta(), &PermissionGlobalUserRole::Meta(),
            &PermissionGlobalRoleRelation::Meta()};
  }
  User AddUser(const std::string& name) {
    User u;
    u.Username = name;
    u.Openid = "open-" + name;
    u.Jwt = "token-" + name;
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a User. Callers rely on the insert having filled in the ID.
    EXPECT_FALSE(GlobalDB->Insert(u));
    return u;
  }
  std::string Jwt(std::uint64_t id) {
    // Reads through the near cache each time, so the tests compare what a caller in this process
    // would get.
    User u;
    EXPECT_FALSE(GetUserMainDao().GetNear(id, u));
    return u.Jwt;
  }
};

TEST_P(NearReads, EveryKindOfWriteOfTheProcessTakesEffectOnTheNextRead) {
  User ann = AddUser("ann");
  auto dao = GetUserMainDao();
  EXPECT_EQ(Jwt(ann.ID), "token-ann");

  ASSERT_FALSE(dao.UpdateByMap(ann.ID, {{"jwt", std::string("by the object")}}));
  EXPECT_EQ(Jwt(ann.ID), "by the object");

  ASSERT_FALSE(GlobalDB->Exec("UPDATE `user` SET `jwt` = ? WHERE id = ?", {std::string("raw"), ann.ID}));
  EXPECT_EQ(Jwt(ann.ID), "raw");

  // A read while a transaction's write is not committed yet sees the old row;
  // the commit makes the next read see the new one.
  ASSERT_FALSE(GlobalDB->Transaction([&](orm::Session& s) -> orm::Error {
    if (orm::Error e = s.Exec("UPDATE `user` SET `jwt` = ? WHERE id = ?", {std::string("committed"), ann.ID})) return e;
    // This read goes through the dao and not through the session s, so it stands outside the
    // transaction. It may store the old row, which is why the drop has to take effect at the
    // commit and not just at the statement.
    EXPECT_EQ(Jwt(ann.ID), "raw");
    return {};
  }));
  EXPECT_EQ(Jwt(ann.ID), "committed");

  ASSERT_FALSE(dao.DeleteByIdArr({ann.ID}));
  User gone;
  ASSERT_FALSE(dao.GetNear(ann.ID, gone));
  EXPECT_EQ(gone.ID, 0u) << "a deleted user is found no more";
  // The recovered user still has its last token, so the deletion hid the row without removing it.
  // Recovering must also displace the empty answer read just before.
  ASSERT_FALSE(dao.Recover(ann.ID));
  EXPECT_EQ(Jwt(ann.ID), "committed");

  // A write behind the process's back is seen within the lifetime.
  ASSERT_EQ(tdb().Execute("UPDATE user SET jwt = 'elsewhere' WHERE id = " + std::to_string(ann.ID)), "");
  std::this_thread::sleep_for(kNearLifetime + std::chrono::milliseconds(50));
  EXPECT_EQ(Jwt(ann.ID), "elsewhere");
}

TEST_P(NearReads, ProjectRightsFollowTheirWrites) {
  ProjectUserRole member;
  member.ProjectID = 3;
  member.UserID = 9;
  member.RoleID = 5;
  ASSERT_FALSE(GetProjectUserRoleDao().Insert(member));
  ProjectRoleRelation grant;
  grant.ProjectID = 3;
  grant.RoleID = 5;
  grant.PermKey = "issue:view";
  ASSERT_FALSE(GetProjectRoleRelationDao().Insert(grant));

  auto relations = GetProjectRoleRelationDao();
  std::vector<std::string> keys;
  ASSERT_FALSE(relations.GetPermsOfUserInProject(9, 3, keys));
  EXPECT_EQ(keys, std::vector<std::string>{"issue:view"});
  // The vector still holds "issue:view" from the look-up before, so this also shows that the
  // result replaces the old content.
  ASSERT_FALSE(relations.GetPermsOfUserInProject(9, 4, keys));
  EXPECT_TRUE(keys.empty()) << "another project";

  ProjectUserRole filter;
  filter.ProjectID = 3;
  filter.UserID = 9;
  // Only the fields that are set act as conditions. The role is left at zero and the row with role
  // 5 is still deleted.
  ASSERT_FALSE(GetProjectUserRoleDao().DeleteByWhere(filter));
  ASSERT_FALSE(relations.GetPermsOfUserInProject(9, 3, keys));
  EXPECT_TRUE(keys.empty()) << "the membership is gone";

  ASSERT_FALSE(GetProjectUserRoleDao().Insert(member));
  ASSERT_FALSE(relations.GetPermsOfUserInProject(9, 3, keys));
  EXPECT_EQ(keys, std::vector<std::string>{"issue:view"});
  // The grant stays out of reach of a membership drop, so this second half checks the other table
  // behind the same answer.
  ProjectRoleRelation revoke;
  revoke.RoleID = 5;
  ASSERT_FALSE(relations.DeleteByWhere(revoke));
  ASSERT_FALSE(relations.GetPermsOfUserInProject(9, 3, keys));
  EXPECT_TRUE(keys.empty()) << "the grant is gone";
}

// Runs each parameterised test twice, once for each value of the Redis switch. The plain tests
// above take no part in it.
INSTANTIATE_TEST_SUITE_P(Cache, NearReads, ::testing::Bool(), test::RedisMode);

}  // namespace
}  // namespace morvane::dao
