#pragma once

// The events of issue writes, published after the write succeeded: each
// function fills the event's payload (with the acting user's record as the
// caller gives it) and the request snapshot, and hands them to Trigger.
// Publishing never fails.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/issue.hpp"
#include "records/user.hpp"

namespace morvane::event {

// `by` is the acting user as the caller holds it (a handler's Me(c): the
// signed-in user without secrets), so publishing reads nothing again.
void PublishIssueAdd(const model::User& by, const std::string& lang, const model::Issue& issue,
                     std::int64_t is_gantt = 0);
void PublishIssueUpdate(const model::User& by, const std::string& lang,
                        const std::map<std::string, boost::json::value>& change, const model::Issue& before,
                        const model::Issue& after);
void PublishIssueDelete(const model::User& by, const std::string& lang, const model::Issue& before);
void PublishIssueBatchDelete(const model::User& by, const std::string& lang, std::uint64_t project_id,
                             const std::vector<model::Issue>& deleted);
void PublishIssueSetMaster(const model::User& by, const std::string& lang, const model::Issue& issue,
                           const model::Issue& master);
void PublishIssueBatchMaster(const model::User& by, const std::string& lang, const std::vector<std::uint64_t>& ids,
                             const model::Issue& master);
// `parent` is the issue that gains or loses the subtask.
void PublishIssueAddSubtask(const model::User& by, const std::string& lang, const model::Issue& parent,
                            const model::Issue& subtask);
void PublishIssueAddSubtasks(const model::User& by, const std::string& lang, const model::Issue& parent,
                             const std::vector<std::uint64_t>& subtask_ids);
void PublishIssueRemoveSubtask(const model::User& by, const std::string& lang, const model::Issue& parent,
                               const model::Issue& subtask);
void PublishIssueBatchRecover(const model::User& by, const std::string& lang, std::uint64_t project_id,
                              const std::vector<model::Issue>& restored);

}  // namespace morvane::event
