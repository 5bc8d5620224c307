/*
 * Runs a chat exchange from the settings snapshot to the stored answer. GetAiCaller gathers
 * settings, permissions and request into one value, and StartProducer hands it with a client and a
 * TextQueue to a detached thread. There ProcessLLMStream builds the prompt, asks the model, runs
 * requested tools through DispatchCall and asks once more with their results. Texts reach the
 * reader through the queue, whose two sides share one mutex and condition variable, while
 * SaveMessage writes question and answers to the session. A global count of running producers lets
 * WaitForProducers block until they have ended.
 */
#include "service/ai/chat.hpp"

#include <boost/json.hpp>
#include <boost/stacktrace.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "dao/ai_dao.hpp"
#include "dao/member_dao.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/permission_keys.hpp"
#include "service/ai/models.hpp"
#include "service/shared/setting.hpp"
#include "utils/convert.hpp"
#include "utils/translate.hpp"

namespace morvane::service::ai {

namespace json = boost::json;

namespace {

std::string SettingText(std::string_view key) {
  std::string value;
  FetchSettingValue(key, value);
  return value;
}

// The whole text must be a number that fits: "12" gives 12, while "", "12a", " 12" and an
// overflowing value give 0. GetAiCaller uses it for limits, where 0 means that no limit is passed
// on.
std::int64_t ParseInt(const std::string& text) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec != std::errc() || p != text.data() + text.size() ? 0 : v;
}

// Unset or malformed text falls back to 1, so "0.7" gives 0.7 and "0.7x" gives 1. A plain "0" does
// give 0, which ProcessLLMStream then leaves out of the call options.
double ParseTemperature(const std::string& text) {
  if (text.empty()) return 1;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  return end == text.c_str() || *end != '\0' ? 1 : v;
}

AppLogger* Log() { return GlobalLogger.get(); }

// Text for the error log. Tool calls and tool responses appear by name only, so their arguments
// and results stay out of this dump.
std::string MessagesText(const std::vector<ChatMessage>& messages) {
  json::array out;
  for (const auto& m : messages) {
    json::array parts;
    for (const auto& p : m.Parts) {
      if (p.kind == ChatPart::Kind::Text) parts.push_back(json::object{{"text", p.Text}});
      else if (p.kind == ChatPart::Kind::Call) parts.push_back(json::object{{"tool_call", p.Call.Name}});
      else parts.push_back(json::object{{"tool_response", p.Response.Name}});
    }
    out.push_back(json::object{{"role", m.Role}, {"parts", std::move(parts)}});
  }
  return orm::json::Serialize(out);
}

void MarkError(const model::AiChatMessage& stored) {
  // An id of 0 means the question has no stored row to mark.
  if (stored.ID == 0) return;
  dao::GetAiChatMessageDao().UpdateByMap(stored.ID, {{"status", std::string("error")}});
}

constexpr const char* kChartBlock =
    "```chart {\n  \"type\":\"...\" //  Chart.js type \n  \"options\":{...} // Chart.js options , options  should "
    "ideally not return a function callback\n  \"data\":{...}  // Chart.js data\n}```";

// Raised before a producer's thread starts and lowered under g_producers_mu when it ends, so a
// waiter cannot test the count and then miss the wake-up.
std::atomic<int> g_producers{0};
std::mutex g_producers_mu;
std::condition_variable g_producers_cv;

}  // namespace

