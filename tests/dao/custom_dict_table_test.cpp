/*
 * Checks custom dictionaries at two levels: the fixed tables of schemes and attributes, and the
 * data tables that are created and altered at run time, one per dictionary. A data table's object
 * is made from a number that becomes part of the table's name, and CreateTable has to run before
 * columns or entries are added. Column names reach the SQL text as identifiers, so two of the
 * tests feed in names that must be refused and then check that the table is unchanged.
 */
#include <gtest/gtest.h>

#include <thread>

#include "dao/custom_dict_table.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class CustomDicts : public test::DaoTest {
 protected:
  // Only the fixed tables are listed; each test that needs a project_custom_dict table creates it
  // itself, under a number no other test here uses.
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&ProjectCustomDictScheme::Meta(), &ProjectCustomDictAttribute::Meta()};
  }
  // Rereads the table's columns and returns a pointer into columns_, or null when the name is
  // absent. The next call clears the vector, so a result must be used before Column is called
  // again.
  const TableColumn* Column(const std::string& table, const std::string& name) {
    columns_.clear();
    EXPECT_FALSE(GetColumns(table, columns_));
    for (const auto& c : columns_)
      if (c.Field == name) return &c;
    return nullptr;
  }
  std::vector<TableColumn> columns_;
};

TEST_P(CustomDicts, SchemesAndAttributes) {
  auto schemes = GetProjectCustomDictSchemeDao();
  ProjectCustomDictScheme a, b, other;
  a.ProjectID = b.ProjectID = 3;
  other.ProjectID = 4;
  a.Name = "colours";
  b.Name = "sizes";
  other.Name = "colours";
  // Weight 5 against the default puts "sizes" ahead of "colours", although both belong to project
  // 3.
  b.OrderWeight = 5;
  for (auto* s : {&a, &b, &other}) ASSERT_FALSE(schemes.Insert(*s));
  std::vector<ProjectCustomDictScheme> list;
  ASSERT_FALSE(schemes.GetsByProjectID(3, list));
  ASSERT_EQ(test::Pluck(list, &ProjectCustomDictScheme::Name), (std::vector<std::string>{"sizes", "colours"}));
  EXPECT_EQ(HasKey("project_custom_dict_scheme/GetsBySprintID/3"), redis_on());
  ProjectCustomDictScheme got;
  // Projects 3 and 4 both have a "colours" scheme, so the lookup has to match the project as well
  // as the name.
  ASSERT_FALSE(schemes.GetByProjectAndName(4, "colours", got));
  EXPECT_EQ(got.ID, other.ID);
  std::int64_t n = 0;
  ASSERT_FALSE(schemes.Delete(b.ID, &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(schemes.GetsByProjectID(3, list));
  EXPECT_EQ(list.size(), 1u);

  auto attrs = GetProjectCustomDictAttributeDao();
  ProjectCustomDictAttribute x, y;
  x.TableID = y.TableID = a.ID;
  x.Field = "field_int_1";
  y.Field = "field_text_2";
  x.Title = "Weight";
  y.Title = "Label";
  ASSERT_FALSE(attrs.Insert(x));
  ASSERT_FALSE(attrs.Insert(y));
  std::vector<ProjectCustomDictAttribute> al;
  ASSERT_FALSE(attrs.GetsByTableID(a.ID, al));
  ASSERT_EQ(test::Pluck(al, &ProjectCustomDictAttribute::Field),
            (std::vector<std::string>{"field_text_2", "field_int_1"}));
  // Only the title is set in the change. The row is still found by its table and field afterwards,
  // so the fields left empty were not written.
  ProjectCustomDictAttribute change;
  change.Title = "Mass";
  ASSERT_FALSE(attrs.Update(x.ID, change, &n));
  ProjectCustomDictAttribute one;
  ASSERT_FALSE(attrs.GetByTableIDAndField(a.ID, "field_int_1", one));
  EXPECT_EQ(one.Title, "Mass");
  EXPECT_TRUE(attrs.GetByTableIDAndField(a.ID, "field_int_9", one).IsNotFound());
  ASSERT_FALSE(attrs.DeleteByTableID(a.ID, &n));
  EXPECT_EQ(n, 2);
  ASSERT_FALSE(attrs.GetsByTableID(a.ID, al));
  EXPECT_TRUE(al.empty());
}

TEST_P(CustomDicts, TableCreateAlterAndDrop) {
  auto dao = GetProjectCustomDictDataDao(17);
  EXPECT_EQ(dao.TableName(), "project_custom_dict_17");
  ASSERT_FALSE(dao.CreateTable());
  // The table exists by now, so a second create returns an error and also logs it with the table's
  // name.
  std::string log = Logged([&] { EXPECT_TRUE(dao.CreateTable()); });
  EXPECT_NE(log.find("Create project_custom_dict_17 failed:"), std::string::npos) << log;

  ASSERT_FALSE(dao.AddColumn("field_int_100", "int", 0, 0));
  // The column type follows the second argument and not the column's name: a field_text_ column
  // asked for as "float" becomes decimal(20,4).
  ASSERT_FALSE(dao.AddColumn("field_text_200", "float", 0, 0));
  const TableColumn* c = Column(dao.TableName(), "field_int_100");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Type, "int(11)");
  EXPECT_EQ(c->Comment, "int");
  EXPECT_EQ(c->Null, "YES");
  EXPECT_EQ(Column(dao.TableName(), "field_text_200")->Type, "decimal(20,4)");
  // Added columns stand right after order_weight, newest first.
  ASSERT_EQ(columns_.size(), 10u);
  // CreateTable makes eight columns and two were added, ten in all. order_weight is the last of
  // the eight, at index 7, so index 8 holds the column added last.
  EXPECT_EQ(columns_[7].Field, "order_weight");
  EXPECT_EQ(columns_[8].Field, "field_text_200");

  // The third argument is the length, 64 giving varchar(64); the int and float columns above pass
  // 0 and get their fixed types.
  ASSERT_FALSE(dao.ChangeColumn("field_text_200", "text", 64, 0));
  EXPECT_EQ(Column(dao.TableName(), "field_text_200")->Type, "varchar(64)");
  EXPECT_TRUE(dao.CheckFieldExist("field_text_200"));
  EXPECT_TRUE(dao.CheckFieldExist("name"));
  // The name is compared with case, although MySQL itself ignores case in column names.
  EXPECT_FALSE(dao.CheckFieldExist("Name"));
  ASSERT_FALSE(dao.DropColumn("field_text_200"));
  EXPECT_FALSE(dao.CheckFieldExist("field_text_200"));

  // Both column names are well formed, so these errors come from the unknown type alone. The two
  // methods word them differently, fieldType against selectType.
  EXPECT_EQ(dao.AddColumn("field_int_5", "number", 0, 0).message(), "param fieldType:number error");
  EXPECT_EQ(dao.ChangeColumn("field_int_100", "enum", 0, 0).message(), "param selectType:enum error");

  ASSERT_FALSE(dao.DropTable());
  // With the table gone the check answers false instead of failing.
  EXPECT_FALSE(dao.CheckFieldExist("id"));
  EXPECT_FALSE(dao.DropTable());  // a missing table is fine
}

// Run-time DDL takes only generated column names: never a fixed column, a
// name of another form, or text that would change the statement.
TEST_P(CustomDicts, RefusesColumnsItDidNotGenerate) {
  auto dao = GetProjectCustomDictDataDao(18);
  ASSERT_FALSE(dao.CreateTable());
  // Covers fixed columns, a missing number, a number with a letter after it, a capital letter, an
  // unknown kind, and text that would carry on the statement or close the quoted name. The type
  // passed is a valid one, so only the name can cause the refusal.
  for (const std::string name :
       {"name", "id", "order_weight", "project_id", "field_int_", "field_int_1a", "Field_int_1", "field_blob_1",
        "field_int_1 int, DROP COLUMN name", "field_text_1`", "x"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(dao.AddColumn(name, "int", 0, 0).code() == orm::Error::Code::kRefused);
    EXPECT_TRUE(dao.ChangeColumn(name, "text", 0, 0).code() == orm::Error::Code::kRefused);
    EXPECT_TRUE(dao.DropColumn(name).code() == orm::Error::Code::kRefused);
  }
  std::vector<DictRow> rows;
  // Reading by field puts the name into the statement too, so it is held to the same check.
  EXPECT_EQ(dao.GetNotEmptyRowsByField("name = '' OR 1", rows).code(), orm::Error::Code::kRefused);
  ASSERT_FALSE(GetColumns(dao.TableName(), columns_));
  // Still the eight columns of CreateTable, and name keeps its type: no refused call altered the
  // table.
  EXPECT_EQ(columns_.size(), 8u);
  EXPECT_EQ(Column(dao.TableName(), "name")->Type, "varchar(32)");
}

TEST_P(CustomDicts, Entries) {
  auto dao = GetProjectCustomDictDataDao(19);
  ASSERT_FALSE(dao.CreateTable());
  ASSERT_FALSE(dao.AddColumn("field_text_1", "text", 0, 0));
  std::int64_t id1 = 0, id2 = 0, id3 = 0;
  ASSERT_FALSE(dao.Insert(3, {{"name", "red"}, {"field_text_1", "#f00"}, {"order_weight", 1}}, id1));
  ASSERT_FALSE(dao.Insert(3, {{"name", "blue"}, {"field_text_1", ""}, {"order_weight", 2}}, id2));
  // Green gets neither a weight nor a field_text_1, which makes it the row without a value in the
  // filter below.
  ASSERT_FALSE(dao.Insert(3, {{"name", "green"}}, id3));
  EXPECT_GT(id2, id1);

  std::vector<DictRow> rows;
  ASSERT_FALSE(dao.Gets(rows));
  ASSERT_EQ(rows.size(), 3u);
  // Blue has weight 2, the highest, and so comes first.
  EXPECT_EQ(rows[0]["name"].as_string(), "blue");
  EXPECT_TRUE(rows[0]["created_at"].is_null());  // no automatic stamps
  // Blue holds an empty string and green was given no value; both count as empty, which leaves
  // red.
  ASSERT_FALSE(dao.GetNotEmptyRowsByField("field_text_1", rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"].as_string(), "red");

  DictRow row;
  // Starts as true so that the check proves Get wrote false. A missing id is not an error, and
  // this flag is what tells it apart.
  bool found = true;
  ASSERT_FALSE(dao.Get(999, row, &found));
  EXPECT_FALSE(found);
  ASSERT_FALSE(dao.Get(static_cast<std::uint64_t>(id1), row, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(row["field_text_1"].as_string(), "#f00");

  std::int64_t n = 0;
  ASSERT_FALSE(dao.UpdateByMap(static_cast<std::uint64_t>(id3), {{"field_text_1", "#0f0"}}, &n));
  EXPECT_EQ(n, 1);
  // Deleting an id that is not there succeeds with a count of 0.
  ASSERT_FALSE(dao.Delete(999, &n));
  EXPECT_EQ(n, 0);
  ASSERT_FALSE(dao.Delete(static_cast<std::uint64_t>(id1), &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(dao.GetsByProjectID(99, rows));
  EXPECT_EQ(rows.size(), 2u);

  // Inserts from two threads each get their own row's id.
  std::int64_t ta = 0, tb = 0;
  // Each thread writes its own id variable and both are joined before the ids are read. An id
  // taken from the other thread's insert would fetch the wrong name below.
  std::thread t1([&] { EXPECT_FALSE(dao.Insert(3, {{"name", "a"}}, ta)); });
  std::thread t2([&] { EXPECT_FALSE(dao.Insert(3, {{"name", "b"}}, tb)); });
  t1.join();
  t2.join();
  ASSERT_FALSE(dao.Get(static_cast<std::uint64_t>(ta), row));
  EXPECT_EQ(row["name"].as_string(), "a");
  ASSERT_FALSE(dao.Get(static_cast<std::uint64_t>(tb), row));
  EXPECT_EQ(row["name"].as_string(), "b");
  // The map held only a name; the project comes from the first argument of Insert.
  EXPECT_EQ(row["project_id"].to_number<std::int64_t>(), 3);
}

// Entry writes name the generated field columns and the entry's own columns:
// a row's id or project never comes from a map, whatever a request posted.
TEST_P(CustomDicts, EntryWritesRefuseTheIdAndTheProject) {
  auto dao = GetProjectCustomDictDataDao(23);
  ASSERT_FALSE(dao.CreateTable());
  ASSERT_FALSE(dao.AddColumn("field_int_1", "int", 0, 0));
  std::int64_t id = 0;
  ASSERT_FALSE(dao.Insert(5, {{"name", "kept"}, {"field_int_1", 7}}, id));
  // Two columns that exist but may not be written this way, two texts that would slip project_id
  // in beside an allowed name, and a name that is neither a field column nor an entry column.
  for (const char* column : {"id", "project_id", "name`, `project_id", "field_int_1 = 0, project_id", "other"}) {
    SCOPED_TRACE(column);
    std::int64_t other = 0;
    EXPECT_EQ(dao.Insert(5, {{"name", "x"}, {column, 9}}, other).code(), orm::Error::Code::kRefused);
    EXPECT_EQ(other, 0);
    // Starts at -1 so that the 0 afterwards shows the refused update set the count itself.
    std::int64_t n = -1;
    EXPECT_EQ(dao.UpdateByMap(static_cast<std::uint64_t>(id), {{column, 9}}, &n).code(), orm::Error::Code::kRefused);
    EXPECT_EQ(n, 0);
  }
  DictRow row;
  ASSERT_FALSE(dao.Get(static_cast<std::uint64_t>(id), row));
  // The id and the project are as first inserted, and the count of 1 below shows that none of the
  // five refused inserts left a row.
  EXPECT_EQ(row["id"].to_number<std::int64_t>(), id);
  EXPECT_EQ(row["project_id"].to_number<std::int64_t>(), 5);
  EXPECT_EQ(tdb().QueryValue("SELECT COUNT(*) FROM project_custom_dict_23"), "1");
}

MORVANE_DAO_SUITE(CustomDicts);

}  // namespace
}  // namespace morvane::dao
