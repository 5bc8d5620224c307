#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <optional>

#include "fixture.hpp"
#include "orm/json.hpp"

namespace morvane::test {
namespace {

using testrec::Document;
using testrec::Entry;
using testrec::Member;
using testrec::Pair;
using testrec::Widget;
using testrec::WidgetPart;

class Mapper : public OrmTest {
 protected:
  std::string Cell(const std::string& sql) { return tdb_.QueryValue(sql); }
};

TEST_F(Mapper, InsertWritesDefaultsStampsAndIdBack) {
  Widget w;
  w.ProjectId = 3;
  const auto before = std::time(nullptr);
  ASSERT_FALSE(db().Insert(w));
  EXPECT_EQ(w.ID, 1u);
  // Rule 8: declared defaults are written and the record takes them.
  EXPECT_EQ(w.Status, "active");
  EXPECT_EQ(w.Weight, 2u);
  // Rule 7: both stamps on insert.
  EXPECT_GE(w.CreatedAt, static_cast<std::uint64_t>(before));
  EXPECT_EQ(w.UpdatedAt, w.CreatedAt);
  // The hook made the label list present; an absent list is stored as "[]" too.
  EXPECT_FALSE(w.LabelIds.IsAbsent());
  EXPECT_TRUE(w.Tags.IsAbsent());
  EXPECT_EQ(Cell("SELECT label_ids FROM widget"), "[]");
  EXPECT_EQ(Cell("SELECT tags FROM widget"), "[]");
  EXPECT_EQ(Cell("SELECT status FROM widget"), "active");
  EXPECT_EQ(Cell("SELECT weight FROM widget"), "2");
  EXPECT_EQ(Cell("SELECT price FROM widget"), "0.00");
  // Empty defaults: the text column gets '' written, the NOT NULL varchar its DDL default.
  EXPECT_EQ(Cell("SELECT CONCAT('[', note, ']', title, '|') FROM widget"), "[]|");
  EXPECT_EQ(Cell("SELECT start_at IS NULL FROM widget"), "1");

  Widget back;
  ASSERT_FALSE(orm::From<Widget>(db()).Where("id = ?", w.ID).First(back));
  EXPECT_TRUE(back.StartAt.IsNull());
  EXPECT_TRUE(back.LabelIds.empty());
  EXPECT_FALSE(back.Tags.IsAbsent());  // read back from "[]"
  back.Tags.SetAbsent();
  EXPECT_EQ(back, w);
}

TEST_F(Mapper, InsertKeepsValuesAndRoundTripsEveryColumnType) {
  Widget w;
  w.ProjectId = 9;
  w.Name = "it's \"quoted\"";
  w.Status = "closed";
  w.Weight = 7;
  w.Note = std::string(3000, 'n');  // longer than a result buffer's first size
  w.StartAt = orm::DateTime::FromUnix(1700000000);
  w.Flag = true;
  w.LabelIds = {3, 1, 2};
  w.Tags = {"a", "b"};
  w.Price = 12.5;
  w.Level = -4;
  w.UId = 18446744073709551615ull;
  w.CreatedAt = 100;
  ASSERT_FALSE(db().Insert(w));
  EXPECT_EQ(w.CreatedAt, 100u);
  EXPECT_EQ(Cell("SELECT label_ids FROM widget"), "[3,1,2]");
  EXPECT_EQ(Cell("SELECT tags FROM widget"), "[\"a\",\"b\"]");
  EXPECT_EQ(Cell("SELECT start_at FROM widget"), "2023-11-14 22:13:20");
  Widget back;
  ASSERT_FALSE(orm::From<Widget>(db()).First(back));
  EXPECT_EQ(back, w);
}

TEST_F(Mapper, BatchInsertWritesConsecutiveIds) {
  std::vector<WidgetPart> parts(3);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i].WidgetId = 5;
    parts[i].Name = std::string("p").append(std::to_string(i));
  }
  { auto e = db().Insert(parts); ASSERT_FALSE(e) << e.message(); }
  EXPECT_EQ(parts[0].ID, 1u);
  EXPECT_EQ(parts[1].ID, 2u);
  EXPECT_EQ(parts[2].ID, 3u);
  EXPECT_EQ(Cell("SELECT name FROM widget_part WHERE id = 2"), "p1");
  std::int64_t n = 0;
  ASSERT_FALSE(orm::From<WidgetPart>(db()).Count(n));
  EXPECT_EQ(n, 3);
}

