/*
 * Answers each lookup in the same steps: empty the output, settle which rows the caller may
 * search, read up to the limit, then format the rows for the response. Issues, projects and
 * documents share Search, which adds the caller's project ids to the keyword test. Users are read
 * through their DAO instead, because there the restriction falls on one column, the e-mail
 * address, and not on the whole row.
 */
#include "service/issue/issue_search.hpp"

#include <string>
#include <utility>

#include "dao/user.hpp"
#include "global/database.hpp"
#include "records/project.hpp"
#include "records/user.hpp"
#include "service/files/document_format.hpp"
#include "service/issue/issue_list.hpp"
#include "service/shared/project_context.hpp"
#include "service/shared/user_format.hpp"

namespace morvane::service {

namespace {

// One position test per column, joined by OR: "(locate(?, `a`)>0 OR ...)".
orm::Cond Contains(const std::vector<const char*>& columns, const std::string& keyword) {
  // The outer parentheses keep the ORs together when the test is joined by AND to another
  // condition. Column names are pasted into the text, so they must be literals from code, and at
  // least one is needed.
  std::string sql = "(";
  std::vector<orm::Value> values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += " OR ";
    sql += "locate(?, `";
    sql += columns[i];
    sql += "`)>0";
    // Each mark takes its own value, so the keyword is bound once per column: three columns give
    // three marks and three copies.
    values.emplace_back(keyword);
  }
  return orm::Cond::Raw(sql + ")", std::move(values));
}

// The rows of T whose columns contain the keyword, optionally in the caller's
// projects (by `project_column`).
template <class T>
orm::Error Search(const std::vector<const char*>& columns, const std::string& keyword, std::size_t limit,
                  const orm::Sort& ordering, const std::vector<std::uint64_t>* projects,
                  const char* project_column, std::vector<T>& rows) {
  orm::Cond where = Contains(columns, keyword);
  // A null `projects` means no restriction by project, so a caller with a restriction must pass
  // its list.
  if (projects)
    where = orm::Cond::In(orm::Column(T::Meta(), project_column),
                          std::vector<orm::Value>(projects->begin(), projects->end())) &&
            where;
  auto q = orm::From<T>(*GlobalDB);
  q.Where(where).Limit(static_cast<std::int64_t>(limit));
  if (!ordering.column.empty()) q.OrderBy(ordering);
  orm::Error e = q.Find(rows);
  // Rows read before a failure are dropped, so an error never comes with a partial list.
  if (e) rows.clear();
  return e;
}

}  // namespace

Error GetUserAutoComplete(const Viewer& viewer, const std::string& keyword, std::size_t limit,
                          const orm::Sort& ordering, std::vector<response::UserFormatted>& out) {
  out.clear();
  std::vector<model::User> rows;
  if (viewer.all_contacts) {
    if (orm::Error e = dao::GetUserMainDao().GetsWhere(Contains({"display_name", "email"}, keyword),
                                                       static_cast<std::int64_t>(limit), ordering, rows))
      return e;
  } else {
    // An address that the viewer may not read is not searched either: a match
    // on it would tell what it holds.
    std::vector<orm::Value> readable{orm::Value(viewer.user_id)};
    // The viewer's own id is already in the list. For viewer 5 with co-members 8 and 9, an address
    // can match only on users 5, 8 and 9, while a display name can match on anyone.
    for (std::uint64_t id : viewer.co_members) readable.emplace_back(id);
    orm::Cond where = Contains({"display_name"}, keyword) ||
                      (Contains({"email"}, keyword) && orm::Cond::In(orm::Column(model::User::Meta(), "id"), readable));
    if (orm::Error e = dao::GetUserMainDao().GetsWhere(where, static_cast<std::int64_t>(limit), ordering, rows))
      return e;
  }
  for (const auto& u : rows) {
    out.push_back(FormatUser(u));
    // Runs on the formatted copy after the search, since a user found by display name may still
    // have contact details that this viewer may not read.
    HideContacts(viewer, out.back());
  }
  return {};
}

Error GetIssueAutoComplete(const IssueCaller& caller, const std::string& keyword, std::size_t limit,
                           const orm::Sort& ordering, std::vector<response::IssueInfo>& out) {
  out.clear();
  const auto projects = UserProjectIds(caller.user_id);
  // A caller without projects gets an empty list and success, and no query is run.
  if (projects.empty()) return {};
  std::vector<model::Issue> rows;
  if (orm::Error e = Search({"summary", "no", "description"}, keyword, limit, ordering, &projects, "project_id", rows))
    return e;
  // Built once, after the read has succeeded, and used for all the rows.
  const IssueFormat format = GetIssueFormat(caller);
  for (const auto& r : rows) out.push_back(format.Format(r));
  return {};
}

Error GetProjectAutoComplete(const IssueCaller& caller, const std::string& keyword, std::size_t limit,
                             const orm::Sort& ordering, std::vector<response::ProjectMainResponse>& out) {
  out.clear();
  const auto projects = UserProjectIds(caller.user_id);
  if (projects.empty()) return {};
  std::vector<model::Project> rows;
  // A project row is scoped by its own "id", where issues and documents use "project_id".
  if (orm::Error e = Search({"name", "key", "description"}, keyword, limit, ordering, &projects, "id", rows)) return e;
  for (auto& p : rows) out.push_back(FormatProject(std::move(p)));
  return {};
}

Error GetDocumentAutoComplete(const IssueCaller& caller, const std::string& keyword, std::size_t limit,
                              const orm::Sort& ordering, std::vector<response::ProjectFileInfo>& out) {
  out.clear();
  const auto projects = UserProjectIds(caller.user_id);
  if (projects.empty()) return {};
  // The soft-deleted entries (the recycle bin) are left out by the mapper.
  std::vector<model::ProjectFile> rows;
  // Only the entry's name is searched, not the content of the document.
  if (orm::Error e = Search({"name"}, keyword, limit, ordering, &projects, "project_id", rows)) return e;
  for (const auto& f : rows) out.push_back(FormatProjectFile(f));
  return {};
}

}  // namespace morvane::service
