#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dao/issue.hpp"
#include "global/database.hpp"
#include "service/issue_read_fixture.hpp"
#include "orm/json.hpp"
#include "records/issue.hpp"
#include "service/issue/issue_table.hpp"

namespace morvane::service {
namespace {

class IssueTableTest : public test::IssueReadTest {
 protected:
  IssueQuery Query(const model::User& user, std::uint64_t project) {
    IssueQuery q = GetIssueQuery(Caller(user, project));
    return q;
  }
  response::TableViewIssues Table(IssueQuery q) {
    response::TableViewIssues out;
    Error e = q.GetsByTableViewFilter(out);
    EXPECT_FALSE(e) << e.message();
    return out;
  }
  // The statements that `fn` ran, without their values.
  static std::vector<std::string> Traced(const std::function<void()>& fn) {
    std::vector<std::string> statements;
    GlobalDB->SetTrace([&](const orm::TraceEvent& e) { statements.emplace_back(e.sql); });
    fn();
    GlobalDB->SetTrace(nullptr);
    return statements;
  }
  // Whether one of them skips rows to its window.
  static bool ReadsAtOffset(const std::vector<std::string>& statements) {
    return std::any_of(statements.begin(), statements.end(),
                       [](const std::string& sql) { return sql.find(" OFFSET ") != std::string::npos; });
  }
  static std::vector<model::IssueCondition> Tree(const std::string& json) {
    std::vector<model::IssueCondition> tree;
    EXPECT_FALSE(orm::json::Decode(json, tree)) << json;
    return tree;
  }
};

TEST_F(IssueTableTest, PagesCarryThePreviousAndNextRows) {
  struct Case {
    std::uint64_t page, size;
    int previous;  // issue number, 0 for none
    int first, last;
    int next;
  };
  // 27 issues ascending by id.
  const std::vector<Case> cases{
      {1, 10, 0, 1, 10, 11}, {2, 10, 10, 11, 20, 21}, {3, 10, 20, 21, 27, 0},
      {0, 10, 0, 1, 10, 11},  // page 0 is page 1
      {1, 50, 0, 1, 27, 0},
  };
  for (const Case& c : cases) {
    IssueQuery q = Query(ada, p1.ID);
    q.QueryObj.Page = c.page;
    q.QueryObj.PageSize = c.size;
    q.QueryObj.OrderBy = "ID";
    q.QueryObj.Sort = "ASC";
    auto t = Table(q);
    SCOPED_TRACE("page " + std::to_string(c.page) + " size " + std::to_string(c.size));
    EXPECT_EQ(t.Total, 27);
    EXPECT_EQ(t.Page, c.page == 0 ? 1 : static_cast<std::int64_t>(c.page));
    EXPECT_EQ(t.PageSize, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(t.Previous.ID, c.previous ? IssueId(c.previous) : 0u);
    EXPECT_EQ(Ids(*t.List), Range(c.first, c.last));
    EXPECT_EQ(t.Next.ID, c.next ? IssueId(c.next) : 0u);
  }

  // A page beyond the end; a size off the list is served as 20.
  IssueQuery beyond = Query(ada, p1.ID);
  beyond.QueryObj.Page = 4;
  beyond.QueryObj.PageSize = 30;
  auto empty = Table(beyond);
  EXPECT_EQ(empty.PageSize, 20);
  EXPECT_TRUE(empty.List->empty());
  EXPECT_EQ(empty.Previous.ID, 0u);
  EXPECT_EQ(empty.Total, 27);
  // Twenty matching issues: page 3 of 10 is empty, and its window still
  // reaches the last issue, which is the previous row.
  IssueQuery edge = Query(ada, p1.ID);
  edge.QueryObj.FiltersJson = Tree(R"([{"name":"sprint_id","operator":"!=","value":"0","group":[]}])");
  edge.QueryObj.Page = 3;
  edge.QueryObj.PageSize = 10;
  edge.QueryObj.Sort = "asc";
  auto last = Table(edge);
  EXPECT_EQ(last.Total, 20);
  EXPECT_TRUE(last.List->empty());
  EXPECT_EQ(last.Previous.ID, IssueId(20));

  // Default order: id descending; the answer's JSON keeps its keys.
  auto first = Table(Query(ada, p1.ID));
  EXPECT_EQ(Ids(*first.List), Range(27, 8));
  const std::string json = orm::json::Encode(first);
  EXPECT_NE(json.find("\"pageSize\":20"), std::string::npos);
  EXPECT_NE(json.find("\"previous\":{\"id\":0"), std::string::npos) << json.substr(0, 200);
}

TEST_F(IssueTableTest, KeywordCategoryAndTreeNarrowTheProject) {
  IssueQuery q = Query(ada, p1.ID);
  q.QueryObj.KeyWord = "alpha";
  q.QueryObj.Sort = "asc";
  auto alpha = Table(q);
  EXPECT_EQ(Ids(*alpha.List), (std::vector<std::uint64_t>{IssueId(5), IssueId(10), IssueId(15), IssueId(20), IssueId(25)}));

  q.QueryObj.KeyWord = "P1-2";  // in the number only: P1-2 and P1-20 to P1-27
  EXPECT_EQ(Table(q).Total, 9);

  // Wildcards and quotes are ordinary characters of a bound value.
  for (const char* text : {"%", "_", "' OR 1=1 -- ", "\\"}) {
    q.QueryObj.KeyWord = text;
    EXPECT_EQ(Table(q).Total, 0) << text;
  }

  // The category "warm" (red, blue): issues with label lists 0 and 2 mod 4.
  q.QueryObj.KeyWord.clear();
  q.QueryObj.CategoryID = warm.ID;
  std::vector<std::uint64_t> warm_ids;
  for (int i = 1; i <= 27; ++i)
    if (i % 4 == 0 || i % 4 == 2) warm_ids.push_back(IssueId(i));
  q.QueryObj.PageSize = 50;
  EXPECT_EQ(Ids(*Table(q).List), warm_ids) << "JSON_OVERLAPS";
  GlobalConfig.Mysql.Version = 5.7;
  EXPECT_EQ(Ids(*Table(q).List), warm_ids) << "ORed JSON_CONTAINS";
  GlobalConfig.Mysql.Version = 10.11;
  q.QueryObj.CategoryID = empty_category.ID;
  auto none = Table(q);
  EXPECT_EQ(none.Total, 0);
  EXPECT_TRUE(none.List->empty());

  // A tree with an "or" stays inside the project and the keyword.
  q.QueryObj.CategoryID = 0;
  q.QueryObj.KeyWord = "alpha";
  q.QueryObj.FiltersJson = Tree(R"([{"logic":"and","name":"status_key","operator":"=","value":"done","group":[]},
                                   {"logic":"or","name":"type_key","operator":"=","value":"bug","group":[]}])");
  auto tree = Table(q);
  // alpha issues 5 (doing, task), 10 (todo, bug), 15 (done, task), 20 (doing, bug), 25 (todo, task)
  EXPECT_EQ(Ids(*tree.List), (std::vector<std::uint64_t>{IssueId(10), IssueId(15), IssueId(20)}));
  EXPECT_EQ(tree.Total, 3);
}

TEST_F(IssueTableTest, SortColumnsAndDirectionsAreChecked) {
  IssueQuery q = Query(ada, p1.ID);
  q.QueryObj.OrderBy = "Weight";
  q.QueryObj.Sort = "DESC";
  q.QueryObj.PageSize = 10;
  EXPECT_EQ(Ids(*Table(q).List), Range(1, 10)) << "weight 100 - i, highest first";

  // Ties of a non-unique column are broken by id in the same direction.
  q.QueryObj.OrderBy = "status_key";
  q.QueryObj.Sort = "asc";
  q.QueryObj.PageSize = 50;
  auto by_status = Table(q);
  std::vector<std::uint64_t> expected;
  for (int rest : {2, 0, 1})  // doing, done, todo
    for (int i = 1; i <= 27; ++i)
      if (i % 3 == rest) expected.push_back(IssueId(i));
  EXPECT_EQ(Ids(*by_status.List), expected);

  struct Bad {
    const char* order_by;
    const char* sort;
    const char* detail;
  };
  for (const Bad& b : {Bad{"title", "", "order_by not allow"}, Bad{"id; drop table issue", "", "order_by not allow"},
                       Bad{"id", "down", "sort not allow"}, Bad{"summary", "asc, id", "sort not allow"}}) {
    IssueQuery bad = Query(ada, p1.ID);
    bad.QueryObj.OrderBy = b.order_by;
    bad.QueryObj.Sort = b.sort;
    response::TableViewIssues out;
    Error e = bad.GetsByTableViewFilter(out);
    ASSERT_TRUE(e) << b.order_by;
    EXPECT_EQ(e.key(), "ParamError");
    EXPECT_EQ(e.message(), b.detail);
    EXPECT_EQ(e.separator(), ": ");
  }
}

// Every window of the table is the slice of the whole ordered list that the
// mapper reads at once (ORDER BY the column, then id): for sorts with and
// without ties, narrowed lists, the last partial page, a page past the end,
// within a project and over the caller's projects.
TEST_F(IssueTableTest, WindowsAreSlicesOfTheWholeOrderedList) {
  struct Narrowing {
    const char* name;
    std::string keyword;
    std::uint64_t category;
    const char* tree;
    std::function<bool(const model::Issue&)> keeps;
  };
  const std::vector<Narrowing> narrowings{
      {"all", "", 0, "", [](const model::Issue&) { return true; }},
      {"keyword", "alpha", 0, "", [](const model::Issue& i) { return i.Summary.find("alpha") != std::string::npos; }},
      {"category", "", warm.ID, "",
       [this](const model::Issue& i) {
         for (std::uint64_t label : i.LabelIdArr.items())
           if (label == red.ID || label == blue.ID) return true;
         return false;
       }},
      {"tree", "", 0,
       R"([{"logic":"and","name":"status_key","operator":"!=","value":"done","group":[]},
           {"logic":"or","name":"type_key","operator":"=","value":"bug","group":[]}])",
       [](const model::Issue& i) { return i.StatusKey != "done" || i.TypeKey == "bug"; }},
  };
  // Sorts read through an index on the project and the column (weight,
  // status_key, priority_key, created_at, updated_at) and sorts without one;
  // priority_key is the same on every row, updated_at nearly so, sprint_id
  // takes three values and level one (ties that id breaks). A window read
  // again finds its start from its first row where the sort is by id or an
  // integer column that holds no NULL ("keyed"); the others, which may hold
  // NULL or compare as texts, are read at their offset every time.
  struct Order {
    orm::Sort sort;
    bool keyed;
  };
  const std::vector<Order> sorts{
      {{"id", "asc"}, true},          {{"id", "desc"}, true},          {{"weight", "asc"}, true},
      {{"weight", "desc"}, true},     {{"status_key", "desc"}, false}, {{"status_key", "asc"}, false},
      {{"priority_key", "asc"}, false}, {{"updated_at", "desc"}, false}, {{"sprint_id", "asc"}, true},
      {{"sprint_id", "desc"}, true},  {{"level", "asc"}, true},        {{"summary", "asc"}, false},
      {{"created_at", "desc"}, false}};
  struct Page {
    std::uint64_t page, size;
  };
  const std::vector<Page> pages{{1, 10}, {2, 10}, {3, 10}, {4, 10}, {2, 20}, {1, 50}};
  struct Scope {
    const model::User* user;
    std::uint64_t project;
    std::vector<std::uint64_t> projects;
  };
  const std::vector<Scope> scopes{{&ada, p1.ID, {p1.ID}}, {&bob, 0, {p1.ID, p2.ID}}};

