/*
 * Builds the answer for an issue: a copy of its row joined with dictionary entries, parent,
 * attachments, custom values, date texts, due tips and strict status rows. A context is made in a
 * fixed order: Prepare takes the shared snapshot, a read-ahead may load side tables in bulk, the
 * follows are read, and FinishFormat adds undone keys and project options. Fill then works from
 * that context for each row and queries singly for what was not read ahead. Formatting is const
 * yet fills caches in the context, so one context must not be used by several threads at once.
 */
#include "service/issue/issue_presenter.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "dao/issue.hpp"
#include "dao/issue_side.hpp"
#include "dao/project_dao.hpp"
#include "dao/system_dao.hpp"
#include "dao/workflow_dao.hpp"
#include "global/logger.hpp"
#include "service/shared/clock.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/permission_keys.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/setting.hpp"
#include "service/project/status_flow.hpp"
#include "utils/datetime.hpp"
#include "utils/translate.hpp"

namespace morvane::service {

namespace {

std::string DateText(std::uint64_t stamp, const std::string& format) {
  return utils::GetFormatDateTime(static_cast<std::int64_t>(stamp), format);
}

// A null moment gives an empty text; the overload for stamps above passes 0 on to be formatted.
std::string DateText(const orm::DateTime& t, const std::string& format) {
  return t.IsNull() ? std::string() : utils::GetFormatDateTime(t.unix, format);
}

// Row ids are signed while the dictionaries use unsigned keys. A plain cast would turn -1 into a
// huge id; here it becomes 0.
std::uint64_t Id(std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

}  // namespace

// The answers hold their entries through the holder, which keeps the
// dictionary snapshots alive; its counter is touched by this context's thread
// only, where one of a snapshot's would be touched by every request's.
struct IssueFormat::Holder {
  // Owns the dictionary snapshot that the entries' addresses point into.
  std::shared_ptr<const Shared> shared;
  // The project dictionaries that the rows showed, each once.
  std::vector<std::shared_ptr<const ProjectDictSet>> project_sets;
  // The entries' texts already asked of their parts, which take a lock.
  std::unordered_map<const void*, const std::string*> texts;

