/*
 * Queries and updates for the planning tables whose data-access objects need more than their
 * shared base classes offer. Reads fill a list or row of the caller's and return the error, while
 * the log count and the label ids come back as plain values in which a failure looks like an empty
 * result.
 */
#include "dao/project_job_dao.hpp"

#include "dao/paged.hpp"

namespace morvane::dao {

using model::ProjectAutorunLog;
using model::ProjectBoard;
using model::ProjectBoardColumn;
using model::ProjectCategoryLabel;
using model::ProjectChart;

// Reports no row count, so an id without a row looks the same as a successful write.
orm::Error ProjectAutorunDao::WriteRunStatus(std::uint64_t id, std::uint64_t status, const std::string& last_err) const {
  return DB->Exec("UPDATE " + SqlTable() + " SET run_status = ?, last_err = ? WHERE id = ?", {status, last_err, id});
}

std::int64_t ProjectAutorunLogDao::GetCountByFilter(orm::From<ProjectAutorunLog> conditions) const {
  std::int64_t n = 0;
  if (conditions.Count(n)) return 0;
  return n;
}

orm::Error ProjectAutorunLogDao::GetsByFilter(orm::From<ProjectAutorunLog> query, std::int64_t limit,
                                              std::int64_t offset, const std::string& direction,
                                              const std::string& column, std::vector<ProjectAutorunLog>& out) const {
  return PagedFind(std::move(query), limit, offset, direction, column, "desc", out);
}

// The column name is joined into the SQL text, so it must be a fixed name from the code, as in
// both callers; the ids go in as a bound list.
orm::Error ProjectAutorunLogDao::DeleteIn(const char* column, const std::vector<std::uint64_t>& ids,
                                          std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = Q().Where(std::string(column) + " IN ?", orm::In(ids)).Delete(&n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

// With boards 4, 5 and 6 and board_id 5, boards 4 and 6 get the value 2. Board 5 is not touched,
// so its own flag has to be set separately.
orm::Error ProjectBoardDao::UpdateDefault(std::uint64_t project_id, std::uint64_t board_id, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = Q().Where("project_id = ?", project_id).Where("id != ?", board_id).Update({{"is_default", 2}}, &n);
  // Zeroed before the count goes to the caller and to Cleared, so neither sees a number from a
  // failed update.
  if (e) n = 0;
  if (rows) *rows = n;
  return Cleared(std::move(e), &n);
}

orm::Error ProjectBoardColumnDao::GetsByBoardId(std::uint64_t board_id, std::vector<ProjectBoardColumn>& out) const {
  // The id settles equal weights: ids 1, 2, 3 with weights 10, 20, 10 come out as 2, 1, 3.
  orm::Error e = Q().Where("board_id = ?", board_id).Order("order_weight desc").Order("id asc").Find(out);
  if (e) GlobalLogger->Error("Query project_board_column failed", {{"err", e.message()}});
  return e;
}

orm::Error ProjectBoardColumnDao::GetByBoardAndName(std::uint64_t board_id, const std::string& name,
                                                    ProjectBoardColumn& out) const {
  out = ProjectBoardColumn{};
  orm::Error e = Q().Where("board_id = ?", board_id).Where("name = ?", name).First(out);
  // Drops anything a failed read left in the row.
  if (e) out = ProjectBoardColumn{};
  return e;
}

std::vector<std::uint64_t> ProjectCategoryLabelDao::GetLabelIdArr(std::uint64_t id) const {
  ProjectCategoryLabel row;
  if (Get(id, row)) return {};
  return row.LabelIdArr.items();
}

orm::Error ProjectChartDao::GetByProjectAndName(std::uint64_t project_id, const std::string& name,
                                                std::uint64_t excluded_id, ProjectChart& out) const {
  out = ProjectChart{};
  // For chart 7, passing 7 as excluded_id finds a name clash with another chart but not with
  // itself.
  orm::Error e =
      Q().Where("project_id = ?", project_id).Where("name = ?", name).Where("id <> ?", excluded_id).First(out);
  if (e) out = ProjectChart{};
  return e;
}

}  // namespace morvane::dao
