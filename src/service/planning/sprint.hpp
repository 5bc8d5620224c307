#pragma once

// A project's sprints as rows: the list, the name check, create, change,
// delete and reorder. Every successful write reloads the project's sprints
// in the per-project dictionary cache before it returns.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "records/project.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The project's sprints, highest order weight first.
Error GetSprints(std::uint64_t project_id, std::vector<model::ProjectSprint>& out);
// Whether a sprint of the project other than `except_id` has the name (a
// failed look-up counts as no).
bool SprintNameTaken(std::uint64_t project_id, const std::string& name, std::uint64_t except_id = 0);
// Stores a new sprint ("id" and "desc" as its column order when it names
// none); `sprint` receives its id and stamps.
Error AddSprint(model::ProjectSprint& sprint);
// Writes the changes (sprint columns to values as posted) on the sprint.
Error UpdateSprint(const model::ProjectSprint& sprint, const boost::json::object& changes);
// Deletes the sprint ("DataNotFound" when it is gone). Issues that name it
// keep the number.
Error DeleteSprint(const model::ProjectSprint& sprint);
// The listed sprints of the project first, in that order, then the others as
// they were ("ParamError" when an id is not one of the project's sprints).
Error ReorderSprints(std::uint64_t project_id, const std::vector<std::uint64_t>& ids);

}  // namespace morvane::service