  for (const Scope& scope : scopes) {
    for (const auto& [sort, keyed] : sorts) {
      auto whole_query = orm::From<model::Issue>(*GlobalDB);
      whole_query.Where(orm::Cond::In(IssueColumn("project_id"),
                                      std::vector<orm::Value>(scope.projects.begin(), scope.projects.end())));
      OrderIssues(whole_query, sort);
      std::vector<model::Issue> whole;
      ASSERT_FALSE(whole_query.Find(whole));
      for (const Narrowing& n : narrowings) {
        std::vector<std::uint64_t> kept;
        for (const model::Issue& i : whole)
          if (n.keeps(i)) kept.push_back(i.ID);
        // The offsets whose start a read has found: a window is read from its
        // offset the first time, and from its start whatever its size after.
        std::set<std::uint64_t> started;
        for (const Page& p : pages) {
          IssueQuery q = Query(*scope.user, scope.project);
          q.QueryObj.OrderBy = sort.column;
          q.QueryObj.Sort = sort.direction;
          q.QueryObj.KeyWord = n.keyword;
          q.QueryObj.CategoryID = n.category;
          if (*n.tree) q.QueryObj.FiltersJson = Tree(n.tree);
          q.QueryObj.Page = p.page;
          q.QueryObj.PageSize = p.size;
          SCOPED_TRACE(std::string(n.name) + " by " + sort.column + " " + sort.direction + ", page " +
                       std::to_string(p.page) + " of " + std::to_string(p.size) + ", project " +
                       std::to_string(scope.project));
          const std::size_t first = (p.page - 1) * p.size;
          const std::size_t end = std::min(kept.size(), first + p.size);
          const std::vector<std::uint64_t> list =
              first < kept.size() ? std::vector<std::uint64_t>(kept.begin() + first, kept.begin() + end)
                                  : std::vector<std::uint64_t>{};
          // From page 2 on the window starts one row before the page.
          const std::uint64_t offset = first == 0 ? 0 : first - 1;
          // Each page is read twice, so that a keyed sort reads it from its start.
          for (int read = 1; read <= 2; ++read) {
            SCOPED_TRACE("read " + std::to_string(read));
            response::TableViewIssues t;
            const std::vector<std::string> statements = Traced([&] { t = Table(q); });
            EXPECT_EQ(t.Total, static_cast<std::int64_t>(kept.size()));
            EXPECT_EQ(Ids(*t.List), list);
            EXPECT_EQ(t.Previous.ID, first > 0 && first <= kept.size() ? kept[first - 1] : 0u);
            EXPECT_EQ(t.Next.ID, end < kept.size() && first < kept.size() ? kept[end] : 0u);
            if (offset > 0) {
              EXPECT_EQ(ReadsAtOffset(statements), !keyed || !started.count(offset));
              started.insert(offset);
            }
          }
        }
      }
    }
  }
}

