#pragma once

// The request context: one request on its way through a chain of steps, and the
// answer that the steps build. It holds no networking types, so that handlers,
// middleware and request binding compile without the HTTP library.
//
// What binding reads (all re-readable, any number of times, by any step):
//   Body()                 the raw request body bytes (SetBody replaces them); a body
//                          that the server kept in a temporary file is read into memory
//                          at the first call, so readers of large bodies (uploads) use
//                          BodySize(), BodyInFile() and the form accessors instead;
//   ContentType()          the media type in lower case without parameters
//                          ("application/json"); GetHeader("Content-Type") is the whole header;
//   Query(k)               first value of a query key: nullopt when absent, "" when the key
//                          stands without a value ("?a=" or "?a"); QueryArray(k) all values;
//                          QueryValues() every key;
//   PostForm(k), PostFormArray(k), PostFormValues()
//                          fields of a URL-encoded or multipart body, same absent/empty rule;
//   FormFileOf(k), FormFiles(k)
//                          uploaded files of a multipart body (the server accepts multipart
//                          bodies up to its multipart limit, 32 MiB by default); a file of a
//                          body kept in a temporary file stays there (FormFile::SaveTo copies
//                          it out); FormError() tells why a body that claims to be a form
//                          could not be read;
//   Param(k), Params()     path parameters of the matched route (":id", "*rest" with its
//                          leading slash), percent-decoded;
//   Get(key), Set(key, v)  values that earlier steps stored, under keys that carry
//                          their value type (ContextKey<T>).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "web/context_key.hpp"
#include "web/context_values.hpp"
#include "web/form.hpp"
#include "web/headers.hpp"

namespace web {

class Context;
class Engine;
class WebSocket;

using HandlerFunc = std::function<void(Context&)>;

// One step of a chain (a middleware or a handler). A named step's identity is
// its name: two steps of one name are the same step wherever they were made, so
// a middleware made twice by the code that builds the groups still runs once
// per request. An unnamed step is the same only as its own copies. A chain never
// holds the same step twice.
class Step {
 public:
  Step() = default;
  Step(std::string name, HandlerFunc fn)
      : fn_(std::make_shared<const HandlerFunc>(std::move(fn))), name_(std::move(name)) {}
  Step(HandlerFunc fn) : Step("", std::move(fn)) {}  // NOLINT: a lambda is a step

  const std::string& name() const { return name_; }
  bool SameAs(const Step& other) const {
    return fn_ == other.fn_ || (!name_.empty() && name_ == other.name_);
  }
  explicit operator bool() const { return fn_ != nullptr; }
  void operator()(Context& c) const { (*fn_)(c); }

 private:
  std::shared_ptr<const HandlerFunc> fn_;
  std::string name_;
};
using Chain = std::vector<Step>;

// The request as the server read it.
struct Request {
  std::string method = "GET";
  std::string target = "/";  // as sent: escaped path and query
  Headers headers;
  std::string body;
  // The body when the server kept it in a temporary file (`body` is empty then).
  std::shared_ptr<const BodyFile> body_file;
  std::string peer_address;  // the connection's peer, never taken from a header
  unsigned short peer_port = 0;
  bool tls = false;
};

// Thrown by stream writes when the client's connection is gone.
class ConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where streamed output goes; the server implements it per connection.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Sends the status line and headers of a chunked answer.
  virtual bool Begin(int status, const Headers& headers) = 0;
  virtual bool Write(std::string_view data) = 0;
  virtual bool Finish() = 0;
};

