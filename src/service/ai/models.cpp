/*
 * Looks up the configured AI models, keeps the rows of chat sessions, and builds the system-data
 * text for a prompt. A single-model lookup takes its id from the caller or from a setting, reads
 * the row and hands it to Complete, which fills an empty address or protocol from the provider. A
 * failed read of sessions or messages becomes an empty list, while renaming and deleting pass the
 * error on with a row count of 0. GetSimpleGroupSessions writes nothing to the database: it works
 * on sessions already read.
 */
#include "service/ai/models.hpp"

#include <boost/json.hpp>

#include <charconv>
#include <ctime>
#include <map>

#include "dao/ai_dao.hpp"
#include "dao/transaction.hpp"
#include "service/shared/clock.hpp"
#include "service/shared/setting.hpp"
#include "utils/convert.hpp"
#include "utils/datetime.hpp"
#include "utils/translate.hpp"

namespace morvane::service::ai {

namespace {

// The whole value has to be digits: "12" gives 12, while "", " 12", "12a" and a number too large
// for 64 bits give 0. Callers take 0 as not set, so a mistyped setting acts like a missing one.
std::uint64_t SettingId(std::string_view key) {
  std::string value;
  FetchSettingValue(key, value);
  std::uint64_t id = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
  if (ec != std::errc() || p != value.data() + value.size()) return 0;
  return id;
}

// Base URL and protocol come from the provider when the model has none.
void Complete(model::AiModel& m, bool trailing_slash) {
  model::AiProvider provider;
  if (m.ProviderID != 0) dao::GetAiProviderDao().Get(m.ProviderID, provider);
  if (m.BaseUrl.empty() && m.ProviderID != 0 && !provider.BaseUrl.empty()) m.BaseUrl = provider.BaseUrl;
  if (trailing_slash && !m.BaseUrl.empty() && m.BaseUrl.back() != '/') m.BaseUrl += "/";
  if (m.Protocol.empty() && m.ProviderID != 0 && !provider.Protocol.empty()) m.Protocol = provider.Protocol;
}

// The labels become map keys in GetAiSubmitDataMessage. Without the fallback, several missing
// translations would share the key "" and overwrite each other.
std::string LabelOf(std::string_view key, std::string_view fallback, std::string_view lang) {
  std::string text = utils::Translate2(key, lang);
  return text.empty() ? std::string(fallback) : text;
}

// The name column holds 64 characters: a longer first message would make the
// insert fail and leave the chat without its session, so it is shortened.
constexpr std::size_t kSessionNameLength = 64;

}  // namespace

utils::Error GetAiModel(std::uint64_t id, model::AiModel& out) {
  out = {};
  if (id == 0) return GetDefaultTextModel(out);
  if (orm::Error err = dao::GetAiModelDao().Get(id, out)) {
    out = {};
    // An unknown id counts as success, so a caller has to look at the model itself (an empty name)
    // and not only at the error.
    if (err.IsNotFound()) return {};
    return err;
  }
  Complete(out, false);
  return {};
}

utils::Error GetDefaultTextModel(model::AiModel& out) {
  out = {};
  std::uint64_t id = SettingId("ai_text_model_id");
  // Only an unset or unreadable setting falls back to the first stored model. An id that points to
  // a missing row gives an empty model without an error, which InitRetrieval catches by its empty
  // name.
  if (id == 0) {
    std::vector<model::AiModel> models;
    if (orm::Error err = dao::GetAiModelDao().Gets(models)) return err;
    if (models.empty()) return utils::Error("ai_text_model_id is 0");
    out = models[0];
  } else if (orm::Error err = dao::GetAiModelDao().Get(id, out)) {
    out = {};
    if (!err.IsNotFound()) return err;
  }
  Complete(out, false);
  return {};
}

utils::Error GetText2ImageModel(model::AiModel& out) {
  out = {};
  std::uint64_t id = SettingId("ai_text2pic_model_id");
  // There is no fallback to another model here, unlike the text model: an unset id is an error.
  if (id == 0) return utils::Error("ai_text2pic_model_id is 0");
  if (orm::Error err = dao::GetAiModelDao().Get(id, out)) {
    out = {};
    if (!err.IsNotFound()) return err;
  }
  Complete(out, true);
  return {};
}

utils::Error GetAiModels(std::vector<model::AiModel>& out) {
  out.clear();
  if (orm::Error err = dao::GetAiModelDao().Gets(out)) return err;
  if (out.empty()) return {};
  std::uint64_t text_id = SettingId("ai_text_model_id");
  std::uint64_t image_id = SettingId("ai_text2pic_model_id");
  std::vector<model::AiProvider> providers;
  dao::GetAiProviderDao().Gets(providers);
  for (auto& m : out) {
    for (const auto& p : providers) {
      if (p.ID == m.ProviderID) m.ProviderInfo = p;
    }
    // The condition binds as (set and equal) ? 1 : 2. With text_id 7, model 7 gets 1 and the
    // others 2; with no setting each model gets 2, even the first one, which GetDefaultTextModel
    // would then use.
    m.IsTextModelDefault = text_id != 0 && m.ID == text_id ? 1 : 2;
    m.IsImageModelDefault = image_id != 0 && m.ID == image_id ? 1 : 2;
  }
  return {};
}

model::AiChatSession InitSession(std::uint64_t user_id, const std::string& session_id, const std::string& name) {
  model::AiChatSession session;
  dao::GetAiChatSessionDao().GetBySessionId(session_id, session);
  // A stored session comes back unchanged: neither its name nor its user is replaced by the
  // arguments.
  if (session.ID != 0) return session;
  session = {};
  session.SessionID = session_id;
  session.UserId = user_id;
  session.Name = std::string(utils::Utf8Prefix(name, kSessionNameLength));
  dao::GetAiChatSessionDao().Insert(session);
  return session;
}

std::vector<model::AiChatSession> GetUserSessions(std::uint64_t user_id) {
  std::vector<model::AiChatSession> sessions;
  if (dao::GetAiChatSessionDao().GetsByUserID(user_id, sessions)) sessions.clear();
  return sessions;
}

bool FindSession(const std::string& session_id, model::AiChatSession& out) {
  out = model::AiChatSession{};
  if (session_id.empty()) return false;
  if (dao::GetAiChatSessionDao().GetBySessionId(session_id, out) || out.ID == 0) {
    out = model::AiChatSession{};
    return false;
  }
  return true;
}

utils::Error RenameSession(std::uint64_t id, const std::string& name, std::int64_t& rows) {
  rows = 0;
  orm::Error err = dao::GetAiChatSessionDao().UpdateByMap(id, {{"name", name}}, &rows);
  if (err) rows = 0;
  return err;
}

utils::Error DeleteSession(const model::AiChatSession& session, std::int64_t& rows) {
  rows = 0;
  std::int64_t deleted = 0;
  // The two deletes use different keys: the session goes by its numeric id, its messages by the
  // session's id text. The count is kept in `deleted` and copied to `rows` only after the
  // transaction succeeded, so a failed one reports 0.
  orm::Error err = dao::WriteTransaction(
      {dao::GetTableNameByStruct<model::AiChatSession>(), dao::GetTableNameByStruct<model::AiChatMessage>()},
      [&](orm::Session& s) -> orm::Error {
        if (orm::Error e = s.Model<model::AiChatSession>().Where("id = ?", session.ID).Delete(&deleted)) return e;
        return s.Model<model::AiChatMessage>().Where("session_id = ?", session.SessionID).Delete();
      });
  if (!err) rows = deleted;
  return err;
}

std::vector<model::AiChatMessage> GetSessionMessages(const std::string& session_id) {
  std::vector<model::AiChatMessage> rows;
  if (dao::GetAiChatMessageDao().GetsBySessionID(session_id, rows)) rows.clear();
  return rows;
}

void GetSimpleGroupSessions(std::vector<model::AiChatSession>& sessions, std::string_view lang) {
  const std::int64_t now = Now();
  std::tm today{};
  std::time_t now_t = static_cast<std::time_t>(now);
  localtime_r(&now_t, &today);
  const std::string format = Setting("datetime_format");
  for (auto& s : sessions) {
    s.Key = std::to_string(s.ID);
    s.Label = s.Name;
    s.Timestamp = s.CreatedAt;
    s.CreatedAtText = utils::GetFormatDateTime(s.CreatedAt, format);
    std::tm at{};
    std::time_t at_t = static_cast<std::time_t>(s.CreatedAt);
    localtime_r(&at_t, &at);
    const std::int64_t week = 7 * 24 * 3600;
    // The order of the tests decides the group. Seen on the 20th, a session of the 18th fails the
    // day test and falls under the 7 days, and one of the 5th gets "Month". Seen on the 3rd, one
    // from the 30th of the month before is still within 7 days, since that test comes before the
    // month test. Days are those of the server's local time.
    if (at.tm_year == today.tm_year && at.tm_yday == today.tm_yday) {
      s.Group = utils::Translate2("Ai.Today", lang);
    } else if (s.CreatedAt >= now - week && s.CreatedAt <= now + week) {
      s.Group = utils::Translate2("Ai.Recent7days", lang);
    } else if (at.tm_year == today.tm_year && at.tm_mon == today.tm_mon) {
      s.Group = "Month";
    } else {
      s.Group = utils::Translate2("Ai.Recent30days", lang);
    }
  }
}

std::string GetAiSubmitDataMessage(std::string_view lang, const AiTool& tool) {
  // A map of label to data, written in the sorted order of the labels.
  std::map<std::string, boost::json::value> data;
  data[LabelOf("Ai.SystemSettings", "SystemSettings", lang)] = GetAiSettingData();
  data[LabelOf("Ai.GlobalDict", "GlobalDict", lang)] = tool.GetAiGlobalDictData();
  data[LabelOf("Ai.CurrentUserInfo", "CurrentUserInfo", lang)] = GetAiUserData(tool.UserId);
  if (tool.ProjectId != 0 && tool.Visible(tool.ProjectId)) {
    data[LabelOf("Ai.CurrentProjectInfo", "CurrentProjectInfo", lang)] = tool.GetProjectById(tool.ProjectId);
    data[LabelOf("Ai.CurrentProjectDictData", "CurrentProjectDictData", lang)] = tool.GetProjectDictData(tool.ProjectId);
  }
  // A boost::json::object keeps the order of insertion, so filling it from the sorted map carries
  // the map's order into the text.
  boost::json::object obj;
  for (auto& [k, v] : data) obj[k] = std::move(v);
  return GetFormatedAiData(obj, utils::Translate2("Ai.ToolData", lang), tool.SubmitDataFormat);
}

}  // namespace morvane::service::ai