TEST_F(Mapper, UpdatesWriteNonZeroFieldsAndTheUpdatedStamp) {
  Widget w;
  w.ProjectId = 1;
  w.Name = "first";
  w.CreatedAt = 10;
  w.UpdatedAt = 10;
  ASSERT_FALSE(db().Insert(w));

  Widget change;
  change.ID = w.ID;
  change.Weight = 9;  // Name is "" and stays as stored
  std::int64_t rows = 0;
  ASSERT_FALSE(db().Update(change, &rows));
  EXPECT_EQ(rows, 1);
  EXPECT_GT(change.UpdatedAt, 10u);
  EXPECT_EQ(Cell("SELECT CONCAT(name, ',', weight, ',', created_at) FROM widget"), "first,9,10");

  // A column-to-value map, with the updated stamp added.
  ASSERT_FALSE(db().Exec("UPDATE widget SET updated_at = 1"));
  ASSERT_FALSE(orm::From<Widget>(db()).Where("id = ?", w.ID).Update({{"name", "second"}, {"flag", true}}, &rows));
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(Cell("SELECT CONCAT(name, ',', flag, ',', updated_at > 1) FROM widget"), "second,1,1");
  // ... unless the map names it.
  ASSERT_FALSE(orm::From<Widget>(db()).Where("id = ?", w.ID).Update({{"updated_at", 5}}));
  EXPECT_EQ(Cell("SELECT updated_at FROM widget"), "5");

  // An empty list is a value (written as "[]"); an absent one is left alone.
  ASSERT_FALSE(db().Exec("UPDATE widget SET label_ids = '[1]', tags = '[\"t\"]'"));
  Widget lists;
  lists.ID = w.ID;
  lists.LabelIds.items();
  ASSERT_FALSE(db().Update(lists));
  EXPECT_EQ(Cell("SELECT CONCAT(label_ids, tags) FROM widget"), "[][\"t\"]");

  // Save writes every column.
  Widget all;
  ASSERT_FALSE(orm::From<Widget>(db()).First(all));
  all.Name.clear();
  ASSERT_FALSE(db().Save(all));
  EXPECT_EQ(Cell("SELECT CONCAT('[', name, ']') FROM widget"), "[]");
}

TEST_F(Mapper, UnconditionedWritesAndUnknownColumnsAreRefused) {
  Widget w;
  w.ProjectId = 1;
  ASSERT_FALSE(db().Insert(w));
  Widget keyless;
  keyless.Name = "x";
  orm::Error e = db().Update(keyless);
  EXPECT_EQ(e.code(), orm::Error::Code::kRefused);
  EXPECT_EQ(db().Delete(keyless).code(), orm::Error::Code::kRefused);
  EXPECT_EQ(orm::From<Widget>(db()).Update({{"name", "x"}}).code(), orm::Error::Code::kRefused);
  EXPECT_EQ(orm::From<Widget>(db()).Delete().code(), orm::Error::Code::kRefused);
  // A record condition whose fields are all zero is no condition.
  EXPECT_EQ(orm::From<Widget>(db()).Match(Widget{}).Update({{"name", "x"}}).code(), orm::Error::Code::kRefused);
  EXPECT_EQ(orm::From<Widget>(db()).Match(Widget{}).Delete().code(), orm::Error::Code::kRefused);
  // Soft-deleted tables add their own condition, which does not count as the caller's.
  EXPECT_EQ(orm::From<Member>(db()).Delete().code(), orm::Error::Code::kRefused);
  EXPECT_EQ(orm::From<Widget>(db()).Where("id = ?", 1).Update({{"name`=1,`x", "y"}}).code(),
            orm::Error::Code::kInvalid);
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM widget WHERE name = ''"), "1");
}

