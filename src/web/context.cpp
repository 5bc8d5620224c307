/*
 * Carries one request and its answer through a chain of handlers. The constructor splits the
 * target, while the query table, the form and a body kept in a file are read on first use and
 * cached. Handlers run through Next and fill resp_ with a whole buffer, a stream or a WebSocket
 * upgrade. A StreamWriter hands over status and headers when it starts, so they must be set before
 * its first output; without a sink its bytes gather in resp_.body.
 */
#include "web/context.hpp"

#include <cctype>
#include <limits>

#include "web/engine.hpp"
#include "web/gzip.hpp"
#include "web/query_pairs.hpp"
#include "web/static_files.hpp"

namespace web {

namespace {
// Half of the largest value, so that the increments Next makes after an abort neither overflow nor
// bring the index back below the mark.
constexpr std::ptrdiff_t kAborted = std::numeric_limits<std::ptrdiff_t>::max() / 2;
// The most bytes of a streamed answer that are copied into resp.captured.
constexpr std::size_t kCaptureLimit = 64 * 1024;
const Values kNoValues;
}  // namespace

Context::Context(const Engine* engine, Request request) : engine_(engine), req_(std::move(request)) {
  // An answer usually carries half a dozen headers (server, date, CORS,
  // content type): room for them at once instead of growing the list on the way.
  resp_.headers.Reserve(8);
  // Read from req_, since the parameter has already been moved from. The target "/a%20b?x=1#f"
  // gives the raw path "/a%20b", the raw query "x=1" and the path "/a b".
  std::string_view target = req_.target;
  size_t q = target.find('?');
  raw_path_ = target.substr(0, q);
  if (q != std::string_view::npos) raw_query_ = target.substr(q + 1);
  // Fragments are never sent by clients; drop one all the same.
  raw_query_ = raw_query_.substr(0, raw_query_.find('#'));
  if (raw_path_.find('%') == std::string_view::npos) {
    path_.assign(raw_path_);
  } else if (auto decoded = PercentDecode(raw_path_, false)) {
    path_ = std::move(*decoded);
  } else {
    // A malformed escape does not refuse the request: the path stays as it was sent.
    path_.assign(raw_path_);
  }
}

Context::~Context() = default;

void Context::SetRequestHeader(std::string_view name, std::string_view value) { req_.headers.Set(name, value); }

// A body held in a file is loaded whole on the first call and kept, so later calls do not read the
// file again. SetBody ends the life of the view returned here.
std::string_view Context::Body() const {
  if (!req_.body_file) return req_.body;
  if (!body_loaded_) {
    body_loaded_ = true;
    loaded_body_ = req_.body_file->Read(0, static_cast<std::size_t>(req_.body_file->size()));
  }
  return loaded_body_;
}

// Drops everything derived from the old body, the file and the parsed form included, so that the
// next form call parses the new one. Pointers and references into the old form must not be used
// afterwards.
void Context::SetBody(std::string body) {
  req_.body = std::move(body);
  req_.body_file.reset();
  body_loaded_ = false;
  loaded_body_.clear();
  form_parsed_ = false;
  form_ = MultipartForm{};
  form_error_.clear();
}

std::string Context::ContentType() const { return ParseMediaType(GetHeader("Content-Type")).type; }

// The forwarding headers are read when there is no engine or its TrustsProxy accepts the peer;
// otherwise the peer address is the answer. X-Forwarded-For comes first, and its leftmost entry is
// taken: "a, b" gives "a". If that entry is blank, X-Real-IP is tried, then the peer address.
std::string Context::ClientIP() const {
  if (engine_ == nullptr || engine_->TrustsProxy(req_.peer_address)) {
    std::string_view xff = GetHeader("X-Forwarded-For");
    if (!xff.empty()) {
      std::string_view first = xff.substr(0, xff.find(','));
      while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
      while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
      if (!first.empty()) return std::string(first);
    }
    std::string_view real = GetHeader("X-Real-IP");
    while (!real.empty() && real.front() == ' ') real.remove_prefix(1);
    while (!real.empty() && real.back() == ' ') real.remove_suffix(1);
    if (!real.empty()) return std::string(real);
  }
  return req_.peer_address;
}

const std::string& Context::FullPath() const {
  // The method returns a reference, so a request without a full path needs an empty string that
  // outlives the call.
  static const std::string kNone;
  return full_path_ != nullptr ? *full_path_ : kNone;
}

// The first match wins. A missing parameter and an empty one look the same to the caller.
std::string_view Context::Param(std::string_view name) const {
  for (const auto& p : params_) {
    if (p.first == name) return p.second;
  }
  return {};
}

const Values& Context::QueryValues() const {
  // Once this table exists, Query looks keys up in it instead of scanning the raw query.
  if (!query_) query_ = ParseQuery(raw_query_);
  return *query_;
}

namespace {
std::optional<std::string> First(const Values& v, std::string_view key) {
  auto it = v.find(key);
  if (it == v.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}
std::vector<std::string> All(const Values& v, std::string_view key) {
  auto it = v.find(key);
  return it == v.end() ? std::vector<std::string>() : it->second;
}

// The first value of `key` in a raw query, read as ParseQuery reads it (pairs
// with a malformed escape skipped), without building the whole table.
std::optional<std::string> FirstInQuery(std::string_view raw, std::string_view key) {
  std::optional<std::string> found;
  ForEachQueryPair(raw, [&](std::string_view raw_key, std::string_view raw_value) {
    // A key without "%" or "+" has nothing to decode and is compared as it stands, which saves a
    // copy for each pair.
    if (raw_key.find_first_of("%+") == std::string_view::npos) {
      if (raw_key != key) return false;
    } else if (auto decoded = PercentDecode(raw_key, true); !decoded || *decoded != key) {
      return false;
    }
    // A value that does not decode leaves found empty, so the walk goes on to the next pair: in
    // "q=%zz&q=1" the key "q" gives "1".
    found = PercentDecode(raw_value, true);
    return found.has_value();
  });
  return found;
}
}  // namespace

std::optional<std::string> Context::Query(std::string_view key) const {
  if (query_) return First(*query_, key);
  return FirstInQuery(raw_query_, key);
}
std::vector<std::string> Context::QueryArray(std::string_view key) const { return All(QueryValues(), key); }

void Context::ParseFormOnce() const {
  if (form_parsed_) return;
  // Set before parsing, so a form that fails is not parsed again; its error stays in form_error_
  // until SetBody.
  form_parsed_ = true;
  MediaType mt = ParseMediaType(GetHeader("Content-Type"));
  if (mt.type == "application/x-www-form-urlencoded") {
    // Body() brings a body held in a file into memory here, whereas the multipart branch hands the
    // file itself to the parser.
    form_.values = ParseQuery(Body());
  } else if (mt.type == "multipart/form-data") {
    auto b = mt.params.find("boundary");
    if (b == mt.params.end()) {
      form_error_ = "no multipart boundary param in Content-Type";
    } else if (req_.body_file ? !ParseMultipart(req_.body_file, b->second, form_, form_error_)
                              : !ParseMultipart(req_.body, b->second, form_, form_error_, kMultipartValueMemory)) {
      // Drops the fields read before the error, so callers see either the complete form or none of
      // it.
      form_ = MultipartForm{};
    }
  }
}

std::optional<std::string> Context::PostForm(std::string_view key) const {
  ParseFormOnce();
  return First(form_.values, key);
}
std::vector<std::string> Context::PostFormArray(std::string_view key) const {
  ParseFormOnce();
  return All(form_.values, key);
}
const Values& Context::PostFormValues() const {
  ParseFormOnce();
  return form_.values;
}
// The pointer leads into form_ and holds until SetBody replaces the form.
const FormFile* Context::FormFileOf(std::string_view key) const {
  const auto* files = FormFiles(key);
  return files == nullptr || files->empty() ? nullptr : &files->front();
}
const std::vector<FormFile>* Context::FormFiles(std::string_view key) const {
  ParseFormOnce();
  auto it = form_.files.find(key);
  return it == form_.files.end() ? nullptr : &it->second;
}
const std::string& Context::FormError() const {
  ParseFormOnce();
  return form_error_;
}

// A handler may call Next itself to run the rest of the chain inside its own call. With three
// handlers, the first calling Next at index 0, the inner loop runs 1 and 2 and leaves the index at
// 3; back in the outer loop it becomes 4, so nothing runs twice.
void Context::Next() {
  if (chain_ == nullptr) return;
  ++index_;
  while (index_ >= 0 && index_ < static_cast<std::ptrdiff_t>(chain_->size())) {
    (*chain_)[static_cast<size_t>(index_)](*this);
    ++index_;
  }
}

// Stops the handlers that have not started. The current one runs on until it returns, and so do
// those waiting in their own Next.
void Context::Abort() { index_ = kAborted; }

void Context::AbortWithStatus(int status) {
  resp_.status = status;
  resp_.written = true;
  Abort();
}

// Compares with >= because Next still increments the index after the handler that aborted.
bool Context::IsAborted() const { return index_ >= kAborted; }

void Context::String(int status, std::string_view text) {
  Data(status, "text/plain; charset=utf-8", std::string(text));
}

void Context::Json(int status, std::string json_text) {
  Data(status, "application/json; charset=utf-8", std::move(json_text));
}

// Replaces a buffered answer set earlier: the last call before sending decides status, type and
// body.
void Context::Data(int status, std::string_view content_type, std::string bytes) {
  resp_.status = status;
  resp_.headers.Set("Content-Type", content_type);
  resp_.kind = Response::Kind::Buffer;
  resp_.body = std::move(bytes);
  resp_.written = true;
}

void Context::Redirect(int status, std::string_view location) {
  resp_.status = status;
  resp_.headers.Set("Location", location);
  resp_.kind = Response::Kind::Buffer;
  resp_.body.clear();
  resp_.written = true;
  // Only GET and HEAD get the short HTML page. The location is escaped for it, so "/a?x=1&y=2"
  // appears as "/a?x=1&amp;y=2", while the Location header keeps the text as given.
  if (Method() == "GET" || Method() == "HEAD") {
    std::string escaped;
    for (char ch : location) {
      switch (ch) {
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '&': escaped += "&amp;"; break;
        case '"': escaped += "&#34;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped.push_back(ch);
      }
    }
    const char* text = status == 301 ? "Moved Permanently" : status == 302 ? "Found"
                       : status == 307 ? "Temporary Redirect" : status == 308 ? "Permanent Redirect" : "See Other";
    resp_.headers.Set("Content-Type", "text/html; charset=utf-8");
    resp_.body = "<a href=\"" + escaped + "\">" + text + "</a>.\n\n";
  }
}

void Context::File(const std::string& path) {
  if (!ServeFilePath(*this, path, false)) String(404, "404 page not found");
}

std::string AttachmentDisposition(std::string_view filename) {
  bool ascii = true;
  // Control characters count as not plain, so a line break in a name is percent-encoded below
  // instead of ending the header line.
  for (unsigned char ch : filename) ascii = ascii && ch < 0x80 && ch >= 0x20;
  if (ascii) {
    std::string quoted;
    for (char ch : filename) {
      // Quotes and backslashes would end or alter the quoted string, so each gets a backslash:
      // a"b.txt becomes a\"b.txt.
      if (ch == '"' || ch == '\\') quoted.push_back('\\');
      quoted.push_back(ch);
    }
    return "attachment; filename=\"" + quoted + "\"";
  }
  std::string enc;
  static const char* kHex = "0123456789ABCDEF";
  // Works on the UTF-8 bytes, not on characters: "é.txt" becomes "%C3%A9.txt". The unsigned type
  // keeps bytes from 0x80 up valid for isalnum and as indexes into kHex.
  for (unsigned char ch : filename) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      enc.push_back(static_cast<char>(ch));
    } else {
      enc.push_back('%');
      enc.push_back(kHex[ch >> 4]);
      enc.push_back(kHex[ch & 15]);
    }
  }
  return "attachment; filename*=UTF-8''" + enc;
}