AiCaller GetAiCaller(std::string lang, std::uint64_t user_id, const model::AiModel& model,
                     const model::AiMessages& request) {
  AiCaller c;
  c.MaxTokens = ParseInt(SettingText("ai_max_tokens"));
  c.MaxLength = ParseInt(SettingText("ai_max_length"));
  c.Temperature = ParseTemperature(SettingText("ai_temperature"));
  // Both sides must agree: the installation's setting and the request's own flag.
  c.IsAllowSubmitData = SettingText("ai_allow_submit_data") == "1" && request.IsAllowSubmitData;
  // Any value other than "json" becomes "markdown" here, while the tool format below keeps any
  // non-empty value and defaults to "json".
  c.SubmitDataFormat = request.SubmitDataFormat == "json" ? "json" : "markdown";
  c.ToolSubmitFormat = request.ToolSubmitFormat.empty() ? "json" : request.ToolSubmitFormat;
  c.UseAiTools = SettingText("ai_allow_function_call") == "1";
  // Every project is open to the tools only for a holder of a global key
  // that opens every project's data; any other global role (a user
  // administrator, say) sees the projects the user is a member of.
  for (const std::string& key : GetGlobalPermsByUserID(user_id)) {
    if (key == kPermGlobalManageProject || key == kPermGlobalManageIssue) c.IsSuperUser = true;
  }
  c.JoinedProjectIdArr = dao::GetProjectUserRoleDao().GetProjectIdArrByUserID(user_id);
  // The sort has to come first because std::unique drops only neighbouring duplicates: {7, 3, 7}
  // becomes {3, 7, 7} and then {3, 7}.
  std::sort(c.JoinedProjectIdArr.begin(), c.JoinedProjectIdArr.end());
  c.JoinedProjectIdArr.erase(std::unique(c.JoinedProjectIdArr.begin(), c.JoinedProjectIdArr.end()),
                             c.JoinedProjectIdArr.end());
  c.Lang = std::move(lang);
  // Only the first message of the request is used; without one the text stays empty.
  if (request.Messages && !request.Messages->empty()) c.message = request.Messages->front().Content;
  c.AiModel = model;
  c.UserId = user_id;
  c.ProjectId = request.ProjectId;
  c.SessionID = request.SessionId;
  c.GenerateType = request.GenerateType;
  c.Stream = request.Stream;
  c.IsAskSystemHelp = request.IsAskSystemHelp;
  return c;
}

AiTool GetAiTool(const AiCaller& c) {
  AiTool t;
  t.IsSuperUser = c.IsSuperUser;
  t.UserId = c.UserId;
  t.ProjectId = c.ProjectId;
  t.JoinedProjectIdArr = c.JoinedProjectIdArr;
  t.SessionID = c.SessionID;
  t.GenerateType = c.GenerateType;
  t.SubmitDataFormat = c.SubmitDataFormat;
  return t;
}

// A client of the model; embeddings are asked of the model that the setting
// "ai_embedding_model" names (an installation's own row, read at start), else
// of the service's default embedding model.
ClientConfig ModelClientConfig(const model::AiModel& model) {
  ClientConfig cfg = DefaultClientConfig();
  cfg.Model = model.Name;
  cfg.BaseUrl = model.BaseUrl;
  cfg.EmbeddingModel = utils::TrimStr(Setting("ai_embedding_model"));
  return cfg;
}

utils::Error OpenAILlm(const model::AiModel& model, std::unique_ptr<ModelClient>& out) {
  ClientConfig cfg = ModelClientConfig(model);
  // The key is set here and not in ModelClientConfig, so the Ollama client is not handed the model
  // row's key.
  cfg.ApiKey = model.ApiKey;
  return NewOpenAIClient(std::move(cfg), out);
}

utils::Error OllamaLlm(const model::AiModel& model, std::unique_ptr<ModelClient>& out) {
  return NewOllamaClient(ModelClientConfig(model), out);
}

// ---- the queue

bool TextQueue::Send(std::string text) {
  // A text is handed over in two waits: first for a free slot, then for its own number to be
  // taken. The third text sent gets mine = 3 and returns once taken_ has reached 3.
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !slot_ || consumer_done_; });
  if (consumer_done_) return false;
  slot_ = std::move(text);
  const std::uint64_t mine = ++sent_;
  // Both sides wait on the same condition variable, so all waiters are woken and each tests its
  // own condition.
  cv_.notify_all();
  cv_.wait(lock, [this, mine] { return taken_ >= mine || consumer_done_; });
  // The count decides, not the flag: a text that was taken just before the consumer ended still
  // reports true.
  return taken_ >= mine;
}

