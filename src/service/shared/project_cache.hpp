#pragma once

// The per-project dictionary cache: for every project its members, roles,
// rules, triggers, modules, sprints, milestones, versions, labels and category
// labels, each as a list and as a map by id.
//
// An entry is an immutable set of ten parts. Readers take a project's set and
// read it without a lock; a part loader reads its rows first and then installs
// a new set in which only its part is replaced. A read that fails is logged and
// leaves the part as it was. Only projects that exist get an entry: an id of no
// project answers "DataNotFound" and registers nothing.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "records/response/common.hpp"
#include "service/shared/error.hpp"
#include "service/shared/part_set.hpp"

namespace morvane::service {

using ProjectDictSet = PartSet<response::ProjectDictArr, response::ProjectDictMap>;

// Rebuilds the whole cache from the project table; a failed read of the
// projects is logged and leaves the cache empty (entries are made at first use).
void InitProjectDictData();

// Loads the ten parts of one project (and registers it) when it exists.
void LoadDictProject(std::uint64_t project_id);

// The part loaders: a project without an entry is loaded whole at first use.
void LoadDictProjectMembers(std::uint64_t project_id);
void LoadDictProjectRoles(std::uint64_t project_id);
void LoadDictProjectRules(std::uint64_t project_id);
void LoadDictProjectTriggers(std::uint64_t project_id);
void LoadDictProjectModules(std::uint64_t project_id);
void LoadDictProjectSprints(std::uint64_t project_id);
void LoadDictProjectMilestones(std::uint64_t project_id);
void LoadDictProjectVersions(std::uint64_t project_id);
void LoadDictProjectLabels(std::uint64_t project_id);
void LoadDictProjectCategories(std::uint64_t project_id);

// The project's set, loaded at first use; null with "DataNotFound" in `err`
// when no project has the id (or another failure when it cannot be read).
std::shared_ptr<const ProjectDictSet> GetProjectDictSet(std::uint64_t project_id, Error* err = nullptr);
// Copies of the project's lists (every list present, [] when empty) and maps.
Error GetProjectDict(std::uint64_t project_id, response::ProjectDictArr& out);
Error GetProjectDictMap(std::uint64_t project_id, response::ProjectDictMap& out);

// The registered set of a project without loading; null when it has none.
std::shared_ptr<const ProjectDictSet> FindProjectDict(std::uint64_t project_id);
// Every registered project with its set, by project id.
std::vector<std::pair<std::uint64_t, std::shared_ptr<const ProjectDictSet>>> WalkProjectDicts();

// The rows that read each part, from the data-access objects; a failure goes
// to `err` (logged by the object) and gives what the read returned.
std::vector<response::UserFormatted> GetProjectJoinUser(std::uint64_t project_id, Error* err = nullptr);
std::vector<model::ProjectRole> GetProjectRole(std::uint64_t project_id, Error* err = nullptr);
std::vector<model::ProjectRule> GetProjectRule(std::uint64_t project_id, Error* err = nullptr);
std::vector<model::ProjectRuleTrigger> GetProjectRuleTrigger(std::uint64_t project_id, Error* err = nullptr);
std::vector<model::ProjectModule> GetProjectModule(std::uint64_t project_id, Error* err = nullptr);
std::vector<model::ProjectSprint> GetProjectSprint(std::uint64_t project_id, Error* err = nullptr);
std::vector<model::ProjectMilestone> GetProjectMilestones(std::uint64_t project_id, Error* err = nullptr);
std::vector<model::ProjectVersion> GetProjectVersion(std::uint64_t project_id, Error* err = nullptr);
std::vector<model::ProjectLabel> GetProjectLabel(std::uint64_t project_id, Error* err = nullptr);
std::vector<model::ProjectCategoryLabel> GetProjectCategoryLabel(std::uint64_t project_id, Error* err = nullptr);

// Empties the cache (tests).
void ResetProjectDictCache();

}  // namespace morvane::service