void Context::FileAttachment(const std::string& path, std::string_view filename) {
  SetHeader("Content-Disposition", AttachmentDisposition(filename));
  File(path);
}

// The first call fixes the status and makes the writer; later calls return the same writer and
// ignore their status. Nothing is sent yet, so headers can still be set.
StreamWriter& Context::Stream(int status) {
  if (!stream_) {
    resp_.status = status;
    resp_.written = true;
    resp_.kind = Response::Kind::Streamed;
    resp_.body.clear();
    // The length of a stream is not known in advance, and a value set earlier would be wrong.
    resp_.headers.Remove("Content-Length");
    stream_ = std::make_unique<StreamWriter>(*this);
  }
  return *stream_;
}

bool Context::IsWebSocketRequest() const {
  if (Method() != "GET") return false;
  std::string_view conn = GetHeader("Connection");
  bool upgrade = false;
  // Connection can list several options, so the word is looked for at each position: in
  // "keep-alive, Upgrade" it is found at 12. Adding 7 to i, rather than subtracting it from the
  // size, avoids wrapping round on short values.
  for (size_t i = 0; i + 7 <= conn.size(); ++i) {
    if (EqualsNoCase(conn.substr(i, 7), "upgrade")) upgrade = true;
  }
  return upgrade && EqualsNoCase(GetHeader("Upgrade"), "websocket") &&
         !GetHeader("Sec-WebSocket-Key").empty();
}

