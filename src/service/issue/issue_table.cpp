#include "service/issue/issue_table.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "dao/issue.hpp"
#include "dao/issue_list_index.hpp"
#include "dao/near_cache.hpp"
#include "dao/project_dict_dao.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "model/paginator/paginator.hpp"
#include "orm/fields.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/issue/issue_filter.hpp"
#include "service/issue/issue_list.hpp"
#include "service/issue/issue_condition.hpp"
#include "service/issue/issue_query.hpp"
#include "utils/convert.hpp"
#include "utils/datetime.hpp"
#include "utils/record.hpp"
#include "utils/translate.hpp"

namespace morvane::service {

namespace {

Error ServerErrorWithMsg(const std::string& msg) {
  return Error::Key("ServerErrorWithMsg").WithParam("msg", msg);
}

std::string JsonIdList(const std::vector<std::uint64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// Issues carrying at least one of the category's labels (none for a category
// without labels).
orm::Cond CategoryCond(const std::vector<std::uint64_t>& labels) {
  if (labels.empty()) return orm::Cond::Raw(" 1 = 2 ");
  if (GlobalConfig.Mysql.Version >= 8.0) return orm::Cond::Raw("JSON_OVERLAPS(`label_id_arr`, ?)", {JsonIdList(labels)});
  std::vector<orm::Cond> any;
  for (std::uint64_t id : labels) any.push_back(orm::Cond::Raw("JSON_CONTAINS(`label_id_arr`, ?)", {std::to_string(id)}));
  return orm::Cond::Or(std::move(any));
}

// The index that holds a project's issues in the order of the column, then id
// (InnoDB ends every index with the primary key): the project index for id,
// else an index on the project and the column; empty when there is none.
std::string_view ProjectOrderIndex(std::string_view column) {
  for (const orm::IndexMeta& ix : model::Issue::Meta().indexes) {
    if (ix.columns.empty() || ix.columns[0] != "project_id") continue;
    if (column == "id" ? ix.columns.size() == 1 : ix.columns.size() == 2 && ix.columns[1] == column) return ix.name;
  }
  return {};
}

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

// How the reads of a table page choose their index.
//
// Within one project they go through an index that starts with the project.
// Left to itself the server often intersects the project index with another
// single-column index (status, type, priority), or walks a sort column's own
// index across all projects, and then reads every row in full: the first page
// then grows with the table, and even the count runs about twice as long as a
// plain scan. Among the project's indexes it takes the one of the sort (whose
// scan for the window reads index entries alone and stops once the window is
// read) or the one of an equal filter value (whose entries of one value are in
// the order of id too). A read of full rows that starts at a bound on the sort
// forces the index of the sort: merely allowed it, the server reads the
// project's entries by their first column alone and checks the bound on every
// full row it skips, instead of seeking to the bound within the index.
//
// Where the best index is plain, it is the only one offered: for the project
// alone, the index of the sort; for one column equal to one value under the
// order of id, the index of that column. For any other condition on one
// column alone (a range, a list of values) the best is one of two, the
// column's index (for a few matches) or the sort's (for many): just those two
// are offered. Offered all of them, the server
// weighs each one against the project's range in every statement (on a large
// table longer than reading the page) and, for one equal value, often walks the
// project index and reads every row it skips in full.
//
// When a keyword's runs have narrowed the rows to those of one run, the reads
// take just those rows by their key, and the key is the one index offered:
// offered the others too, the server weighs each against the project's range
// first, for nothing.
//
// Without the kept counts and runs (dao/issue_list_index.hpp) the reads keep to
// the index of the sort alone.
struct IndexChoice {
  bool in_project = false;
  bool any_project_index = false;
  bool by_ids = false;
  std::string_view only;  // the one index offered, when it is plain
  std::string_view also;  // with `only`, the other one offered, when two are

  std::string Hint(std::string_view order_column, bool force) const {
    if (by_ids) return " USE INDEX (PRIMARY)";
    if (!in_project) return {};
    if (any_project_index && !force && !only.empty() && !also.empty() && also != only)
      return " USE INDEX (" + orm::Quote(only) + ", " + orm::Quote(also) + ")";
    if (any_project_index && !force && !only.empty()) return " USE INDEX (" + orm::Quote(only) + ")";
    if (any_project_index && !force) return " USE INDEX (" + ProjectIndexes() + ")";
    const std::string_view ix = ProjectOrderIndex(order_column);
    if (ix.empty()) return {};
    return (force ? " FORCE INDEX (" : " USE INDEX (") + orm::Quote(ix) + ")";
  }
};

std::string IssueSelect(std::string_view what, const std::string& hint) {
  std::string sql = "SELECT ";
  sql += what;
  sql += " FROM " + orm::Quote(model::Issue::Meta().table);
  sql += hint;
  sql += " WHERE ";
  return sql;
}

// The count is held in the near cache: paging through a list counts the
// same rows again and again, and each count walks every match.
orm::Error CountPage(const std::string& where, const std::vector<orm::Value>& args, const IndexChoice& choice,
                     std::int64_t& total) {
  const std::string sql = IssueSelect("COUNT(*)", choice.Hint("id", false)) + where;
  return dao::GetIssueDao().CountStatement(sql, args, total);
}

// The column of a fragment of one leaf, "`column` = ?" or "`column` in (?,...)",
// and whether it is the "=" of one value; empty for any other fragment.
std::string_view LeafColumn(const ConditionFragment& filter, bool& equal) {
  const std::string& sql = filter.sql;
  equal = false;
  if (sql.size() < 3 || sql[0] != '`') return {};
  const std::size_t close = sql.find('`', 1);
  if (close == std::string::npos) return {};
  const std::string_view rest = std::string_view(sql).substr(close + 1);
  std::string in = " in (?";
  for (std::size_t i = 1; i < filter.params.size(); ++i) in += ",?";
  in += ")";
  equal = rest == " = ?" && filter.params.size() == 1;
  if (!equal && rest != in) return {};
  return std::string_view(sql).substr(1, close - 1);
}

// The one column that a fragment names (every name in it is that column);
// empty when it names none or several.
std::string_view OnlyColumn(const ConditionFragment& filter) {
  const std::string& sql = filter.sql;
  std::string_view column;
  for (std::size_t open = sql.find('`'); open != std::string::npos; open = sql.find('`', open)) {
    const std::size_t close = sql.find('`', open + 1);
    if (close == std::string::npos) return {};
    const std::string_view name = std::string_view(sql).substr(open + 1, close - open - 1);
    if (!column.empty() && name != column) return {};
    column = name;
    open = close + 1;
  }
  return column;
}

// The two leaves of a fragment "leaf AND leaf"; false for any other fragment.
bool TwoLeaves(const ConditionFragment& filter, ConditionFragment& first, ConditionFragment& second) {
  const std::string& sql = filter.sql;
  const std::size_t at = sql.find(" AND ");
  if (at == std::string::npos || sql.find(" AND ", at + 1) != std::string::npos || sql.find(" OR ") != std::string::npos ||
      sql.find('(') < at)
    return false;
  first.sql = sql.substr(0, at);
  second.sql = sql.substr(at + 5);
  const std::size_t marks = static_cast<std::size_t>(std::count(first.sql.begin(), first.sql.end(), '?'));
  if (marks > filter.params.size()) return false;
  first.params.assign(filter.params.begin(), filter.params.begin() + static_cast<std::ptrdiff_t>(marks));
  second.params.assign(filter.params.begin() + static_cast<std::ptrdiff_t>(marks), filter.params.end());
  return true;
}

// The count of a page of one project from the kept counts, for the
// conditions whose truth on an issue depends on counted values alone: none
// (the whole project), one condition on a counted column by "=" or "in", an
// assignee by "=" and a status by "=" or "in" together (a saved filter of the
// user's unfinished issues), or a category of one label while the project
// holds no label list that the label counts leave out. Not found for any other
// condition.
orm::Error KeptCount(std::uint64_t project, bool by_category, const std::vector<std::uint64_t>& labels,
                     const ConditionFragment& filter, std::int64_t& total) {
  if (by_category && !filter.empty()) return orm::Error::NotFound();
  if (by_category) {
    if (labels.size() != 1) return orm::Error::NotFound();
    std::int64_t irregular = 0;
    if (orm::Error e = dao::IssueTallyCount(project, dao::IssueFacet::kIrregularLabels, {"0"}, irregular)) return e;
    if (irregular != 0) return orm::Error::NotFound();
    return dao::IssueTallyCount(project, dao::IssueFacet::kLabel, {std::to_string(labels[0])}, total);
  }
  if (filter.empty()) return dao::IssueTallyCount(project, dao::IssueFacet::kAll, {}, total);
  ConditionFragment first, second;
  if (TwoLeaves(filter, first, second)) {
    bool first_equal = false, second_equal = false;
    const std::string_view a = LeafColumn(first, first_equal), b = LeafColumn(second, second_equal);
    const ConditionFragment* assignee = a == "assignee_id" && first_equal ? &first
                                        : b == "assignee_id" && second_equal ? &second
                                                                             : nullptr;
    const ConditionFragment* status = a == "status_key" ? &first : b == "status_key" ? &second : nullptr;
    if (!assignee || !status) return orm::Error::NotFound();
    return dao::IssueTallyCount(project, dao::IssueFacet::kAssigneeStatus, status->params, total, assignee->params[0]);
  }
  bool equal = false;
  const std::string_view column = LeafColumn(filter, equal);
  dao::IssueFacet facet;
  if (column.empty() || !dao::IssueFacetOfColumn(column, facet)) return orm::Error::NotFound();
  return dao::IssueTallyCount(project, facet, filter.params, total);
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
dao::NearCache<std::string, WindowStart>& WindowStarts() {
  static dao::NearCache<std::string, WindowStart> starts{model::Issue::Meta().table};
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

// The window in the order of OrderIssues. The ids of the window are read
// first (a derived table that sorts and skips ids alone, from the index where
// it can), then the full rows of just those ids: read at once, the server
// would read every skipped row in full, OFFSET of them for a far page. The
// derived table carries the sort value too, so that the rows are put in order
// by the derived table's own columns: ordered by the issue's column, the
// server would first copy the joined rows, texts and all, into a temporary
// table on disk. The first page skips nothing and reads its rows at once.
//
// Where the sort allows it (KeyedSort), the start of a window read at an
// offset is remembered, and the next read of that window takes its rows at
// once from the start on: the index scan begins at the start's entry instead
// of walking the OFFSET entries before it. While the table is not written,
// the rows from the first row of a window on, in the same order and under
// the same condition, are that window; a write made here drops the start, and
// one made elsewhere moves the window for at most the near lifetime, as it
// leaves the count behind for as long. The rows are always read fresh.
orm::Error FetchWindow(const orm::Cond& cond, const std::string& where, const std::vector<orm::Value>& args,
                       const orm::Sort& sort, const IndexChoice& choice, std::int64_t limit, std::int64_t offset,
                       std::vector<model::Issue>& rows) {
  const orm::RecordMeta& meta = model::Issue::Meta();
  const orm::FieldMeta* field = meta.Column(sort.column);
  if (meta.soft_delete || !field || (sort.direction != "asc" && sort.direction != "desc")) {
    // The mapper's read, which scopes and checks what this statement would not.
    auto q = orm::From<model::Issue>(*GlobalDB);
    q.Where(cond);
    OrderIssues(q, sort);
    q.Limit(limit).Offset(offset);
    return q.Find(rows);
  }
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
  if (!KeyedSort(*field)) return at_offset();

  WindowStart start;
  bool read = false;
  const std::string key = dao::NearStatementKey(ids + " OFFSET " + std::to_string(offset), args);
  orm::Error err = WindowStarts().Get(key, start, [&](WindowStart& out) {
    read = true;
    if (orm::Error e = at_offset()) return e;
    // An empty window is remembered as not found.
    if (rows.empty()) return orm::Error::NotFound();
    out = {by_id ? orm::Value{} : orm::FieldValue(*field, &rows.front()), rows.front().ID};
    return orm::Error{};
  });
  if (err.IsNotFound()) {
    rows.clear();
    return {};
  }
  if (err || read) return err;
  return rows_from(&start);
}

}  // namespace

orm::Column IssueColumn(std::string_view name) { return orm::Column(model::Issue::Meta(), name); }

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::int64_t TablePageSize(std::uint64_t requested) {
  for (std::int64_t size : kTablePageSizes)
    if (static_cast<std::uint64_t>(size) == requested) return size;
  return 20;
}

Error IssueViewSort(std::string_view order_by, std::string_view sort, orm::Sort& out) {
  std::string column = LowerAscii(order_by);
  if (column.empty()) column = "id";
  if (!IsIssueField(column)) return Error::Key("ParamError").Detail("order_by not allow", ": ");
  std::string direction = LowerAscii(sort);
  if (direction.empty()) direction = "desc";
  if (direction != "asc" && direction != "desc") return Error::Key("ParamError").Detail("sort not allow", ": ");
  out = {std::move(column), std::move(direction)};
  return {};
}

void OrderIssues(orm::From<model::Issue>& query, const orm::Sort& sort) {
  query.OrderBy(sort);
  if (sort.column != "id") query.OrderBy(orm::Sort{"id", sort.direction});
}

IssueQuery GetIssueQuery(const IssueCaller& caller) {
  IssueQuery q;
  q.Caller = caller;
  q.ProjectId = caller.project_id;
  return q;
}

// ---------------------------------------------------------------- table view

Error IssueQuery::GetsByTableViewFilter(response::TableViewIssues& out) const {
  out = {};
  std::vector<orm::Cond> where;
  // The projects of a caller without a project who is restricted to their own.
  std::optional<std::vector<std::uint64_t>> projects;
  if (ProjectId != 0) {
    where.push_back(orm::Cond::Eq(IssueColumn("project_id"), ProjectId));
  } else if (!Caller.unrestricted) {
    projects = UserProjectIds(Caller.user_id);
    where.push_back(orm::Cond::In(IssueColumn("project_id"), std::vector<orm::Value>(projects->begin(), projects->end())));
  }
  const bool indexed = dao::IssueListIndexReady();
  IndexChoice choice{ProjectId != 0, indexed};
  if (!QueryObj.KeyWord.empty()) {
    // Only the issues that hold each run of the keyword can hold the keyword.
    orm::Cond candidates;
    const std::vector<std::uint64_t> one{ProjectId};
    if (indexed && dao::IssueKeywordCandidates(QueryObj.KeyWord, ProjectId != 0 ? &one : projects ? &*projects : nullptr,
                                               candidates)) {
      choice.by_ids = true;
      where.push_back(std::move(candidates));
    }
    where.push_back(orm::Cond::Raw("( locate(?, `summary`) > 0 OR locate(?, `no`) > 0 )",
                                   {QueryObj.KeyWord, QueryObj.KeyWord}));
  }
  std::vector<std::uint64_t> category_labels;
  if (QueryObj.CategoryID != 0) {
    category_labels = CategoryLabelIds(QueryObj.CategoryID);
    where.push_back(CategoryCond(category_labels));
  }
  ConditionFragment filter;
  if (QueryObj.FiltersJson && !QueryObj.FiltersJson->empty()) {
    if (Error e = IssueConditionFragment(*QueryObj.FiltersJson, Caller.user_id, filter)) return e;
    if (!filter.empty()) where.push_back(IssueConditionCond(filter));
  }
  orm::Sort sort;
  if (Error e = IssueViewSort(QueryObj.OrderBy, QueryObj.Sort, sort)) return e;
  const orm::Cond all = orm::Cond::And(std::move(where));
  // The one index where it is plain (IndexChoice). A category's labels are
  // matched by a function that no index answers: the sort's index stays plain.
  if (QueryObj.KeyWord.empty()) {
    bool equal = false;
    const std::string_view column = filter.empty() ? std::string_view() : LeafColumn(filter, equal);
    if (filter.empty()) {
      choice.only = ProjectOrderIndex(sort.column);
    } else if (equal && QueryObj.CategoryID == 0 && sort.column == "id") {
      choice.only = ProjectOrderIndex(column);
    } else if (QueryObj.CategoryID == 0) {
      const std::string_view one = OnlyColumn(filter);
      const std::string_view by_column = one.empty() ? std::string_view() : ProjectOrderIndex(one);
      const std::string_view by_sort = ProjectOrderIndex(sort.column);
      if (!by_column.empty() && !by_sort.empty()) {
        choice.only = by_sort;
        choice.also = by_column;
      }
    }
  }

  try {
    // The condition as the statements below write it.
    std::string where;
    std::vector<orm::Value> args;
    if (orm::Error e = all.Render(model::Issue::Meta(), where, args)) return ServerErrorWithMsg(e.message());
    std::int64_t total = 0;
    orm::Error counted = orm::Error::NotFound();
    if (indexed && ProjectId != 0 && QueryObj.KeyWord.empty())
      counted = KeptCount(ProjectId, QueryObj.CategoryID != 0, category_labels, filter, total);
    // Anything the kept counts do not answer is counted on the issues.
    if (counted) counted = CountPage(where, args, choice, total);
    if (counted) return ServerErrorWithMsg(counted.message());
    out.Total = total;

    const std::int64_t page =
        QueryObj.Page == 0 ? 1 : static_cast<std::int64_t>(std::min<std::uint64_t>(QueryObj.Page, INT64_MAX));
    const std::int64_t size = TablePageSize(QueryObj.PageSize);
    // From page 2 on the window starts with the last row of the previous page.
    const std::int64_t offset = page == 1 ? 0 : paginator::PageOffset(page, size) - 1;
    const std::int64_t limit = page == 1 ? size + 1 : size + 2;
    std::vector<model::Issue> rows;
    rows.reserve(static_cast<std::size_t>(limit));
    if (orm::Error e = FetchWindow(all, where, args, sort, choice, limit, offset, rows))
      return ServerErrorWithMsg(e.message());

    const IssueFormat format = GetIssueFormatByResults(Caller, rows);
    Option = format.Option;
    std::size_t i = 0;
    // The rows are not needed once formatted: each moves into its answer.
    if (page > 1 && !rows.empty()) format.FormatInto(out.Previous, std::move(rows[i++]));
    out.List.emplace();
    out.List->reserve(std::min(rows.size() - i, static_cast<std::size_t>(size)));
    for (; i < rows.size() && out.List->size() < static_cast<std::size_t>(size); ++i)
      format.FormatInto(out.List->emplace_back(), std::move(rows[i]));
    if (i < rows.size()) format.FormatInto(out.Next, std::move(rows[i]));
    out.Page = page;
    out.PageSize = size;
  } catch (const std::exception& e) {
    return ServerErrorWithMsg(e.what());
  }
  return {};
}

std::int64_t IssueQuery::GetCountByFilter(const model::IssueFilter& filter) const {
  if (ProjectId == 0) return 0;
  ConditionFragment fragment;
  if (Error e = IssueConditionFragment(filter.Conditions.items(), Caller.user_id, fragment)) {
    GlobalLogger->Error(e.message());
    return 0;
  }
  std::int64_t n = 0;
  // The kept counts answer the common filters (the user's issues, unfinished
  // or all) without walking the project's issues.
  if (dao::IssueListIndexReady() && !KeptCount(ProjectId, false, {}, fragment, n)) return n;
  orm::Error e = orm::From<model::Issue>(*GlobalDB)
                     .Where(orm::Cond::Eq(IssueColumn("project_id"), ProjectId) && IssueConditionCond(fragment))
                     .Count(n);
  if (e) {
    GlobalLogger->Error(utils::TranslateByTpl2("ServerErrorWithMsg", {{"msg", boost::json::value(e.message())}},
                                               Caller.language));
    return 0;
  }
  return n;
}

// ---------------------------------------------------------------- tree views

Error IssueQuery::getIssuesByFilter(std::vector<model::Issue>& out) const {
  out.clear();
  if (ProjectId == 0) return Error::Text("project_id required");
  std::vector<orm::Cond> where{orm::Cond::Eq(IssueColumn("project_id"), ProjectId)};
  const std::uint64_t sprint = utils::ParseId(QueryObj.DataRange);
  if (sprint != 0 || QueryObj.DataRange == "0") where.push_back(orm::Cond::Eq(IssueColumn("sprint_id"), sprint));
  orm::Sort sort;
  if (Error e = IssueViewSort(QueryObj.OrderBy, QueryObj.Sort, sort)) return e;
  auto q = orm::From<model::Issue>(*GlobalDB);
  q.Where(orm::Cond::And(std::move(where)));
  OrderIssues(q, sort);
  if (orm::Error e = q.Find(out)) return ServerErrorWithMsg(e.message());
  return {};
}

namespace {

// Copies the view's parameters into the table parameters by JSON key.
template <class View>
void CopyViewQuery(model::IssueQuery& into, const View& view) {
  utils::CopyFieldsByJson(into, view);
}

}  // namespace

Error IssueQuery::GetsBySubtaskViewFilter(std::vector<response::IssueSubtaskTree>& out) {
  out.clear();
  CopyViewQuery(QueryObj, SubtaskViewQueryObj);
  std::vector<model::Issue> rows;
  if (Error e = getIssuesByFilter(rows)) return e;
  IssueFormat format = GetIssueFormat(Caller);
  format.ReadAhead(rows);
  Option = format.Option;

  // Nodes by issue id; children are attached deepest first, so that every
  // node is complete before it is copied into its parent.
  std::vector<response::IssueSubtaskTree> nodes(rows.size());
  std::unordered_map<std::uint64_t, std::size_t> index;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    static_cast<response::IssueInfo&>(nodes[i]) = format.Format(rows[i]);
    nodes[i].Children.emplace();
    index.emplace(rows[i].ID, i);
  }
  std::vector<std::vector<std::size_t>> children(rows.size());
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].MasterID == 0) {
      roots.push_back(i);
      continue;
    }
    auto parent = index.find(rows[i].MasterID);
    if (parent != index.end() && parent->second != i) children[parent->second].push_back(i);
  }
  // Post-order over the reachable nodes (a cycle of parents is never reached from a root).
  std::vector<std::size_t> order;
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  for (std::size_t r : roots) {
    stack.push_back({r, 0});
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next < children[node].size()) {
        std::size_t child = children[node][next++];
        stack.push_back({child, 0});
      } else {
        order.push_back(node);
        stack.pop_back();
      }
    }
  }
  for (std::size_t node : order)
    for (std::size_t child : children[node]) nodes[node].Children->push_back(std::move(nodes[child]));
  out.reserve(roots.size());
  for (std::size_t r : roots) out.push_back(std::move(nodes[r]));
  return {};
}

