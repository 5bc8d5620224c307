#pragma once

// The answer envelope of the REST API, {"ret", "data", "msg"} in this order, and
// the writers that make one. A handler returns exactly one envelope; the web
// engine writes it with its HTTP status and kContentType.

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "model/response/translator.hpp"
#include "utils/error.hpp"

namespace web {
class Context;
}
namespace morvane::orm::json {
class Writer;
}

namespace morvane::response {

inline constexpr std::string_view kContentType = "application/json; charset=utf-8";

// Result codes (the failures' codes are those that utils::Error carries).
inline constexpr std::int64_t kRetOk = 200;
inline constexpr std::int64_t kRetFail = utils::Error::kRetFail;
inline constexpr std::int64_t kRetInvalid = utils::Error::kRetInvalid;
inline constexpr std::int64_t kRetUnAuth = utils::Error::kRetUnAuth;
inline constexpr std::int64_t kRetNotFound = utils::Error::kRetNotFound;
inline constexpr std::int64_t kRetTooMany = utils::Error::kRetTooMany;

struct WrapCommon {
  std::int64_t Ret = 0;
  boost::json::value Data;
  std::string Msg;
};

struct Envelope {
  int http_status = 200;
  WrapCommon body;
  // The whole body, already written as JSON text when its data was written
  // straight from the records (OkWithWritten); body.Data is then null.
  std::string written;

  // The body as JSON text; whole numbers are never written with an exponent.
  std::string Json() const;
};

// {ret, data, msg} with HTTP 200.
Envelope Result(std::int64_t ret, boost::json::value data, std::string msg);
// ret 200, data {}, msg the translation of "Ok".
Envelope Ok(const Translator& translate);
Envelope OkWithData(boost::json::value data, const Translator& translate);
// As OkWithData, with the data written by `data` (one JSON value) into the
// body's text, which is written in one pass without a value tree.
Envelope OkWithWritten(const std::function<void(orm::json::Writer&)>& data, const Translator& translate);
// {ret, data, msg} with HTTP 200, the data written by `data` (one JSON value).
Envelope ResultWritten(std::int64_t ret, const std::function<void(orm::json::Writer&)>& data, std::string msg);
// ret 500, data {}, msg the translation of "ServerError".
Envelope Fail(const Translator& translate);
// ret 500, data {}, msg as given (already translated by the caller).
Envelope FailWithMessage(std::string msg);
// HTTP 401, ret 401.
Envelope FailWithUnAuth(boost::json::value data, std::string msg);
// HTTP 404, ret 404, data null.
Envelope FailWithNotFound(std::string msg);

// The answer to a failure: its ret code (500 unless it carries another), its data
// ({} unless it carries some) and its message in the translator's language
// (Translator::Message). ret 401 and 404 answer with their HTTP status as
// FailWithUnAuth and FailWithNotFound do (404 with data null), and ret 429
// with HTTP 429. A success given
// here is a programming fault and answers as Fail.
Envelope Failure(const utils::Error& error, const Translator& translate);

// Writes the envelope as the request's answer (status, content type, body).
void Write(web::Context& c, const Envelope& envelope);
// The same, moving a body already written into the answer.
void Write(web::Context& c, Envelope&& envelope);

}  // namespace morvane::response
