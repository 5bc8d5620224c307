#pragma once

// Presenters of the core API: user messages page by page with their sender
// and receiver, and projects grouped by organisation with their members.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/response/account.hpp"
#include "records/response/common.hpp"
#include "records/user.hpp"
#include "service/error.hpp"

namespace morvane::service {

// A page of messages: receiver id 0 and read 0 add no condition; at most
// `page_size` rows (0: an empty page) from page_size × (page − 1), ordered by
// the column `order` (else id) in the direction `sort` (else desc).
struct UserMessages {
  std::vector<response::UserMessageResponse> list;
  std::int64_t total = 0;
};
Error GetMessages(std::uint64_t receiver_id, std::int64_t page, std::int64_t page_size, const std::string& order,
                  const std::string& sort, std::uint32_t read, UserMessages& out);

// The message with its sender and receiver read from the table (a missing user
// is the zero user) and its creation time as text; the zero message gives the
// zero answer.
response::UserMessageResponse FormatUserMessage(const model::UserMessage& message);

// The projects by organisation id, each with its members, every list in the
// order of the input.
std::map<std::uint64_t, std::vector<response::ProjectMainResponse>> GetMapProjectByOrg(
    const std::vector<response::ProjectMainResponse>& projects);

}  // namespace morvane::service
