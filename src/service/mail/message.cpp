#include "service/mail/message.hpp"

#include "dao/user.hpp"
#include "dao/user_pref_dao.hpp"
#include "service/project/project_cache.hpp"
#include "service/setting.hpp"
#include "service/account/user_format.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {

Error GetMessages(std::uint64_t receiver_id, std::int64_t page, std::int64_t page_size, const std::string& order,
                  const std::string& sort, std::uint32_t read, UserMessages& out) {
  out = {};
  model::UserMessage filter;
  filter.ReceiverUserID = static_cast<decltype(filter.ReceiverUserID)>(receiver_id);
  filter.Read = static_cast<decltype(filter.Read)>(read);
  const auto messages = dao::GetUserMessageDao();
  orm::Error e;
  if (page_size > 0) {
    const std::int64_t offset = page > 1 ? page_size * (page - 1) : 0;
    std::vector<model::UserMessage> rows;
    e = messages.GetsByFilter(page_size, offset, sort, order, filter, rows);
    for (const auto& m : rows) out.list.push_back(FormatUserMessage(m));
  }
  out.total = messages.GetCountByFilter(filter);
  return e;
}

response::UserMessageResponse FormatUserMessage(const model::UserMessage& message) {
  response::UserMessageResponse out;
  if (message == model::UserMessage{}) return out;
  static_cast<model::UserMessage&>(out) = message;
  model::User sender, receiver;
  dao::GetUserMainDao().Get(message.SenderUserID, sender);
  dao::GetUserMainDao().Get(message.ReceiverUserID, receiver);
  out.SenderUser = FormatUser(sender);
  out.ReceiverUser = FormatUser(receiver);
  out.CreateTimeText = utils::GetFormatDateTime(message.CreatedAt, Setting("datetime_format"));
  return out;
}

std::map<std::uint64_t, std::vector<response::ProjectMainResponse>> GetMapProjectByOrg(
    const std::vector<response::ProjectMainResponse>& projects) {
  std::map<std::uint64_t, std::vector<response::ProjectMainResponse>> out;
  for (const auto& p : projects) {
    response::ProjectMainResponse item = p;
    item.Members = GetProjectJoinUser(p.ID);
    out[static_cast<std::uint64_t>(p.OrgID)].push_back(std::move(item));
  }
  return out;
}

}  // namespace morvane::service
