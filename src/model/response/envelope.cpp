#include "model/response/envelope.hpp"

#include <boost/json/serialize.hpp>
#include <charconv>
#include <cmath>

namespace morvane::response {
namespace json = boost::json;
namespace {

void WriteDouble(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[400];
  double magnitude = std::fabs(d);
  // Plain digits across the range people read as ordinary numbers; outside it
  // the shortest exponent form.
  auto format = (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) ? std::chars_format::fixed
                                                                             : std::chars_format::scientific;
  auto r = std::to_chars(buf, buf + sizeof buf, d, format);
  out.append(buf, r.ptr);
}

void Write(const json::value& v, std::string& out) {
  switch (v.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case json::kind::int64: out += std::to_string(v.get_int64()); break;
    case json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case json::kind::double_: WriteDouble(v.get_double(), out); break;
    case json::kind::string: out += json::serialize(v.get_string()); break;
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ',';
        first = false;
        Write(item, out);
      }
      out += ']';
      break;
    }
    case json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ',';
        first = false;
        out += json::serialize(kv.key());
        out += ':';
        Write(kv.value(), out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string WriteJson(const json::value& value) {
  std::string out;
  Write(value, out);
  return out;
}

std::string Envelope::Json() const {
  std::string out = "{\"ret\":" + std::to_string(body.Ret) + ",\"data\":";
  Write(body.Data, out);
  out += ",\"msg\":";
  out += json::serialize(json::string_view(body.Msg));
  out += '}';
  return out;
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