TEST_F(Mapper, ReadsByRecordConditionInListsOrderAndLimits) {
  std::vector<Widget> ws(5);
  for (std::size_t i = 0; i < ws.size(); ++i) {
    ws[i].ProjectId = i < 3 ? 1 : 2;
    ws[i].Name = std::string("w").append(std::to_string(i));
    ws[i].Weight = static_cast<std::uint64_t>(10 - i);
  }
  ASSERT_FALSE(db().Insert(ws));

  // One equality per non-zero field: zero fields add nothing.
  Widget filter;
  filter.ProjectId = 1;
  std::vector<Widget> got;
  ASSERT_FALSE(orm::From<Widget>(db()).Match(filter).Order("id").Find(got));
  ASSERT_EQ(got.size(), 3u);
  filter.Name = "w1";
  ASSERT_FALSE(orm::From<Widget>(db()).Match(filter).Find(got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, 2u);
  ASSERT_FALSE(orm::From<Widget>(db()).Match(Widget{}).Find(got));
  EXPECT_EQ(got.size(), 5u);

  // IN-lists, named as such: "(?)" and bare "?" forms, and an empty list, which matches nothing.
  ASSERT_FALSE(orm::From<Widget>(db()).Where("id IN (?)", orm::In(std::vector<std::uint64_t>{1, 4})).Order("id").Find(got));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].ID, 4u);
  ASSERT_FALSE(orm::From<Widget>(db()).Where("project_id = ? AND id IN ?", 2, orm::In(std::vector<int>{4, 5, 1})).Find(got));
  EXPECT_EQ(got.size(), 2u);
  ASSERT_FALSE(orm::From<Widget>(db()).Where("id IN (?)", orm::In(std::vector<std::uint64_t>{})).Find(got));
  EXPECT_TRUE(got.empty());

  // A caller's order is checked against the record's columns and the two directions.
  orm::From<Widget> q(db());
  EXPECT_FALSE(q.OrderBy("weight; DROP TABLE widget", "asc"));
  EXPECT_FALSE(q.OrderBy("weight", "sideways"));
  EXPECT_FALSE(q.OrderBy("extra_text", "asc"));  // not stored
  EXPECT_TRUE(q.OrderBy("weight", "ASC"));
  ASSERT_FALSE(q.Limit(2).Offset(1).Find(got));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Name, "w3");
  EXPECT_EQ(got[1].Name, "w2");

  std::int64_t n = 0;
  ASSERT_FALSE(orm::From<Widget>(db()).Where("weight > ?", 7).Count(n));
  EXPECT_EQ(n, 3);
}

TEST_F(Mapper, FirstReportsNotFoundAndFindOneDoesNot) {
  Widget w;
  orm::Error e = orm::From<Widget>(db()).Where("id = ?", 99).First(w);
  EXPECT_TRUE(e.IsNotFound());
  EXPECT_EQ(e.message(), "record not found");
  EXPECT_FALSE(orm::From<Widget>(db()).Where("id = ?", 99).FindOne(w));
  EXPECT_EQ(w.ID, 0u);
  EXPECT_TRUE(orm::From<Widget>(db()).Where("no_such_column = 1").FindOne(w));
}

