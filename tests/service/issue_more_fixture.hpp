#pragma once

// The issue-write database with the tables of the discussion, the follows and
// the project structure (modules, versions, sprints, milestones, labels), and
// the issue dictionaries, for the comment, follow, batch and import tests.

#include <gtest/gtest.h>

#include <string>

#include "orm/migrate.hpp"
#include "records/project_dict.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/issue_write_fixture.hpp"

namespace morvane::test {

class IssueMoreTest : public IssueWriteTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(IssueWriteTest::SetUp());
    const std::vector<const orm::RecordMeta*> tables = {
        &model::IssueComment::Meta(),          &model::IssueFollow::Meta(),
        &model::ProjectModule::Meta(),         &model::ProjectVersion::Meta(),
        &model::ProjectSprint::Meta(),         &model::ProjectMilestone::Meta(),
        &model::ProjectLabel::Meta(),          &model::DictIssueType::Meta(),
        &model::DictIssuePriority::Meta(),     &model::DictIssueResolve::Meta(),
        &model::DictIssueComplex::Meta(),      &model::ProjectUserRole::Meta(),
        &model::ProjectRoleRelation::Meta(),   &model::PermissionGlobalRole::Meta(),
        &model::PermissionGlobalRoleRelation::Meta(), &model::PermissionGlobalUserRole::Meta()};
    orm::Error err = orm::Migrate(*GlobalDB, tables);
    ASSERT_FALSE(err) << err.message();
  }

  // A user row (id given), loaded into the dictionary cache by ReloadUsers.
  void AddUser(std::uint64_t id, const std::string& name, int email_verified = 1) {
    model::User u;
    u.ID = id;
    u.Openid = "open" + std::to_string(id);
    u.Username = name;
    u.DisplayName = name + " shown";
    u.Email = name + "@example.com";
    u.EmailVerified = static_cast<decltype(u.EmailVerified)>(email_verified);
    u.Status = 1;
    Put(u);
  }
  // A row of any table through the mapper, which writes every column.
  template <class T>
  void Put(T row) {
    orm::Error e = GlobalDB->Insert(row);
    ASSERT_FALSE(e) << e.message();
  }
  void ReloadUsers() { service::LoadDictUsers(); }

  // Gives the user a role in the project holding the keys.
  void Grant(std::uint64_t user, std::uint64_t project, const std::vector<std::string>& keys) {
    model::ProjectUserRole membership;
    membership.ProjectID = project;
    membership.UserID = user;
    membership.RoleID = 100 + user;
    Put(membership);
    for (const auto& key : keys) {
      model::ProjectRoleRelation grant;
      grant.ProjectID = project;
      grant.RoleID = 100 + user;
      grant.PermKey = key;
      Put(grant);
    }
  }
};

}  // namespace morvane::test
