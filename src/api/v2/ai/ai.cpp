// aiTextApi, aiSessionApi, aiSettingApi, openaiApi and ollamaApi.

#include "api/v2/ai/ai.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "records/request/ai.hpp"
#include "service/ai/chat.hpp"
#include "service/ai/json_to_md.hpp"
#include "service/ai/models.hpp"
#include "service/files/echo_upload.hpp"
#include "service/shared/setting.hpp"
#include "utils/digest.hpp"

namespace morvane::api {
namespace {

namespace json = boost::json;
namespace ai = service::ai;

// The chat's own failure answers: a JSON object with the one key "error".
Answer JsonError(web::Context& c, int status, const std::string& text) {
  // The reply goes out through the context with its own HTTP status, so what is returned only
  // marks the request as answered and carries no payload. Callers must return it at once and write
  // nothing more.
  c.Json(status, orm::json::Serialize(json::object{{"error", text}}));
  return Answer::Answered();
}

// Sends the status line and headers of a stream; false when it cannot
// stream (no stream slot free, the client gone): the server answers then.
bool StartStream(web::StreamWriter& w) {
  try {
    w.Flush();
    return true;
  } catch (const web::ConnectionError&) {
    return false;
  }
}

std::string EventData(const std::string& text) {
  // "<", ">" and "&" as \u003c, \u003e and \u0026, as the model's JSON carries them.
  return orm::json::Serialize(json::object{{"content", text}}, orm::json::Escaping::kHtml);
}

// A variable that is set but empty counts as unset and gives the fallback. The value is copied
// into the returned string, so it does not depend on the environment's own storage.
std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// ---- the chat

// The chat body with a first message that has a text.
Result<model::AiMessages> BindMessages(web::Context& c) {
  auto in = Bind<model::AiMessages>(c, {From::kBody, OnBadInput::kParamError, false});
  // A body that cannot be bound, one without the list and one with an empty list all get the same
  // 400 answer. The tests run from left to right, so the list is touched only once it is known to
  // exist, and front() on the next line has an element.
  if (!in || !in->Messages || in->Messages->empty()) return JsonError(c, 400, "messages parameter is required");
  if (in->Messages->front().Content.empty()) return JsonError(c, 400, "content parameter is required");
  return in;
}

// The client is created before any header is sent, because a failure can still be answered with
// status 500 at that point. Once the stream has started the status stays 200, and a later failure
// can reach the browser only as text within the stream.
Answer StreamAIResponse(web::Context& c, const ai::AiCaller& caller, const ai::LLMCreator& creator) {
  std::unique_ptr<ai::ModelClient> client;
  if (utils::Error err = creator(caller.AiModel, client)) return JsonError(c, 500, "failed to create LLM: " + err.message());
  c.SetHeader("Content-Type", "text/event-stream");
  c.SetHeader("Cache-Control", "no-cache");
  c.SetHeader("Connection", "keep-alive");
  c.SetHeader("Access-Control-Allow-Origin", "*");
  web::StreamWriter& w = c.Stream(200);
  // The headers go out at once: the model's answer is awaited on a stream
  // slot, not on a handler slot.
  if (!StartStream(w)) return Answer::Answered();
  // This loop and the producer meet only in the queue: the producer puts pieces of text in and the
  // loop sends each as one event. The queue is shared, the caller is copied and the client is
  // handed over, so the producer holds no reference to this function's locals.
  auto queue = std::make_shared<ai::TextQueue>();
  ai::StartProducer(std::make_shared<const ai::AiCaller>(caller), std::move(client), queue);
  while (std::optional<std::string> text = queue->Receive()) {
    try {
      w.SSEvent("MessageContent", EventData(*text));
      w.Flush();
    } catch (const web::ConnectionError&) {
      break;
    }
    // The marker is looked for after the piece was sent, so the browser receives it too. It may
    // stand anywhere in the piece: "\n[ERROR: timeout]" ends the loop just as "[DONE]" does.
    if (text->find("[ERROR") != std::string::npos || text->find("[DONE]") != std::string::npos) break;
  }
  // Reached whether the queue ran out, a marker came or the browser left, so the producer's side
  // learns in each case that nobody reads any more.
  queue->ConsumerDone();
  return Answer::Answered();
}

Answer Stream(web::Context& c) {
  auto bound = BindMessages(c);
  if (!bound) return bound.answer();
  model::AiMessages& in = *bound;
  // A call beyond the user's limit is refused before anything is stored.
  auto call = BeginCall(c, service::CallKind::kModel);
  // The call object lives until the handler returns, so it spans the whole stream and not just the
  // checks before it.
  if (!call) return call.answer();
  const std::string content = in.Messages->front().Content;
  // A request without a session identifier starts a new session under 32 random characters. It is
  // written back into the request because both the session lookup and the caller built below read
  // it from there.
  if (in.SessionId.empty()) in.SessionId = utils::RandString(32);
  const std::uint64_t user = UserId(c);
  // Another user's session is refused: a second session under its identifier
  // would mix the two users' messages.
  model::AiChatSession session = ai::InitSession(user, in.SessionId, content);
  if (session.ID != 0 && session.UserId != user) return JsonError(c, 403, Lang(c)("NotCurrentUserData"));
  model::AiModel m;
  // A failed lookup and a lookup that finds nothing are told apart: the second succeeds but leaves
  // the name empty, which the next line catches.
  if (ai::GetAiModel(in.ModelId, m)) return JsonError(c, 500, "failed to get ai model");
  if (m.Name.empty()) return JsonError(c, 500, "model not found");
  ai::AiCaller caller = ai::GetAiCaller(Language(c), user, m, in);
  // The protocol picks the function that creates the client. An empty protocol is treated as
  // "openai"; the comparison is exact, so "OpenAI" would be answered as a model not found.
  if (m.Protocol == "ollama") return StreamAIResponse(c, caller, ai::OllamaLlm);
  if (m.Protocol.empty() || m.Protocol == "openai") return StreamAIResponse(c, caller, ai::OpenAILlm);
  return JsonError(c, 500, "model not found");
}

// ---- sessions

Answer GetSessions(web::Context& c) {
  std::vector<model::AiChatSession> sessions = ai::GetUserSessions(UserId(c));
  // The list is reworked in place, with the language of the request, and must be complete before
  // it is moved into the answer.
  ai::GetSimpleGroupSessions(sessions, Language(c));
  return OkWith(std::move(sessions));
}

// The session of the id text when it belongs to the caller; another user's
// session is answered as a missing one.
Result<model::AiChatSession> OwnSession(web::Context& c, const std::string& session_id, const Answer& missing) {
  // The caller supplies the answer for a missing session, and the same one serves for a foreign
  // session, so the two cannot be told apart from outside. Renaming and deleting pass a parameter
  // error, reading messages an empty list.
  model::AiChatSession session;
  if (!ai::FindSession(session_id, session)) return missing;
  if (auto refused = Owns(c, session, missing)) return *refused;
  return session;
}

Answer RenameSession(web::Context& c) {
  auto in = Bind<model::AiSessionUpdate>(c, {From::kBody, OnBadInput::kParamError, false});
  if (!in) return in.answer();
  auto session = OwnSession(c, in->SessionId, ParamError("session not found"));
  if (!session) return session.answer();
  std::int64_t rows = 0;
  ai::RenameSession(session->ID, in->Name, rows);
  return OkWith(rows);
}

Answer DeleteSession(web::Context& c) {
  std::string id(c.Param("session_id"));
  if (id.empty()) return ParamError();
  auto session = OwnSession(c, id, ParamError("session not found"));
  if (!session) return session.answer();
  std::int64_t rows = 0;
  if (utils::Error err = ai::DeleteSession(*session, rows)) return Failed(err);
  return OkWith(rows);
}

Answer GetMessages(web::Context& c) {
  std::string id(c.Param("session_id"));
  // An unknown session is a success with an empty array here, so a chat that has no stored session
  // yet simply shows no messages.
  auto session = OwnSession(c, id, OkWithValue(json::array{}));
  if (!session) return session.answer();
  return OkWith(ai::GetSessionMessages(session->SessionID));
}

// ---- settings and models

Answer GetSettings(web::Context&) {
  service::SettingsMap settings;
  if (orm::Error err = service::FetchModuleSettings("ai", settings)) return response::FailWithMessage(err.message());
  json::object data;
  // Every setting of the module is passed on unless it is excluded by name, so a new secret stored
  // there needs its own exclusion.
  for (const auto& [key, value] : settings) {
    // The protocol server's token is a secret of the installation.
    if (key != "ai_mcp_auth_token") data[key] = value;
  }
  return OkWithValue(std::move(data));
}

Answer GetAiModels(web::Context&) {
  std::vector<model::AiModel> models;
  if (utils::Error err = ai::GetAiModels(models)) return Failed(err, Cause::kInMessage);
  // Encoding leaves the models' keys empty.
  return OkWith(std::move(models));
}

// ---- the fixed-model demonstrations

constexpr const char* kDemoSystemPrompt = "你是全能的项目管理大师.";

// The demonstrations call fixed models with the deployment's demo key on
// behalf of any signed-in user: like the other demonstration routes they
// answer only in the "dev" and "test" environments.
template <Answer (*Fn)(web::Context&)>
Answer Demo(web::Context& c) {
  // The environment is tested before the wrapped handler runs, so a closed route neither begins a
  // model call nor reads the request. The handler is a template argument, which keeps each
  // instance a plain function that fits the handler table.
  if (!service::DemoRoutesOpen()) return utils::Error::Key("DemoRouteClosed");
  return Fn(c);
}

ai::ClientConfig DemoOllama() {
  // Only the model and the address differ from the default configuration; both Ollama
  // demonstrations build their client from this.
  ai::ClientConfig cfg = ai::DefaultClientConfig();
  cfg.Model = "deepseek-r1:latest";
  cfg.BaseUrl = EnvOr("MORVANE_DEMO_OLLAMA_URL", "http://127.0.0.1:11434");
  return cfg;
}

Answer OpenAIChat(web::Context& c) {
  auto call = BeginCall(c, service::CallKind::kModel);
  if (!call) return call.answer();
  ai::ClientConfig cfg = ai::DefaultClientConfig();
  cfg.Model = "deepseek-chat";
  cfg.BaseUrl = EnvOr("MORVANE_DEMO_CHAT_URL", "https://api.deepseek.com/v1");
  cfg.ApiKey = EnvOr("MORVANE_DEMO_CHAT_KEY", "");
  std::unique_ptr<ai::ModelClient> client;
  if (utils::Error err = ai::NewOpenAIClient(cfg, client)) return JsonError(c, 500, "failed to create LLM: " + err.message());
  ai::CallOptions o;
  o.Temperature = 0.8;
  o.Stop = {"Armstrong"};
  ai::ChatReply reply;
  const std::string prompt = "The first man to walk on the moon";
  if (utils::Error err = client->Generate({ai::ChatMessage::TextOf("human", prompt)}, o, reply)) {
    return response::FailWithMessage(err.message());
  }
  // A reply without choices gives an empty text. With "Neil Armstrong" the word is found at
  // position 5, and the cut below leaves "Neil " with its trailing space.
  std::string answer = reply.Choices.empty() ? "" : reply.Choices[0].Content;
  // The stop word ends the answer, whatever the service sends after it.
  if (auto at = answer.find("Armstrong"); at != std::string::npos) answer.erase(at);
  std::cout << prompt << ":\n" << answer << std::endl;
  return OkWithValue(json::string(answer));
}

Answer OllamaStream(web::Context& c) {
  auto in = BindMessages(c);
  if (!in) return in.answer();
  const std::string content = in->Messages->front().Content;
  auto call = BeginCall(c, service::CallKind::kModel);
  if (!call) return call.answer();
  std::unique_ptr<ai::ModelClient> client;
  if (utils::Error err = ai::NewOllamaClient(DemoOllama(), client)) {
    return JsonError(c, 500, "failed to create LLM: " + err.message());
  }
  c.SetHeader("Content-Type", "text/event-stream");
  c.SetHeader("Cache-Control", "no-cache");
  c.SetHeader("Connection", "keep-alive");
  std::cout << "content: " << content << std::endl;
  web::StreamWriter& w = c.Stream(200);
  if (!StartStream(w)) return Answer::Answered();
  auto queue = std::make_shared<ai::TextQueue>();
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // The thread is detached and may outlive this handler, so everything it uses is shared or copied
  // into it: the client, the queue, the question and the cancel flag.
  std::shared_ptr<const ai::ModelClient> owned(std::move(client));
  std::thread([owned, queue, content, cancelled] {
    ai::CallOptions o;
    o.Cancelled = cancelled;
    // The reference is to the thread's own copy of the queue pointer, which lives as long as the
    // generation that calls this function.
    o.OnChunk = [&queue](std::string_view chunk) { queue->Send(std::string(chunk)); };
    ai::ChatReply reply;
    std::vector<ai::ChatMessage> msgs{ai::ChatMessage::TextOf("system", kDemoSystemPrompt),
                                      ai::ChatMessage::TextOf("human", content)};
    // The error text is queued before the producer reports its end, so the reader gets it as a
    // last piece. The loop below looks for no marker: it ends when the queue does or the browser
    // leaves.
    if (utils::Error err = owned->Generate(msgs, o, reply)) queue->Send("\n[ERROR: " + err.message() + "]");
    queue->ProducerDone();
  }).detach();
  while (std::optional<std::string> text = queue->Receive()) {
    try {
      w.SSEvent("message", EventData(*text));
      w.Flush();
    } catch (const web::ConnectionError&) {
      break;
    }
  }
  queue->ConsumerDone();
  // The browser has gone or the answer is complete: a generation still
  // running stops.
  cancelled->store(true);
  return Answer::Answered();
}

Answer Completion(web::Context& c) {
  std::string content = c.Query("content").value_or("");
  if (content.empty()) return JsonError(c, 400, "content parameter is required");
  auto call = BeginCall(c, service::CallKind::kModel);
  if (!call) return call.answer();
  std::unique_ptr<ai::ModelClient> client;
  if (utils::Error err = ai::NewOllamaClient(DemoOllama(), client)) {
    return JsonError(c, 500, "failed to create LLM: " + err.message());
  }
  ai::CallOptions o;
  o.Temperature = 0.8;
  // The pieces are only echoed to the server's console; the browser gets the whole reply at once
  // after the generation has ended.
  o.OnChunk = [](std::string_view chunk) { std::cout << chunk << std::flush; };
  ai::ChatReply reply;
  if (utils::Error err = client->Generate(
          {ai::ChatMessage::TextOf("system", kDemoSystemPrompt), ai::ChatMessage::TextOf("human", content)}, o, reply)) {
    return response::FailWithMessage(err.message());
  }
  json::array choices;
  for (const auto& ch : reply.Choices) {
    // The calls are gathered first because a choice without any must show null and not an empty
    // array.
    json::array calls;
    for (const auto& t : ch.ToolCalls) {
      calls.push_back(json::object{{"ID", t.Id}, {"Type", t.Type}, {"FunctionCall", {{"Name", t.Name}, {"Arguments", t.Arguments}}}});
    }
    choices.push_back(json::object{{"Content", ch.Content},
                                   {"StopReason", ch.StopReason},
                                   {"GenerationInfo", nullptr},
                                   {"FuncCall", nullptr},
                                   {"ToolCalls", calls.empty() ? json::value(nullptr) : json::value(calls)},
                                   {"ReasoningContent", ch.ReasoningContent}});
  }
  json::object data{{"Choices", std::move(choices)}};
  // The log line serializes the data before the next line moves it away.
  std::cout << "\n" << content << ":\n" << orm::json::Serialize(data) << std::endl;
  return OkWithValue(std::move(data));
}

}  // namespace

std::vector<NamedHandler> AiHandlers() {
  // The names tie each route to its function. The handlers wrapped in Demo are the fixed-model
  // ones; registering one without the wrapper would open it in every environment.
  return {{"aiSettingApi.Gets", GetSettings},
          {"aiSettingApi.GetAiModels", GetAiModels},
          {"aiTextApi.Stream", Stream},
          {"aiTextApi.Completion", Demo<Completion>},
          {"aiSessionApi.GetSessions", GetSessions},
          {"aiSessionApi.RenameSession", RenameSession},
          {"aiSessionApi.DeleteSession", DeleteSession},
          {"aiSessionApi.GetMessages", GetMessages},
          {"openaiApi.Chat", Demo<OpenAIChat>},
          {"ollamaApi.Stream", Demo<OllamaStream>}};
}

}  // namespace morvane::api
