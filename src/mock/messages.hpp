#pragma once

// The demo messages of a user's message box ("mockUserMessages"): three
// messages of each kind and a run of numbered ones, and their removal. Demo
// messages are the system's messages titled "Mock-" and 16 letters A to Z;
// removing them leaves every other message, whatever its title says.

#include <cstdint>
#include <vector>

#include "mock/faker.hpp"
#include "orm/error.hpp"

namespace morvane::mock {

// The sender name of the demo messages.
inline constexpr const char* kDemoSender = "系统";

struct User {
  std::uint64_t UserId = 0;
  std::vector<std::uint64_t> AddedMsgIdArr;

  // Writes 3 + count messages for the receiver: an unread mention, a read
  // system message, a read official one, then `count` numbered i = 0, 1, ...:
  // read when i is even, unread when odd; official when i is a multiple of 3,
  // else a mention when unread and a system message when read. A failed
  // insert is skipped.
  void MockMessages(Faker& faker, std::uint64_t user_id, int count);
  // Deletes the demo messages of every user; the number deleted goes to `rows`.
  orm::Error FlushMockMessage(std::int64_t* rows = nullptr) const;
};

}  // namespace morvane::mock
