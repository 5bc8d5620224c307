// The rows a project template gives the projects made from it: modules,
// labels, label categories and roles with their permission keys. Both sides
// work on the same rows through one set of handlers per kind; where their
// answers differ, the handler takes the side. A row named by id must belong to
// the template that the request names with it ("project_tpl_id", a drag's
// target, a category's labels): a row of another template answers as a
// missing one, and nothing moves between templates.

#include "api/v2/template/template_part.hpp"

#include <boost/json/array.hpp>

#include <string>
#include <type_traits>
#include <utility>

#include "records/request/template.hpp"
#include "service/project/project_template.hpp"
#include "service/project/project_template_parts.hpp"

namespace morvane::api {
namespace {

using model::ProjectTemplate;
using model::ProjectTplCategoryLabel;
using model::ProjectTplLabel;
using model::ProjectTplModule;
using model::ProjectTplRole;
namespace request = model::request;

enum class Side { kSignedIn, kAdmin };

template <class Row> struct Kind;
template <> struct Kind<ProjectTplModule> { using Body = request::ProjectTemplateModuleStruct; };
template <> struct Kind<ProjectTplLabel> { using Body = request::ProjectTemplateLabelStruct; };
template <> struct Kind<ProjectTplCategoryLabel> { using Body = request::ProjectTemplateCategoryStruct; };
template <> struct Kind<ProjectTplRole> { using Body = request::ProjectTemplateRoleStruct; };
template <class Row> using BodyOf = typename Kind<Row>::Body;

template <class Row> constexpr bool kIsRole = std::is_same_v<Row, ProjectTplRole>;
template <class Row> constexpr bool kIsCategory = std::is_same_v<Row, ProjectTplCategoryLabel>;

using LabelIds = std::optional<std::vector<std::uint64_t>>;
using PermKeys = std::optional<std::vector<std::string>>;

Result<ProjectTemplate> TemplateOfPath(web::Context& c) { return Load<ProjectTemplate>(c, PathId(c, "template_id")); }

// The labels a category of the template is to name: labels of that template,
// each once, in the given order; absent (or null) leaves them as they are.
Result<LabelIds> CategoryLabels(web::Context& c, const boost::json::value* list, std::uint64_t tpl_id) {
  if (list == nullptr || list->is_null()) return LabelIds{};
  auto ids = IdList(*list);
  if (!ids) return ids.answer();
  auto labels = LoadAll<ProjectTplLabel>(c, *ids);
  if (!labels) return labels.answer();
  for (const auto& label : *labels)
    if (label.ProjectTplID != tpl_id) return NotFound();
  return LabelIds{std::move(*ids)};
}

// Permission keys as a list of texts, or as the JSON text of one; absent (or
// null) leaves them as they are.
Result<PermKeys> PermKeysOf(const boost::json::value* value) {
  if (value == nullptr || value->is_null()) return PermKeys{};
  boost::json::value list = *value;
  if (list.is_string()) {
    try {
      list = orm::json::Parse(std::string(value->get_string()));
    } catch (const std::exception& e) {
      return ParamError(std::string("perm_keys: ") + e.what());
    }
  }
  if (!list.is_array()) return ParamError("perm_keys: not a list of permission keys");
  if (list.get_array().size() > kMaxListEntries) return ParamError("perm_keys: too many entries");
  std::vector<std::string> keys;
  for (const auto& key : list.get_array()) {
    if (!key.is_string()) return ParamError("perm_keys: not a list of permission keys");
    keys.emplace_back(key.get_string());
  }
  return PermKeys{std::move(keys)};
}

template <class Row>
Row RowOf(const BodyOf<Row>& body) {
  Row row;
  row.ProjectTplID = body.ProjectTplID;
  row.Name = body.Name;
  row.Description = body.Description;
  if constexpr (requires { row.Color; body.Color; }) row.Color = body.Color;
  return row;
}

// The columns of the posted map that a change writes.
boost::json::object Columns(const boost::json::object& posted) {
  boost::json::object columns;
  for (const char* key : {"name", "description", "color"})
    if (const boost::json::value* v = posted.if_contains(key)) columns[key] = *v;
  return columns;
}

// The template a change names for the row must be the row's own.
std::optional<Answer> SameTemplate(std::uint64_t row_tpl, const boost::json::value* posted) {
  if (posted == nullptr) return std::nullopt;
  std::uint64_t id = 0;
  if (posted->is_uint64()) id = posted->get_uint64();
  else if (posted->is_int64() && posted->get_int64() > 0) id = static_cast<std::uint64_t>(posted->get_int64());
  else if (posted->is_string()) id = ParseId(posted->get_string());
  else return ParamError("project_tpl_id: not an id");
  if (id != row_tpl) return NotFound();
  return std::nullopt;
}

// ---------------------------------------------------------------- lists

template <class Row>
Answer List(web::Context& c) {
  auto tpl = TemplateOfPath(c);
  if (!tpl) return tpl.answer();
  std::vector<Row> rows;
  if (service::Error err = service::GetTemplateParts(tpl->ID, rows))
    return Failed(err);
  return OkWith(std::move(rows));
}

Answer CategoriesWithLabels(web::Context& c) {
  auto tpl = TemplateOfPath(c);
  if (!tpl) return tpl.answer();
  std::vector<response::ProjectTemplateCategoryLabelResponse> rows;
  if (service::Error err = service::GetTemplateCategoryLabels(tpl->ID, rows))
    return Failed(err);
  return OkWith(std::move(rows));
}

// A template without roles answers null.
Answer Roles(web::Context& c) {
  auto tpl = TemplateOfPath(c);
  if (!tpl) return tpl.answer();
  std::optional<std::vector<response::ProjectTemplateRoleResponse>> roles;
  if (auto list = service::GetProjectTemplateRoles(tpl->ID); !list.empty()) roles = std::move(list);
  return OkWith(std::move(roles));
}

// ---------------------------------------------------------------- writes

template <class Row>
Answer Add(web::Context& c) {
  auto body = Bind<BodyOf<Row>>(c);
  if (!body) return body.answer();
  auto tpl = Load<ProjectTemplate>(c, body->ProjectTplID);
  if (!tpl) return tpl.answer();
  service::TemplatePartLinks links;
  if constexpr (kIsCategory<Row>) {
    std::optional<boost::json::value> posted;
    if (body->LabelIDArr) posted = orm::json::Put(*body->LabelIDArr);
    auto labels = CategoryLabels(c, posted ? &*posted : nullptr, tpl->ID);
    if (!labels) return labels.answer();
    links.label_ids = std::move(*labels);
  }
  if constexpr (kIsRole<Row>) links.perm_keys = body->ProjectTplPermKeyArr;
  Row row = RowOf<Row>(*body);
  if (service::Error err = service::AddTemplatePart(row, links)) return err;
  if constexpr (kIsRole<Row>) return OkWith(service::TemplateRoleWithPerms(row));
  else return OkWith(std::move(row));
}

// PATCH "template/<kind>/:id": the posted keys of the row; a role's keys as
// "perm_keys" (the JSON text of a list) or "perm_key_arr", a category's labels
// as "label_id_arr". Keys not posted stay as they are.
template <class Row>
Answer Patch(web::Context& c) {
  auto row = Load<Row>(c, PathId(c));
  if (!row) return row.answer();
  auto posted = PostedMap(c);
  if (!posted) return posted.answer();
  const boost::json::value* perm_keys = posted->if_contains("perm_keys");
  std::optional<boost::json::value> keys;
  if (perm_keys) keys = *perm_keys;
  binding::KeepRecordKeys(binding::ShapeOf<BodyOf<Row>>(), *posted);
  if (auto refused = SameTemplate(row->ProjectTplID, posted->if_contains("project_tpl_id"))) return *refused;
  service::TemplatePartLinks links;
  if constexpr (kIsCategory<Row>) {
    auto labels = CategoryLabels(c, posted->if_contains("label_id_arr"), row->ProjectTplID);
    if (!labels) return labels.answer();
    links.label_ids = std::move(*labels);
  }
  if constexpr (kIsRole<Row>) {
    auto perms = PermKeysOf(keys ? &*keys : posted->if_contains("perm_key_arr"));
    if (!perms) return perms.answer();
    links.perm_keys = std::move(*perms);
  }
  if (service::Error err = service::ChangeTemplatePart(*row, Columns(*posted), links)) return err;
  if constexpr (kIsRole<Row>) return Ok();
  else return OkWithValue(std::move(*posted));
}

// PATCH "admin/tpl/<kind>/:id": the body names the row's template and its
// name again; the posted fields are written, the others stay.
template <class Row>
Answer AdminPatch(web::Context& c) {
  auto row = Load<Row>(c, PathId(c));
  if (!row) return row.answer();
  auto body = Bind<BodyOf<Row>>(c);
  if (!body) return body.answer();
  if (body->ProjectTplID != row->ProjectTplID) return NotFound();
  auto posted = Changes<BodyOf<Row>>(c);
  if (!posted) return posted.answer();
  service::TemplatePartLinks links;
  boost::json::object written = Columns(*posted);
  if constexpr (kIsCategory<Row>) {
    auto labels = CategoryLabels(c, posted->if_contains("label_id_arr"), row->ProjectTplID);
    if (!labels) return labels.answer();
    links.label_ids = std::move(*labels);
    if (links.label_ids) written["label_id_json"] = orm::json::Encode(*links.label_ids);
  }
  if constexpr (kIsRole<Row>) links.perm_keys = body->ProjectTplPermKeyArr;
  if (service::Error err = service::ChangeTemplatePart(*row, Columns(*posted), links)) return err;
  if constexpr (kIsRole<Row>) return Ok();
  written["project_tpl_id"] = row->ProjectTplID;
  return OkWithValue(std::move(written));
}

// A row that is not there: the signed-in side answers the server error with
// the read's text, the administration side the same through
// "ServerErrorWithMsg".
template <Side side>
Answer Missing() {
  const std::string text = orm::Error::NotFound().message();
  if constexpr (side == Side::kSignedIn) return Refusal(utils::Error::Key("ServerError").Detail(text));
  else return ServerErrorWithMsg(text);
}

template <class Row, Side side>
Answer Delete(web::Context& c) {
  // The signed-in side reads a category's id "0" as an id that names no row.
  if constexpr (side == Side::kSignedIn && kIsCategory<Row>) {
    if (c.Param("id") == "0") return Missing<side>();
  }
  auto row = Load<Row>(c, PathId(c), Missing<side>());
  if (!row) return row.answer();
  if constexpr (side == Side::kAdmin && kIsRole<Row>) {
    if (row->IsSystem != 0) return Refusal("SystemDefaultData");
  }
  if (service::Error err = service::DeleteTemplatePart(*row)) return err;
  return Ok();
}

// PATCH "admin/tpl/<kind>/drag/:id/:target_id": the row directly after the
// target, a row of the same template; a target id that is no number counts
// as none (the row goes first).
template <class Row>
Answer Drag(web::Context& c) {
  auto row = Load<Row>(c, PathId(c));
  if (!row) return row.answer();
  const std::uint64_t target_id = ParseId(c.Param("target_id"));
  if (target_id != 0) {
    auto target = Load<Row>(c, target_id);
    if (!target) return target.answer();
    if (target->ProjectTplID != row->ProjectTplID) return NotFound();
  }
  service::DragTemplatePart(*row, target_id);
  return Ok();
}

}  // namespace

std::vector<NamedHandler> TemplatePartHandlers() {
  constexpr Side kIn = Side::kSignedIn;
  constexpr Side kAdmin = Side::kAdmin;
  return {
      {"projectTemplateApi.GetModules", List<ProjectTplModule>},
      {"projectTemplateApi.AddModule", Add<ProjectTplModule>},
      {"projectTemplateApi.PatchModule", Patch<ProjectTplModule>},
      {"projectTemplateApi.DeleteModule", Delete<ProjectTplModule, kIn>},
      {"projectTemplateApi.GetRoles", Roles},
      {"projectTemplateApi.AddRole", Add<ProjectTplRole>},
      {"projectTemplateApi.PatchRole", Patch<ProjectTplRole>},
      {"projectTemplateApi.DeleteRole", Delete<ProjectTplRole, kIn>},
      {"projectTemplateApi.GetCategories", List<ProjectTplCategoryLabel>},
      {"projectTemplateApi.AddCategory", Add<ProjectTplCategoryLabel>},
      {"projectTemplateApi.PatchCategory", Patch<ProjectTplCategoryLabel>},
      {"projectTemplateApi.DeleteCategory", Delete<ProjectTplCategoryLabel, kIn>},
      {"projectTemplateApi.GetLabels", List<ProjectTplLabel>},
      {"projectTemplateApi.AddLabel", Add<ProjectTplLabel>},
      {"projectTemplateApi.PatchLabel", Patch<ProjectTplLabel>},
      {"projectTemplateApi.DeleteLabel", Delete<ProjectTplLabel, kIn>},

      {"adminApi.GetProjectTplModules", List<ProjectTplModule>},
      {"adminApi.AddProjectTplModule", Add<ProjectTplModule>},
      {"adminApi.PatchProjectTplModule", AdminPatch<ProjectTplModule>},
      {"adminApi.DeleteProjectTplModule", Delete<ProjectTplModule, kAdmin>},
      {"adminApi.DragProjectTplModuleOrderWeight", Drag<ProjectTplModule>},
      {"adminApi.GetProjectTplRoles", Roles},
      {"adminApi.AddProjectTplRole", Add<ProjectTplRole>},
      {"adminApi.PatchProjectTplRole", AdminPatch<ProjectTplRole>},
      {"adminApi.DeleteProjectTplRole", Delete<ProjectTplRole, kAdmin>},
      {"adminApi.DragProjectTplRoleOrderWeight", Drag<ProjectTplRole>},
      {"adminApi.GetProjectTplLabels", List<ProjectTplLabel>},
      {"adminApi.AddProjectTplLabel", Add<ProjectTplLabel>},
      {"adminApi.PatchProjectTplLabel", AdminPatch<ProjectTplLabel>},
      {"adminApi.DeleteProjectTplLabel", Delete<ProjectTplLabel, kAdmin>},
      {"adminApi.DragProjectTplLabelOrderWeight", Drag<ProjectTplLabel>},
      {"adminApi.GetProjectTplCategories", CategoriesWithLabels},
      {"adminApi.AddProjectTplCategory", Add<ProjectTplCategoryLabel>},
      {"adminApi.PatchProjectTplCategory", AdminPatch<ProjectTplCategoryLabel>},
      {"adminApi.DeleteProjectTplCategory", Delete<ProjectTplCategoryLabel, kAdmin>},
      {"adminApi.DragProjectTplCategoryOrderWeight", Drag<ProjectTplCategoryLabel>},
  };
}

}  // namespace morvane::api