void Context::UpgradeWebSocket(std::function<void(std::shared_ptr<WebSocket>)> on_open) {
  if (!IsWebSocketRequest()) {
    String(400, "Bad Request: not a websocket handshake");
    return;
  }
  resp_.status = 101;
  resp_.written = true;
  resp_.kind = Response::Kind::Upgrade;
  // After the handshake the connection carries WebSocket frames, not a body that could have a
  // content encoding.
  resp_.compress = false;
  resp_.headers.Remove("Content-Encoding");
  resp_.on_upgrade = std::move(on_open);
}

// Accepts the handshake without a callback and leaves the message as the farewell. If the request
// was no handshake, the 400 answer stands and the message is dropped.
void Context::RefuseWebSocket(std::string message) {
  UpgradeWebSocket(nullptr);
  if (resp_.kind == Response::Kind::Upgrade) resp_.upgrade_farewell = std::move(message);
}

// Runs once per context, and StreamWriter::Start calls it just before the headers go out, after
// the handlers have set theirs.
void Context::ApplyFixedHeaders() {
  if (fixed_headers_applied_ || engine_ == nullptr) return;
  fixed_headers_applied_ = true;
  for (const auto& [name, value] : engine_->FixedHeaders()) resp_.headers.Set(name, value);
}

// ---- streamed answers ----

