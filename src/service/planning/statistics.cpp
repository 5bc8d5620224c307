/*
 * Works out issue figures for one project or sprint, with a fresh query at each call and no result
 * kept here in between. The count functions end in CountIssues, which joins the owner's id with
 * the condition for one state; the status conditions take their keys from the current dictionary.
 * The member and delay lists run grouped queries whose callbacks turn each row into a response
 * record. The stored daily rows take their own path through DayRows, which selects by creation
 * time. An id of 0 gives zeros or an empty list before any query is made.
 */
#include "service/planning/statistics.hpp"

#include <ctime>

#include "global/database.hpp"
#include "global/logger.hpp"
#include "orm/db.hpp"
#include "records/issue.hpp"
#include "service/issue/issue_query.hpp"
#include "service/shared/dict_cache.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {
namespace {

using model::Issue;

// The keys of the statuses whose flag is set, from the current dictionary.
template <auto Flag>
std::vector<orm::Value> StatusKeys() {
  std::vector<orm::Value> keys;
  const auto dict = GetDictSet();
  // The two flags are separate fields of a status, so a status with neither set is in neither key
  // list and its issues show up only in the count of all.
  for (const auto& [key, status] : dict->Get<&response::DictMap::IssueStatuses>().map)
    if (status.*Flag == 1) keys.emplace_back(status.Key);
  return keys;
}
std::vector<orm::Value> DoneKeys() { return StatusKeys<&model::DictIssueStatus::IsDone>(); }
std::vector<orm::Value> UnDoneKeys() { return StatusKeys<&model::DictIssueStatus::IsUnDone>(); }

orm::Column IssueCol(std::string_view name) { return orm::Column(Issue::Meta(), name); }

// 23:59:59 of today in the server's zone.
orm::DateTime EndOfToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 59;
  // With -1, mktime itself works out whether summer time holds at 23:59:59. The value left by
  // localtime_r belongs to the present moment and could put the result an hour off on a day when
  // the clocks change.
  local.tm_isdst = -1;
  return orm::DateTime::FromUnix(static_cast<std::int64_t>(std::mktime(&local)));
}

// The delay rule, the un-done condition included.
orm::Cond Delayed() {
  // The comparison is strict and the limit is the day's end: on the 10th at 09:00 an un-done issue
  // due on the 10th at 18:00 is taken, while one due at exactly 23:59:59 is not.
  return orm::Cond::And({orm::Cond::In(IssueCol("status_key"), UnDoneKeys()),
                         orm::Cond::NotNull(IssueCol("plan_due_date_time")),
                         orm::Cond::Lt(IssueCol("plan_due_date_time"), EndOfToday())});
}

enum class State { kAll, kDone, kUnDone, kDelay };

// The owner is the name of the issue column that holds the id. State kAll adds no condition, and
// kDelay adds Delayed() alone because that already contains the un-done condition. A failed read
// returns 0, which a caller cannot tell from an owner without issues.
std::uint64_t CountIssues(std::string_view owner, std::uint64_t id, State state) {
  if (id == 0) return 0;
  std::vector<orm::Cond> where{orm::Cond::Eq(IssueCol(owner), id)};
  if (state == State::kDone) where.push_back(orm::Cond::In(IssueCol("status_key"), DoneKeys()));
  if (state == State::kUnDone) where.push_back(orm::Cond::In(IssueCol("status_key"), UnDoneKeys()));
  if (state == State::kDelay) where.push_back(Delayed());
  std::int64_t n = 0;
  IssueRowsRead read;
  read.where = orm::Cond::And(std::move(where));
  if (CountIssueRows(read, n)) return 0;
  // The count arrives signed; a negative one would turn into a huge number in the cast.
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// The texts of the dictionary's user: display name and user name.
std::optional<response::UserFormatted> DictUser(std::uint64_t id) {
  return DictLookup<&response::DictMap::Users>(id);
}

// The row type picks the table. The owner becomes part of the condition's text, so it must be a
// fixed column name from the code, while the id and the stamps are passed as arguments.
template <class Row>
std::vector<Row> DayRows(std::string_view owner, std::uint64_t id, const model::request::ProjectDayStat& range,
                         const char* failure) {
  std::vector<Row> out;
  if (id == 0) return out;
  orm::From<Row> q(*GlobalDB);
  q.Where(std::string(owner) + " = ?", id);
  if (!range.StartDateTime.empty())
    q.Where("created_at >= ?", utils::GetDateTimeToUnixStamp(range.StartDateTime, "YmdHis"));
  // An end given as the 10th at 00:00:00 becomes the 10th at 23:59:59 and so takes in the whole
  // day; one given as 12:00:00 reaches 11:59:59 of the 11th. An empty text leaves its side of the
  // range open.
  if (!range.DueDateTime.empty())
    q.Where("created_at <= ?", utils::GetDateTimeToUnixStamp(range.DueDateTime, "YmdHis") + 86399);
  if (orm::Error e = q.Order("created_at asc").Find(out)) {
    GlobalLogger->Error(failure + e.message());
    // Rows read before the failure are dropped, so a caller gets either the full list or an empty
    // one.
    out.clear();
  }
  return out;
}

}  // namespace

