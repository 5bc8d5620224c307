/*
 * Lists the files of one project folder by adding conditions to a single query, with the requested
 * sort applied within the is_dir groups.
 */
#include "dao/project_document_dao.hpp"

namespace morvane::dao {

orm::Error ProjectDocumentListDao::GetsInFolder(std::uint64_t project_id, bool at_root, const std::string& dir_uuid,
                                                const std::vector<std::string>* exts, const std::string& keyword,
                                                const std::string& order_field, const std::string& direction,
                                                std::vector<model::ProjectFile>& out) const {
  out.clear();
  auto q = Q();
  q.Where("project_id = ?", project_id);
  if (at_root) {
    q.Where("is_root = ?", 1);
  } else {
    q.Where("dir_uuid = ?", dir_uuid);
  }
  if (exts) {
    if (exts->empty()) return {};  // a category without extensions holds nothing
    q.Where("ext IN (?)", orm::In(*exts));
  }
  // LOCATE compares plain text, so % and _ in the keyword match themselves, unlike in LIKE.
  if (!keyword.empty()) q.Where("LOCATE(?, name) > 0", keyword);
  q.Order("is_dir asc");
  const orm::Sort sort = orm::CheckSort(model::ProjectFile::Meta(), order_field, direction, "", "asc");
  q.OrderBy(sort);
  // Newest first settles equal sort values; when updated_at is already the sort column, a second
  // order on it would add nothing.
  if (sort.column != "updated_at") q.Order("updated_at desc");
  orm::Error e = q.Find(out);
  if (e) LogQueryFailed(tableName, e);
  return e;
}

}  // namespace morvane::dao
