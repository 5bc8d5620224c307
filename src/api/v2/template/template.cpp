// Project templates and the display categories they are grouped under. The
// signed-in side and the administration area work on the same records: where
// their answers are the same, one handler serves both ids. Templates are
// shared data behind the global key to manage projects (the route table's
// checks); every id a request gives is loaded, and a missing one answers
// "DataNotFound".

#include "api/v2/template/template.hpp"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

#include <string>
#include <utility>

#include "records/dict.hpp"
#include "records/request/template.hpp"
#include "service/account/base64.hpp"
#include "service/project/project_template.hpp"
#include "service/project/project_template_edit.hpp"

namespace morvane::api {
namespace {

using model::ProjectTemplate;
using model::ProjectTemplateDisplayCategory;
namespace request = model::request;

Result<ProjectTemplate> PathTemplate(web::Context& c) { return Load<ProjectTemplate>(c, PathId(c, "template_id")); }

// A display category that a template is to name: a positive id of one.
std::optional<Answer> CheckCategory(web::Context& c, const boost::json::value& id) {
  std::uint64_t category = 0;
  if (id.is_uint64()) category = id.get_uint64();
  else if (id.is_int64() && id.get_int64() > 0) category = static_cast<std::uint64_t>(id.get_int64());
  else return ParamError("category_id: not an id");
  auto found = Load<ProjectTemplateDisplayCategory>(c, category);
  if (!found) return found.answer();
  return std::nullopt;
}

// ---------------------------------------------------------------- display categories

// GET "template_display_categories": the rows as stored.
Answer CategoryRows(web::Context&) {
  std::vector<ProjectTemplateDisplayCategory> rows;
  if (service::Error err = service::GetTemplateDisplayCategories(rows))
    return Failed(err);
  return OkWith(std::move(rows));
}

// GET "admin/template_display_categories": with their date texts.
Answer CategoryList(web::Context&) {
  std::vector<ProjectTemplateDisplayCategory> rows;
  if (service::Error err = service::GetTemplateDisplayCategories(rows))
    return Failed(err);
  std::vector<response::ProjectTemplateDisplayCategoryResponse> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(service::FormatProjectTemplateDisplayCategory(row));
  return OkWith(std::move(out));
}

Answer CategoryGet(web::Context& c) {
  auto category = Load<ProjectTemplateDisplayCategory>(c, PathId(c));
  if (!category) return category.answer();
  return OkWith(std::move(*category));
}

Answer CategoryAdd(web::Context& c) {
  auto body = Bind<request::ProjectTemplateDisplayCategoryStruct>(c);
  if (!body) return body.answer();
  ProjectTemplateDisplayCategory added;
  if (service::Error err = service::AddTemplateDisplayCategory(CallerOf(c), body->Name, added)) return err;
  return OkWith(std::move(added));
}

Answer CategoryRename(web::Context& c) {
  auto category = Load<ProjectTemplateDisplayCategory>(c, PathId(c));
  if (!category) return category.answer();
  auto changes = Changes<request::ProjectTemplateDisplayCategoryStruct>(c);
  if (!changes) return changes.answer();
  if (service::Error err = service::RenameTemplateDisplayCategory(category->ID, *changes)) return err;
  return OkWithValue(std::move(*changes));
}

Answer CategoryDelete(web::Context& c) {
  auto category = Load<ProjectTemplateDisplayCategory>(c, PathId(c));
  if (!category) return category.answer();
  std::int64_t rows = 0;
  if (service::Error err = service::DeleteTemplateDisplayCategory(*category, rows)) return err;
  return OkWith(rows);
}

// PATCH "admin/template_display_category/drag/:id/:target_id": the category
// directly after the target; a target id that is no number counts as none.
Answer CategoryDrag(web::Context& c) {
  auto category = Load<ProjectTemplateDisplayCategory>(c, PathId(c));
  if (!category) return category.answer();
  const std::uint64_t target_id = ParseId(c.Param("target_id"));
  if (target_id != 0) {
    auto target = Load<ProjectTemplateDisplayCategory>(c, target_id);
    if (!target) return target.answer();
  }
  service::DragTemplateDisplayCategory(category->ID, target_id);
  return Ok();
}

// ---------------------------------------------------------------- templates

// GET "templates" (every template) and GET
// "admin/templates/:template_display_category_id" (those of the category; no
// number counts as 0, every template).
Answer TemplateList(web::Context& c) {
  return OkWith(service::GetProjectTemplates(ParseId(c.Param("template_display_category_id"))));
}

// GET "template/:template_id": the template with its modules, roles, labels
// and label categories.
Answer TemplateWithParts(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  return OkWith(service::GetProjectTemplate(tpl->ID));
}

// GET "admin/template/:template_id": the template alone.
Answer TemplateGet(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  return OkWith(service::FormatProjectTemplate(*tpl));
}

Answer TemplateAdd(web::Context& c) {
  auto body = Bind<request::ProjectTemplateStruct>(c);
  if (!body) return body.answer();
  if (auto refused = CheckCategory(c, boost::json::value(body->CategoryID))) return *refused;
  ProjectTemplate added;
  if (service::Error err = service::AddProjectTemplate(CallerOf(c), *body, added)) return err;
  return OkWith(std::move(added));
}

Answer TemplateCopy(web::Context& c) {
  auto source = PathTemplate(c);
  if (!source) return source.answer();
  auto body = Bind<request::ProjectTemplateStruct>(c);
  if (!body) return body.answer();
  if (auto refused = CheckCategory(c, boost::json::value(body->CategoryID))) return *refused;
  ProjectTemplate copy;
  if (service::Error err = service::CopyProjectTemplate(CallerOf(c), *source, *body, copy)) return err;
  return OkWith(std::move(copy));
}

// PATCH "templates/:template_id": the posted keys of the basic record.
Answer TemplatePatch(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  auto changes = Changes<request::ProjectTemplateStruct>(c);
  if (!changes) return changes.answer();
  if (const boost::json::value* category = changes->if_contains("category_id")) {
    if (auto refused = CheckCategory(c, *category)) return *refused;
  }
  if (service::Error err = service::WriteProjectTemplateColumns(tpl->ID, *changes)) return err;
  return OkWithValue(std::move(*changes));
}

// PATCH "admin/template/:template_id": one field by name.
Answer TemplateField(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  auto body = Bind<request::UpdateProjectTemplateField>(c);
  if (!body) return body.answer();
  if (body->Field == "category_id") {
    if (auto refused = CheckCategory(c, body->Value)) return *refused;
  }
  if (service::Error err = service::UpdateProjectTemplate(tpl->ID, body->Field, body->Value)) return err;
  return Ok();
}

Answer TemplateDelete(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  std::int64_t rows = 0;
  if (service::Error err = service::DeleteProjectTemplate(tpl->ID, rows)) return err;
  return OkWith(rows);
}

// PATCH "template/issue/:template_id": views, issue types, default issue type
// and workflow. "default_issue_type" is the default issue type's key; the
// issue types may come as a list or as its JSON text, the workflow as a number
// or as its text.
Answer TemplateIssueScheme(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  auto changes = Changes<request::ProjectTemplateIssueSchemeStruct>(c);
  if (!changes) return changes.answer();
  boost::json::object columns;
  for (const auto& [key, value] : *changes) {
    if (key == "default_issue_type") {
      columns["default_issue_type_key"] = value;
    } else if (key == "issue_workflow_id" && value.is_string()) {
      const std::uint64_t id = ParseId(value.get_string());
      if (id == 0 && value.get_string() != "0") return ParamError("issue_workflow_id: not a number");
      columns[key] = id;
    } else {
      columns[key] = value;
    }
  }
  if (service::Error err = service::WriteProjectTemplateColumns(tpl->ID, columns)) return err;
  return OkWithValue(std::move(*changes));
}

// ---------------------------------------------------------------- settings on the template row

Answer IssueTypes(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  return OkWith(service::ProjectTplIssueTypes(*tpl));
}

// The JSON text of a list of texts, as the column stores it.
std::string ListText(const std::optional<std::vector<std::string>>& list) {
  boost::json::array out;
  if (list)
    for (const auto& item : *list) out.emplace_back(boost::json::string_view(item.data(), item.size()));
  return orm::json::Serialize(out);
}

Answer SetIssueTypes(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  auto body = Bind<request::ProjectTemplateIssueType>(c);
  if (!body) return body.answer();
  const std::string text = ListText(body->IssueTypeArr);
  if (service::Error err = service::WriteProjectTemplateColumns(tpl->ID, {{"issue_type_json", text}})) return err;
  return OkWithValue(boost::json::object{{"issue_type_json", text}});
}

Answer SetDefaultIssueType(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  auto body = Bind<request::ProjectTemplateDefaultIssueType>(c);
  if (!body) return body.answer();
  boost::json::object columns{{"default_issue_type_key", body->DefaultIssueTypeKey}};
  if (service::Error err = service::WriteProjectTemplateColumns(tpl->ID, columns)) return err;
  return OkWithValue(std::move(columns));
}

Answer SubSystems(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  return OkWith(service::ProjectTplSubSystems(*tpl));
}

// The stored JSON text is answered in Base64, as clients of this answer read it.
Answer SetSubSystems(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  auto body = Bind<request::ProjectTemplateSubSystem>(c);
  if (!body) return body.answer();
  const std::string text = ListText(body->SubSystemArr);
  if (service::Error err = service::WriteProjectTemplateColumns(tpl->ID, {{"subsystem_json", text}})) return err;
  return OkWithValue(boost::json::object{{"subsystem_json", service::Base64Std(text)}});
}

Answer Rules(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  std::vector<response::ProjectTemplateRuleResponse> rules;
  if (service::Error err = service::ProjectTplRules(*tpl, rules)) return err;
  return OkWith(std::move(rules));
}

// The posted rule ids (texts) must name global rules; they are stored as a
// list of numbers, the form the rule list reads.
Answer SetRules(web::Context& c) {
  auto tpl = PathTemplate(c);
  if (!tpl) return tpl.answer();
  auto body = Bind<request::ProjectTemplateRule>(c);
  if (!body) return body.answer();
  boost::json::array posted;
  for (const auto& id : body->RuleIdArr.value_or(std::vector<std::string>{}))
    posted.emplace_back(boost::json::string_view(id.data(), id.size()));
  auto ids = IdList(boost::json::value(std::move(posted)));
  if (!ids) return ids.answer();
  auto rules = LoadAll<model::DictRule>(c, *ids);
  if (!rules) return rules.answer();
  const std::string text = service::RuleIdJson(*ids);
  if (service::Error err = service::WriteProjectTemplateColumns(tpl->ID, {{"rule_id_json", text}})) return err;
  return OkWithValue(boost::json::object{{"rule_id_json", service::Base64Std(text)}});
}

}  // namespace

std::vector<NamedHandler> TemplateHandlers() {
  return {
      {"projectTemplateDisplayCategoryApi.Gets", CategoryRows},
      {"projectTemplateDisplayCategoryApi.Get", CategoryGet},
      {"projectTemplateDisplayCategoryApi.Add", CategoryAdd},
      {"projectTemplateDisplayCategoryApi.Patch", CategoryRename},
      {"projectTemplateDisplayCategoryApi.Delete", CategoryDelete},
      {"adminApi.GetProjectTemplateCategories", CategoryList},
      {"adminApi.GetProjectTemplateCategory", CategoryGet},
      {"adminApi.AddProjectTemplateCategory", CategoryAdd},
      {"adminApi.PatchProjectTemplateCategory", CategoryRename},
      {"adminApi.DeleteProjectTemplateCategory", CategoryDelete},
      {"adminApi.DragProjectTemplateCategoryOrderWeight", CategoryDrag},

      {"projectTemplateApi.Gets", TemplateList},
      {"projectTemplateApi.Get", TemplateWithParts},
      {"projectTemplateApi.Add", TemplateAdd},
      {"projectTemplateApi.Patch", TemplatePatch},
      {"projectTemplateApi.Delete", TemplateDelete},
      {"projectTemplateApi.PatchIssueScheme", TemplateIssueScheme},
      {"adminApi.GetProjectTemplates", TemplateList},
      {"adminApi.GetProjectTemplate", TemplateGet},
      {"adminApi.AddProjectTemplate", TemplateAdd},
      {"adminApi.CopyProjectTemplate", TemplateCopy},
      {"adminApi.PatchProjectTemplate", TemplateField},
      {"adminApi.DeleteProjectTemplate", TemplateDelete},

      {"adminApi.GetProjectTplIssueTypes", IssueTypes},
      {"adminApi.PatchProjectTplIssueType", SetIssueTypes},
      {"adminApi.SetProjectTplDefaultIssueType", SetDefaultIssueType},
      {"adminApi.GetProjectTplSubSystems", SubSystems},
      {"adminApi.SetProjectTplSubSystem", SetSubSystems},
      {"adminApi.GetProjectTplRules", Rules},
      {"adminApi.SetProjectTplDefaultRule", SetRules},
  };
}

}  // namespace morvane::api
