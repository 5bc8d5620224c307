/*
 * Keeps user-defined dictionaries: their schemes, the attributes describing their fields, and one
 * data table per dictionary whose columns change at run time. Scheme and attribute lists are read
 * through the shared Redis cache, while the data tables are read and written straight in the
 * database, so their writes have no cache to clear. Statements on a data table are assembled as
 * text: values are bound, but identifiers cannot be, so column names coming from a caller are
 * checked against the fixed and generated names before they are quoted in. A data table has to be
 * created before columns are added or entries stored.
 */
#include "dao/custom_dict_table.hpp"

#include <array>
#include <cstdio>

#include "dao/database_info.hpp"

namespace morvane::dao {

using model::ProjectCustomDictAttribute;
using model::ProjectCustomDictScheme;
using model::TableColumn;

// ---------------------------------------------------------------- schemes

orm::Error ProjectCustomDictSchemeDao::GetByProjectAndName(std::uint64_t project_id, const std::string& name,
                                                           ProjectCustomDictScheme& out) const {
  // FirstMatch leaves the zero record in `out` on any error, a missing scheme included, so the
  // returned error is what tells the caller whether one was found.
  ProjectCustomDictScheme f;
  f.ProjectID = project_id;
  f.Name = name;
  return FirstMatch(f, out);
}

// The label in the key says sprint, but the number after it is the project id. The entry is
// registered in the table's module, so ClearModule drops it, and each hit stores it again and
// restarts its expiry.
orm::Error ProjectCustomDictSchemeDao::GetsByProjectID(std::uint64_t project_id,
                                                       std::vector<ProjectCustomDictScheme>& out) const {
  ProjectCustomDictScheme f;
  f.ProjectID = project_id;
  return CachedMatch(CacheKey(tableName, "GetsBySprintID", project_id), f, out, "order_weight desc, id desc");
}

// ---------------------------------------------------------------- attributes

orm::Error ProjectCustomDictAttributeDao::GetByTableIDAndField(std::uint64_t table_id, const std::string& field,
                                                               ProjectCustomDictAttribute& out) const {
  // Reset before the read and again on error, so a caller never sees a partly filled record. The
  // conditions are written out instead of matched from a record, so a zero table id or an empty
  // field still restricts the query.
  out = ProjectCustomDictAttribute{};
  orm::Error e = Q().Where("table_id = ?", table_id).Where("field = ?", field).First(out);
  if (e) out = ProjectCustomDictAttribute{};
  return e;
}

orm::Error ProjectCustomDictAttributeDao::GetsByTableID(std::uint64_t table_id,
                                                        std::vector<ProjectCustomDictAttribute>& out) const {
  // One list per table id, registered in the module: clearing the module after a change to any
  // attribute drops the lists of all table ids together.
  return Registered(CacheKey(tableName, "GetsByTableID", table_id), out, Renew::kYes,
                    [&](std::vector<ProjectCustomDictAttribute>& o) {
                      return Q().Where("table_id = ?", table_id).Order("id desc").Find(o);
                    },
                    FailText());
}

orm::Error ProjectCustomDictAttributeDao::DeleteByTableID(std::uint64_t table_id, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = Q().Where("table_id = ?", table_id).Delete(&n);
  // A failed delete must report 0 rows and must not count as a change.
  if (e) n = 0;
  // Clears the module only when at least one row went. The result can be ignored because Cleared
  // just hands back the error passed in.
  Cleared(e, &n);
  if (rows) *rows = n;
  return e;
}

// ---------------------------------------------------------------- names and types

namespace {

// The fixed columns of every dictionary table; never altered at run time.
constexpr std::array<std::string_view, 8> kFixedColumns = {"id",         "project_id", "name",       "name_css",
                                                           "create_by",  "created_at", "updated_at", "order_weight"};

// Exact comparison, so a name in another letter case is not recognised as fixed.
bool IsFixedColumn(std::string_view name) {
  for (auto f : kFixedColumns)
    if (f == name) return true;
  return false;
}

std::string Printf(const char* fmt, auto... args) {
  // The longest text built here is a decimal with two 20-digit numbers, 51 characters plus the
  // terminator, so 64 bytes are enough. The arguments must have exactly the types the format
  // names, hence the casts to unsigned long long in DictColumnType.
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// A column an entry write may name: a generated field column or one of the
// entry's own fixed columns. The row's id and its project are never taken
// from a map: the id is the table's, the project is the dictionary's.
bool IsWritableEntryColumn(std::string_view name) {
  // Both names are also in kFixedColumns, so without this earlier return the test below would
  // accept them.
  if (name == "id" || name == "project_id") return false;
  return IsGeneratedDictColumn(name) || IsFixedColumn(name);
}

// The first column of a write map that an entry write may not name; empty when none.
std::string UnwritableColumn(const orm::Map& values) {
  for (const auto& [k, v] : values)
    if (!IsWritableEntryColumn(k)) return k;
  return {};
}

orm::Error RefusedColumn(std::string_view field) {
  return orm::Error::Refused("column name " + std::string(field) + " is not a generated dictionary column");
}

boost::json::value CellJson(const orm::Cell& c) {
  // Signed and unsigned integers stay separate so that large unsigned values do not turn negative.
  // Kinds without a case of their own become JSON strings.
  switch (c.kind) {
    case orm::Cell::Kind::kNull:
      return nullptr;
    case orm::Cell::Kind::kInt:
      return c.i;
    case orm::Cell::Kind::kUInt:
      return c.u;
    case orm::Cell::Kind::kDouble:
      return c.d;
    default:
      return boost::json::string(c.Text());
  }
}

}  // namespace

// Accepts a known prefix followed by 1 to 20 decimal digits: "field_int_12" leaves "12" and
// passes, "field_int_" leaves nothing and "field_text_1a" has a letter, so both fail. This is the
// gate for names put into ALTER TABLE, and it keeps columns such as id and name from being changed
// or dropped.
bool IsGeneratedDictColumn(std::string_view name) {
  std::string_view rest;
  for (std::string_view prefix : {"field_int_", "field_text_"})
    if (name.starts_with(prefix)) rest = name.substr(prefix.size());
  if (rest.empty() || rest.size() > 20) return false;
  for (char c : rest)
    if (c < '0' || c > '9') return false;
  return !IsFixedColumn(name);
}

// A zero length or digits means the default of the kind: int with length 0 gives "int(11)", float
// with length 10 and digits 0 gives "decimal(10, 4)". An unknown kind gives an empty text, which
// AddColumn and ChangeColumn turn into an error.
std::string DictColumnType(std::string_view kind, std::uint64_t length, std::uint64_t digits) {
  auto len = [&](unsigned long long d) { return static_cast<unsigned long long>(length ? length : d); };
  if (kind == "int") return Printf("int(%llu)", len(11));
  if (kind == "float")
    return Printf("decimal(%llu, %llu)", len(20), static_cast<unsigned long long>(digits ? digits : 4));
  if (kind == "text" || kind == "file" || kind == "image") return Printf("varchar(%llu)", len(256));
  if (kind == "date" || kind == "time" || kind == "datetime") return Printf("varchar(%llu)", len(32));
  return {};
}

orm::Error GetColumns(const std::string& table, std::vector<TableColumn>& out) {
  out.clear();
  orm::Error e = ReadTableColumns(*GlobalDB, table, out);
  if (e) {
    GlobalLogger->Error("global.OrmDb.Raw(sql).Rows() err:" + e.message(), {{"sql", TableColumnsStatement(table)}});
    // Columns read before the failure are dropped, so a partial list is not mistaken for the whole
    // table.
    out.clear();
    return e;
  }
  return {};
}

// ---------------------------------------------------------------- dictionary tables

ProjectCustomDictDataDao::ProjectCustomDictDataDao(std::uint64_t dict_id)
    : DB(GlobalDB.get()), tableName("project_custom_dict_" + std::to_string(dict_id)) {}

// An empty `fail_prefix` means the failure is not logged here and is known only through the
// returned error; the entry writes use it that way.
orm::Error ProjectCustomDictDataDao::Exec(const std::string& sql, std::string_view fail_prefix,
                                          std::vector<orm::Value> args, orm::ExecResult* result) const {
  orm::Error e = DB->Exec(sql, std::move(args), result);
  if (e && !fail_prefix.empty())
    GlobalLogger->Error(std::string(fail_prefix) + " " + tableName + " failed:" + e.message());
  return e;
}

// Without IF NOT EXISTS a second call for the same dictionary fails instead of passing unnoticed.
// The columns here and kFixedColumns must list the same names. MySQL commits implicitly around
// CREATE, ALTER and DROP TABLE, so these steps cannot be rolled back with a surrounding
// transaction.
orm::Error ProjectCustomDictDataDao::CreateTable() const {
  const std::string sql = "\nCREATE TABLE " + orm::Quote(tableName) +
                          " (\n"
                          "  id int(10) unsigned NOT NULL AUTO_INCREMENT,\n"
                          "  project_id int(11) unsigned DEFAULT 0  NOT NULL,\n"
                          "  name varchar(32)   NOT NULL,\n"
                          "  name_css varchar(256)   DEFAULT NULL,\n"
                          "  create_by int(10) unsigned DEFAULT 0 NOT NULL,\n"
                          "  created_at bigint(20) DEFAULT NULL,\n"
                          "  updated_at bigint(20) DEFAULT NULL,\n"
                          "  order_weight int(10) unsigned DEFAULT 0 NOT NULL,\n"
                          "  PRIMARY KEY (id),\n"
                          "  KEY project_id (project_id),\n"
                          "  KEY order_weight (order_weight)\n"
                          ") ENGINE=InnoDB AUTO_INCREMENT=1 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;";
  return Exec(sql, "Create");
}

// Succeeds when the table is already gone. The attribute rows live in their own table and are
// removed separately, by DeleteByTableID.
orm::Error ProjectCustomDictDataDao::DropTable() const {
  return Exec("DROP TABLE IF EXISTS  " + orm::Quote(tableName) + " ;", "DROP");
}

// A new column is placed directly after order_weight, so the newest generated column stands before
// the older ones.
orm::Error ProjectCustomDictDataDao::AddColumn(const std::string& field, const std::string& kind,
                                               std::uint64_t length, std::uint64_t digits) const {
  const std::string type = DictColumnType(kind, length, digits);
  if (type.empty()) return orm::Error::Invalid("param fieldType:" + kind + " error");
  if (!IsGeneratedDictColumn(field)) return RefusedColumn(field);
  // The kind is one of the known kinds, so the comment needs no escaping.
  return Exec("ALTER TABLE  " + orm::Quote(tableName) + "  ADD COLUMN  " + orm::Quote(field) + " " + type +
                  " NULL  COMMENT '" + kind + "' AFTER  `order_weight`",
              "ADD COLUMN");
}

// The field is named twice because CHANGE COLUMN takes the old and the new name; the name stays
// and only the type and comment change. Stored values are converted by the server, which may
// refuse or cut those that no longer fit, depending on its SQL mode.
orm::Error ProjectCustomDictDataDao::ChangeColumn(const std::string& field, const std::string& kind,
                                                  std::uint64_t length, std::uint64_t digits) const {
  const std::string type = DictColumnType(kind, length, digits);
  // This return must stay ahead of the statement: `kind` goes into the COMMENT text unescaped, and
  // only the words known to DictColumnType get past it.
  if (type.empty()) return orm::Error::Invalid("param selectType:" + kind + " error");
  if (!IsGeneratedDictColumn(field)) return RefusedColumn(field);
  return Exec("ALTER TABLE  " + orm::Quote(tableName) + "  CHANGE COLUMN   " + orm::Quote(field) + " " +
                  orm::Quote(field) + " " + type + " COMMENT '" + kind + "' NULL ",
              "CHANGE COLUMN");
}

orm::Error ProjectCustomDictDataDao::DropColumn(const std::string& field) const {
  if (!IsGeneratedDictColumn(field)) return RefusedColumn(field);
  return Exec("ALTER TABLE  " + orm::Quote(tableName) + "   DROP COLUMN " + orm::Quote(field) + " ", "DROP COLUMN");
}

bool ProjectCustomDictDataDao::CheckFieldExist(const std::string& field) const {
  std::vector<TableColumn> cols;
  // A failed read of the columns also answers false, so false alone does not prove that the column
  // is missing.
  if (GetColumns(tableName, cols)) return false;
  for (const auto& c : cols)
    if (c.Field == field) return true;
  return false;
}

// `where` is pasted in as it stands, so it must be built from fixed text and checked, quoted
// columns, with the values in `args`. Equal weights are ordered by the newer id: ids 1, 2 and 9
// with weights 5, 5 and 3 come back as 2, 1, 9.
orm::Error ProjectCustomDictDataDao::Select(const std::string& where, std::vector<orm::Value> args,
                                            std::vector<DictRow>& out) const {
  out.clear();
  std::string sql = "SELECT * FROM " + orm::Quote(tableName);
  if (!where.empty()) sql += " WHERE " + where;
  sql += " ORDER BY `order_weight` desc, `id` desc";
  return DB->Query(sql, std::move(args), [&](orm::Row row) -> orm::Error {
    // The reference is used only within this call, so growth of the vector on later rows cannot
    // invalidate it. Rows added before a failure stay in `out`.
    DictRow& r = out.emplace_back();
    for (const orm::Cell& c : row) r[std::string(c.name)] = CellJson(c);
    return {};
  });
}

// Unlike BaseDao::Get, a missing row is not an error: `out` is empty and `found` is false. A
// caller that passes no `found` has to test `out` itself.
orm::Error ProjectCustomDictDataDao::Get(std::uint64_t id, DictRow& out, bool* found) const {
  out.clear();
  std::vector<DictRow> rows;
  orm::Error e = Select("id = ?", {id}, rows);
  if (!e && !rows.empty()) out = std::move(rows.front());
  if (found) *found = !e && !out.empty();
  return e;
}

orm::Error ProjectCustomDictDataDao::Gets(std::vector<DictRow>& out) const {
  orm::Error e = Select("", {}, out);
  if (e) GlobalLogger->Error("query " + tableName + " Gets err:" + e.message());
  return e;
}

orm::Error ProjectCustomDictDataDao::GetsByProjectID(std::uint64_t, std::vector<DictRow>& out) const {
  orm::Error e = Select("", {}, out);
  if (e) LogQueryFailed(tableName, e);
  return e;
}

orm::Error ProjectCustomDictDataDao::GetNotEmptyRowsByField(const std::string& field,
                                                            std::vector<DictRow>& out) const {
  out.clear();
  // The name becomes part of the condition text, so it is checked first. Reading may filter by any
  // fixed column, including id and project_id, which writes refuse.
  if (!IsGeneratedDictColumn(field) && !IsFixedColumn(field)) return RefusedColumn(field);
  // "<> ''" is never true for NULL, so absent values are left out as well.
  return Select(orm::Quote(field) + " <> ?", {std::string()}, out);
}

orm::Error ProjectCustomDictDataDao::Insert(std::uint64_t project_id, const orm::Map& values, std::int64_t& id) const {
  id = 0;
  // The project column is already in the list below, so a map naming it would produce the column
  // twice; it is refused here with the other unwritable names. The timestamps are not filled in
  // either, so they must come in the map.
  if (std::string bad = UnwritableColumn(values); !bad.empty()) return RefusedColumn(bad);
  std::string cols = orm::Quote("project_id"), marks = "?";
  std::vector<orm::Value> args{project_id};
  // Columns, marks and arguments grow together, which keeps each value under its column: project 7
  // with name "a" gives the columns project_id, name and the arguments 7, "a".
  for (const auto& [k, v] : values) {
    if (!args.empty()) {
      cols += ", ";
      marks += ", ";
    }
    cols += orm::Quote(k);
    marks += "?";
    args.push_back(v);
  }
  orm::ExecResult res;
  orm::Error e = Exec("INSERT INTO " + orm::Quote(tableName) + " (" + cols + ") VALUES (" + marks + ")", "",
                      std::move(args), &res);
  if (!e) id = static_cast<std::int64_t>(res.insert_id);
  return e;
}

orm::Error ProjectCustomDictDataDao::UpdateByMap(std::uint64_t id, const orm::Map& values,
                                                 std::int64_t* rows) const {
  if (rows) *rows = 0;
  // An empty map would leave SET without an assignment, which is not valid SQL.
  if (values.empty()) return orm::Error::Invalid("no columns to update");
  if (std::string bad = UnwritableColumn(values); !bad.empty()) return RefusedColumn(bad);
  std::string sets;
  std::vector<orm::Value> args;
  for (const auto& [k, v] : values) {
    if (!args.empty()) sets += ", ";
    sets += orm::Quote(k) + " = ?";
    args.push_back(v);
  }
  // Appended last because the id's placeholder follows all those of the SET list.
  args.emplace_back(id);
  orm::ExecResult res;
  orm::Error e = Exec("UPDATE " + orm::Quote(tableName) + " SET " + sets + " WHERE id = ?", "", std::move(args), &res);
  if (!e && rows) *rows = static_cast<std::int64_t>(res.affected);
  return e;
}

orm::Error ProjectCustomDictDataDao::Delete(std::uint64_t id, std::int64_t* rows) const {
  orm::ExecResult res;
  orm::Error e = Exec("Delete From " + orm::Quote(tableName) + "  WHERE id = ?", "", {id}, &res);
  // An id without a row is no error; it shows only as 0 rows.
  if (rows) *rows = e ? 0 : static_cast<std::int64_t>(res.affected);
  return e;
}

orm::Error ProjectCustomDictDataDao::SetOrderWeights(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& weights) const {
  // Nothing to change, so no transaction is opened.
  if (weights.empty()) return {};
  const std::string sql = "UPDATE " + orm::Quote(tableName) + " SET `order_weight` = ? WHERE id = ?";
  orm::Error e = DB->Transaction([&](orm::Session& s) -> orm::Error {
    for (const auto& [id, weight] : weights)
      if (orm::Error err = s.Exec(sql, {weight, id})) return err;
    return {};
  });
  if (e) GlobalLogger->Error("PutWeight err:" + e.message(), {{"table", tableName}});
  return e;
}

}  // namespace morvane::dao