// A window's remembered start counts only for the very statement and values
// that found it and only until the issue table is written here: after a
// write, an insert before the window or an update that moves a row across
// it, the next read skips to the window's offset again and shows the write.
TEST_F(IssueTableTest, AWriteHereSendsTheNextReadBackToTheOffset) {
  auto page_two = [&](const std::string& order_by, const std::string& keyword) {
    IssueQuery q = Query(ada, p1.ID);
    q.QueryObj.OrderBy = order_by;
    q.QueryObj.KeyWord = keyword;
    q.QueryObj.Page = 2;
    q.QueryObj.PageSize = 10;
    return q;
  };
  struct Read {
    std::vector<std::uint64_t> list;
    bool at_offset;
  };
  auto read = [&](const IssueQuery& q) {
    response::TableViewIssues t;
    const bool at_offset = ReadsAtOffset(Traced([&] { t = Table(q); }));
    return Read{Ids(*t.List), at_offset};
  };

  // By id, newest first: issues 17 to 8, then from their start.
  EXPECT_TRUE(read(page_two("id", "")).at_offset);
  Read again = read(page_two("id", ""));
  EXPECT_EQ(again.list, Range(17, 8));
  EXPECT_FALSE(again.at_offset);
  // The same statement with another keyword has its own start.
  EXPECT_TRUE(read(page_two("id", "Issue")).at_offset);

  // A new issue puts every row one place further.
  model::Issue added;
  added.ProjectId = static_cast<std::int64_t>(p1.ID);
  added.Summary = "Issue 28";
  added.TypeKey = "task";
  ASSERT_FALSE(GlobalDB->Insert(added));
  Read after = read(page_two("id", ""));
  EXPECT_TRUE(after.at_offset);
  EXPECT_EQ(after.list, Range(18, 9));

  // By weight (100 - i) descending: issues 11 to 20; issue 1 moves from page
  // one to the far end through the issue data-access object.
  EXPECT_EQ(read(page_two("weight", "")).list, Range(11, 20));
  EXPECT_FALSE(read(page_two("weight", "")).at_offset);
  ASSERT_FALSE(dao::GetIssueDao().UpdateByMap(IssueId(1), {{"weight", -5}}));
  after = read(page_two("weight", ""));
  EXPECT_TRUE(after.at_offset);
  EXPECT_EQ(after.list, Range(12, 21));
}

