/*
 * Sets response headers around a request and turns an escaped failure into an answer. SetCors
 * builds a cross-origin filter from the configuration, while Cors stamps its headers itself and
 * ends OPTIONS requests on the spot. RecoveryMiddleware hands web::Recovery a callback that logs a
 * masked dump and writes the 500 envelope.
 */
#include <boost/json/value.hpp>
#include <boost/stacktrace.hpp>

#include <chrono>
#include <cstdint>
#include <sstream>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "utils/mask.hpp"
#include "middleware/middleware.hpp"
#include "model/response/envelope.hpp"
#include "web/recovery.hpp"

namespace morvane::middleware {

std::string SetCors(web::Step& out) {
  web::CrossOriginConfig config;
  config.allow_all_origins = GlobalConfig.System.AllowAllOrigins;
  config.allow_origins = GlobalConfig.System.AllowOrigins;
  // The Jwt step reads its token from "x-jwt", a custom header that a browser sends to another
  // origin only when the preflight answer allows it.
  config.allow_headers = {"Origin", "Content-Length", "Content-Type", "x-jwt"};
  config.allow_credentials = false;
  config.max_age_seconds = 12 * 3600;
  return web::CrossOrigin(std::move(config), out);
}

// Judges the last path segment by the text after its last dot: "/v/a.b.mp4" gives "mp4" and
// passes, "/v.mp4/list" has no dot in "list" and fails.
bool IsMediaFile(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = last.substr(dot + 1);
  for (std::string_view media : {"flv", "mp4", "m3u8", "webm", "avi", "mov", "ogg", "mp3"}) {
    if (ext == media) return true;
  }
  return false;
}

web::Step Cors() {
  return web::Step("Cors", [](web::Context& c) {
    c.SetHeader("server", "Morvane");
    // HTTP dates are always in GMT; the text changes once a second.
    thread_local std::int64_t shown_second = -1;
    thread_local std::string shown;
    const std::int64_t second =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The starting -1 differs from the current time, so a thread's first request formats the text.
    // Both variables belong to the thread and need no lock.
    if (second != shown_second) {
      shown = web::HttpDate(second);
      shown_second = second;
    }
    c.SetHeader("date", shown);
    if (c.Method() == "OPTIONS") {
      c.SetHeader("Access-Control-Allow-Origin", "*");
      c.SetHeader("Access-Control-Allow-Headers", "*");
      c.SetHeader("Access-Control-Allow-Methods", "*");
      c.SetHeader("Cache-Control", "no-cache");
      c.Resp().body.clear();
      // A preflight names "x-jwt" without sending its value, so a token check running later would
      // refuse it; the abort ends the chain first.
      c.AbortWithStatus(204);
      return;
    }
    if (IsMediaFile(c.Path())) {
      c.SetHeader("Access-Control-Allow-Origin", "*");
      c.SetHeader("Access-Control-Allow-Headers", "*");
    }
  });
}

namespace {

// The request line and headers, without the body, secrets masked.
std::string RequestDump(const web::Context& c) {
  // The query is masked before it is joined, then MaskPath goes over the whole target. "HTTP/1.1"
  // is fixed text, not read from the request.
  std::string target(c.RawPath());
  if (!c.RawQuery().empty()) target += "?" + utils::MaskQuery(c.RawQuery());
  return c.Method() + " " + utils::MaskPath(target) + " HTTP/1.1\r\n" + utils::MaskedHeaderText(c.RequestHeaders());
}

}  // namespace

web::Step RecoveryMiddleware() {
  web::Step inner = web::Recovery([](web::Context& c, std::exception_ptr failure, bool broken) {
    std::string error = web::FailureText(failure);
    std::string dump = RequestDump(c);
    // With this flag set the failure is logged and no answer is written.
    if (broken) {
      if (GlobalLogger) GlobalLogger->Error(c.Path(), {{"error", error}, {"request", dump}});
      return;
    }
    std::ostringstream stack;
    stack << boost::stacktrace::stacktrace();
    if (GlobalLogger) {
      GlobalLogger->Error("[Recovery from panic]", {{"error", error}, {"request", dump}, {"stack", stack.str()}});
    }
    // The client gets this fixed message; the error text and the dump go to the log.
    response::Envelope e = response::Result(500, boost::json::value(""), "Internal Server Error");
    e.http_status = 500;
    response::Write(c, e);
  });
  return web::Step("RecoveryMiddleware", [inner](web::Context& c) { inner(c); });
}

web::Step TlsHandler() {
  return web::Step("TlsHandler", [](web::Context& c) {
    c.SetHeader(kFrameOptionsHeader, kFrameOptionsValue);
  });
}

}  // namespace morvane::middleware
