#pragma once

// Creating a project from a project template, and removing a project with
// what it owns.
//
// A new project gets the options of its template, a copy of every global rule
// with its triggers, the template's roles with their permissions, its labels
// and label categories, its modules and saved filters, the seven default
// document categories, and every role of the project for its leader. All of
// it is written in one transaction with the project row: a refused or failed
// creation leaves nothing behind.

#include <cstdint>
#include <string>
#include <string_view>

#include "orm/db.hpp"
#include "records/project.hpp"
#include "records/request/project.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The longest project key (the column's width).
inline constexpr std::size_t kProjectKeyMax = 32;
// A project key: 1 to kProjectKeyMax ASCII letters, digits, "_" or "-". Keys
// stand in issue numbers and in request paths.
bool IsProjectKey(std::string_view key);

// Creates the project for the creator and returns the message of a refusal or
// failure, already in the language `lang` ("" for the setting "language",
// else "en"), or "" on success with the new row in `created`. Refused: a
// missing organisation ("Org.IDNotFound:<id>"), a key not of the allowed form
// ("ParamError: key"), a key or name that another project has
// ("Project.KeyExist:<key>", "Project.NameExist"), a missing template
// ("Tpl.IdNotFound"). A failed write is "ServerErrorWithMsg" with its text.
// A leader or default assignee of 0 becomes the creator.
std::string CreateAndInit(std::uint64_t creator, const model::ProjectAddStruct& request,
                          std::string_view lang, model::Project& created);

// The seven default document categories of a project (names in the language
// of the setting "language", else "en"); a category key the project already
// has is not added again, and failed inserts are not reported.
void InitDocumentCategory(std::uint64_t project_id, std::uint64_t creator);

// Gives the leader every role of the project (removing the leader's other
// memberships there first). Leader 0, or a project without roles, does nothing.
Error AssignLeaderToRole(std::uint64_t project_id, std::uint64_t leader_id, std::uint64_t creator);

// Deletes, in one transaction, what the project owns: its detail row,
// options, issues, roles, memberships, modules, versions, category labels and
// labels. Rules, triggers, role permissions, filters, sprints, milestones and
// document categories stay.
Error DeleteProjectExtraData(std::uint64_t project_id);

// Deletes the project row and everything the project owns (what
// DeleteProjectExtraData deletes, and its rules, triggers, role permissions,
// filters, sprints, milestones, boards, documents, reports, activity, the
// rows hanging off its issues and its members' per-project settings), in one
// transaction: on a failure nothing is deleted. The operation records stay.
// The project's dictionary tables are dropped after the commit.
Error DeleteProject(std::uint64_t project_id);

}  // namespace morvane::service
