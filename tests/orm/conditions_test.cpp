// Condition trees, grouped and aggregate reads, and the one check of a
// caller's sort.

#include <gtest/gtest.h>

#include <map>
#include <type_traits>

#include "fixture.hpp"

namespace morvane::test {
namespace {

using orm::Col;
using orm::Cond;
using orm::Selected;
using testrec::Widget;

// A list becomes a statement value only when it is asked for by name.
static_assert(!std::is_convertible_v<std::vector<int>, orm::Value>);
// is_constructible also rules out an explicit conversion, whereas the assertion above covers only
// the implicit one.
static_assert(!std::is_constructible_v<orm::Value, std::vector<std::uint64_t>>);

// Gives each test the same six rows, named a to f with weights 1 to 6: project 1 holds a, b and c,
// project 2 holds d and e, project 3 holds f. The closed ones are b and e. Expected results below
// can be worked out from this table.
class Conditions : public OrmTest {
 protected:
  void SetUp() override {
    OrmTest::SetUp();
    struct Row { std::uint32_t project; const char* name; const char* status; std::uint32_t weight; };
    for (const Row& r : {Row{1, "a", "active", 1}, Row{1, "b", "closed", 2}, Row{1, "c", "active", 3},
                         Row{2, "d", "active", 4}, Row{2, "e", "closed", 5}, Row{3, "f", "active", 6}}) {
      Widget w;
      w.ProjectId = r.project;
      w.Name = r.name;
      w.Status = r.status;
      w.Weight = r.weight;
      // A fatal failure in SetUp keeps the test body from running, so no test works on a partly
      // filled table.
      ASSERT_FALSE(db().Insert(w));
    }
  }