std::uint64_t GetIssuesCountByProject(std::uint64_t id) { return CountIssues("project_id", id, State::kAll); }
std::uint64_t GetIssuesUnDoneCountByProject(std::uint64_t id) { return CountIssues("project_id", id, State::kUnDone); }
std::uint64_t GetIssuesDoneCountByProject(std::uint64_t id) { return CountIssues("project_id", id, State::kDone); }
std::uint64_t GetIssuesDelayCountByProject(std::uint64_t id) { return CountIssues("project_id", id, State::kDelay); }
std::uint64_t GetIssuesCountBySprint(std::uint64_t id) { return CountIssues("sprint_id", id, State::kAll); }
std::uint64_t GetIssuesUnDoneCountBySprint(std::uint64_t id) { return CountIssues("sprint_id", id, State::kUnDone); }
std::uint64_t GetIssuesDoneCountBySprint(std::uint64_t id) { return CountIssues("sprint_id", id, State::kDone); }
std::uint64_t GetIssuesDelayCountBySprint(std::uint64_t id) { return CountIssues("sprint_id", id, State::kDelay); }

// The three numbers come from separate queries and need not add up: Count also holds issues whose
// status is neither done nor un-done, and issues may change between the queries.
response::ProjectIssuesStatistic GetStatisticByProject(std::uint64_t project_id) {
  response::ProjectIssuesStatistic out;
  if (project_id == 0) return out;
  out.Count = GetIssuesCountByProject(project_id);
  out.Done = GetIssuesDoneCountByProject(project_id);
  out.UnDone = GetIssuesUnDoneCountByProject(project_id);
  return out;
}

std::vector<response::ProjectMemberIssueWeight> GetMemberIssueWeightByProject(std::uint64_t project_id) {
  std::vector<response::ProjectMemberIssueWeight> out;
  if (project_id == 0) return out;
  IssueRowsRead read;
  read.texts.push_back({"project_id = ?", {orm::Value(project_id)}});
  AggregateIssueRows(read, IssueCol("assignee_id"),
                     {orm::Selected::Of(IssueCol("assignee_id")).As("user_id"),
                      orm::Selected::Sum(IssueCol("weight")).As("weight")},
                     [&](orm::Row row) -> orm::Error {
                       response::ProjectMemberIssueWeight w;
                       // Cells are read by position, in the order of the selected columns above:
                       // the assignee first, then the sum.
                       if (row.size() >= 2) {
                         w.UserId = row[0].IsNull() ? 0 : row[0].UInt();
                         // A sum over nothing but null weights is itself null and counts as 0.
                         w.Weight = row[1].IsNull() ? 0 : row[1].Int();
                       }
                       // A user that the dictionary does not know still gets an entry, with the id
                       // and weight but no names.
                       if (auto user = DictUser(w.UserId)) {
                         w.DisplayName = user->DisplayName;
                         w.UserName = user->Username;
                       }
                       out.push_back(std::move(w));
                       return {};
                     });
  return out;
}

std::vector<response::ProjectDelayIssue> GetDelayIssuesByProject(std::uint64_t project_id, const std::string& group) {
  std::vector<response::ProjectDelayIssue> out;
  if (project_id == 0) return out;
  // Only these fixed names reach the query, whatever text the caller gives as the group.
  const char* column = group == "type"       ? "type_key"
                       : group == "module"   ? "module_id"
                       : group == "status"   ? "status_key"
                       : group == "priority" ? "priority_key"
                                             : "assignee_id";
  IssueRowsRead read;
  read.where = orm::Cond::And({orm::Cond::Eq(IssueCol("project_id"), project_id), Delayed()});
  AggregateIssueRows(read, IssueCol(column),
                     {orm::Selected::Of(IssueCol(column)).As("xField"), orm::Selected::Count(IssueCol("id")).As("yField")},
                     [&](orm::Row row) -> orm::Error {
                       response::ProjectDelayIssue bar;
                       if (row.size() >= 2) {
                         bar.XField = row[0].IsNull() ? std::string() : row[0].Text();
                         bar.YField = row[1].Int();
                       }
                       // Names replace ids only for exactly "assignee". Another unknown group also
                       // counts per assignee but keeps the id as its text, as does a user that the
                       // dictionary does not know.
                       if (group == "assignee") {
                         if (auto user = DictUser(row.empty() ? 0 : row[0].UInt())) bar.XField = user->DisplayName;
                       }
                       out.push_back(std::move(bar));
                       return {};
                     });
  return out;
}

std::vector<model::ProjectDayStatistic> GetProjectDayStatistic(std::uint64_t project_id,
                                                               const model::request::ProjectDayStat& range) {
  // The failure text is put straight before the error's message in the log, hence its closing
  // colon.
  return DayRows<model::ProjectDayStatistic>("project_id", project_id, range, "GetProjectDayStatistic error:");
}

std::vector<model::ProjectSprintDayStatistic> GetSprintDayStatistic(std::uint64_t sprint_id,
                                                                    const model::request::ProjectDayStat& range) {
  return DayRows<model::ProjectSprintDayStatistic>("sprint_id", sprint_id, range, "GetSprintDayStatistic error:");
}

}  // namespace morvane::service
