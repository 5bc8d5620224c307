#pragma once

// After a write of a global dictionary every server on the database holds the
// new list and every connected browser is told: a "SyncDict" message with the
// dictionary's reload key as its action and the fresh list as its param. The
// server that wrote reloads and pushes at once; the others learn of it from
// the change notice that the write leaves (topic "dict"), reload the same
// dictionary and push to their own browsers.

#include <string_view>

namespace morvane::service {

inline constexpr std::string_view kTopicDict = "dict";
// The reload key of the users.
inline constexpr std::string_view kDictUsers = "users";

// Reloads the dictionary of the reload key (see ReloadDictData) on this
// server, pushes it to this server's browsers and leaves the notice for the
// others. A notice that cannot be written is logged; this server is current
// all the same, and the others reload everything at their next resync.
void SyncDict(std::string_view key);

// Registers with the change feed: another server's notice reloads and pushes
// the dictionary here (this server's own notices are skipped, it is current
// already); a resync reloads every dictionary. Called once before
// StartChangeFeed; later calls do nothing.
void WatchDictChanges();

// Pushes the cached users to this server's browsers ({"type":"SyncDict",
// "action":"users","param":[the users]}), each browser's list with the e-mail
// addresses and phone numbers that its user may read (HideContacts).
void PushDictUsers();

// The id by which this process's notices are known ("<16 hex digits>").
std::string_view DictSyncServerId();

}  // namespace morvane::service
