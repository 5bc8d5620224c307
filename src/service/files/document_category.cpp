/*
 * Lists, adds, changes, deletes and orders a project's document categories. Reads go through the
 * category DAO, and the listing fills in the creation texts on the way out. Writes run in
 * dao::WriteTransaction with the category table named, and a change, delete or reorder finds its
 * row by id and project id together, so an id from another project matches nothing. Adding and
 * changing do not look at names: a caller that wants them unique asks DocumentCategoryNameUsed
 * first.
 */
#include "service/files/document_category.hpp"

#include <boost/json/object.hpp>

#include <source_location>
#include <string_view>

#include "dao/document_dao.hpp"
#include "dao/transaction.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/query.hpp"
#include "service/shared/clock.hpp"
#include "service/shared/column_changes.hpp"
#include "service/project/project_create.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {

namespace {

using model::ProjectFileCategory;

const std::string_view kCategoryTable = ProjectFileCategory::Meta().table;

// The default argument is evaluated at the call, so the log entry points at the function that
// failed and not at this helper. The database's message goes into the answer as "msg".
Error WriteFailed(std::string_view what, const orm::Error& e, std::source_location l = std::source_location::current()) {
  LogError(std::string(what) + " err:" + e.message(), {{"table", std::string(kCategoryTable)}}, l);
  return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
}

// The changes a category accepts; the others (its key, project and creator)
// stay as they were made.
bool Changeable(std::string_view key) {
  return key == "name" || key == "icon" || key == "color" || key == "value" || key == "is_display";
}

}  // namespace

void FillDocumentCategoryTime(ProjectFileCategory& row) {
  row.CreatedAtText = utils::GetFormatDateTime(static_cast<std::int64_t>(row.CreatedAt), Setting("datetime_format"));
}

Error ListDocumentCategories(std::uint64_t project_id, std::uint64_t creator, std::vector<ProjectFileCategory>& out) {
  out.clear();
  const auto dao = dao::GetProjectFileCategoryDao();
  // A failed read counts as an empty list: the built-in rows then go in
  // beside any that exist, as their keys are unique within the project.
  if (dao.GetsByProject(project_id, out) || out.empty()) {
    // The first read's error is not reported. Only the read after this step decides between an
    // error and a list.
    InitDocumentCategory(project_id, creator);
    if (orm::Error e = dao.GetsByProject(project_id, out)) return WriteFailed("GetsByProject", e);
  }
  for (auto& row : out) FillDocumentCategoryTime(row);
  return {};
}

bool DocumentCategoryNameUsed(std::uint64_t project_id, const std::string& name, std::uint64_t except_id) {
  std::int64_t n = 0;
  auto q = orm::From<ProjectFileCategory>(*GlobalDB);
  q.Where("project_id = ?", project_id).Where("name = ?", name);
  // With 0 no row is left out, which suits a category not yet stored. A rename passes its own id,
  // so keeping the present name is no clash.
  if (except_id != 0) q.Where("id <> ?", except_id);
  // A failed count refuses the name rather than letting a second one in.
  if (q.Count(n)) return true;
  return n > 0;
}

Error AddDocumentCategory(ProjectFileCategory& row) {
  if (row.IsDisplay == 0) row.IsDisplay = 1;
  const std::string base = std::to_string(row.ProjectID) + "-" + std::to_string(Now());
  orm::Error e = dao::WriteTransaction({kCategoryTable}, [&](orm::Session& s) -> orm::Error {
    // Two categories added in one second would share the key: the later one
    // takes the next free number behind it.
    std::string key = base;
    // In project 7 at second 1000 the keys tried are "7-1000", then "7-1000-1", then "7-1000-2",
    // until one has no row. The count runs in the session that inserts, and a failed count ends
    // the transaction without an insert.
    for (int n = 1;; ++n) {
      std::int64_t taken = 0;
      if (orm::Error err = orm::From<ProjectFileCategory>(s).Where("project_id = ?", row.ProjectID).Where(
              "`key` = ?", key).Count(taken))
        return err;
      if (taken == 0) break;
      key = base + "-" + std::to_string(n);
    }
    row.Key = key;
    return s.Insert(row);
  });
  if (e) return WriteFailed("Insert", e);
  return {};
}

Error ChangeDocumentCategory(const ProjectFileCategory& row, const boost::json::object& changes) {
  boost::json::object kept;
  for (const auto& [key, value] : changes)
    if (Changeable(key)) kept.emplace(key, value);
  // Changes that hold no accepted key count as success, and no statement is run.
  if (kept.empty()) return {};
  // The changes are applied to a copy, so the caller's row keeps its old values; only the columns
  // in `values` are written.
  ProjectFileCategory updated = row;
  orm::Map values;
  if (Error e = ColumnChanges(kept, updated, values)) return e;
  orm::Error e = dao::WriteTransaction({kCategoryTable}, [&](orm::Session& s) -> orm::Error {
    return orm::From<ProjectFileCategory>(s).Where("id = ?", row.ID).Where("project_id = ?", row.ProjectID).Update(values);
  });
  if (e) return WriteFailed("UpdateByMap", e);
  return {};
}

Error DeleteDocumentCategory(const ProjectFileCategory& row) {
  orm::Error e = dao::WriteTransaction({kCategoryTable}, [&](orm::Session& s) -> orm::Error {
    std::int64_t rows = 0;
    if (orm::Error err = orm::From<ProjectFileCategory>(s).Where("id = ?", row.ID).Where("project_id = ?", row.ProjectID).Delete(
            &rows))
      return err;
    // A delete that matches no row is turned into an error, so a category already gone, or one of
    // another project, is not reported as deleted.
    return rows == 0 ? orm::Error::NotFound() : orm::Error();
  });
  if (e) {
    GlobalLogger->Error("Delete err:" + e.message(), {{"id", row.ID}});
    // Unlike the other writes, the answer leaves out the database's message, which goes to the log
    // only.
    return Error::Key("ServerError");
  }
  return {};
}

Error OrderDocumentCategories(std::uint64_t project_id, const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return {};
  orm::Error e = dao::WriteTransaction({kCategoryTable}, [&](orm::Session& s) -> orm::Error {
    // The list is read highest weight first, so counting down keeps the given order: ids 5, 3, 9
    // get 10000, 9999 and 9998.
    std::uint64_t weight = 10000;
    for (std::uint64_t id : ids) {
      if (orm::Error err = orm::From<ProjectFileCategory>(s).Where("id = ?", id).Where("project_id = ?", project_id).Update(
              {{"order_weight", weight--}}))
        return err;
    }
    return {};
  });
  if (e) return WriteFailed("PutWeight", e);
  return {};
}

}  // namespace morvane::service
