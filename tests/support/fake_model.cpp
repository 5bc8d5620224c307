/*
 * Plays a chat and embedding service with one request per connection. Serve parses the request
 * with ReadRequest, which FakeChroma uses too, and answers embeddings at once; a chat request
 * takes the front of the script and goes to the writer for the protocol. mu_ guards the script and
 * the request list and is held just for that hand-over, so a slow or streaming reply does not
 * block Script or Requests. Scripted replies are used up in order, so a test queues them before
 * the requests they are meant for.
 */
#include "support/fake_model.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace morvane::test {

namespace json = boost::json;

namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// No Content-Length is sent: the body ends when the connection closes, which lets a reply be
// written piece by piece.
std::string Head(int status, const char* type) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type + "\r\nConnection: close\r\n\r\n";
}

// A unit vector of 64 numbers: each word (a run of ASCII letters and digits,
// lower-cased) and each other character adds one to the place of its hash, so
// texts that share words lie near each other.
json::array WordVector(const std::string& text) {
  std::vector<double> v(64, 0.0);
  auto add = [&v](const std::string& token) {
    // The hash is computed here with wrapping unsigned arithmetic, so a token lands in the same
    // place on each run. Different tokens may share a place.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : token) h = (h ^ c) * 16777619u;
    v[h % v.size()] += 1;
  };
  std::string word;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // ASCII spaces and punctuation just end the word and add nothing themselves: "Hi, you" gives
      // the tokens "hi" and "you".
      if (std::isalnum(c)) word += static_cast<char>(std::tolower(c));
      else if (!word.empty()) add(word), word.clear();
      ++i;
      continue;
    }
    if (!word.empty()) add(word), word.clear();
    // Takes a whole UTF-8 character: bytes of the form 10xxxxxx continue it, so the two bytes of
    // "é" make one token.
    size_t j = i + 1;
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    add(text.substr(i, j - i));
    i = j;
  }
  if (!word.empty()) add(word);
  // Two places holding 1 give norm 2 and become about 0.707 each; an empty text stays all zeros
  // instead of dividing by zero.
  double norm = 0;
  for (double x : v) norm += x * x;
  json::array out;
  for (double x : v) out.push_back(norm > 0 ? x / std::sqrt(norm) : 0.0);
  return out;
}

}  // namespace

std::string FakeModelRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (Lower(k) == Lower(name)) return v;
  }
  return "";
}

// peer_ is the last member, so the mutex, script and request list that Serve uses are built before
// it and destroyed after it.
FakeModel::FakeModel(Protocol protocol)
    : protocol_(protocol), peer_([this](PeerConnection& c) { Serve(c); }) {}

void FakeModel::Script(FakeModelReply reply) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(reply));
}

std::vector<FakeModelRequest> FakeModel::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::string FakeModel::BaseUrl() const {
  return "http://" + peer_.address() + (protocol_ == Protocol::OpenAI ? "/v1" : "");
}

bool ReadRequest(PeerConnection& conn, FakeModelRequest& req) {
  std::string line;
  if (!conn.ReadLine(line)) return false;
  {
    auto sp1 = line.find(' ');
    auto sp2 = line.find(' ', sp1 + 1);
    req.method = line.substr(0, sp1);
    req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  }
  size_t length = 0;
  while (conn.ReadLine(line)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    req.headers.emplace_back(line.substr(0, colon), value);
    if (Lower(line.substr(0, colon)) == "content-length") length = std::stoul(value);
  }
  if (length) conn.ReadBytes(length, req.body);
  json::error_code ec;
  // With an error code the parser reports bad text instead of throwing. An empty body, as a GET
  // usually has, is an error too and ends as null.
  req.json = json::parse(req.body, ec);
  if (ec) req.json = nullptr;
  return true;
}

