/*
 * Reads a project's issues as backlog, sprint or closed list, and keeps a stored order of issue
 * ids beside each of them. The reads never consult the stored orders. A join goes through
 * JoinList, which changes the issue and appends its id in one transaction; a drag goes through
 * ReorderList, which edits the order alone. A sprint's order row is found by the column order held
 * on the sprint, and GetSprintIssues may change that, so a later join or drag works on the row for
 * the new column order.
 */
#include "service/planning/scrum.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "dao/base.hpp"
#include "dao/cache.hpp"
#include "dao/project_dict_dao.hpp"
#include "global/database.hpp"
#include "orm/query.hpp"
#include "service/shared/issue_write.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/issue/issue_query.hpp"
#include "service/issue/issue_rows.hpp"
#include "service/planning/gantt_order_list.hpp"

namespace morvane::service {
namespace {

using model::Issue;

Error ServerError(const orm::Error& e) { return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message()); }

// ProjectId is signed in the issue row while project ids are unsigned here. Without the test for a
// positive value, the cast would turn -1 into a huge number, and 0 would match a project id of 0.
bool IssueOfProject(const Issue& issue, std::uint64_t project_id) {
  return issue.ProjectId > 0 && static_cast<std::uint64_t>(issue.ProjectId) == project_id;
}

// The failure a transaction's function reports when a row it needs is not
// the project's (or not there): answered "DataNotFound".
orm::Error Missing() { return orm::Error::NotFound(); }

Error Answered(const orm::Error& e) {
  if (!e) return {};
  if (e.IsNotFound()) return Error::Key("DataNotFound");
  return ServerError(e);
}

// The read-cache entries of the order rows (see their data-access objects).
template <class T>
std::string ProjectRowCacheKey(std::uint64_t project_id) {
  return dao::CacheKey(dao::GetTableNameByStruct<T>(), "GetsByProjectID", project_id);
}
std::string SprintRowCacheKey(const model::ProjectSprint& sprint) {
  // The last part joins the sprint id and its column order: sprint 7 ordered by id descending
  // gives "7-id-desc", so each column order has an entry of its own.
  return dao::CacheKey(dao::GetTableNameByStruct<model::ProjectSprintWeight>(), "GetsBySprintID",
                       std::to_string(sprint.ID) + "-" + SprintOrderKey(sprint));
}

// Changes the issue by `change` and appends it to the order list `key` of `T`,
// in one transaction.
template <class T>
Error JoinList(std::uint64_t project_id, std::uint64_t issue_id, const OrderListKey& key, const std::string& cache_key,
               const std::function<void(const Issue&, orm::Map&)>& change) {
  Error out = Answered(IssueWriteTransaction({"issue", dao::GetTableNameByStruct<T>()}, [&](orm::Session& s) {
    Issue issue;
    // The project test and `change` go by the row read inside this transaction, so a status tested
    // there is the one that the update below replaces.
    if (orm::Error e = LockIssue(s, issue_id, issue)) return e;
    if (!IssueOfProject(issue, project_id)) return Missing();
    orm::Map values;
    change(issue, values);
    // JoinClose on an issue that is already closed changes no column; the update is then skipped
    // and the id is still appended.
    if (!values.empty())
      if (orm::Error e = UpdateIssueColumns(s, issue.ID, values)) return e;
    return EditOrderListIn<T>(s, key, [&](IdList& list, bool) {
      AppendOnce(list, issue.ID);
      return true;
    });
  }));
  // The entry is dropped once the transaction has returned: dropped earlier, a reader could cache
  // the old order again before the new one was committed.
  if (!out) DropOrderListCache<T>(cache_key);
  return out;
}

template <class T>
Error ReorderList(const OrderListKey& key, const std::string& cache_key, std::uint64_t issue_id,
                  std::uint64_t prev_id, std::uint64_t next_id) {
  return Answered(EditOrderList<T>(key, cache_key, [&](IdList& list, bool) {
    list = ScrumLogic::updateWeight(std::move(list), issue_id, prev_id, next_id);
    return true;
  }));
}

// The project's sprint; the zero record when it is not one of the project's.
model::ProjectSprint SprintOf(std::uint64_t project_id, std::uint64_t sprint_id) {
  model::ProjectSprint sprint;
  // An id of 0 is not looked up. A failed read and a sprint of another project both give the zero
  // record, so callers need to test only for an ID of 0.
  if (sprint_id == 0 || dao::GetProjectSprintDao().Get(sprint_id, sprint) || sprint.ProjectID != project_id)
    return model::ProjectSprint{};
  return sprint;
}

// `read` is taken by value because the newest-first order is added to it here; callers supply
// conditions only.
Error ListIssues(const Caller& caller, IssueRowsRead read, std::vector<response::IssueInfo>& out) {
  std::vector<Issue> issues;
  read.orders.emplace_back("id desc");
  if (orm::Error e = ReadIssueRows(read, issues)) return ServerError(e);
  out = FormatIssues(caller, issues);
  return {};
}

}  // namespace

