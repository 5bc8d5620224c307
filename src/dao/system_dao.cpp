/*
 * Holds the pages, lookups, updates and deletes of several system tables on top of the shared
 * base. Conditions arrive either as a query the caller built or as a record handed to Match, and
 * the paged reads all end in PagedFind with a fallback direction chosen for the table. Of the
 * reads defined here, only the template list by notify data id goes through Registered. The
 * deletes that build their own condition report 0 rows when they fail.
 */
#include "dao/system_dao.hpp"

#include "dao/like.hpp"
#include "dao/paged.hpp"

namespace morvane::dao {

using model::MainActivity;
using model::MainAnnouncement;
using model::MainFileAttachment;
using model::MainMailQueue;
using model::MainNotifySchemeData;
using model::MainNotifySchemeDataTpl;
using model::MiddleOperationRecord;

orm::Error MainActivityDao::GetsByFilter(orm::From<MainActivity> query, std::int64_t limit, std::int64_t offset,
                                         const std::string& direction, const std::string& column,
                                         std::vector<MainActivity>& out) const {
  orm::Error e = PagedFind(std::move(query), limit, offset, direction, column, "desc", out);
  if (e || out.empty()) GlobalLogger->Error("get main_activity failed", {{"err", e.message()}});
  return e;
}

// Each form becomes one bracketed group of four conditions, and the groups are joined with OR, so
// a row goes when it fits at least one form. BINARY makes the comparisons exact to the byte,
// letter case included.
orm::Error MainActivityDao::DeleteByForms(const std::vector<Form>& forms, std::uint64_t project_id,
                                         std::int64_t* rows) const {
  if (rows) *rows = 0;
  // No forms means nothing is deleted; going on would leave a condition without its opening
  // bracket.
  if (forms.empty()) return {};
  std::string where;
  std::vector<orm::Value> args;
  for (const Form& f : forms) {
    where += where.empty() ? "(" : " OR ";
    where += "(module = BINARY ? AND catalog = BINARY ? AND title LIKE BINARY ? AND description LIKE BINARY ?)";
    // The values must follow the order of the placeholders, four for each form and then the
    // project: two forms and a project make nine.
    args.insert(args.end(), {orm::Value(f.module), orm::Value(f.catalog), orm::Value(LikePrefix(f.title_prefix)),
                             orm::Value(LikePrefix(f.description_prefix))});
  }
  where += ")";
  // The outer brackets make the project limit hold for every form: (A OR B) AND project_id = 7.
  // Without them AND would bind to B alone, and A would delete rows of other projects. A project
  // id of 0 adds no limit, so rows of all projects can go.
  if (project_id != 0) {
    where += " AND project_id = ?";
    args.emplace_back(project_id);
  }
  auto q = Q();
  // The base's Where is named outright to pass the values as one vector, as their number depends
  // on the forms.
  q.Query::Where(std::move(where), std::move(args));
  std::int64_t n = 0;
  orm::Error e = q.Delete(&n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

// Column comes before direction here, but after it in the call to PagedFind. Both are strings, so
// the compiler won't notice a swap.
orm::Error MainAnnouncementDao::GetsByFilter(const MainAnnouncement& filter, std::int64_t limit, std::int64_t offset,
                                             const std::string& column, const std::string& direction,
                                             std::vector<MainAnnouncement>& out) const {
  auto q = Q();
  q.Match(filter);
  return PagedFind(std::move(q), limit, offset, direction, column, "asc", out);
}

orm::Error MainAnnouncementDao::GetsByStatus(std::uint32_t status, std::vector<MainAnnouncement>& out) const {
  MainAnnouncement f;
  f.Status = static_cast<decltype(f.Status)>(status);
  return Q().Match(f).Find(out);
}

orm::Error MainAutorunLogDao::DeleteByAutorunIdArr(const std::vector<std::uint64_t>& ids, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = Q().Where("autorun_id IN ?", orm::In(ids)).Delete(&n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

orm::Error MainFileAttachmentDao::GetByUUID(const std::string& uuid, MainFileAttachment& out) const {
  MainFileAttachment f;
  f.UUID = uuid;
  return FirstMatch(f, out);
}

orm::Error MainFileAttachmentDao::GetsByProjectAndModule(std::uint64_t project_id, const std::string& module,
                                                         std::vector<MainFileAttachment>& out) const {
  MainFileAttachment f;
  f.ProjectId = project_id;
  f.Module = module;
  orm::Error e = Q().Match(f).Find(out);
  if (e)
    GlobalLogger->Error("query GetsByProjectAndModule failed: " + e.message(),
                        {{"projectId", project_id}, {"module", module}});
  return e;
}

// A failed read of the row is only logged and the update still runs, so the result returned is the
// update's own.
orm::Error MainFileAttachmentDao::UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows) const {
  MainFileAttachment current;
  if (orm::Error e = Get(id, current)) GlobalLogger->Error("更新 main_file_attachment failed", {{"err", e.message()}});
  return UpdateByMapNoCache(id, values, rows);
}

orm::Error MainFileAttachmentDao::Delete(std::uint64_t id, std::int64_t* rows) const {
  MainFileAttachment current;
  // Unlike UpdateByMap, this stops when the row can't be read: nothing is deleted and the read's
  // error is returned.
  if (orm::Error e = Get(id, current)) {
    if (rows) *rows = 0;
    return e;
  }
  return DeleteNoCache(id, rows);
}

orm::Error MainMailQueueDao::Get(std::uint64_t id, MainMailQueue& out) const {
  out = MainMailQueue{};
  orm::Error e = Q().Where("id = ?", id).FindOne(out);
  if (e) out = MainMailQueue{};
  return e;
}

// Takes the column before the direction, like the announcements' page, and falls back on "asc".
orm::Error MainMailQueueDao::GetsByFilter(std::int64_t limit, std::int64_t offset, const std::string& column,
                                          const std::string& direction, const MainMailQueue& filter,
                                          std::vector<MainMailQueue>& out) const {
  auto q = Q();
  q.Match(filter);
  return PagedFind(std::move(q), limit, offset, direction, column, "asc", out);
}

orm::Error MainNotifySchemeDataDao::Gets(std::vector<MainNotifySchemeData>& out) const {
  orm::Error e = Q().Find(out);
  if (e) GlobalLogger->Error("Query main_notify_scheme_data failed", {{"err", e.message()}});
  return e;
}

orm::Error MainNotifySchemeDataTplDao::GetsByNotifyDataId(std::uint64_t event_id,
                                                          std::vector<MainNotifySchemeDataTpl>& out) const {
  MainNotifySchemeDataTpl f;
  f.NotifyDataID = static_cast<decltype(f.NotifyDataID)>(event_id);
  // The id is part of the cache key, so each notify data id has a list of its own.
  return Registered(CacheKey(tableName, "GetsByNotifyDataId", event_id), out, Renew::kNo,
                    [&](std::vector<MainNotifySchemeDataTpl>& o) { return Q().Match(f).Find(o); },
                    "Query main_notify_scheme_data_tpl failed");
}

orm::Error MainNotifySchemeDataTplDao::GetRowByWhere(const MainNotifySchemeDataTpl& filter,
                                                     MainNotifySchemeDataTpl& out) const {
  // Cleared before the filter is used, so `filter` and `out` must not be the same object.
  out = MainNotifySchemeDataTpl{};
  orm::Error e = Q().Match(filter).Take(out);
  if (e) out = MainNotifySchemeDataTpl{};
  return e;
}

orm::Error MiddleApiLogDao::GetsByFilter(orm::From<MiddleOperationRecord> query, std::int64_t limit,
                                         std::int64_t offset, const std::string& direction, const std::string& column,
                                         std::vector<MiddleOperationRecord>& out) const {
  // The columns of the narrow view, under the full record's column names.
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> c;
    for (const auto& f : model::ApiMiddleOperationRecord::Meta().fields)
      if (const orm::FieldMeta* full = MiddleOperationRecord::Meta().Field(f.name)) c.emplace_back(full->column);
    return c;
  }();
  // Must come before the query is moved into PagedFind. The rows are still full records, but
  // columns outside the narrow view aren't fetched for them.
  query.Select(columns);
  return PagedFind(std::move(query), limit, offset, direction, column, "desc", out);
}

}  // namespace morvane::dao
