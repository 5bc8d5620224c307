#pragma once

// Work on many issues at once: moving them to another project, applying one
// change map to each of them, and mailing links to them.
//
// Every listed issue must exist and, when the caller passed the permission
// check in one project (`scope` not 0), lie in that project; otherwise the
// whole batch is refused before anything is written. A move runs in one
// transaction: all issues move or none. A change runs issue by issue and
// reports exactly which issues changed and which did not; a batch in which
// one issue failed is never answered as a success.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/event.hpp"
#include "records/issue.hpp"
#include "records/request/issue.hpp"
#include "service/shared/error.hpp"
#include "service/issue/issue_update.hpp"

namespace morvane::service {

// What a move sets on each issue. 0 keeps the stored assignee, sprint or
// module; an absent list keeps the stored one, an empty list empties it.
struct IssueMoveArg {
  std::uint64_t UserID = 0;     // the acting user: the issues' creator and modifier afterwards
  std::uint64_t ProjectID = 0;  // the target project
  std::vector<std::uint64_t> IssueIDArr;
  std::uint64_t AssigneeId = 0;
  std::uint64_t SprintId = 0;
  std::uint64_t ModuleId = 0;
  std::optional<std::vector<std::uint64_t>> EffectVersionIdArr;
  std::optional<std::vector<std::uint64_t>> FixVersionIdArr;
  std::optional<std::vector<std::uint64_t>> LabelIdArr;
  std::optional<std::vector<std::uint64_t>> AssistantsIdArr;
  // Whether the acting user must hold "PermAddIssue" in the target project (or
  // the global right to manage issues); rule actions, which act for the
  // project itself, do not ask it.
  bool CheckTargetRight = true;
};

// The move of a request body by the signed-in user.
IssueMoveArg MoveArgOf(std::uint64_t user_id, const model::BatchMoveProject& body);
// The move of a rule action, made for the project itself (no right is asked
// of the user in the target). Its lists cannot tell an absent list from an
// empty one: an empty list keeps the stored one.
IssueMoveArg MoveArgOf(const event::BatchMoveProjectArg& arg);
// The argument as the event of the move carries it (absent lists empty).
event::BatchMoveProjectArg EventArgOf(const IssueMoveArg& arg);

// Moves the issues to the target project: each is renumbered as the target's
// key followed by its id, takes the target's organisation, an empty attachment
// list, the argument's values, the acting user as creator and modifier and the
// current time as creation time; the version, label and assistant tables
// follow the lists. Parent and subtask links to issues that stay behind are
// cut (the counters follow), so that no issue tree spans two projects. The
// issues' comments (with their replies), custom field values and attachment
// records move to the target in the same transaction; people who may not see
// the target lose their follows of the issues and, unless the move names the
// assistants, their assistant places (service/shared/issue_outsiders.hpp).
// `moved` receives the issues as they are afterwards.
// Keys: "ParamError" (no issues), "DataNotFound" (target project or an issue
// missing), "NoPermission" (no right in the target), "NoProjectPermission" (an
// issue outside `scope`), "ServerError" (nothing moved).
Error IssueBatchMoveProject(const IssueMoveArg& arg, std::uint64_t scope, std::vector<model::Issue>* moved = nullptr);

// The outcome of a batch change, issue by issue in list order.
struct BatchChangeReport {
  std::vector<std::uint64_t> changed;
  struct Failure {
    std::uint64_t id = 0;
    std::string reason;  // the key or text of the failure
  };
  std::vector<Failure> failed;
  std::vector<model::Issue> before;  // the changed issues as they were
};

// Applies the map to each issue through IssueUpdate (each from the map as
// requested). The refusals of the whole batch are "ParamError" (no issues or
// an empty map), "DataNotFound" and "NoProjectPermission"; when any single
// update failed the key is "ServerErrorWithMsg", the "msg" names the issues
// that did not change and the report says which did.
Error IssueBatchChange(std::uint64_t user_id, const std::vector<std::uint64_t>& issue_ids, const IssueChangeMap& change,
                       std::uint64_t scope, BatchChangeReport& report);

// Mails links to the issues (the ones that cannot be read are left out) to
// the addresses of `address` (comma-separated; each must be an e-mail address,
// else "ParamError") and the addresses of the listed users who may get mail of
// the issues' project (MailableMembers); when
// these give no address at all nothing is sent ("ParamError"). Every
// inserted text is HTML-escaped; the template is the language's own, or the
// configured language's when the request names none that is installed. In
// test mode the mail is appended to "resource/test/<user>@issue_batch_sendmail.txt".
Error IssueBatchSendmail(const std::vector<std::uint64_t>& issue_ids, const std::string& address,
                         const std::vector<std::uint64_t>& to_user_ids, std::uint64_t user_id, const std::string& lang,
                         std::uint64_t scope = 0);

}  // namespace morvane::service