TEST_F(Mapper, SoftDeleteMarksRowsThatReadsAndWritesThenSkip) {
  Member m{.Name = "ann"};
  Document d{.Title = "doc"};
  ASSERT_FALSE(db().Insert(m));
  ASSERT_FALSE(db().Insert(d));
  std::int64_t rows = 0;
  ASSERT_FALSE(db().Delete(m, &rows));
  EXPECT_EQ(rows, 1);
  ASSERT_FALSE(db().Delete(d));
  EXPECT_EQ(Cell("SELECT is_del FROM member"), "1");
  EXPECT_NE(Cell("SELECT deleted_at FROM document"), "0");

  Member read;
  EXPECT_TRUE(orm::From<Member>(db()).Where("id = ?", m.ID).First(read).IsNotFound());
  ASSERT_FALSE(orm::From<Member>(db()).Unscoped().Where("id = ?", m.ID).First(read));
  std::int64_t n = -1;
  ASSERT_FALSE(orm::From<Document>(db()).Count(n));
  EXPECT_EQ(n, 0);
  m.Name = "bob";
  ASSERT_FALSE(db().Update(m, &rows));
  EXPECT_EQ(rows, 0);
  ASSERT_FALSE(db().Delete(m, &rows));
  EXPECT_EQ(rows, 0);
  // An ordinary deleted_at column (Widget) is not a soft delete.
  Widget w;
  w.ProjectId = 1;
  ASSERT_FALSE(db().Insert(w));
  ASSERT_FALSE(db().Delete(w, &rows));
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM widget"), "0");
}

TEST_F(Mapper, PreloadFillsAssociationsAndEmbeddedStampsWork) {
  std::vector<Widget> ws(2);
  ws[0].ProjectId = ws[1].ProjectId = 1;
  ASSERT_FALSE(db().Insert(ws));
  std::vector<WidgetPart> parts{{.WidgetId = ws[1].ID, .Name = "b"}, {.WidgetId = ws[1].ID, .Name = "a"}};
  { auto e = db().Insert(parts); ASSERT_FALSE(e) << e.message(); }
  std::vector<Widget> got;
  ASSERT_FALSE(orm::From<Widget>(db()).Order("id").Preload("Parts").Find(got));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].Parts.empty());
  ASSERT_EQ(got[1].Parts.size(), 2u);
  EXPECT_EQ(got[1].Parts[0].Name, "b");
  EXPECT_TRUE(orm::From<Widget>(db()).Preload("Name").Find(got));

  // Children held by a new record are inserted with it, under its id.
  Widget with;
  with.ProjectId = 2;
  with.Parts = {{.Name = "c"}, {.Name = "d"}};
  ASSERT_FALSE(db().Insert(with));
  EXPECT_EQ(with.Parts[1].WidgetId, with.ID);
  EXPECT_EQ(with.Parts[1].ID, 4u);
  // A statement of our own, read into records by column name.
  std::vector<WidgetPart> scanned;
  ASSERT_FALSE(db().Scan("SELECT name, 7 AS widget_id, 'x' AS unknown FROM widget_part WHERE widget_id = ? ORDER BY id",
                         {with.ID}, scanned));
  ASSERT_EQ(scanned.size(), 2u);
  EXPECT_EQ(scanned[0].Name, "c");
  EXPECT_EQ(scanned[0].WidgetId, 7u);
  EXPECT_EQ(scanned[0].ID, 0u);
  // An answer record reads the columns of the table record it embeds.
  std::vector<testrec::WidgetInfo> infos;
  ASSERT_FALSE(orm::From<testrec::WidgetInfo>(db()).Table("widget").Where("project_id = ?", 2).Preload("Parts").Find(infos));
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].ID, with.ID);
  EXPECT_EQ(infos[0].Parts.size(), 2u);
  EXPECT_TRUE(infos[0].Name.empty());  // its own field, not a column

  Entry e;
  e.Text = "x";
  ASSERT_FALSE(db().Insert(e));
  EXPECT_GT(e.CreatedAt, 0);
  EXPECT_EQ(Cell("SELECT created_at = updated_at FROM entry"), "1");
}

