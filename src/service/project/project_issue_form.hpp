#pragma once

// A project's own issue form layouts: the tabs and fields of an issue type's
// "create" or "edit" form, copied from the global layout on first use, with
// the statuses the form may offer under a strict status flow.

#include <cstdint>
#include <string>
#include <vector>

#include "records/project_dict.hpp"
#include "records/request/workflow.hpp"
#include "records/response/project.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// The form's tabs (the default tab, id 0, first), each with its fields in
// order (highest weight first, then by id) and their field records; copied
// from the global layout when the form has no field yet. Under a strict
// status flow, the statuses reachable from `status_key` (the start node for
// an empty key).
utils::Error ReadProjectIssueForm(std::uint64_t project_id, const std::string& issue_type_key,
                                  const std::string& form_type, const std::string& language,
                                  const std::string& status_key, response::ProjectIssueFormTab& out);

// Whether the project holds its issues to the status flow.
bool ProjectHasStrictStatusFlow(std::uint64_t project_id);

utils::Error AddProjectIssueFormTab(std::uint64_t project_id, const model::ProjectIssueFormTabAdd& in,
                                    model::ProjectIssueFormTab& out);
utils::Error RenameProjectIssueFormTab(model::ProjectIssueFormTab& tab, const std::string& name);
// The tab goes; its fields stay with their tab id and show on no tab.
utils::Error RemoveProjectIssueFormTab(const model::ProjectIssueFormTab& tab);

// A field on the form: "DataExist" when the form holds it already on that tab
// (anywhere on the form for tab 0); "ParamError" for a field that is none.
utils::Error AddProjectIssueFormField(std::uint64_t project_id, const model::ProjectIssueFormLayoutAdd& in,
                                      model::ProjectIssueFormLayout& out);
utils::Error RemoveProjectIssueFormField(const model::ProjectIssueFormLayout& row);
// The rows in the listed order (100000 - k for the k-th), in one transaction.
utils::Error ReorderProjectIssueFormFields(const std::vector<std::uint64_t>& ids);

}  // namespace morvane::service
