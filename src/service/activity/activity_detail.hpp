#pragma once

// Change detection for the activity stream: each operation compares a record
// before and after a change, field by field in a fixed order of its own, and
// returns one detail per changed field with display texts for both sides (ids,
// names and colours looked up for the fields that name other records).

#include <boost/json/fwd.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/report_workflow.hpp"
#include "records/response/common.hpp"
#include "utils/error.hpp"

namespace morvane::service {

using ActivityDetails = std::vector<response::ActivityDetail>;
// A project's extra values by column name ("detail", "detail_editor_type").
using ExtraValues = std::map<std::string, boost::json::value>;

inline constexpr const char* kErrBothRolesEmpty = "preRoles and currRoles is empty";

ActivityDetails CheckIssueFields(const model::Issue& before, const model::Issue& after);
ActivityDetails CheckProjectFields(const ExtraValues& pre_extra, const ExtraValues& curr_extra,
                                   const model::Project& before, const model::Project& after);
ActivityDetails CheckProjectRuleFields(const model::ProjectRule& before, const model::ProjectRule& after);
ActivityDetails CheckProjectRoleFields(const model::ProjectRole& before, const model::ProjectRole& after);
// Exactly one "role_id" detail listing both role lists (also when they are the
// same), or kErrBothRolesEmpty when both lists are empty.
std::pair<ActivityDetails, utils::Error> CheckProjectMemberRole(const std::vector<model::ProjectRole>& before,
                                                                const std::vector<model::ProjectRole>& after);
ActivityDetails CheckCategoryLabelFields(const model::ProjectCategoryLabel& before,
                                         const model::ProjectCategoryLabel& after);
ActivityDetails CheckLabelFields(const model::ProjectLabel& before, const model::ProjectLabel& after);
ActivityDetails CheckVersionFields(const model::ProjectVersion& before, const model::ProjectVersion& after);
ActivityDetails CheckModuleFields(const model::ProjectModule& before, const model::ProjectModule& after);
ActivityDetails CheckSprintFields(const model::ProjectSprint& before, const model::ProjectSprint& after);
ActivityDetails CheckFilterFields(const model::IssueFilter& before, const model::IssueFilter& after);

// The JSON text of a change list as activity rows store it; each side is an
// array, "[]" when it has no entry.
std::string EncodeActivityDetails(const ActivityDetails& details);

}  // namespace morvane::service
