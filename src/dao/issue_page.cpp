#include "dao/issue_page.hpp"

#include "dao/issue.hpp"
#include "dao/near_cache.hpp"
#include "global/database.hpp"
#include "orm/fields.hpp"

namespace morvane::dao {
namespace {

// The indexes that start with the project, as the list of a hint.
const std::string& ProjectIndexes() {
  static const std::string names = [] {
    std::string out;
    for (const orm::IndexMeta& ix : model::Issue::Meta().indexes) {
      if (ix.columns.empty() || ix.columns[0] != "project_id") continue;
      if (!out.empty()) out += ", ";
      out += orm::Quote(ix.name);
    }
    return out;
  }();
  return names;
}

std::string IssueSelect(std::string_view what, const std::string& hint) {
  std::string sql = "SELECT ";
  sql += what;
  sql += " FROM " + orm::Quote(model::Issue::Meta().table);
  sql += hint;
  sql += " WHERE ";
  return sql;
}

// The issue's columns in record order, as the mapper reads them.
const std::string& IssueColumnList() {
  static const std::string columns = [] {
    std::string out;
    for (const auto& f : model::Issue::Meta().fields) {
      if (!f.IsColumn()) continue;
      if (!out.empty()) out += ",";
      out += orm::Quote(f.column);
    }
    return out;
  }();
  return columns;
}

// Where a window starts in its order: the sort value and the id of its first
// row (the value is unused when the sort is by id).
struct WindowStart {
  orm::Value key;
  std::uint64_t id = 0;
};

// The starts of the windows read at an offset, by the statement that reads
// their ids and by the offset. They are derived from the issue table as the
// counts are, under the same rules: any write to the table made here drops
// them, and one is used for at most the near lifetime.
NearCache<std::string, WindowStart>& WindowStarts() {
  static NearCache<std::string, WindowStart> starts{model::Issue::Meta().table};
  return starts;
}

// Whether a window of the sort can be found again from its first row: the
// order must be a total order that a comparison of (value, id) follows. It
// is for id and for the integer columns declared NOT NULL (ties are broken by
// the unique id). A column that may hold NULL sorts its NULLs where no
// comparison finds them, and texts and dates compare by rules (collation,
// zero dates) that are left out here: their windows are read at their offset.
bool KeyedSort(const orm::FieldMeta& field) {
  if (field.column == "id") return true;
  if (!field.Has(orm::kNotNull)) return false;
  switch (field.type) {
    case orm::Type::kInt8: case orm::Type::kInt16: case orm::Type::kInt32: case orm::Type::kInt64:
    case orm::Type::kUInt8: case orm::Type::kUInt16: case orm::Type::kUInt32: case orm::Type::kUInt64:
    case orm::Type::kBool:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view IssueProjectOrderIndex(std::string_view column) {
  for (const orm::IndexMeta& ix : model::Issue::Meta().indexes) {
    if (ix.columns.empty() || ix.columns[0] != "project_id") continue;
    if (column == "id" ? ix.columns.size() == 1 : ix.columns.size() == 2 && ix.columns[1] == column) return ix.name;
  }
  return {};
}

std::string IssueIndexChoice::Hint(std::string_view order_column, bool force) const {
  if (by_ids) return " USE INDEX (PRIMARY)";
  if (!in_project) return {};
  if (any_project_index && !force && !only.empty() && !also.empty() && also != only)
    return " USE INDEX (" + orm::Quote(only) + ", " + orm::Quote(also) + ")";
  if (any_project_index && !force && !only.empty()) return " USE INDEX (" + orm::Quote(only) + ")";
  if (any_project_index && !force) return " USE INDEX (" + ProjectIndexes() + ")";
  const std::string_view ix = IssueProjectOrderIndex(order_column);
  if (ix.empty()) return {};
  return (force ? " FORCE INDEX (" : " USE INDEX (") + orm::Quote(ix) + ")";
}

orm::Error CountIssuePage(const std::string& where, const std::vector<orm::Value>& args, const IssueIndexChoice& choice,
                          std::int64_t& total) {
  const std::string sql = IssueSelect("COUNT(*)", choice.Hint("id", false)) + where;
  return GetIssueDao().CountStatement(sql, args, total);
}

orm::Error ReadIssueWindow(const orm::FieldMeta& field, const std::string& where, const std::vector<orm::Value>& args,
                           const orm::Sort& sort, const IssueIndexChoice& choice, std::int64_t limit,
                           std::int64_t offset, std::vector<model::Issue>& rows) {
  const orm::RecordMeta& meta = model::Issue::Meta();
  const std::string& dir = sort.direction;
  const bool by_id = sort.column == "id";
  const std::string column = orm::Quote(sort.column);
  std::string order = " ORDER BY ";
  if (!by_id) order += column + " " + dir + ", ";
  order += "`id` " + dir;
  // The rows from a start on (all of them without one), read at once.
  auto rows_from = [&](const WindowStart* start) {
    std::string sql = IssueSelect(IssueColumnList(), choice.Hint(sort.column, start != nullptr)) + where;
    std::vector<orm::Value> values = args;
    if (start) {
      const char* beyond = dir == "asc" ? " > ?" : " < ?";
      const char* from = dir == "asc" ? " >= ?" : " <= ?";
      if (by_id) {
        sql += std::string(" AND `id`") + from;
      } else {
        sql += " AND (" + column + beyond + " OR " + column + " = ? AND `id`" + from + ")";
        values.push_back(start->key);
        values.push_back(start->key);
      }
      values.emplace_back(start->id);
    }
    sql += order + " LIMIT ?";
    values.emplace_back(limit);
    return GlobalDB->Scan(sql, std::move(values), rows);
  };
  if (offset == 0) return rows_from(nullptr);

  std::string ids = IssueSelect(by_id ? "`id`" : "`id`, " + column + " AS `page_key`", choice.Hint(sort.column, false)) +
                    where + order;
  auto at_offset = [&]() {
    std::string page_order = " ORDER BY ";
    if (!by_id) page_order += "`page`.`page_key` " + dir + ", ";
    page_order += "`page`.`id` " + dir;
    const std::string sql = "SELECT " + IssueColumnList() + " FROM " + orm::Quote(meta.table) + " JOIN (" + ids +
                            " LIMIT ? OFFSET ?) AS `page` USING (`id`)" + page_order;
    std::vector<orm::Value> values = args;
    values.emplace_back(limit);
    values.emplace_back(offset);
    return GlobalDB->Scan(sql, std::move(values), rows);
  };
  if (!KeyedSort(field)) return at_offset();

  WindowStart start;
  bool read = false;
  const std::string key = NearStatementKey(ids + " OFFSET " + std::to_string(offset), args);
  orm::Error err = WindowStarts().Get(key, start, [&](WindowStart& out) {
    read = true;
    if (orm::Error e = at_offset()) return e;
    // An empty window is remembered as not found.
    if (rows.empty()) return orm::Error::NotFound();
    out = {by_id ? orm::Value{} : orm::FieldValue(field, &rows.front()), rows.front().ID};
    return orm::Error{};
  });
  if (err.IsNotFound()) {
    rows.clear();
    return {};
  }
  if (err || read) return err;
  return rows_from(&start);
}


}  // namespace morvane::dao
