/*
 * Exercises the issue DAO and the DAOs of the records around an issue: custom values, assistants,
 * comments, filters, follows and the recycle bin. Tests store rows, read them back in the order or
 * subset asked for, and then check what writes do to counters, empty fields and cached lists.
 * Where the way a result is read matters as much as the result, a trace on GlobalDB collects the
 * SQL, so a test can tell a span read from an id list, or a near-cache hit from a query. Such a
 * trace points at locals of its test and is taken off at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dao/issue.hpp"
#include "dao/issue_side.hpp"
#include "dao/near_cache.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class Issues : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&Issue::Meta(), &IssueAssistant::Meta(), &IssueComment::Meta(), &IssueFilter::Meta(),
            &IssueFollow::Meta(), &IssueRecycle::Meta(), &IssueLabelData::Meta(),
            &IssueFieldCustomValue::Meta()};
  }
  // The number is derived from the summary, so Add("c") can be looked up as "N-c". The status is
  // "open" so that tests can tell a kept status from one overwritten with an empty string.
  Issue Add(const std::string& summary, std::uint64_t sprint = 0) {
    Issue i;
    i.Summary = summary;
    i.NO = "N-" + summary;
    i.SprintID = static_cast<decltype(i.SprintID)>(sprint);
    i.StatusKey = "open";
    EXPECT_FALSE(GetIssueDao().Insert(i));
    return i;
  }
};

TEST_P(Issues, ReadsOfIssues) {
  auto dao = GetIssueDao();
  // Summaries are inserted as b, a, c, so id order and name order differ and a wrong sort shows.
  // Variable a holds summary "b" and variable b holds "a"; "z" lies in another sprint and must not
  // appear.
  Issue a = Add("b", 5), b = Add("a", 5), c = Add("c", 5), off = Add("z", 6);
  struct Case { const char* column; const char* direction; std::vector<std::string> want; };
  // An unknown or empty column falls back to id, and a direction other than ASC sorts descending.
  // So "no_such" with ASC gives insertion order b, a, c, while an empty column with "up" gives the
  // reverse, c, a, b.
  for (const Case& k : {Case{"Summary", "ASC", {"a", "b", "c"}}, Case{"id", "", {"c", "a", "b"}},
                        Case{"no_such", "ASC", {"b", "a", "c"}}, Case{"", "up", {"c", "a", "b"}}}) {
    std::vector<Issue> list;
    ASSERT_FALSE(dao.GetsBySprintId(5, k.column, k.direction, list));
    EXPECT_EQ(test::Pluck(list, &Issue::Summary), k.want) << k.column << " " << k.direction;
  }

  Issue dep1 = Add("dep1"), dep2 = Add("dep2"), dep3 = Add("dep3");
  ASSERT_FALSE(dao.UpdateByMap(dep1.ID, {{"depend_id_arr", "[3, 7]"}}));
  ASSERT_FALSE(dao.UpdateByMap(dep2.ID, {{"depend_id_arr", "[17]"}}));
  std::vector<Issue> list;
  // The id is matched as a whole element of the stored list: 7 is in "[3, 7]" but not in "[17]",
  // although that text contains the digit. The third issue, with no list set, must not match
  // either.
  ASSERT_FALSE(dao.GetsByDependId(7, list));
  EXPECT_EQ(test::Pluck(list, &Issue::Summary), std::vector<std::string>{"dep1"});
  (void)dep3;

  // The list still holds dep1 here, so an empty result shows that an empty id list clears the
  // output.
  ASSERT_FALSE(dao.GetsByIdArr({}, list));
  EXPECT_TRUE(list.empty());
  ASSERT_FALSE(dao.GetsByIdArr({a.ID, off.ID}, list));
  EXPECT_EQ(list.size(), 2u);

  Issue got;
  // Only the named column is loaded, so even the ID stays 0 in the fresh record. Text that is not
  // a column name is answered with an error, as the second call shows.
  ASSERT_FALSE(dao.GetFieldValue(b.ID, {"status_key"}, got));
  EXPECT_EQ(got.StatusKey, "open");
  EXPECT_EQ(got.ID, 0u);
  EXPECT_EQ(got.Summary, "");
  EXPECT_TRUE(dao.GetFieldValue(b.ID, {"status_key; DROP TABLE issue"}, got));
  ASSERT_FALSE(dao.GetByNo("N-c", got));
  EXPECT_EQ(got.ID, c.ID);
  EXPECT_TRUE(dao.GetByNo("N-none", got).IsNotFound());
  EXPECT_TRUE(dao.Get(9999, got).IsNotFound());

  Issue sub1 = Add("s1"), sub2 = Add("s2");
  ASSERT_FALSE(dao.UpdateByMap(sub1.ID, {{"master_id", a.ID}}));
  ASSERT_FALSE(dao.UpdateByMap(sub2.ID, {{"master_id", a.ID}}));
  ASSERT_FALSE(dao.GetsByMasterId(a.ID, list));
  // Subtasks come newest first.
  EXPECT_EQ(test::Pluck(list, &Issue::Summary), (std::vector<std::string>{"s2", "s1"}));
}

// Many ids that fill most of their span are read as the span in one short
// statement: the values of the issues inside it that were not asked for are
// left out. Sparse ids and short lists are read by their list.
TEST_P(Issues, CustomValuesOfManyIssuesAreThoseAskedFor) {
  // Issues 1 to 3000 have one value each, except multiples of 11, which have none. An asked id
  // without a value must simply be missing from the result.
  auto has_value = [](std::uint64_t issue) { return issue >= 1 && issue <= 3000 && issue % 11 != 0; };
  std::vector<IssueFieldCustomValue> rows;
  for (std::uint64_t issue = 1; issue <= 3000; ++issue) {
    if (!has_value(issue)) continue;
    IssueFieldCustomValue v;
    v.IssueID = issue;
    v.FieldID = issue % 2 + 1;
    // The value and the field are both derived from the issue id, so each row read back can be
    // checked against its own issue.
    v.Value = std::to_string(issue);
    v.ValueType = "string";
    rows.push_back(v);
  }
  ASSERT_FALSE(GlobalDB->Insert(rows));
  auto every = [](std::uint64_t from, std::uint64_t to, std::uint64_t step) {
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id = from; id <= to; id += step) ids.push_back(id);
    return ids;
  };
  std::vector<std::uint64_t> holes = every(1001, 2500, 1);
  // 1285 of the 1500 ids remain, in a span from 1002 to 2500. The dropped multiples of 7 mostly
  // have values, 1008 for one, so a span read that is not filtered afterwards returns rows nobody
  // asked for.
  holes.erase(std::remove_if(holes.begin(), holes.end(), [](std::uint64_t id) { return id % 7 == 0; }), holes.end());
  // 1201 ids with 5 listed twice: the row of issue 5 must still come back once.
  std::vector<std::uint64_t> repeated = every(1, 1200, 1);
  repeated.push_back(5);
  std::size_t longest = 0;  // the most ids one statement names
  // Each '?' is one bound parameter, so the count tells how a statement selects its rows. It is
  // set after the bulk insert, whose parameters would otherwise be counted too.
  GlobalDB->SetTrace([&](const orm::TraceEvent& e) {
    if (e.sql.find("issue_field_custom_value") != std::string_view::npos)
      longest = std::max<std::size_t>(longest, std::count(e.sql.begin(), e.sql.end(), '?'));
  });
  struct Case {
    const char* name;
    std::vector<std::uint64_t> ids;
    bool by_span;
  };
  // The sparse case names 1000 ids, a third of its span. The short one is dense but has only 16
  // ids, and yields 10 rows: 2992 is a multiple of 11 and nothing is stored above 3000.
  for (const Case& k : {Case{"dense with holes", holes, true}, Case{"repeated id", repeated, true},
                        Case{"sparse", every(1, 3000, 3), false}, Case{"short", every(2990, 3005, 1), false}}) {
    std::vector<std::uint64_t> want;
    for (std::uint64_t id : k.ids)
      if (has_value(id)) want.push_back(id);
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    longest = 0;
    std::vector<IssueFieldCustomValue> got;
    ASSERT_FALSE(GetIssueFieldCustomValueDao().GetsByIssueIdArr(k.ids, got)) << k.name;
    // A span needs no more than its two bounds as parameters, while a list needs one for each id.
    EXPECT_EQ(longest <= 2, k.by_span) << k.name << ": " << longest << " placeholders";
    std::vector<std::uint64_t> issues;
    for (const auto& v : got) {
      issues.push_back(v.IssueID);
      EXPECT_EQ(v.Value, std::to_string(v.IssueID)) << k.name;
      EXPECT_EQ(v.FieldID, v.IssueID % 2 + 1) << k.name;
    }
    std::sort(issues.begin(), issues.end());
    // The ids read are sorted but not made unique, so a row returned twice fails here.
    EXPECT_EQ(issues, want) << k.name;
  }
  GlobalDB->SetTrace(nullptr);
}

TEST_P(Issues, WritesAndTheSubtaskCounter) {
  auto dao = GetIssueDao();
  Issue parent = Add("p");
  std::string logged = Logged([&] { EXPECT_FALSE(dao.Dec(parent.ID, "have_children", 1)); });
  EXPECT_EQ(logged.find("Inc "), std::string::npos) << "a decrement at 0 stays at 0, no failure";
  ASSERT_FALSE(dao.Inc(parent.ID, "have_children", 2));
  ASSERT_FALSE(dao.Dec(parent.ID, "have_children", 1));
  Issue got;
  ASSERT_FALSE(dao.Get(parent.ID, got));
  // 0 + 2 - 1 = 1. Had the first decrement gone below zero, the sum would not come to 1.
  EXPECT_EQ(got.HaveChildren, 1u);
  EXPECT_TRUE(dao.Inc(parent.ID, "summary", 1)) << "not a counter";

  Issue change;
  change.Summary = "p2";
  ASSERT_FALSE(dao.UpdateById(parent.ID, change));
  // The full record is read again because Update below writes every field: a partly filled record
  // would blank the others.
  ASSERT_FALSE(dao.Get(parent.ID, got));
  EXPECT_EQ(got.StatusKey, "open") << "an empty status is not written";
  EXPECT_EQ(got.Summary, "p2");
  got.StatusKey = "";
  ASSERT_FALSE(dao.Update(got));
  ASSERT_FALSE(dao.Get(parent.ID, got));
  EXPECT_EQ(got.StatusKey, "") << "the whole record is written";

  Issue filter;
  filter.Summary = "p2";
  std::int64_t n = 0;
  ASSERT_FALSE(dao.DeleteByWhere(filter, &n));
  EXPECT_EQ(n, 1);
}

TEST_P(Issues, AssistantListIsCachedPerIssue) {
  auto dao = GetIssueAssistantDao();
  for (std::uint64_t issue : {5u, 9u}) {
    IssueAssistant a;
    a.IssueID = issue;
    a.UserID = 3;
    ASSERT_FALSE(dao.Insert(a));
  }
  std::vector<IssueAssistant> list;
  // This read stores the one-row list, so the reads after the delete and the second insert show
  // whether each write drops it. As the key belongs to no module set, it cannot be found through
  // one.
  ASSERT_FALSE(dao.GetsByIssueId(5, list));
  EXPECT_EQ(list.size(), 1u);
  if (redis_on()) {
    EXPECT_EQ(Ttl("issue_assistant/GetsByIssueId/5"), kExpiration);
    EXPECT_TRUE(Members("issue_assistant").empty()) << "the key joins no module";
  }
  std::vector<std::uint64_t> ids;
  ASSERT_FALSE(dao.GetIdArrByUserID(3, ids));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{5, 9})) << "issue ids, not row ids";
  ASSERT_FALSE(dao.DeleteByIssueID(5));
  ASSERT_FALSE(dao.GetsByIssueId(5, list));
  EXPECT_TRUE(list.empty());
  IssueAssistant again;
  again.IssueID = 5;
  again.UserID = 4;
  ASSERT_FALSE(dao.Insert(again));
  ASSERT_FALSE(dao.GetsByIssueId(5, list));
  EXPECT_EQ(list.size(), 1u);
}

TEST_P(Issues, CommentsFiltersFollowsAndTheRecycleBin) {
  auto comments = GetIssueCommentDao();
  IssueComment parent;
  parent.IssueId = 1;
  parent.ProjectId = 1;
  ASSERT_FALSE(comments.Insert(parent));
  for (int i = 0; i < 25; ++i) {
    IssueComment r;
    r.IssueId = 1;
    r.ProjectId = 1;
    r.ReplyId = parent.ID;
    r.Content = std::to_string(i);
    ASSERT_FALSE(comments.Insert(r));
    // The caller moves the counter itself. The 25 checked below, after 25 inserts and 25
    // increments, shows that Insert leaves it alone.
    ASSERT_FALSE(comments.Inc(parent.ID, "reply_count", 1));
  }
  std::vector<IssueComment> page;
  ASSERT_FALSE(comments.GetsByReplyId(parent.ID, 0, 10, page));
  ASSERT_EQ(page.size(), 10u);
  EXPECT_EQ(page[0].Content, "24");
  // Pages count from 1, newest first: page 3 of 10 skips 20 replies, "24" to "5", and leaves "4"
  // to "0". Page 0 above reads as the first page, and a page size of 0 below means no limit.
  ASSERT_FALSE(comments.GetsByReplyId(parent.ID, 3, 10, page));
  ASSERT_EQ(page.size(), 5u);
  EXPECT_EQ(page[0].Content, "4");
  ASSERT_FALSE(comments.GetsByReplyId(parent.ID, 1, 0, page));
  EXPECT_EQ(page.size(), 25u);
  IssueComment got;
  ASSERT_FALSE(comments.Get(parent.ID, got));
  EXPECT_EQ(got.ReplyCount, 25u);
  std::int64_t n = 0;
  EXPECT_TRUE(comments.DeleteByMap({{"reply_id = 0 OR 1", 1}}, &n)) << "columns are checked";
  ASSERT_FALSE(comments.DeleteByMap({{"reply_id", parent.ID}}, &n));
  EXPECT_EQ(n, 25);

  auto filters = GetIssueFilterDao();
  for (auto [name, weight] : {std::pair{"x", 1}, std::pair{"y", 2}}) {
    IssueFilter f;
    f.UserID = 8;
    f.ProjectID = 2;
    f.Name = name;
    f.OrderWeight = weight;
    ASSERT_FALSE(filters.Insert(f));
  }
  std::vector<IssueFilter> fl;
  ASSERT_FALSE(filters.GetsByProjectIdOrderBy(2, "order_weight desc, id DESC", fl));
  ASSERT_EQ(fl.size(), 2u);
  EXPECT_EQ(fl[0].Name, "y");
  // Project 0 does not restrict the result: both filters belong to project 2 and are still found.
  ASSERT_FALSE(filters.GetsByUserID(8, 0, "name asc", fl));
  EXPECT_EQ(fl[0].Name, "x");
  ASSERT_FALSE(filters.GetsByUserID(8, 2, "nonsense desc; DROP TABLE issue_filter", fl));
  EXPECT_EQ(fl.size(), 2u) << "an order without a column of the record: unordered";

  auto follows = GetIssueFollowDao();
  for (std::uint64_t issue : {4u, 6u, 4u}) {
    IssueFollow f;
    f.UserID = 2;
    f.IssueID = issue;
    ASSERT_FALSE(follows.Insert(f));
  }
  std::vector<IssueFollow> fo;
  ASSERT_FALSE(follows.GetsByUserID(2, "", fo));
  ASSERT_EQ(fo.size(), 3u);
  EXPECT_GT(fo[0].ID, fo[1].ID) << "id descending by default";
  std::vector<std::uint64_t> among{99};
  ASSERT_FALSE(follows.GetFollowedAmong(2, {6, 9, 5}, among));
  EXPECT_EQ(among, std::vector<std::uint64_t>{6}) << "only the listed issues the user follows";
  ASSERT_FALSE(follows.GetFollowedAmong(3, {4, 6}, among));
  EXPECT_TRUE(among.empty()) << "another user's follows are not the caller's";
  among = {99};
  ASSERT_FALSE(follows.GetFollowedAmong(2, {}, among));
  EXPECT_TRUE(among.empty());
  ASSERT_FALSE(follows.DeleteByIssueIdArr(2, {}));
  ASSERT_FALSE(follows.GetsByIssueID(4, fo));
  EXPECT_EQ(fo.size(), 2u) << "a second follow is a second row; an empty list deleted nothing";
  ASSERT_FALSE(follows.DeleteByIssueID(2, 4, &n));
  EXPECT_EQ(n, 2);
  ASSERT_FALSE(follows.DeleteByIssueIdArr(2, {6}));
  std::vector<std::uint64_t> ids;
  ASSERT_FALSE(follows.GetIdArrByUserID(2, ids));
  EXPECT_TRUE(ids.empty());

  auto recycle = GetIssueRecycleDao();
  // n is still 2 from the follow deletion, so the 0 below shows that a failed delete resets it
  // too.
  EXPECT_TRUE(recycle.Delete(123, &n).IsNotFound());
  EXPECT_EQ(n, 0);
  IssueRecycle r;
  r.IssueID = 1;
  ASSERT_FALSE(recycle.Insert(r));
  ASSERT_FALSE(recycle.Delete(r.ID, &n));
  EXPECT_EQ(n, 1);
}

TEST_P(Issues, FollowedAmongIsHeldNearUpToItsBoundAndReadEachTimeAbove) {
  // User 7 follows issues 4, 6 and 4 again; user 8 follows issue 4 and one
  // issue more than the near cache holds; user 9 none.
  std::string rows = "(4, 7), (6, 7), (4, 7), (4, 8)";
  // The loop includes its upper bound, which makes kNearFollows + 1 rows, with ids from 1001 to
  // 1001 + kNearFollows. With issue 4 on top, user 8 is over the limit.
  for (std::uint64_t i = 0; i <= kNearFollows; ++i) rows += ", (" + std::to_string(1001 + i) + ", 8)";
  ASSERT_EQ(tdb().Execute("INSERT INTO issue_follow (issue_id, user_id) VALUES " + rows), "");
  NearDropAll();  // the rows went past the process's handle

  std::vector<std::string> statements;
  GlobalDB->SetTrace([&](const orm::TraceEvent& e) {
    if (e.sql.find("issue_follow") != std::string_view::npos) statements.emplace_back(e.sql);
  });
  struct Case {
    std::uint64_t user;
    std::vector<std::uint64_t> among, want;
  };
  const std::uint64_t last = 1001 + kNearFollows;
  const Case cases[] = {
      {7, {6, 9, 4}, {4, 4, 6}},  // one id per follow row
      {7, {4, 4}, {4, 4}},        // an issue listed twice counts once
      {7, {5}, {}},
      {9, {4, 6}, {}},
      {8, {4, 1001, last, 2}, {4, 1001, last}},
      {8, {last + 1}, {}},
  };
  auto follows = GetIssueFollowDao();
  // The first round may query and fills the near cache; only the second asserts on statements.
  // User 9 is covered as well: having no follows is an answer that is held, not a miss to be read
  // again.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      statements.clear();
      std::vector<std::uint64_t> got{99};
      ASSERT_FALSE(follows.GetFollowedAmong(c.user, c.among, got));
      // The order of the ids is not part of the contract, so they are sorted before comparing.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, c.want) << "user " << c.user << ", round " << round;
      if (round == 0) continue;
      if (c.user == 8) {
        // Too many follows to hold: each call asks for the listed issues only.
        ASSERT_EQ(statements.size(), 1u) << "user 8";
        EXPECT_NE(statements[0].find("issue_id IN"), std::string::npos) << statements[0];
      } else {
        // The message is evaluated only when the check fails, and then statements has a first
        // element to print.
        EXPECT_TRUE(statements.empty()) << "user " << c.user << " is held: " << statements[0];
      }
    }
  }

  // A write through the process's handle shows on the next call.
  IssueFollow f;
  f.UserID = 7;
  f.IssueID = 5;
  // User 7's follows are held by now, so seeing issue 5 next, and losing issue 6 after the delete,
  // requires both writes to drop or renew what is held.
  ASSERT_FALSE(follows.Insert(f));
  std::vector<std::uint64_t> got;
  ASSERT_FALSE(follows.GetFollowedAmong(7, {5, 6}, got));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::uint64_t>{5, 6}));
  ASSERT_FALSE(follows.DeleteByIssueID(7, 6));
  ASSERT_FALSE(follows.GetFollowedAmong(7, {5, 6}, got));
  EXPECT_EQ(got, std::vector<std::uint64_t>{5});
  GlobalDB->SetTrace(nullptr);
}

MORVANE_DAO_SUITE(Issues);

}  // namespace
}  // namespace morvane::dao
