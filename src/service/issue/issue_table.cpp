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
#include "dao/issue_page.hpp"
#include "dao/project_dict_dao.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "model/paginator/paginator.hpp"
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

// The window in the order of OrderIssues: through the mapper's read, which
// scopes and checks what the page statements would not, when the sort is not
// a plain column of the issue in a known direction.
orm::Error FetchWindow(const orm::Cond& cond, const std::string& where, const std::vector<orm::Value>& args,
                       const orm::Sort& sort, const dao::IssueIndexChoice& choice, std::int64_t limit,
                       std::int64_t offset, std::vector<model::Issue>& rows) {
  const orm::RecordMeta& meta = model::Issue::Meta();
  const orm::FieldMeta* field = meta.Column(sort.column);
  if (meta.soft_delete || !field || (sort.direction != "asc" && sort.direction != "desc")) {
    auto q = orm::From<model::Issue>(*GlobalDB);
    q.Where(cond);
    OrderIssues(q, sort);
    q.Limit(limit).Offset(offset);
    return q.Find(rows);
  }
  return dao::ReadIssueWindow(*field, where, args, sort, choice, limit, offset, rows);
}

}  // namespace

orm::Column IssueColumn(std::string_view name) { return orm::Column(model::Issue::Meta(), name); }

std::int64_t TablePageSize(std::uint64_t requested) {
  for (std::int64_t size : kTablePageSizes)
    if (static_cast<std::uint64_t>(size) == requested) return size;
  return 20;
}

Error IssueViewSort(std::string_view order_by, std::string_view sort, orm::Sort& out) {
  std::string column = utils::LowerAscii(order_by);
  if (column.empty()) column = "id";
  if (!IsIssueField(column)) return Error::Key("ParamError").Detail("order_by not allow", ": ");
  std::string direction = utils::LowerAscii(sort);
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
  dao::IssueIndexChoice choice{ProjectId != 0, indexed};
  if (!QueryObj.KeyWord.empty()) {
    // Only the issues that hold each run of the keyword can hold the keyword.
    orm::Cond candidates;
    const std::vector<std::uint64_t> one{ProjectId};
    if (indexed && dao::IssueKeywordCandidates(QueryObj.KeyWord, ProjectId != 0 ? &one : projects ? &*projects : nullptr,
                                               candidates)) {
      choice.by_ids = true;
      where.push_back(std::move(candidates));
    }
    where.push_back(orm::Cond::Raw(dao::IssueKeywordHolds(), {QueryObj.KeyWord, QueryObj.KeyWord}));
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
  // The one index where it is plain (dao::IssueIndexChoice). A category's labels are
  // matched by a function that no index answers: the sort's index stays plain.
  if (QueryObj.KeyWord.empty()) {
    bool equal = false;
    const std::string_view column = filter.empty() ? std::string_view() : LeafColumn(filter, equal);
    if (filter.empty()) {
      choice.only = dao::IssueProjectOrderIndex(sort.column);
    } else if (equal && QueryObj.CategoryID == 0 && sort.column == "id") {
      choice.only = dao::IssueProjectOrderIndex(column);
    } else if (QueryObj.CategoryID == 0) {
      const std::string_view one = OnlyColumn(filter);
      const std::string_view by_column = one.empty() ? std::string_view() : dao::IssueProjectOrderIndex(one);
      const std::string_view by_sort = dao::IssueProjectOrderIndex(sort.column);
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
    if (counted) counted = dao::CountIssuePage(where, args, choice, total);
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
