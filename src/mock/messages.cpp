/*
 * Fills a user's message box with demo messages and deletes them again. Both methods share the
 * title constants: MockMessages builds each title from them and FlushMockMessage searches by a
 * pattern made of them, so a change to either constant leaves earlier messages unmatched.
 */
#include "mock/messages.hpp"

#include <string>

#include "dao/user_pref_dao.hpp"
#include "records/user.hpp"

namespace morvane::mock {
namespace {

constexpr const char* kTitlePrefix = "Mock-";
constexpr std::size_t kTitleLetters = 16;

constexpr std::uint64_t kUnread = 1, kRead = 2;
constexpr std::uint64_t kMention = 1, kSystem = 2, kOfficial = 3;

}  // namespace

void User::MockMessages(Faker& faker, std::uint64_t user_id, int count) {
  UserId = user_id;
  auto write = [&](std::uint64_t read, std::uint64_t type, std::size_t letters) {
    model::UserMessage message;
    message.SenderUserID = 0;
    message.SenderName = kDemoSender;
    message.Direction = 0;
    message.ReceiverUserID = user_id;
    message.Title = kTitlePrefix + faker.Letters(kTitleLetters);
    message.Content = faker.Letters(letters);
    message.Read = read;
    message.Type = type;
    if (!dao::GetUserMessageDao().Insert(message)) AddedMsgIdArr.push_back(message.ID);
  };
  write(kUnread, kMention, 32);
  write(kRead, kSystem, 128);
  write(kRead, kOfficial, 256);
  for (int i = 0; i < count; ++i) {
    const std::uint64_t read = i % 2 == 0 ? kRead : kUnread;
    // The read mark doubles as the type, since kUnread equals kMention and kRead equals kSystem: i
    // = 1 gives an unread mention, 2 a read system message, 3 an unread official one.
    write(read, i % 3 == 0 ? kOfficial : read, 32);
  }
}

orm::Error User::FlushMockMessage(std::int64_t* rows) const {
  return dao::GetUserMessageDao().DeleteSystemMessagesByTitle(
      kDemoSender, "^" + std::string(kTitlePrefix) + "[A-Z]{" + std::to_string(kTitleLetters) + "}$", rows);
}

}  // namespace morvane::mock
