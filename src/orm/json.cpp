#include "orm/json.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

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

// The bytes that need an escape, for the few bytes left after the words.
constexpr auto kEscaped = [] {
  struct Table {
    bool at[256] = {};
  } t;
  for (int c = 0; c < 0x20; ++c) t.at[c] = true;
  t.at[static_cast<unsigned char>('"')] = t.at[static_cast<unsigned char>('\\')] = true;
  return t;
}();

std::uint64_t Word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The place of the first byte from `i` on that needs an escape, or n.
std::size_t FindEscape(const char* data, std::size_t i, std::size_t n) {
  // Plain runs go eight bytes at a time; the last few bytes of a text of eight
  // or more are looked at as the word that ends the text.
  for (; n - i >= 8; i += 8)
    if (NeedsEscape(Word(data + i))) break;
  if (n - i < 8 && n >= 8 && !NeedsEscape(Word(data + n - 8))) return n;
  for (; i < n; ++i)
    if (kEscaped.at[static_cast<unsigned char>(data[i])]) return i;
  return n;
}

// Whether a text of at most 16 bytes needs no escape, and if so the text
// copied to `to`: texts from 4 bytes on are read and written as two words that
// overlap, the shorter ones byte by byte.
bool CopyShortPlain(const char* data, std::size_t n, char* to) {
  if (n >= 8) {
    const std::uint64_t head = Word(data), tail = Word(data + n - 8);
    if (NeedsEscape(head) || NeedsEscape(tail)) return false;
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
    return true;
  }
  if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, data, 4);
    std::memcpy(&tail, data + n - 4, 4);
    if (NeedsEscape(head | static_cast<std::uint64_t>(tail) << 32)) return false;
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
    return true;
  }
  if (n == 0) return true;
  // One to three bytes: the first, the middle and the last cover them all.
  const char a = data[0], b = data[n / 2], c = data[n - 1];
  if (kEscaped.at[static_cast<unsigned char>(a)] | kEscaped.at[static_cast<unsigned char>(b)] |
      kEscaped.at[static_cast<unsigned char>(c)])
    return false;
  to[0] = a;
  to[n / 2] = b;
  to[n - 1] = c;
  return true;
}

// The bytes that need a look beyond JSON's own escapes: '<', '>' and '&' for
// kHtml; for kToken also every byte from 0x80 on (UTF-8 is checked there).
constexpr auto kLookHtml = [] {
  struct Table {
    bool at[256] = {};
  } t;
  for (int c = 0; c < 256; ++c) t.at[c] = kEscaped.at[c];
  t.at[static_cast<unsigned char>('<')] = t.at[static_cast<unsigned char>('>')] =
      t.at[static_cast<unsigned char>('&')] = true;
  return t;
}();
constexpr auto kLookToken = [] {
  auto t = kLookHtml;
  for (int c = 0x80; c < 256; ++c) t.at[c] = true;
  return t;
}();

// "\uXXXX" at `p` (room for 6 bytes), lower-case hexadecimal digits.
char* PutU4(char* p, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(code >> 12) & 0xf];
  p[3] = kHex[(code >> 8) & 0xf];
  p[4] = kHex[(code >> 4) & 0xf];
  p[5] = kHex[code & 0xf];
  return p + 6;
}

// JSON's own escape of a byte that needs one ('"', '\\' or a byte below
// 0x20) at `p`, which has room for six bytes; returns the end of it.
char* PutEscape(char* p, unsigned char c) {
  auto put2 = [p](char second) {
    p[0] = '\\';
    p[1] = second;
    return p + 2;
  };
  switch (c) {
    case '"': return put2('"');
    case '\\': return put2('\\');
    case '\n': return put2('n');
    case '\r': return put2('r');
    case '\t': return put2('t');
    case '\b': return put2('b');
    case '\f': return put2('f');
    default: return PutU4(p, c);
  }
}

// The length of the well-formed UTF-8 character at s[i] (no overlong form,
// surrogate or code point past U+10FFFF) and its code point; 0 when there is none.
std::size_t Utf8Length(const char* s, std::size_t i, std::size_t n, unsigned& code) {
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || len > n - i) return 0;
  code = len == 1 ? c : len == 2 ? c & 0x1Fu : len == 3 ? c & 0x0Fu : c & 0x07u;
  for (std::size_t k = 1; k < len; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d >> 6) != 2) return 0;
    code = (code << 6) | (d & 0x3Fu);
  }
  static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMin[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return len;
}

