// The two model clients over libcurl. Streamed answers are read as they
// arrive: server-sent "data:" lines from the OpenAI-compatible service,
// one JSON object per line from Ollama. A call fails when the service
// answers another status than 200, sends text that is not JSON, reports an
// error, stops sending for longer than the pause limit, or closes before the
// answer ended.

#include "service/ai/llm.hpp"

#include "global/config.hpp"

#include <curl/curl.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>

#include "orm/json.hpp"
#include "utils/convert.hpp"

namespace morvane::service::ai {

namespace json = boost::json;

// Builds a message with a single part; the part's other fields keep their defaults.
ChatMessage ChatMessage::TextOf(std::string role, std::string text) {
  ChatMessage m;
  m.Role = std::move(role);
  ChatPart p;
  p.Text = std::move(text);
  m.Parts.push_back(std::move(p));
  return m;
}

namespace {

// Atomic because SetDefaultModelTimeouts may run while other threads build configurations. The
// values are copied into each ClientConfig, so a change reaches only configurations made
// afterwards.
std::atomic<long> g_connect_ms{10000};
std::atomic<long> g_idle_s{120};

// A missing member, a null and a value of another type all read as the empty string, so callers
// can chain it with At and test only for emptiness.
std::string Str(const json::value* v) {
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Gives null for a missing key and also when the value is no object. The pointer leads into v and
// is valid only as long as v is.
const json::value* At(const json::value& v, std::string_view key) {
  return v.is_object() ? v.get_object().if_contains(key) : nullptr;
}

// Reads a piece of the answer; false stops the transfer.
using DataFn = std::function<bool(std::string_view)>;

// The state of one call, shared by the curl callbacks through their user pointer. It lives on the
// stack of Post, which works because curl_easy_perform returns only after the last callback. The
// flags stopped and idle record why a callback ended the transfer, since curl's own result code
// does not tell.
struct Transfer {
  CURL* curl = nullptr;
  DataFn on_data;
  long status = 0;
  std::string error_body;  // the body of an answer that is not 200
  bool stopped = false;
  long idle_seconds = 0;
  bool idle = false;
  const std::atomic<bool>* cancelled = nullptr;
  // Starts at construction, so the time spent connecting and waiting for the first header counts
  // as silence too.
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

// Any byte of the answer (its header too) counts as activity.
size_t OnHeader(char* /*ptr*/, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->last = std::chrono::steady_clock::now();
  // Curl takes any other count than the one it passed as a failure and ends the transfer.
  return size * n;
}

// Called about once a second: ends a call whose service has been silent for
// longer than the pause limit, before or during the answer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Looked at here as well as in OnWrite, so a cancelled call also ends while the service sends
  // nothing. A non-zero return makes curl abort.
  if (t->cancelled && t->cancelled->load()) return 1;
  // A limit of 0 or less turns the silence check off; the total time limit set in Post still
  // holds.
  if (t->idle_seconds <= 0) return 0;
  if (std::chrono::steady_clock::now() - t->last > std::chrono::seconds(t->idle_seconds)) {
    t->idle = true;
    return 1;
  }
  return 0;
}

// Receives the body in pieces of any size, which may split lines or characters. Returning fewer
// bytes than given makes curl end with CURLE_WRITE_ERROR; Post uses stopped to tell a wanted end
// from a real failure.
size_t OnWrite(char* ptr, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->last = std::chrono::steady_clock::now();
  if (t->cancelled && t->cancelled->load()) return 0;
  // The status is known once body bytes arrive, because the headers come before them; it is
  // fetched only until it is set.
  if (t->status == 0) curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
  if (t->status != 200) {
    // The size is tested before appending, so the kept text can pass 65536 bytes by part of one
    // piece. Later pieces are dropped but still reported as taken, which lets the transfer finish
    // normally.
    if (t->error_body.size() < 65536) t->error_body.append(ptr, len);
    return len;
  }
  if (!t->on_data(std::string_view(ptr, len))) {
    t->stopped = true;
    return 0;
  }
  return len;
}

// Sends the JSON body (POST unless another method is named; GET sends none);
// the answer's bytes go to on_data while the status is 200.
utils::Error Post(const ClientConfig& cfg, const std::string& url, const std::string& body, const DataFn& on_data,
                  long& status, std::string& error_body, const std::atomic<bool>* cancelled = nullptr,
                  long timeout_ms = 0, const char* method = "POST") {
  // Global initialisation must happen once before any handle is used; call_once makes concurrent
  // first calls wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return utils::Error("curl_easy_init failed");
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json, text/event-stream");
  // An empty value removes the header curl may add for larger bodies, which would make it wait for
  // a "100 Continue" before sending.
  headers = curl_slist_append(headers, "Expect:");
  std::string auth;
  if (!cfg.ApiKey.empty()) {
    auth = "Authorization: Bearer " + cfg.ApiKey;
    headers = curl_slist_append(headers, auth.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);
  Transfer t;
  t.curl = curl.get();
  t.on_data = on_data;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (std::string_view(method) == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Curl keeps only the pointer, not a copy, so body must stay alive and unchanged until
    // curl_easy_perform returns. The size is given apart, so the body is not cut at a zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Keeps the body handling of a POST and changes only the verb sent, for example to PUT or
    // DELETE.
    if (std::string_view(method) != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
  }
  // A service that never answers holds the calling thread no longer than the
  // configured limits of outside calls (or the call's own shorter one).
  timeout_ms = timeout_ms > 0 ? std::min(timeout_ms, OutsideTimeoutMs()) : OutsideTimeoutMs();
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Keeps curl from using signals for its timeouts, which would not work reliably in a program
  // with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The address comes from configuration or a caller; any other scheme, such as file, makes the
  // transfer fail.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  const long connect_ms = cfg.ConnectTimeoutMs > 0 ? std::min(cfg.ConnectTimeoutMs, OutsideConnectTimeoutMs())
                                                   : OutsideConnectTimeoutMs();
  // Connecting may take no longer than the whole call: a connect limit of 10000 with a call limit
  // of 3000 becomes 3000.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(connect_ms, timeout_ms));
  t.idle_seconds = cfg.IdleTimeoutSeconds;
  t.cancelled = cancelled;
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // Curl's progress callback is off by default; without this line OnProgress would never run, and
  // neither the silence limit nor a cancel during silence would work.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  CURLcode rc = curl_easy_perform(c);
  status = t.status;
  // An answer without a body never reaches OnWrite, so its status is still 0 here and is fetched
  // from the handle. It stays 0 when no answer came.
  if (status == 0) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  error_body = std::move(t.error_body);
  // Cancelling and silence are tested before curl's code, because both show there only as an
  // aborted transfer or a write error, and their messages would be lost.
  if (cancelled && cancelled->load()) return utils::Error("the model call was cancelled");
  if (t.idle) {
    return utils::Error("request to the model service failed: no answer for " + std::to_string(t.idle_seconds) +
                        " seconds");
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return utils::Error("request to the service failed: context deadline exceeded");
  }
  // A write error after on_data returned false counts as success: the reader had what it wanted or
  // found a fault in the data. The caller must therefore look at its own parse error, which this
  // result does not carry.
  if (rc != CURLE_OK && !(t.stopped && rc == CURLE_WRITE_ERROR)) {
    return utils::Error(std::string("request to the model service failed: ") + curl_easy_strerror(rc));
  }
  return {};
}

// Takes the message from an "error" that is a string or an object with a "message"; otherwise the
// first 200 bytes of the body serve. Status 404 with {"error":{"message":"no such model"}} ends in
// "404: no such model".
utils::Error StatusError(long status, const std::string& body) {
  std::string message;
  json::error_code ec;
  json::value v = json::parse(body, ec);
  if (!ec) {
    const json::value* err = At(v, "error");
    message = err && err->is_string() ? Str(err) : Str(err ? At(*err, "message") : nullptr);
  }
  if (message.empty()) message = body.substr(0, 200);
  return utils::Error("API returned unexpected status code: " + std::to_string(status) + ": " + message);
}

// Asks for the embeddings of the texts at the path and hands the answer's
// JSON to `read`, which fills one vector per text.
utils::Error PostEmbed(const ClientConfig& cfg, const std::string& path, const std::vector<std::string>& texts,
                       const std::function<bool(const json::value&, std::vector<std::vector<double>>&)>& read,
                       std::vector<std::vector<double>>& out) {
  out.clear();
  json::array input;
  for (const auto& t : texts) input.push_back(json::string(t));
  std::string body = orm::json::Serialize(json::object{{"model", cfg.EmbeddingModel}, {"input", std::move(input)}});
  std::string whole, error_body;
  long status = 0;
  if (utils::Error err = Post(cfg, utils::WithoutTrailingSlashes(cfg.BaseUrl) + path, body,
                              [&](std::string_view d) { return whole.append(d), true; }, status, error_body)) {
    return err;
  }
  if (status != 200) return StatusError(status, error_body);
  json::error_code ec;
  json::value v = json::parse(whole, ec);
  // Both readers refuse an answer before adding a vector, so out is still empty when this error is
  // returned.
  if (ec || !read(v, out)) return utils::Error("malformed embeddings from the model service");
  return {};
}

// An entry that is not a number becomes 0 instead of being left out, so the later ones keep their
// positions. Anything but an array gives an empty vector.
std::vector<double> Numbers(const json::value* v) {
  std::vector<double> vec;
  if (v && v->is_array()) {
    for (const auto& x : v->get_array()) vec.push_back(x.is_number() ? x.to_number<double>() : 0);
  }
  return vec;
}

// Splits a byte stream into lines; each complete line goes to the reader.
class LineReader {
 public:
  explicit LineReader(std::function<bool(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
  // Keeps an unfinished line for the next piece: after "data: a\nda" one line has been handed over
  // and "da" waits for its rest. Returns false as soon as the callback does.
  bool Feed(std::string_view data) {
    buffer_.append(data);
    size_t start = 0;
    while (true) {
      size_t nl = buffer_.find('\n', start);
      if (nl == std::string::npos) break;
      // The view points into buffer_ and is valid only during the callback, which must copy what
      // it wants to keep.
      std::string_view line(buffer_.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The lines already handed over are still in the buffer at this point, so after a false the
      // reader must not be fed or finished again, or it would repeat them.
      if (!on_line_(line)) return false;
      start = nl + 1;
    }
    // Removes all consumed lines in one step, which avoids moving the rest of the buffer once per
    // line.
    buffer_.erase(0, start);
    return true;
  }
  // The last line when it had no line feed.
  bool Finish() {
    if (buffer_.empty()) return true;
    std::string rest = std::move(buffer_);
    // A moved-from string has no defined content; clearing it makes a second Finish find nothing.
    buffer_.clear();
    return on_line_(rest);
  }

 private:
  std::function<bool(std::string_view)> on_line_;
  std::string buffer_;
};

// ---- OpenAI-compatible chat completions

const char* OpenAIRole(const std::string& role) {
  if (role == "human") return "user";
  if (role == "ai") return "assistant";
  if (role == "tool") return "tool";
  // "system" and every role not listed above end here.
  return "system";
}

void ToolsSchema(const std::vector<ToolDefinition>& tools, json::array& out) {
  for (const auto& t : tools) {
    json::object fn{{"name", t.Name}, {"description", t.Description}};
    json::error_code ec;
    json::value params = json::parse(t.Parameters, ec);
    // Parameters holds the schema as JSON text. Text that does not parse, an empty one included,
    // is replaced by {"type":"object"}, so the tool is still offered, with free arguments.
    fn["parameters"] = ec ? json::value(json::object{{"type", "object"}}) : params;
    out.push_back(json::object{{"type", "function"}, {"function", std::move(fn)}});
  }
}

class OpenAIClient final : public ModelClient {
 public:
  explicit OpenAIClient(ClientConfig cfg) : cfg_(std::move(cfg)) {}

  // Streams exactly when OnChunk is set. A streamed answer runs through Post, OnWrite and
  // LineReader into the lambda, which builds up one Choice; otherwise the text is collected and
  // read by ParseWhole. The reply is emptied first and gets the streamed choice only once the
  // answer has ended, although OnChunk may have been given text of a call that fails later.
  utils::Error Generate(const std::vector<ChatMessage>& messages, const CallOptions& options,
                        ChatReply& reply) const override {
    reply = {};
    const bool stream = static_cast<bool>(options.OnChunk);
    std::string body = orm::json::Serialize(Body(messages, options, stream));
    long status = 0;
    std::string error_body;
    Choice choice;
    bool done = false;
    utils::Error parse_error;
    std::string whole;
    LineReader lines([&](std::string_view line) {
      // One piece of data can hold many lines, so the flag is tested per line too; otherwise the
      // rest of the piece would still reach OnChunk after a cancel.
      if (options.Cancelled && options.Cancelled->load()) return false;
      if (line.rfind("data:", 0) != 0) return true;  // event names, comments, blank lines
      std::string_view data = line.substr(5);
      while (!data.empty() && data.front() == ' ') data.remove_prefix(1);
      // The end marker is not JSON, so it has to be recognised before parsing.
      if (data == "[DONE]") {
        done = true;
        return false;
      }
      json::error_code ec;
      json::value v = json::parse(data, ec);
      if (ec || !v.is_object()) {
        parse_error = utils::Error("malformed stream data from the model service: " + std::string(data.substr(0, 120)));
        return false;
      }
      if (const json::value* err = At(v, "error")) {
        std::string m = err->is_string() ? Str(err) : Str(At(*err, "message"));
        parse_error = utils::Error("the model service reported an error: " + m);
        return false;
      }
      const json::value* choices = At(v, "choices");
      // Events without choices, such as one that only reports usage, carry no text and are passed
      // over.
      if (!choices || !choices->is_array() || choices->get_array().empty()) return true;
      const json::value& c0 = choices->get_array()[0];
      if (std::string reason = Str(At(c0, "finish_reason")); !reason.empty()) {
        choice.StopReason = reason;
        // Marks the answer complete but goes on reading: the same event may still hold text, and a
        // service that closes without "[DONE]" is accepted from here on.
        done = true;
      }
      const json::value* delta = At(c0, "delta");
      if (!delta) return true;
      if (std::string text = Str(At(*delta, "content")); !text.empty()) {
        choice.Content += text;
        // Can be called without a test, because lines are read only when streaming, and that means
        // OnChunk is set.
        options.OnChunk(text);
      }
      // Reasoning text is gathered for the reply but not passed to OnChunk.
      choice.ReasoningContent += Str(At(*delta, "reasoning_content"));
      if (const json::value* calls = At(*delta, "tool_calls"); calls && calls->is_array()) {
        for (const auto& call : calls->get_array()) {
          // Tool calls arrive in fragments. A given "index" names the call; without one, a
          // fragment with no id continues the last call, and any other starts a new one.
          size_t index = choice.ToolCalls.size();
          if (const json::value* i = At(call, "index"); i && i->is_number()) index = static_cast<size_t>(i->to_number<double>());
          else if (!choice.ToolCalls.empty() && Str(At(call, "id")).empty()) index = choice.ToolCalls.size() - 1;
          // Bounds the resize below, whose size comes from the service: indexes up to 64 are kept,
          // higher ones skipped.
          if (index > 64) continue;
          // Fragments may start with a higher index: 2 as the first one creates entries 0 and 1
          // empty.
          if (choice.ToolCalls.size() <= index) choice.ToolCalls.resize(index + 1);
          ToolCall& tc = choice.ToolCalls[index];
          if (std::string id = Str(At(call, "id")); !id.empty()) tc.Id = id;
          if (const json::value* fn = At(call, "function")) {
            tc.Name += Str(At(*fn, "name"));
            // Arguments are cut at arbitrary places, so the pieces are joined: "{\"q\"" and then
            // ":1}" give {"q":1}. They are valid JSON only when complete.
            tc.Arguments += Str(At(*fn, "arguments"));
          }
        }
      }
      return true;
    });
    DataFn on_data = stream ? DataFn([&](std::string_view d) { return lines.Feed(d); })
                            : DataFn([&](std::string_view d) {
                                whole.append(d);
                                return true;
                              });
    utils::Error err = Post(cfg_, utils::WithoutTrailingSlashes(cfg_.BaseUrl) + "/chat/completions", body, on_data,
                            status, error_body, options.Cancelled.get(), options.TimeoutMs);
    // Has to come first: a reader that stops on bad data makes Post return success, so this is the
    // only trace of it.
    if (parse_error) return parse_error;
    if (err) return err;
    if (status != 200) return StatusError(status, error_body);
    if (stream) {
      if (!done && lines.Finish() && parse_error) return parse_error;
      // Without "[DONE]" or a finish reason the text may be cut off, so the reply stays empty.
      if (!done) return utils::Error("the model service closed the stream before the answer ended");
      reply.Choices.push_back(std::move(choice));
      return {};
    }
    return ParseWhole(whole, reply);
  }

  utils::Error Embed(const std::vector<std::string>& texts, std::vector<std::vector<double>>& out) const override {
    return PostEmbed(cfg_, "/embeddings", texts, [](const json::value& v, std::vector<std::vector<double>>& vecs) {
      const json::value* data = At(v, "data");
      if (!data || !data->is_array()) return false;
      // The vectors are taken in the order the answer lists them.
      for (const auto& item : data->get_array()) vecs.push_back(Numbers(At(item, "embedding")));
      return true;
    }, out);
  }

 private:
  // Writes one message per part, so a message with a text and a call becomes two, and one without
  // parts disappears. Options left unset are not sent, which leaves the service its own defaults.
  json::object Body(const std::vector<ChatMessage>& messages, const CallOptions& o, bool stream) const {
    json::array msgs;
    for (const auto& m : messages) {
      for (const auto& p : m.Parts) {
        json::object out{{"role", OpenAIRole(m.Role)}};
        if (p.kind == ChatPart::Kind::Text) {
          out["content"] = p.Text;
        } else if (p.kind == ChatPart::Kind::Call) {
          out["content"] = nullptr;
          out["tool_calls"] = json::array{json::object{
              {"id", p.Call.Id},
              {"type", p.Call.Type.empty() ? "function" : p.Call.Type},
              {"function", json::object{{"name", p.Call.Name}, {"arguments", p.Call.Arguments}}}}};
        } else {
          // Replaces the role set above: a tool's answer goes out as "tool" whatever its message
          // says, with the id that ties it to its call.
          out["role"] = "tool";
          out["tool_call_id"] = p.Response.ToolCallId;
          out["name"] = p.Response.Name;
          out["content"] = p.Response.Content;
        }
        msgs.push_back(std::move(out));
      }
    }
    json::object body{{"model", cfg_.Model}, {"messages", std::move(msgs)}, {"stream", stream}};
    if (!o.Tools.empty()) {
      json::array tools;
      ToolsSchema(o.Tools, tools);
      body["tools"] = std::move(tools);
    }
    // A limit of 0 means none, and the member is then left out.
    if (const std::int64_t limit = AnswerLengthLimit(o)) body["max_tokens"] = limit;
    if (o.Temperature > 0) body["temperature"] = o.Temperature;
    if (!o.Stop.empty()) {
      json::array stop;
      for (const auto& s : o.Stop) stop.push_back(json::string(s));
      body["stop"] = std::move(stop);
    }
    return body;
  }

  // Keeps every choice, unlike the streamed path, which follows only the first. An object without
  // a choices array is no error and leaves the reply empty, so callers must not assume a first
  // choice.
  static utils::Error ParseWhole(const std::string& text, ChatReply& reply) {
    json::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec || !v.is_object()) return utils::Error("malformed answer from the model service");
    const json::value* choices = At(v, "choices");
    if (!choices || !choices->is_array()) return {};
    for (const auto& c : choices->get_array()) {
      Choice out;
      out.StopReason = Str(At(c, "finish_reason"));
      if (const json::value* m = At(c, "message")) {
        out.Content = Str(At(*m, "content"));
        out.ReasoningContent = Str(At(*m, "reasoning_content"));
        if (const json::value* calls = At(*m, "tool_calls"); calls && calls->is_array()) {
          for (const auto& call : calls->get_array()) {
            ToolCall tc;
            tc.Id = Str(At(call, "id"));
            if (const json::value* fn = At(call, "function")) {
              tc.Name = Str(At(*fn, "name"));
              tc.Arguments = Str(At(*fn, "arguments"));
            }
            out.ToolCalls.push_back(std::move(tc));
          }
        }
      }
      reply.Choices.push_back(std::move(out));
    }
    return {};
  }

  ClientConfig cfg_;
};

// ---- Ollama

class OllamaClient final : public ModelClient {
 public:
  explicit OllamaClient(ClientConfig cfg) : cfg_(std::move(cfg)) {}

  // Reads streamed and whole answers alike, line by line, since a whole answer is a single object
  // with "done" set. The lambda fills one Choice, which reaches the reply only after that mark was
  // seen.
  utils::Error Generate(const std::vector<ChatMessage>& messages, const CallOptions& options,
                        ChatReply& reply) const override {
    reply = {};
    const bool stream = static_cast<bool>(options.OnChunk);
    std::string body = orm::json::Serialize(Body(messages, options, stream));
    Choice choice;
    bool done = false;
    utils::Error parse_error;
    LineReader lines([&](std::string_view line) {
      if (options.Cancelled && options.Cancelled->load()) return false;
      if (line.find_first_not_of(" \t") == std::string_view::npos) return true;
      json::error_code ec;
      json::value v = json::parse(line, ec);
      if (ec || !v.is_object()) {
        parse_error = utils::Error("malformed answer from the Ollama server: " + std::string(line.substr(0, 120)));
        return false;
      }
      if (const json::value* err = At(v, "error")) {
        parse_error = utils::Error("the Ollama server reported an error: " + Str(err));
        return false;
      }
      if (const json::value* m = At(v, "message")) {
        std::string text = Str(At(*m, "content"));
        if (!text.empty()) {
          choice.Content += text;
          // The same lambda serves calls without streaming, so here OnChunk may be unset.
          if (options.OnChunk) options.OnChunk(text);
        }
        choice.ReasoningContent += Str(At(*m, "thinking"));
        if (const json::value* calls = At(*m, "tool_calls"); calls && calls->is_array()) {
          for (const auto& call : calls->get_array()) {
            ToolCall tc;
            // The id is made up from the position, "call_1", "call_2" and so on, and starts again
            // with each answer.
            tc.Id = "call_" + std::to_string(choice.ToolCalls.size() + 1);
            if (const json::value* fn = At(call, "function")) {
              tc.Name = Str(At(*fn, "name"));
              const json::value* args = At(*fn, "arguments");
              // Arguments arrive here as an object, while ToolCall holds JSON text, so they are
              // serialised; a string is taken as it is and missing arguments become "{}".
              tc.Arguments = !args ? "{}" : args->is_string() ? Str(args) : orm::json::Serialize(*args);
            }
            choice.ToolCalls.push_back(std::move(tc));
          }
        }
      }
      // Tested after the message, because the closing object may carry text or calls too.
      // Returning false then ends the transfer without waiting for the connection to close.
      if (const json::value* d = At(v, "done"); d && d->is_bool() && d->get_bool()) {
        choice.StopReason = Str(At(v, "done_reason"));
        done = true;
        return false;
      }
      return true;
    });
    long status = 0;
    std::string error_body;
    utils::Error err = Post(cfg_, utils::WithoutTrailingSlashes(cfg_.BaseUrl) + "/api/chat", body,
                            [&](std::string_view d) { return lines.Feed(d); }, status, error_body,
                            options.Cancelled.get(), options.TimeoutMs);
    if (parse_error) return parse_error;
    if (err) return err;
    if (status != 200) return StatusError(status, error_body);
    // A last object without a line feed is still in the buffer. The result of Finish is ignored
    // because it is false both for a proper end and for bad data; the two tests below tell them
    // apart.
    if (!done) lines.Finish();
    if (parse_error) return parse_error;
    if (!done) return utils::Error("the Ollama server closed the answer before it ended");
    reply.Choices.push_back(std::move(choice));
    return {};
  }

  utils::Error Embed(const std::vector<std::string>& texts, std::vector<std::vector<double>>& out) const override {
    return PostEmbed(cfg_, "/api/embed", texts, [](const json::value& v, std::vector<std::vector<double>>& vecs) {
      const json::value* data = At(v, "embeddings");
      if (!data || !data->is_array()) return false;
      for (const auto& e : data->get_array()) vecs.push_back(Numbers(&e));
      return true;
    }, out);
  }

 private:
  json::object Body(const std::vector<ChatMessage>& messages, const CallOptions& o, bool stream) const {
    json::array msgs;
    for (const auto& m : messages) {
      for (const auto& p : m.Parts) {
        json::object out{{"role", OpenAIRole(m.Role)}};
        if (p.kind == ChatPart::Kind::Text) {
          out["content"] = p.Text;
        } else if (p.kind == ChatPart::Kind::Call) {
          json::error_code ec;
          // The reverse of the reading side: the stored text is parsed back, since Ollama takes
          // arguments as an object. Empty or unreadable text is sent as {}.
          json::value args = json::parse(p.Call.Arguments.empty() ? "{}" : p.Call.Arguments, ec);
          out["content"] = "";
          out["tool_calls"] = json::array{
              json::object{{"function", json::object{{"name", p.Call.Name}, {"arguments", ec ? json::object{} : args}}}}};
        } else {
          out["role"] = "tool";
          // Ties the result to the tool by its name, where the OpenAI form also sends the call's
          // id.
          out["tool_name"] = p.Response.Name;
          out["content"] = p.Response.Content;
        }
        msgs.push_back(std::move(out));
      }
    }
    json::object body{{"model", cfg_.Model}, {"messages", std::move(msgs)}, {"stream", stream}};
    if (!o.Tools.empty()) {
      json::array tools;
      ToolsSchema(o.Tools, tools);
      body["tools"] = std::move(tools);
    }
    json::object opts;
    if (o.Temperature > 0) opts["temperature"] = o.Temperature;
    if (const std::int64_t limit = AnswerLengthLimit(o)) opts["num_predict"] = limit;
    if (!o.Stop.empty()) {
      json::array stop;
      for (const auto& s : o.Stop) stop.push_back(json::string(s));
      opts["stop"] = std::move(stop);
    }
    // Ollama expects these settings in a nested object, which is left out when none is set.
    if (!opts.empty()) body["options"] = std::move(opts);
    return body;
  }

  ClientConfig cfg_;
};

}  // namespace

// Another status than 200 is no error here: the caller has to check status, and answer then holds
// the collected error body, whose length is limited in OnWrite. The call cannot be cancelled, but
// the default connect and silence limits apply.
utils::Error HttpJson(const std::string& method, const std::string& url, const std::string& body, long timeout_ms,
                      long& status, std::string& answer) {
  ClientConfig cfg = DefaultClientConfig();
  std::string whole, error_body;
  utils::Error err = Post(cfg, url, body, [&](std::string_view d) { return whole.append(d), true; }, status,
                          error_body, nullptr, timeout_ms, method.c_str());
  answer = status == 200 ? std::move(whole) : std::move(error_body);
  return err;
}

void SetDefaultModelTimeouts(long connect_ms, long idle_seconds) {
  g_connect_ms = connect_ms;
  g_idle_s = idle_seconds;
}

ClientConfig DefaultClientConfig() {
  ClientConfig c;
  c.ConnectTimeoutMs = g_connect_ms.load();
  c.IdleTimeoutSeconds = g_idle_s.load();
  return c;
}

// The smaller of the two limits that are set, 0 when neither is: MaxTokens 500 with MaxLength 200
// gives 200, MaxTokens 0 with MaxLength 200 also 200, and a negative value counts as unset.
std::int64_t AnswerLengthLimit(const CallOptions& o) {
  std::int64_t limit = o.MaxTokens >= 1 ? o.MaxTokens : 0;
  if (o.MaxLength > 0 && (limit == 0 || o.MaxLength < limit)) limit = o.MaxLength;
  return limit;
}

// Fails without a key and then leaves out untouched. An empty address or embedding model is filled
// in before the client takes over the configuration, which it does not change afterwards.
utils::Error NewOpenAIClient(ClientConfig config, std::unique_ptr<ModelClient>& out) {
  if (config.ApiKey.empty()) return utils::Error("missing the API key of the OpenAI-compatible model");
  if (config.BaseUrl.empty()) config.BaseUrl = "https://api.openai.com/v1";
  if (config.EmbeddingModel.empty()) config.EmbeddingModel = kOpenAIEmbeddingModel;
  out = std::make_unique<OpenAIClient>(std::move(config));
  return {};
}

// Needs no key, though Post would send one that is set; an empty address means a server on the
// same machine.
utils::Error NewOllamaClient(ClientConfig config, std::unique_ptr<ModelClient>& out) {
  if (config.BaseUrl.empty()) config.BaseUrl = "http://127.0.0.1:11434";
  if (config.EmbeddingModel.empty()) config.EmbeddingModel = kOllamaEmbeddingModel;
  out = std::make_unique<OllamaClient>(std::move(config));
  return {};
}

}  // namespace morvane::service::ai