void FakeModel::Serve(PeerConnection& conn) {
  FakeModelRequest req;
  if (!ReadRequest(conn, req)) return;
  bool stream = false;
  if (req.json.is_object()) {
    if (const auto* s = req.json.as_object().if_contains("stream"); s && s->is_bool()) stream = s->get_bool();
  }
  // Matches both "/embeddings" and "/api/embed", ahead of the script, so embedding calls do not
  // use up a chat reply.
  if (req.path.find("embed") != std::string::npos) {
    // Embeddings take no scripted reply.
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    json::array vectors;
    size_t n = 0;
    if (req.json.is_object()) {
      if (const auto* in = req.json.as_object().if_contains("input"); in && in->is_array()) {
        for (const auto& t : in->as_array()) {
          // An input that is not a string counts as empty text, so vectors and inputs stay
          // aligned. Without word embeddings, "Hi" gives [2, 72].
          std::string text = t.is_string() ? std::string(t.as_string()) : "";
          if (word_embeddings_) {
            vectors.push_back(WordVector(text));
          } else {
            vectors.push_back(
                json::array{static_cast<double>(text.size()), text.empty() ? 0.0 : static_cast<double>(text[0])});
          }
          ++n;
        }
      }
    }
    json::value body;
    if (protocol_ == Protocol::Ollama) {
      body = json::object{{"embeddings", vectors}};
    } else {
      json::array data;
      for (size_t i = 0; i < n; ++i) data.push_back(json::object{{"embedding", vectors[i]}, {"index", i}});
      body = json::object{{"data", data}};
    }
    conn.Write(Head(200, "application/json") + json::serialize(body));
    return;
  }
  FakeModelReply reply = FakeModelReply::Text({"ok"});
  {
    // One lock covers both steps, so with several connections the order of the recorded chat
    // requests is also the order in which they took their replies.
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    if (!script_.empty()) {
      reply = std::move(script_.front());
      script_.pop_front();
    }
  }
  if (reply.kind == FakeModelReply::Kind::Status) {
    conn.Write("HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
    return;
  }
  // The wait happens outside the lock. No branch below tests for Slow, so after the delay the
  // chunks go out as plain text.
  if (reply.kind == FakeModelReply::Kind::Slow) {
    std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
  }
  if (protocol_ == Protocol::OpenAI) StreamOpenAI(conn, reply, stream);
  else StreamOllama(conn, reply, stream);
}

void FakeModel::StreamOpenAI(PeerConnection& conn, const FakeModelReply& r, bool stream) {
  using Kind = FakeModelReply::Kind;
  if (!stream) {
    json::object message{{"role", "assistant"}, {"content", ""}};
    std::string text;
    for (const auto& c : r.chunks) text += c;
    message["content"] = text;
    if (r.kind == Kind::ToolCall) {
      message["tool_calls"] = json::array{json::object{
          {"id", r.tool_id}, {"type", "function"}, {"function", {{"name", r.tool_name}, {"arguments", r.tool_args}}}}};
    }
    json::object body{{"choices", json::array{json::object{{"message", message}, {"finish_reason", "stop"}}}}};
    if (r.kind == Kind::EmptyChoices) body["choices"] = json::array{};
    if (r.kind == Kind::Malformed) {
      conn.Write(Head(200, "application/json") + "{\"choices\": [");
      return;
    }
    conn.Write(Head(200, "application/json") + json::serialize(body));
    return;
  }
  conn.Write(Head(200, "text/event-stream"));
  auto data = [&conn](const json::value& v) { return conn.Write("data: " + json::serialize(v) + "\n\n"); };
  // A null finish is written as a JSON null, not left out; it marks a piece that is not the last.
  auto delta = [](json::object d, const char* finish) {
    json::object choice{{"index", 0}, {"delta", std::move(d)}};
    choice["finish_reason"] = finish ? json::value(finish) : json::value(nullptr);
    return json::object{{"choices", json::array{choice}}};
  };
  if (r.kind == Kind::Malformed) {
    conn.Write("data: {\"choices\": [ {\"delta\": \n\n");
    return;
  }
  if (r.kind == Kind::EmptyChoices) {
    data(json::object{{"choices", json::array{}}});
    conn.Write("data: [DONE]\n\n");
    return;
  }
  for (const auto& c : r.chunks) {
    // A failed write ends the reply, so a client that has hung up does not keep this loop going.
    if (!data(delta(json::object{{"content", c}}, nullptr))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Leaves out both the finish_reason and "[DONE]", the two signs by which a client knows that the
  // text is complete.
  if (r.kind == Kind::CloseMidStream) return;
  if (r.kind == Kind::ToolCall) {
    // The call in two pieces, as services send it.
    std::string half = r.tool_args.substr(0, r.tool_args.size() / 2);
    // For the arguments {"a":1} the pieces are {"a and ":1}. The id and name come with the first
    // piece; the shared index 0 ties the second to it.
    data(delta(json::object{{"tool_calls", json::array{json::object{
                                               {"index", 0},
                                               {"id", r.tool_id},
                                               {"type", "function"},
                                               {"function", {{"name", r.tool_name}, {"arguments", half}}}}}}},
               nullptr));
    data(delta(json::object{{"tool_calls",
                             json::array{json::object{{"index", 0},
                                                      {"function", {{"arguments", r.tool_args.substr(half.size())}}}}}}},
               nullptr));
    data(delta(json::object{}, "tool_calls"));
  } else {
    data(delta(json::object{}, "stop"));
  }
  conn.Write("data: [DONE]\n\n");
}

// Writes one JSON object per line, whatever the stream flag says.
void FakeModel::StreamOllama(PeerConnection& conn, const FakeModelReply& r, bool /*stream*/) {
  using Kind = FakeModelReply::Kind;
  conn.Write(Head(200, "application/x-ndjson"));
  auto line = [&conn](const json::value& v) { return conn.Write(json::serialize(v) + "\n"); };
  if (r.kind == Kind::Malformed) {
    conn.Write("{\"message\": {\n");
    return;
  }
  for (const auto& c : r.chunks) {
    if (!line(json::object{{"message", {{"role", "assistant"}, {"content", c}}}, {"done", false}})) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (r.kind == Kind::CloseMidStream) return;
  if (r.kind == Kind::ToolCall) {
    json::error_code ec;
    // Ollama carries the arguments as a JSON object, not as text like the OpenAI form, so
    // tool_args is parsed first; text that does not parse becomes {}.
    json::value args = json::parse(r.tool_args, ec);
    line(json::object{{"message",
                       {{"role", "assistant"},
                        {"content", ""},
                        {"tool_calls", json::array{json::object{
                                           {"function", {{"name", r.tool_name}, {"arguments", ec ? json::object{} : args}}}}}}}},
                      {"done", false}});
  }
  // The line with "done" true marks the end, after a tool call as well as after text.
  line(json::object{{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}, {"done_reason", "stop"}});
}

}  // namespace morvane::test
