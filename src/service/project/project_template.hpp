#pragma once

// Project templates for answers: the display categories and templates with
// their date texts, the template list (all or of one category), one template
// with its modules, roles and their permission keys, labels and category
// labels.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/project_template.hpp"
#include "records/response/project.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

response::ProjectTemplateDisplayCategoryResponse FormatProjectTemplateDisplayCategory(
    const model::ProjectTemplateDisplayCategory& category);
// `category_names`: category id to name; a category it lacks gives "".
response::ProjectTemplateResponse FormatProjectTemplate(const std::map<std::uint64_t, std::string>& category_names,
                                                        const model::ProjectTemplate& tpl);

// The display categories, lowest order weight first.
Error GetTemplateDisplayCategories(std::vector<model::ProjectTemplateDisplayCategory>& out);
// The template for answers, with the name of its display category.
response::ProjectTemplateResponse FormatProjectTemplate(const model::ProjectTemplate& tpl);

// The templates of the category (0: all), highest order weight first; empty
// when they cannot be read.
std::vector<response::ProjectTemplateResponse> GetProjectTemplates(std::uint64_t category_id);
// One template with its parts; a missing template or part is empty.
response::ProjectTemplateDataResponse GetProjectTemplate(std::uint64_t template_id);
// The template's roles, lowest order weight first, each with its permission rows.
std::vector<response::ProjectTemplateRoleResponse> GetProjectTemplateRoles(std::uint64_t template_id);

}  // namespace morvane::service
