/*
 * Tests the shared DAO frame itself, through small DAOs over two test records. Reads come in two
 * kinds: registered ones note their key in a Redis set named after the table, the module, while
 * direct ones store under a key of their own with another expiry. A write through a DAO that
 * changes rows clears the module, so the tests read to fill the cache, write, and read again, and
 * compare rows, keys, expiries and log lines. Later tests break that sequence on purpose, with a
 * write in the middle of a read or a Redis that does not answer. Both modes run the same code, and
 * redis_on() selects the expectations that differ.
 */
#include <gtest/gtest.h>

#include "dao/base.hpp"
#include "fixture.hpp"
#include "testdao/frame.hpp"

using morvane::testdao::DaoGadget;
using morvane::testdao::DaoGadget2Part;

namespace morvane::dao {
namespace {

// An object of the frame over the test record, with every standard operation.
class GadgetDao : public BaseDao<DaoGadget> {
 public:
  using BaseDao::CachedMatch;
  using BaseDao::Delete;
  using BaseDao::DeleteByWhere;
  using BaseDao::Direct;
  using BaseDao::FirstMatch;
  using BaseDao::Get;
  using BaseDao::GetMaxOrderWeight;
  using BaseDao::GetsByIDArr;
  using BaseDao::Insert;
  using BaseDao::Registered;
  using BaseDao::UpdateByMap;
  using BaseDao::UpdateByObj;

