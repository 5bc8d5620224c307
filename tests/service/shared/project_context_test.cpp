/*
 * Checks how a stored project becomes the basic, full and information answers, and how the column
 * name tables are filled. The large test stores a project whose references partly lead nowhere,
 * loads the dictionaries, formats the record and compares both fields and encoded JSON. The
 * smaller tests need no stored rows and call the formatting and name functions directly.
 */
#include "service/shared/project_context.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "service/cache_fixture.hpp"
#include "orm/json.hpp"
#include "records/project.hpp"
#include "records/project_template.hpp"
#include "web/engine.hpp"

namespace morvane::service {
namespace {

class ProjectContextTest : public test::CacheDbTest {};

TEST_F(ProjectContextTest, FormatsAProjectAgainstTheGoldenAnswer) {
  // The golden text expects id 1 for the user, the template and the project, so each must be the
  // first row of its table.
  model::User ada = PutUser("ada");
  model::ProjectTemplate tpl;
  tpl.Name = "Kanban";
  tpl = Put(tpl);
  model::Project p;
  p.Name = "Écluse";
  p.Key = "ECL";
  p.LeaderID = ada.ID;
  p.CreateBy = 99;  // no such user
  p.TplID = tpl.ID;
  p.CategoryID = 5;  // no such category
  p.Archived = 2;
  p.DoneCount = 1;
  p.UnDoneCount = 2;
  p.StartAt = 1700000000;
  p.EndAt = 1700086400;
  p.CreatedAt = 1600000000;
  p.UpdatedAt = 1600000000;
  p = Put(p);
  // Must follow the inserts, because the dictionaries hold only what was stored when they were
  // loaded.
  LoadAllDictData();

  response::ProjectMainBasicResponse basic = FormatProjectBasic(p);
  // É takes two bytes in UTF-8, so the first word has to be cut by character; one byte alone would
  // be invalid text.
  EXPECT_EQ(basic.FirstWord, "É");
  // One done out of 1 + 2 issues is 33.3 percent, cut to 33.
  EXPECT_EQ(basic.DonePercent, 33u);
  EXPECT_EQ(basic.TplName, "Kanban");
  EXPECT_EQ(basic.CategoryName, "");
  EXPECT_EQ(basic.LeaderUser.Username, "ada");
  // User 99 does not exist, so the formatted creator is a zero user, while the golden text still
  // carries create_by 99.
  EXPECT_EQ(basic.CreateByUser.ID, 0u);
  // The expected texts are in UTC. The end stamp is 86400 seconds later, hence the same time on
  // the next day.
  EXPECT_EQ(basic.StartAtText, "2023-11-14 22:13:20");
  EXPECT_EQ(basic.EndAtText, "2023-11-15 22:13:20");
  basic.LeaderUser = {};  // its stamps are the insert's
  const std::string golden =
      R"({"id":1,"org_id":0,"org_path":"","name":"Écluse","url":"","leader_id":1,"description":"","key":"ECL",)"
      R"("avatar":"","avatar_type":"text","avatar_foreground":"","avatar_background":"","default_assignee_id":0,)"
      R"("create_by":99,"archived":2,"tpl_id":1,"category_id":5,"issue_update_time":0,"progress_rate":0,)"
      R"("progress_description":"","progress_description_id":0,"count":0,"un_done_count":2,"done_count":1,)"
      R"("closed_count":0,"start_at":1700000000,"end_at":1700086400,"created_at":1600000000,)"
      R"("updated_at":1600000000,"status":"","order_weight":0,"project_roles":[],"tpl_name":"Kanban",)"
      R"("category_name":"","first_word":"É","created_at_text":"2020-09-13 12:26:40",)"
      R"("start_at_text":"2023-11-14 22:13:20","end_at_text":"2023-11-15 22:13:20","avatar_exist":false,)"
      R"("done_percent":33,)";
  std::string json = orm::json::Encode(basic);
  // The golden text ends after done_percent, so only that many bytes are compared. Field order
  // matters, since this is a comparison of text and not of parsed JSON.
  EXPECT_EQ(json.substr(0, golden.size()), golden) << json;

  // The full answer and the project information.
  model::ProjectOption option;
  option.ProjectID = p.ID;
  Put(option);
  // Puts a real NULL in the column after the insert; the answer must still show an empty array.
  Sql("UPDATE project_option SET summary_blocks_json = NULL");
  response::ProjectInfoResponse info = PerfectProjectInfo(FormatProject(p));
  std::string info_json = orm::json::Encode(info);
  EXPECT_NE(info_json.find("\"summary_blocks_json\":[]"), std::string::npos) << info_json;
  EXPECT_NE(info_json.find("\"not_done_count\":0,\"sprint_count\":0"), std::string::npos);
  EXPECT_NE(info_json.find("\"dict_arr\":{\"members\":[]"), std::string::npos) << info_json;
  EXPECT_EQ(info.DoneCount, 1u);
}

TEST(ProjectDonePercent, Table) {
  struct Case {
    std::uint64_t done, undone, percent;
  };
  // The share is rounded down: 2 of 3 is 66.67 percent and gives 66. With no issues at all the
  // result is 0, so the empty total must not be divided by.
  for (Case c : {Case{0, 0, 0}, Case{5, 0, 100}, Case{1, 2, 33}, Case{2, 1, 66}}) {
    model::Project p;
    p.DoneCount = c.done;
    p.UnDoneCount = c.undone;
    EXPECT_EQ(FormatProjectBasic(p).DonePercent, c.percent) << c.done << "/" << c.undone;
    EXPECT_EQ(FormatProjectBasic(p).EndAtText, "") << "a stamp of 0 has no text";
  }
}

TEST(ColumnNames, FilledFromTheTables) {
  EXPECT_EQ(ProjectFieldNames().DefaultAssigneeID, "default_assignee_id");
  // A field's own name does not tell its column: Icon yields an empty name here, and ExtraDetail
  // yields detail.
  EXPECT_EQ(ProjectFieldNames().Icon, "");
  EXPECT_EQ(ProjectFieldNames().ExtraDetail, "detail");
  EXPECT_EQ(FilterFieldNames().Filter, "conditions");
  EXPECT_EQ(SprintFieldNames().IsRunning, "is_running");
  EXPECT_EQ(LabelFieldNames().BackgroundColor, "");
  EXPECT_EQ(ProjectUserRoleFieldNames().RoleID, "role_id");
  EXPECT_EQ(N(SprintFieldNames(), &SprintFieldNames().Name), "Name");
  EXPECT_EQ(N(SprintFieldNames(), &ProjectFieldNames().Name), "");
}

}  // namespace
}  // namespace morvane::service