TEST_F(Mapper, PreloadOverManyRowsFillsEveryRecord) {
  // Enough parents that the result vector grows several times while rows are read.
  std::vector<Widget> ws(40);
  for (auto& w : ws) w.ProjectId = 9;
  ASSERT_FALSE(db().Insert(ws));
  std::vector<WidgetPart> parts;
  for (const auto& w : ws) parts.push_back({.WidgetId = w.ID, .Name = std::string("p").append(std::to_string(w.ID))});
  ASSERT_FALSE(db().Insert(parts));
  std::vector<Widget> got;
  ASSERT_FALSE(orm::From<Widget>(db()).Where("project_id = ?", 9).Order("id").Preload("Parts").Find(got));
  ASSERT_EQ(got.size(), ws.size());
  for (const auto& w : got) {
    ASSERT_EQ(w.Parts.size(), 1u) << "widget " << w.ID;
    EXPECT_EQ(w.Parts[0].Name, std::string("p").append(std::to_string(w.ID)));
  }
}

TEST_F(Mapper, CompositeKeysAndTransactions) {
  Pair p{.A = 1, .B = "x", .V = 5};
  ASSERT_FALSE(db().Insert(p));
  p.V = 6;
  ASSERT_FALSE(db().Update(p));
  EXPECT_EQ(Cell("SELECT v FROM pair WHERE a = 1 AND b = 'x'"), "6");

  orm::Error e = db().Transaction([](orm::Session& tx) -> orm::Error {
    Pair q{.A = 2, .B = "y"};
    if (auto err = tx.Insert(q)) return err;
    return orm::Error::Invalid("changed my mind");
  });
  EXPECT_EQ(e.message(), "changed my mind");
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM pair"), "1");
  e = db().Transaction([](orm::Session& tx) -> orm::Error {
    Pair q{.A = 3, .B = "z"};
    return tx.Insert(q);
  });
  EXPECT_FALSE(e);
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM pair"), "2");
  // A duplicate key is the server's error, with its number.
  Pair dup{.A = 3, .B = "z"};
  e = db().Insert(dup);
  EXPECT_EQ(e.server_errno(), 1062u);
}

TEST_F(Mapper, ReadOnlyAndRolledBackTransactions) {
  Pair p{.A = 1, .B = "x", .V = 5};
  ASSERT_FALSE(db().Insert(p));
  // What a rolled-back transaction writes is seen by its own statements only.
  std::string inside;
  orm::Error e = db().RolledBack([&](orm::Session& tx) -> orm::Error {
    Pair q{.A = 2, .B = "y"};
    if (orm::Error w = tx.Insert(q)) return w;
    return tx.QueryValue("SELECT COUNT(*) FROM pair", {}, inside);
  });
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(inside, "2");
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM pair"), "1");
  // Its function's error is the answer, and nothing stays either.
  e = db().RolledBack([](orm::Session& tx) -> orm::Error {
    Pair q{.A = 3, .B = "z"};
    if (orm::Error w = tx.Insert(q)) return w;
    return orm::Error::Invalid("changed my mind");
  });
  EXPECT_EQ(e.message(), "changed my mind");
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM pair"), "1");
  // Inside another transaction it cannot keep its promise.
  e = db().Transaction([](orm::Session& tx) -> orm::Error {
    return tx.RolledBack([](orm::Session&) -> orm::Error { return {}; });
  });
  EXPECT_EQ(e.code(), orm::Error::Code::kInvalid) << e.message();
  // An opening of its own starts the transaction in place of START
  // TRANSACTION; what it leaves open is rolled back, also when it fails, and
  // then the work does not run.
  const struct {
    const char* label;
    bool fails;
  } openings[] = {{"an opening that succeeds", false}, {"an opening that fails after it began", true}};
  db().SetPoolLimits(1, 1);  // the next statement gets the same connection
  for (const auto& c : openings) {
    inside.clear();
    bool ran = false;
    e = db().RolledBack(
        [&](orm::Session& tx) -> orm::Error {
          ran = true;
          return tx.QueryValue("SELECT COUNT(*) FROM pair", {}, inside);
        },
        [&](orm::Session& tx) -> orm::Error {
          if (orm::Error w = tx.Exec("START TRANSACTION")) return w;
          Pair q{.A = 5, .B = "o"};
          if (orm::Error w = tx.Insert(q)) return w;
          return c.fails ? orm::Error::Invalid("opening failed") : orm::Error{};
        });
    EXPECT_EQ(e.message(), c.fails ? "opening failed" : "") << c.label;
    EXPECT_EQ(ran, !c.fails) << c.label;
    EXPECT_EQ(inside, c.fails ? "" : "2") << c.label;
    EXPECT_EQ(Cell("SELECT COUNT(*) FROM pair"), "1") << c.label;
    std::string open;
    EXPECT_FALSE(db().QueryValue("SELECT @@in_transaction", {}, open));
    EXPECT_EQ(open, "0") << c.label << ": the connection went back with its transaction open";
  }
  // A read-only transaction reads, and refuses to write.
  std::string v;
  e = db().ReadOnlyTransaction([&](orm::Session& tx) -> orm::Error {
    if (orm::Error r = tx.QueryValue("SELECT v FROM pair WHERE a = 1", {}, v)) return r;
    Pair q{.A = 4, .B = "w"};
    return tx.Insert(q);
  });
  EXPECT_EQ(v, "5");
  EXPECT_EQ(e.server_errno(), 1792u) << e.message();  // "Cannot execute statement in a READ ONLY transaction"
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM pair"), "1");
}