std::optional<std::string> TextQueue::Receive() {
  std::unique_lock lock(mu_);
  // A filled slot is looked at before producer_done_, so a text still waiting is delivered even
  // after the producer has ended.
  cv_.wait(lock, [this] { return slot_.has_value() || producer_done_; });
  if (!slot_) return std::nullopt;
  std::string text = std::move(*slot_);
  slot_.reset();
  // This count is what releases the sender; emptying the slot alone would leave it waiting.
  ++taken_;
  cv_.notify_all();
  return text;
}

void TextQueue::ProducerDone() {
  std::lock_guard lock(mu_);
  producer_done_ = true;
  cv_.notify_all();
}

void TextQueue::ConsumerDone() {
  std::lock_guard lock(mu_);
  // Wakes a sender in either of its waits. The text in the slot is dropped without raising taken_,
  // so its sender gets false, and later calls of Send return at once.
  consumer_done_ = true;
  slot_.reset();
  cv_.notify_all();
}

// ---- tools

ToolDispatch DispatchCall(const AiCaller& caller, const ToolCall& call) {
  // A failure does not end the exchange: whatever happens, the caller gets a tool message whose
  // content tells the model the outcome, with the error set beside it for the log.
  if (AppLogger* log = Log()) {
    log->Info("DispatchCall", {{"funcCall.Name", call.Name}, {"funcCall.Arguments", call.Arguments}});
  }
  AiTool tool = GetAiTool(caller);
  ToolDispatch out;
  if (const AiToolSpec* spec = FindAiTool(call.Name)) {
    json::error_code ec;
    // A call without arguments is read as an empty object. Valid JSON of another kind, such as
    // [1], parses without an error code but is still refused by the check below.
    json::value args = json::parse(call.Arguments.empty() ? std::string_view("{}") : std::string_view(call.Arguments), ec);
    bool bad = ec || !args.is_object();
    ToolOutcome outcome;
    if (!bad) outcome = spec->call(tool, args.get_object(), bad);
    if (bad) {
      out.content = utils::Translate2("Ai.ParseParamFailed", caller.Lang);
      out.error = utils::Error("failed to parse tool arguments: " +
                               (ec ? ec.message() : std::string("the arguments do not fit the tool")));
    } else if (outcome.error && !outcome.failure_key.empty()) {
      out.content = utils::Translate2(outcome.failure_key, caller.Lang);
      out.error = std::move(outcome.error);
    } else if (outcome.error) {
      // A failure without a message key still shows the model the outcome's value, laid out in the
      // submit format instead of the tool format.
      out.content = GetFormatedToolCallResult(outcome.value, caller.SubmitDataFormat);
      out.error = std::move(outcome.error);
    } else {
      out.content = GetFormatedToolCallResult(outcome.value, caller.ToolSubmitFormat);
    }
  } else {
    out.content = call.Name + " not found";
    out.error = utils::Error(out.content);
  }
  out.message.Role = "tool";
  ChatPart part;
  part.kind = ChatPart::Kind::Response;
  // The call's id ties this response to the request that the model made.
  part.Response = {call.Id, call.Name, out.content};
  out.message.Parts.push_back(std::move(part));
  return out;
}

// ---- history and storage

std::vector<ChatMessage> LoadChatHistory(const AiCaller& caller) {
  std::vector<model::AiChatMessage> rows;
  dao::GetAiChatMessageDao().GetBySessionId(caller.SessionID, rows);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  std::vector<ChatMessage> out;
  for (const auto& r : rows) {
    // Other roles are filtered out before the limit is applied, so they do not use up places in
    // it.
    if (r.Role == "ai" || r.Role == "human") out.push_back(ChatMessage::TextOf(r.Role, r.Content));
  }
  // Drops from the front to keep the newest: with 45 messages the first 5 go and 40 stay.
  if (out.size() > kChatHistoryLimit) out.erase(out.begin(), out.end() - kChatHistoryLimit);
  return out;
}

