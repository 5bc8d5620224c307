/*
 * Reads and writes a project's file categories, its documents and folders, and its daily
 * statistics rows. Equality lookups fill a filter record, of which Match uses the non-zero fields
 * only; where a zero or empty value has to count, the condition is written out with Where. The
 * category list goes through the cache, while the document queries built here go to the table.
 * Soft-deleted documents stay hidden unless a query says Unscoped.
 */
#include "dao/document_dao.hpp"

#include <cctype>

namespace morvane::dao {

using namespace model;

// ---------------------------------------------------------------- categories

orm::Error ProjectFileCategoryDao::GetsByProject(std::uint64_t project_id,
                                                 std::vector<ProjectFileCategory>& out) const {
  ProjectFileCategory f;
  f.ProjectID = project_id;
  return CachedMatch(CacheKey(tableName, "GetsByProject", project_id), f, out, "order_weight desc", Renew::kNo);
}

orm::Error ProjectFileCategoryDao::Get(std::uint64_t id, ProjectFileCategory& out) const {
  // Cleared first, because an absent row is no error here: the caller tells it by the zero id,
  // which an earlier value in the record would hide.
  out = ProjectFileCategory{};
  ProjectFileCategory f;
  f.ID = id;
  return Q().Match(f).FindOne(out);
}

orm::Error ProjectFileCategoryDao::GetByKey(const std::string& key, ProjectFileCategory& out) const {
  ProjectFileCategory f;
  f.Key = key;
  return FirstMatch(f, out);
}

orm::Error ProjectFileCategoryDao::GetByName(std::uint64_t project_id, const std::string& name,
                                             ProjectFileCategory& out) const {
  ProjectFileCategory f;
  f.ProjectID = project_id;
  f.Name = name;
  return FirstMatch(f, out);
}

// ---------------------------------------------------------------- documents and folders

namespace {

// Passes the error on unchanged after logging it, so a query can be wrapped in the return
// statement. The default argument is evaluated at the call, so the log names the line of the query
// and not this helper.
orm::Error Logged(std::string_view table, orm::Error e, std::source_location l = std::source_location::current()) {
  if (e) LogQueryFailed(table, e, l);
  return e;
}

}  // namespace

orm::Error ProjectFileDao::GetByUuid(const std::string& uuid, ProjectFile& out) const {
  out = ProjectFile{};
  orm::Error e = Q().Unscoped().Where("uuid = ? ", uuid).First(out);
  // A failed read may have touched the record, so it is cleared again and a caller never sees a
  // partly filled one.
  if (e) out = ProjectFile{};
  return e;
}

// Not Unscoped, so a name held only by an entry in the recycle bin counts as free. There is no
// condition on the kind either: a document and a folder of the same name collide.
orm::Error ProjectFileDao::GetByUuidAndDir(std::uint64_t project_id, const std::string& dir_uuid,
                                           const std::string& name, ProjectFile& out) const {
  out = ProjectFile{};
  // Explicit conditions: an empty folder uuid must match the top of this
  // project only, not every folder of every project.
  orm::Error e = Q().Where("project_id = ?", project_id).Where("dir_uuid = ?", dir_uuid).Where("name = ?", name).First(out);
  if (e) out = ProjectFile{};
  return e;
}

orm::Error ProjectFileDao::GetDirs(std::uint64_t project_id, std::vector<ProjectFile>& out) const {
  ProjectFile f;
  f.ProjectID = project_id;
  f.IsDir = 1;
  return Logged(tableName, Q().Match(f).Find(out));
}

orm::Error ProjectFileDao::GetsByDirUuid(const std::string& dir_uuid, std::vector<ProjectFile>& out) const {
  out.clear();
  // The query has no project condition, so an empty uuid would return the top-level entries of
  // every project.
  if (dir_uuid.empty()) return {};
  orm::Error e = Q().Unscoped().Where("dir_uuid = ?", dir_uuid).Find(out);
  if (e) GlobalLogger->Error("queryGetsByDirUuid err:" + e.message(), {{"dirUuid", dir_uuid}});
  return e;
}

orm::Error ProjectFileDao::GetsByUpdateLast(std::uint64_t project_id, std::vector<ProjectFile>& out) const {
  ProjectFile f;
  f.ProjectID = project_id;
  // Folders are listed along with documents, since the filter sets only the project.
  return Logged(tableName, Q().Match(f).Where("updated_at > 0 ").Order("updated_at desc").Limit(20).Find(out));
}

orm::Error ProjectFileDao::GetsByUserCreate(std::uint64_t project_id, std::uint64_t user_id,
                                            const std::string& keyword, const std::string& order_field,
                                            const std::string& direction, std::vector<ProjectFile>& out) const {
  ProjectFile f;
  f.ProjectID = project_id;
  f.CreateById = user_id;
  auto q = Q();
  // Written out because the filter cannot ask for IsDir 0: Match would leave a zero field out and
  // folders would come back too.
  q.Match(f).Where("is_dir   != ? ", 1);
  // The keyword matches anywhere in the name: "plan" is bound as "%plan%" and finds "Release plan
  // 2".
  if (!keyword.empty()) q.Where("name like ?", "%" + keyword + "%");
  // A column that is not the table's orders nothing; an unknown direction
  // leaves the server's default. Updated time comes last unless it was chosen.
  const orm::Sort sort = orm::CheckSort(ProjectFile::Meta(), order_field, direction, "", "");
  q.OrderBy(sort);
  // Sorting by "name" gives name, then updated_at desc among equal names; a chosen "updated_at"
  // stands alone, so its direction is not followed by a second, opposite term.
  if (sort.column != "updated_at") q.Order("updated_at desc");
  return Logged(tableName, q.Limit(12).Find(out));
}

orm::Error ProjectFileDao::GetsByRecycle(std::uint64_t project_id, std::vector<ProjectFile>& out) const {
  ProjectFile f;
  f.ProjectID = project_id;
  // Unscoped is needed for any result at all: the normal scope hides the very rows that the
  // deleted_at condition selects. A folder deleted with three documents inside shows as one entry,
  // as the three carry the child mark.
  return Logged(tableName, Q().Unscoped()
                               .Match(f)
                               .Where("deleted_at > 0 ")
                               .Where("is_deleted_dir_child != 1 ")
                               .Order("deleted_at desc")
                               .Find(out));
}

orm::Error ProjectFileDao::UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows) const {
  std::int64_t n = 0;
  // Unscoped, so that an entry in the recycle bin can be changed too, as when its deletion marks
  // are cleared.
  orm::Error e = Q().Unscoped().Where("id = ?", id).Update(values, &n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

orm::Error ProjectFileDao::UnscopedDelete(std::uint64_t id, std::int64_t* rows) const {
  std::int64_t n = 0;
  // Unscoped makes this a real DELETE instead of setting the deletion time, and lets it reach
  // entries already soft-deleted.
  orm::Error e = Q().Unscoped().Where("id = ?", id).Delete(&n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

orm::Error ProjectFileDao::UnscopedDeleteInProject(std::uint64_t project_id, std::uint64_t id,
                                                   std::int64_t* rows) const {
  // Set before the check, so that a refused call reports 0 rows as well.
  if (rows) *rows = 0;
  if (!project_id || !id) return orm::Error::Refused("delete needs a project and an id");
  std::int64_t n = 0;
  // Ownership is tested in the deleting statement itself, so no other write can come between test
  // and delete. An entry of another project shows as 0 rows.
  orm::Error e = Q().Unscoped().Where("id = ?", id).Where("project_id = ?", project_id).Delete(&n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

// ---------------------------------------------------------------- statistics

orm::Error ProjectDayStatisticDao::GetByProjectAndDate(std::uint64_t project_id, const std::string& date,
                                                       ProjectDayStatistic& out) const {
  ProjectDayStatistic f;
  f.ProjectID = project_id;
  f.Date = date;
  return FirstMatch(f, out);
}

}  // namespace morvane::dao