TEST_F(Mapper, ATransactionPreparesOnItsConnectionAndKnowsItsId) {
  EXPECT_EQ(db().ConnectionId(), 0u) << "a session that is not pinned has no connection of its own";
  Pair p{.A = 1, .B = "x", .V = 5};
  ASSERT_FALSE(db().Insert(p));
  std::uint64_t id = 0;
  std::string server_id;
  orm::Error e = db().Transaction([&](orm::Session& tx) -> orm::Error {
    id = tx.ConnectionId();
    if (orm::Error q = tx.QueryValue("SELECT CONNECTION_ID()", {}, server_id)) return q;
    // What cannot compile fails at its preparation, with the server's reason.
    orm::Error unknown = tx.Prepare("SELECT nonsense FROM pair");
    EXPECT_EQ(unknown.server_errno(), 1054u) << unknown.message();
    EXPECT_EQ(tx.Prepare("SELECT FROM").server_errno(), 1064u);
    // A prepared text then runs with its values, and a second preparation is none.
    if (orm::Error pe = tx.Prepare("SELECT v FROM pair WHERE a = ?")) return pe;
    if (orm::Error pe = tx.Prepare("SELECT v FROM pair WHERE a = ?")) return pe;
    std::string v;
    if (orm::Error q = tx.QueryValue("SELECT v FROM pair WHERE a = ?", {1}, v)) return q;
    EXPECT_EQ(v, "5");
    return {};
  });
  ASSERT_FALSE(e) << e.message();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(std::to_string(id), server_id);
}

// A transaction that asks for a tag takes the idle connection that has it;
// when none has it, the one given back longest ago; without a tag, the one
// this thread gave back last.
TEST_F(Mapper, ATransactionTakesTheIdleConnectionWithTheTagItAsksFor) {
  db().SetPoolLimits(3, 3);
  std::map<std::uint64_t, std::uint64_t> id_of;  // tag → connection
  std::function<orm::Error(std::uint64_t)> open = [&](std::uint64_t tag) -> orm::Error {
    return db().ReadOnlyTransaction([&](orm::Session& tx) -> orm::Error {
      tx.SetConnectionTag(tag);
      id_of[tag] = tx.ConnectionId();
      return tag < 3 ? open(tag + 1) : orm::Error{};
    });
  };
  ASSERT_FALSE(open(1));  // given back 3, 2, 1
  ASSERT_EQ(id_of.size(), 3u);
  struct Case {
    std::optional<std::uint64_t> wanted;
    std::uint64_t got;  // the tag of the connection it takes
  } cases[] = {{2, 2}, {3, 3}, {9, 1}, {std::nullopt, 1}, {9, 2}, {3, 3}, {0, 1}};
  for (const Case& c : cases) {
    std::uint64_t tag = 0, id = 0;
    auto note = [&](orm::Session& tx) -> orm::Error {
      tag = tx.ConnectionTag();
      id = tx.ConnectionId();
      return {};
    };
    ASSERT_FALSE(c.wanted ? db().ReadOnlyTransaction(note, *c.wanted) : db().ReadOnlyTransaction(note));
    EXPECT_EQ(tag, c.got) << c.wanted.value_or(99);
    EXPECT_EQ(id, id_of[c.got]) << c.wanted.value_or(99);
  }
  EXPECT_EQ(db().Stats().open, 3);
}

