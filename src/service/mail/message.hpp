#pragma once

// Presenters of the core API: user messages page by page with their sender
// and receiver, and projects grouped by organisation with their members.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/request/account.hpp"
#include "records/response/account.hpp"
#include "records/response/common.hpp"
#include "records/user.hpp"
#include "service/shared/error.hpp"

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

// The list answer of a page of messages of the receiver (0: every receiver)
// for the query: "list" null when the page is empty, "page" and "per_page" as
// the query gave them, "un_read_total" as given.
Error GetMessagesAnswer(std::uint64_t receiver_id, const model::request::UserMessageQuery& query,
                        std::int64_t unread_total, response::UserMessagesResponse& out);

// The message with its sender and receiver read from the table (a missing user
// is the zero user) and its creation time as text; the zero message gives the
// zero answer.
response::UserMessageResponse FormatUserMessage(const model::UserMessage& message);

// The message with the id, whoever receives it: "DataNotFound" when there is
// none, "ServerError" when it cannot be read.
Error GetUserMessage(std::uint64_t id, model::UserMessage& out);

// The number of the user's unread messages (0 when the count fails).
std::int64_t UnreadMessageCount(std::uint64_t user_id);

// Marks read the listed messages that the user receives and has not read;
// the number of messages changed.
std::int64_t MarkMessagesRead(std::uint64_t user_id, const std::vector<std::uint64_t>& ids);
// Marks every message of the user read.
Error MarkAllMessagesRead(std::uint64_t user_id);

// Stores an unread message from the sender to the receiver; `out` is the
// stored message.
Error PublishMessage(const model::User& sender, std::uint64_t receiver_id, const std::string& title,
                     const std::string& content, model::UserMessage& out);

// Sets the read state of the message (1 unread, 2 read; 0 writes only the
// update stamp).
Error SetMessageRead(std::uint64_t id, std::uint32_t read);
Error DeleteMessage(std::uint64_t id);

// The projects by organisation id, each with its members, every list in the
// order of the input.
std::map<std::uint64_t, std::vector<response::ProjectMainResponse>> GetMapProjectByOrg(
    const std::vector<response::ProjectMainResponse>& projects);

}  // namespace morvane::service
