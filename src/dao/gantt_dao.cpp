/*
 * Serves the Gantt settings and ordering rows of a project and the layout of its issue forms. A
 * project's ordering rows are cached as one list, which the group lookups search in memory; the
 * writes here go to the table first and then drop that list, so the next read loads it again.
 * GetKeysByGroups and GetListsByIdArr pass the cache by and read only some columns, and the form
 * queries read the table each time.
 */
#include "dao/gantt_dao.hpp"

namespace morvane::dao {

using namespace model;

orm::Error DataNotFound() { return orm::Error(orm::Error::Code::kNotFound, "DataNotFound"); }

orm::Error ProjectGanttSettingDao::GetByProjectID(std::uint64_t project_id, ProjectGanttSetting& out) const {
  ProjectGanttSetting f;
  f.ProjectID = project_id;
  return FirstMatch(f, out);
}

// ---------------------------------------------------------------- Gantt ordering rows

orm::Error ProjectGanttWeightDao::GetByProjectID(std::uint64_t project_id,
                                                 std::vector<ProjectGanttWeight>& out) const {
  ProjectGanttWeight f;
  f.ProjectID = project_id;
  // Being unregistered, the key is dropped by name in DropProject, and a new kind of write to
  // these rows has to call that too. The lambda is the read from the table for when the cache has
  // no list.
  return Unregistered(CacheKey(tableName, "GetByProjectID", project_id), out,
                      [&](std::vector<ProjectGanttWeight>& o) { return Q().Match(f).Find(o); }, FailText());
}

orm::Error ProjectGanttWeightDao::GetByGroup(std::uint64_t project_id, const std::string& group_by,
                                             std::uint64_t group_id, std::uint64_t master_id,
                                             ProjectGanttWeight& out) const {
  out = ProjectGanttWeight{};
  std::vector<ProjectGanttWeight> rows;
  // A failed list is reported like a missing group, so callers have a single error to handle and
  // cannot tell the two apart.
  if (GetByProjectID(project_id, rows)) return DataNotFound();
  for (auto& r : rows)
    if (r.GroupBy == group_by && r.GroupByID == group_id && r.MasterID == master_id) {
      // The list is this call's own, so the row with its issue ids can be moved out instead of
      // copied.
      out = std::move(r);
      return {};
    }
  return DataNotFound();
}

orm::Error ProjectGanttWeightDao::GetWeightIdArrByGroup(std::uint64_t project_id, const std::string& group_by,
                                                        std::uint64_t group_id, std::uint64_t master_id,
                                                        std::vector<std::uint64_t>& out) const {
  // Cleared before the lookup, so on an error the caller holds no ids of an earlier group.
  out.clear();
  ProjectGanttWeight row;
  if (orm::Error e = GetByGroup(project_id, group_by, group_id, master_id, row)) return e;
  out = row.IssueIdArr.items();
  return {};
}

orm::Error ProjectGanttWeightDao::GetKeysByGroups(std::uint64_t project_id, const std::string& group_by,
                                                 const std::vector<std::uint64_t>& group_ids,
                                                 std::vector<ProjectGanttWeight>& out) const {
  out.clear();
  if (group_ids.empty()) return {};
  // The issue list is not selected: an empty IssueIdArr in these rows does not mean that the group
  // has no issues. GetListsByIdArr fetches the lists for the ids chosen from here.
  orm::Error e = Q().Select({"id", "project_id", "group_by", "group_by_id", "master_id"})
                     .Where("project_id = ? AND group_by = ? AND group_by_id IN (?)", project_id, group_by,
                            orm::In(group_ids))
                     .Order("id asc")
                     .Find(out);
  if (e) GlobalLogger->Error(FailText(), {{"err", e.message()}});
  return e;
}

orm::Error ProjectGanttWeightDao::GetListsByIdArr(const std::vector<std::uint64_t>& ids,
                                                 std::vector<ProjectGanttWeight>& out) const {
  out.clear();
  if (ids.empty()) return {};
  // ProjectID is not selected either. Update drops the cached list of the record's ProjectID, so a
  // row from here needs its project filled in before it is passed there. The rows need not come in
  // the order of the ids.
  orm::Error e = Q().Select({"id", "issue_id_arr"}).Where("id IN (?)", orm::In(ids)).Find(out);
  if (e) GlobalLogger->Error(FailText(), {{"err", e.message()}});
  return e;
}

void ProjectGanttWeightDao::DropProject(std::uint64_t project_id) const {
  // The parts must stay the same as those of the key in GetByProjectID; if one differed, writes
  // would leave the old list in the cache.
  DropCacheKey(CacheKey(tableName, "GetByProjectID", project_id));
}

orm::Error ProjectGanttWeightDao::Insert(ProjectGanttWeight& r) const {
  orm::Error e = InsertNoCache(r);
  // Dropped after the write: dropped before it, a reader in between could cache the list without
  // the new row.
  if (!e) DropProject(r.ProjectID);
  return e;
}

orm::Error ProjectGanttWeightDao::UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows) const {
  orm::Error e = UpdateByMapNoCache(id, values, rows);
  if (!e) {
    ProjectGanttWeight row;
    // Only the id is known here, so the row is read back to learn whose list to drop. This happens
    // even when the update changed no row, which costs one reload at most.
    if (!Get(id, row)) DropProject(row.ProjectID);
  }
  return e;
}

