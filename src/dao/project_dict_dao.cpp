/*
 * Reads a sprint's statistics row for a day and its stored issue order, and drops the cached order
 * after an update.
 */
#include "dao/project_dict_dao.hpp"

namespace morvane::dao {

using namespace model;

orm::Error ProjectSprintDayStatisticDao::GetBySprintAndDate(std::uint64_t sprint_id, const std::string& date,
                                                            ProjectSprintDayStatistic& out) const {
  ProjectSprintDayStatistic f;
  f.SprintId = sprint_id;
  f.Date = date;
  return FirstMatch(f, out);
}

orm::Error ProjectSprintWeightDao::GetBySprintID(std::uint64_t sprint_id, const std::string& order,
                                                 ProjectSprintWeight& out) const {
  ProjectSprintWeight f;
  f.SprintID = sprint_id;
  f.Order = order;
  return Unregistered(Key(sprint_id, order), out, [&](ProjectSprintWeight& o) { return Q().Match(f).FindOne(o); },
                      FailText());
}

orm::Error ProjectSprintWeightDao::GetIdArrBySprintID(std::uint64_t sprint_id, const std::string& order,
                                                      std::vector<std::uint64_t>& out) const {
  out.clear();
  ProjectSprintWeight row;
  // A sprint without a stored order gives the zero row and no error, so the result is an empty
  // list and success.
  if (orm::Error e = GetBySprintID(sprint_id, order, row)) return e;
  out = row.IssueIdArr.items();
  return {};
}

orm::Error ProjectSprintWeightDao::UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows) const {
  orm::Error e = UpdateByMapNoCache(id, values, rows);
  if (!e) {
    ProjectSprintWeight row;
    // The map need not name the sprint or the variant, so the row is read back to build the key:
    // sprint 12 with "id-desc" drops the entry ending in "12-id-desc".
    if (!Get(id, row)) DropCacheKey(Key(row.SprintID, row.Order));
  }
  return e;
}

}  // namespace morvane::dao
