#pragma once

// The answer envelope of the REST API, {"ret", "data", "msg"} in this order, and
// the writers that make one. A handler returns exactly one envelope; the web
// engine writes it with its HTTP status and kContentType.

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace morvane::response {

inline constexpr std::string_view kContentType = "application/json; charset=utf-8";

// Result codes.
inline constexpr std::int64_t kRetOk = 200;
inline constexpr std::int64_t kRetFail = 500;
inline constexpr std::int64_t kRetInvalid = 104;
inline constexpr std::int64_t kRetUnAuth = 401;
inline constexpr std::int64_t kRetNotFound = 404;

// A translation key to its text in the answer's language; a missing key gives "".
using Translate = std::function<std::string(std::string_view key)>;

struct WrapCommon {
  std::int64_t Ret = 0;
  boost::json::value Data;
  std::string Msg;
};

struct Envelope {
  int http_status = 200;
  WrapCommon body;

  // The body as JSON text; whole numbers are never written with an exponent.
  std::string Json() const;
};

// {ret, data, msg} with HTTP 200.
Envelope Result(std::int64_t ret, boost::json::value data, std::string msg);
// ret 200, data {}, msg the translation of "Ok".
Envelope Ok(const Translate& translate);
Envelope OkWithData(boost::json::value data, const Translate& translate);
// ret 500, data {}, msg the translation of "ServerError".
Envelope Fail(const Translate& translate);
// ret 500, data {}, msg as given (already translated by the caller).
Envelope FailWithMessage(std::string msg);
// HTTP 401, ret 401.
Envelope FailWithUnAuth(boost::json::value data, std::string msg);
// HTTP 404, ret 404, data null.
Envelope FailWithNotFound(std::string msg);

}  // namespace morvane::response
