#pragma once

// What the rest of the server knows about projects: the column names of the
// project-owned tables and the presented forms of a project row.

#include <cstdint>
#include <string>

#include "records/project.hpp"
#include "records/project_field_names.hpp"
#include "records/response/common.hpp"
#include "records/response/project.hpp"
#include "utils/record.hpp"

namespace morvane::service {

// ---- column names, filled once at start and read-only afterwards

const model::ProjectFieldName& ProjectFieldNames();
const model::FilterFieldName& FilterFieldNames();
const model::SprintFieldName& SprintFieldNames();
const model::VersionFieldName& VersionFieldNames();
const model::ModuleFieldName& ModuleFieldNames();
const model::LabelFieldName& LabelFieldNames();
const model::CategoryLabelFieldName& CategoryLabelFieldNames();
const model::ProjectRuleFieldName& ProjectRuleFieldNames();
const model::ProjectUserRoleFieldName& ProjectUserRoleFieldNames();

// The name of a field within its column-name record ("Name" for
// &ProjectFieldName::Name); "" for a pointer to no field of the record.
template <class R>
std::string N(const R& names, const void* field) {
  return utils::GetFieldName(&names, field);
}

// ---- presented forms (never fail; missing dictionary entries stay empty)

response::ProjectMainBasicResponse FormatProjectBasic(model::Project project);
response::ProjectMainResponse FormatProject(model::Project project);
response::ProjectInfoResponse PerfectProjectInfo(response::ProjectMainResponse main);

}  // namespace morvane::service
