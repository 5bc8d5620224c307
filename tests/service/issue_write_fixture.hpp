#pragma once

// Issue writes against a database of their own: the issue tables with their
// side tables, projects with options and organisations, attachments, status
// flows and the status dictionary, and small helpers to make and read rows.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dao/near_cache.hpp"
#include "dao/issue.hpp"
#include "records/dict.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/report_workflow.hpp"
#include "records/system.hpp"
#include "records/user.hpp"
#include "service/global_db_fixture.hpp"
#include "service/issue/issue_create.hpp"
#include "support/program_folder.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"

namespace morvane::test {

class IssueWriteTest : public GlobalDbTest {
 protected:
  static constexpr std::uint64_t kOrg = 3;
  static constexpr std::uint64_t kProject = 7;
  static constexpr std::uint64_t kOtherProject = 8;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenWith({&model::Issue::Meta(), &model::IssueAssistant::Meta(),
                                      &model::IssueEffectVersion::Meta(), &model::IssueFixVersion::Meta(),
                                      &model::IssueLabelData::Meta(), &model::IssueFieldCustomValue::Meta(),
                                      &model::IssueRecycle::Meta(), &model::Project::Meta(),
                                      &model::ProjectOption::Meta(), &model::Org::Meta(),
                                      &model::MainFileAttachment::Meta(), &model::ProjectStatusFlowNode::Meta(),
                                      &model::ProjectStatusFlowEdge::Meta(), &model::DictIssueStatus::Meta(),
                                      &model::IssueComment::Meta(), &model::IssueFollow::Meta(),
                                      &model::User::Meta()}));
    model::Org org;
    org.ID = kOrg;
    org.Path = "/3";
    org.Name = "org";
    ASSERT_FALSE(GlobalDB->Insert(org));
    // Answers are translated from the checkout's language files, copied into
    // a program folder of the test's own (test mode writes mail files there).
    ASSERT_FALSE(program_.path().empty()) << program_.error();
    utils::ResetTranslationCache();
    utils::SetProgramDirProvider([root = program_.path()] { return root; });
    AddProject(kProject, "P7");
    AddProject(kOtherProject, "P8");
  }

  void TearDown() override {
    utils::SetProgramDirProvider(nullptr);
    utils::ResetTranslationCache();
    GlobalDbTest::TearDown();
  }

  // A statement past the server's handle: the near entries it may have made stale go.
  void Exec(const std::string& sql) {
    ASSERT_EQ(tdb_.Execute(sql), "") << sql;
    dao::NearDropAll();
  }
  std::string Value(const std::string& sql) { return tdb_.QueryValue(sql); }
  std::int64_t Count(const std::string& table, const std::string& where = "1=1") {
    return std::stoll(Value("SELECT COUNT(*) FROM " + table + " WHERE " + where));
  }

  void AddProject(std::uint64_t id, const std::string& key, std::uint64_t org = kOrg) {
    model::Project p;
    p.ID = id;
    p.OrgID = static_cast<std::int64_t>(org);
    p.OrgPath = "/3";
    p.Name = "project " + key;
    p.Key = key;
    p.Archived = 2;
    ASSERT_FALSE(GlobalDB->Insert(p));
  }

  // A pending upload, by default of user 1 (who creates the issues of Create).
  void AddAttachment(std::uint64_t id, std::uint64_t project = 0, std::uint64_t issue = 0, std::uint64_t user = 1) {
    model::MainFileAttachment a;
    a.UserID = user;
    a.ID = id;
    a.UUID = "u" + std::to_string(id);
    a.OriginName = "file" + std::to_string(id);
    a.ProjectId = project;
    a.IssueID = issue;
    ASSERT_FALSE(GlobalDB->Insert(a));
  }

  model::IssueAdd Request(const std::string& summary, std::uint64_t project = kProject) {
    model::IssueAdd r;
    r.Summary = summary;
    r.ProjectId = project;
    r.TypeKey = "task";
    return r;
  }

  // A created issue; fails the test when the creation fails.
  model::Issue Create(model::IssueAdd r) {
    model::Issue out;
    utils::Error e = service::IssueAdd(1, "en", r, out);
    EXPECT_FALSE(e) << e.message() << " / " << e.text();
    return out;
  }
  model::Issue Create(const std::string& summary, std::uint64_t master = 0, std::uint64_t project = kProject) {
    auto r = Request(summary, project);
    r.MasterID = master;
    return Create(r);
  }

  model::Issue Read(std::uint64_t id) {
    model::Issue out;
    dao::GetIssueDao().Get(id, out);
    return out;
  }
  std::uint64_t Children(std::uint64_t id) { return Read(id).HaveChildren; }
  std::uint64_t Master(std::uint64_t id) { return Read(id).MasterID; }

  // The ids of one side table's rows of the issue, in row order.
  std::string SideIds(const std::string& table, const std::string& column, std::uint64_t issue) {
    return Value("SELECT COALESCE(GROUP_CONCAT(" + column + " ORDER BY id SEPARATOR ','), '') FROM " + table +
                 " WHERE issue_id = " + std::to_string(issue));
  }

  // Strict status flow for the project's "task" type: from the start to
  // "not_start" and "doing", and from "doing" to "done".
  void StrictFlow() {
    Exec("INSERT INTO dict_issue_status (`key`, name, order_weight) VALUES ('not_start', 'Not started', 1), "
         "('doing', 'Doing', 2), ('done', 'Done', 3)");
    model::ProjectOption options;
    options.ProjectID = kProject;
    options.IsStrictStatusFlow = 1;
    ASSERT_FALSE(GlobalDB->Insert(options));
    Exec("INSERT INTO project_status_flow_node (project_id, issue_type_key, node_id, status_key) VALUES "
         "(7, 'task', '@start@', '@start@'), (7, 'task', '7-task-not_start', 'not_start'), "
         "(7, 'task', '7-task-doing', 'doing'), (7, 'task', '7-task-done', 'done')");
    Exec("INSERT INTO project_status_flow_edge (project_id, issue_type_key, source_id, target_id) VALUES "
         "(7, 'task', '@start@', '7-task-not_start'), (7, 'task', '@start@', '7-task-doing'), "
         "(7, 'task', '7-task-doing', '7-task-done')");
  }

  ProgramFolder program_;
};

}  // namespace morvane::test
