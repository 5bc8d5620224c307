/*
 * Writes project templates, their dependent rows and their display categories, and derives the
 * settings views of a template row. Column values are checked against the record metadata before
 * they are written, and changes that span several tables run in one write transaction. Most writes
 * then reload the affected dictionary, "templates" or "template_categories", but only after the
 * database has accepted them. UpdateProjectTemplate translates one field of a request into columns
 * and leaves checking and writing to WriteProjectTemplateColumns. The views at the end read the
 * same row columns back as issue types, subsystems and rules.
 */
#include "service/project/project_template_edit.hpp"

#include <boost/json/value.hpp>

#include <map>
#include <set>
#include <source_location>
#include <stdexcept>
#include <utility>

#include "dao/dict_form_dao.hpp"
#include "dao/template_dao.hpp"
#include "dao/transaction.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/fields.hpp"
#include "orm/json.hpp"
#include "service/shared/column_changes.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/order_weight.hpp"

namespace morvane::service {
namespace {

using model::ProjectTemplate;
using model::ProjectTemplateDisplayCategory;

// The default argument is evaluated where the function is called, so the log entry points at the
// failed write and not at this helper.
Error TemplateWriteFailed(const std::string& what, const orm::Error& e, std::source_location l = std::source_location::current()) {
  LogError(what + " failed: " + e.message(), {}, l);
  return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
}

template <class T>
const std::string& TableName() {
  return dao::GetTableNameByStruct<T>();
}

// The tables a template's rows live in, the template's own first.
const std::vector<std::string>& TemplateTables() {
  // Built once on first use. Copying and deleting both name this full list to the write
  // transaction, so a new kind of template row has to be added here as well as in those functions.
  static const std::vector<std::string> tables = {
      TableName<ProjectTemplate>(),         TableName<model::ProjectTplModule>(),       TableName<model::ProjectTplLabel>(),
      TableName<model::ProjectTplCategoryLabel>(), TableName<model::ProjectTplRole>(), TableName<model::ProjectTplRoleRelation>(),
      TableName<model::ProjectTplFilter>(), TableName<model::ProjectTplWidget>()};
  return tables;
}

// A list of ids given as JSON numbers or numeric texts; nothing when it is no such list.
std::optional<std::vector<std::uint64_t>> RuleIdsOf(const boost::json::value& list) {
  // One unusable item refuses the whole list; nothing is skipped silently. An empty array is a
  // valid list without ids.
  if (!list.is_array()) return std::nullopt;
  std::vector<std::uint64_t> ids;
  for (const auto& item : list.get_array()) {
    // Boost.JSON parses a number that fits std::int64_t as int64 and only larger ones as uint64,
    // so both kinds have to be accepted; negative numbers fall through to the refusal.
    if (item.is_uint64()) {
      ids.push_back(item.get_uint64());
    } else if (item.is_int64() && item.get_int64() >= 0) {
      ids.push_back(static_cast<std::uint64_t>(item.get_int64()));
    } else if (item.is_string()) {
      const std::string text(item.get_string());
      // Nineteen digits are at most 9999999999999999999, below the 64-bit unsigned maximum of
      // 18446744073709551615, so std::stoull cannot overflow. The digit test also rules out signs
      // and blanks, which std::stoull would accept.
      if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      ids.push_back(std::stoull(text));
    } else {
      return std::nullopt;
    }
  }
  return ids;
}

// A value given as the JSON text of a list read as that list.
boost::json::value ListFromText(const boost::json::value& v) {
  // Only a text is parsed; a real list, or any other value, passes through for the decoding to
  // judge.
  if (!v.is_string()) return v;
  try {
    return orm::json::Parse(std::string(v.get_string()));
  } catch (const std::exception&) {
    return v;  // refused by the decoding as a text where a list belongs
  }
}

// The columns of a new template from the body: name, description, avatar and category.
ProjectTemplate TemplateFromBody(const Caller& caller, const model::request::ProjectTemplateStruct& body) {
  // Fills only what the request decides. The layout, view, issue type and workflow columns are
  // left to the two callers, which take them from fixed defaults or from a source template.
  ProjectTemplate t;
  t.Name = body.Name;
  t.Description = body.Description;
  t.Avatar = body.Avatar;
  t.AvatarType = body.AvatarType.empty() ? "text" : body.AvatarType;
  t.AvatarForeground = body.AvatarForeground;
  t.AvatarBackground = body.AvatarBackground;
  t.CategoryID = static_cast<std::int64_t>(body.CategoryID);
  t.CreateBy = caller.user_id;
  // A template made from a request is never a system one, even when it is a copy of one.
  t.IsSystem = 0;
  return t;
}

Error CheckTemplateFits(const ProjectTemplate& t) { return CheckColumnsFit(ProjectTemplate::Meta(), &t); }

// Rows of a template read inside a transaction, in their order.
template <class T>
orm::Error TemplateRowsOf(orm::Session& s, std::uint64_t tpl_id, std::vector<T>& out) {
  // The id breaks ties between equal weights, so copies are inserted in a repeatable order.
  return orm::From<T>(s).Where("project_tpl_id = ?", tpl_id).Order("order_weight asc, id asc").Find(out);
}

// Copies of a template's rows of one kind for another template; the map gets
// each source id with its copy's.
template <class T>
orm::Error CopyTemplateRows(orm::Session& s, std::uint64_t from, std::uint64_t to, std::map<std::uint64_t, std::uint64_t>* ids,
                    const std::function<void(T&)>& adjust = {}) {
  // Reads the source rows, turns them into new rows in memory and inserts them together. A source
  // without rows succeeds at once and leaves the map as it was.
  std::vector<T> rows;
  if (orm::Error e = TemplateRowsOf(s, from, rows)) return e;
  if (rows.empty()) return {};
  std::vector<std::uint64_t> sources;
  for (T& r : rows) {
    // The old id must be noted before it is zeroed; it is the only link between a source row and
    // its copy.
    sources.push_back(r.ID);
    r.ID = 0;
    r.ProjectTplID = to;
    // Runs after the new owner is set and before the insert, so it can change any column of the
    // copy, but it cannot leave a row out.
    if (adjust) adjust(r);
  }
  if (orm::Error e = s.Insert(rows)) return e;
  // Relies on the insert having put the new ids into `rows` in place; positions in `sources` and
  // `rows` match because neither is reordered.
  if (ids)
    for (std::size_t i = 0; i < rows.size(); ++i) (*ids)[sources[i]] = rows[i].ID;
  return {};
}

// The type parameter does not appear in the signature, so every instantiation has the same
// function type; DeleteProjectTemplate depends on this to loop over them.
template <class T>
orm::Error DeleteTemplateRows(orm::Session& s, std::uint64_t tpl_id) {
  return orm::From<T>(s).Where("project_tpl_id = ?", tpl_id).Delete();
}

}  // namespace

// Serves both as the starting set of a new template and as the full choice from which
// ProjectTplSubSystems works out what can still be added.
const std::vector<std::string>& DefaultSubsystems() {
  static const std::vector<std::string> subsystems = {"Issues",   "Board", "Backlog", "Sprints", "Gantt",
                                                      "Document", "Chart", "Stat",    "Calendar"};
  return subsystems;
}

// ---------------------------------------------------------------- display categories

Error AddTemplateDisplayCategory(const Caller& caller, const std::string& name,
                                 ProjectTemplateDisplayCategory& out) {
  out = {};
  out.Name = name;
  out.UserID = static_cast<std::int64_t>(caller.user_id);
  // Only the name is checked, since it is the one column here that carries free text from the
  // caller.
  if (Error e = CheckColumnsFit(ProjectTemplateDisplayCategory::Meta(), &out, {"name"})) return e;
  auto categories = dao::GetProjectTemplateDisplayCategoryDao();
  // One above the highest weight puts the new category last in the ascending list: after weights
  // up to 4 it gets 5.
  out.OrderWeight = categories.GetMaxOrderWeight() + 1;
  if (orm::Error e = categories.Insert(out)) return TemplateWriteFailed("template display category insert", e);
  ReloadDictData("template_categories");
  return {};
}

// Only "name" is looked at. Without it the call succeeds and writes nothing; other keys are
// ignored.
Error RenameTemplateDisplayCategory(std::uint64_t id, const boost::json::object& changes) {
  const boost::json::value* name = changes.if_contains("name");
  if (name == nullptr) return {};
  if (!name->is_string()) return Error::Key("ParamError").Detail("name: not a text");
  // This record exists only to run the column check; the update itself sends just the name.
  ProjectTemplateDisplayCategory row;
  row.Name = std::string(name->get_string());
  if (Error e = CheckColumnsFit(ProjectTemplateDisplayCategory::Meta(), &row, {"name"})) return e;
  if (orm::Error e = dao::GetProjectTemplateDisplayCategoryDao().UpdateByMap(id, {{"name", row.Name}}))
    return TemplateWriteFailed("template display category update", e);
  ReloadDictData("template_categories");
  return {};
}

// The usage check, the delete and the order weight change share one transaction, so a refusal or
// failure leaves all of them undone. `rows` tells the caller whether a category was there.
Error DeleteTemplateDisplayCategory(const ProjectTemplateDisplayCategory& category, std::int64_t& rows) {
  rows = 0;
  bool in_use = false;
  orm::Error e = dao::WriteTransaction({TableName<ProjectTemplateDisplayCategory>()}, [&](orm::Session& s) -> orm::Error {
    std::int64_t using_it = 0;
    if (orm::Error err = orm::From<ProjectTemplate>(s).Where("category_id = ?", category.ID).Count(using_it))
      return err;
    if (using_it > 0) {
      // The returned error only makes the transaction stop; the flag lets the code after it tell a
      // category in use from a database failure.
      in_use = true;
      return orm::Error::Refused("in use");
    }
    if (orm::Error err = orm::From<ProjectTemplateDisplayCategory>(s).Where("id = ?", category.ID).Delete(&rows))
      return err;
    // An id that matched nothing leaves no gap in the order, so the weights are not touched.
    if (rows == 0) return {};
    return DeleteDataForUpdateOrderWeight(s, ProjectTemplateDisplayCategory{}, category.ID, category.OrderWeight);
  });
  // Tested before `e`, because a refusal also sets `e` and would otherwise be logged and reported
  // as a server error.
  if (in_use) return Error::Key("CannotOperationUsingData");
  if (e) return TemplateWriteFailed("template display category delete", e);
  ReloadDictData("template_categories");
  return {};
}

void DragTemplateDisplayCategory(std::uint64_t id, std::uint64_t target_id) {
  (void)DoDrag(*GlobalDB, ProjectTemplateDisplayCategory{}, id, 0, target_id, 0);
}

// ---------------------------------------------------------------- templates

Error AddProjectTemplate(const Caller& caller, const model::request::ProjectTemplateStruct& body,
                         ProjectTemplate& out) {
  // The remaining columns get a fixed starting setup, with every default subsystem switched on.
  out = TemplateFromBody(caller, body);
  out.PageLayout = "left";
  out.ProjectView = "issue";
  out.IssueView = "table";
  out.SubsystemJson = DefaultSubsystems();
  out.IssueTypeJson = std::vector<std::string>{"new_feature", "bug", "task", "improve", "child_task"};
  // Has to be one of the keys listed just above, because ProjectTplIssueTypes marks the default by
  // comparing it with the listed keys.
  out.DefaultIssueTypeKey = "task";
  out.IssueWorkflowID = 1;
  out.UserAvatarStyle = "avatar,display_name,username";
  if (Error e = CheckTemplateFits(out)) return e;
  if (orm::Error e = dao::GetProjectTemplateDao().Insert(out)) return TemplateWriteFailed("project template insert", e);
  ReloadDictData("templates");
  return {};
}

// Identity (name, description, avatar, category, creator) comes from the request and the working
// setup from the source. The source's dependent rows are then duplicated under the new id, with
// references between them pointed at the copies.
Error CopyProjectTemplate(const Caller& caller, const ProjectTemplate& source,
                          const model::request::ProjectTemplateStruct& body, ProjectTemplate& out) {
  out = TemplateFromBody(caller, body);
  out.PageLayout = source.PageLayout;
  out.ProjectView = source.ProjectView;
  out.IssueView = source.IssueView;
  out.SubsystemJson = source.SubsystemJson;
  out.IssueTypeJson = source.IssueTypeJson;
  out.DefaultIssueTypeKey = source.DefaultIssueTypeKey;
  out.IssueWorkflowID = source.IssueWorkflowID;
  out.UserAvatarStyle = source.UserAvatarStyle;
  if (Error e = CheckTemplateFits(out)) return e;
  // The order matters: the template goes first because its id is needed by all other rows, labels
  // before the category labels that name them, and roles before their permission rows.
  orm::Error e = dao::WriteTransaction(TemplateTables(), [&](orm::Session& s) -> orm::Error {
    if (orm::Error err = s.Insert(out)) return err;
    const std::uint64_t to = out.ID;
    if (orm::Error err = CopyTemplateRows<model::ProjectTplModule>(s, source.ID, to, nullptr)) return err;
    std::map<std::uint64_t, std::uint64_t> labels;
    if (orm::Error err = CopyTemplateRows<model::ProjectTplLabel>(s, source.ID, to, &labels)) return err;
    // A category names the copies of its labels; ids of no label of the source are dropped.
    std::function<void(model::ProjectTplCategoryLabel&)> relabel = [&labels](model::ProjectTplCategoryLabel& c) {
      std::vector<std::uint64_t> ids, copied;
      // Decode returns an error on failure, hence the negation; an unreadable list is copied as an
      // empty one. If labels 3 and 4 became 21 and 22, the list 4, 9, 3 turns into 22, 21.
      if (!c.LabelIdJson.empty() && !orm::json::Decode(c.LabelIdJson, ids)) {
        for (std::uint64_t id : ids)
          if (auto it = labels.find(id); it != labels.end()) copied.push_back(it->second);
      }
      c.LabelIdJson = orm::json::Encode(copied);
    };
    if (orm::Error err = CopyTemplateRows<model::ProjectTplCategoryLabel>(s, source.ID, to, nullptr, relabel)) return err;
    std::map<std::uint64_t, std::uint64_t> roles;
    std::function<void(model::ProjectTplRole&)> unsystem = [](model::ProjectTplRole& r) { r.IsSystem = 0; };
    if (orm::Error err = CopyTemplateRows<model::ProjectTplRole>(s, source.ID, to, &roles, unsystem)) return err;
    // Not done through CopyTemplateRows, since rows whose role was not copied have to be left out,
    // and its adjust step can only alter rows.
    std::vector<model::ProjectTplRoleRelation> perms;
    if (orm::Error err = orm::From<model::ProjectTplRoleRelation>(s).Where("project_tpl_id = ?", source.ID).Find(perms))
      return err;
    std::vector<model::ProjectTplRoleRelation> copies;
    for (auto& p : perms) {
      auto role = roles.find(p.RoleID);
      if (role == roles.end()) continue;  // a key of no role of the template
      p.ID = 0;
      p.ProjectTplID = to;
      // Without this the copied key would still belong to the source template's role.
      p.RoleID = role->second;
      copies.push_back(std::move(p));
    }
    if (orm::Error err = s.Insert(copies)) return err;
    return CopyTemplateRows<model::ProjectTplFilter>(s, source.ID, to, nullptr);
  });
  if (e) {
    // The insert may already have given `out` an id that was rolled back, so the record is emptied
    // before the caller can use it.
    out = {};
    return TemplateWriteFailed("project template copy", e);
  }
  ReloadDictData("templates");
  return {};
}

// Works in stages: check the field names and normalise the values, decode them into a typed
// record, check the sizes, then write only the named columns. A single bad field refuses the whole
// request before anything is written.
Error WriteProjectTemplateColumns(std::uint64_t id, const boost::json::object& columns) {
  if (columns.empty()) return {};
  const orm::RecordMeta& meta = ProjectTemplate::Meta();
  boost::json::object values;
  std::vector<std::string_view> names;
  for (const auto& [key, value] : columns) {
    const orm::FieldMeta* field = meta.Column(key);
    // A column must exist and also be on the list of changeable fields, so existing but protected
    // columns are refused in the same way as unknown ones.
    if (field == nullptr || !model::request::UpdateProjectTemplateField::MayChange(key))
      return Error::Key("ParamError").Detail("project template has no changeable field " + std::string(key));
    names.push_back(field->column);
    // This column stores its list as text, so the ids are checked and re-encoded: the list "3", 4
    // and the numbers 3, 4 are stored alike.
    if (key == "rule_id_json") {
      auto ids = RuleIdsOf(ListFromText(value));
      if (!ids) return Error::Key("ParamError").Detail("rule_id_json: not a list of rule ids");
      values[key] = RuleIdJson(*ids);
    } else if (field->type == orm::Type::kColumn) {
      // Such a column decodes from a real list, so a client that sends the list as JSON text is
      // served too.
      values[key] = ListFromText(value);
    } else {
      values[key] = value;
    }
  }
  // Columns not in the request keep their defaults in this record; they do no harm because only
  // the columns in `names` are checked and written.
  ProjectTemplate row;
  try {
    FromJson(boost::json::value(values), row);
  } catch (const std::exception& e) {
    return Error::Key("ParamError").Detail(e.what());
  }
  if (Error e = CheckColumnsFit(meta, &row, names)) return e;
  orm::Map update;
  // Values are taken from the decoded record rather than from the request, so the database gets
  // each one in its column's own type.
  for (std::string_view name : names) update[std::string(name)] = orm::FieldValue(*meta.Column(name), &row);
  std::int64_t rows = 0;
  if (orm::Error e = dao::GetProjectTemplateDao().UpdateByMap(id, update, &rows))
    return TemplateWriteFailed("project template update", e);
  ReloadDictData("templates");
  return {};
}

// Two fields are compound and are unpacked here: the avatar object into four columns, and the
// style list into one text. Any other name goes on as it is and is accepted or refused by
// WriteProjectTemplateColumns.
Error UpdateProjectTemplate(std::uint64_t template_id, const std::string& field, const boost::json::value& value) {
  // A missing part counts as an empty text, so an avatar update always replaces all four columns:
  // sending only "avatar" clears the type and both colours.
  auto text = [](const boost::json::object& o, const char* key) -> boost::json::value {
    const boost::json::value* v = o.if_contains(key);
    return v ? *v : boost::json::value("");
  };
  boost::json::object columns;
  if (field == "avatar") {
    if (!value.is_object()) return Error::Key("ParamError").Detail("avatar: the value is not an object");
    const auto& o = value.get_object();
    for (const char* key : {"avatar", "avatar_type", "avatar_foreground", "avatar_background"})
      columns[key] = text(o, key);
  } else if (field == "user_avatar_style_2") {
    // The list becomes the comma-separated text that FormatProjectTemplate splits again: "avatar",
    // "username" is stored as "avatar,username".
    if (!value.is_array()) return Error::Key("ParamError").Detail("user_avatar_style_2: not a list of texts");
    std::string joined;
    for (const auto& item : value.get_array()) {
      if (!item.is_string()) return Error::Key("ParamError").Detail("user_avatar_style_2: not a list of texts");
      if (!joined.empty()) joined += ",";
      joined += std::string(item.get_string());
    }
    columns["user_avatar_style"] = joined;
  } else {
    columns[field] = value;
  }
  return WriteProjectTemplateColumns(template_id, columns);
}

// Deletes the template first, to learn whether it exists, and then its rows in each dependent
// table. An unknown id is a success with `rows` at 0 and leaves the dependent tables alone.
Error DeleteProjectTemplate(std::uint64_t id, std::int64_t& rows) {
  rows = 0;
  orm::Error e = dao::WriteTransaction(TemplateTables(), [&](orm::Session& s) -> orm::Error {
    if (orm::Error err = orm::From<ProjectTemplate>(s).Where("id = ?", id).Delete(&rows)) return err;
    if (rows == 0) return {};
    orm::Error err;
    for (auto del : {&DeleteTemplateRows<model::ProjectTplModule>, &DeleteTemplateRows<model::ProjectTplLabel>,
                     &DeleteTemplateRows<model::ProjectTplCategoryLabel>, &DeleteTemplateRows<model::ProjectTplRole>,
                     &DeleteTemplateRows<model::ProjectTplRoleRelation>, &DeleteTemplateRows<model::ProjectTplFilter>,
                     &DeleteTemplateRows<model::ProjectTplWidget>}) {
      // The first failure ends the loop and is returned to the transaction, so a template is not
      // left with only some of its parts deleted.
      if ((err = del(s, id))) return err;
    }
    return {};
  });
  if (e) {
    // The count was set before a later delete failed, and the rollback makes it untrue.
    rows = 0;
    return TemplateWriteFailed("project template delete", e);
  }
  ReloadDictData("templates");
  return {};
}

// ---------------------------------------------------------------- settings on the template row

std::vector<response::ProjectTemplateIssueTypeResponse> ProjectTplIssueTypes(const ProjectTemplate& tpl) {
  // Follows the order of the stored keys. A key missing from the dictionary still yields an entry,
  // with default columns, so the result has as many entries as the template has keys.
  std::vector<response::ProjectTemplateIssueTypeResponse> out;
  for (const std::string& key : tpl.IssueTypeJson.items()) {
    response::ProjectTemplateIssueTypeResponse entry;
    if (auto type = DictLookup<&response::DictMap::IssueTypes>(key)) static_cast<model::DictIssueType&>(entry) = *type;
    // The test for an empty key keeps an empty entry from matching a template whose default is not
    // set.
    entry.IsDefault = !key.empty() && key == tpl.DefaultIssueTypeKey ? 1 : 0;
    out.push_back(std::move(entry));
  }
  return out;
}

// Splits the choice in two: the current names exactly as stored, and the default names not among
// them, in default order. With "Board" and "Chart" current, the other seven of the nine defaults
// are available.
response::ProjectTemplateSubSystemResponse ProjectTplSubSystems(const ProjectTemplate& tpl) {
  response::ProjectTemplateSubSystemResponse out;
  const std::vector<std::string>& current = tpl.SubsystemJson.items();
  const std::set<std::string> has(current.begin(), current.end());
  std::vector<std::string> available;
  for (const std::string& name : DefaultSubsystems())
    if (!has.contains(name)) available.push_back(name);
  out.AvailableSubSystemArr = std::move(available);
  out.CurSubSystemArr = current;
  return out;
}

// Lists every rule with its triggers and tells whether the template uses it. Stored text that
// cannot be read is a server error, as it does not come from the request, and leaves `out` empty.
Error ProjectTplRules(const ProjectTemplate& tpl, std::vector<response::ProjectTemplateRuleResponse>& out) {
  out.clear();
  std::set<std::uint64_t> listed;
  if (!tpl.RuleIDJson.empty()) {
    std::optional<std::vector<std::uint64_t>> ids;
    try {
      ids = RuleIdsOf(orm::json::Parse(tpl.RuleIDJson));
    } catch (const std::exception& e) {
      return Error::Key("ServerError").Detail(e.what());
    }
    if (!ids) return Error::Key("ServerError").Detail("rule_id_json is not a list of rule ids");
    listed.insert(ids->begin(), ids->end());
  }
  std::vector<model::DictRule> rules;
  // A failed read of the rules gives an empty list and still reports success.
  if (dao::GetDictRuleDao().Gets(rules)) rules.clear();
  for (auto& rule : rules) {
    response::ProjectTemplateRuleResponse entry;
    // The stored ids name the rules that are switched off: with 2 stored and rules 1, 2 and 3
    // known, 1 and 3 are selected. An empty column therefore selects every rule.
    entry.Selected = !listed.contains(rule.ID);
    std::vector<model::DictRuleTrigger> triggers;
    if (dao::GetDictRuleTriggerDao().GetsByRuleId(rule.ID, triggers)) triggers.clear();
    entry.RuleTriggers = std::move(triggers);
    // Moved last, because the lookup of the triggers and the selection above still need the rule's
    // id.
    entry.Rule = std::move(rule);
    out.push_back(std::move(entry));
  }
  return {};
}

// Keeps order and repeats as given; ProjectTplRules reads the text back through RuleIdsOf.
std::string RuleIdJson(const std::vector<std::uint64_t>& ids) { return orm::json::Encode(ids); }

}  // namespace morvane::service
