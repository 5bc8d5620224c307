/*
 * Exercises the data access objects of the global dictionary tables against a real database, once
 * with Redis and once without. Each test inserts rows through a DAO, reads them back as lists or
 * single records, and looks at the Redis keys to see what a read stored or a write dropped. The
 * expected rows are the same in both modes; only the key checks follow redis_on(). Order matters
 * within a test, because a read must fill the cache before a write can be seen to clear it.
 */
#include <gtest/gtest.h>

#include "dao/dict_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class GlobalDicts : public test::DaoTest {
 protected:
  // SetUp migrates just the tables named here, so a test that needs another dictionary has to add
  // its record first.
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&DictFieldMain::Meta(),     &DictFieldType::Meta(),   &DictIssueType::Meta(),
            &DictIssueStatus::Meta(),   &DictIssuePriority::Meta(), &DictIssueComplex::Meta(),
            &DictIssueResolve::Meta(),  &DictIssueDescriptionTemplate::Meta(),
            &DictProjectProgressDescription::Meta()};
  }
  // The returned copy carries the ID that Insert filled in, which the caller needs for a later
  // Delete. GoogleTest's ASSERT macros require a void function, so a failed insert is only
  // recorded here and the test goes on.
  DictFieldMain Field(const std::string& name, const std::string& type, std::uint32_t weight) {
    DictFieldMain f;
    f.Name = name;
    f.Title = name;
    f.Type = type;
    f.OrderWeight = weight;
    EXPECT_FALSE(GetDictFieldMainDao().Insert(f));
    return f;
  }
};

TEST_P(GlobalDicts, OrdersOfTheLists) {
  auto statuses = GetDictIssueStatusDao();
  auto priorities = GetDictIssuePriorityDao();
  // The heavier row goes in first, so ids run against weights: s2 is the older row, yet the status
  // list must start with s1. Priorities are expected the other way round, p2 before p1.
  for (std::uint32_t w : {2u, 1u}) {
    DictIssueStatus s;
    s.Key = "s" + std::to_string(w);
    s.OrderWeight = w;
    ASSERT_FALSE(statuses.Insert(s));
    DictIssuePriority p;
    p.Key = "p" + std::to_string(w);
    p.OrderWeight = w;
    ASSERT_FALSE(priorities.Insert(p));
  }
  std::vector<DictIssueStatus> s;
  ASSERT_FALSE(statuses.Gets(s));
  EXPECT_EQ(test::Pluck(s, &DictIssueStatus::Key), (std::vector<std::string>{"s1", "s2"}));
  // HasKey is false without Redis, so comparing it with redis_on() checks both modes in one line.
  EXPECT_EQ(HasKey("dict_issue_status/gets"), redis_on());
  std::vector<DictIssuePriority> p;
  ASSERT_FALSE(priorities.Gets(p));
  EXPECT_EQ(test::Pluck(p, &DictIssuePriority::Key), (std::vector<std::string>{"p2", "p1"}));
  EXPECT_EQ(statuses.GetMaxOrderWeight(), 2u);
  // This table has no rows, and the maximum of nothing is 0 rather than an error.
  EXPECT_EQ(GetDictIssueComplexDao().GetMaxOrderWeight(), 0u);

  // Reordering drops the cached list.
  std::int64_t n = 0;
  // s[0] is s1 with weight 1; raising it to 9 puts it behind s2 with weight 2, so a stale list
  // would show in the next read.
  ASSERT_FALSE(statuses.UpdateByMap(s[0].ID, {{"order_weight", 9}}, &n));
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(HasKey("dict_issue_status/gets"));
  ASSERT_FALSE(statuses.Gets(s));
  EXPECT_EQ(test::Pluck(s, &DictIssueStatus::Key), (std::vector<std::string>{"s2", "s1"}));

  // An absent entry is a zero record without error, from the cache too.
  DictIssueStatus got;
  EXPECT_FALSE(statuses.Get(999, got));
  EXPECT_EQ(got.ID, 0u);
  ASSERT_FALSE(statuses.Get(s[1].ID, got));
  EXPECT_EQ(got.Key, "s1");
  // After the second read s[1] is s1, which got still holds. The ID of 0 below shows that the
  // lookup resets its output and finds no leftover entry.
  ASSERT_FALSE(statuses.Delete(s[1].ID, &n));
  EXPECT_FALSE(statuses.Get(s[1].ID, got));
  EXPECT_EQ(got.ID, 0u);
}

