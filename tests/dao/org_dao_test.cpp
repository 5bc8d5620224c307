/*
 * Checks the objects that answer look-ups from a cached list of a whole table: organisations,
 * storage profiles, plugins and widgets. A first read stores the list under a "gets" key when
 * Redis is on, and a write through the object drops it, so the next read sees the change.
 * Expectations that depend on the cache branch on redis_on(). Rows inserted straight through
 * GlobalDB do not drop the list.
 */
#include <gtest/gtest.h>

#include "dao/org_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class WholeTableLists : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&Org::Meta(), &MainOss::Meta(), &MainPlugin::Meta(), &MainWidget::Meta()};
  }
};

TEST_P(WholeTableLists, Organisations) {
  auto dao = GetMainOrgDao();
  Org a;
  a.Path = "acme";
  a.Name = "Acme";
  ASSERT_FALSE(dao.Insert(a));
  std::vector<Org> list;
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(list.size(), 1u);
  if (redis_on()) {
    // The organisation list outlives kDirectExpiration, while the storage profile list further
    // down stays within it.
    EXPECT_GT(Ttl("org/gets"), kDirectExpiration);
  }
  Org b;
  b.Path = "beta";
  b.Name = "Beta";
  ASSERT_FALSE(dao.Insert(b));
  EXPECT_FALSE(HasKey("org/gets"));
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(list.size(), 2u);

  Org got;
  ASSERT_FALSE(dao.GetByPath("beta", got));
  EXPECT_EQ(got.ID, b.ID);
  ASSERT_FALSE(dao.GetByName("Acme", got));
  EXPECT_EQ(got.ID, a.ID);
  // A path without a match is an error and also resets got, which held organisation a. Get with an
  // unknown id, just below, resets it too but reports no error, so its callers have to test the
  // ID.
  orm::Error e = dao.GetByPath("gamma", got);
  EXPECT_EQ(e.message(), "row not found");
  EXPECT_EQ(got.ID, 0u);
  EXPECT_FALSE(dao.Get(999, got));
  EXPECT_EQ(got.ID, 0u);

  std::int64_t n = 0;
  ASSERT_FALSE(dao.UpdateByMap(a.ID, {{"name", "Acme Ltd"}}, &n));
  // Finding the new name shows that the update reached the look-up as well as the row.
  ASSERT_FALSE(dao.GetByName("Acme Ltd", got));
  ASSERT_FALSE(dao.Delete(b.ID, &n));
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(dao.GetByPath("beta", got));
}

TEST_P(WholeTableLists, StorageProfilesKeepTheirKeysInside) {
  auto dao = GetMainOssDao();
  MainOss p;
  p.Type = "aliyun";
  p.SecretKey = "s3cr3t";
  p.ClientToken = "t0k3n";
  p.Bucket = "old";
  ASSERT_FALSE(dao.Insert(p));
  MainOss got;
  ASSERT_FALSE(dao.GetByType("aliyun", got));  // the miss, which stores the list
  // With Redis on, this answer comes from the stored list, so the secret has to survive storing.
  // The serialised form below must leave it out, so the two forms cannot be the same.
  ASSERT_FALSE(dao.GetByType("aliyun", got));
  EXPECT_EQ(got.SecretKey, "s3cr3t");
  const std::string answer = orm::json::Serialize(orm::json::Put(got));
  EXPECT_EQ(answer.find("s3cr3t"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("t0k3n"), std::string::npos) << answer;
  if (redis_on()) {
    EXPECT_LE(Ttl("main_oss/gets"), kDirectExpiration);
  }

  // Only the ID and the bucket are set. Update skips empty fields, and so the secret key is still
  // there afterwards.
  MainOss change;
  change.ID = p.ID;
  change.Bucket = "new";
  std::int64_t n = 0;
  ASSERT_FALSE(dao.Update(change, &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(dao.GetByType("aliyun", got));
  EXPECT_EQ(got.Bucket, "new");
  EXPECT_EQ(got.SecretKey, "s3cr3t");
}

TEST_P(WholeTableLists, FailedListReadIsRowNotFound) {
  ASSERT_FALSE(GlobalDB->Exec("DROP TABLE main_oss"));
  MainOss got;
  // The database error is turned into "row not found", so a caller cannot tell a broken read from
  // an absent type. The failed list must not be cached, or it would hide the table once it works
  // again.
  EXPECT_EQ(GetMainOssDao().GetByType("aliyun", got).message(), "row not found");
  EXPECT_FALSE(HasKey("main_oss/gets"));
  EXPECT_TRUE(GetMainOssDao().Get(1, got));
}

TEST_P(WholeTableLists, PluginsAndWidgets) {
  auto plugins = GetMainPluginDao();
  MainPlugin a, b;
  a.Name = "gantt";
  b.Name = "wiki";
  a.OrderWeight = 1;
  b.OrderWeight = 2;
  ASSERT_FALSE(plugins.Insert(a));
  ASSERT_FALSE(plugins.Insert(b));
  std::vector<MainPlugin> list;
  ASSERT_FALSE(plugins.Gets(list));
  // The higher weight comes first: wiki has 2 and gantt has 1.
  EXPECT_EQ(test::Pluck(list, &MainPlugin::Name), (std::vector<std::string>{"wiki", "gantt"}));
  // The list registers its key under the table's name, which gives one member with Redis and none
  // without.
  EXPECT_EQ(Members("main_plugin").size(), redis_on() ? 1u : 0u);
  ASSERT_FALSE(plugins.UpdateByMap(a.ID, {{"order_weight", 5}}));
  MainPlugin got;
  ASSERT_FALSE(plugins.GetByName("gantt", got));
  EXPECT_EQ(got.OrderWeight, 5u);

  MainWidget w;
  w.Key = "k";
  ASSERT_FALSE(GlobalDB->Insert(w));
  std::vector<MainWidget> widgets;
  ASSERT_FALSE(GetMainWidgetDao().Gets(widgets));
  // Seed-style writes are not seen while the list is cached.
  MainWidget w2;
  w2.Key = "k2";
  ASSERT_FALSE(GlobalDB->Insert(w2));
  ASSERT_FALSE(GetMainWidgetDao().Gets(widgets));
  // The second insert bypassed the dao, so Redis still answers with the one widget it stored,
  // while a direct read finds both.
  EXPECT_EQ(widgets.size(), redis_on() ? 1u : 2u);
}

MORVANE_DAO_SUITE(WholeTableLists);

}  // namespace
}  // namespace morvane::dao