std::string SprintOrderKey(const model::ProjectSprint& sprint) { return sprint.OrderField + "-" + sprint.Sort; }

ScrumLogic::ScrumLogic(Caller c) : caller(std::move(c)) {}

ScrumLogic GetScrumLogic(const Caller& caller) { return ScrumLogic(caller); }

Error ScrumLogic::GetBacklogIssues(std::uint64_t project_id, std::vector<response::IssueInfo>& out) {
  out.clear();
  if (project_id == 0) return Error::Key("ParamError");
  IssueRowsRead read;
  read.texts = {{"project_id = ?", {orm::Value(project_id)}},
                {"status_key <> ?", {orm::Value("close")}},
                {"sprint_id = ?", {orm::Value(0)}}};
  return ListIssues(caller, std::move(read), out);
}

Error ScrumLogic::GetClosedIssues(std::uint64_t project_id, std::vector<response::IssueInfo>& out) {
  out.clear();
  if (project_id == 0) return Error::Key("ParamError");
  IssueRowsRead read;
  read.texts = {{"project_id = ?", {orm::Value(project_id)}}, {"status_key = ?", {orm::Value("close")}}};
  return ListIssues(caller, std::move(read), out);
}

Error ScrumLogic::GetSprintIssues(std::uint64_t project_id, std::uint64_t sprint_id, const std::string& order_field,
                                  const std::string& direction, std::vector<response::IssueInfo>& out) {
  out.clear();
  const model::ProjectSprint sprint = SprintOf(project_id, sprint_id);
  if (sprint.ID == 0) return Error::Key("ParamError");
  // The column and direction as they are used, so that the sprint remembers
  // an order that it can be listed by.
  const orm::Sort sort = orm::CheckSort(Issue::Meta(), order_field, direction);
  std::vector<Issue> issues;
  IssueRowsRead read;
  read.texts = {{"project_id = ?", {orm::Value(project_id)}}, {"sprint_id = ?", {orm::Value(sprint_id)}}};
  read.sorts = {sort};
  // Ids are unique, so an order by id leaves no ties to settle; another column needs this second
  // order to place issues with equal values.
  if (sort.column != "id") read.orders = {"id desc"};
  // A failed read answers what could be read: nothing.
  if (ReadIssueRows(read, issues)) issues.clear();
  out = FormatIssues(caller, issues);

  // Only what differs is written. A sprint holding "id" and "desc" that is listed by id ascending
  // gets just sort = "asc"; once that is stored, SprintOrderKey gives "id-asc" instead of
  // "id-desc".
  orm::Map changed;
  if (sort.column != sprint.OrderField) changed.emplace("order_field", sort.column);
  if (sort.direction != sprint.Sort) changed.emplace("sort", sort.direction);
  if (!changed.empty()) dao::GetProjectSprintDao().UpdateByMap(sprint.ID, changed);
  return {};
}

Error ScrumLogic::JoinBacklog(std::uint64_t project_id, std::uint64_t issue_id) {
  if (project_id == 0) return Error::Key("ParamError");
  return JoinList<model::ProjectBacklogWeight>(project_id, issue_id, {{"project_id", project_id}},
                                               ProjectRowCacheKey<model::ProjectBacklogWeight>(project_id), [](const Issue& issue, orm::Map& values) {
                                                 values.emplace("sprint_id", std::int64_t{0});
                                                 // GetBacklogIssues leaves out the status "close", so
                                                 // a closed issue must be reopened to show there;
                                                 // other statuses are kept.
                                                 if (issue.StatusKey == "close") values.emplace("status_key", "pending");
                                               });
}

