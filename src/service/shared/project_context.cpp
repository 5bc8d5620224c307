/*
 * Builds column-name tables from record metadata, and display forms of project rows from the
 * cached dictionaries. Each name table is made at its first use by matching field names between
 * two records, then kept for the life of the process. One shared template copies the row and adds
 * names, users, percentage and date texts. The full form adds organisation, progress and members
 * to that, and the info form takes a full one and adds detail, options and the project's
 * dictionaries.
 */
#include "service/shared/project_context.hpp"

#include <boost/json.hpp>

#include <charconv>
#include <map>

#include "dao/project_dao.hpp"
#include "global/logger.hpp"
#include "records/issue.hpp"
#include "records/project_dict.hpp"
#include "records/report_workflow.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/setting.hpp"
#include "utils/convert.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {
namespace {

// Each field of a column-name record holds the column of the source record's
// field of the same name; `columns` names the fields whose column comes from
// elsewhere ("" for a field the table does not have).
template <class Names, class Source>
Names ColumnNames(const std::map<std::string, std::string>& columns = {}) {
  Names names;
  for (const auto& f : Names::Meta().fields) {
    // The cast relies on each field of a column-name record being a std::string; another type
    // would be written through the wrong pointer.
    std::string& column = *static_cast<std::string*>(f.ptr(&names));
    // An entry here wins over a source field of the same name, and `continue` keeps the loop below
    // from filling a column where "" was asked for.
    if (auto it = columns.find(std::string(f.name)); it != columns.end()) {
      column = it->second;
      continue;
    }
    for (const auto& s : Source::Meta().fields)
      if (s.name == f.name) column = orm::SnakeCase(s.name);
  }
  return names;
}

std::string DateText(std::int64_t stamp) { return utils::GetFormatDateTime(stamp, Setting("datetime_format")); }

// Takes the length of the first UTF-8 character from its lead byte: 0xC3 shifted right by 5 gives
// 0x6, so two bytes, and 0xE4 shifted by 4 gives 0xE, so three. A byte that fits no lead pattern
// counts as one, and text cut short yields what is left.
std::string FirstCodePoint(const std::string& text) {
  if (text.empty()) return "";
  unsigned char c = static_cast<unsigned char>(text[0]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return text.substr(0, std::min(n, text.size()));
}

// Without an entry for the key, `out` is left untouched, so the answer keeps its default.
template <auto Member, class Key, class Out>
void FromMap(const DictSet& dict, const Key& key, Out& out) {
  const auto& map = dict.Get<Member>().map;
  if (auto it = map.find(key); it != map.end()) out = it->second;
}

// The fields that the basic and the full answer share.
template <class Answer>
Answer FormatCommon(model::Project project, const DictSet& dict) {
  Answer out;
  // The row goes in first because the lookups below read their ids from `out`; `project` is moved
  // from after this.
  static_cast<model::Project&>(out) = std::move(project);
  if (auto it = dict.Get<&response::DictMap::ProjectTemplates>().map.find(out.TplID);
      it != dict.Get<&response::DictMap::ProjectTemplates>().map.end())
    out.TplName = it->second.Name;
  // The percentage is rounded down: 2 done and 1 undone give 200 / 3 = 66, and 100 appears only
  // when nothing is undone. With both counts at zero the answer is 0 instead of a division by
  // zero.
  std::uint64_t total = out.DoneCount + out.UnDoneCount;
  out.DonePercent = total == 0 ? 0 : out.DoneCount * 100 / total;
  out.FirstWord = FirstCodePoint(out.Name);
  FromMap<&response::DictMap::Users>(dict, out.LeaderID, out.LeaderUser);
  FromMap<&response::DictMap::Users>(dict, out.DefaultAssigneeID, out.DefaultAssigneeUser);
  FromMap<&response::DictMap::Users>(dict, out.CreateBy, out.CreateByUser);
  if (auto it = dict.Get<&response::DictMap::ProjectTemplateDisplayCategories>().map.find(out.CategoryID);
      it != dict.Get<&response::DictMap::ProjectTemplateDisplayCategories>().map.end())
    out.CategoryName = it->second.Name;
  out.CreatedAtText = DateText(out.CreatedAt);
  out.StartAtText = DateText(out.StartAt);
  out.EndAtText = DateText(out.EndAt);
  return out;
}

}  // namespace

// ---- column names

const model::ProjectFieldName& ProjectFieldNames() {
  static const auto names = ColumnNames<model::ProjectFieldName, model::Project>(
      {{"Icon", ""}, {"IconBackground", ""}, {"ExtraDetail", std::string(model::ProjectExtra::Col::Detail)}});
  return names;
}
const model::FilterFieldName& FilterFieldNames() {
  static const auto names = ColumnNames<model::FilterFieldName, model::IssueFilter>(
      {{"Filter", std::string(model::IssueFilter::Col::Conditions)}});
  return names;
}
const model::SprintFieldName& SprintFieldNames() {
  static const auto names = ColumnNames<model::SprintFieldName, model::ProjectSprint>();
  return names;
}
const model::VersionFieldName& VersionFieldNames() {
  static const auto names = ColumnNames<model::VersionFieldName, model::ProjectVersion>();
  return names;
}
const model::ModuleFieldName& ModuleFieldNames() {
  static const auto names = ColumnNames<model::ModuleFieldName, model::ProjectModule>();
  return names;
}
const model::LabelFieldName& LabelFieldNames() {
  static const auto names = ColumnNames<model::LabelFieldName, model::ProjectLabel>({{"BackgroundColor", ""}});
  return names;
}
const model::CategoryLabelFieldName& CategoryLabelFieldNames() {
  static const auto names = ColumnNames<model::CategoryLabelFieldName, model::ProjectCategoryLabel>();
  return names;
}
const model::ProjectRuleFieldName& ProjectRuleFieldNames() {
  static const auto names = ColumnNames<model::ProjectRuleFieldName, model::ProjectRule>();
  return names;
}
const model::ProjectUserRoleFieldName& ProjectUserRoleFieldNames() {
  static const auto names = ColumnNames<model::ProjectUserRoleFieldName, model::ProjectUserRole>();
  return names;
}

// ---- presented forms

response::ProjectMainBasicResponse FormatProjectBasic(model::Project project) {
  // The temporary pointer lives until the end of the full expression, so the set stays alive while
  // FormatCommon reads it.
  return FormatCommon<response::ProjectMainBasicResponse>(std::move(project), *GetDictSet());
}

response::ProjectMainResponse FormatProject(model::Project project) {
  std::shared_ptr<const DictSet> dict = GetDictSet();
  auto out = FormatCommon<response::ProjectMainResponse>(std::move(project), *dict);
  FromMap<&response::DictMap::Orgs>(*dict, static_cast<std::uint64_t>(out.OrgID), out.OrgInfo);
  FromMap<&response::DictMap::ProjectProgressDescription>(*dict, out.ProgressDescriptionID,
                                                          out.ProgressDescriptionInfo);
  out.Members = GetProjectJoinUser(out.ID);
  return out;
}

response::ProjectInfoResponse PerfectProjectInfo(response::ProjectMainResponse main) {
  response::ProjectInfoResponse info;
  info.Count = main.Count;
  info.DoneCount = main.DoneCount;
  static_cast<response::ProjectMainResponse&>(info) = std::move(main);
  // Taken from `info` because `main` has been moved from.
  const std::uint64_t project_id = info.ID;

  model::ProjectExtra extra;
  // The error is true on failure; the detail fields then keep their defaults and the answer still
  // goes out.
  if (!dao::GetProjectMainExtraDao().GetByProjectID(project_id, extra)) {
    info.Detail = extra.Detail;
    info.DetailEditorType = extra.DetailEditorType;
  }
  model::ProjectOption options;
  if (!dao::GetProjectOptionDao().GetByProjectID(project_id, options)) {
    if (options.SummaryBlocksJson.IsAbsent()) options.SummaryBlocksJson.items();
    info.Options = std::move(options);
  }
  // Read anew, so the list does not depend on what `main` carried. Errors of this read and of the
  // dictionary load below are dropped, and the info is returned with what there is.
  info.Members = GetProjectJoinUser(project_id);
  (void)GetProjectDict(project_id, info.DictArr);
  return info;
}

}  // namespace morvane::service
