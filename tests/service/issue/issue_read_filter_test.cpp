/*
 * Checks what a caller gets back from saved issue filters, display field choices and autocomplete
 * searches, with rows written to the database beforehand. The helper class stores filters and
 * fields and turns answers into lists of names, so that one comparison checks content and order at
 * once. Rows are stored first, the field dictionary is loaded next where it is needed, and the
 * service call comes last. What a user may see hangs on membership: carol finds no shared filter
 * until she is given a role in project one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "service/issue_read_fixture.hpp"
#include "orm/json.hpp"
#include "records/project.hpp"
#include "records/user.hpp"
#include "service/issue/issue_display.hpp"
#include "service/issue/issue_filter.hpp"
#include "service/issue/issue_search.hpp"

namespace morvane::service {
namespace {

class IssueReadFilterTest : public test::IssueReadTest {
 protected:
  // Stores a filter for owner, in project one unless another project id is given. CreatedAt is a
  // fixed moment, so that its written form can be compared.
  model::IssueFilter Filter(const model::User& owner, const std::string& name, const std::string& scope,
                            const std::string& share, std::uint64_t weight, std::uint64_t project = 0) {
    model::IssueFilter f;
    f.UserID = owner.ID;
    f.ProjectID = project ? project : p1.ID;
    f.Name = name;
    f.ShareScope = scope;
    f.ShareObj = share;
    f.OrderWeight = static_cast<std::int64_t>(weight);
    f.CreatedAt = 1700000000;
    return Put(f);
  }
  // Keeps the order of the answer. The service calls return a value that tests false on success,
  // so EXPECT_FALSE reports a failed read.
  std::vector<std::string> ProjectFilters(const model::User& user) {
    std::vector<model::IssueFilter> out;
    EXPECT_FALSE(GetUserProjectFilters(user.ID, p1.ID, "order_weight desc", out));
    std::vector<std::string> names;
    for (const auto& f : out) names.push_back(f.Name);
    return names;
  }
  // order is the direction and sort the column. Project id 0 does not narrow the list to one
  // project; the sort test relies on this, as one of ada's three filters lies in project two.
  std::vector<std::string> OwnFilters(const model::User& user, const char* order, const char* sort) {
    std::vector<model::IssueFilter> out;
    EXPECT_FALSE(GetUserFilters(user.ID, 0, order, sort, 0, out));
    std::vector<std::string> names;
    for (const auto& f : out) names.push_back(f.Name);
    return names;
  }
  model::DictFieldMain Field(const std::string& name) {
    model::DictFieldMain f;
    f.Name = name;
    f.IsSystem = 1;
    return Put(f);
  }
  static std::vector<std::string> Names(const DisplayFieldList& fields) {
    std::vector<std::string> names;
    for (const auto& f : fields) names.push_back(f->Name);
    return names;
  }
};

TEST_F(IssueReadFilterTest, ProjectFiltersListSharedOnesBeforeOwnOnes) {
  // ShareObj is cut at commas and compared piece by piece, blanks included. In blank, carol's id
  // is a whole piece, while ada's follows a space and so does not match.
  const std::string listed = std::to_string(carol.ID) + ",12";
  const std::string blank = std::to_string(carol.ID) + ", " + std::to_string(ada.ID);
  Filter(bob, "to carol and 12", "uid", listed, 5);
  Filter(bob, "with a blank", "uid", blank, 4);
  Filter(bob, "whole project", "project", "", 3);
  // The highest weight of all, yet neither carol nor ada gets it: without a share scope a filter
  // stays with its owner.
  Filter(bob, "private", "", "", 9);
  Filter(ada, "ada's own", "project", "", 1);
  EXPECT_TRUE(ProjectFilters(carol).empty()) << "nothing is shared with one who cannot see the project";
  Member(p1.ID, carol.ID);
  EXPECT_EQ(ProjectFilters(carol), (std::vector<std::string>{"to carol and 12", "with a blank", "whole project", "ada's own"}));
  EXPECT_EQ(ProjectFilters(ada), (std::vector<std::string>{"whole project", "ada's own"}))
      << "\" " << ada.ID << "\" is not a piece equal to ada's id; her own filter comes once, last";
  // Shared filters come before bob's own whatever the weights: ada's is first with weight 1, then
  // his own by falling weight, 9, 5, 4, 3.
  EXPECT_EQ(ProjectFilters(bob), (std::vector<std::string>{"ada's own", "private", "to carol and 12", "with a blank",
                                                           "whole project"}));
}

TEST_F(IssueReadFilterTest, OwnFiltersAreSortedByACheckedColumn) {
  // Stored in the order b, c, a, so that sorting by id and by name, up and down, gives four
  // different lists.
  Filter(ada, "b", "", "", 0);
  Filter(ada, "c", "", "", 0, p2.ID);
  Filter(ada, "a", "", "", 0);
  Filter(bob, "bob's", "", "", 0);
  EXPECT_EQ(OwnFilters(ada, "", ""), (std::vector<std::string>{"a", "c", "b"})) << "id descending";
  EXPECT_EQ(OwnFilters(ada, "", "name"), (std::vector<std::string>{"a", "b", "c"})) << "a column alone: ascending";
  EXPECT_EQ(OwnFilters(ada, "DESC", "name"), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(OwnFilters(ada, "asc", ""), (std::vector<std::string>{"b", "c", "a"})) << "a direction alone: by id";
  // An unknown column is replaced by id. It still counts as a column given without a direction, so
  // the order is ascending, not the descending one of two empty arguments.
  EXPECT_EQ(OwnFilters(ada, "", "name; drop table issue"), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(OwnFilters(ada, "up", "name"), (std::vector<std::string>{"c", "b", "a"})) << "an unknown direction: desc";

  std::vector<model::IssueFilter> in_project;
  // Asking for one project also shows the filled-in texts: the project's name, and 1700000000
  // written as a UTC time.
  ASSERT_FALSE(GetUserFilters(ada.ID, p2.ID, "", "", 0, in_project));
  ASSERT_EQ(in_project.size(), 1u);
  EXPECT_EQ(in_project[0].ProjectName, "Project TWO");
  EXPECT_EQ(in_project[0].CreatedAtText, "2023-11-14 22:13:20");
}

TEST_F(IssueReadFilterTest, DisplayFieldsByProjectAndUser) {
  for (const char* name : {"summary", "type_key", "status_key", "priority_key", "due_date_time", "weight", "budget"})
    Field(name);
  // The fields are answered from the dictionary in memory, so it is loaded once the seven rows are
  // stored and before the first case.
  LoadDictFields();
  // project and user are the stored lists, shown is the expected answer. An empty user list writes
  // no row, and an empty project list writes one only when it is imposed.
  struct Case {
    const char* what;
    bool imposed;
    std::vector<std::string> project, user;
    std::vector<std::string> shown;
  };
  const std::vector<std::string> defaults{"type_key", "priority_key", "summary", "status_key", "due_date_time"};
  // An imposed project list beats the member's, but an imposed empty one leads to the defaults,
  // not back to the member's budget. A name without a field is dropped, while a repeated name is
  // kept.
  const std::vector<Case> cases{
      {"no rows", false, {}, {}, defaults},
      {"the member's list", false, {"weight"}, {"budget", "summary"}, {"budget", "summary"}},
      {"imposed", true, {"weight"}, {"budget"}, {"weight"}},
      {"imposed but empty", true, {}, {"budget"}, defaults},
      {"one empty name", false, {}, {""}, defaults},
      {"a gone name and a repeat", false, {}, {"summary", "gone", "summary"}, {"summary", "summary"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both tables are emptied, or a case without rows would read those of the case before.
    Sql("DELETE FROM project_option");
    Sql("DELETE FROM user_project_option");
    if (c.imposed || !c.project.empty()) {
      model::ProjectOption o;
      o.ProjectID = p1.ID;
      // 1 turns the member's own list off, 2 leaves it in force.
      o.IsDisableUserCustomDisplayField = c.imposed ? 1 : 2;
      o.DisplayFields = model::JsonStrArr(c.project);
      Put(o);
    }
    if (!c.user.empty()) {
      model::UserProjectOption u;
      u.UserID = ada.ID;
      u.ProjectID = p1.ID;
      u.DisplayFields = model::JsonStrArr(c.user);
      Put(u);
    }
    DisplayFieldList shown, hidden;
    GetDisplayFields(ada.ID, p1.ID, shown, hidden);
    EXPECT_EQ(Names(shown), c.shown);
    // A repeat counts once: with summary shown twice, distinct holds one name and 7 - 1 = 6 fields
    // have to be hidden.
    const std::set<std::string> distinct(c.shown.begin(), c.shown.end());
    EXPECT_EQ(hidden.size(), 7u - distinct.size()) << "every field is shown or hidden";
    for (const auto& h : hidden)
      EXPECT_EQ(std::count(c.shown.begin(), c.shown.end(), h->Name), 0) << h->Name << " shown and hidden";
  }
}

TEST_F(IssueReadFilterTest, AutocompleteFindsSubstringsInTheCallersProjects) {
  Sql("UPDATE issue SET description = 'needle in 100% of_cases' WHERE id = " + std::to_string(IssueId(3)));
  Sql("UPDATE issue SET description = 'needle elsewhere' WHERE id = " + std::to_string(others[0].ID));
  std::vector<response::IssueInfo> found;
  ASSERT_FALSE(GetIssueAutoComplete(Caller(ada), "needle", 10, {}, found));
  EXPECT_EQ(Ids(found), std::vector<std::uint64_t>{IssueId(3)}) << "project two's issue is not ada's";
  ASSERT_FALSE(GetIssueAutoComplete(Caller(ada), "0% of_", 10, {}, found));
  EXPECT_EQ(found.size(), 1u) << "percent and underscore are plain characters";
  // As a wildcard, the percent would let this match the stored 100%; as plain text the 1 is
  // followed by a 0 and nothing fits. found is reused, so each call has to replace what the last
  // one left.
  ASSERT_FALSE(GetIssueAutoComplete(Caller(ada), "1%", 10, {}, found));
  EXPECT_TRUE(found.empty());
  // Here the sort pair names the column first and then the direction. The text may match the start
  // of a longer number, which is why issue 2 is not alone.
  ASSERT_FALSE(GetIssueAutoComplete(Caller(ada), "p1-2", 10, {"id", "asc"}, found));
  EXPECT_EQ(found.size(), 9u) << "the number's collation ignores case";
  EXPECT_EQ(found.front().ID, IssueId(2));
  ASSERT_FALSE(GetIssueAutoComplete(Caller(carol), "Issue", 10, {}, found));
  EXPECT_TRUE(found.empty());

  std::vector<response::ProjectMainResponse> projects;
  ASSERT_FALSE(GetProjectAutoComplete(Caller(ada), "Project", 10, {}, projects));
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].ID, p1.ID);
  ASSERT_FALSE(GetProjectAutoComplete(Caller(carol), "Project", 10, {}, projects));
  EXPECT_TRUE(projects.empty());

  // Both files lie in project one and match needle; the non-zero DeletedAt is what keeps the
  // second out.
  model::ProjectFile live, binned;
  live.ProjectID = p1.ID;
  live.Name = "plan needle.md";
  live.Uuid = "u-live";
  live.Size = 2048;
  live.CreateById = ada.ID;
  Put(live);
  binned.ProjectID = p1.ID;
  binned.Name = "old needle.md";
  binned.Uuid = "u-binned";
  binned.DeletedAt = 1700000000;
  Put(binned);
  std::vector<response::ProjectFileInfo> files;
  ASSERT_FALSE(GetDocumentAutoComplete(Caller(ada), "needle", 10, {}, files));
  ASSERT_EQ(files.size(), 1u) << "the recycle bin is not searched";
  EXPECT_EQ(files[0].Name, "plan needle.md");
  EXPECT_EQ(files[0].SizeText, "2.00KB");
  EXPECT_EQ(files[0].CreateByUser.ID, ada.ID);
  ASSERT_FALSE(GetDocumentAutoComplete(Caller(carol), "needle", 10, {}, files));
  EXPECT_TRUE(files.empty());

  // 25 matches against a limit of 10, so the answer has to be cut.
  for (int i = 0; i < 25; ++i) PutUser("many" + std::to_string(i));
  std::vector<response::UserFormatted> users;
  ASSERT_FALSE(GetUserAutoComplete(ContactViewerOf(0, true), "many", 10, {}, users));
  ASSERT_EQ(users.size(), 10u);
  EXPECT_EQ(users[0].Username, "many0");
  // The password key stays in the JSON, but its value is blank.
  EXPECT_EQ(morvane::orm::json::Put(users[0]).at("password"), "");
  ASSERT_FALSE(GetUserAutoComplete(ContactViewerOf(0, true), "bob@example", 10, {}, users));
  ASSERT_EQ(users.size(), 1u) << "by e-mail";
  EXPECT_EQ(users[0].ID, bob.ID);
}

}  // namespace
}  // namespace morvane::service
