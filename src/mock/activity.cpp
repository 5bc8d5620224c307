/*
 * Fills the activity stream with a fixed table of demo rows and removes them again. Both
 * directions read the same table: Activity::Faker builds and inserts one row per entry, and
 * Activity::Flush hands the forms taken from that table to the delete. A prefix changed in the
 * table therefore also changes what the delete looks for, and rows inserted under the old prefix
 * may no longer match.
 */
#include "mock/activity.hpp"

#include <ctime>
#include <string>

#include "dao/project_dao.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"

namespace morvane::mock {
namespace {

// The two change lists of the demo rows, as the activity detail stores them.
constexpr const char* kProjectChanges =
    R"([{"field":"name","field_text":"","before":[{"id":0,"text":"beforeName","color":"","link":""}],)"
    R"("after":[{"id":0,"text":"afterName","color":"","link":""}]},)"
    R"({"field":"leader_id","field_text":"","before":[{"id":1,"text":"beforeLeaderIdUsername","color":"","link":""}],)"
    R"("after":[{"id":2,"text":"afterLeaderIdUsername","color":"","link":""}]},)"
    R"({"field":"org_id","field_text":"","before":[{"id":1,"text":"beforeOrgName","color":"","link":""}],)"
    R"("after":[{"id":2,"text":"afterOrgName","color":"","link":""}]},)"
    R"({"field":"archived","field_text":"","before":[{"id":0,"text":"1","color":"","link":""}],)"
    R"("after":[{"id":0,"text":"2","color":"","link":""}]}])";

// The adjacent raw strings join into one literal, so brackets and commas balance only across all
// the pieces together.
constexpr const char* kIssueChanges =
    R"([{"field":"no","field_text":"","before":[{"id":0,"text":"beforeNO","color":"","link":""}],)"
    R"("after":[{"id":0,"text":"afterNO","color":"","link":""}]},)"
    R"({"field":"project_id","field_text":"","before":[{"id":1,"text":"before","color":"","link":""}],)"
    R"("after":[{"id":2,"text":"afterLeader","color":"","link":""}]},)"
    R"({"field":"org_id","field_text":"","before":[{"id":1,"text":"beforeOrgName","color":"","link":""}],)"
    R"("after":[{"id":2,"text":"afterOrgName","color":"","link":""}]},)"
    R"({"field":"type_key","field_text":"","before":[{"id":1,"text":"before_type_key","color":"#66666","link":""}],)"
    R"("after":[{"id":2,"text":"after_type_key","color":"#33333","link":""}]}])";

// One demo row: its form, the rest of its title (the project's name, or
// random letters), its change list, and whether it names the project.
struct DemoRow {
  // The two prefixes open each row's title and description and are what the delete recognises, so
  // text that varies may only follow them.
  dao::MainActivityDao::Form form;
  bool project_title;  // the title and description end with the project's name
  const char* detail;
};

const std::vector<DemoRow>& DemoRows() {
  static const std::vector<DemoRow> rows = {
      {{"project", "ProjectAdd", "mock-add ", "新增项目"}, true, "[]"},
      {{"project", "ProjectUpdate", "mock-update-", "更新项目"}, true, kProjectChanges},
      {{"project", "ProjectDelete", "mock-delete-", "删除项目"}, true, "[]"},
      {{"issue", "IssueAdd", "mock-issue-delete-", "新增了事项"}, false, "[]"},
      {{"issue", "IssueUpdate", "mock-issue-update", "更新了多个事项字段："}, false, kIssueChanges},
      {{"issue", "IssueDelete", "mock-issue-delete", "删除事项测试:"}, false, "[]"},
      {{"comment", "IssueComment", "mock-comment-add-", "添加评论测试:"}, false, "[]"},
      {{"comment", "IssueCommentDelete", "mock-comment-delete", " 删除评论测试:"}, false, "[]"},
  };
  return rows;
}

}  // namespace

const std::vector<dao::MainActivityDao::Form>& DemoActivityForms() {
  // Copied out of the table once, in table order; the language runs this initialiser a single time
  // even when first calls overlap.
  static const std::vector<dao::MainActivityDao::Form> forms = [] {
    std::vector<dao::MainActivityDao::Form> out;
    for (const DemoRow& row : DemoRows()) out.push_back(row.form);
    return out;
  }();
  return forms;
}

void Activity::Faker(mock::Faker& faker, std::uint64_t user_id, std::uint64_t project_id) {
  UserId = user_id;
  model::Project project;
  // An id of 0 skips the lookup. In both cases the project is reset, so the rows below carry the
  // default ID and an empty name, not the id that was asked for.
  if (project_id == 0 || dao::GetProjectMainDao().Get(project_id, project)) project = model::Project{};
  AddedProject = project;
  for (const DemoRow& d : DemoRows()) {
    model::MainActivity row;
    row.UserID = user_id;
    row.ProjectID = project.ID;
    row.Module = d.form.module;
    row.Catalog = d.form.catalog;
    if (d.project_title) {
      // For project 7 named Demo, the first table row gives the title "mock-add Demo", the
      // description "新增项目Demo" and ObjID 7.
      row.Title = d.form.title_prefix + project.Name;
      row.Description = d.form.description_prefix + project.Name;
      row.ObjID = project.ID;
    } else {
      // These rows name no project: 16 random capitals tell their titles apart, and the
      // description is the bare prefix. The current Unix time stands in as ObjID, so rows built
      // within the same second share it.
      row.Title = d.form.title_prefix + faker.Letters(16);
      row.Description = d.form.description_prefix;
      row.ObjID = static_cast<std::uint64_t>(std::time(nullptr));
    }
    row.Detail = d.detail;
    if (orm::Error e = dao::GetMainActivityDao().Insert(row); e && GlobalLogger)
      GlobalLogger->Error("dao.GetMainActivityDao().Insert err", {Field::Json("activity", orm::json::Encode(row))});
  }
}

orm::Error Activity::Flush(std::uint64_t project_id, std::int64_t* rows) const {
  // Reads neither UserId nor AddedProject, so it needs no earlier call of Faker on this object.
  return dao::GetMainActivityDao().DeleteByForms(DemoActivityForms(), project_id, rows);
}

}  // namespace morvane::mock
