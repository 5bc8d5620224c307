#include "orm/json.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace morvane::orm::json {
namespace {

void WriteString(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Plain decimal for magnitudes from 1e-6 to 1e21 (so whole numbers carry no
// exponent), the shortest text that reads back to the same double.
void WriteDouble(std::string& out, double d) {
  if (!std::isfinite(d)) { out += "null"; return; }
  char buf[64];
  double a = std::fabs(d);
  auto fmt = (a == 0 || (a >= 1e-6 && a < 1e21)) ? std::chars_format::fixed : std::chars_format::scientific;
  auto r = std::to_chars(buf, buf + sizeof buf, d, fmt);
  out.append(buf, r.ptr);
}

void Write(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: WriteDouble(out, v.get_double()); break;
    case boost::json::kind::string: WriteString(out, std::string_view(v.get_string().data(), v.get_string().size())); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        Write(out, e);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ',';
        first = false;
        WriteString(out, std::string_view(kv.key().data(), kv.key().size()));
        out += ':';
        Write(out, kv.value());
      }
      out += '}';
      break;
    }
  }
}

const char* KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

}  // namespace

std::string Serialize(const boost::json::value& v) {
  std::string out;
  Write(out, v);
  return out;
}

boost::json::value Parse(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
  if (ec) throw std::invalid_argument(ec.message());
  return v;
}

void Mismatch(std::string_view want, const boost::json::value& got) {
  throw std::invalid_argument("cannot read a JSON " + std::string(KindName(got)) + " as " + std::string(want));
}

}  // namespace morvane::orm::json

namespace morvane::orm {

std::string ScanSourceText(const ScanSource& source) {
  struct V {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(std::string_view s) const { return std::string(s); }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(std::uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const {
      std::string out;
      json::Serialize(boost::json::value(d)).swap(out);
      return out;
    }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
  };
  return std::visit(V{}, source);
}

}  // namespace morvane::orm
