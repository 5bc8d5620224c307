// The server's own record declarations: the column types and a migration of
// every declared table.
#include <gtest/gtest.h>

#include "orm/migrate.hpp"
#include "records/all.hpp"
#include "records/column_types.hpp"
#include "records/log_slow_query.hpp"
#include "support/database.hpp"
#include "support/orm_db.hpp"

namespace morvane::test {
namespace {

using namespace morvane::model;

// Value() gives the text stored in the column as compact JSON, and MapperDataType() gives the type
// name. The names are compared exactly: the two lists of plain values and the list of maps are
// named by their element type, the two record lists by the type itself.
TEST(ColumnTypes, DataTypeNamesAndColumnText) {
  EXPECT_EQ(JsonUintArr::MapperDataType(), "[]uint");
  EXPECT_EQ(JsonStrArr::MapperDataType(), "[]string");
  EXPECT_EQ(JsonArrMapStr::MapperDataType(), "[]map[string]string");
  EXPECT_EQ(JsonCondition::MapperDataType(), "[]JsonCondition");
  EXPECT_EQ(JsonOrderField::MapperDataType(), "[]JsonOrderField");

  // An empty list is written as "[]" and not as null, and elements keep the order they were given:
  // 3, 1, 2 comes out as [3,1,2], unsorted.
  EXPECT_EQ(JsonUintArr{}.Value(), "[]");
  EXPECT_EQ((JsonUintArr{3, 1, 2}).Value(), "[3,1,2]");
  EXPECT_EQ((JsonStrArr{"a"}).Value(), R"(["a"])");
  EXPECT_EQ((JsonArrMapStr{{{"k", "v"}}}).Value(), R"([{"k":"v"}])");
  EXPECT_EQ((JsonOrderField{{.Field = "id", .Sort = "desc"}}).Value(), R"([{"field":"id","sort":"desc"}])");
  // The condition holds a list of its own kind, so writing it recurses. The expected text has
  // every member, zero values included: the leaf's unset Group is null, while the outer one
  // carries the leaf inside "group".
  IssueCondition leaf{.Id = "1", .Logic = "or", .Name = "status", .Value = "3", .IsSystem = 1};
  IssueCondition group{.Id = "2", .Group = std::vector<IssueCondition>{leaf}, .IsGroup = 1};
  EXPECT_EQ((JsonCondition{group}).Value(),
            R"([{"id":"2","logic":"","name":"","operator":"","value":"","is_advance_query":0,"is_system":0,)"
            R"("group":[{"id":"1","logic":"or","name":"status","operator":"","value":"3","is_advance_query":0,)"
            R"("is_system":1,"group":null,"is_group":0}],"is_group":1}])");

  // The text is read back by the type that wrote it, and a falsy error means success. The size is
  // asserted first because back[0] on an empty list would be undefined.
  JsonCondition back;
  ASSERT_FALSE(back.Scan(std::string_view((JsonCondition{group}).Value())));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], group);
  JsonStrArr s;
  // A number is not JSON text, so Scan refuses it and puts the value into the message. A
  // std::monostate, which carries no value, is accepted and leaves a list that is empty yet
  // present, so it does not count as absent.
  EXPECT_EQ(s.Scan(std::int64_t{42}).message(), "Failed to unmarshal JSONB value:42");
  EXPECT_FALSE(s.Scan(std::monostate{}));
  EXPECT_TRUE(s.empty() && !s.IsAbsent());
}

// N() turns a member pointer into its column name, so ID gives "id". The fields of TimeField are
// checked by position, which makes their declaration order part of what is tested.
TEST(ColumnTypes, TimeBlockAndSlowQueryRecord) {
  EXPECT_EQ(LogSlowQuery::N(&LogSlowQuery::Sql), "sql");
  EXPECT_EQ(LogSlowQuery::N(&LogSlowQuery::ID), "id");
  EXPECT_EQ(LogSlowQuery::kTable, "log_slow_query");
  const auto& f = TimeField::Meta().fields;
  ASSERT_EQ(f.size(), 3u);
  EXPECT_TRUE(f[0].Has(orm::kStampCreated));
  EXPECT_TRUE(f[1].Has(orm::kStampUpdated));
  EXPECT_TRUE(f[2].Has(orm::kNoJson));
}

// The first run must report as many entries in applied as there are declared tables. The list is
// cleared before the second run, so anything found in it afterwards is a change that run made, and
// each one is reported as its own failure.
TEST(DeclaredTables, MigrateOnAnEmptyDatabaseAndAgainChangesNothing) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Create("declared_tables"));
  orm::Error err;
  auto db = orm::Db::Open(morvane::test::OrmOptions(tdb), err);
  ASSERT_TRUE(db) << err.message();
  std::vector<std::string> applied;
  err = orm::Migrate(*db, AllTables(), &applied);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(applied.size(), AllTables().size());
  applied.clear();
  err = orm::Migrate(*db, AllTables(), &applied);
  ASSERT_FALSE(err) << err.message();
  for (const auto& s : applied) ADD_FAILURE() << "second run changed: " << s;
}

}  // namespace
}  // namespace morvane::test
