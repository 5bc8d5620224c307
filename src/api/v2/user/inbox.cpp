// userApi's inbox. Every message a request names is loaded through the kit,
// whose owner rule gives a message to its receiver: another user's message
// answers as a missing one and is never marked.

#include "api/v2/user/inbox.hpp"

#include "global/logger.hpp"
#include "records/request/account.hpp"
#include "records/request/common.hpp"
#include "records/response/account.hpp"
#include "service/mail/message.hpp"

namespace morvane::api {
namespace {

Answer GetMessages(web::Context& c) {
  auto query = Bind<model::request::UserMessageQuery>(c, {From::kEngine});
  if (!query) {
    // A query that does not bind answers "ServerError"; why it did not is logged.
    const Answer refused = query.answer();
    const utils::Error* why = refused.failure();
    return Failed(utils::Error("the query does not bind: " + (why ? why->message() : std::string())), Cause::kHidden);
  }
  const std::int64_t unread = service::UnreadMessageCount(UserId(c));
  response::UserMessagesResponse out;
  if (utils::Error err = service::GetMessagesAnswer(UserId(c), *query, unread, out)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(out));
}

Answer GetMessage(web::Context& c) {
  auto message = Load<model::UserMessage>(c, PathId(c));
  if (!message) return message.answer();
  // The answer shows the message as it was read, so a first opening shows it unread.
  if (message->Read == 1) {
    if (utils::Error err = service::SetMessageRead(message->ID, 2)) {
      if (auto logger = GlobalLogger) logger->Error("dao.GetUserMessageDao().UpdateByMap err:" + err.message(), {{"id", message->ID}});
    }
  }
  return OkWith(service::FormatUserMessage(*message));
}

Answer GetUnreadCount(web::Context& c) { return OkWithValue(service::UnreadMessageCount(UserId(c))); }

Answer PostMessageRead(web::Context& c) {
  auto body = Bind<model::IdArrReq>(c, {From::kBody, OnBadInput::kKeep, false});
  if (!body) return body.answer();
  if (!body->IdArr || body->IdArr->empty()) return ParamError();
  Result<Ids> ids = IdList(*body->IdArr);
  if (!ids) return ids.answer();
  // Every listed message must be the caller's: one of another user refuses the list.
  auto messages = LoadAll<model::UserMessage>(c, *ids);
  if (!messages) return messages.answer();
  service::MarkMessagesRead(UserId(c), *ids);
  return Ok();
}

Answer PutAllMessageRead(web::Context& c) {
  if (utils::Error err = service::MarkAllMessagesRead(UserId(c))) return Failed(err, Cause::kHidden);
  return Ok();
}

}  // namespace

std::vector<NamedHandler> UserInboxHandlers() {
  return {
      {"userApi.GetMessages", GetMessages},
      {"userApi.GetMessage", GetMessage},
      {"userApi.GetUnreadCount", GetUnreadCount},
      {"userApi.PostMessageRead", PostMessageRead},
      {"userApi.PutAllMessageRead", PutAllMessageRead},
  };
}

}  // namespace morvane::api
