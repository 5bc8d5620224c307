/*
 * Answers the two log lists of the administration and deletes single operation records.
 * OperationLogs and SlowQueries take the same path: read both time bounds, build the filtered
 * query, count it, then fetch one page and add the display texts to its rows. TimeBound, Span,
 * WindowOf and UserName hold the steps the two share. The total is taken before paging, so it
 * covers all pages of the filter.
 */
#include "service/system/operation_log.hpp"

#include <algorithm>
#include <optional>

#include "dao/paged.hpp"
#include "dao/slow_query_dao.hpp"
#include "dao/system_dao.hpp"
#include "global/database.hpp"
#include "model/paginator/paginator.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/setting.hpp"
#include "service/system/admin_settings.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {
namespace {

constexpr std::int64_t kDefaultRows = 20;

// One page of a list: the posted size (20 below 1, at most 1000) from the
// posted page on.
struct PageWindow {
  std::int64_t limit = kDefaultRows;
  std::int64_t offset = 0;
};
// A posted size of 0 or -5 gives 20 rows, and 5000 is cut to 1000. The offset must come from the
// capped limit: stepping by the posted 5000 while returning 1000 rows would leave out the rows
// between two pages.
PageWindow WindowOf(std::int64_t page, std::int64_t page_size) {
  PageWindow w;
  w.limit = page_size < 1 ? kDefaultRows : paginator::CappedPageSize(page_size);
  w.offset = paginator::PageOffset(page, w.limit);
  return w;
}

// A bound of the time span: nothing when the text is empty, else its Unix
// time, or "ParamError" naming the filter when it does not read.
Error TimeBound(const std::string& text, const char* name, std::optional<std::int64_t>& out) {
  out.reset();
  // An empty text is no error: it leaves `out` unset, and Span then adds no condition for that
  // side.
  if (text.empty()) return {};
  out = utils::ParseDateTime(text, "YmdHis");
  if (!out) return Error::Key("ParamError").Detail(std::string(name) + " is not a date-time (year-month-day hours:minutes:seconds)");
  return {};
}

// Both bounds are inclusive, and a start later than the end matches nothing. The column name is
// joined into the SQL text while the times are bound as parameters, so pass only fixed names here,
// never posted text.
template <class T>
void Span(orm::From<T>& query, const char* column, const std::optional<std::int64_t>& start,
          const std::optional<std::int64_t>& end) {
  if (start) query.Where(std::string("`") + column + "` >= ?", *start);
  if (end) query.Where(std::string("`") + column + "` <= ?", *end);
}

// An id the cache does not know gives an empty name, so a log row stays listed without its user.
std::string UserName(std::uint64_t id) {
  auto user = DictLookup<&response::DictMap::Users>(id);
  return user ? user->Username : std::string();
}

}  // namespace

model::MiddleOperationRecord FormatOperationRecord(model::MiddleOperationRecord record) {
  // Works on its own copy, and the three display fields are overwritten whatever the record held.
  record.Username = UserName(record.UserID);
  auto project = DictLookup<&response::DictMap::Projects>(record.ProjectId);
  record.ProjectName = project ? project->Name : std::string();
  record.CreatedAtText = utils::GetFormatDateTime(record.CreatedAt, Setting("datetime_format"));
  return record;
}

Error OperationLogs(const model::request::OperationRecordQuery& query, std::vector<model::MiddleOperationRecord>& list,
                    std::int64_t& total) {
  list.clear();
  total = 0;
  std::optional<std::int64_t> start, end;
  // Both dates are read before a query is built, so an unreadable one is refused without touching
  // the database, with the list empty and the total 0.
  if (Error e = TimeBound(query.StartDateTime, "start_date_time", start)) return e;
  if (Error e = TimeBound(query.EndDateTime, "end_date_time", end)) return e;
  orm::From<model::MiddleOperationRecord> q(*GlobalDB);
  // A user or project id of 0 means "not filtered".
  if (query.UserID) q.Where("user_id = ?", query.UserID);
  if (query.ProjectId) q.Where("project_id = ?", query.ProjectId);
  Span(q, "created_at", start, end);
  if (!query.Keyword.empty()) q.Where("path = ?", query.Keyword);
  if (!query.Method.empty()) q.Where("method = ?", query.Method);
  // Counts on a copy with the same conditions, because `q` itself is moved into the page query
  // below. A filter added after this point would narrow the page but not the total.
  orm::From<model::MiddleOperationRecord> counted = q;
  if (orm::Error e = counted.Count(total)) return AdminStoreFailed("GetOperationRecordsByPaging count", e);
  const PageWindow w = WindowOf(query.Page, query.PageSize);
  // The column is named by "order" and the direction by "sort" on this list.
  if (orm::Error e = dao::PagedFind(std::move(q), w.limit, w.offset, query.Sort, query.Order, "desc", list))
    return AdminStoreFailed("GetOperationRecordsByPaging", e);
  for (auto& row : list) row = FormatOperationRecord(std::move(row));
  return {};
}

// The id goes straight into the delete, without first looking whether the record exists.
Error DeleteOperationRecord(std::uint64_t id) {
  if (orm::Error e = orm::From<model::MiddleOperationRecord>(*GlobalDB).Where("id = ?", id).Delete())
    return Error::Key("ServerError").Detail(e.message());
  return {};
}

Error SlowQueries(const model::request::SlowQuery& query, std::vector<model::LogSlowQuery>& list, std::int64_t& total) {
  list.clear();
  total = 0;
  std::optional<std::int64_t> start, end;
  if (Error e = TimeBound(query.StartDateTime, "start_date_time", start)) return e;
  if (Error e = TimeBound(query.EndDateTime, "end_date_time", end)) return e;
  const auto dao = dao::GetLogSlowQueryDao();
  orm::From<model::LogSlowQuery> q = dao.Query();
  if (query.UserID) q.Where("user_id = ?", query.UserID);
  Span(q, "time", start, end);
  orm::From<model::LogSlowQuery> counted = q;
  if (orm::Error e = counted.Count(total)) return AdminStoreFailed("GetSlowQueryByPaging count", e);
  const PageWindow w = WindowOf(query.Page, query.PageSize);
  if (orm::Error e = dao.GetsByFilter(std::move(q), w.limit, w.offset, query.Sort, query.Order, list))
    return AdminStoreFailed("GetSlowQueryByPaging", e);
  // Read once for the whole page, unlike FormatOperationRecord, which reads the setting for each
  // record.
  const std::string format = Setting("datetime_format");
  for (auto& row : list) {
    row.Username = UserName(row.UserID);
    row.CreatedAtText = utils::GetFormatDateTime(static_cast<std::int64_t>(row.Time), format);
  }
  return {};
}

}  // namespace morvane::service
