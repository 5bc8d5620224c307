/*
 * Seeds nine activity rows in a fresh database and checks what GetActivities counts, lists, orders
 * and formats for a given caller and query. SetUp writes the users, projects and rows; the tests
 * then pass an ActivityCaller and an ActivitiesQuery and compare the total and the ids of the
 * page. The expected ids are positions in the seed table, so its order is part of the
 * expectations. Formatting is checked on listed rows and by calling FormatActivity directly, and
 * the last test checks the naming helpers without a database.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orm/json.hpp"
#include "service/activity/activity.hpp"
#include "service/activity_fixture.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {
namespace {

using Ids = std::vector<std::uint64_t>;

// Stored form of a change list: field_text is empty here and filled in when the row is read. The
// second entry has a name with an underscore and no values, so it shows a field name translated
// with nothing to label beside it.
constexpr const char* kArchivedDetail =
    R"([{"id":0,"field":"archived","field_text":"","before":[{"id":0,"text":"2","color":"","bg_color":"","link":""}],)"
    R"("after":[{"id":0,"text":"1","color":"","bg_color":"","link":""}]},)"
    R"({"id":0,"field":"status_key","field_text":"","before":[],"after":[]}])";
constexpr const char* kSprintDetail =
    R"([{"id":0,"field":"status","field_text":"","before":[{"id":0,"text":"1","color":"","bg_color":"","link":""}],)"
    R"("after":[{"id":0,"text":"9","color":"","bg_color":"","link":""}]}])";

class ActivityStreamTest : public test::ActivityDbTest {
 protected:
  void SetUp() override {
    test::ActivityDbTest::SetUp();
    PutUser(1, "alice");
    PutUser(2, "bob");
    for (std::uint64_t id : {3u, 5u, 7u}) {
      model::Project p;
      p.ID = id;
      p.Name = "Project " + std::to_string(id);
      p.Key = "P" + std::to_string(id);
      Put(p);
    }
    struct Seed {
      std::uint64_t user, project;
      const char* module;
      const char* catalog;
      const char* title;
      std::uint64_t obj;
      const char* detail;
      const char* created;
    };
    // Position gives the id, 1 to 9, and the created times rise with it, so newest first means 9
    // down to 1. Row 3 has user 0, rows 6 and 7 belong to no project, row 5 sits in project 7, and
    // row 8 keeps a blank at the end of its module. A row put in between would shift the ids the
    // tests name.
    const Seed seeds[] = {
        {1, 3, "issue", "IssueAdd", "Fix login", 10, "", "2024-01-01 10:00:00"},
        {1, 5, "project", "ProjectUpdate", "Beta", 5, kArchivedDetail, "2024-01-02 10:00:00"},
        {0, 3, "issue", "IssueAdd", "ghost", 10, "", "2024-01-03 10:00:00"},
        {2, 3, "issue", "IssueComment", "Fix login", 10, "A comment text", "2024-01-04 10:00:00"},
        {2, 7, "issue", "IssueAdd", "Secret", 11, "", "2024-01-05 10:00:00"},
        {1, 0, "ProjectFilter", "FilterAdd", "My filter", 1, "", "2024-01-06 10:00:00"},
        {2, 0, "ProjectFilter", "FilterAdd", "Other filter", 2, "", "2024-01-07 10:00:00"},
        {1, 3, "ProjectModule ", "ModuleAdd", "100% done", 4, "", "2024-01-08 10:00:00"},
        {1, 3, "ProjectSprint", "SprintUpdate", "S1", 6, kSprintDetail, "2024-01-09 10:00:00"},
    };
    for (const Seed& s : seeds) {
      model::MainActivity row;
      row.UserID = s.user;
      row.ProjectID = s.project;
      row.Module = s.module;
      row.Catalog = s.catalog;
      row.Title = s.title;
      row.ObjID = s.obj;
      row.Detail = s.detail;
      // Put takes the row by value, so the copy it returns is needed: it holds the id that the
      // UPDATE below binds.
      row = Put(row);
      orm::Error e = GlobalDB->Exec("UPDATE main_activity SET created_at = ? WHERE id = ?",
                                    {utils::GetDateTimeToUnixStamp(s.created, "YmdHis"), row.ID});
      ASSERT_FALSE(e) << e.message();
    }
  }

  ActivityCaller Admin() {
    ActivityCaller c;
    c.UserID = 1;
    c.Lang = "en";
    c.AllProjects = true;
    return c;
  }

  static std::vector<std::uint64_t> IdsOf(const response::Activities& page) {
    std::vector<std::uint64_t> ids;
    if (page.List)
      for (const auto& a : *page.List) ids.push_back(a.ID);
    return ids;
  }
};



TEST_F(ActivityStreamTest, FiltersOrderAndPaging) {
  // `total` counts the matching rows before paging, `ids` is the page in order. They differ where
  // row 3 matches: for issue 10 rows 1, 3 and 4 are counted, but only 4 and 1 are listed.
  struct Case {
    const char* name;
    std::function<void(model::ActivitiesQuery&)> set;
    std::int64_t total;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {"defaults: newest first, rows without a user counted but not listed", [](auto&) {}, 9,
       {9, 8, 7, 6, 5, 4, 2, 1}},
      {"a column of the table ascending",
       [](auto& q) {
         q.Order = "created_at";
         q.Sort = "ASC";
       },
       9, {1, 2, 4, 5, 6, 7, 8, 9}},
      {"an unknown column or direction gives the default order",
       [](auto& q) {
         q.Order = "title; drop table main_activity";
         q.Sort = "sideways";
       },
       9, {9, 8, 7, 6, 5, 4, 2, 1}},
      {"second page of two", [](auto& q) { q.PageSize = 2, q.Page = 2; }, 9, {7, 6}},
      {"project", [](auto& q) { q.ProjectId = 5; }, 1, {2}},
      {"project list keeps the pieces that read", [](auto& q) { q.ProjectIdArr = "3,x,5"; }, 6, {9, 8, 4, 2, 1}},
      {"a project list of which nothing reads lists no row", [](auto& q) { q.ProjectIdArr = std::string("x"); }, 0, {}},
      {"user", [](auto& q) { q.UserID = 2; }, 3, {7, 5, 4}},
      {"issue rows by obj_id and the issue module", [](auto& q) { q.IssueId = 10; }, 3, {4, 1}},
      {"issue id with another module lists nothing",
       [](auto& q) {
         q.IssueId = 10;
         q.Module = "project";
       },
       0, {}},
      {"module text with its blank", [](auto& q) { q.Module = "ProjectModule "; }, 1, {8}},
      {"keyword anywhere in the title", [](auto& q) { q.Keyword = "login"; }, 2, {4, 1}},
      {"a percent sign keeps its pattern meaning", [](auto& q) { q.Keyword = std::string("%"); }, 9,
       {9, 8, 7, 6, 5, 4, 2, 1}},
      {"start time", [](auto& q) { q.StartTime = "2024-01-07 10:00:00"; }, 3, {9, 8, 7}},
      {"end time", [](auto& q) { q.EndTime = "2024-01-02 10:00:00"; }, 2, {2, 1}},
      {"a bare start date does not read and sets no bound", [](auto& q) { q.StartTime = "2024-01-07"; }, 9,
       {9, 8, 7, 6, 5, 4, 2, 1}},
      {"a bare end date reads as the zero time and excludes every row", [](auto& q) { q.EndTime = "2024-01-07"; }, 0,
       {}},
  };
  // The cases share one database because they only read. EXPECT lets the remaining cases run after
  // a mismatch, and the name tells which one failed.
  for (const Case& c : cases) {
    model::ActivitiesQuery q;
    c.set(q);
    response::Activities page = GetActivities(Admin(), q);
    EXPECT_EQ(page.Total, c.total) << c.name;
    EXPECT_EQ(IdsOf(page), c.ids) << c.name;
  }
}

TEST_F(ActivityStreamTest, OnlyProjectsTheCallerMaySee) {
  ActivityCaller member;
  member.UserID = 1;
  member.Lang = "en";
  // Rows 5 and 7 stay out: the first is in project 7, the second is another user's filter.
  member.VisibleProjectIDs = {3, 5};
  response::Activities page = GetActivities(member, {});
  EXPECT_EQ(page.Total, 7);  // projects 3 and 5 (one row without a user) and the caller's own filter
  EXPECT_EQ(IdsOf(page), (Ids{9, 8, 6, 4, 2, 1}));

  // Asking for a project by id does not widen what the caller may see: project 7 has row 5, yet
  // the total is 0.
  model::ActivitiesQuery other;
  other.ProjectId = 7;
  EXPECT_EQ(GetActivities(member, other).Total, 0);

  // Without visible projects only the caller's own row of no project remains. Rows 4 and 5 are
  // also by user 2 but belong to projects, so authorship alone does not show them.
  ActivityCaller outsider;
  outsider.UserID = 2;
  outsider.Lang = "en";
  page = GetActivities(outsider, {});
  EXPECT_EQ(IdsOf(page), (Ids{7}));
}

TEST_F(ActivityStreamTest, AnEmptyPageAnswersListAsNull) {
  model::ActivitiesQuery q;
  q.ProjectIdArr = "x";
  EXPECT_EQ(orm::json::Encode(GetActivities(Admin(), q)), R"({"list":null,"total":0})");
}

TEST_F(ActivityStreamTest, RowsAreFormattedWithTranslatedTexts) {
  response::Activities page = GetActivities(Admin(), {});
  ASSERT_TRUE(page.List);
  std::map<std::uint64_t, response::Activity> by_id;
  for (const auto& a : *page.List) by_id[a.ID] = a;

  const response::Activity& project_row = by_id.at(2);
  EXPECT_EQ(project_row.UserInfo.Username, "alice");
  EXPECT_EQ(morvane::orm::json::Put(project_row.UserInfo).at("password"), "");
  EXPECT_EQ(project_row.ProjectInfo.Name, "Project 5");
  EXPECT_EQ(project_row.ModuleText, "Project");
  EXPECT_EQ(project_row.CatalogText, "Updated the project");
  EXPECT_EQ(project_row.CreatedAtText, "2024-01-02 10:00:00");
  ASSERT_TRUE(project_row.DetailJson);
  ASSERT_EQ(project_row.DetailJson->size(), 2u);
  // The label depends on the field as well as the code: 1 reads as Archived here, but as Ready
  // under the sprint's "status" below.
  const response::ActivityDetail& archived = (*project_row.DetailJson)[0];
  EXPECT_EQ(archived.FieldText, "Archived");
  EXPECT_EQ((*archived.Before)[0].Text, "Normal");
  EXPECT_EQ((*archived.After)[0].Text, "Archived");
  EXPECT_EQ((*project_row.DetailJson)[1].FieldText, "Status");

  // A sprint status the label table lacks keeps its value.
  const response::Activity& sprint_row = by_id.at(9);
  EXPECT_EQ((*(*sprint_row.DetailJson)[0].Before)[0].Text, "Ready");
  EXPECT_EQ((*(*sprint_row.DetailJson)[0].After)[0].Text, "9");

  // A comment row answers its text in "detail" and an empty change list.
  const response::Activity& comment = by_id.at(4);
  EXPECT_EQ(comment.Detail, "A comment text");
  ASSERT_TRUE(comment.DetailJson);
  EXPECT_TRUE(comment.DetailJson->empty());
  EXPECT_NE(orm::json::Encode(comment).find(R"("detail_json":[])"), std::string::npos);

  // The module text's trailing blank is not part of the translation key.
  EXPECT_EQ(by_id.at(8).ModuleText, "Module");
  // A row of a project the dictionary does not know is still answered.
  EXPECT_EQ(by_id.at(6).ProjectInfo.ID, 0u);
}

TEST_F(ActivityStreamTest, CreationTimeFollowsTheDateTimeSetting) {
  // The reader outlives the test, so it is reset before the checks. Rows() sorts by id, hence
  // front() is row 1, and "Ymd" leaves the hour out of its time.
  SetActivitySettingReader([](const std::string& key) { return key == "datetime_format" ? "Ymd" : ""; });
  response::Activity a = FormatActivity("en", Rows().front());
  SetActivitySettingReader(nullptr);
  EXPECT_EQ(a.CreatedAtText, "2024-01-01");
  model::MainActivity early;
  // A creation stamp this small gives an empty text instead of a date in 1970.
  early.CreatedAt = 999;
  EXPECT_EQ(FormatActivity("en", early).CreatedAtText, "");
}

TEST(ActivityTextsTest, FieldNamesAndLabels) {
  // Each part between underscores gets a capital and the underscores go, so fix_version_id_arr
  // becomes FixVersionIdArr.
  EXPECT_EQ(CamelFieldName("status_key"), "StatusKey");
  EXPECT_EQ(CamelFieldName("no"), "No");
  EXPECT_EQ(CamelFieldName("fix_version_id_arr"), "FixVersionIdArr");
  EXPECT_EQ(CamelFieldName("default_assignee_id"), "DefaultAssigneeId");
  const auto& table = BeforeAfterTextMap();
  ASSERT_EQ(table.size(), 2u);
  // The table leads from field and code to a translation key, not to the shown text. Archived is
  // code 1 under one field and 3 under the other, so a code means nothing without its field.
  EXPECT_EQ(table.at("archived").at("1"), "StatusArchived");
  EXPECT_EQ(table.at("status").at("3"), "StatusArchived");
}

}  // namespace
}  // namespace morvane::service
