#pragma once

// Project templates for answers: the display categories and templates with
// their date texts, the template list (all or of one category), one template
// with its modules, roles and their permission keys, labels and category
// labels, and the change of one field of a template.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/project_template.hpp"
#include "records/response/project.hpp"
#include "service/error.hpp"

namespace morvane::service {

response::ProjectTemplateDisplayCategoryResponse FormatProjectTemplateDisplayCategory(
    const model::ProjectTemplateDisplayCategory& category);
// `category_names`: category id to name; a category it lacks gives "".
response::ProjectTemplateResponse FormatProjectTemplate(const std::map<std::uint64_t, std::string>& category_names,
                                                        const model::ProjectTemplate& tpl);

// The templates of the category (0: all), highest order weight first; empty
// when they cannot be read.
std::vector<response::ProjectTemplateResponse> GetProjectTemplates(std::uint64_t category_id);
// One template with its parts; a missing template or part is empty.
response::ProjectTemplateDataResponse GetProjectTemplate(std::uint64_t template_id);
// The template's roles, lowest order weight first, each with its permission rows.
std::vector<response::ProjectTemplateRoleResponse> GetProjectTemplateRoles(std::uint64_t template_id);

// Changes one field of a template. "avatar" takes an object of the four avatar
// texts (a missing one empties its column); "user_avatar_style_2" takes a list
// of texts stored joined with ","; any other name must be one of the template's
// changeable columns (not the id or the stamps) and its value is stored as it
// is (lists and objects as JSON text). A name of no such column is refused and
// nothing is written.
Error UpdateProjectTemplate(std::uint64_t template_id, const std::string& field, const boost::json::value& value);

}  // namespace morvane::service