  // Equal weights fall back to the higher id first, which keeps the order of the list fixed.
  orm::Error Gets(std::vector<DaoGadget>& out) const { return CachedGets(out, "order_weight desc, id desc"); }
  // The second key part reads GetsBySprintID although the filter is the project. Tests below look
  // up that literal key, so the two have to change together.
  orm::Error GetsByProjectID(std::uint64_t project, std::vector<DaoGadget>& out) const {
    DaoGadget f;
    f.ProjectID = project;
    return CachedMatch(CacheKey(tableName, "GetsBySprintID", project), f, out, "order_weight desc, id desc");
  }
  // The result is stored under dao_gadget/gets, the same key that Gets uses, so either call can be
  // answered from what the other stored.
  orm::Error WholeTable(std::vector<DaoGadget>& out) const {
    return Direct(out, [&](std::vector<DaoGadget>& o) { return Q().Order("id").Find(o); });
  }
  // Goes straight to CounterUpdate with the column as text, so that the tests can also hand it
  // names that must be refused.
  orm::Error Bump(std::uint64_t id, std::string_view column, std::int64_t amount) const {
    return CounterUpdate(*DB, DaoGadget::Meta(), id, column, amount);
  }
};

// Token is built from g.Name because name has been moved from by then. Hidden gets a nonzero value
// so that its loss on the way through the cache can be noticed.
DaoGadget Gadget(std::uint64_t project, std::string name, std::uint64_t weight) {
  DaoGadget g;
  g.ProjectID = project;
  g.Name = std::move(name);
  g.OrderWeight = weight;
  g.Token = "t-" + g.Name;
  g.Hidden = 9;
  return g;
}

std::vector<std::string> Names(const std::vector<DaoGadget>& list) {
  std::vector<std::string> out;
  for (const auto& g : list) out.push_back(g.Name);
  return out;
}

class Frame : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override { return {&DaoGadget::Meta()}; }
};

// A plain TEST, since names and keys are pure text and need neither database nor Redis.
TEST(FrameNames, TableNamesAndKeyShapes) {
  struct Case { const char* type; const char* table; };
  // The part up to the dot is dropped, a run of capitals such as UI stays one word, and a digit
  // becomes a word of its own, as in ai_text_2_image.
  for (const Case& c : {Case{"model.DictIssueType", "dict_issue_type"}, Case{"DictIssueUITab", "dict_issue_ui_tab"},
                        Case{"AiText2Image", "ai_text_2_image"}, Case{"MainCacheKey", "main_cache_key"},
                        Case{"IssueFieldCustomValue", "issue_field_custom_value"},
                        Case{"PermissionGlobalUserRole", "permission_global_user_role"}, Case{"User", "user"}})
    EXPECT_EQ(TableNameOf(c.type), c.table) << c.type;
  EXPECT_EQ(GetTableNameByStruct<DaoGadget>(), "dao_gadget");

  // Parts are joined by slashes, and integers of different types print alike. Other code finds
  // entries by these exact strings, so a changed shape would miss them.
  EXPECT_EQ(CacheKey("ai_chat_session", "GetsByUserID", 12u), "ai_chat_session/GetsByUserID/12");
  EXPECT_EQ(CacheKey("dict_rule_trigger", "GetsByRuleId", 3), "dict_rule_trigger/GetsByRuleId/3");
  EXPECT_EQ(CacheKey("project_label", "GetsBySprintID", std::uint64_t{7}), "project_label/GetsBySprintID/7");
  EXPECT_EQ(CacheKey("main_setting", "gets"), "main_setting/gets");
  EXPECT_EQ(CacheKey("main_setting", "gets", "rows", "mail"), "main_setting/gets/rows/mail");
  EXPECT_EQ(CacheKey("project_role_relation", "GetsByProjectIDRoleID", 4, 5),
            "project_role_relation/GetsByProjectIDRoleID/4/5");
  // An empty id list still yields a key, one that ends in the slash.
  EXPECT_EQ(CacheKey("t", "GetsByRoleIDArr", JoinNumbers(std::vector<std::uint64_t>{})), "t/GetsByRoleIDArr/");
  // The numbers keep the order given, so {2, 1} and {1, 2} would make two different keys.
  EXPECT_EQ(JoinNumbers(std::vector<std::uint64_t>{2, 1}) + JoinTexts({"A", "B"}), "2,1A,B");
}

// Calls the cache functions directly, without a DAO's read logic around them, to settle what each
// one returns and which keys it leaves.
TEST_P(Frame, CacheFunctionsWithAndWithoutRedis) {
  std::vector<DaoGadget> list{Gadget(1, "a", 1)};
  auto keys = GetMainCacheKeyDao();
  std::vector<DaoGadget> read;
  // Without Redis a read is an error, which sends the caller to the database, while storing and
  // clearing succeed and do nothing. The "x" is planted to show that GetKeysByModule empties its
  // output.
  if (!redis_on()) {
    EXPECT_EQ(GetCache("dao_gadget/gets", read).message(), "redis not init");
    EXPECT_FALSE(SetCache("k", list, 10));
    EXPECT_FALSE(keys.SaveCache("dao_gadget", "dao_gadget/gets", list, kExpiration));
    EXPECT_FALSE(keys.ClearCache("dao_gadget"));
    std::vector<std::string> members{"x"};
    EXPECT_FALSE(keys.GetKeysByModule("dao_gadget", members));
    EXPECT_TRUE(members.empty());
    return;
  }
  // A missing key is an error as well, with a text different from that of an absent client.
  EXPECT_EQ(GetCache("dao_gadget/gets", read).message(), "redis is nil");
  EXPECT_FALSE(keys.SaveCache("dao_gadget", "dao_gadget/gets", list, kExpiration));
  EXPECT_FALSE(SetCache("dao_gadget/loose", list, 60));
  EXPECT_EQ(Members("dao_gadget"), std::vector<std::string>{"dao_gadget/gets"}) << "SetCache joins no module";
  EXPECT_EQ(Ttl("dao_gadget/gets"), kExpiration);
  std::string logged = Logged([&] { EXPECT_FALSE(GetCache("dao_gadget/gets", read)); });
  EXPECT_NE(logged.find("从redis中读取数据:dao_gadget/gets"), std::string::npos) << logged;
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].Token, "t-a") << "secrets are kept in the cache";
  EXPECT_EQ(read[0].Hidden, 0u) << "a field without a JSON key comes back as zero";

  // An entry that cannot be parsed is reported as an error and not as an empty list.
  redis().Command("SET", "dao_gadget/bad", "not json");
  EXPECT_TRUE(GetCache("dao_gadget/bad", read));
  // Values other than lists can be stored too. This one joins the module, so the ClearCache below
  // must remove it along with the list.
  EXPECT_FALSE(keys.SaveCache("dao_gadget", "dao_gadget/n", 42, 60));
  EXPECT_EQ(redis().Command("GET", "dao_gadget/n"), "42");

  // Clearing deletes the keys named in the set and then leaves no set either; dao_gadget/loose was
  // never a member and stays.
  EXPECT_FALSE(keys.ClearCache("dao_gadget"));
  EXPECT_FALSE(HasKey("dao_gadget/gets"));
  EXPECT_FALSE(HasKey("dao_gadget/n"));
  EXPECT_FALSE(HasKey("dao_gadget"));
  EXPECT_TRUE(HasKey("dao_gadget/loose")) << "an unregistered key outlives ClearCache";
  EXPECT_FALSE(keys.ClearCache("empty_module")) << "a module without members";
}