TEST_F(IssueTableTest, WithoutAProjectTheCallersProjectsAreTheScope) {
  IssueQuery q = Query(ada, 0);
  q.QueryObj.PageSize = 50;
  EXPECT_EQ(Table(q).Total, 27) << "ada belongs to project one only";
  EXPECT_EQ(Table(Query(bob, 0)).Total, 30);
  auto nobody = Table(Query(carol, 0));
  EXPECT_EQ(nobody.Total, 0);
  EXPECT_TRUE(nobody.List->empty());
  IssueQuery manager = Query(carol, 0);
  manager.Caller.unrestricted = true;
  EXPECT_EQ(Table(manager).Total, 30);
}

TEST_F(IssueTableTest, SavedFilterCountsOnTheProject) {
  model::IssueFilter f;
  f.Conditions.items() = Tree(R"([{"logic":"and","name":"status_key","operator":"=","value":"todo","group":[]}])");
  IssueQuery q = Query(ada, p1.ID);
  EXPECT_EQ(q.GetCountByFilter(f), 9);
  EXPECT_EQ(Query(ada, p2.ID).GetCountByFilter(f), 3);
  EXPECT_EQ(Query(ada, 0).GetCountByFilter(f), 0);
  EXPECT_EQ(q.GetCountByFilter(model::IssueFilter{}), 27) << "no conditions: every issue of the project";
}

