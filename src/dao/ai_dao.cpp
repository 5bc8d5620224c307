/*
 * Each read fills one field of an empty record and uses it as the filter, mostly through the
 * cached lookups of the base class. The session writes run the uncached base write first and then
 * drop the cached list of the owning user. GetsByUserID and DropUser build the same key, so a
 * change to one must be made to both.
 */
#include "dao/ai_dao.hpp"

namespace morvane::dao {

using model::AiChatMessage;
using model::AiChatSession;
using model::AiText2Image;

orm::Error AiChatSessionDao::GetBySessionId(const std::string& session_id, AiChatSession& out) const {
  AiChatSession f;
  f.SessionID = session_id;
  orm::Error e = FirstMatch(f, out);
  if (e) GlobalLogger->Error(FailText(), {{"err", e.message()}});
  return e;
}

orm::Error AiChatSessionDao::GetsByUserID(std::uint64_t user_id, std::vector<AiChatSession>& out) const {
  AiChatSession f;
  f.UserId = user_id;
  return CachedMatch(CacheKey(tableName, "GetsByUserID", user_id), f, out, "id desc");
}

orm::Error AiChatSessionDao::Insert(AiChatSession& r) const {
  orm::Error e = InsertNoCache(r);
  if (!e) DropUser(r.UserId);
  return e;
}

orm::Error AiChatSessionDao::UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows) const {
  orm::Error e = UpdateByMapNoCache(id, values, rows);
  if (!e) {
    AiChatSession s;
    // Get returns an error, so a false result means found. The caller passes only an id, and the
    // row is read back to learn whose list to drop.
    if (!Get(id, s)) DropUser(s.UserId);
  }
  return e;
}

orm::Error AiChatSessionDao::Delete(std::uint64_t id, std::int64_t* rows) const {
  AiChatSession s;
  // The owner must be read before the delete, while the row still exists. If that read fails, the
  // delete still runs but no list is dropped.
  const bool found = !Get(id, s);
  orm::Error e = DeleteNoCache(id, rows);
  if (!e && found) DropUser(s.UserId);
  return e;
}

orm::Error AiChatMessageDao::GetBySessionId(const std::string& session_id, std::vector<AiChatMessage>& out) const {
  AiChatMessage f;
  f.SessionID = session_id;
  orm::Error e = Q().Match(f).Find(out);
  if (e) {
    out.clear();
    GlobalLogger->Error(FailText(), {{"err", e.message()}});
  }
  return e;
}

orm::Error AiChatMessageDao::GetsBySessionID(const std::string& session_id, std::vector<AiChatMessage>& out) const {
  AiChatMessage f;
  f.SessionID = session_id;
  return CachedMatch(CacheKey(tableName, "GetsBySessionID", session_id), f, out, "id asc");
}

orm::Error AiText2ImageDao::GetsByUserId(std::uint64_t user_id, std::vector<AiText2Image>& out) const {
  AiText2Image f;
  f.UserID = user_id;
  return CachedMatch(CacheKey(tableName, "GetsByUserId", user_id), f, out, "id desc");
}

std::uint64_t AiModelDao::GetMaxOrderWeight() const { return MaxOrderWeight(Q()); }

}  // namespace morvane::dao