// Follows one module through a full cycle: an empty list is cached, inserts drop it, two lists are
// registered, and updates and deletes clear them.
TEST_P(Frame, RegisteredReadsCacheEmptyResultsAndWritesClearTheModule) {
  GadgetDao dao;
  std::vector<DaoGadget> list;
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_TRUE(list.empty());
  if (redis_on()) {
    // Storing the empty list saves a query the next time; an absent key would count as a miss.
    EXPECT_EQ(redis().Command("GET", "dao_gadget/gets"), "[]");
  }
  ASSERT_FALSE(dao.Gets(list)) << "an empty list is a hit";

  // Weights 1, 5 and 3 give the order b, c, a over all projects, and b, a within project 7.
  DaoGadget a = Gadget(7, "a", 1), b = Gadget(7, "b", 5), c = Gadget(8, "c", 3);
  for (DaoGadget* g : {&a, &b, &c}) ASSERT_FALSE(dao.Insert(*g));
  EXPECT_GT(a.ID, 0u);
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b", "c", "a"})) << "the insert cleared the cached empty list";
  ASSERT_FALSE(dao.GetsByProjectID(7, list));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b", "a"}));
  if (redis_on()) {
    EXPECT_EQ(Members("dao_gadget"),
              (std::vector<std::string>{"dao_gadget/GetsBySprintID/7", "dao_gadget/gets"}));
  }

  // A write that bypasses the object is not seen while the entries live.
  tdb().Execute("UPDATE dao_gadget SET name = 'z' WHERE id = " + std::to_string(b.ID));
  ASSERT_FALSE(dao.GetsByProjectID(7, list));
  // With Redis the cached list still says "b"; without it the database answers with "z".
  EXPECT_EQ(Names(list)[0], redis_on() ? "b" : "z");

  std::int64_t rows = -1;
  // The row belongs to one project, but both lists and the set itself go. The next read then also
  // picks up the "z" written behind the DAO's back.
  ASSERT_FALSE(dao.UpdateByMap(a.ID, {{"name", "a2"}}, &rows));
  EXPECT_EQ(rows, 1);
  EXPECT_FALSE(HasKey("dao_gadget/gets"));
  EXPECT_FALSE(HasKey("dao_gadget/GetsBySprintID/7"));
  EXPECT_FALSE(HasKey("dao_gadget"));
  ASSERT_FALSE(dao.GetsByProjectID(7, list));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"z", "a2"}));

  // Writes that change nothing clear nothing.
  ASSERT_FALSE(dao.UpdateByMap(999, {{"name", "x"}}, &rows));
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(HasKey("dao_gadget/GetsBySprintID/7"), redis_on());
  // Gadget c is in project 8, yet the cached list of project 7 goes too: a write clears the module
  // as a whole, not just the lists that held the row.
  ASSERT_FALSE(dao.Delete(c.ID, &rows));
  EXPECT_EQ(rows, 1);
  EXPECT_FALSE(HasKey("dao_gadget/GetsBySprintID/7"));
}

// Tells the two registered reads apart: a hit on a CachedMatch list restarts its expiry, a hit on
// a CachedGets list does not.
TEST_P(Frame, RenewedReadsRestartTheirExpiry) {
  if (!redis_on()) GTEST_SKIP() << "expiry is a Redis matter";
  GadgetDao dao;
  DaoGadget a = Gadget(3, "a", 1);
  ASSERT_FALSE(dao.Insert(a));
  std::vector<DaoGadget> list;
  ASSERT_FALSE(dao.GetsByProjectID(3, list));
  ASSERT_FALSE(dao.Gets(list));
  // Both keys get an expiry set by hand, so after a hit each of them shows whether it was reset to
  // kExpiration or left alone.
  redis().Command("EXPIRE", "dao_gadget/GetsBySprintID/3", "86400");
  redis().Command("EXPIRE", "dao_gadget/gets", "86400");
  ASSERT_FALSE(dao.GetsByProjectID(3, list));
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(Ttl("dao_gadget/GetsBySprintID/3"), kExpiration) << "renewed at the hit";
  EXPECT_EQ(Ttl("dao_gadget/gets"), 86400) << "not renewed";
}

