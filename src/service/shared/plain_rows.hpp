#pragma once

// The plain reads and writes of rows that the layers above the services (the
// events, the protocol server, the start and the commands) make: each answers
// as the data-access object does, so that nothing above src/service names one.

#include <cstdint>
#include <string>
#include <vector>

#include "orm/db.hpp"
#include "records/project.hpp"
#include "records/report_workflow.hpp"
#include "records/system.hpp"
#include "records/user.hpp"

namespace morvane::service {

// The present user with the id; the zero record and no error when there is none.
orm::Error ReadUser(std::uint64_t id, model::User& out);
// The present user with the user name; an empty name finds nobody.
orm::Error ReadUserByName(const std::string& name, model::User& out);
// The present user whose name matches the text exactly (an empty text included).
orm::Error ReadUserNamedExactly(const std::string& name, model::User& out);
// The present project with the id.
orm::Error ReadProject(std::uint64_t id, model::Project& out);
// The project's rules and the project's triggers, as stored; the first
// failing read's error.
orm::Error ReadProjectRules(std::uint64_t project_id, std::vector<model::ProjectRule>& rules,
                            std::vector<model::ProjectRuleTrigger>& triggers);
// Stores one activity row.
orm::Error InsertActivity(model::MainActivity& row);

// The background work that keeps the issue list's counts (started once by the
// server, stopped at its end).
void StartIssueListWork();
void StopIssueListWork();

}  // namespace morvane::service