Error IssueQuery::GetsByGroupViewFilter(std::vector<response::IssueGroup>& out) {
  out.clear();
  CopyViewQuery(QueryObj, GroupViewQueryObj);
  std::string grouping = GroupViewQueryObj.GroupBy;
  if (grouping.empty() || GroupViewQueryObj.DataRange == "sprint") grouping = "sprint";
  std::vector<model::Issue> rows;
  if (Error e = getIssuesByFilter(rows)) return e;
  IssueFormat format = GetIssueFormat(Caller);
  format.ReadAhead(rows);
  Option = format.Option;

  std::map<std::string, std::vector<response::IssueInfo>> filed;
  for (const auto& row : rows) {
    if (grouping == "sprint") filed[std::to_string(row.SprintID)].push_back(format.Format(row));
    else if (grouping == "module") filed[std::to_string(row.ModuleID)].push_back(format.Format(row));
  }

  struct Head {
    std::uint64_t id;
    std::string name;
    std::uint64_t created;
    std::uint64_t create_by;
  };
  std::vector<Head> heads;
  if (grouping == "sprint") {
    std::vector<model::ProjectSprint> sprints;
    if (!dao::GetProjectSprintDao().GetsByProjectID(ProjectId, sprints))
      for (const auto& s : sprints) heads.push_back({s.ID, s.Name, static_cast<std::uint64_t>(s.CreatedAt), s.CreateBy});
  } else if (grouping == "module") {
    std::vector<model::ProjectModule> modules;
    if (!dao::GetProjectModuleDao().GetsByProjectID(ProjectId, modules))
      for (const auto& m : modules) heads.push_back({m.ID, m.Name, static_cast<std::uint64_t>(m.CreatedAt), m.CreateBy});
  }
  const auto dict = GetDictSet();
  const auto& users = dict->Get<&response::DictMap::Users>().map;
  for (const Head& h : heads) {
    response::IssueGroup g;
    g.Type = grouping;
    g.ID = std::to_string(h.id);
    g.Name = h.name;
    g.CreatedAtText = utils::GetFormatDateTime(static_cast<std::int64_t>(h.created), "YmdHis");
    g.CreateBy = h.create_by;
    auto user = users.find(h.create_by);
    if (user != users.end()) g.CreateByUser = user->second;
    auto it = filed.find(g.ID);
    g.Children = it == filed.end() ? std::vector<response::IssueInfo>{} : it->second;
    out.push_back(std::move(g));
  }
  return {};
}

}  // namespace morvane::service