struct StreamWriter::Compressor {
  // One deflater serves the whole answer, so its pieces form a single compressed stream.
  Deflater deflater;
};

StreamWriter::StreamWriter(Context& c) : ctx_(c) {}
StreamWriter::~StreamWriter() = default;

void StreamWriter::Start() {
  if (started_) return;
  // Set before Begin, so a connection that fails here is not begun again by a later call. The
  // choice to compress is also made here once; changing resp.compress afterwards has no effect on
  // this stream.
  started_ = true;
  Response& resp = ctx_.resp_;
  if (resp.compress) gzip_ = std::make_unique<Compressor>();
  ctx_.ApplyFixedHeaders();
  if (ctx_.sink_ != nullptr && !ctx_.sink_->Begin(resp.status, resp.headers)) {
    throw ConnectionError("write: connection reset by peer");
  }
}

void StreamWriter::Write(std::string_view data) {
  if (finished_) return;
  Start();
  Response& resp = ctx_.resp_;
  // Captures the data before compression, and only up to the limit: with 65530 bytes held, a write
  // of 100 adds 6.
  if (resp.captured.size() < kCaptureLimit) {
    resp.captured.append(data.substr(0, kCaptureLimit - resp.captured.size()));
  }
  std::string out;
  if (gzip_) {
    gzip_->deflater.Write(data, out, true);
  } else {
    out.assign(data);
  }
  if (ctx_.sink_ == nullptr) {
    resp.body += out;  // no connection (tests): keep the bytes
    return;
  }
  // The deflater may give no bytes, and an empty piece is not passed on. A failed write throws,
  // which takes the handler out of its streaming loop.
  if (!out.empty() && !ctx_.sink_->Write(out)) throw ConnectionError("write: broken pipe");
}

void StreamWriter::SSEvent(std::string_view event, std::string_view data) {
  std::string text;
  if (!event.empty()) {
    text += "event:";
    text += event;
    text += "\n";
  }
  // Each line of the data needs its own "data:" field: the event "x" with "a\nb" gives "event:x",
  // "data:a", "data:b" and the blank line that ends the event. Empty data still gives one "data:"
  // line.
  while (true) {
    size_t nl = data.find('\n');
    text += "data:";
    text += data.substr(0, nl);
    text += "\n";
    if (nl == std::string_view::npos) break;
    data.remove_prefix(nl + 1);
  }
  text += "\n";
  // Defaults for handlers that chose no type; once the stream has started the headers are out and
  // a change would come too late.
  if (!ctx_.resp_.headers.Has("Content-Type") && !started_) {
    ctx_.resp_.headers.Set("Content-Type", "text/event-stream");
    ctx_.resp_.headers.Set("Cache-Control", "no-cache");
  }
  Write(text);
}

// Write holds nothing back itself, so only the status and headers can still be waiting.
void StreamWriter::Flush() { Start(); }

void StreamWriter::Finish() {
  if (finished_) return;
  // A stream that never wrote still has to send its status and headers.
  Start();
  finished_ = true;
  std::string out;
  // The deflater's closing bytes must go out before the sink is finished, or the client would get
  // a truncated stream.
  if (gzip_) gzip_->deflater.Finish(out);
  if (ctx_.sink_ == nullptr) {
    ctx_.resp_.body += out;
    return;
  }
  if (!out.empty() && !ctx_.sink_->Write(out)) throw ConnectionError("write: broken pipe");
  if (!ctx_.sink_->Finish()) throw ConnectionError("write: broken pipe");
}

}  // namespace web
