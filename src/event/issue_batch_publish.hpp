#pragma once

// The events of the issue discussion and of the work on many issues at once,
// published after the change succeeded; like the other issue events they never
// fail. `by` is the acting user as the caller holds it (a handler's Me(c)).

#include <cstdint>
#include <string>
#include <vector>

#include "records/event.hpp"
#include "records/issue.hpp"
#include "records/user.hpp"

namespace morvane::event {

void PublishIssueCommentAdd(const model::User& by, const std::string& lang, const model::Issue& issue,
                            const model::IssueComment& comment);
void PublishIssueCommentDelete(const model::User& by, const std::string& lang, std::uint64_t project_id,
                               const model::Issue& issue, const model::IssueComment& comment);
// `moved`: the issues as they are after the move.
void PublishIssueBatchMoveProject(const model::User& by, const std::string& lang, std::uint64_t project_id,
                                  const BatchMoveProjectArg& arg, const std::vector<model::Issue>& moved);
// `before`: the changed issues as they were.
void PublishIssueBatchChange(const model::User& by, const std::string& lang, std::uint64_t project_id,
                             const IssueBatchUpdateArg& arg, const std::vector<model::Issue>& before);
void PublishIssueBatchSendmail(const model::User& by, const std::string& lang, const std::vector<std::uint64_t>& ids,
                               const std::string& address, const std::vector<std::uint64_t>& to_user_ids);

}  // namespace morvane::event
