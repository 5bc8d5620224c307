#pragma once

// The events of issue writes, published after the write succeeded: each
// function fills the event's payload (with the acting user's record) and the
// request snapshot, and hands them to Trigger. Publishing never fails.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/issue.hpp"
#include "records/user.hpp"

namespace morvane::event {

// The acting user's record for a payload; the empty record when it cannot be read.
model::User ActingUser(std::uint64_t user_id);

void PublishIssueAdd(std::uint64_t user_id, const std::string& lang, const model::Issue& issue,
                     std::int64_t is_gantt = 0);
void PublishIssueUpdate(std::uint64_t user_id, const std::string& lang,
                        const std::map<std::string, boost::json::value>& change, const model::Issue& before,
                        const model::Issue& after);
void PublishIssueDelete(std::uint64_t user_id, const std::string& lang, const model::Issue& before);
void PublishIssueBatchDelete(std::uint64_t user_id, const std::string& lang, std::uint64_t project_id,
                             const std::vector<model::Issue>& deleted);
void PublishIssueSetMaster(std::uint64_t user_id, const std::string& lang, const model::Issue& issue,
                           const model::Issue& master);
void PublishIssueBatchMaster(std::uint64_t user_id, const std::string& lang, const std::vector<std::uint64_t>& ids,
                             const model::Issue& master);
// `parent` is the issue that gains or loses the subtask.
void PublishIssueAddSubtask(std::uint64_t user_id, const std::string& lang, const model::Issue& parent,
                            const model::Issue& subtask);
void PublishIssueAddSubtasks(std::uint64_t user_id, const std::string& lang, const model::Issue& parent,
                             const std::vector<std::uint64_t>& subtask_ids);
void PublishIssueRemoveSubtask(std::uint64_t user_id, const std::string& lang, const model::Issue& parent,
                               const model::Issue& subtask);
void PublishIssueBatchRecover(std::uint64_t user_id, const std::string& lang, std::uint64_t project_id,
                              const std::vector<model::Issue>& restored);

}  // namespace morvane::event