Error ScrumLogic::JoinClose(std::uint64_t project_id, std::uint64_t issue_id) {
  if (project_id == 0) return Error::Key("ParamError");
  return JoinList<model::ProjectCloseWeight>(project_id, issue_id, {{"project_id", project_id}},
                                             ProjectRowCacheKey<model::ProjectCloseWeight>(project_id), [](const Issue& issue, orm::Map& values) {
                                               // The sprint_id is left as it is, so a closed issue
                                               // of a sprint is listed by both GetClosedIssues and
                                               // GetSprintIssues.
                                               if (issue.StatusKey != "close") values.emplace("status_key", "close");
                                             });
}

Error ScrumLogic::JoinSprint(std::uint64_t project_id, std::uint64_t sprint_id, std::uint64_t issue_id) {
  if (sprint_id == 0) return Error::Key("ParamError");
  const model::ProjectSprint sprint = SprintOf(project_id, sprint_id);
  if (sprint.ID == 0) return Error::Key("DataNotFound");
  return JoinList<model::ProjectSprintWeight>(
      project_id, issue_id, {{"project_id", project_id}, {"sprint_id", sprint.ID}, {"order", SprintOrderKey(sprint)}},
      SprintRowCacheKey(sprint), [&](const Issue&, orm::Map& values) { values.emplace("sprint_id", static_cast<std::int64_t>(sprint.ID)); });
}

// With [1,2,3,4], id 4, prev_id 1 and next_id 2, the erase leaves [1,2,3] and the insert gives
// [1,4,2,3]. `next_id` is only compared with 0, never looked up, and when both neighbours are 0
// the id goes first.
std::vector<std::uint64_t> ScrumLogic::updateWeight(std::vector<std::uint64_t> list, std::uint64_t id,
                                                    std::uint64_t prev_id, std::uint64_t next_id) {
  auto it = std::find(list.begin(), list.end(), id);
  const bool was_listed = it != list.end();
  // Taken before the erase, which invalidates `it`. The list is then one shorter, so this index is
  // at most its size and still a valid place to insert. Moving 2 in [1,2,3] with an unlisted
  // prev_id 9 and next_id 3: index 1, [1,3] after the erase, [1,2,3] again at the end.
  const auto old_place = it - list.begin();
  if (was_listed) list.erase(it);
  if (prev_id == 0) {
    list.insert(list.begin(), id);
  } else if (next_id == 0) {
    list.push_back(id);
  } else if (auto prev = std::find(list.begin(), list.end(), prev_id); prev != list.end()) {
    list.insert(prev + 1, id);
  } else if (was_listed) {
    list.insert(list.begin() + old_place, id);  // the issue keeps its place
  } else {
    list.push_back(id);
  }
  return list;
}

Error ScrumLogic::UpdateBacklogWeight(std::uint64_t project_id, std::uint64_t issue_id, std::uint64_t prev_id,
                                      std::uint64_t next_id) {
  if (project_id == 0) return Error::Key("ParamError");
  return ReorderList<model::ProjectBacklogWeight>(
      {{"project_id", project_id}}, ProjectRowCacheKey<model::ProjectBacklogWeight>(project_id), issue_id, prev_id,
      next_id);
}

Error ScrumLogic::UpdateCloseWeight(std::uint64_t project_id, std::uint64_t issue_id, std::uint64_t prev_id,
                                    std::uint64_t next_id) {
  if (project_id == 0) return Error::Key("ParamError");
  return ReorderList<model::ProjectCloseWeight>(
      {{"project_id", project_id}}, ProjectRowCacheKey<model::ProjectCloseWeight>(project_id), issue_id, prev_id,
      next_id);
}

Error ScrumLogic::UpdateSprintWeight(std::uint64_t project_id, std::uint64_t sprint_id, std::uint64_t issue_id,
                                     std::uint64_t prev_id, std::uint64_t next_id) {
  // The sprint keeps one order per column order it was listed in.
  const model::ProjectSprint sprint = SprintOf(project_id, sprint_id);
  if (sprint.ID == 0) return Error::Key("ParamError");
  // The row key and the cache key must come from the same sprint record; otherwise the cache entry
  // handled would not be that of the edited order.
  return ReorderList<model::ProjectSprintWeight>(
      {{"project_id", project_id}, {"sprint_id", sprint.ID}, {"order", SprintOrderKey(sprint)}}, SprintRowCacheKey(sprint),
      issue_id, prev_id, next_id);
}

}  // namespace morvane::service