TEST_F(IssueTableTest, SubtaskViewNestsChildrenToAnyDepth) {
  IssueQuery q = Query(ada, p1.ID);
  q.SubtaskViewQueryObj.OrderBy = "id";
  q.SubtaskViewQueryObj.Sort = "asc";
  std::vector<response::IssueSubtaskTree> roots;
  ASSERT_FALSE(q.GetsBySubtaskViewFilter(roots));
  ASSERT_EQ(roots.size(), 24u);
  ASSERT_EQ(roots[0].ID, IssueId(1));
  ASSERT_EQ(roots[0].Children->size(), 1u);
  const auto& two = (*roots[0].Children)[0];
  EXPECT_EQ(two.ID, IssueId(2));
  ASSERT_EQ(two.Children->size(), 1u);
  const auto& three = (*two.Children)[0];
  ASSERT_EQ(three.Children->size(), 1u);
  EXPECT_EQ((*three.Children)[0].ID, IssueId(4));
  EXPECT_TRUE((*three.Children)[0].Children->empty());
  EXPECT_EQ(roots[1].ID, IssueId(5));

  // With a sprint as the data range, a subtask whose parent lies in another
  // sprint is left out.
  Sql("UPDATE issue SET master_id = " + std::to_string(IssueId(1)) + " WHERE id = " + std::to_string(IssueId(11)));
  IssueQuery in_sprint = Query(ada, p1.ID);
  in_sprint.SubtaskViewQueryObj.DataRange = std::to_string(sprint2.ID);
  ASSERT_FALSE(in_sprint.GetsBySubtaskViewFilter(roots));
  EXPECT_EQ(Ids(roots), Range(20, 12));

  IssueQuery no_project = Query(ada, 0);
  Error e = no_project.GetsBySubtaskViewFilter(roots);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "project_id required");
  IssueQuery bad = Query(ada, p1.ID);
  bad.SubtaskViewQueryObj.OrderBy = "title";
  EXPECT_EQ(bad.GetsBySubtaskViewFilter(roots).message(), "order_by not allow");
}

TEST_F(IssueTableTest, GroupViewFilesIssuesUnderSprintsOrModules) {
  IssueQuery q = Query(ada, p1.ID);
  q.GroupViewQueryObj.Sort = "asc";
  std::vector<response::IssueGroup> groups;
  ASSERT_FALSE(q.GetsByGroupViewFilter(groups));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].Name, "sprint one") << "highest order weight first";
  EXPECT_EQ(groups[0].Type, "sprint");
  EXPECT_EQ(groups[0].ID, std::to_string(sprint1.ID));
  EXPECT_EQ(groups[0].CreatedAtText, "2023-11-14 22:13:20");
  EXPECT_EQ(groups[0].CreateByUser.ID, ada.ID);
  EXPECT_EQ(Ids(*groups[0].Children), Range(1, 10));
  EXPECT_EQ(Ids(*groups[1].Children), Range(11, 20)) << "issues without a sprint are in no group";
  EXPECT_NE(orm::json::Encode(groups[0]).find("\"Children\":["), std::string::npos);

  IssueQuery by_module = Query(ada, p1.ID);
  by_module.GroupViewQueryObj.GroupBy = "module";
  by_module.GroupViewQueryObj.OrderBy = "weight";
  by_module.GroupViewQueryObj.Sort = "asc";
  ASSERT_FALSE(by_module.GetsByGroupViewFilter(groups));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].Name, "module one");
  EXPECT_EQ(Ids(*groups[0].Children), (std::vector<std::uint64_t>{IssueId(27), IssueId(24), IssueId(21), IssueId(18),
                                                                 IssueId(15), IssueId(12), IssueId(9), IssueId(6),
                                                                 IssueId(3)}));

  by_module.GroupViewQueryObj.DataRange = "sprint";
  ASSERT_FALSE(by_module.GetsByGroupViewFilter(groups));
  EXPECT_EQ(groups[0].Type, "sprint") << "data_range \"sprint\" forces the sprint grouping";

  IssueQuery by_label = Query(ada, p1.ID);
  by_label.GroupViewQueryObj.GroupBy = "label";
  ASSERT_FALSE(by_label.GetsByGroupViewFilter(groups));
  EXPECT_TRUE(groups.empty());
  ASSERT_FALSE(Query(ada, p2.ID).GetsByGroupViewFilter(groups));
  EXPECT_TRUE(groups.empty()) << "a project without sprints";
}

}  // namespace
}  // namespace morvane::service
