/*
 * Implements one set of function templates for four kinds of template rows, with compile-time
 * branches for the two kinds that carry links: a label category keeps its label ids in a column of
 * its own row, a role keeps its permission keys in rows of a second table. Additions and changes
 * first build and check their values in memory, so a value that does not fit returns before a
 * transaction opens. The writes then run through dao::WriteTransaction over the tables that
 * PartTables names. Order weights are given out on insert and closed up on delete, inside the same
 * transaction as the row's own write.
 */
#include "service/project/project_template_parts.hpp"

#include <boost/json/value.hpp>

#include <map>
#include <set>
#include <source_location>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "dao/list_order.hpp"
#include "dao/template_dao.hpp"
#include "dao/transaction.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/fields.hpp"
#include "orm/json.hpp"
#include "records/project_dict.hpp"
#include "service/shared/column_changes.hpp"
#include "service/project/order_weight.hpp"

namespace morvane::service {
namespace {

using model::ProjectTplCategoryLabel;
using model::ProjectTplLabel;
using model::ProjectTplModule;
using model::ProjectTplRole;
using model::ProjectTplRoleRelation;

// The project record each kind of row is copied into when a project is made
// from the template: the row's texts must fit there too.
template <class Row> struct ProjectCopy;
// PartFits checks against the record named here as well, so a further kind of row needs its own
// specialization; the general template is only declared, and its use would not compile.
template <> struct ProjectCopy<ProjectTplModule> { using type = model::ProjectModule; };
template <> struct ProjectCopy<ProjectTplLabel> { using type = model::ProjectLabel; };
template <> struct ProjectCopy<ProjectTplCategoryLabel> { using type = model::ProjectCategoryLabel; };
template <> struct ProjectCopy<ProjectTplRole> { using type = model::ProjectRole; };

template <class Row>
constexpr bool kIsRole = std::is_same_v<Row, ProjectTplRole>;
template <class Row>
constexpr bool kIsCategory = std::is_same_v<Row, ProjectTplCategoryLabel>;

// Each kind returns a different DAO type, which works because the branches not taken are discarded
// before the return type is deduced. The last branch takes whatever is left as a role, so a new
// kind needs a branch before it.
template <class Row>
auto PartDao() {
  if constexpr (std::is_same_v<Row, ProjectTplModule>) return dao::GetProjectTplModuleDao();
  else if constexpr (std::is_same_v<Row, ProjectTplLabel>) return dao::GetProjectTplLabelDao();
  else if constexpr (kIsCategory<Row>) return dao::GetProjectTplCategoryLabelDao();
  else return dao::GetProjectTplRoleDao();
}

// Names the tables a write of this kind touches. A role's insert, change and delete also write its
// permission rows, so both tables are listed for it.
template <class Row>
std::vector<std::string> PartTables() {
  std::vector<std::string> tables = {dao::GetTableNameByStruct<Row>()};
  if constexpr (kIsRole<Row>) tables.push_back(dao::GetTableNameByStruct<ProjectTplRoleRelation>());
  return tables;
}

// The default argument for the source location is evaluated at the call, so the log entry points
// to the function whose write failed and not to this helper.
Error PartWriteFailed(const std::string& what, const orm::Error& e, std::source_location l = std::source_location::current()) {
  LogError(what + " failed: " + e.message(), {}, l);
  return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
}

// An addition passes no column names; a change passes just the columns it is about to write.
template <class Row>
Error PartFits(const Row& row, const std::vector<std::string_view>& columns = {}) {
  return CheckColumnsFit(Row::Meta(), &row, columns, &ProjectCopy<Row>::type::Meta());
}

// The permission rows of the keys, each key once, in their order.
Error PermRows(const std::vector<std::string>& keys, std::vector<ProjectTplRoleRelation>& out) {
  out.clear();
  std::set<std::string> seen;
  for (const std::string& key : keys) {
    // A repeated key is skipped: "a", "b", "a" gives rows for "a" and "b".
    if (!seen.insert(key).second) continue;
    ProjectTplRoleRelation perm;
    perm.PermKey = key;
    // Only the key is checked, because the template and role ids are still unset here; InsertPerms
    // fills them in.
    if (Error e = CheckColumnsFit(ProjectTplRoleRelation::Meta(), &perm, {"perm_key"})) return e;
    out.push_back(std::move(perm));
  }
  return {};
}

// The role must already have its id, so for a new role this runs after the role's own insert. The
// rows are taken by value because the ids are set on them here.
orm::Error InsertPerms(orm::Session& s, const ProjectTplRole& role, std::vector<ProjectTplRoleRelation> perms) {
  for (auto& p : perms) {
    p.ID = 0;
    p.ProjectTplID = role.ProjectTplID;
    p.RoleID = role.ID;
  }
  return s.Insert(perms);
}

}  // namespace

template <class Row>
Error GetTemplateParts(std::uint64_t tpl_id, std::vector<Row>& out) {
  out.clear();
  if (tpl_id == 0) return {};  // template 0 would read the rows of every template
  return PartDao<Row>().GetsByProjectTplID(tpl_id, out);
}

// Joins in memory: the labels are read once into a map by id, and each category's stored id list
// is looked up in it. Only a failed read of the categories is returned as an error; a failed read
// of the labels still lists the categories, without labels.
Error GetTemplateCategoryLabels(std::uint64_t tpl_id,
                                std::vector<response::ProjectTemplateCategoryLabelResponse>& out) {
  out.clear();
  std::vector<ProjectTplCategoryLabel> categories;
  if (Error e = GetTemplateParts(tpl_id, categories)) return e;
  std::vector<ProjectTplLabel> labels;
  if (GetTemplateParts(tpl_id, labels)) labels.clear();
  std::map<std::uint64_t, ProjectTplLabel> by_id;
  for (auto& l : labels) by_id[l.ID] = std::move(l);
  for (auto& category : categories) {
    response::ProjectTemplateCategoryLabelResponse entry;
    std::vector<std::uint64_t> ids;
    // A list that cannot be decoded counts as empty, so one bad row does not stop the listing.
    if (!category.LabelIdJson.empty() && orm::json::Decode(category.LabelIdJson, ids)) ids.clear();
    // Ids without a label in this template are skipped: stored ids 7, 3, 9 with labels 3 and 7
    // present give 7, 3.
    std::vector<ProjectTplLabel> named;
    for (std::uint64_t id : ids)
      if (auto it = by_id.find(id); it != by_id.end()) named.push_back(it->second);
    if (!named.empty()) entry.LabelArr = std::move(named);
    // Moves the category into the base part of the entry, so it has to come after its id list was
    // decoded above.
    static_cast<ProjectTplCategoryLabel&>(entry) = std::move(category);
    out.push_back(std::move(entry));
  }
  return {};
}

response::ProjectTemplateRoleResponse TemplateRoleWithPerms(const ProjectTplRole& role) {
  response::ProjectTemplateRoleResponse out;
  static_cast<ProjectTplRole&>(out) = role;
  std::vector<ProjectTplRoleRelation> perms;
  // A failed read returns the role with an empty permission list instead of an error.
  if (dao::GetProjectTplRoleRelationDao().GetsByProjectTplIDRoleID(role.ProjectTplID, role.ID, perms)) perms.clear();
  out.Perms = std::move(perms);
  return out;
}

template <class Row>
Error AddTemplatePart(Row& row, const TemplatePartLinks& links) {
  row.ID = 0;
  // Without given labels an empty list is encoded, replacing whatever text the caller left in the
  // column.
  if constexpr (kIsCategory<Row>) row.LabelIdJson = orm::json::Encode(links.label_ids.value_or(std::vector<std::uint64_t>{}));
  if (Error e = PartFits(row)) return e;
  std::vector<ProjectTplRoleRelation> perms;
  if constexpr (kIsRole<Row>) {
    if (Error e = PermRows(links.perm_keys.value_or(std::vector<std::string>{}), perms)) return e;
  }
  // The insert works on a copy, so the caller's row gets its new id and weight only once the
  // transaction has succeeded.
  Row added = row;
  orm::Error e = dao::WriteTransaction(PartTables<Row>(), [&](orm::Session& s) -> orm::Error {
    std::uint64_t max = 0;
    // The highest weight is read in the transaction that inserts the row: after a last row of
    // weight 4 the new one gets 5.
    if (orm::Error err = dao::MaxTemplateWeight<Row>(s, added.ProjectTplID, max)) return err;
    added.OrderWeight = max + 1;
    added.ID = 0;
    if (orm::Error err = s.Insert(added)) return err;
    if constexpr (kIsRole<Row>) return InsertPerms(s, added, perms);
    return {};
  });
  if (e) return PartWriteFailed(std::string(Row::Meta().table) + " insert", e);
  row = std::move(added);
  return {};
}

template <class Row>
Error ChangeTemplatePart(const Row& row, const boost::json::object& columns, const TemplatePartLinks& links) {
  const orm::RecordMeta& meta = Row::Meta();
  std::vector<std::string_view> names;
  for (const auto& [key, value] : columns) {
    // Only these three names pass, and only if this kind has such a column. Id, template and order
    // weight therefore cannot be changed through here.
    const orm::FieldMeta* field = meta.Column(key);
    if (field == nullptr || (key != "name" && key != "description" && key != "color"))
      return Error::Key("ParamError").Detail(std::string(meta.table) + " has no changeable field " + std::string(key));
    names.push_back(field->column);
  }
  Row updated = row;
  // The posted values are read over a copy of the row, so the record's own reader converts them; a
  // value it throws on becomes "ParamError" before anything is written.
  try {
    FromJson(boost::json::value(columns), updated);
  } catch (const std::exception& e) {
    return Error::Key("ParamError").Detail(e.what());
  }
  if constexpr (kIsCategory<Row>) {
    // A given but empty list clears the category's labels; an absent one leaves the column out of
    // the update.
    if (links.label_ids) {
      updated.LabelIdJson = orm::json::Encode(*links.label_ids);
      names.push_back("label_id_json");
    }
  }
  if (Error e = PartFits(updated, names)) return e;
  std::vector<ProjectTplRoleRelation> perms;
  if constexpr (kIsRole<Row>) {
    if (links.perm_keys) {
      if (Error e = PermRows(*links.perm_keys, perms)) return e;
    }
  }
  orm::Map values;
  // Only the named columns go into the update, so the other fields of the passed row are never
  // written back.
  for (std::string_view name : names) values[std::string(name)] = orm::FieldValue(*meta.Column(name), &updated);
  orm::Error e = dao::WriteTransaction(PartTables<Row>(), [&](orm::Session& s) -> orm::Error {
    // Empty when a role's change consists of permission keys alone.
    if (!values.empty()) {
      if (orm::Error err = orm::From<Row>(s).Where("id = ?", row.ID).Update(values)) return err;
    }
    if constexpr (kIsRole<Row>) {
      if (links.perm_keys) {
        // The role's permissions are replaced as a whole: all its rows go, then the new keys are
        // inserted. An empty list thus leaves the role without permissions.
        if (orm::Error err = orm::From<ProjectTplRoleRelation>(s).Where("role_id = ?", row.ID).Delete()) return err;
        return InsertPerms(s, updated, perms);
      }
    }
    return {};
  });
  if (e) return PartWriteFailed(std::string(meta.table) + " update", e);
  return {};
}

template <class Row>
Error DeleteTemplatePart(const Row& row) {
  orm::Error e = dao::WriteTransaction(PartTables<Row>(), [&](orm::Session& s) -> orm::Error {
    std::int64_t rows = 0;
    if (orm::Error err = orm::From<Row>(s).Where("id = ?", row.ID).Delete(&rows)) return err;
    // Ends the transaction body before the weights are shifted; otherwise deleting a row that is
    // already gone would close a gap that does not exist.
    if (rows == 0) return orm::Error::NotFound();
    if constexpr (kIsRole<Row>) {
      if (orm::Error err = orm::From<ProjectTplRoleRelation>(s).Where("role_id = ?", row.ID).Delete()) return err;
    }
    // The gap is located by the weight in the passed row, which must therefore be the stored one.
    // Deleting weight 2 of 1, 2, 3, 4 leaves 1, 3, 4, which become 1, 2, 3.
    return DeleteDataForUpdateOrderWeightForProjectTpl(s, Row{}, row.ID, row.OrderWeight, row.ProjectTplID);
  });
  if (e) return PartWriteFailed(std::string(Row::Meta().table) + " delete", e);
  return {};
}

// Works directly on the global database handle, which must be set. The result is dropped, so the
// caller is not told whether the move took place.
template <class Row>
void DragTemplatePart(const Row& row, std::uint64_t target_id) {
  (void)DoDragForProjectTpl(*GlobalDB, Row{}, row.ID, row.OrderWeight, target_id, 0, row.ProjectTplID);
}

// The four kinds of rows.
#define MORVANE_TEMPLATE_PART(Row)                                                                        \
  template Error GetTemplateParts<Row>(std::uint64_t, std::vector<Row>&);                                 \
  template Error AddTemplatePart<Row>(Row&, const TemplatePartLinks&);                                    \
  template Error ChangeTemplatePart<Row>(const Row&, const boost::json::object&, const TemplatePartLinks&); \
  template Error DeleteTemplatePart<Row>(const Row&);                                                     \
  template void DragTemplatePart<Row>(const Row&, std::uint64_t);
// The template bodies are visible only in this file, so other files can link only against the
// kinds instantiated here.
MORVANE_TEMPLATE_PART(ProjectTplModule)
MORVANE_TEMPLATE_PART(ProjectTplLabel)
MORVANE_TEMPLATE_PART(ProjectTplCategoryLabel)
MORVANE_TEMPLATE_PART(ProjectTplRole)
#undef MORVANE_TEMPLATE_PART

}  // namespace morvane::service