// Plays two overlapping requests in one thread by doing the write inside the query callback.
// Without protection the read would store "old" after the write had cleared the cache, and later
// reads would return it until it expired.
TEST_P(Frame, AReadThatOverlapsAWriteDoesNotStoreOldRows) {
  GadgetDao dao;
  DaoGadget a = Gadget(1, "old", 1);
  ASSERT_FALSE(dao.Insert(a));
  std::vector<DaoGadget> list;
  // The statement runs, then another request writes and invalidates before the
  // read stores what it found.
  const std::string key = CacheKey("dao_gadget", "GetsBySprintID", 1);
  ASSERT_FALSE(dao.Registered(key, list, Renew::kYes,
                              [&](std::vector<DaoGadget>& o) {
                                orm::Error e = orm::From<DaoGadget>(*GlobalDB).Where("project_id = ?", 1).Find(o);
                                // The write goes through a second GadgetDao, so the overlap has to
                                // be noticed across objects and not by state kept in one of them.
                                GadgetDao().UpdateByMap(a.ID, {{"name", "new"}});
                                return e;
                              },
                              "query dao_gadget failed"));
  EXPECT_EQ(Names(list), std::vector<std::string>{"old"}) << "the caller gets what it read";
  EXPECT_FALSE(HasKey(key)) << "but the old rows are not cached";
  ASSERT_FALSE(dao.GetsByProjectID(1, list));
  EXPECT_EQ(Names(list), std::vector<std::string>{"new"});
  EXPECT_EQ(HasKey(key), redis_on());

  // The same for a direct read whose key a write deletes meanwhile.
  ASSERT_FALSE(dao.Direct(list, [&](std::vector<DaoGadget>& o) {
    orm::Error e = orm::From<DaoGadget>(*GlobalDB).Find(o);
    DropKey("dao_gadget", "dao_gadget/gets");
    return e;
  }));
  EXPECT_FALSE(HasKey("dao_gadget/gets"));
  // Nothing interferes this time, so the same kind of read does store its rows.
  ASSERT_FALSE(dao.WholeTable(list));
  EXPECT_EQ(HasKey("dao_gadget/gets"), redis_on());
}

// Covers the read that bypasses the module set, then makes the statement fail to see that neither
// kind of read caches a failure.
TEST_P(Frame, DirectReadsAndTheirFailures) {
  GadgetDao dao;
  DaoGadget a = Gadget(1, "a", 1);
  ASSERT_FALSE(dao.Insert(a));
  std::vector<DaoGadget> list;
  ASSERT_FALSE(dao.WholeTable(list));
  EXPECT_EQ(Names(list), std::vector<std::string>{"a"});
  if (redis_on()) {
    EXPECT_EQ(Ttl("dao_gadget/gets"), kDirectExpiration);
    EXPECT_TRUE(Members("dao_gadget").empty()) << "a direct read joins no module";
    // The second call is a hit, which shows in the log as an info line naming the key.
    std::string logged = Logged([&] { ASSERT_FALSE(dao.WholeTable(list)); });
    EXPECT_NE(logged.find("\tinfo\t"), std::string::npos) << logged;
    EXPECT_NE(logged.find("从redis中读取数据:dao_gadget/gets"), std::string::npos) << logged;
    // The entry has to go before the table does, or the next read would be answered from Redis and
    // never reach the failing statement.
    redis().Command("DEL", "dao_gadget/gets");
  }
  tdb().Execute("DROP TABLE dao_gadget");
  std::string logged = Logged([&] { EXPECT_TRUE(dao.WholeTable(list)); });
  EXPECT_NE(logged.find("query dao_gadget failed"), std::string::npos) << logged;
  EXPECT_FALSE(HasKey("dao_gadget/gets")) << "a failed read stores nothing";
  logged = Logged([&] { EXPECT_TRUE(dao.Gets(list)); });
  EXPECT_NE(logged.find("query dao_gadget failed"), std::string::npos) << logged;
  EXPECT_FALSE(HasKey("dao_gadget/gets"));
}