  // The entry of a part's map for `key` shared into `out`, which is left as
  // it is (the empty record of a new answer) when the map lacks the key.
  template <class Part, class Key, class T>
  void Entry(orm::Shared<T>& out, const std::shared_ptr<const void>& owner, const Part& part, const Key& key) {
    auto it = part.map.find(key);
    // The entry is not copied: the answer points into the map and holds `owner`, so the map stays
    // in place as long as the answer does.
    if (it != part.map.end()) out = orm::Shared<T>(owner, &it->second, TextOf(part, it->second));
  }
  // The entries of a part's map for the non-zero ids of `ids`, in list order,
  // skipping ids the map lacks.
  template <class Part, class Ids, class T>
  void Entries(std::optional<std::vector<orm::Shared<T>>>& out, const std::shared_ptr<const void>& owner,
               const Part& part, const Ids& ids) {
    // Made even when no id matches, so the answer carries an empty list and not an absent one.
    auto& list = out.emplace();
    for (auto id : ids) {
      if (id == 0) continue;
      auto it = part.map.find(static_cast<typename decltype(part.map)::key_type>(id));
      if (it != part.map.end()) list.emplace_back(owner, &it->second, TextOf(part, it->second));
    }
  }
  // The texts asked for last, by the entry's address: rows mostly show the
  // entries that the rows before them showed.
  std::array<std::pair<const void*, const std::string*>, 64> recent{};
  template <class Part, class T>
  const std::string* TextOf(const Part& part, const T& entry) {
    // The entry's address picks one of 64 slots: address 4160 with an alignment of 8 gives 520,
    // and 520 % 64 is slot 8. Entries that share a slot push each other out, which costs only a
    // lookup in `texts`.
    auto& hit = recent[(reinterpret_cast<std::uintptr_t>(&entry) / alignof(T)) % recent.size()];
    if (hit.first == &entry) return hit.second;
    // The reference points at the map's own slot, which is null on first use, so filling it below
    // also stores the text for later misses.
    const std::string*& text = texts[&entry];
    if (!text) text = &part.texts.Of(entry);
    hit = {&entry, text};
    return text;
  }
};

// ---------------------------------------------------------------- the context

std::vector<std::uint64_t> GetUserFollowIdArr(std::uint64_t user_id) {
  std::vector<std::uint64_t> ids;
  if (user_id == 0) return ids;
  std::vector<model::IssueFollow> rows;
  // A failed read counts as following nothing, so it does not stop the formatting.
  if (dao::GetIssueFollowDao().GetsByUserID(user_id, "", rows)) return ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.push_back(r.IssueID);
  return ids;
}

std::vector<std::uint64_t> GetUserFollowIdArrAmong(std::uint64_t user_id, const std::vector<std::uint64_t>& ids) {
  std::vector<std::uint64_t> out;
  if (user_id == 0 || ids.empty()) return out;
  // Asks only about the issues at hand, so the cost follows the page and not the number of issues
  // the user follows.
  if (dao::GetIssueFollowDao().GetFollowedAmong(user_id, ids, out)) out.clear();
  return out;
}

// Fill looks only at this set, so it has to be rebuilt whenever followedIdArr changes.
void IssueFormat::IndexFollowed() { followed_ = std::unordered_set<std::uint64_t>(followedIdArr.begin(), followedIdArr.end()); }

CustomValuesByIssue IssueFormat::getCustomFieldValueInfoArr(const std::vector<std::uint64_t>& ids) const {
  CustomValuesByIssue out;
  if (ids.empty()) return out;
  std::vector<model::IssueFieldCustomValue> rows;
  dao::GetIssueFieldCustomValueDao().GetsByIssueIdArr(ids, rows);
  // std::move is only a cast here, so both ids are read before the row is emptied by the
  // assignment. If two rows share an issue and a field, the later one wins.
  for (auto& r : rows) out[r.IssueID][r.FieldID] = std::move(r);
  return out;
}

CustomValueMap IssueFormat::getCustomFieldValueInfo(std::uint64_t issue_id) const {
  CustomValueMap out;
  std::vector<model::IssueFieldCustomValue> rows;
  dao::GetIssueFieldCustomValueDao().GetsByIssueId(issue_id, rows);
  for (auto& r : rows) out[r.FieldID] = std::move(r);
  return out;
}

AttachmentsByIssue IssueFormat::getAttachmentInfoArr(const std::vector<std::uint64_t>& ids) const {
  AttachmentsByIssue out;
  if (ids.empty()) return out;
  std::vector<model::MainFileAttachment> rows;
  dao::GetMainFileAttachmentDao().GetsByIssueIdArr(ids, rows);
  // Attachments are grouped by issue in the order the query returned them, and Fill keeps that
  // order.
  for (auto& r : rows) out[r.IssueID].push_back(std::move(r));
  return out;
}

void IssueFormat::ReadAhead(const std::vector<std::uint64_t>& ids) {
  // Parents of an earlier read-ahead must go. With both lists empty Fill queries each parent
  // itself, since ids alone do not tell which parents are needed.
  MasterInfoArr.clear();
  masters_asked_.clear();
  IssueIdArr.clear();
  std::unordered_set<std::uint64_t> seen;
  for (std::uint64_t id : ids)
    if (seen.insert(id).second) IssueIdArr.push_back(id);
  CustomFieldValueInfoArr = getCustomFieldValueInfoArr(IssueIdArr);
  AttachmentInfoInfoArr = getAttachmentInfoArr(IssueIdArr);
}

// Returns the part of a context that depends on no user or project. It is kept per thread, so the
// lists of custom fields and undone keys are rebuilt only when the dictionaries or the date format
// change, and no lock is needed for it.
std::shared_ptr<const IssueFormat::Shared> IssueFormat::TakeShared() {
  // The one held keeps its dictionaries alive, so an equal pointer is the
  // same snapshot (a reload makes a new one).
  thread_local std::shared_ptr<const Shared> held;
  std::shared_ptr<const DictSet> dict = GetDictSet();
  std::string date_format = Setting("datetime_format");
  if (held && held->dict == dict && held->date_format == date_format) return held;
  auto s = std::make_shared<Shared>();
  s->dict = std::move(dict);
  s->date_format = std::move(date_format);
  // System fields are left out here, so Fill shows values only for the remaining ones.
  for (const auto& [id, field] : s->dict->Get<&response::DictMap::Fields>().map)
    if (field.IsSystem != 1) s->custom_fields.emplace_back(field.ID, field.Name);
  for (const auto& [key, status] : s->dict->Get<&response::DictMap::IssueStatuses>().map)
    if (status.IsUnDone == 1) s->undone_keys.push_back(status.Key);
  // Drops only this thread's reference to the old part; contexts and answers that still use it
  // keep it alive.
  held = std::move(s);
  return held;
}

// Takes the current snapshot and drops the caches derived from an earlier one. Answers already
// made keep the old holder through their own pointers.
void IssueFormat::Prepare() {
  shared_ = TakeShared();
  holder_.reset();
  strict_rows_.clear();
}

void IssueFormat::AddUnDoneKeys() {
  // Allows the call on a context that has not been prepared. The keys are appended, so those
  // already in the list stay.
  if (!shared_) Prepare();
  UnDoneKeyArr.insert(UnDoneKeyArr.end(), shared_->undone_keys.begin(), shared_->undone_keys.end());
}

// The next statuses depend only on type and current status once the project's flow is loaded, so
// rows that share both reuse one result. A type without a loaded flow gives an empty list, which
// is remembered as well.
const std::vector<model::DictIssueStatus>& IssueFormat::StrictRows(const Shared& shared, const std::string& type_key,
                                                                  const std::string& status_key) const {
  auto key = std::make_pair(type_key, status_key);
  auto found = strict_rows_.find(key);
  if (found != strict_rows_.end()) return found->second;
  std::vector<model::DictIssueStatus> rows;
  auto nodes = ProjectStatusFlowNodes.find(type_key);
  auto edges = ProjectStatusFlowEdges.find(type_key);
  if (nodes != ProjectStatusFlowNodes.end() && edges != ProjectStatusFlowEdges.end()) {
    // A named empty list lets the conditional below yield a reference; a temporary in its place
    // would copy the whole status list.
    static const std::vector<model::DictIssueStatus> kNone;
    const auto& list = shared.dict->Get<&response::Dict::IssueStatuses>().list;
    rows = GetIssueStatusFlowRowsByData(nodes->second, edges->second, status_key, list ? *list : kNone);
  }
  return strict_rows_.emplace(std::move(key), std::move(rows)).first->second;
}

void IssueFormat::ReadAhead(const std::vector<model::Issue>& issues) { ReadAheadRows(issues, false); }

// For callers whose rows hold every column: such a row can then serve as the parent of another row
// in the same list.
void IssueFormat::ReadAheadWholeRows(const std::vector<model::Issue>& issues) { ReadAheadRows(issues, true); }

namespace {

// The distinct values of a list in order of first appearance, and the same
// values sorted, found by sorting a copy instead of a hash set (rows mostly
// hold each id once, and parents repeat over their subtasks).
void DistinctInOrder(const std::vector<std::uint64_t>& list, std::vector<std::uint64_t>& in_order,
                     std::vector<std::uint64_t>& sorted) {
  // For 5, 3, 5 the sorted values are 3, 5. The first 5 marks position 1, the 3 marks position 0
  // and the second 5 finds its mark set, so the result in order is 5, 3.
  sorted = list;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  in_order.clear();
  // Equal sizes mean that nothing was repeated, so the list itself is the answer.
  if (sorted.size() == list.size()) {
    in_order = list;
    return;
  }
  in_order.reserve(sorted.size());
  std::vector<bool> taken(sorted.size(), false);
  for (std::uint64_t v : list) {
    const std::size_t at = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin());
    if (taken[at]) continue;
    taken[at] = true;
    in_order.push_back(v);
  }
}

}  // namespace

const orm::Shared<model::Issue>* IssueFormat::MasterInfo(std::uint64_t id) const {
  // The binary search relies on MasterInfoArr being sorted by id without repeats, as ReadAheadRows
  // leaves it. The pointer returned is good until the next read-ahead.
  auto it = std::lower_bound(MasterInfoArr.begin(), MasterInfoArr.end(), id,
                             [](const auto& entry, std::uint64_t key) { return entry.first < key; });
  return it != MasterInfoArr.end() && it->first == id ? &it->second : nullptr;
}

void IssueFormat::ReadAheadRows(const std::vector<model::Issue>& issues, bool whole_rows) {
  // The rows by id, a repeated id at its first row.
  std::vector<std::pair<std::uint64_t, std::size_t>> by_id;
  by_id.reserve(issues.size());
  for (std::size_t i = 0; i < issues.size(); ++i) by_id.emplace_back(issues[i].ID, i);
  // Pairs sort by id and then by position, so the first row of an id leads its group. Ids 8, 5, 8
  // become (5,1), (8,0), (8,2), and the loop below unmarks row 2.
  std::sort(by_id.begin(), by_id.end());
  // The first row of each id (rows read from the table hold each id once).
  std::vector<bool> first_row(issues.size(), true);
  for (std::size_t k = 1; k < by_id.size(); ++k)
    if (by_id[k].first == by_id[k - 1].first) first_row[by_id[k].second] = false;
  IssueIdArr.clear();
  IssueIdArr.reserve(issues.size());
  std::vector<std::uint64_t> with_files, all_masters;
  for (std::size_t i = 0; i < issues.size(); ++i) {
    if (!first_row[i]) continue;
    const model::Issue& row = issues[i];
    IssueIdArr.push_back(row.ID);
    // Issues that list no attachment are left out of the attachment query.
    if (!row.AttachmentIdArr.items().empty()) with_files.push_back(row.ID);
    if (row.MasterID != 0) all_masters.push_back(row.MasterID);
  }
  std::vector<std::uint64_t> masters, masters_sorted;
  // The order of first appearance serves the query; the sorted copy is kept for the search in
  // Fill.
  DistinctInOrder(all_masters, masters, masters_sorted);
  // Only the fields outside the system's own carry values into the answer.
  if (!shared_) Prepare();
  CustomFieldValueInfoArr =
      shared_->custom_fields.empty() ? CustomValuesByIssue{} : getCustomFieldValueInfoArr(IssueIdArr);
  // Format shows only the attachments that an issue lists.
  AttachmentInfoInfoArr = getAttachmentInfoArr(with_files);
  // The parents in one query (whole rows give those among them); after a
  // failed read Format reads the others one by one.
  MasterInfoArr.clear();
  masters_asked_.clear();
  if (masters.empty()) return;
  auto by_master_id = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::vector<std::uint64_t> missing;
  if (whole_rows) {
    MasterInfoArr.reserve(masters.size());
    for (std::uint64_t id : masters) {
      // Position 0 is the lowest possible, so the search lands on the first row with that id,
      // wherever it stands in the list.
      auto it = std::lower_bound(by_id.begin(), by_id.end(), std::make_pair(id, std::size_t{0}));
      if (it != by_id.end() && it->first == id) MasterInfoArr.emplace_back(id, issues[it->second]);
      else missing.push_back(id);
    }
  } else {
    missing = std::move(masters);
  }
  std::vector<model::Issue> rows;
  // No query is made when the given rows supplied every parent, and that counts as success.
  const bool failed = !missing.empty() && dao::GetIssueDao().GetsByIdArr(missing, rows);
  if (!failed) {
    for (auto& r : rows) {
      // Copied out first, because the row is moved into the same entry.
      const std::uint64_t id = r.ID;
      MasterInfoArr.emplace_back(id, std::move(r));
    }
  }
  // One entry per id, the first one kept.
  std::stable_sort(MasterInfoArr.begin(), MasterInfoArr.end(), by_master_id);
  MasterInfoArr.erase(std::unique(MasterInfoArr.begin(), MasterInfoArr.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      MasterInfoArr.end());
  // Recorded only after success: an id listed here but absent from MasterInfoArr is known to have
  // no row, and Fill does not ask for it again. The list is sorted because Fill searches it by
  // halves.
  if (!failed) masters_asked_ = std::move(masters_sorted);
}

// Loads the project's options and, for a strict project, its status flow. ProjectId must be set
// before the call.
void SetObjCommonData(IssueFormat& f) {
  f.Option = model::ProjectOption{};
  if (f.ProjectId != 0) dao::GetProjectOptionDao().GetByProjectID(f.ProjectId, f.Option);
  const model::ProjectOption& option = f.Option;
  f.ProjectStatusFlowNodes.clear();
  f.ProjectStatusFlowEdges.clear();
  // Without an option row the tip values set by FinishFormat stay in force, which is why they are
  // set before this call.
  if (option.ID == 0) return;
  f.IsNearbyTaskTip = static_cast<std::uint64_t>(option.IsNearbyDueTip);
  f.NearbyTaskTipTime = option.NearbyDueTipTime;
  f.IsStrictStatus = 0;
  // The flow tables are read only for strict projects, since Fill uses them for nothing else.
  if (option.IsStrictStatusFlow != 1) return;
  f.IsStrictStatus = 1;
  const auto dict = GetDictSet();
  const auto& types = dict->Get<&response::DictMap::IssueTypes>().map;
  std::vector<model::ProjectStatusFlowEdge> edges;
  dao::ProjectStatusFlowEdgeDao().GetsByProject(f.ProjectId, edges);
  std::vector<model::ProjectStatusFlowNode> nodes;
  dao::ProjectStatusFlowNodeDao().GetsByProject(f.ProjectId, nodes);
  // Every type in the dictionary gets an entry, even with no edge or node of its own. StrictRows
  // therefore treats it as a type with an empty flow, not as one that was never loaded.
  for (const auto& [key, type] : types) {
    auto& e = f.ProjectStatusFlowEdges[type.Key];
    for (const auto& edge : edges)
      if (edge.IssueTypeKey == type.Key) e.push_back(edge);
    auto& n = f.ProjectStatusFlowNodes[type.Key];
    for (const auto& node : nodes)
      if (node.IssueTypeKey == type.Key) n.push_back(node);
  }
}

namespace {

IssueFormat BaseFormat(const IssueCaller& caller) {
  IssueFormat f;
  f.CurrentUserId = caller.user_id;
  f.Prepare();
  return f;
}

// The follows among the issues read ahead, else all of the user's.
void ReadFollows(IssueFormat& f, bool read_ahead) {
  // The narrow form needs IssueIdArr, so the read-ahead has to run first; with an empty list
  // nothing would count as followed.
  f.followedIdArr = read_ahead ? GetUserFollowIdArrAmong(f.CurrentUserId, f.IssueIdArr)
                               : GetUserFollowIdArr(f.CurrentUserId);
  f.IndexFollowed();
}

void FinishFormat(IssueFormat& f, const IssueCaller& caller) {
  f.AddUnDoneKeys();
  f.IsNearbyTaskTip = 2;
  // A tip time of 0 switches the nearby-due tip off in Fill unless the project's options set
  // another.
  f.NearbyTaskTipTime = 0;
  f.ProjectId = caller.project_id;
  SetObjCommonData(f);
}

}  // namespace

// For callers that do not yet know the rows: all of the user's follows are loaded, while custom
// values and parents are left to Fill to read for each row.
IssueFormat GetIssueFormat(const IssueCaller& caller) {
  IssueFormat f = BaseFormat(caller);
  ReadFollows(f, false);
  FinishFormat(f, caller);
  return f;
}

// For a single issue: its custom values, attachments and follow are read here, its parent only
// when it is formatted.
IssueFormat GetIssueFormatById(const IssueCaller& caller, std::uint64_t issue_id) {
  IssueFormat f = BaseFormat(caller);
  f.ReadAhead(std::vector<std::uint64_t>{issue_id});
  ReadFollows(f, true);
  FinishFormat(f, caller);
  return f;
}

// For a known set of rows: parents, attachments, custom values and follows come in bulk, so the
// number of queries need not grow with the number of rows.
IssueFormat GetIssueFormatByResults(const IssueCaller& caller, const std::vector<model::Issue>& issues) {
  IssueFormat f = BaseFormat(caller);
  f.ReadAhead(issues);
  ReadFollows(f, true);
  FinishFormat(f, caller);
  return f;
}

std::vector<response::IssueInfo> FormatIssues(const IssueCaller& caller, const std::vector<model::Issue>& rows) {
  IssueFormat f = GetIssueFormatByResults(caller, rows);
  std::vector<response::IssueInfo> out;
  out.reserve(rows.size());
  // Each answer is filled in its place in the list, which spares moving a large record; the
  // reserve above keeps the places fixed.
  for (const auto& r : rows) f.FormatInto(out.emplace_back(), r);
  return out;
}

// ---------------------------------------------------------------- one issue

response::IssueInfo IssueFormat::Format(const model::Issue& issue) const {
  response::IssueInfo info;
  FormatInto(info, issue);
  return info;
}

response::IssueInfo IssueFormat::Format(model::Issue&& issue) const {
  response::IssueInfo info;
  FormatInto(info, std::move(issue));
  return info;
}

// Replaces only the issue part of `info`. Fill leaves a field as it is when its dictionary entry
// is missing, so `info` should be freshly made; a reused one could keep entries of the issue
// before.
void IssueFormat::FormatInto(response::IssueInfo& info, const model::Issue& issue) const {
  static_cast<model::Issue&>(info) = issue;
  Fill(info);
}

void IssueFormat::FormatInto(response::IssueInfo& info, model::Issue&& issue) const {
  static_cast<model::Issue&>(info) = std::move(issue);
  Fill(info);
}

const ProjectDictSet* IssueFormat::ProjectSet(Holder& holder, std::uint64_t project_id) const {
  std::shared_ptr<const ProjectDictSet> set = FindProjectDict(project_id);
  if (!set) return nullptr;
  // Holding the set keeps its entries alive for the answers. It also protects the text cache,
  // which goes by address: a freed set's address could be reused by another entry, which would
  // then get the wrong text.
  if (std::find(holder.project_sets.begin(), holder.project_sets.end(), set) == holder.project_sets.end())
    holder.project_sets.push_back(set);
  return set.get();
}

void IssueFormat::Fill(response::IssueInfo& info) const {
  // A context that was not prepared takes the shared part for each row.
  std::shared_ptr<Holder> own_holder;
  // The context's holder is made on first use and shared by the rows that follow, so their entries
  // and texts are looked up in common.
  if (!shared_) own_holder = std::make_shared<Holder>(Holder{TakeShared()});
  else if (!holder_) holder_ = std::make_shared<Holder>(Holder{shared_});
  Holder& holder = own_holder ? *own_holder : *holder_;
  // Each entry placed in the answer holds this pointer, so the answer remains valid after the
  // context is gone.
  const std::shared_ptr<const void> owner = own_holder ? own_holder : holder_;
  const Shared* shared = holder.shared.get();
  const model::Issue& issue = info;
  info.Key = std::to_string(issue.ID);
  info.Title = issue.Summary;
  // 1 stands for followed and 2 for not followed.
  info.IsFollowed = followed_.count(issue.ID) ? 1 : 2;

  const auto& dict = *shared->dict;
  holder.Entry(info.OrgInfo, owner, dict.Get<&response::DictMap::Orgs>(), Id(issue.OrgId));
  holder.Entry(info.ProjectInfo, owner, dict.Get<&response::DictMap::Projects>(), Id(issue.ProjectId));
  const auto& users = dict.Get<&response::DictMap::Users>();
  holder.Entry(info.CreateByUser, owner, users, issue.CreateById);
  holder.Entry(info.AssigneeUser, owner, users, Id(issue.AssigneeId));
  holder.Entry(info.ReporterUser, owner, users, Id(issue.ReporterId));
  holder.Entries(info.AssistantsUserArrInfo, owner, users, issue.AssistantsIdArr);
  holder.Entry(info.TypeInfo, owner, dict.Get<&response::DictMap::IssueTypes>(), issue.TypeKey);
  holder.Entry(info.PriorityInfo, owner, dict.Get<&response::DictMap::IssuePriority>(), issue.PriorityKey);
  holder.Entry(info.StatusInfo, owner, dict.Get<&response::DictMap::IssueStatuses>(), issue.StatusKey);
  holder.Entry(info.ResolveInfo, owner, dict.Get<&response::DictMap::IssueResolve>(), issue.ResolveKey);
  holder.Entry(info.ComplexInfo, owner, dict.Get<&response::DictMap::IssueComplex>(), issue.ComplexKey);

  if (issue.MasterID != 0) {
    // Three cases: the parent is held, it was asked for and does not exist, or it was never asked
    // for. Only the last one costs a query.
    if (const orm::Shared<model::Issue>* master = MasterInfo(issue.MasterID)) {
      info.MasterInfo = *master;
    } else if (!std::binary_search(masters_asked_.begin(), masters_asked_.end(), issue.MasterID)) {
      // A parent that the read-ahead did not ask for (one it asked for and
      // did not find is gone: the empty record).
      model::Issue parent;
      dao::GetIssueDao().Get(issue.MasterID, parent);
      info.MasterInfo = std::move(parent);
    }
  }

  // The four lists are made before the project lookup, so an issue whose project has no dictionary
  // shows empty lists.
  info.LabelArrInfo.emplace();
  info.FixVersionArrInfo.emplace();
  info.EffectVersionArrInfo.emplace();
  info.AttachmentInfos.emplace();
  if (const ProjectDictSet* project = ProjectSet(holder, Id(issue.ProjectId))) {
    holder.Entries(info.LabelArrInfo, owner, project->Get<&response::ProjectDictMap::Labels>(), issue.LabelIdArr);
    const auto& versions = project->Get<&response::ProjectDictMap::Versions>();
    holder.Entries(info.FixVersionArrInfo, owner, versions, issue.FixVersionIdArr);
    holder.Entries(info.EffectVersionArrInfo, owner, versions, issue.EffectVersionIdArr);
    auto files = AttachmentInfoInfoArr.find(issue.ID);
    if (files != AttachmentInfoInfoArr.end()) {
      // The read-ahead loads attachments by issue, and only those whose id the row itself lists
      // are shown.
      const auto& wanted = issue.AttachmentIdArr.items();
      for (const auto& a : files->second)
        if (std::find(wanted.begin(), wanted.end(), a.ID) != wanted.end()) info.AttachmentInfos->push_back(a);
    }
    holder.Entry(info.ModuleInfo, owner, project->Get<&response::ProjectDictMap::Modules>(), Id(issue.ModuleID));
    holder.Entry(info.SprintInfo, owner, project->Get<&response::ProjectDictMap::Sprints>(), Id(issue.SprintID));
    holder.Entry(info.MilestoneInfo, owner, project->Get<&response::ProjectDictMap::Milestones>(), Id(issue.MilestoneID));
  }

  CustomValueMap own;
  const CustomValueMap* values = &own;
  // A filled IssueIdArr means the values were read ahead, so an issue missing from the map is
  // taken to have none. A context read ahead for some rows must therefore not format others.
  if (!IssueIdArr.empty()) {
    auto it = CustomFieldValueInfoArr.find(issue.ID);
    if (it != CustomFieldValueInfoArr.end()) values = &it->second;
  } else {
    own = getCustomFieldValueInfo(issue.ID);
  }
  info.CustomFieldValueInfo.emplace();
  // Each custom field gets a slot even without a value, so the issues formatted with one snapshot
  // show the same set of names.
  auto& custom = *info.CustomFieldValueInfo;
  for (const auto& [id, name] : shared->custom_fields) {
    // A later field of the same name takes the place, its value or none.
    auto& slot = custom[name];
    auto value = values->find(id);
    if (value != values->end()) slot = value->second;
    else slot = model::IssueFieldCustomValue{};
  }

  const std::string& format = shared->date_format;
  info.CreatedAtText = DateText(issue.CreatedAt, format);
  info.UpdatedAtText = DateText(issue.UpdatedAt, format);
  info.StartDateTimeText = DateText(issue.StartDateTime, format);
  info.DueDateTimeText = DateText(issue.DueDateTime, format);

  // Due tips from the planned due time, for issues in an undone status.
  const std::int64_t due = issue.PlanDueDateTime.IsNull() ? 0 : issue.PlanDueDateTime.unix;
  // Read once, so that both tips are judged against the same moment.
  const std::int64_t now = Now();
  const bool undone = std::find(UnDoneKeyArr.begin(), UnDoneKeyArr.end(), issue.StatusKey) != UnDoneKeyArr.end();
  // Due at 1000 and now at 1600, an undone issue is 600 seconds over. An issue in another status
  // gets no tip, however late it is.
  if (due > 0 && now > due && undone) {
    info.IsOverDue = 1;
    info.OverTime = static_cast<std::uint64_t>(now - due);
    info.OverTimeText = utils::GetOffsetTimeText(now - due);
  }
  if (due > 0 && info.IsOverDue != 1) {
    const std::int64_t left = due - now;
    // `left` is tested for being positive before the cast, since a negative value would become a
    // huge unsigned one. With a tip time of 3600, now at 1000 and due at 2800, 1800 seconds are
    // left and the tip is shown. An issue due at this very second gets neither tip.
    if (left > 0 && NearbyTaskTipTime != 0 && static_cast<std::uint64_t>(left) <= NearbyTaskTipTime && undone) {
      info.IsNearbyDue = 1;
      info.NearbyDueTime = static_cast<std::uint64_t>(left);
      info.NearbyDueText = utils::GetOffsetTimeText(left);
    }
  }

  info.StrictStatusRows.emplace();
  if (IsStrictStatus == 1) {
    info.IsStrictStatus = 1;
    // The cached rows are copied, so the answer does not depend on the context's cache.
    info.StrictStatusRows = StrictRows(*shared, issue.TypeKey, issue.StatusKey);
  }
}

}  // namespace morvane::service
