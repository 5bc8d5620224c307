/*
 * Keeps user-defined dictionaries in step across two shared tables, for schemes and attributes,
 * and one data table per dictionary, reached through a dao built from the dictionary's id.
 * Requests are checked first: column names against the table's real listing, attribute texts as
 * JSON, values against the record's limits; only then does a statement change anything. Table
 * statements run outside the row transactions, so where a later step of an addition fails, the
 * earlier one is undone by a statement of its own. Database errors mostly pass through one helper
 * that logs them and builds the answer, while bad input becomes a ParamError.
 */
#include "service/project/custom_dict.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <source_location>
#include <string_view>
#include <utility>

#include "dao/custom_dict_table.hpp"
#include "dao/transaction.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/fields.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "service/shared/column_changes.hpp"
#include "utils/translate.hpp"

namespace morvane::service {
namespace {

using model::ProjectCustomDictAttribute;
using model::ProjectCustomDictScheme;

// The rows written together with a dictionary's table.
std::vector<std::string> DictRowTables() {
  return {std::string(ProjectCustomDictScheme::kTable), std::string(ProjectCustomDictAttribute::kTable)};
}

// The default argument is evaluated where the helper is called, so the log entry points at the
// failing operation and not at this function. The same database message also goes into the answer
// as its "msg" parameter.
Error DictServerError(const std::string& what, const orm::Error& e, std::source_location l = std::source_location::current()) {
  LogError(what + " failed: " + e.message(), {}, l);
  return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
}

Error DictMissingField(const std::string& field) {
  return Error::Key("ParamError").Detail(" field name " + field + " not exist", ":");
}

// Whole seconds since the Unix epoch, the unit in which the entries' created_at and updated_at are
// stored.
std::int64_t DictNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The time stamp of a new column's name: the current time in nanoseconds,
// and always above the last one taken in this process, so that two columns
// added in the same instant get names of their own.
std::uint64_t NextColumnStamp() {
  // Shared by all threads of the process and starting at zero after each start, so uniqueness
  // across processes rests on the clock alone; AddCustomDictColumn covers a clash by trying a
  // second name.
  static std::atomic<std::uint64_t> last{0};
  using namespace std::chrono;
  const auto now = static_cast<std::uint64_t>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
  std::uint64_t prev = last.load();
  while (true) {
    // With 500 as the last stamp, a clock at 520 gives 520, while a clock at 500, or one set back
    // to 480, gives 501. The stamps therefore rise even when the clock doesn't.
    const std::uint64_t next = now > prev ? now : prev + 1;
    // When another thread was faster, the exchange fails and loads that thread's stamp into prev,
    // so the next round computes from the newer value. The weak form may also fail without cause,
    // which costs just one more round.
    if (last.compare_exchange_weak(prev, next)) return next;
  }
}

// The column kind of a posted field type: only these two are ever made.
std::string DictColumnKind(const std::string& field_type) { return field_type == "number" ? "int" : "text"; }

// The table's column names; a failed listing is an error.
Error DictColumnNames(const dao::ProjectCustomDictDataDao& table, std::vector<std::string>& out) {
  out.clear();
  std::vector<model::TableColumn> columns;
  if (orm::Error e = dao::GetColumns(table.TableName(), columns)) return DictServerError("list columns", e);
  for (auto& c : columns) out.push_back(std::move(c.Field));
  return {};
}

// Compares exactly, including upper and lower case: "Name" doesn't match a column "name".
bool DictHasColumn(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// A column of the table that the column routes may alter: one that exists
// and was added by them (the fixed columns stay as they are).
Error DictAlterableColumn(const dao::ProjectCustomDictDataDao& table, const std::string& field) {
  std::vector<std::string> names;
  // A failed listing gets the same answer as an unknown column; the database error itself has
  // already been logged by DictColumnNames. Either way no statement is built with a name that
  // wasn't found in the table.
  if (DictColumnNames(table, names) || !DictHasColumn(names, field)) return DictMissingField(field);
  if (!dao::IsGeneratedDictColumn(field))
    return Error::Key("ParamError").Detail(" field name " + field + " is a fixed column", ":");
  return {};
}

// An attribute's JSON texts must be JSON (empty stays empty, stored as NULL).
Error DictJsonText(std::string_view key, const std::string& text) {
  if (text.empty()) return {};
  // The parsed value is thrown away, since only the exception matters here; the text is stored as
  // it was posted, with its own spacing and key order.
  try {
    (void)orm::json::Parse(text);
  } catch (const std::exception&) {
    return Error::Key("ParamError").Detail(std::string(key) + " is no JSON text");
  }
  return {};
}

// Run before a column is added or changed, so that a bad attribute is refused while the table is
// still untouched. The JSON checks come first and name the offending key; the column limits of the
// whole record follow.
Error DictAttributeFits(const ProjectCustomDictAttribute& attr) {
  if (Error e = DictJsonText("options", attr.Options)) return e;
  if (Error e = DictJsonText("props", attr.Props)) return e;
  return CheckColumnsFit(ProjectCustomDictAttribute::Meta(), &attr);
}

// The server's own columns of an entry: never taken from a request.
bool DictServerColumn(std::string_view name) {
  // DictEntryValues skips these names silently instead of refusing them, so a client may send back
  // an entry just as it read it. The order weight isn't among them and can be posted.
  return name == "id" || name == "project_id" || name == "create_by" || name == "created_at" || name == "updated_at";
}

// The posted entry as column values: every key must be a column of the
// table, every value one value (not a list or an object).
Error DictEntryValues(const dao::ProjectCustomDictDataDao& table, const boost::json::object& posted, orm::Map& out,
                  boost::json::object* written = nullptr) {
  out.clear();
  if (posted.size() > 1000) return Error::Key("ParamError").Detail("more than 1000 columns");
  std::vector<std::string> names;
  // An empty object needs no listing. When the listing fails, the names stay empty and the first
  // posted key is then refused as a missing field, so nothing unverified reaches a statement.
  if (!posted.empty() && DictColumnNames(table, names)) names.clear();
  for (const auto& [key, value] : posted) {
    // All keys are checked before the first value is converted, so an unknown column is reported
    // ahead of a badly typed value, wherever the two stand in the object.
    if (!DictHasColumn(names, key)) return DictMissingField(std::string(key));
  }
  for (const auto& [key, value] : posted) {
    // Comes before the look at the value, so even a list or an object under a server column is
    // ignored rather than refused.
    if (DictServerColumn(key)) continue;
    orm::Value v;
    switch (value.kind()) {
      // The value keeps its default-constructed state, but the key is still entered below, so a
      // posted null counts as a column to write and not as one left out.
      case boost::json::kind::null: break;
      case boost::json::kind::bool_: v = value.get_bool(); break;
      case boost::json::kind::int64: v = value.get_int64(); break;
      case boost::json::kind::uint64: v = value.get_uint64(); break;
      case boost::json::kind::double_: v = value.get_double(); break;
      case boost::json::kind::string: v = std::string(value.get_string()); break;
      default:
        return Error::Key("ParamError").Detail(" field name " + std::string(key) + " takes one value", ":");
    }
    out[std::string(key)] = std::move(v);
    // Keeps the value as JSON next to the converted one, so that the caller can report what was
    // written in the form it was posted.
    if (written) (*written)[key] = value;
  }
  return {};
}

// Tells a failed read from a missing row: the first is logged and answered as a server error, the
// second is DataNotFound. The change and the delete of an entry both ask here before they write.
Error DictEntryExists(const dao::ProjectCustomDictDataDao& table, std::uint64_t row_id) {
  dao::DictRow row;
  bool found = false;
  if (orm::Error e = table.Get(row_id, row, &found)) return DictServerError("read " + table.TableName(), e);
  if (!found) return Error::Key("DataNotFound");
  return {};
}

}  // namespace

// ---------------------------------------------------------------- dictionaries

Error ListCustomDicts(std::uint64_t project_id, std::vector<ProjectCustomDictScheme>& out) {
  out.clear();
  if (project_id == 0) return {};
  return dao::GetProjectCustomDictSchemeDao().GetsByProjectID(project_id, out);
}

// The three parts are read independently, so a failure in one doesn't stop the others. Clearing
// after a failed read discards whatever it may have left behind, so a part is either complete or
// empty.
void FillCustomDictContents(ProjectCustomDictScheme& dict) {
  auto table = dao::GetProjectCustomDictDataDao(dict.ID);
  std::vector<dao::DictRow> rows;
  if (table.Gets(rows)) rows.clear();
  dict.Data = std::move(rows);
  std::vector<model::TableColumn> columns;
  if (dao::GetColumns(table.TableName(), columns)) columns.clear();
  dict.Fields = std::move(columns);
  std::vector<ProjectCustomDictAttribute> attrs;
  if (ListCustomDictAttributes(dict.ID, attrs)) attrs.clear();
  dict.Attributes = std::move(attrs);
}

bool CustomDictNameUsed(std::uint64_t project_id, const std::string& name, std::uint64_t except_id) {
  if (project_id == 0 || name.empty()) return false;
  ProjectCustomDictScheme found;
  if (dao::GetProjectCustomDictSchemeDao().GetByProjectAndName(project_id, name, found)) return false;
  // When dictionary 7 is saved under its own name, the lookup finds 7 and except_id is 7, so the
  // name counts as free. With the default of 0, whichever dictionary is found makes the name used.
  return found.ID != 0 && found.ID != except_id;
}

Error AddCustomDict(const Caller& caller, ProjectCustomDictScheme& dict) {
  // Only project, name and description are taken over; anything else set in the caller's record,
  // such as an id or an order weight, doesn't reach the insert.
  ProjectCustomDictScheme added;
  added.ProjectID = dict.ProjectID;
  added.Name = dict.Name;
  added.Description = dict.Description;
  if (Error e = CheckColumnsFit(ProjectCustomDictScheme::Meta(), &added, {"name", "description"})) return e;
  ProjectCustomDictAttribute name_attr;
  name_attr.Field = "name";
  name_attr.Length = 32;
  name_attr.Title = utils::Translate2("CustomDict.NameTitle", caller.language);

  // The rows first, in one transaction; the table needs the dictionary's id.
  orm::Error e = dao::WriteTransaction(DictRowTables(), [&](orm::Session& s) -> orm::Error {
    if (orm::Error err = s.Insert(added)) return err;
    // Removes attribute rows already stored under the new id, so that the dictionary starts with
    // the name attribute alone. It has to follow the insert, which is what makes added.ID known.
    if (orm::Error err = orm::From<ProjectCustomDictAttribute>(s).Where("table_id = ?", added.ID).Delete()) return err;
    name_attr.TableID = added.ID;
    return s.Insert(name_attr);
  });
  if (e) return DictServerError("project_custom_dict_scheme insert", e);

  auto table = dao::GetProjectCustomDictDataDao(added.ID);
  // The rows are already committed here, so a failed creation can't be rolled back and needs a
  // second transaction that deletes them. If that fails too, it is only logged, and the caller
  // still gets the reason the table could not be created.
  if (orm::Error created = table.CreateTable()) {
    orm::Error undone = dao::WriteTransaction(DictRowTables(), [&](orm::Session& s) -> orm::Error {
      if (orm::Error err = orm::From<ProjectCustomDictScheme>(s).Where("id = ?", added.ID).Delete()) return err;
      return orm::From<ProjectCustomDictAttribute>(s).Where("table_id = ?", added.ID).Delete();
    });
    if (undone && GlobalLogger) GlobalLogger->Error("undo of a dictionary without table failed: " + undone.message());
    return DictServerError("create " + table.TableName(), created);
  }
  // Assigned last, so the caller's record is unchanged whenever an error is returned.
  dict = std::move(added);
  return {};
}

Error ChangeCustomDict(const ProjectCustomDictScheme& dict, const boost::json::object& changes) {
  const orm::RecordMeta& meta = ProjectCustomDictScheme::Meta();
  // The changes are applied to a copy, which lets the new values be converted and checked while
  // the caller's record stays as it was.
  ProjectCustomDictScheme updated = dict;
  std::vector<std::string_view> names;
  for (const auto& [key, value] : changes) {
    const orm::FieldMeta* field = meta.Column(key);
    // One key outside the three refuses the whole request; nothing is written for the others.
    if (field == nullptr || (key != "name" && key != "description" && key != "order_weight"))
      return Error::Key("ParamError").Detail("no changeable field " + std::string(key));
    names.push_back(field->column);
  }
  if (names.empty()) return {};
  try {
    // Converts the JSON values to the record's field types; a value that doesn't fit its field
    // throws, and the text of the exception becomes the detail of the ParamError.
    FromJson(boost::json::value(changes), updated);
  } catch (const std::exception& ex) {
    return Error::Key("ParamError").Detail(ex.what());
  }
  if (Error e = CheckColumnsFit(meta, &updated, names)) return e;
  orm::Map values;
  // Only the columns named in the request are written, with their converted values. A change of
  // the name alone leaves a description stored meanwhile by someone else as it is.
  for (std::string_view name : names) values[std::string(name)] = orm::FieldValue(*meta.Column(name), &updated);
  if (orm::Error e = dao::GetProjectCustomDictSchemeDao().UpdateByMap(dict.ID, values))
    return DictServerError("project_custom_dict_scheme update", e);
  return {};
}

Error DeleteCustomDict(const ProjectCustomDictScheme& dict) {
  // The table goes first: when its drop fails, the dictionary is still whole
  // and the delete can be asked for again.
  auto table = dao::GetProjectCustomDictDataDao(dict.ID);
  if (orm::Error e = table.DropTable()) return DictServerError("drop " + table.TableName(), e);
  orm::Error e = dao::WriteTransaction(DictRowTables(), [&](orm::Session& s) -> orm::Error {
    std::int64_t rows = 0;
    if (orm::Error err = orm::From<ProjectCustomDictScheme>(s).Where("id = ?", dict.ID).Delete(&rows)) return err;
    // Returning an error makes the transaction fail, so a dictionary whose row is already gone
    // isn't reported as deleted.
    if (rows == 0) return orm::Error::NotFound();
    return orm::From<ProjectCustomDictAttribute>(s).Where("table_id = ?", dict.ID).Delete();
  });
  if (e) {
    if (GlobalLogger) GlobalLogger->Error("project_custom_dict_scheme delete failed: " + e.message());
    return Error::Key("ServerError");
  }
  return {};
}

// ---------------------------------------------------------------- columns

Error ListCustomDictAttributes(std::uint64_t dict_id, std::vector<ProjectCustomDictAttribute>& out) {
  out.clear();
  if (dict_id == 0) return {};
  return dao::GetProjectCustomDictAttributeDao().GetsByTableID(dict_id, out);
}

Error AddCustomDictColumn(const Caller& caller, const ProjectCustomDictScheme& dict,
                          const model::ProjectCustomDictSchemeColumnAdd& in, ProjectCustomDictAttribute& out) {
  const std::string kind = DictColumnKind(in.FieldType);
  ProjectCustomDictAttribute attr;
  attr.TableID = dict.ID;
  attr.CreateBy = caller.user_id;
  attr.Title = in.Title;
  attr.Icon = in.Icon;
  // The attribute keeps the posted type word for word, while the column has one of two kinds. A
  // type "select" is stored as "select", but its column is a text column named "field_text_" plus
  // the stamp.
  attr.FieldType = in.FieldType;
  attr.Options = in.Options;
  attr.Props = in.Props;
  attr.Length = in.Length;
  attr.DigLength = in.DigLength;
  attr.Description = in.Description;
  attr.Field = "field_" + kind + "_" + std::to_string(NextColumnStamp());
  if (Error e = DictAttributeFits(attr)) return e;

  auto table = dao::GetProjectCustomDictDataDao(dict.ID);
  orm::Error added = table.AddColumn(attr.Field, kind, in.Length, 0);
  // The failed statement doesn't say why it failed, so the column's presence decides: if the name
  // exists, it was a clash and one more name is tried; otherwise the first error stands. A second
  // failure is final.
  if (added && table.CheckFieldExist(attr.Field)) {
    // Another server took the same name in the same instant: take the next.
    attr.Field = "field_" + kind + "_" + std::to_string(NextColumnStamp());
    added = table.AddColumn(attr.Field, kind, in.Length, 0);
  }
  if (added) return DictServerError("add column to " + table.TableName(), added);
  // The attribute is written after the column because the retry above may have changed its name.
  // When the insert fails, the column is dropped again, and the caller gets the insert's error
  // even if the drop fails as well.
  if (orm::Error e = dao::GetProjectCustomDictAttributeDao().Insert(attr)) {
    if (orm::Error undone = table.DropColumn(attr.Field); undone && GlobalLogger)
      GlobalLogger->Error("undo of a column without attribute failed: " + undone.message());
    return DictServerError("project_custom_dict_attribute insert", e);
  }
  out = std::move(attr);
  return {};
}

Error ChangeCustomDictColumn(const Caller& caller, const ProjectCustomDictScheme& dict,
                             const model::ProjectCustomDictSchemeColumnUpdate& in,
                             ProjectCustomDictAttribute& out) {
  auto table = dao::GetProjectCustomDictDataDao(dict.ID);
  if (Error e = DictAlterableColumn(table, in.Field)) return e;

  auto attrs = dao::GetProjectCustomDictAttributeDao();
  ProjectCustomDictAttribute attr;
  orm::Error read = attrs.GetByTableIDAndField(dict.ID, in.Field, attr);
  // A missing attribute row isn't an error here: the column exists, as checked above, so its
  // attribute is created below instead of updated.
  if (read && !read.IsNotFound()) return DictServerError("project_custom_dict_attribute read", read);
  const bool exists = !read && attr.ID != 0;
  if (!exists) {
    // Starts from a blank record, so that nothing the unsuccessful read may have left is inserted.
    attr = ProjectCustomDictAttribute{};
    attr.TableID = dict.ID;
    attr.Field = in.Field;
    attr.FieldType = in.FieldType;
    attr.Title = in.Title;
    attr.Options = in.Options;
    attr.Props = in.Props;
    attr.Description = in.Description;
    attr.CreateBy = caller.user_id;
  } else {
    // An empty text means "not posted" and keeps the stored one; the two lengths below follow the
    // same rule with 0.
    auto take = [](std::string& to, const std::string& from) {
      if (!from.empty()) to = from;
    };
    take(attr.FieldType, in.FieldType);
    take(attr.Title, in.Title);
    take(attr.Icon, in.Icon);
    take(attr.Options, in.Options);
    take(attr.Props, in.Props);
    take(attr.Description, in.Description);
    if (in.Length != 0) attr.Length = in.Length;
    if (in.DigLength != 0) attr.DigLength = in.DigLength;
  }
  if (Error e = DictAttributeFits(attr)) return e;

  if (orm::Error e = table.ChangeColumn(in.Field, DictColumnKind(in.FieldType), in.Length, 0))
    return DictServerError("change column of " + table.TableName(), e);
  // Follows the change of the column, so a refused column change leaves the stored attribute as it
  // was.
  orm::Error written = exists ? attrs.Update(attr.ID, attr) : attrs.Insert(attr);
  if (written) return DictServerError("project_custom_dict_attribute write", written);
  out = std::move(attr);
  return {};
}

Error DropCustomDictColumn(const ProjectCustomDictScheme& dict, const std::string& field) {
  auto table = dao::GetProjectCustomDictDataDao(dict.ID);
  if (Error e = DictAlterableColumn(table, field)) return e;
  // The column goes first: if the drop fails, its attribute is still there and the call can be
  // repeated.
  if (orm::Error e = table.DropColumn(field)) return DictServerError("drop column of " + table.TableName(), e);
  ProjectCustomDictAttribute filter;
  // Both fields are needed, as a generated name is unique only within the process that made it and
  // could also occur in another dictionary.
  filter.TableID = dict.ID;
  filter.Field = field;
  if (orm::Error e = dao::GetProjectCustomDictAttributeDao().DeleteByWhere(filter))
    return DictServerError("project_custom_dict_attribute delete", e);
  return {};
}

// ---------------------------------------------------------------- entries

Error ListCustomDictRows(std::uint64_t dict_id, std::vector<CustomDictRow>& out) {
  out.clear();
  return dao::GetProjectCustomDictDataDao(dict_id).Gets(out);
}

Error ListCustomDictRowsWithValue(std::uint64_t dict_id, const std::string& field, std::vector<CustomDictRow>& out) {
  out.clear();
  auto table = dao::GetProjectCustomDictDataDao(dict_id);
  // The field comes from the caller, so it must be found among the table's columns before the
  // query is built with it.
  if (!table.CheckFieldExist(field)) return DictMissingField(field);
  if (orm::Error e = table.GetNotEmptyRowsByField(field, out)) return DictServerError("read " + table.TableName(), e);
  return {};
}

Error GetCustomDictRow(std::uint64_t dict_id, std::uint64_t row_id, std::optional<CustomDictRow>& out) {
  out.reset();
  dao::DictRow row;
  bool found = false;
  if (orm::Error e = dao::GetProjectCustomDictDataDao(dict_id).Get(row_id, row, &found)) return e;
  // An unknown id is no error: the call succeeds and the optional stays empty.
  if (found) out = std::move(row);
  return {};
}

Error AddCustomDictRow(const Caller& caller, const ProjectCustomDictScheme& dict, const boost::json::object& posted,
                       std::int64_t& id) {
  id = 0;
  auto table = dao::GetProjectCustomDictDataDao(dict.ID);
  orm::Map values;
  if (Error e = DictEntryValues(table, posted, values)) return e;
  const std::int64_t now = DictNow();
  // Set after the posted columns were collected, from which DictEntryValues had already left these
  // keys out. An empty object is accepted too and inserts an entry with only the server's values.
  values["create_by"] = caller.user_id;
  values["created_at"] = now;
  values["updated_at"] = now;
  if (orm::Error e = table.Insert(dict.ProjectID, values, id)) return DictServerError("insert into " + table.TableName(), e);
  return {};
}

Error ChangeCustomDictRow(const ProjectCustomDictScheme& dict, std::uint64_t row_id, const boost::json::object& posted,
                          boost::json::object& written) {
  written.clear();
  auto table = dao::GetProjectCustomDictDataDao(dict.ID);
  orm::Map values;
  boost::json::object taken;
  // The columns are collected in a local object and moved to the caller only after the update, so
  // a failed change reports nothing as written.
  if (Error e = DictEntryValues(table, posted, values, &taken)) return e;
  if (Error e = DictEntryExists(table, row_id)) return e;
  // Reached when nothing writable was posted, for instance only an "id". The call succeeds without
  // a statement, and updated_at keeps its old value. The row was looked up first, so a missing
  // entry is still reported.
  if (values.empty()) return {};
  values["updated_at"] = DictNow();
  if (orm::Error e = table.UpdateByMap(row_id, values)) return DictServerError("update " + table.TableName(), e);
  written = std::move(taken);
  return {};
}

Error DeleteCustomDictRow(const ProjectCustomDictScheme& dict, std::uint64_t row_id) {
  auto table = dao::GetProjectCustomDictDataDao(dict.ID);
  if (Error e = DictEntryExists(table, row_id)) return e;
  if (orm::Error e = table.Delete(row_id)) return DictServerError("delete from " + table.TableName(), e);
  return {};
}

// Gathers the ids of the project's entries, gives each listed id a falling weight, and hands all
// weights over in one call. Entries that aren't listed get no new weight.
Error OrderCustomDictRows(const ProjectCustomDictScheme& dict, const std::vector<std::uint64_t>& ids) {
  auto table = dao::GetProjectCustomDictDataDao(dict.ID);
  std::vector<dao::DictRow> rows;
  if (table.GetsByProjectID(dict.ProjectID, rows)) return Error::Key("ServerError");
  std::vector<std::uint64_t> present;
  for (const auto& row : rows) {
    auto it = row.find("id");
    if (it == row.end()) continue;
    // The id may arrive as a signed or an unsigned JSON number, and both are brought to the
    // unsigned type of the posted ids. A row with another kind of id is passed over, so it can't
    // be ordered.
    if (it->second.is_uint64()) present.push_back(it->second.get_uint64());
    else if (it->second.is_int64()) present.push_back(static_cast<std::uint64_t>(it->second.get_int64()));
  }
  // A list holds each id once (the caller's list check) and at most as many
  // ids as there are entries, so that 10000 - position stays positive.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> weights;
  std::uint64_t weight = 10000;
  for (std::uint64_t id : ids) {
    bool known = false;
    for (std::uint64_t p : present) known = known || p == id;
    // One unknown id refuses the whole list, and since weights are only collected in this loop,
    // nothing has been written by then. The test for 0 stops the 10001st id, before the unsigned
    // weight could wrap around.
    if (!known || weight == 0) return Error::Key("ParamError");
    // The ids 7, 3, 9 get the weights 10000, 9999 and 9998, and the listings put the highest
    // weight first.
    weights.emplace_back(id, weight--);
  }
  if (orm::Error e = table.SetOrderWeights(weights)) return DictServerError("order " + table.TableName(), e);
  return {};
}

}  // namespace morvane::service