utils::Error SaveMessage(const AiCaller& caller, const std::string& role, const std::string& content,
                         const std::string& system_tip, const std::string& status, model::AiChatMessage& out) {
  // The session is set up from the message's content before the row that refers to it is inserted.
  InitSession(caller.UserId, caller.SessionID, content);
  // The caller's record is reset and then filled, and it is the one inserted; ProcessLLMStream
  // keeps it so that MarkError can find the row by its id.
  out = {};
  out.SessionID = caller.SessionID;
  out.UserID = caller.UserId;
  out.Role = role;
  out.Content = content;
  out.Status = status;
  out.SystemTip = system_tip;
  out.ContentType = caller.GenerateType;
  orm::Error err = dao::GetAiChatMessageDao().Insert(out);
  if (err) {
    if (AppLogger* log = Log()) log->Error("SaveMessage failed", {{"err", err.message()}});
  }
  return err;
}

// ---- the producer

void ProcessLLMStream(const AiCaller& c, const ModelClient& client, TextQueue& queue) {
  auto tr = [&c](std::string_view key) { return utils::Translate2(key, c.Lang); };
  std::vector<ChatMessage> messages = LoadChatHistory(c);
  messages.push_back(ChatMessage::TextOf("human", c.message));

  std::string prompt = SettingText("ai_text_system_tip");
  // The configured prompt replaces only the translated default. The table, chart and project data
  // parts below are appended to either.
  if (prompt.empty()) prompt = tr("Ai.AiTextSystemTip") + "\r\n\r\n";
  if (c.GenerateType == "table") prompt += tr("Ai.GenerateTypeTable");
  if (c.GenerateType == "chart") prompt += tr("Ai.GenerateTypeChart") + kChartBlock;
  if (c.IsAllowSubmitData) prompt += GetAiSubmitDataMessage(c.Lang, GetAiTool(c));

  model::AiChatMessage asked;
  // A question that could not be stored is reported in the stream, but the exchange goes on.
  if (utils::Error err = SaveMessage(c, "human", c.message, "", "local", asked)) {
    queue.Send("\n[ERROR: " + err.message() + "]");
  }
  messages.push_back(ChatMessage::TextOf("human", c.message));
  messages.push_back(ChatMessage::TextOf("system", prompt));

  const bool chart = c.GenerateType == "chart";
  CallOptions options;
  options.OnChunk = [&queue, chart](std::string_view chunk) {
    // A chart is useful only when complete, so its pieces are held back and store_answer sends the
    // whole text.
    if (chart) return;
    // Pieces that show the start of a tool call are meant for DispatchCall and not for the reader,
    // so they are not sent.
    for (std::string_view held : {"[{\"id\":\"call", "{\"name\"", "\"function_call\":", "\"tool_calls\":"}) {
      if (chunk.find(held) != std::string_view::npos) return;
    }
    // Send blocks until the reader takes the piece, which paces the callback. Its result is
    // ignored on purpose: after the reader has left, generation must run on so that the answer is
    // stored.
    queue.Send(std::string(chunk));
  };
  if (c.UseAiTools) options.Tools = GetAvailableAiTools(c.Lang);
  if (c.MaxTokens >= 1) options.MaxTokens = c.MaxTokens;
  if (c.MaxLength > 0) options.MaxLength = c.MaxLength;
  if (c.Temperature > 0) options.Temperature = c.Temperature;

  // Stores a non-empty answer; false when the store failed (reported).
  auto store_answer = [&](const std::string& text) {
    // Empty text counts as success, because a reply may hold nothing but tool calls.
    if (text.empty()) return true;
    model::AiChatMessage answer;
    if (utils::Error err = SaveMessage(c, "ai", text, "", "success", answer)) {
      queue.Send("\n[ERROR: " + err.message() + "]");
      return false;
    }
    if (chart) queue.Send(text);
    return true;
  };

  ChatReply reply;
  if (utils::Error err = client.Generate(messages, options, reply)) {
    if (AppLogger* log = Log()) {
      log->Error("Initial LLM generate content failed",
                 {{"error", err.message()}, Field::Json("messages", MessagesText(messages))});
    }
    MarkError(asked);
    queue.Send("\n[ERROR: " + tr("Ai.LlmGenerateContentFailed") + " " + err.message() + "]");
    return;
  }
  if (reply.Choices.empty()) {
    queue.Send("\n[ERROR: empty response from LLM]");
    return;
  }
  const Choice first = reply.Choices[0];
  if (!store_answer(first.Content)) return;

  if (!first.ToolCalls.empty()) {
    // Each call is followed directly by its response, so two calls A and B extend the conversation
    // as ask A, answer A, ask B, answer B.
    for (const auto& call : first.ToolCalls) {
      ChatMessage asked_tool;
      asked_tool.Role = "ai";
      ChatPart part;
      part.kind = ChatPart::Kind::Call;
      part.Call = call;
      asked_tool.Parts.push_back(std::move(part));
      messages.push_back(std::move(asked_tool));
      ToolDispatch result = DispatchCall(c, call);
      // Logged only; the message pushed below carries the failure text, so the model can react to
      // it.
      if (result.error) {
        if (AppLogger* log = Log()) log->Warn("Tool call failed", {{"tool", call.Name}, {"error", result.error.message()}});
      }
      messages.push_back(std::move(result.message));
    }
    std::string after = tr("Ai.AfterLlmToolCallPrompt");
    if (c.GenerateType == "text") after += tr("Ai.AfterLlmToolCallPromptAddition");
    messages.push_back(ChatMessage::TextOf("system", after));
    ChatReply second;
    if (utils::Error err = client.Generate(messages, options, second)) {
      if (AppLogger* log = Log()) {
        log->Error("LLM generate content failed",
                   {{"error", err.message()}, Field::Json("messages", MessagesText(messages))});
      }
      MarkError(asked);
      queue.Send("\n[ERROR: " + tr("Ai.AfterToolCallLlmGenerateContentFailed") + ", " + err.message() + "]");
      return;
    }
    if (second.Choices.empty()) {
      if (AppLogger* log = Log()) log->Error(tr("Ai.NoResponseFromLlm"));
      queue.Send("\n[ERROR: " + tr("Ai.NoResponseFromLLM") + "]");
      return;
    }
    // The exchange ends with this round: only the text of the second reply is read.
    if (!store_answer(second.Choices[0].Content)) return;
  }
  // Sent only when the exchange ran to its end. After the early returns above, the reader sees the
  // error text and then the end of the queue.
  queue.Send("[DONE]");
}

