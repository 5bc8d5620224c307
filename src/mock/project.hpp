#pragma once

// The demo project generator of "mockProject": a complete demo project with a
// user of its own, an organisation, an "admin" role, labels and label
// categories, modules, sprints and eight issues in a table view, each made
// from what the steps before it made.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "mock/faker.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/system.hpp"
#include "records/user.hpp"

namespace morvane::mock {

// The generator and what it created, in the order of its steps. The
// versions, boards and dictionary schemes stay empty.
struct Project {
  std::string Jwt;  // the demo user's sign-in token; never printed
  std::vector<std::string> AddedUsernames;
  model::User AddedUser;
  model::Org AddedOrg;
  std::vector<model::Org> AddedOrgs;
  model::Project AddedProject;
  std::vector<model::Project> AddedProjects;
  model::ProjectOption AddedProjectOption;
  std::vector<model::ProjectRole> AddedProjectRoles;
  std::vector<model::ProjectRoleRelation> AddedProjectRoleRelations;
  std::vector<model::ProjectUserRole> AddedProjectUserRoles;
  std::vector<model::ProjectLabel> AddedProjectLabels;
  std::vector<model::ProjectVersion> AddedProjectVersions;
  std::vector<model::ProjectModule> AddedProjectModules;
  std::vector<model::ProjectCategoryLabel> AddedProjectCategoryLabels;
  std::vector<model::ProjectSprint> AddedProjectSprints;
  std::vector<model::ProjectBoard> AddedProjectBoards;
  std::vector<model::ProjectCustomDictScheme> AddedProjectCustomDictSchemes;
  std::vector<model::Issue> AddedIssues;

  // Runs the steps after the test-mode start (TestInit, which writes on
  // `err`) and stops at the first that fails, after printing why on `out`;
  // nothing is undone. At the
  // end the user list and the project's caches are reloaded and, when there
  // is a Redis client, the read cache's database (only this installation's)
  // is emptied.
  void Start(Faker& faker, std::ostream& out, std::ostream& err);

  // The eight issues of the table view, for the demo user, in the sprints,
  // labels and modules made before; none when fewer than three labels, two
  // label categories or two sprints were made.
  void MockTableViewIssues(Faker& faker, std::ostream& out);
};

}  // namespace morvane::mock