// Sets the length of `s` to n, at most its capacity, leaving the bytes after
// the old length as they are: the writer overwrites them before they count.
#if defined(__cpp_lib_string_resize_and_overwrite)
constexpr bool kLengthenWritesNothing = true;
void Lengthen(std::string& s, std::size_t n) {
  s.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
}
#elif defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
// libstdc++ before C++23 sets a length without filling only in its private
// _M_set_length (which writes the terminating zero); an explicit
// instantiation may name a private member, and the friend it defines reaches it.
void SetLength(std::string& s, std::size_t n);
template <void (std::string::*Member)(std::string::size_type)>
struct LengthSetter {
  friend void SetLength(std::string& s, std::size_t n) { (s.*Member)(n); }
};
template struct LengthSetter<&std::string::_M_set_length>;
constexpr bool kLengthenWritesNothing = true;
void Lengthen(std::string& s, std::size_t n) {
  if (n <= s.size()) return s.resize(n);
  SetLength(s, n);
}
#else
constexpr bool kLengthenWritesNothing = false;
void Lengthen(std::string& s, std::size_t n) { s.resize(n); }
#endif

}  // namespace

void Writer::Grow(std::size_t n) {
  const std::size_t used = static_cast<std::size_t>(at_ - out_.data());
  const std::size_t want = used + n;
  if (want > out_.capacity()) {
    // Only the text written is carried over to the new room.
    out_.resize(used);
    out_.reserve(std::max(want, 2 * out_.capacity()));
  }
  // The whole room is opened when that writes nothing into it; otherwise a
  // part at a time, since each byte opened is filled with zeros first.
  constexpr std::size_t kPart = 16384;
  const std::size_t size =
      kLengthenWritesNothing ? out_.capacity() : std::min(out_.capacity(), std::max(want, used + kPart));
  Lengthen(out_, size);
  at_ = out_.data() + used;
  end_ = out_.data() + size;
}

void Writer::Quoted(std::string_view s) {
  if (escaping_ != Escaping::kJson) return QuotedBeyondJson(s);
  const char* const data = s.data();
  const std::size_t n = s.size();
  // Room for the text as it stands: all a text without escapes needs.
  Room(n + 3);
  Comma();
  comma_ = true;
  *at_++ = '"';
  if (n <= 16 && CopyShortPlain(data, n, at_)) {
    at_ += n;
    *at_++ = '"';
    return;
  }
  std::size_t i = FindEscape(data, 0, n);
  Copy(s.substr(0, i));
  while (i < n) {
    const auto c = static_cast<unsigned char>(data[i]);
    const std::size_t next = FindEscape(data, i + 1, n);
    // The escape takes at most six bytes where the byte took one.
    Room(6 + (next - i - 1) + 1);
    at_ = PutEscape(at_, c);
    Copy(s.substr(i + 1, next - i - 1));
    i = next;
  }
  *at_++ = '"';
}

void Writer::QuotedBeyondJson(std::string_view s) {
  const bool token = escaping_ == Escaping::kToken;
  const bool* const look = token ? kLookToken.at : kLookHtml.at;
  const char* const data = s.data();
  const std::size_t n = s.size();
  Room(n + 3);
  Comma();
  comma_ = true;
  *at_++ = '"';
  std::size_t i = 0;
  for (;;) {
    std::size_t next = i;
    while (next < n && !look[static_cast<unsigned char>(data[next])]) ++next;
    Copy(s.substr(i, next - i));
    if (next == n) break;
    i = next;
    // The escape takes at most six bytes; the rest of the text and the
    // closing quote follow it.
    Room(6 + (n - i) + 1);
    const auto c = static_cast<unsigned char>(data[i]);
    std::size_t used = 1;
    if (kEscaped.at[c]) {
      // JSON's own escapes; \\b and \\f of a token as the other control bytes.
      at_ = token && (c == '\b' || c == '\f') ? PutU4(at_, c) : PutEscape(at_, c);
    } else if (c < 0x80) {
      at_ = PutU4(at_, c);  // '<', '>' and '&'
    } else if (unsigned code = 0; (used = Utf8Length(data, i, n, code)) == 0) {
      at_ = PutU4(at_, 0xFFFD);
      used = 1;
    } else if (code == 0x2028 || code == 0x2029) {
      at_ = PutU4(at_, code);
    } else {
      Copy(s.substr(i, used));
    }
    i += used;
  }
  *at_++ = '"';
}

void AppendQuoted(std::string& out, std::string_view s, Escaping escaping) { Writer(out, escaping).String(s); }

char* Writer::StringThen(char* p, std::string_view s, std::size_t n) {
  Seek(p);
  Quoted(s);
  Room(n);
  return at_;
}

char* PutDigits(char* p, std::uint64_t u) { return std::to_chars(p, p + kNumberRoom, u).ptr; }

char* PutDigits(char* p, std::int64_t i) { return std::to_chars(p, p + kNumberRoom, i).ptr; }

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

std::string Serialize(const boost::json::value& v, Escaping escaping) {
  std::string out;
  Writer(out, escaping).Value(v);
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