void StartProducer(std::shared_ptr<const AiCaller> caller, std::unique_ptr<ModelClient> client,
                   std::shared_ptr<TextQueue> queue) {
  // Counted before the thread exists, so WaitForProducers called right after this function already
  // waits for it.
  ++g_producers;
  std::shared_ptr<const ModelClient> owned(std::move(client));
  std::thread([caller = std::move(caller), owned = std::move(owned), queue = std::move(queue)] {
    // An exception that left the thread's function would terminate the process, so both handlers
    // turn it into a log entry and a text for the reader.
    try {
      ProcessLLMStream(*caller, *owned, *queue);
    } catch (const std::exception& e) {
      if (AppLogger* log = Log()) {
        log->Error("panic in ProcessLLMStream",
                   {{"recover", std::string(e.what())},
                    {"stack", boost::stacktrace::to_string(boost::stacktrace::stacktrace(0, 32))}});
      }
      queue->Send(std::string("\n[ERROR: ") + e.what() + "]");
    } catch (...) {
      if (AppLogger* log = Log()) log->Error("panic in ProcessLLMStream", {{"recover", "unknown failure"}});
      queue->Send("\n[ERROR: unknown failure]");
    }
    // Reached on success and after either handler; without it Receive would wait forever once the
    // last text is taken.
    queue->ProducerDone();
    {
      std::lock_guard lock(g_producers_mu);
      --g_producers;
    }
    g_producers_cv.notify_all();
  }).detach();
}

void WaitForProducers() {
  std::unique_lock lock(g_producers_mu);
  g_producers_cv.wait(lock, [] { return g_producers.load() == 0; });
}

}  // namespace morvane::service::ai
