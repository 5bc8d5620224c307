// messageApi and pluginApi. The routes carry no permission key, so the rule
// lives here: a user lists, reads, marks and deletes only the messages of
// their own inbox, and publishes only to themselves; every inbox is reached
// only with the global key "perm_global_manage_system". The plugin routes
// serve user messages under the same rule.

#include "api/v2/message/message.hpp"

#include "records/request/account.hpp"
#include "records/response/account.hpp"
#include "service/shared/permission_keys.hpp"
#include "service/mail/message.hpp"

namespace morvane::api {
namespace {

// Whether the caller reaches every inbox.
bool ReachesEveryInbox(web::Context& c) {
  return HoldsGlobalKey(c, service::kPermGlobalManageSystem);
}

// The message of the path's "id" when the caller may touch it: one of the
// caller's own, or any for a caller who reaches every inbox.
Result<model::UserMessage> LoadMessage(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  if (!ReachesEveryInbox(c)) return Load<model::UserMessage>(c, *id);
  model::UserMessage message;
  if (utils::Error err = service::GetUserMessage(*id, message)) return err;
  return message;
}

// A posted read state: 1 (unread) or 2 (read), as a number or its text; 0 for anything else.
std::uint32_t ReadState(const boost::json::value& value) {
  std::uint64_t state = 0;
  if (value.is_string()) state = ParseId(value.as_string());
  else if (value.is_int64() && value.as_int64() > 0) state = static_cast<std::uint64_t>(value.as_int64());
  else if (value.is_uint64()) state = value.as_uint64();
  return state == 1 || state == 2 ? static_cast<std::uint32_t>(state) : 0;
}

// A page of the messages of the receiver (0: every inbox).
Answer ListOf(web::Context& c, std::uint64_t receiver) {
  auto query = Bind<model::request::UserMessageQuery>(c, {From::kEngine, OnBadInput::kKeep});
  if (!query) return query.answer();
  // The lists across inboxes count no unread messages.
  response::UserMessagesResponse out;
  if (utils::Error err = service::GetMessagesAnswer(receiver, *query, 0, out)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(out));
}

// Every message for a caller who reaches every inbox; the caller's own otherwise.
Answer Gets(web::Context& c) { return ListOf(c, ReachesEveryInbox(c) ? 0 : UserId(c)); }

Answer GetUserMessages(web::Context& c) {
  Result<std::uint64_t> user_id = PathId(c, "user_id");
  if (!user_id) return NotFoundNamed("user_id");
  // Another user's inbox answers as a user that does not exist.
  if (*user_id != UserId(c) && !ReachesEveryInbox(c)) return NotFoundNamed("user_id");
  auto user = Load<model::User>(c, *user_id, NotFoundNamed("user_id"));
  if (!user) return user.answer();
  return ListOf(c, user->ID);
}

Answer Send(web::Context& c) {
  auto in = Bind<model::request::UserPutMessage>(c);
  if (!in) return in.answer();
  if (in->ReceiverUserID != UserId(c) && !ReachesEveryInbox(c)) return Refusal("NoPermission");
  model::UserMessage stored;
  if (utils::Error err = service::PublishMessage(Me(c), in->ReceiverUserID, in->Title, in->Content, stored)) {
    return Failed(err, Cause::kInMessage);
  }
  return OkWith(std::move(stored));
}

Answer PatchRead(web::Context& c) {
  auto message = LoadMessage(c);
  if (!message) return message.answer();
  auto posted = Changes<model::request::UserReadMessage>(c);
  if (!posted) return posted.answer();
  std::uint32_t read = 0;
  if (const boost::json::value* posted_read = posted->if_contains("read")) {
    read = ReadState(*posted_read);
    if (read == 0) return ParamError("read");
  }
  if (utils::Error err = service::SetMessageRead(message->ID, read)) return Failed(err, Cause::kInMessage);
  return OkWithValue(boost::json::value(*posted));
}

Answer Delete(web::Context& c) {
  auto message = LoadMessage(c);
  if (!message) return message.answer();
  if (utils::Error err = service::DeleteMessage(message->ID)) return Failed(err);
  return Ok();
}

// The plugin list: the message list; a path "id", when there is one, must be an id.
Answer PluginGets(web::Context& c) {
  if (!c.Param("id").empty()) {
    Result<std::uint64_t> id = PathId(c);
    if (!id) return id.answer();
  }
  return Gets(c);
}

}  // namespace

std::vector<NamedHandler> MessageHandlers() {
  return {
      {"messageApi.Gets", Gets},
      {"messageApi.GetUserMessages", GetUserMessages},
      {"messageApi.Publish", Send},
      {"messageApi.PatchRead", PatchRead},
      {"messageApi.Delete", Delete},
      {"pluginApi.Gets", PluginGets},
      {"pluginApi.Delete", Delete},
  };
}

}  // namespace morvane::api