TEST_F(Mapper, PoolLimitsAndTraceHook) {
  db().SetPoolLimits(1, 0);
  std::vector<std::string> seen;
  db().SetTrace([&](const orm::TraceEvent& ev) {
    seen.push_back(std::string(ev.sql) + "|" + std::to_string(ev.rows) + "|" + (ev.error ? "err" : "ok"));
  });
  Widget w;
  w.ProjectId = 1;
  w.Token = "s3cret";
  ASSERT_FALSE(db().Insert(w));
  Widget back;
  ASSERT_FALSE(orm::From<Widget>(db()).Where("token = ?", "s3cret").First(back));
  db().SetTrace(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].find("s3cret"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("INSERT INTO `widget` ("), std::string::npos) << seen[0];
  EXPECT_EQ(seen[0].substr(seen[0].size() - 5), "|1|ok");
  EXPECT_EQ(seen[1].find("s3cret"), std::string::npos);
  EXPECT_EQ(seen[1].substr(seen[1].size() - 5), "|1|ok");
}

}  // namespace
}  // namespace morvane::test

namespace morvane::test {
namespace {

TEST_F(Mapper, DatabaseHelpers) {
  orm::ServerVersion v;
  ASSERT_FALSE(orm::GetServerVersion(db(), v));
  EXPECT_GE(v.major, 5);
  std::string name;
  ASSERT_FALSE(db().CurrentDatabase(name));
  EXPECT_EQ(name, tdb_.name());

  for (const char* bad : {"", "a b", "x`y", "name;drop"})
    EXPECT_EQ(orm::CreateDatabase(db(), bad).code(), orm::Error::Code::kInvalid) << bad;
  std::string extra = tdb_.name() + "_x";
  ASSERT_FALSE(orm::CreateDatabase(db(), extra));
  ASSERT_FALSE(orm::CreateDatabase(db(), extra));  // already there: no error
  EXPECT_EQ(tdb_.QueryValue("SELECT default_collation_name FROM information_schema.schemata WHERE schema_name = '" + extra + "'"),
            "utf8mb4_general_ci");
  tdb_.Execute("DROP DATABASE `" + extra + "`");

  std::vector<std::string> tables;
  ASSERT_FALSE(db().TableNames(tables));
  EXPECT_EQ(tables.size(), testrec::AllTables().size());
  ASSERT_FALSE(orm::DropAllTables(db()));
  ASSERT_FALSE(db().TableNames(tables));
  EXPECT_TRUE(tables.empty());
  // The connection used for the drops has its foreign-key checks back on.
  std::string checks;
  ASSERT_FALSE(db().QueryValue("SELECT @@foreign_key_checks", {}, checks));
  EXPECT_EQ(checks, "1");
}

TEST(Connection, OpenFailureIsReported) {
  MysqlAddress a;
  ASSERT_TRUE(MysqlFromEnv(a));
  orm::Options o;
  o.host = a.host;
  o.port = a.port;
  o.user = a.user;
  o.password = a.password + "wrong";
  orm::Error err;
  EXPECT_FALSE(orm::Db::Open(o, err));
  EXPECT_EQ(err.code(), orm::Error::Code::kConnection);
  EXPECT_EQ(err.server_errno(), 1045u);  // access denied
  o.password = a.password;
  o.database = "mvt_no_such_database";
  EXPECT_FALSE(orm::Db::Open(o, err));
  EXPECT_EQ(err.server_errno(), 1049u);  // unknown database: never created outside install mode
}

}  // namespace
}  // namespace morvane::test
