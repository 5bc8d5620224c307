/*
 * Turns template records into answer records by copying the stored columns and adding derived
 * ones: category name, decoded lists and date texts. GetProjectTemplates and GetProjectTemplate
 * load the category names once and pass the map to FormatProjectTemplate, so formatting many
 * templates costs one category query. GetProjectTemplate then collects the parts of the template,
 * taking the roles from GetProjectTemplateRoles. Read errors in these getters become empty
 * results; GetTemplateDisplayCategories is the one that hands its error back.
 */
#include "service/project/project_template.hpp"

#include <utility>

#include "dao/template_dao.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {
namespace {

// The read's error is dropped; a category absent from the map later shows as an empty name.
std::map<std::uint64_t, std::string> CategoryNames() {
  std::vector<model::ProjectTemplateDisplayCategory> categories;
  dao::GetProjectTemplateDisplayCategoryDao().Gets(categories);
  std::map<std::uint64_t, std::string> out;
  for (const auto& c : categories) out[c.ID] = c.Name;
  return out;
}

// The format is looked up from the settings on each call, so a changed setting applies to the next
// text made.
std::string DateText(std::int64_t stamp) { return utils::GetFormatDateTime(stamp, Setting("datetime_format")); }

// Empty pieces are kept: "a,,b" gives "a", "", "b", and an empty text gives one empty piece, never
// an empty list.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

}  // namespace

response::ProjectTemplateDisplayCategoryResponse FormatProjectTemplateDisplayCategory(
    const model::ProjectTemplateDisplayCategory& category) {
  response::ProjectTemplateDisplayCategoryResponse out;
  // Assigns the base part only, so the columns are copied in one go and the text fields added by
  // the answer type are filled below.
  static_cast<model::ProjectTemplateDisplayCategory&>(out) = category;
  out.CreateTimeText = DateText(category.CreatedAt);
  out.UpdateTimeText = DateText(category.UpdatedAt);
  return out;
}

response::ProjectTemplateResponse FormatProjectTemplate(const std::map<std::uint64_t, std::string>& category_names,
                                                        const model::ProjectTemplate& tpl) {
  response::ProjectTemplateResponse out;
  static_cast<model::ProjectTemplate&>(out) = tpl;
  // The stored id is signed while the map's key is not. Testing for a positive value first keeps a
  // negative id from becoming a huge unsigned key, and sends 0 straight to the empty name.
  auto it = tpl.CategoryID > 0 ? category_names.find(static_cast<std::uint64_t>(tpl.CategoryID))
                               : category_names.end();
  out.CategoryName = it == category_names.end() ? "" : it->second;
  out.IssueTypeJson2 = tpl.IssueTypeJson.items();
  out.SubsystemJson2 = tpl.SubsystemJson.items();
  out.UserAvatarStyle2 = Split(tpl.UserAvatarStyle, ',');
  out.CreateTimeText = DateText(tpl.CreatedAt);
  out.UpdateTimeText = DateText(tpl.UpdatedAt);
  return out;
}

Error GetTemplateDisplayCategories(std::vector<model::ProjectTemplateDisplayCategory>& out) {
  return dao::GetProjectTemplateDisplayCategoryDao().Gets(out);
}

// Reads the categories on every call; for several templates, use the overload that takes the map.
response::ProjectTemplateResponse FormatProjectTemplate(const model::ProjectTemplate& tpl) {
  return FormatProjectTemplate(CategoryNames(), tpl);
}

std::vector<response::ProjectTemplateResponse> GetProjectTemplates(std::uint64_t category_id) {
  const auto names = CategoryNames();
  model::ProjectTemplate filter;
  // The filter carries only the category. With 0 it stays at the zero value, which selects the
  // templates of every category.
  filter.CategoryID = static_cast<std::int64_t>(category_id);
  std::vector<model::ProjectTemplate> templates;
  if (dao::GetProjectTemplateDao().GetsByWhere(filter, templates)) return {};
  std::vector<response::ProjectTemplateResponse> out;
  out.reserve(templates.size());
  for (const auto& t : templates) out.push_back(FormatProjectTemplate(names, t));
  return out;
}

// Makes one query for the roles and one more per role for its permission rows. A role whose
// permission read fails is still listed, with an empty list.
std::vector<response::ProjectTemplateRoleResponse> GetProjectTemplateRoles(std::uint64_t template_id) {
  std::vector<model::ProjectTplRole> roles;
  if (dao::GetProjectTplRoleDao().GetsByProjectTplID(template_id, roles)) roles.clear();
  std::vector<response::ProjectTemplateRoleResponse> out;
  for (const auto& role : roles) {
    response::ProjectTemplateRoleResponse r;
    static_cast<model::ProjectTplRole&>(r) = role;
    std::vector<model::ProjectTplRoleRelation> perms;
    if (dao::GetProjectTplRoleRelationDao().GetsByProjectTplIDRoleID(template_id, role.ID, perms)) perms.clear();
    r.Perms = std::move(perms);
    out.push_back(std::move(r));
  }
  return out;
}

response::ProjectTemplateDataResponse GetProjectTemplate(std::uint64_t template_id) {
  response::ProjectTemplateDataResponse out;
  const auto names = CategoryNames();
  model::ProjectTemplate tpl;
  // The record is reset after a failed read, so BaseInfo is formatted from a default template and
  // the answer keeps its full shape.
  if (dao::GetProjectTemplateDao().Get(template_id, tpl)) tpl = {};
  out.BaseInfo = FormatProjectTemplate(names, tpl);
  std::vector<model::ProjectTplModule> modules;
  std::vector<model::ProjectTplLabel> labels;
  std::vector<model::ProjectTplCategoryLabel> category_labels;
  // Template 0 would read the parts of every template.
  if (template_id) {
    if (dao::GetProjectTplModuleDao().GetsByProjectTplID(template_id, modules)) modules.clear();
    if (dao::GetProjectTplLabelDao().GetsByProjectTplID(template_id, labels)) labels.clear();
    if (dao::GetProjectTplCategoryLabelDao().GetsByProjectTplID(template_id, category_labels)) category_labels.clear();
    out.Roles = GetProjectTemplateRoles(template_id);
  } else {
    // Sets an empty list explicitly, so the field is filled on this path as it is on the other.
    out.Roles = std::vector<response::ProjectTemplateRoleResponse>{};
  }
  // For template 0 these are the untouched empty vectors from above, so each part is a list in
  // either case.
  out.Modules = std::move(modules);
  out.Labels = std::move(labels);
  out.CategoryLabels = std::move(category_labels);
  return out;
}

}  // namespace morvane::service