orm::Error ProjectGanttWeightDao::Update(const ProjectGanttWeight& r) const {
  // Only the record's non-zero fields are written, so a field set back to zero needs UpdateByMap.
  // ProjectID must be set for the right list to be dropped.
  orm::Error e = UpdateByObjNoCache(r.ID, r, nullptr);
  if (!e) DropProject(r.ProjectID);
  return e;
}

// ---------------------------------------------------------------- issue forms

orm::Error ProjectIssueFormLayoutDao::GetsByTypeKeyAndFormType(std::uint64_t project_id,
                                                               const std::string& issue_type_key,
                                                               const std::string& form_type,
                                                               std::vector<ProjectIssueFormLayout>& out) const {
  ProjectIssueFormLayout f;
  f.ProjectID = project_id;
  f.IssueTypeKey = issue_type_key;
  f.FormType = form_type;
  // The id settles equal weights: rows 3, 9 and 4 with weights 10, 5 and 5 come as 3, 4, 9 on each
  // read.
  orm::Error e = Q().Match(f).Order("order_weight desc ").Order("id asc").Find(out);
  if (e) GlobalLogger->Error("query project_issue_form_layout/GetsByTypeKeyAndFormType failed", {{"err", e.message()}});
  return e;
}

orm::Error ProjectIssueFormLayoutDao::GetByFieldIdInForm(std::uint64_t project_id, const std::string& issue_type_key,
                                                         const std::string& form_type, std::uint64_t tab_id,
                                                         std::uint64_t field_id, ProjectIssueFormLayout& out) const {
  out = ProjectIssueFormLayout{};
  ProjectIssueFormLayout f;
  f.ProjectID = project_id;
  f.IssueTypeKey = issue_type_key;
  f.FormType = form_type;
  f.TabID = tab_id;
  f.FieldID = field_id;
  // With tab id 0 the field may be found on several tabs; the order then picks the one with the
  // highest weight, and the lowest id among equals.
  orm::Error e = Q().Match(f).Order("order_weight desc ").Order("id asc").Take(out);
  if (e) {
    out = ProjectIssueFormLayout{};
    GlobalLogger->Error("query project_issue_form_layout/GetByTypeKeyAndFormType failed", {{"err", e.message()}});
  }
  return e;
}

orm::Error ProjectIssueFormTabDao::GetsByTypeKeyAndUiType(std::uint64_t project_id, const std::string& issue_type_key,
                                                          const std::string& form_type,
                                                          std::vector<ProjectIssueFormTab>& out) const {
  ProjectIssueFormTab f;
  f.ProjectID = project_id;
  f.IssueTypeKey = issue_type_key;
  f.FormType = form_type;
  // No order is asked for, so callers that show the tabs must sort them.
  orm::Error e = Q().Match(f).Find(out);
  if (e) GlobalLogger->Error("query project_issue_form_tab/GetsByTypeID failed", {{"err", e.message()}});
  return e;
}

}  // namespace morvane::dao