// With a client present but unable to connect, reads and writes must still succeed on the database
// alone. This differs from the mode without Redis, where no client exists at all.
TEST_P(Frame, ARedisThatStopsAnsweringFailsNoRead) {
  if (!redis_on()) GTEST_SKIP() << "needs a client";
  GadgetDao dao;
  DaoGadget a = Gadget(1, "a", 1);
  ASSERT_FALSE(dao.Insert(a));
  // Nothing listens on port 1 of the loopback address.
  GlobalRedis = std::make_shared<RedisClient>("127.0.0.1:1", "", 0);
  std::vector<DaoGadget> list;
  std::string logged = Logged([&] {
    EXPECT_FALSE(dao.Gets(list));
    EXPECT_FALSE(dao.WholeTable(list));
  });
  EXPECT_EQ(Names(list), std::vector<std::string>{"a"});
  // The rows were read and only storing them failed, so the failure goes to the log and not to the
  // caller.
  EXPECT_NE(logged.find("global.RedisClient.Set dao_gadget/gets failed:"), std::string::npos) << logged;
  EXPECT_FALSE(dao.UpdateByMap(a.ID, {{"name", "b"}})) << "an invalidation failure fails no write";
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(Names(list), std::vector<std::string>{"b"});
}

// An invalidation that cannot reach Redis would leave the old rows cached for
// their whole expiry: it is logged, and the table's reads go to the database
// until an invalidation of that table succeeds.
TEST_P(Frame, AFailedInvalidationBypassesTheTablesCacheUntilOneSucceeds) {
  if (!redis_on()) GTEST_SKIP() << "needs a client";
  GadgetDao dao;
  DaoGadget a = Gadget(1, "a", 1);
  ASSERT_FALSE(dao.Insert(a));
  std::vector<DaoGadget> list;
  ASSERT_FALSE(dao.Gets(list));
  ASSERT_FALSE(dao.WholeTable(list));
  ASSERT_TRUE(HasKey("dao_gadget/gets"));
  // Keeps the working client so that it can be put back later. Its database still holds the list
  // with "a" while the other client is in place.
  auto live = GlobalRedis;

  // Redis is out of reach during the write (nothing listens on port 1).
  GlobalRedis = std::make_shared<RedisClient>("127.0.0.1:1", "", 0);
  // The update itself succeeds; only the clearing fails, which leaves "a" in Redis while the
  // database says "b".
  std::string logged = Logged([&] { EXPECT_FALSE(dao.UpdateByMap(a.ID, {{"name", "b"}})); });
  EXPECT_NE(logged.find("cache invalidation of dao_gadget failed"), std::string::npos) << logged;
  logged = Logged([&] { DropKey("dao_gadget", "dao_gadget/gets"); });
  EXPECT_NE(logged.find("cache invalidation of dao_gadget failed"), std::string::npos) << logged;

  // Redis answers again and still holds the old entries: no read returns them.
  GlobalRedis = live;
  // The old entry is still there to be hit, so "b" shows that the read went past it to the
  // database. The direct read has to do the same, as it uses the same key.
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(Names(list), std::vector<std::string>{"b"});
  ASSERT_FALSE(dao.WholeTable(list));
  EXPECT_EQ(Names(list), std::vector<std::string>{"b"});

  // A successful invalidation ends the bypass: reads are cached again.
  ASSERT_FALSE(dao.UpdateByMap(a.ID, {{"name", "c"}}));
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(Names(list), std::vector<std::string>{"c"});
  EXPECT_TRUE(HasKey(CacheKey("dao_gadget", "gets")));
  // Looks at the stored text itself, since a correct list from Gets alone would not prove that the
  // entry was replaced.
  std::string cached = redis().Command("GET", "dao_gadget/gets");
  EXPECT_NE(cached.find("\"c\""), std::string::npos) << cached;
}

