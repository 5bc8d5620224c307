/*
 * Builds an operation record around the rest of the chain and hands it to a queue. The request's
 * side is taken before c.Next() and the answer's side after it, so the step must come before the
 * handlers it records. Path, query, body and headers are masked here, whereas the response text is
 * left to the queue's writer.
 */
#include <chrono>
#include <map>
#include <utility>

#include "records/log.hpp"
#include "global/config.hpp"
#include "global/logger.hpp"
#include "utils/mask.hpp"
#include "middleware/middleware.hpp"
#include "middleware/record_queue.hpp"
#include "orm/json_writer.hpp"
#include "request_context/project.hpp"
#include "request_context/user_auth.hpp"
#include "request_context/client_address.hpp"
#include "utils/convert.hpp"

namespace morvane::middleware {

namespace {

// In bytes. A request body must declare less than this, while a response of exactly 10240 is still
// kept.
constexpr std::size_t kBodyLimit = 10240;

// The body text of a GET: its query's pairs as a JSON object with sorted names.
std::string GetBodyText(std::string_view raw_query) {
  std::optional<std::string> decoded = web::PercentDecode(raw_query, true);
  // A query that cannot be decoded is recorded like an empty one.
  if (!decoded || decoded->empty()) return "{}";
  std::map<std::string, std::string> pairs;
  size_t pos = 0;
  const std::string& q = *decoded;
  while (pos <= q.size()) {
    size_t amp = q.find('&', pos);
    std::string piece = q.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    pos = amp == std::string::npos ? q.size() + 1 : amp + 1;
    size_t eq = piece.find('=');
    // Pieces without "=" or with more than one are left out, and a repeated name keeps its last
    // value: "a=1&b&c=2=3&a=4" gives {"a":"4"}.
    if (eq == std::string::npos || piece.find('=', eq + 1) != std::string::npos) continue;
    pairs[piece.substr(0, eq)] = piece.substr(eq + 1);
  }
  // "<", ">" and "&" inside texts as Unicode escapes, as the record's readers expect.
  std::string out;
  {
    orm::json::Writer w(out, orm::json::Escaping::kHtml);
    w.BeginObject();
    for (const auto& [k, v] : pairs) {
      w.Key(k);
      w.String(v);
    }
    w.EndObject();
  }
  return out;
}

// One matching header is enough. The text is looked for within the value, so "attachment;
// filename=a.xls" counts.
bool LooksLikeDownload(const web::Headers& h) {
  auto has = [&h](std::string_view name, std::string_view part) { return web::Contains(h.Get(name), part); };
  return has("Pragma", "public") || has("Expires", "0") ||
         has("Cache-Control", "must-revalidate, post-check=0, pre-check=0") ||
         has("Content-Type", "application/force-download") || has("Content-Type", "application/octet-stream") ||
         has("Content-Type", "application/vnd.ms-excel") || has("Content-Type", "application/download") ||
         has("Content-Disposition", "attachment") || has("Content-Transfer-Encoding", "binary");
}

// Numbers the errors from 01, one line each, as in "Error #01: text", with a "Meta" line below
// those that carry one.
std::string ErrorText(const std::vector<web::Context::Error>& errors) {
  std::string out;
  for (size_t i = 0; i < errors.size(); ++i) {
    char num[24];
    std::snprintf(num, sizeof num, "%02zu", i + 1);
    out += "Error #";
    out += num;
    out += ": " + errors[i].text + "\n";
    if (!errors[i].meta.empty()) out += "     Meta: " + errors[i].meta + "\n";
  }
  return out;
}

// Cut to a column's width without splitting a UTF-8 character.
std::string Fit(std::string text, std::size_t width) {
  if (text.size() <= width) return text;
  // The width counts bytes. With width 4, "abcé" has 5 bytes and text[4] is the second byte of
  // "é", so the cut steps back to 3 and leaves "abc".
  size_t cut = width;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

// Tells MaskBody that the body comes from a settings change.
bool IsSettingsWrite(const web::Context& c) { return c.Method() != "GET" && web::Contains(c.Path(), "setting"); }

}  // namespace

web::Step Record() {
  return web::Step("Record", [](web::Context& c) {
    // Read on each request, so switching the setting takes effect without rebuilding the step.
    if (!GlobalConfig.System.LogOperationRecord) return;
    model::MiddleOperationRecord rec;
    std::string body;
    if (c.Method() == "GET") {
      body = GetBodyText(c.RawQuery());
    } else {
      if (c.Method() == "DELETE" && GlobalLogger) GlobalLogger->Info("c.Request.Method:DELETE");
      std::string_view length = c.GetHeader("Content-Length");
      // The body is kept on the word of the Content-Length header; without one the record's body
      // stays empty. A length that ParseId turns into 0 is accepted only when written exactly "0".
      if (!length.empty() && utils::ParseId(length) < kBodyLimit && (length == "0" || utils::ParseId(length) > 0)) {
        body.assign(c.Body());
      }
    }
    if (web::Contains(c.Path(), "/projects")) {
      std::string_view id = c.Param("id");
      std::optional<std::string> query_id = c.Query("id");
      // On project routes "id" is the project: the path parameter wins over the query, and 0
      // stands for neither.
      rec.ProjectId = !id.empty() ? utils::ParseId(id) : (query_id ? utils::ParseId(*query_id) : 0);
    } else {
      rec.ProjectId = request::GetProjectIDByContext(c);
    }
    rec.Ip = Fit(request::ClientAddress(c), 32);
    rec.Method = Fit(c.Method(), 16);
    rec.Path = utils::MaskPath(c.Path());
    rec.Query = utils::MaskQuery(c.RawQuery());
    rec.Body = utils::MaskBody(body, IsSettingsWrite(c));
    rec.Agent = Fit(std::string(c.GetHeader("User-Agent")), 256);
    // The caller and the headers as the request came: a sign-out forgets its
    // caller on the way.
    rec.RequestHeader = utils::MaskedHeaderText(c.RequestHeaders());
    // Stays 0 when no earlier step has signed a caller in.
    rec.UserID = c.GetOr(request::kCtxUserId, 0);

    auto start = std::chrono::steady_clock::now();
    // Runs the remaining steps inside this call, so the answer is complete when it returns and the
    // latency covers those steps alone.
    c.Next();
    auto latency = std::chrono::steady_clock::now() - start;

    rec.ErrorMessage = Fit(ErrorText(c.Errors()), 512);
    const web::Response& resp = c.Resp();
    rec.Status = resp.status;
    rec.Latency = std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count();
    rec.ResponseHeader = utils::MaskedHeaderText(resp.headers);
    // A streamed answer has its text in captured rather than in body.
    const std::string& out = resp.kind == web::Response::Kind::Streamed ? resp.captured : resp.body;
    // Checked first, so that an answer on such a path is replaced whole, whatever its size or
    // headers.
    if (utils::IsAccessTokenPath(c.Path())) {
      rec.Response = std::string(utils::kMask);
    } else if (!LooksLikeDownload(resp.headers) && out.size() <= kBodyLimit) {
      rec.Response = out;  // masked by the queue's writer
    } else {
      // Stands in for downloads and for answers over the limit.
      rec.Response = "{}";
    }
    // Cut only after MaskPath has seen the full path, so that masking never works on a half-cut
    // secret.
    rec.Path = Fit(rec.Path, 256);
    QueueOperationRecord(std::move(rec));
  });
}

}  // namespace morvane::middleware