struct FileBody {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The answer that the steps build; the server writes it after the chain.
struct Response {
  enum class Kind { Buffer, File, Streamed, Upgrade };
  int status = 200;
  Headers headers;
  std::string body;  // Buffer: the uncompressed body
  Kind kind = Kind::Buffer;
  FileBody file;
  bool written = false;   // a step fixed the status (and maybe a body)
  bool compress = false;  // the gzip filter asked for compression
  std::string captured;   // the first bytes of a streamed answer, for records
  std::function<void(std::shared_ptr<WebSocket>)> on_upgrade;
  // Upgrade without an open handler: this one text message, then the close.
  std::string upgrade_farewell;
};

// Writes a chunked answer piece by piece (downloads of unknown length,
// server-sent events). Write throws ConnectionError when the client is gone.
class StreamWriter {
 public:
  explicit StreamWriter(Context& c);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  void Write(std::string_view data);
  // One server-sent event: "event: name\ndata: line\n...\n\n" ("event" left out when empty).
  void SSEvent(std::string_view event, std::string_view data);
  void Flush();
  void Finish();

 private:
  friend class Context;
  void Start();
  Context& ctx_;
  bool started_ = false;
  bool finished_ = false;
  struct Compressor;
  std::unique_ptr<Compressor> gzip_;
  std::string pending_;
};

// The "Content-Disposition" value of a download under the file name: the
// quoted name (backslashes and double quotes escaped) for a name of printable
// ASCII, else "attachment; filename*=UTF-8''" and the percent-encoded name.
std::string AttachmentDisposition(std::string_view filename);

class Context {
 public:
  Context(const Engine* engine, Request request);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // ---- request ----
  const std::string& Method() const { return req_.method; }
  const std::string& Target() const { return req_.target; }
  const std::string& Path() const { return path_; }  // percent-decoded
  std::string_view RawPath() const { return raw_path_; }
  std::string_view RawQuery() const { return raw_query_; }
  const Headers& RequestHeaders() const { return req_.headers; }
  std::string_view GetHeader(std::string_view name) const { return req_.headers.Get(name); }
  void SetRequestHeader(std::string_view name, std::string_view value);
  std::string_view Body() const;
  // The body's length, without reading a body kept in a temporary file.
  std::uint64_t BodySize() const { return req_.body_file ? req_.body_file->size() : req_.body.size(); }
  // The temporary file that holds the body; null when the body is in memory.
  const std::shared_ptr<const BodyFile>& BodyInFile() const { return req_.body_file; }
  void SetBody(std::string body);
  std::string ContentType() const;
  bool IsTls() const { return req_.tls; }
  // The connection's peer address; never read from a header.
  const std::string& RemoteIP() const { return req_.peer_address; }
  // The client's address as forwarding headers tell it: the first address of
  // "X-Forwarded-For", else "X-Real-IP", else the peer, when the engine trusts the
  // peer as a proxy (by default every peer).
  std::string ClientIP() const;
  // The matched route pattern ("/api/v2/projects/:id"); empty for unknown paths.
  const std::string& FullPath() const;

  std::string_view Param(std::string_view name) const;
  std::span<const std::pair<std::string, std::string>> Params() const { return params_.view(); }

  std::optional<std::string> Query(std::string_view key) const;
  std::vector<std::string> QueryArray(std::string_view key) const;
  const Values& QueryValues() const;

  std::optional<std::string> PostForm(std::string_view key) const;
  std::vector<std::string> PostFormArray(std::string_view key) const;
  const Values& PostFormValues() const;
  const FormFile* FormFileOf(std::string_view key) const;
  const std::vector<FormFile>* FormFiles(std::string_view key) const;
  const std::string& FormError() const;

  // ---- values stored by steps ----
  // Each value is stored under a key object that fixes its type (see ContextKey),
  // so a value stored as one type is never read back as another.
  template <class T>
  void Set(const ContextKey<T>& key, std::type_identity_t<T> value) {
    values_.Set(key.name(), std::move(value));
  }
  // The value stored under the key; null when none was stored. A value of another
  // type under the same name means two keys share a name, and throws.
  template <class T>
  const T* Get(const ContextKey<T>& key) const {
    bool type_ok = true;
    const T* value = values_.Get<T>(key.name(), type_ok);
    if (!type_ok) throw std::logic_error("context key \"" + std::string(key.name()) + "\" holds another type");
    return value;
  }
  // The stored value, or `fallback` when none was stored.
  template <class T>
  T GetOr(const ContextKey<T>& key, std::type_identity_t<T> fallback) const {
    const T* value = Get(key);
    return value != nullptr ? *value : fallback;
  }
  template <class T>
  bool Has(const ContextKey<T>& key) const {
    return Get(key) != nullptr;
  }
  template <class T>
  void Erase(const ContextKey<T>& key) {
    values_.Erase(key.name());
  }

