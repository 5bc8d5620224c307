/*
 * Keeps the cached dictionaries of several servers and their browsers in step. A local write calls
 * SyncDict, which reloads, pushes to the browsers and then publishes a notice; the handler
 * registered by WatchDictChanges does the same reload and push for notices of other servers, but
 * publishes nothing, so notices do not go round in circles. The server id at the front of each
 * notice tells the two cases apart.
 */
#include "service/project/dict_sync.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <mutex>
#include <random>
#include <string>

#include "global/hub.hpp"
#include "global/logger.hpp"
#include "service/shared/change_feed.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/member_directory.hpp"

namespace morvane::service {
namespace {

// A notice's subject: the writing server's id, ":" and the reload key.
constexpr char kDictNoticeSeparator = ':';

// Writes 64 random bits as 16 hex digits, highest first: the shift runs from 60 for i = 0 down to
// 0 for i = 15. Small values keep their leading zeros, so the length is fixed.
std::string MakeDictServerId() {
  std::random_device random;
  std::uniform_int_distribution<std::uint64_t> any;
  const std::uint64_t value = any(random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(16, '0');
  for (int i = 0; i < 16; ++i) id[static_cast<std::size_t>(i)] = kHex[(value >> (4 * (15 - i))) & 0xf];
  return id;
}

// Reloads the dictionary here and pushes its list to this server's browsers.
void ReloadDictAndPush(std::string_view key) {
  // The reload comes first, since the list pushed below is to be the fresh one. The users take
  // their own path because their list differs per reader.
  ReloadDictData(key);
  if (key == kDictUsers) return PushDictUsers();
  std::shared_ptr<Hub> hub = GlobalHub;
  if (!hub) return;
  hub->Broadcast(boost::json::object{{"type", "SyncDict"}, {"action", std::string(key)}, {"param", DictListJson(key)}});
}

}  // namespace

void PushDictUsers() {
  std::shared_ptr<Hub> hub = GlobalHub;
  if (!hub) return;
  const boost::json::value list = DictListJson(kDictUsers);
  hub->BroadcastEach([&list](std::uint64_t reader) -> boost::json::value {
    const Viewer viewer = ContactViewerOf(reader, ReadsAllContacts(reader));
    // Each reader gets a copy of the list, as blanking contacts in the shared one would carry over
    // to the next reader.
    boost::json::value users = list;
    if (boost::json::array* rows = users.if_array()) {
      for (boost::json::value& row : *rows) {
        boost::json::object* user = row.if_object();
        if (user == nullptr) continue;
        const boost::json::value* id = user->if_contains("id");
        // A user row without a numeric id cannot be checked and has its contacts blanked.
        if (id != nullptr && id->is_number() && viewer.SeesContacts(id->to_number<std::uint64_t>())) continue;
        for (const char* key : {"email", "phone"})
          if (user->contains(key)) (*user)[key] = "";
      }
    }
    return boost::json::object{{"type", "SyncDict"}, {"action", std::string(kDictUsers)}, {"param", std::move(users)}};
  });
}

std::string_view DictSyncServerId() {
  // Made on the first call and kept for the life of the process; initialization of a local static
  // is thread-safe.
  static const std::string id = MakeDictServerId();
  return id;
}

void SyncDict(std::string_view key) {
  ReloadDictAndPush(key);
  const std::string subject = std::string(DictSyncServerId()) + kDictNoticeSeparator + std::string(key);
  if (Error err = PublishChange(kTopicDict, subject); err && GlobalLogger) {
    GlobalLogger->Error("writing the dictionary change notice failed:" + err.message(), {{"dict", std::string(key)}});
  }
}

void WatchDictChanges() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnChange(kTopicDict, [](std::string_view subject) -> Error {
      // The id consists of hex digits only, so the first ":" always ends it. A subject without one
      // is ignored.
      const std::size_t at = subject.find(kDictNoticeSeparator);
      if (at == std::string_view::npos) return {};
      if (subject.substr(0, at) == DictSyncServerId()) return {};
      ReloadDictAndPush(subject.substr(at + 1));
      return {};
    });
    OnResync([]() -> Error {
      LoadAllDictData();
      return {};
    });
  });
}

}  // namespace morvane::service
