#pragma once

// Access to the AI assistant's records: chat sessions and messages, image
// requests, language models and their providers. The keys of models and
// providers are read here for the server's own use; their JSON answers leave
// them out (secret fields).

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/ai.hpp"

namespace morvane::dao {

class AiChatSessionDao : public BaseDao<model::AiChatSession> {
 public:
  using BaseDao::Get;
  // The session with the text identifier; failures (not found too) are logged.
  orm::Error GetBySessionId(const std::string& session_id, model::AiChatSession& out) const;
  // The user's sessions, newest first; cached under
  // "ai_chat_session/GetsByUserID/<user>", renewed at every read.
  orm::Error GetsByUserID(std::uint64_t user_id, std::vector<model::AiChatSession>& out) const;
  // The writes drop the list of the session's user.
  orm::Error Insert(model::AiChatSession& r) const;
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const;
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const;

 private:
  void DropUser(std::uint64_t user_id) const { DropCacheKey(CacheKey(tableName, "GetsByUserID", user_id)); }
};

class AiChatMessageDao : public BaseDao<model::AiChatMessage> {
 public:
  using BaseDao::DeleteByWhere;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;
  // The session's messages, uncached, no order.
  orm::Error GetBySessionId(const std::string& session_id, std::vector<model::AiChatMessage>& out) const;
  // The session's messages in the order written; cached under
  // "ai_chat_message/GetsBySessionID/<session>", renewed at every read.
  orm::Error GetsBySessionID(const std::string& session_id, std::vector<model::AiChatMessage>& out) const;
};

// Its cache module is "ai_text_2_image"; its statements run on ai_text2_image.
class AiText2ImageDao : public BaseDao<model::AiText2Image> {
 public:
  using BaseDao::Delete;
  using BaseDao::Get;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;
  // The user's image records, newest first; cached under
  // "ai_text_2_image/GetsByUserId/<user>", renewed at every read.
  orm::Error GetsByUserId(std::uint64_t user_id, std::vector<model::AiText2Image>& out) const;
};

class AiModelDao : public BaseDao<model::AiModel> {
 public:
  using BaseDao::Delete;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;
  // Every model, highest order weight first, then by id; cached under "ai_model/gets".
  orm::Error Gets(std::vector<model::AiModel>& out) const {
    return CachedGets(out, "order_weight desc, id asc");
  }
  // The model from Gets; the zero model and Gets' error when absent.
  orm::Error Get(std::uint64_t id, model::AiModel& out) const { return ScanGet(*this, id, out); }
  std::uint64_t GetMaxOrderWeight() const;
};

class AiProviderDao : public BaseDao<model::AiProvider> {
 public:
  // Every provider (written at installation only); cached under "ai_provider/gets".
  orm::Error Gets(std::vector<model::AiProvider>& out) const { return CachedGets(out, ""); }
  orm::Error Get(std::uint64_t id, model::AiProvider& out) const { return ScanGet(*this, id, out); }
};

inline AiChatSessionDao GetAiChatSessionDao() { return {}; }
inline AiChatMessageDao GetAiChatMessageDao() { return {}; }
inline AiText2ImageDao GetAiText2ImageDao() { return {}; }
inline AiModelDao GetAiModelDao() { return {}; }
inline AiProviderDao GetAiProviderDao() { return {}; }

}  // namespace morvane::dao