  // ---- chain ----
  // Runs the remaining steps; returns when they are done. A step that does not
  // call Next is followed by the next step all the same, unless it aborts.
  void Next();
  void Abort();
  void AbortWithStatus(int status);
  bool IsAborted() const;

  // Failures noted by steps (for operation records and logs).
  struct Error {
    std::string text;
    std::string meta;
  };
  void AddError(std::string text, std::string meta = {}) { errors_.push_back({std::move(text), std::move(meta)}); }
  const std::vector<Error>& Errors() const { return errors_; }

  // ---- answer ----
  Response& Resp() { return resp_; }
  const Response& Resp() const { return resp_; }
  int Status() const { return resp_.status; }
  void SetStatus(int status) { resp_.status = status; }
  void SetHeader(std::string_view name, std::string_view value) { resp_.headers.Set(name, value); }
  void AddHeader(std::string_view name, std::string_view value) { resp_.headers.Add(name, value); }
  bool Written() const { return resp_.written; }

  void String(int status, std::string_view text);
  void Json(int status, std::string json_text);
  void Data(int status, std::string_view content_type, std::string bytes);
  // A redirect: the Location header, and for GET and HEAD a short HTML body with
  // the link, so that a client that does not follow it still shows the target.
  void Redirect(int status, std::string_view location);
  // Serves a file with content type, ranges and conditional requests.
  void File(const std::string& path);
  // A download: the file with "Content-Disposition: attachment; filename=...".
  void FileAttachment(const std::string& path, std::string_view filename);
  // Starts a chunked answer; the writer sends the headers at its first write.
  StreamWriter& Stream(int status);

  // ---- websocket ----
  bool IsWebSocketRequest() const;
  // Answers with the websocket handshake after the chain; on_open then runs on a
  // thread of its own with the open connection, so it may block (reading it). A request that is not a websocket
  // handshake is answered 400.
  void UpgradeWebSocket(std::function<void(std::shared_ptr<WebSocket>)> on_open);
  // Answers with the websocket handshake after the chain, then sends the one
  // text message and closes the connection, all on the server's loop: a
  // refused connection holds no thread. A request that is not a websocket
  // handshake is answered 400.
  void RefuseWebSocket(std::string message);

  const Engine* engine() const { return engine_; }
  // The server sets where streamed output goes.
  void SetStreamSink(StreamSink* sink) { sink_ = sink; }
  StreamSink* stream_sink() const { return sink_; }
  // Headers that every answer gets (the engine's fixed headers); applied once.
  void ApplyFixedHeaders();

 private:
  friend class Engine;
  friend class StreamWriter;
  void ParseFormOnce() const;

  const Engine* engine_;
  Request req_;
  mutable bool body_loaded_ = false;  // a body of body_file read into loaded_body_
  mutable std::string loaded_body_;
  std::string path_;
  std::string_view raw_path_;   // in req_.target, which never changes
  std::string_view raw_query_;  // in req_.target
  const std::string* full_path_ = nullptr;  // the matched route's pattern, kept by the engine
  PathParams params_;
  mutable std::optional<Values> query_;
  mutable bool form_parsed_ = false;
  mutable MultipartForm form_;
  mutable std::string form_error_;
  ValueStore values_;
  const Chain* chain_ = nullptr;
  std::ptrdiff_t index_ = -1;
  std::vector<Error> errors_;
  Response resp_;
  bool fixed_headers_applied_ = false;
  StreamSink* sink_ = nullptr;
  std::unique_ptr<StreamWriter> stream_;
};

}  // namespace web
