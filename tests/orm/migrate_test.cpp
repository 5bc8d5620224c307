/*
 * Runs orm::Migrate over the full table list against a live database and reads the outcome back
 * from information_schema through tdb_. The starting points differ: an empty schema, a table built
 * by hand in an older or plainer form, or a view standing where a table belongs. The `applied`
 * list shows what a run changed, so a run that leaves it empty means the schema already matched
 * the records. The last test needs no database and checks the type normalisation by itself.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace morvane::test {
namespace {

class Migration : public OrmTest {
 protected:
  // Cleared in the constructor because GoogleTest builds the fixture before it calls SetUp. The
  // tests call Migrate themselves, and a hand-written CREATE TABLE would fail on a table that was
  // already there.
  Migration() { migrate_ = false; }
  // information_schema, about this database.
  std::string Table(const std::string& what, const std::string& table) {
    // `what` is spliced in as SQL, so it can be a column or an aggregate. COUNT(*) gives "0" for a
    // missing table, where a plain column would give no row at all.
    return tdb_.QueryValue("SELECT " + what + " FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = '" +
                           table + "'");
  }
  std::string Column(const std::string& what, const std::string& table, const std::string& column) {
    return tdb_.QueryValue("SELECT " + what + " FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = '" +
                           table + "' AND column_name = '" + column + "'");
  }
  // information_schema.statistics has one row for each column of an index, so COUNT(*) tells how
  // many columns it covers and GROUP_CONCAT lists them in key order.
  std::string Index(const std::string& what, const std::string& table, const std::string& index) {
    return tdb_.QueryValue("SELECT " + what + " FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = '" +
                           table + "' AND index_name = '" + index + "'");
  }
};

TEST_F(Migration, EmptyDatabaseGetsEveryTableAndASecondRunChangesNothing) {
  std::vector<std::string> applied;
  orm::Error err = orm::Migrate(db(), testrec::AllTables(), &applied);
  ASSERT_FALSE(err) << err.message();
  // One entry per table: the indexes created along with a table add none of their own.
  EXPECT_EQ(applied.size(), testrec::AllTables().size());
  std::vector<std::string> names;
  ASSERT_FALSE(db().TableNames(names));
  EXPECT_EQ(names.size(), testrec::AllTables().size());
  EXPECT_EQ(Table("engine", "widget"), "InnoDB");
  EXPECT_EQ(Table("table_collation", "widget"), "utf8mb4_general_ci");
  // Rule 6 names: a named index over two columns, an unnamed one, a unique constraint.
  EXPECT_EQ(Index("GROUP_CONCAT(column_name ORDER BY seq_in_index)", "widget", "project_name"), "project_id,name");
  EXPECT_EQ(Index("COUNT(*)", "widget", "idx_widget_deleted_at"), "1");
  // non_unique is 0 for an index that enforces uniqueness.
  EXPECT_EQ(Index("non_unique", "widget_part", "uni_widget_part_name"), "0");
  EXPECT_EQ(Index("non_unique", "document", "uk_document_title"), "0");
  // An embedded block's unnamed index is named after the embedding table.
  EXPECT_EQ(Index("COUNT(*)", "entry", "idx_entry_deleted_at"), "1");
  EXPECT_EQ(Column("column_comment", "widget", "name"), "名称");
  EXPECT_EQ(Column("column_type", "widget", "level"), "bigint(20)");
  EXPECT_EQ(Index("GROUP_CONCAT(column_name ORDER BY seq_in_index)", "pair", "PRIMARY"), "a,b");

  applied.clear();
  err = orm::Migrate(db(), testrec::AllTables(), &applied);
  ASSERT_FALSE(err) << err.message();
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(applied.empty()) << applied.front();
}

// A compressed column is created so on MariaDB and reads back whole; an
// existing plain one is left as it is.
TEST_F(Migration, CompressedColumnReadsBackWholeAndAPlainOneStays) {
  ASSERT_FALSE(orm::Migrate(db(), testrec::AllTables()));
  const std::string version = tdb_.QueryValue("SELECT VERSION()");
  // Column compression written this way belongs to MariaDB; on another server only the round trip
  // below is checked.
  if (version.find("MariaDB") != std::string::npos) {
    EXPECT_NE(Column("column_type", "journal", "text").find("COMPRESSED"), std::string::npos);
  }
  testrec::Journal entry;
  // Grows the text to at least 20000 bytes, with accented letters so that bytes and characters
  // differ in number.
  for (int i = 0; entry.Text.size() < 20000; ++i) entry.Text += "{\"id\":" + std::to_string(i) + ",\"name\":\"\u00e9t\u00e9\"},";
  ASSERT_FALSE(db().Insert(entry));
  testrec::Journal back;
  ASSERT_FALSE(orm::From<testrec::Journal>(db()).Where("id = ?", entry.ID).First(back));
  EXPECT_EQ(back.Text, entry.Text);
  // LENGTH counts bytes of the uncompressed text, as size() does; CHAR_LENGTH would come out
  // smaller because each é takes two bytes in UTF-8.
  EXPECT_EQ(tdb_.QueryValue("SELECT LENGTH(text) FROM journal"), std::to_string(entry.Text.size()));

  ASSERT_EQ(tdb_.Execute("DROP TABLE journal"), "");
  ASSERT_EQ(tdb_.Execute("CREATE TABLE journal (id bigint unsigned NOT NULL AUTO_INCREMENT PRIMARY KEY, text longtext)"
                         " ENGINE=InnoDB"),
            "");
  std::vector<std::string> applied;
  ASSERT_FALSE(orm::Migrate(db(), testrec::AllTables(), &applied));
  // Nothing is applied because the type comparison ignores the compression marker:
  // NormalizeSqlType gives "json" for longtext with or without it.
  EXPECT_TRUE(applied.empty()) << applied.front();
  EXPECT_EQ(Column("column_type", "journal", "text"), "longtext");
}

TEST_F(Migration, MissingColumnAndIndexAreAddedWithRowsKept) {
  // Lacks the name column and its unique index, and has widget_id as a signed int, so the
  // migration must add and also change a column.
  ASSERT_EQ(tdb_.Execute("CREATE TABLE widget_part (id bigint unsigned NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                         "widget_id int NOT NULL) ENGINE=InnoDB"), "");
  // This row proves that the table is altered in place: dropping and creating it again would lose
  // the 7.
  ASSERT_EQ(tdb_.Execute("INSERT INTO widget_part (widget_id) VALUES (7)"), "");
  std::vector<std::string> applied;
  orm::Error err = orm::Migrate(db(), testrec::AllTables(), &applied);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(tdb_.QueryValue("SELECT widget_id FROM widget_part"), "7");
  EXPECT_EQ(Column("column_type", "widget_part", "widget_id"), "bigint(20) unsigned");
  EXPECT_EQ(Column("COUNT(*)", "widget_part", "name"), "1");
  EXPECT_EQ(Index("COUNT(*)", "widget_part", "uni_widget_part_name"), "1");
  applied.clear();
  ASSERT_FALSE(orm::Migrate(db(), testrec::AllTables(), &applied));
  EXPECT_TRUE(applied.empty()) << applied.front();
}

TEST_F(Migration, StopsAtTheFirstFailingTable) {
  // A view under a table's name cannot be altered.
  ASSERT_EQ(tdb_.Execute("CREATE VIEW widget AS SELECT 1 AS id"), "");
  std::vector<std::string> applied;
  orm::Error err = orm::Migrate(db(), testrec::AllTables(), &applied);
  ASSERT_TRUE(err);
  // rfind with position 0 can match only at the start, so this checks that the message begins with
  // the failing table's name.
  EXPECT_EQ(err.message().rfind("widget: ", 0), 0u) << err.message();
  std::string n = Table("COUNT(*)", "widget_part");
  // Shows that the run ended at widget; it relies on widget_part coming later in AllTables().
  EXPECT_EQ(n, "0");
}

TEST(MigrationTypes, ReportedTypesAreNormalised) {
  // Integer display widths are dropped, while the sizes of varchar and decimal stay because they
  // change what fits. longtext becomes json since MariaDB stores JSON columns as longtext and
  // reports them so.
  const std::pair<const char*, const char*> cases[] = {
      {"bigint(20) unsigned", "bigint unsigned"}, {"int(10) unsigned", "int unsigned"}, {"int(11)", "int"},
      {"tinyint(1)", "tinyint"},                  {"tinyint(4)", "tinyint"},             {"varchar(64)", "varchar(64)"},
      {"longtext", "json"},                       {"JSON", "json"},                       {"decimal(18,2)", "decimal(18,2)"},
      {"text", "text"},                           {"datetime", "datetime"},               {"integer", "int"},
      {"longtext /*M!100301 COMPRESSED*/", "json"}, {"text /*M!100301 COMPRESSED*/", "text"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(orm::NormalizeSqlType(in), out) << in;
}

}  // namespace
}  // namespace morvane::test
