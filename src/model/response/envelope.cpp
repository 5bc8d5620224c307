#include "model/response/envelope.hpp"

#include "orm/json.hpp"

namespace morvane::response {
namespace json = boost::json;
std::string Envelope::Json() const {
  json::object out;
  out["ret"] = body.Ret;
  out["data"] = body.Data;
  out["msg"] = body.Msg;
  return orm::json::Serialize(out);
}

Envelope Result(std::int64_t ret, json::value data, std::string msg) {
  return Envelope{200, WrapCommon{ret, std::move(data), std::move(msg)}};
}

Envelope Ok(const Translate& translate) { return Result(kRetOk, json::object(), translate("Ok")); }

Envelope OkWithData(json::value data, const Translate& translate) {
  return Result(kRetOk, std::move(data), translate("Ok"));
}

Envelope Fail(const Translate& translate) { return Result(kRetFail, json::object(), translate("ServerError")); }

Envelope FailWithMessage(std::string msg) { return Result(kRetFail, json::object(), std::move(msg)); }

Envelope FailWithUnAuth(json::value data, std::string msg) {
  return Envelope{401, WrapCommon{kRetUnAuth, std::move(data), std::move(msg)}};
}

Envelope FailWithNotFound(std::string msg) {
  return Envelope{404, WrapCommon{kRetNotFound, nullptr, std::move(msg)}};
}

}  // namespace morvane::response
