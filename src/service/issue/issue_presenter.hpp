#pragma once

// The formatted issue that every answer carries (IssueInfo): the stored issue
// with its dictionary entries, people, project objects, custom field values,
// attachments, date texts, due tips and the statuses it may move to.
//
// A formatting context (IssueFormat) is built once per request; Format then
// turns each issue into its answer from the context and the in-memory caches,
// reading only a subtask's parent row when the read-ahead did not cover it (and,
// in a context without read-ahead, the issue's custom field values). What all
// rows share (the dictionaries, the date format, the custom fields and the
// statuses a strict flow allows) is taken once per context, so a context
// belongs to one request and is not shared between threads.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "records/issue.hpp"
#include "records/report_workflow.hpp"
#include "records/response/issue.hpp"
#include "records/system.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/project_cache.hpp"

namespace morvane::service {

// What the issue reads need to know of the request that asks.
using IssueCaller = Caller;

using CustomValueMap = std::map<std::uint64_t, model::IssueFieldCustomValue>;           // field id → value
using CustomValuesByIssue = std::map<std::uint64_t, CustomValueMap>;                     // issue id → values
using AttachmentsByIssue = std::map<std::uint64_t, std::vector<model::MainFileAttachment>>;  // in read order

class IssueFormat {
 public:
  std::uint64_t ProjectId = 0;
  std::uint64_t CurrentUserId = 0;
  // The issues the user follows: all of them in a context without read-ahead,
  // else those among the issues read ahead.
  std::vector<std::uint64_t> followedIdArr;
  // The issues read ahead; empty when nothing was.
  std::vector<std::uint64_t> IssueIdArr;
  CustomValuesByIssue CustomFieldValueInfoArr;
  AttachmentsByIssue AttachmentInfoInfoArr;
  // The parents of the issues read ahead from their rows, ordered by id, each
  // held once and shared by the answers of its subtasks.
  std::vector<std::pair<std::uint64_t, orm::Shared<model::Issue>>> MasterInfoArr;
  std::vector<std::string> UnDoneKeyArr;
  std::uint64_t IsNearbyTaskTip = 2;
  std::uint64_t NearbyTaskTipTime = 0;
  std::uint8_t IsStrictStatus = 0;
  std::map<std::string, std::vector<model::ProjectStatusFlowNode>> ProjectStatusFlowNodes;
  std::map<std::string, std::vector<model::ProjectStatusFlowEdge>> ProjectStatusFlowEdges;
  // The project's option row as SetObjCommonData read it (empty without a
  // project or a row), for the other answers of the request that need it.
  model::ProjectOption Option;

  // Never fails: lookups that find nothing leave their field empty.
  response::IssueInfo Format(const model::Issue& issue) const;
  response::IssueInfo Format(model::Issue&& issue) const;
  // The same into a record made by its default constructor (an element a
  // list has just made room for), which spares moving the answer.
  void FormatInto(response::IssueInfo& info, const model::Issue& issue) const;
  void FormatInto(response::IssueInfo& info, model::Issue&& issue) const;

  // The read-ahead of the custom field values and attachments of the issues
  // (each one query; an empty list none). Read failures give what was read.
  CustomValuesByIssue getCustomFieldValueInfoArr(const std::vector<std::uint64_t>& ids) const;
  CustomValueMap getCustomFieldValueInfo(std::uint64_t issue_id) const;
  AttachmentsByIssue getAttachmentInfoArr(const std::vector<std::uint64_t>& ids) const;
  // Sets IssueIdArr to the distinct ids in order of first appearance and
  // reads both ahead.
  void ReadAhead(const std::vector<std::uint64_t>& ids);
  // The same from the rows, which tell more: only the issues that list
  // attachments have theirs read, the values are read only while custom
  // fields exist, and the parents of subtasks are read in one query.
  void ReadAhead(const std::vector<model::Issue>& issues);
  // The same for rows read whole from the issue table (every column): the
  // parents among them are taken from them, and only the others are read.
  void ReadAheadWholeRows(const std::vector<model::Issue>& issues);

  // Fills the set of followed ids from followedIdArr (the constructors do).
  void IndexFollowed();
  // Takes what every row shares from the caches (the constructors do; a
  // context that was not prepared takes it for each row).
  void Prepare();
  // Adds the keys of the statuses that are not done to UnDoneKeyArr, from
  // the dictionaries that Prepare took (the constructors do).
  void AddUnDoneKeys();

 private:
  struct Shared {
    std::shared_ptr<const DictSet> dict;
    std::string date_format;
    // The fields outside the system's own, in dictionary order: id and name.
    std::vector<std::pair<std::uint64_t, std::string>> custom_fields;
    // The keys of the statuses that count as not done, in dictionary order.
    std::vector<std::string> undone_keys;
  };
  // The shared part of the current dictionaries and date format. Each thread
  // keeps the last one it took and takes it again only when either changed.
  static std::shared_ptr<const Shared> TakeShared();
  // What the answers' entries keep alive, and the entries' texts as far as
  // the rows have asked for them.
  struct Holder;
  void ReadAheadRows(const std::vector<model::Issue>& issues, bool whole_rows);
  // The parent of that id in MasterInfoArr, or null.
  const orm::Shared<model::Issue>* MasterInfo(std::uint64_t id) const;
  // Fills the answer whose stored issue is already set.
  void Fill(response::IssueInfo& info) const;
  // The current dictionaries of the project (null when it has none), kept by
  // the holder.
  const ProjectDictSet* ProjectSet(Holder& holder, std::uint64_t project_id) const;
  const std::vector<model::DictIssueStatus>& StrictRows(const Shared& shared, const std::string& type_key,
                                                       const std::string& status_key) const;

  std::unordered_set<std::uint64_t> followed_;
  std::vector<std::uint64_t> masters_asked_;  // the parents MasterInfoArr answers for, sorted
  std::shared_ptr<const Shared> shared_;
  // Made by the first row formatted; its answers share it.
  mutable std::shared_ptr<Holder> holder_;
  // The statuses a strict flow allows by issue type and status, filled as
  // the rows ask.
  mutable std::map<std::pair<std::string, std::string>, std::vector<model::DictIssueStatus>> strict_rows_;
};

// A context without read-ahead.
IssueFormat GetIssueFormat(const IssueCaller& caller);
// The single-issue answer: that issue's values and attachments read ahead.
IssueFormat GetIssueFormatById(const IssueCaller& caller, std::uint64_t issue_id);
// A page of issues: the values and attachments of all of them read ahead.
IssueFormat GetIssueFormatByResults(const IssueCaller& caller, const std::vector<model::Issue>& issues);
// The project-dependent part (option row, status flows) of a context whose
// ProjectId is set.
void SetObjCommonData(IssueFormat& context);

// The ids of the issues the user follows, newest follow first; empty on a
// failed read or for user 0.
std::vector<std::uint64_t> GetUserFollowIdArr(std::uint64_t user_id);
// Those of the issues that the user follows, in no set order; empty on a
// failed read, for user 0 or an empty list (which read nothing).
std::vector<std::uint64_t> GetUserFollowIdArrAmong(std::uint64_t user_id, const std::vector<std::uint64_t>& ids);

// Formats the rows in order with one context whose read-ahead covers them.
std::vector<response::IssueInfo> FormatIssues(const IssueCaller& caller, const std::vector<model::Issue>& rows);

}  // namespace morvane::service