TEST_P(GlobalDicts, IssueTypeByKey) {
  auto dao = GetDictIssueTypeDao();
  DictIssueType t;
  t.Key = "bug";
  t.Name = "Bug";
  ASSERT_FALSE(dao.Insert(t));
  DictIssueType got;
  ASSERT_FALSE(dao.GetByKey("bug", got));
  EXPECT_EQ(got.ID, t.ID);
  // The 5 is planted so that the 0 afterwards can only come from GetByKey clearing its output on a
  // miss.
  got.ID = 5;
  EXPECT_FALSE(dao.GetByKey("nope", got));
  EXPECT_EQ(got.ID, 0u);
}

TEST_P(GlobalDicts, FieldDefinitionsCarryTheirType) {
  DictFieldType text;
  text.Type = "text";
  text.Name = "Text";
  ASSERT_FALSE(GetDictFieldTypeDao().Insert(text));
  // Field b is inserted first but weighs more, so the list must start with a. No field type row is
  // called "unknown", which leaves the TypeInfo of a at zero.
  Field("b", "text", 2);
  DictFieldMain a = Field("a", "unknown", 1);
  auto dao = GetDictFieldMainDao();
  std::vector<DictFieldMain> fields;
  for (int pass = 0; pass < 2; ++pass) {  // the miss, then the hit
    ASSERT_FALSE(dao.Gets(fields));
    ASSERT_EQ(test::Pluck(fields, &DictFieldMain::Name), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(fields[0].TypeInfo.ID, 0u);
    EXPECT_EQ(fields[1].TypeInfo.Name, "Text");
  }
  // A changed field type reaches the cached definitions.
  ASSERT_FALSE(GetDictFieldTypeDao().UpdateByMap(text.ID, {{"name", "Plain"}}));
  ASSERT_FALSE(dao.Gets(fields));
  EXPECT_EQ(fields[1].TypeInfo.Name, "Plain");

  // Delete sets the flag: the row stays, the lists no longer show it.
  std::int64_t n = 0;
  ASSERT_FALSE(dao.Delete(a.ID, &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(dao.Gets(fields));
  EXPECT_EQ(test::Pluck(fields, &DictFieldMain::Name), (std::vector<std::string>{"b"}));
  DictFieldMain got;
  EXPECT_FALSE(dao.Get(a.ID, got));
  EXPECT_EQ(got.ID, 0u);
  std::vector<DictFieldMain> all;
  // Unscoped lifts the filter on the delete flag, so the flagged a is counted along with b.
  ASSERT_FALSE(orm::From<DictFieldMain>(*GlobalDB).Unscoped().Find(all));
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(HasKey("dict_field_main/gets"), redis_on());
  // The row is already flagged, so this delete changes nothing and the list cached by the last
  // Gets stays in place.
  ASSERT_FALSE(dao.Delete(a.ID, &n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(HasKey("dict_field_main/gets"), redis_on());
}

TEST_P(GlobalDicts, TemplatesAndProgressDescriptions) {
  auto dao = GetDictIssueDescriptionTemplateDao();
  DictIssueDescriptionTemplate t;
  ASSERT_FALSE(dao.Insert(t));
  DictIssueDescriptionTemplate got;
  ASSERT_FALSE(dao.Get(t.ID, got));
  EXPECT_EQ(got.ID, t.ID);
  std::vector<DictProjectProgressDescription> list;
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_FALSE(GetDictProjectProgressDescriptionDao().Gets(list));
    EXPECT_TRUE(list.empty());
  }
}

// Instantiates every test above for false and true, named RedisOff and RedisOn.
MORVANE_DAO_SUITE(GlobalDicts);

}  // namespace
}  // namespace morvane::dao
