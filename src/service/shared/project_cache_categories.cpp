// The category-label reader of the per-project cache, apart from the other
// readers: its data-access header cannot share a unit with the membership one.

#include "dao/project_job_dao.hpp"
#include "service/shared/project_cache.hpp"

namespace morvane::service {

std::vector<model::ProjectCategoryLabel> GetProjectCategoryLabel(std::uint64_t project_id, Error* err) {
  std::vector<model::ProjectCategoryLabel> rows;
  orm::Error e = dao::GetProjectCategoryLabelDao().GetsByProjectID(project_id, rows);
  if (err && e) *err = Error(e.message());
  return rows;
}

}  // namespace morvane::service
