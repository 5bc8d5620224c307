#include "orm/json.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <cstring>

namespace morvane::orm::json {

namespace {

// Whether any of the 8 bytes of `w` needs an escape: below 0x20, '"' or '\\'.
// Bytes from 0x80 up (UTF-8 sequences) never do.
inline bool NeedsEscape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
  // A byte is zero in `x` exactly when (x - 1) borrows into its high bit
  // while x's own high bit is clear; the same test on w - 0x20 finds bytes
  // below 0x20. Bytes with the high bit set are masked out by ~w.
  const std::uint64_t low = (w - kOnes * 0x20) & ~w;
  const std::uint64_t q = (quote - kOnes) & ~quote;
  const std::uint64_t b = (backslash - kOnes) & ~backslash;
  return ((low | q | b) & kHigh) != 0;
}

}  // namespace

void Writer::Quoted(std::string_view s) {
  out_ += '"';
  const char* const data = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied, which need no escape
  std::size_t i = 0;
  while (i < n) {
    // Runs of plain bytes are skipped eight at a time.
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      if (!NeedsEscape(word)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out_.append(data + run, i - run);
    run = ++i;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char b[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        out_.append(b, sizeof b);
      }
    }
  }
  out_.append(data + run, n - run);
  out_ += '"';
}

void Writer::Int(std::int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  Literal(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void Writer::Uint(std::uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  Literal(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void Writer::Double(double d) {
  if (!std::isfinite(d)) return Null();
  char buf[64];
  double a = std::fabs(d);
  auto fmt = (a == 0 || (a >= 1e-6 && a < 1e21)) ? std::chars_format::fixed : std::chars_format::scientific;
  auto r = std::to_chars(buf, buf + sizeof buf, d, fmt);
  Literal(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void Writer::Value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: Null(); break;
    case boost::json::kind::bool_: Bool(v.get_bool()); break;
    case boost::json::kind::int64: Int(v.get_int64()); break;
    case boost::json::kind::uint64: Uint(v.get_uint64()); break;
    case boost::json::kind::double_: Double(v.get_double()); break;
    case boost::json::kind::string: String(std::string_view(v.get_string().data(), v.get_string().size())); break;
    case boost::json::kind::array:
      BeginArray();
      for (const auto& e : v.get_array()) Value(e);
      EndArray();
      break;
    case boost::json::kind::object:
      BeginObject();
      for (const auto& kv : v.get_object()) {
        Key(std::string_view(kv.key().data(), kv.key().size()));
        Value(kv.value());
      }
      EndObject();
      break;
  }
}

namespace {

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
  Writer(out).Value(v);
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