// The frame's name of this record is its cache module; every statement runs
// on the record's own table.
class PartDao : public BaseDao<DaoGadget2Part> {
 public:
  using BaseDao::GetMaxOrderWeight;
  using BaseDao::GetsByIDArr;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;
  orm::Error Gets(std::vector<DaoGadget2Part>& out) const { return CachedGets(out, "id"); }
  // The table comes from the record's Meta here and not from the DAO's own name for it, which
  // differs for this record.
  orm::Error Bump(std::uint64_t id) const { return CounterUpdate(*DB, DaoGadget2Part::Meta(), id, "count", 1); }
};

class SplitName : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override { return {&DaoGadget2Part::Meta()}; }
};

// The frame splits the type name at the digit and gets dao_gadget_2_part, while the table is
// dao_gadget2_part. A statement that used the module name would fail on a table that does not
// exist, so each kind of operation is tried once.
TEST_P(SplitName, StatementsUseTheRecordsTableAndTheCacheItsModule) {
  PartDao dao;
  EXPECT_EQ(dao.TableName(), "dao_gadget_2_part");
  DaoGadget2Part a, b;
  a.OrderWeight = 4;
  b.OrderWeight = 9;
  ASSERT_FALSE(dao.Insert(a));
  ASSERT_FALSE(dao.Insert(b));
  EXPECT_EQ(dao.GetMaxOrderWeight(), 9u);
  ASSERT_FALSE(dao.Bump(a.ID));
  // Read by plain SQL from the real table, which shows where the counter update landed.
  EXPECT_EQ(tdb().QueryValue("SELECT count FROM dao_gadget2_part WHERE id = " + std::to_string(a.ID)), "1");
  std::vector<DaoGadget2Part> list;
  ASSERT_FALSE(dao.GetsByIDArr({a.ID, b.ID}, list));
  EXPECT_EQ(list.size(), 2u);
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(HasKey("dao_gadget_2_part/gets"), redis_on());
  if (redis_on()) {
    EXPECT_EQ(Members("dao_gadget_2_part"), std::vector<std::string>{"dao_gadget_2_part/gets"});
  }
  // Lowering b from 9 to 1 leaves a with 4 as the maximum, so the check after it also rules out a
  // remembered 9.
  ASSERT_FALSE(dao.UpdateByMap(b.ID, {{"order_weight", 1}}));
  EXPECT_FALSE(HasKey("dao_gadget_2_part/gets")) << "the write cleared the module";
  EXPECT_EQ(dao.GetMaxOrderWeight(), 4u);
}

MORVANE_DAO_SUITE(SplitName);

// Walks the standard operations through empty tables, unknown ids, id 0, empty filters and a
// duplicate key.
TEST_P(Frame, StandardOperationsAtTheirEdges) {
  GadgetDao dao;
  std::vector<DaoGadget> list{Gadget(1, "x", 1)};
  EXPECT_EQ(dao.GetMaxOrderWeight(), 0u) << "empty table";
  // The list starts with a gadget in it, so being empty afterwards shows that the call resets its
  // output even when there are no ids to look up.
  ASSERT_FALSE(dao.GetsByIDArr({}, list));
  EXPECT_TRUE(list.empty());
  DaoGadget a = Gadget(2, "a", 4), b = Gadget(2, "b", 9);
  ASSERT_FALSE(dao.Insert(a));
  ASSERT_FALSE(dao.Insert(b));
  EXPECT_EQ(dao.GetMaxOrderWeight(), 9u);
  // An id without a row is left out of the result and is not an error.
  ASSERT_FALSE(dao.GetsByIDArr({b.ID, 999}, list));
  EXPECT_EQ(Names(list), std::vector<std::string>{"b"});

  DaoGadget got;
  // The frame's own Get reports a missing row as not found, unlike the dictionary DAOs, which
  // return a zero record without error.
  EXPECT_TRUE(dao.Get(999, got).IsNotFound());
  EXPECT_EQ(got.ID, 0u);
  ASSERT_FALSE(dao.Get(a.ID, got));
  EXPECT_EQ(got.Name, "a");
  // Both set fields must match: project 2 alone would fit a as well, and the name narrows it to b.
  DaoGadget filter;
  filter.ProjectID = 2;
  filter.Name = "b";
  ASSERT_FALSE(dao.FirstMatch(filter, got));
  EXPECT_EQ(got.ID, b.ID);

  std::int64_t rows = -1;
  // Id 0 adds no condition, and an update without one would touch the whole table, so it is
  // refused. Delete with id 0 below is no error and reports 0 rows.
  EXPECT_TRUE(dao.UpdateByMap(0, {{"name", "q"}}, &rows)) << "no condition";
  EXPECT_TRUE(dao.DeleteByWhere(DaoGadget{}, &rows)) << "no condition";
  ASSERT_FALSE(dao.Delete(0, &rows));
  EXPECT_EQ(rows, 0);
  DaoGadget change;
  change.Name = "a2";
  ASSERT_FALSE(dao.UpdateByObj(a.ID, change, &rows));
  ASSERT_FALSE(dao.Get(a.ID, got));
  EXPECT_EQ(got.Name, "a2");
  EXPECT_EQ(got.OrderWeight, 4u) << "zero fields are not written";
  DaoGadget by_project;
  by_project.ProjectID = 2;
  // Gadgets a and b are both in project 2, hence two rows.
  ASSERT_FALSE(dao.DeleteByWhere(by_project, &rows));
  EXPECT_EQ(rows, 2);

  // A duplicate id fails the insert, which is logged.
  DaoGadget dup = Gadget(1, "d", 1);
  ASSERT_FALSE(dao.Insert(dup));
  // The first insert filled in dup.ID, so inserting the same object again collides on the primary
  // key.
  std::string logged = Logged([&] { EXPECT_TRUE(dao.Insert(dup)); });
  EXPECT_NE(logged.find("insert dao_gadget failed"), std::string::npos) << logged;
}

