#include "service/mail/message.hpp"

#include "dao/user.hpp"
#include "dao/user_pref_dao.hpp"
#include "model/paginator/paginator.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/setting.hpp"
#include "service/shared/user_format.hpp"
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
  page_size = paginator::CappedPageSize(page_size);
  if (page_size > 0) {
    const std::int64_t offset = paginator::PageOffset(page, page_size);
    std::vector<model::UserMessage> rows;
    e = messages.GetsByFilter(page_size, offset, sort, order, filter, rows);
    for (const auto& m : rows) out.list.push_back(FormatUserMessage(m));
  }
  out.total = messages.GetCountByFilter(filter);
  return e;
}

Error GetMessagesAnswer(std::uint64_t receiver_id, const model::request::UserMessageQuery& query,
                        std::int64_t unread_total, response::UserMessagesResponse& out) {
  out = {};
  UserMessages page;
  if (Error e = GetMessages(receiver_id, query.Page, query.PageSize, query.Order, query.Sort,
                            static_cast<std::uint32_t>(query.Read), page)) {
    return e;
  }
  if (!page.list.empty()) out.List = std::move(page.list);
  out.Total = page.total;
  out.Page = query.Page;
  out.PerPage = paginator::CappedPageSize(query.PageSize);
  out.UnReadTotal = unread_total;
  return {};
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

Error GetUserMessage(std::uint64_t id, model::UserMessage& out) {
  out = model::UserMessage{};
  orm::Error e = dao::GetUserMessageDao().Get(id, out);
  if (!e) return {};
  out = model::UserMessage{};
  return Error::Key(e.IsNotFound() ? "DataNotFound" : "ServerError");
}

std::int64_t UnreadMessageCount(std::uint64_t user_id) {
  model::UserMessage filter;
  filter.ReceiverUserID = static_cast<decltype(filter.ReceiverUserID)>(user_id);
  filter.Read = 1;
  if (user_id == 0) return 0;
  return dao::GetUserMessageDao().GetUnreadCountByFilter(filter);
}

std::int64_t MarkMessagesRead(std::uint64_t user_id, const std::vector<std::uint64_t>& ids) {
  if (user_id == 0) return 0;
  model::UserMessage filter;
  filter.ReceiverUserID = static_cast<decltype(filter.ReceiverUserID)>(user_id);
  filter.Read = 1;
  return dao::GetUserMessageDao().BatchUpdate(ids, {{"read", 2}}, filter);
}

Error MarkAllMessagesRead(std::uint64_t user_id) {
  if (user_id == 0) return Error::Key("ParamError");
  model::UserMessage filter;
  filter.ReceiverUserID = static_cast<decltype(filter.ReceiverUserID)>(user_id);
  return dao::GetUserMessageDao().UpdatesByMap({{"read", 2}}, filter);
}

Error PublishMessage(const model::User& sender, std::uint64_t receiver_id, const std::string& title,
                     const std::string& content, model::UserMessage& out) {
  out = model::UserMessage{};
  out.SenderUserID = static_cast<decltype(out.SenderUserID)>(sender.ID);
  out.SenderName = sender.DisplayName.empty() ? sender.Username : sender.DisplayName;
  out.ReceiverUserID = static_cast<decltype(out.ReceiverUserID)>(receiver_id);
  out.Title = title;
  out.Content = content;
  out.Read = 1;
  return dao::GetUserMessageDao().Insert(out);
}

Error SetMessageRead(std::uint64_t id, std::uint32_t read) {
  if (id == 0) return Error::Key("ParamError");
  orm::Map values;
  if (read != 0) values["read"] = read;
  else values["updated_at"] = utils::GetUnixTime();
  return dao::GetUserMessageDao().UpdateByMap(id, values);
}

Error DeleteMessage(std::uint64_t id) {
  if (id == 0) return Error::Key("ParamError");
  return dao::GetUserMessageDao().Delete(id);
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
