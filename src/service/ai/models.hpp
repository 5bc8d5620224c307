#pragma once

// The configured AI models (chosen by id or as the default, completed from
// their provider), users' chat sessions, and the system-data message that a
// chat may add to its prompt.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/ai.hpp"
#include "service/ai/tools.hpp"
#include "utils/error.hpp"

namespace morvane::service::ai {

// Id 0 is the default text model; an unknown id gives an empty model (no name).
utils::Error GetAiModel(std::uint64_t id, model::AiModel& out);
utils::Error GetDefaultTextModel(model::AiModel& out);
utils::Error GetText2ImageModel(model::AiModel& out);
// Every model with its provider and the two default flags (1 yes, 2 no).
utils::Error GetAiModels(std::vector<model::AiModel>& out);

// The session with the id text, stored for the user under the name when it
// is missing. The caller checks that it belongs to its user.
model::AiChatSession InitSession(std::uint64_t user_id, const std::string& session_id, const std::string& name);
// The user's sessions, newest first (none when the read fails).
std::vector<model::AiChatSession> GetUserSessions(std::uint64_t user_id);
// The session with the id text; false when there is none.
bool FindSession(const std::string& session_id, model::AiChatSession& out);
// Renames the session; `rows` is the number of rows changed (0 on a failure).
utils::Error RenameSession(std::uint64_t id, const std::string& name, std::int64_t& rows);
// Deletes the session with its messages in one transaction; `rows` is the
// number of sessions deleted.
utils::Error DeleteSession(const model::AiChatSession& session, std::int64_t& rows);
// The session's messages in the order written (none when the read fails).
std::vector<model::AiChatMessage> GetSessionMessages(const std::string& session_id);
// Fills the answer-only fields ("key", "label", "group", "timestamp",
// "created_at_text") of each session.
void GetSimpleGroupSessions(std::vector<model::AiChatSession>& sessions, std::string_view lang);

// The system data of the context: settings, dictionaries, the user and, when
// the project is visible, the project with its dictionaries.
std::string GetAiSubmitDataMessage(std::string_view lang, const AiTool& tool);

}  // namespace morvane::service::ai