  // The names of the rows matching a condition, by id.
  std::string Names(const Cond& c) {
    std::vector<Widget> got;
    // The order by id makes the joined names comparable as one string. An error is returned as
    // text, so it can't be mistaken for an empty result and shows up in the failed comparison.
    orm::Error e = orm::From<Widget>(db()).Where(c).Order("id").Find(got);
    if (e) return "error: " + e.message();
    std::string out;
    for (const auto& w : got) out += w.Name;
    return out;
  }
};

TEST_F(Conditions, TreesOfCheckedColumnsWithBoundValues) {
  const auto project = Col<Widget>(&Widget::ProjectId);
  const auto name = Col<Widget>(&Widget::Name);
  const auto status = Col<Widget>(&Widget::Status);
  const auto weight = Col<Widget>(&Widget::Weight);
  struct Case { const char* what; Cond cond; const char* names; };
  // Worked examples: in "nested groups" the first group leaves a to e and the second keeps b and e
  // as closed and d for its weight of 4, giving "bde". In the raw fragment weight + 10 > 12 means
  // a weight above 2, which in project 1 is only c. An empty list has a fixed meaning: In matches
  // no row, NotIn matches all.
  const Case cases[] = {
      {"equality", Cond::Eq(project, 1), "abc"},
      {"and", Cond::Eq(project, 1) && Cond::Eq(status, "active"), "ac"},
      {"or", Cond::Eq(project, 3) || Cond::Lt(weight, 2), "af"},
      {"nested groups", Cond::And({Cond::Or({Cond::Eq(project, 1), Cond::Eq(project, 2)}),
                                   Cond::Or({Cond::Eq(status, "closed"), Cond::Ge(weight, 4)})}),
       "bde"},
      {"not", Cond::Not(Cond::Eq(status, "active")), "be"},
      {"in, one placeholder each", Cond::In(name, {"a", "d", "zz"}), "ad"},
      {"not in", Cond::NotIn(project, {1, 2}), "f"},
      {"empty in matches nothing", Cond::In(name, {}), ""},
      {"empty not in matches all", Cond::NotIn(name, {}), "abcdef"},
      {"like", Cond::Like(status, "clo%"), "be"},
      {"null test", Cond::IsNull(Col<Widget>(&Widget::StartAt)) && Cond::Eq(project, 2), "de"},
      {"raw fragment with its own values", Cond::Eq(project, 1) && Cond::Raw("weight + ? > ?", {10, 12}), "c"},
      {"a value is never text of the statement", Cond::Eq(name, "a' OR '1'='1"), ""},
      {"empty members add nothing", Cond::And({Cond{}, Cond::Eq(project, 3), Cond{}}), "f"},
      {"empty condition", Cond{}, "abcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(c.cond), c.names) << c.what;

  // Combined with text conditions and record conditions of the same query.
  Widget f;
  // Only ProjectId is set; the fields left at their defaults add no condition, or the empty Name
  // would exclude every row. The three kinds of condition are joined by AND: project 1 gives a, b,
  // c, weight above 1 leaves b, c, and active leaves c.
  f.ProjectId = 1;
  std::vector<Widget> got;
  ASSERT_FALSE(orm::From<Widget>(db()).Match(f).Where("weight > ?", 1).Where(Cond::Eq(status, "active")).Find(got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "c");
}

TEST_F(Conditions, UncheckedColumnsAndMalformedFragmentsNeverReachTheServer) {
  std::vector<std::string> seen;
  // Records each statement the connection runs, so an empty list at the end proves that the
  // conditions were refused before anything was sent.
  db().SetTrace([&](const orm::TraceEvent& ev) { seen.emplace_back(ev.sql); });
  const orm::Column bad(Widget::Meta(), "name; DROP TABLE widget");
  EXPECT_FALSE(bad.valid());
  const orm::Column unstored(Widget::Meta(), "extra_text");
  EXPECT_FALSE(unstored.valid());
  std::vector<Widget> got;
  std::int64_t n = 0;
  // The third condition pairs a good column with a bad one: a single bad member makes the whole
  // tree invalid. The last two are raw fragments, one with two placeholders for one value, the
  // other with a list given as a value.
  for (const Cond& c : {Cond::Eq(bad, 1), Cond::In(unstored, {1}),
                        Cond::Eq(orm::Column(Widget::Meta(), "id"), 1) || Cond::IsNull(bad),
                        Cond::Raw("weight = ? AND id = ?", {1}), Cond::Raw("id IN (?)", {orm::In(std::vector<int>{1})})}) {
    EXPECT_EQ(orm::From<Widget>(db()).Where(c).Find(got).code(), orm::Error::Code::kInvalid);
    EXPECT_EQ(orm::From<Widget>(db()).Where(c).Count(n).code(), orm::Error::Code::kInvalid);
    // Delete matters most here: if a bad condition were dropped instead of refused, the statement
    // would remove rows it was never meant to touch.
    EXPECT_EQ(orm::From<Widget>(db()).Where(c).Delete().code(), orm::Error::Code::kInvalid);
  }
  // A column of another record's columns is checked against the query's record.
  std::vector<testrec::WidgetPart> parts;
  // Weight is a proper column of Widget, so it is the query's own record that turns it down.
  EXPECT_EQ(orm::From<testrec::WidgetPart>(db()).Where(Cond::Eq(Col<Widget>(&Widget::Weight), 1)).Find(parts).code(),
            orm::Error::Code::kInvalid);
  // The callback refers to the local vector, so it has to be removed before the test returns.
  db().SetTrace(nullptr);
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(seen.empty()) << seen.front();
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM widget"), "6");
}

TEST_F(Conditions, GroupedAggregateAndDistinctReads) {
  const auto project = Col<Widget>(&Widget::ProjectId);
  const auto weight = Col<Widget>(&Widget::Weight);
  // Project id mapped to the row count and the sum of weights.
  std::map<std::uint64_t, std::pair<std::int64_t, std::int64_t>> by_project;
  ASSERT_FALSE(orm::From<Widget>(db())
                   .Where(Cond::Ne(Col<Widget>(&Widget::Name), "f"))
                   .GroupBy(project)
                   .OrderBy(orm::CheckSort(Widget::Meta(), "project_id", "asc"))
                   .Aggregate({Selected::Of(project), Selected::CountAll().As("n"), Selected::Sum(weight).As("total")},
                              [&](orm::Row row) -> orm::Error {
                                // Cells follow the order of the selected list, and an alias
                                // becomes the cell's name.
                                EXPECT_EQ(row[1].name, "n");
                                by_project[row[0].UInt()] = {row[1].Int(), row[2].Int()};
                                return {};
                              }));
  // Project 1 has 3 rows with 1+2+3 = 6, project 2 has 2 rows with 4+5 = 9. Project 3 has no group
  // because its only row, f, was filtered out before grouping.
  EXPECT_EQ(by_project, (std::map<std::uint64_t, std::pair<std::int64_t, std::int64_t>>{{1, {3, 6}}, {2, {2, 9}}}));

  std::uint64_t max = 0;
  ASSERT_FALSE(orm::From<Widget>(db()).Where(Cond::Eq(project, 2)).Single(Selected::Max(weight), max));
  EXPECT_EQ(max, 5u);
  // max still holds 5 from the read above, so the 0 expected next shows that a NULL result
  // overwrites the target and does not leave it alone.
  ASSERT_FALSE(orm::From<Widget>(db()).Where(Cond::Eq(project, 9)).Single(Selected::Max(weight), max));
  EXPECT_EQ(max, 0u) << "NULL of an empty set";
  std::int64_t distinct = 0;
  // The second argument asks for distinct values: six rows, but only two statuses.
  ASSERT_FALSE(orm::From<Widget>(db()).Single(Selected::Count(Col<Widget>(&Widget::Status), true), distinct));
  EXPECT_EQ(distinct, 2);

  std::vector<std::string> statuses;
  ASSERT_FALSE(orm::From<Widget>(db()).Distinct().Order("status").Aggregate(
      {Selected::Of(Col<Widget>(&Widget::Status))}, [&](orm::Row row) -> orm::Error {
        statuses.push_back(row[0].Text());
        return {};
      }));
  EXPECT_EQ(statuses, (std::vector<std::string>{"active", "closed"}));

  // Unchecked columns and aliases are refused.
  orm::RowFn ignore = [](orm::Row) -> orm::Error { return {}; };
  const orm::Column bad(Widget::Meta(), "weight)");
  EXPECT_EQ(orm::From<Widget>(db()).Aggregate({Selected::Sum(bad)}, ignore).code(), orm::Error::Code::kInvalid);
  EXPECT_EQ(orm::From<Widget>(db()).GroupBy(bad).Aggregate({Selected::CountAll()}, ignore).code(), orm::Error::Code::kInvalid);
  // The backtick would end a quoted alias, so the name is refused and not escaped.
  EXPECT_EQ(orm::From<Widget>(db()).Aggregate({Selected::CountAll().As("n` FROM x")}, ignore).code(),
            orm::Error::Code::kInvalid);
}

TEST_F(Conditions, TheTableNameIsOwnedByTheQuery) {
  orm::From<Widget> q(db());
  {
    // Built at run time, since a literal would stay readable for the whole program and hide a
    // query that kept only a pointer to it.
    std::string name = "wid";
    name += "get";
    q.Table(name);
    // Overwrites the characters at the same length, then the string goes out of scope. Count runs
    // only after that, so it finds the table only if the query holds its own copy.
    name.assign(name.size(), 'x');
  }
  std::int64_t n = 0;
  ASSERT_FALSE(q.Count(n));
  EXPECT_EQ(n, 6);
}

TEST(Sorts, OneCheckForEveryCallersOrdering) {
  const orm::RecordMeta& m = Widget::Meta();
  struct Case { const char* column; const char* direction; const char* want_column; const char* want_direction; };
  // CheckSort never fails but falls back part by part: an unknown column becomes id with the
  // direction kept, an unknown direction becomes desc with the column kept. Spaces and letter case
  // are evened out first, so " Weight " is weight.
  for (const Case& c : {Case{"weight", "ASC", "weight", "asc"}, Case{" Weight ", " desc ", "weight", "desc"},
                        Case{"weight; DROP TABLE widget", "asc", "id", "asc"}, Case{"weight", "sideways", "weight", "desc"},
                        Case{"extra_text", "asc", "id", "asc"}, Case{"", "", "id", "desc"}}) {
    orm::Sort s = orm::CheckSort(m, c.column, c.direction);
    EXPECT_EQ(s.column, c.want_column) << c.column;
    EXPECT_EQ(s.direction, c.want_direction) << c.direction;
  }
  // With empty fallbacks passed in, an unknown column gives an empty one in place of id.
  EXPECT_EQ(orm::CheckSort(m, "nope", "up", "", "").column, "");
  EXPECT_EQ(orm::CheckSort({"id", "name"}, "NAME", "Desc").column, "name");
  // With a list of names only that list counts: weight is a Widget column but is not listed here,
  // so the result is id.
  EXPECT_EQ(orm::CheckSort({"id", "name"}, "weight", "Desc").column, "id");

  // ParseSort takes a whole list of terms and is strict where CheckSort falls back: one bad term
  // refuses everything.
  auto parsed = orm::ParseSort(m, "weight desc, id");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].column + " " + (*parsed)[0].direction, "weight desc");
  // A term without a direction keeps it empty; no default is filled in.
  EXPECT_EQ((*parsed)[1].column + "|" + (*parsed)[1].direction, "id|");
  // "WEIGHT" is refused because names are matched by exact case here, unlike in CheckSort, which
  // accepts "NAME" for name.
  for (const char* bad : {"", "weight sideways", "weight desc, rand()", "id; drop", "WEIGHT"})
    EXPECT_FALSE(orm::ParseSort(m, bad)) << bad;
}

}  // namespace
}  // namespace morvane::test