// Drives a counter past both ends of its range. A sum beyond the column's maximum or below 0 must
// be cut off at the limit instead of failing the statement.
TEST_P(Frame, CountersStayWithinZeroAndTheColumnRange) {
  GadgetDao dao;
  DaoGadget a = Gadget(1, "a", 1);
  // Starts one below the limit, so adding 5 would give 259 and has to stop at 255.
  a.Count = 254;
  ASSERT_FALSE(dao.Insert(a));
  auto count = [&] {
    DaoGadget g;
    EXPECT_FALSE(dao.Get(a.ID, g));
    return std::make_pair(static_cast<int>(g.Count), g.Level);
  };
  ASSERT_FALSE(dao.Bump(a.ID, "count", 5));
  EXPECT_EQ(count().first, 255) << "tinyint unsigned tops out at 255";
  ASSERT_FALSE(dao.Bump(a.ID, "count", -300));
  EXPECT_EQ(count().first, 0);
  ASSERT_FALSE(dao.Bump(a.ID, "count", -1)) << "a decrement at 0 is no failure";
  EXPECT_EQ(count().first, 0);
  ASSERT_FALSE(dao.Bump(a.ID, "count", 2));
  // Level was never set and is 0, so subtracting 4 leaves it there although its field type is
  // signed. Count went from 0 to 2 on the line before.
  ASSERT_FALSE(dao.Bump(a.ID, "level", -4));
  EXPECT_EQ(count(), std::make_pair(2, std::int64_t{0}));
  EXPECT_TRUE(dao.Bump(a.ID, "name", 1)) << "not a number column";
  // The column name becomes part of the statement text and cannot be bound as a parameter, so a
  // name that is no number column of the record is refused.
  EXPECT_TRUE(dao.Bump(a.ID, "count; DROP TABLE dao_gadget", 1));
  // The limit is compared before the arithmetic: 255 less the step of 1 gives the 254 in the
  // condition, so a count of 254 still becomes 255 by addition and the sum never leaves the range.
  EXPECT_EQ(CounterStatement(DaoGadget::Meta(), "dao_gadget", "count", 1),
            "UPDATE dao_gadget SET count = IF(count > 254, 255, count + 1) WHERE id = ?");
  // Downwards the same holds at 0: a count of 1 or 0 gives 0 without a subtraction, which on an
  // unsigned column must not go below zero.
  EXPECT_EQ(CounterStatement(DaoGadget::Meta(), "dao_gadget", "count", -1),
            "UPDATE dao_gadget SET count = IF(count > 1, count - 1, 0) WHERE id = ?");
}

MORVANE_DAO_SUITE(Frame);

}  // namespace
}  // namespace morvane::dao
