#include "utils/mask.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "web/cors.hpp"
#include "utils/convert.hpp"

namespace morvane::utils {

namespace {

// An ASCII letter in lower case; every other byte as it is.
inline char FoldAscii(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

// One secret JSON value: texts and numbers become the mask; objects and arrays
// are walked further.
void MaskJson(boost::json::value& v, bool settings_write);

void MaskObject(boost::json::object& o, bool settings_write) {
  // A settings write names the setting in one member and carries its value in
  // another ({"key":"smtp_password","value":"..."}).
  bool secret_setting = false;
  if (settings_write) {
    for (const auto& [k, member] : o) {
      if (member.is_string() && IsSecretName(member.as_string())) secret_setting = true;
    }
  }
  for (auto& [k, member] : o) {
    bool secret = IsSecretName(k) || (secret_setting && (k == "value" || k == "val"));
    if (secret && !member.is_object() && !member.is_array() && !member.is_null()) {
      member = std::string(kMask);
    } else {
      MaskJson(member, settings_write);
    }
  }
}

void MaskJson(boost::json::value& v, bool settings_write) {
  if (v.is_object()) {
    MaskObject(v.as_object(), settings_write);
  } else if (v.is_array()) {
    for (auto& item : v.as_array()) MaskJson(item, settings_write);
  }
}

// Whether a parameter of an outside address may carry a credential: its
// name, in any letter case, holds "password", "secret", "token", "key" or
// "jwt" (outside services name theirs as they like).
bool HoldsSecretPart(std::string_view name) {
  // One pass: each part is tried where its first letter stands.
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::string_view part;
    switch (FoldAscii(name[i])) {
      case 'p': part = "password"; break;
      case 's': part = "secret"; break;
      case 't': part = "token"; break;
      case 'k': part = "key"; break;
      case 'j': part = "jwt"; break;
      default: continue;
    }
    if (part.size() > name.size() - i) continue;
    std::size_t k = 1;
    while (k < part.size() && FoldAscii(name[i + k]) == part[k]) ++k;
    if (k == part.size()) return true;
  }
  return false;
}

// The names of the parts of a signed address: the signature and the
// credential it was made with ("Signature", "X-Amz-Credential", "q-sign-time").
bool IsSignatureName(std::string_view name) {
  std::string n = LowerAscii(name);
  return n.find("sign") != std::string::npos || n.find("credential") != std::string::npos ||
         n.find("auth") != std::string::npos;
}

// Masks the values of "name=value" pairs joined by "&" whose decoded name is a
// secret (with `outside`, the parameters of an outside address: any name that
// may carry a credential, and the parts of a signature); everything else
// stays byte for byte.
std::string MaskPairs(std::string_view text, bool settings_write, bool outside = false) {
  std::string out;
  bool secret_setting = false;
  if (settings_write) {
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t amp = text.find('&', pos);
      std::string_view piece = text.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
      size_t eq = piece.find('=');
      if (eq != std::string_view::npos) {
        auto value = web::PercentDecode(piece.substr(eq + 1), true);
        auto name = web::PercentDecode(piece.substr(0, eq), true);
        if (value && name && IsSecretName(*value)) secret_setting = true;
      }
      if (amp == std::string_view::npos) break;
      pos = amp + 1;
    }
  }
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t amp = text.find('&', pos);
    std::string_view piece = text.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    size_t eq = piece.find('=');
    std::string_view raw_name = eq == std::string_view::npos ? piece : piece.substr(0, eq);
    auto name = web::PercentDecode(raw_name, true);
    std::string n = name ? *name : std::string(raw_name);
    bool secret = outside ? HoldsSecretPart(n) || IsSignatureName(n)
                          : IsSecretName(n) || (secret_setting && (n == "value" || n == "val"));
    if (eq != std::string_view::npos && secret) {
      out.append(raw_name);
      out += "=";
      out += kMask;
    } else {
      out.append(piece);
    }
    if (amp == std::string_view::npos) break;
    out += "&";
    pos = amp + 1;
  }
  return out;
}

// A multipart body: the content of each part whose field name is a secret.
std::string MaskMultipart(std::string_view body) {
  std::string out;
  bool in_secret_headers = false, in_secret_value = false;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos + 1);
    pos = nl == std::string_view::npos ? body.size() : nl + 1;
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    if (bare.substr(0, 2) == "--") {
      in_secret_headers = in_secret_value = false;
      out.append(line);
      continue;
    }
    if (in_secret_value) continue;
    if (bare.empty() && in_secret_headers) {
      out.append(line);
      out += kMask;
      out += "\r\n";
      in_secret_value = true;
      continue;
    }
    size_t name_at = LowerAscii(bare).find("name=\"");
    if (LowerAscii(bare).rfind("content-disposition:", 0) == 0 && name_at != std::string::npos) {
      size_t start = name_at + 6;
      size_t end = bare.find('"', start);
      std::string_view name = bare.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      in_secret_headers = IsSecretName(name);
    }
    out.append(line);
  }
  return out;
}

bool LooksLikeForm(std::string_view body) {
  if (body.find('=') == std::string_view::npos) return false;
  for (char ch : body) {
    if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t' || ch == '{' || ch == '"') return false;
  }
  return true;
}

// Copies a JSON text without the blanks between its tokens and with the
// scalar values (texts, numbers, true and false) of the members whose name is
// a secret replaced by the mask, checking the text as it goes against what
// the JSON parser accepts: the grammar, UTF-8, escapes, and at most
// kMaxDepth levels of arrays and objects. Everything else is copied byte for
// byte, so that the copy shows what was sent; the text is copied in runs,
// broken only where a blank is left out or a value masked. Run() is false for
// a text that is no JSON.
class JsonMasker {
 public:
  JsonMasker(std::string_view in, std::string& out) : in_(in), out_(out) {}

  bool Run() {
    out_.reserve(out_.size() + in_.size());
    SkipBlanks();
    if (!Value(0, false)) return false;
    SkipBlanks();
    if (at_ != in_.size()) return false;
    CopyUpTo(at_);
    return true;
  }

 private:
  static constexpr int kMaxDepth = 32;  // the JSON parser's own limit

  // Copies what is not copied yet before `end`.
  void CopyUpTo(std::size_t end) {
    out_.append(in_.substr(copied_, end - copied_));
    copied_ = end;
  }

  bool Value(int depth, bool secret) {
    if (at_ == in_.size()) return false;
    const char ch = in_[at_];
    if (ch == '{') return Object(depth + 1);
    if (ch == '[') return Array(depth + 1);
    if (ch == 'n') return Literal("null");
    const std::size_t start = at_;
    bool ok = false;
    if (ch == '"') {
      ok = String(nullptr);
    } else if (ch == 't') {
      ok = Literal("true");
    } else if (ch == 'f') {
      ok = Literal("false");
    } else {
      ok = Number();
    }
    if (ok && secret) {
      CopyUpTo(start);
      out_ += '"';
      out_ += kMask;
      out_ += '"';
      copied_ = at_;
    }
    return ok;
  }

  bool Object(int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    SkipBlanks();
    if (Take('}')) return true;
    std::string decoded;
    for (;;) {
      if (at_ == in_.size() || in_[at_] != '"') return false;
      const std::size_t start = at_ + 1;
      bool escaped = false;
      if (!String(&decoded, &escaped)) return false;
      const std::string_view name = escaped ? std::string_view(decoded) : in_.substr(start, at_ - 1 - start);
      SkipBlanks();
      if (!Take(':')) return false;
      SkipBlanks();
      if (!Value(depth, IsSecretName(name))) return false;
      SkipBlanks();
      if (Take('}')) return true;
      if (!Take(',')) return false;
      SkipBlanks();
    }
  }

  bool Array(int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    SkipBlanks();
    if (Take(']')) return true;
    for (;;) {
      if (!Value(depth, false)) return false;
      SkipBlanks();
      if (Take(']')) return true;
      if (!Take(',')) return false;
      SkipBlanks();
    }
  }

  // A text. When `decoded` is given and the text holds an escape, its
  // content is decoded there and `escaped` is set.
  bool String(std::string* decoded, bool* escaped = nullptr) {
    const std::size_t start = ++at_;
    bool any_escape = false;
    for (;;) {
      // The plain run first: what needs no look beyond its byte, eight bytes
      // at a time while none of them ends the run.
      while (at_ + 8 <= in_.size()) {
        std::uint64_t word;
        std::memcpy(&word, in_.data() + at_, 8);
        if (EndsPlainRun(word)) break;
        at_ += 8;
      }
      while (at_ < in_.size()) {
        const unsigned char ch = static_cast<unsigned char>(in_[at_]);
        if (ch == '"' || ch == '\\' || ch < 0x20 || ch >= 0x80) break;
        ++at_;
      }
      if (at_ == in_.size()) return false;
      const unsigned char ch = static_cast<unsigned char>(in_[at_]);
      if (ch == '"') break;
      if (ch < 0x20) return false;
      if (ch == '\\') {
        any_escape = true;
        if (!Escape(nullptr)) return false;
      } else if (!Utf8Character()) {
        return false;
      }
    }
    if (decoded && any_escape) {
      decoded->clear();
      *escaped = true;
      Decode(in_.substr(start, at_ - start), *decoded);
    }
    ++at_;
    return true;
  }

  // The content of a text that String has checked.
  static void Decode(std::string_view raw, std::string& out) {
    JsonMasker reader(raw, out);
    while (reader.at_ < raw.size()) {
      if (raw[reader.at_] != '\\') {
        out += raw[reader.at_++];
      } else {
        reader.Escape(&out);
      }
    }
  }

  // An escape at `at_` (its backslash), its meaning added to `decoded` when given.
  bool Escape(std::string* decoded) {
    if (++at_ == in_.size()) return false;
    const char ch = in_[at_++];
    if (ch != 'u') {
      static constexpr std::string_view kEscapes = "\"\\/bfnrt";
      static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
      const std::size_t which = kEscapes.find(ch);
      if (which == std::string_view::npos) return false;
      if (decoded) *decoded += kMeanings[which];
      return true;
    }
    unsigned code = 0;
    if (!Hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      unsigned low = 0;
      if (at_ + 2 > in_.size() || in_[at_] != '\\' || in_[at_ + 1] != 'u') return false;
      at_ += 2;
      if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (decoded) AppendUtf8(*decoded, code);
    return true;
  }

  bool Hex4(unsigned& code) {
    if (at_ + 4 > in_.size()) return false;
    for (int i = 0; i < 4; ++i) {
      const char h = in_[at_++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
      else return false;
    }
    return true;
  }

  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // One well-formed UTF-8 character (no overlong form, surrogate or code
  // point past U+10FFFF).
  bool Utf8Character() {
    const unsigned char lead = static_cast<unsigned char>(in_[at_]);
    if (lead < 0x80) {
      ++at_;
      return true;
    }
    std::size_t more = 0;
    unsigned min = 0, code = 0;
    if ((lead & 0xE0) == 0xC0) {
      more = 1, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3, min = 0x10000, code = lead & 0x07;
    } else {
      return false;
    }
    if (at_ + 1 + more > in_.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const unsigned char c = static_cast<unsigned char>(in_[at_ + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    at_ += 1 + more;
    return true;
  }

  bool Number() {
    auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < in_.size() && in_[at_] == '-') ++at_;
    if (at_ < in_.size() && in_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (at_ < in_.size() && in_[at_] == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (at_ < in_.size() && (in_[at_] == 'e' || in_[at_] == 'E')) {
      ++at_;
      if (at_ < in_.size() && (in_[at_] == '+' || in_[at_] == '-')) ++at_;
      if (!digits()) return false;
    }
    return true;
  }

  bool Literal(std::string_view word) {
    if (in_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool Take(char ch) {
    if (at_ == in_.size() || in_[at_] != ch) return false;
    ++at_;
    return true;
  }

  // Whether any of eight bytes is a quote, a backslash, a control character
  // or not ASCII (each byte's high bit, set by the tests that find one).
  static bool EndsPlainRun(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    const std::uint64_t below_blank = (word - kOnes * 0x20) & ~word & kHigh;
    return ((word & kHigh) | below_blank | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
  }

  static bool Blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

  // Skips the blanks at `at_`, which the copy leaves out. Compact JSON has
  // none: the look at one byte is all it costs then.
  [[gnu::always_inline]] void SkipBlanks() {
    if (at_ < in_.size() && Blank(in_[at_])) SkipBlankRun();
  }
  void SkipBlankRun() {
    CopyUpTo(at_);
    while (at_ < in_.size() && Blank(in_[at_])) ++at_;
    copied_ = at_;
  }

  std::string_view in_;
  std::string& out_;
  std::size_t at_ = 0;      // the next byte to read
  std::size_t copied_ = 0;  // the bytes before it are copied (or left out)
};

}  // namespace

bool IsSecretHeader(std::string_view name) {
  static const char* const kSecret[] = {"x-jwt", "new-jwt", "cookie", "set-cookie", "authorization",
                                        "proxy-authorization"};
  std::string n = LowerAscii(name);
  for (const char* s : kSecret) {
    if (n == s) return true;
  }
  return false;
}

bool IsSecretName(std::string_view name) {
  // The names in lower case without "_" and "-": "newPassword" and
  // "new_password" read alike. Called for every member name of every answer
  // an operation record keeps, so nothing is allocated: the folded name is
  // kept only up to the longest name's length (a longer one can only end in
  // "password"), and the ending is folded from the back.
  static constexpr std::string_view kNames[] = {
      "token",      "jwt",         "apikey",       "secretkey",  "accesskey",  "appsecret",
      "aimcpauthtoken", "clienttoken", "secrettoken", "iostoken",  "androidtoken", "verifycode",
      "invitecode", "captcha",
  };
  constexpr std::size_t kLongest = 14;
  constexpr std::string_view kPassword = "password";
  char folded[kLongest + 1];
  std::size_t length = 0;
  for (char ch : name) {
    if (ch == '_' || ch == '-') continue;
    if (length > kLongest) break;
    folded[length++] = FoldAscii(ch);
  }
  if (length <= kLongest) {
    const std::string_view text(folded, length);
    for (std::string_view n : kNames)
      if (text == n) return true;
  }
  // Every kind of password ("old_password", "confirm_password"): looked at
  // from the back only when the name ends in a "d".
  if (length == 0 || (length <= kLongest && (length < kPassword.size() || folded[length - 1] != 'd'))) return false;
  std::size_t matched = 0;
  for (std::size_t i = name.size(); i > 0 && matched < kPassword.size(); --i) {
    const char ch = name[i - 1];
    if (ch == '_' || ch == '-') continue;
    if (FoldAscii(ch) != kPassword[kPassword.size() - 1 - matched]) return false;
    ++matched;
  }
  return matched == kPassword.size();
}

std::string MaskedHeaderText(const web::Headers& headers) {
  // One line per name, values joined by ",", in the order the names first appear.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> values;
  for (const auto& [name, value] : headers) {
    std::string canonical = web::CanonicalHeaderName(name);
    auto [it, added] = values.try_emplace(canonical);
    if (added) order.push_back(canonical);
    it->second.push_back(IsSecretHeader(name) ? std::string(kMask) : value);
  }
  std::string out;
  for (const auto& name : order) {
    out += name;
    out += ": ";
    const auto& vs = values[name];
    for (size_t i = 0; i < vs.size(); ++i) {
      if (i) out += ",";
      out += vs[i];
    }
    out += "\r\n";
  }
  return out;
}

std::string MaskQuery(std::string_view raw_query) { return MaskPairs(raw_query, false); }

std::string MaskUrl(std::string_view url) {
  std::string out;
  std::string_view rest = url;
  const std::size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos) {
    out.append(rest.substr(0, scheme + 3));
    rest.remove_prefix(scheme + 3);
    // "user:password@host": the password goes.
    const std::size_t end = rest.find_first_of("/?#");
    const std::size_t at = rest.substr(0, end).rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = rest.substr(0, at);
      const std::size_t colon = userinfo.find(':');
      out.append(userinfo.substr(0, colon));
      if (colon != std::string_view::npos) {
        out += ':';
        out += kMask;
      }
      out += '@';
      rest.remove_prefix(at + 1);
    }
  }
  const std::size_t q = rest.find('?');
  if (q == std::string_view::npos) return out.append(rest);
  out.append(rest.substr(0, q + 1));
  std::string_view query = rest.substr(q + 1);
  const std::size_t hash = query.find('#');
  out += MaskPairs(query.substr(0, hash), false, true);
  if (hash != std::string_view::npos) out.append(query.substr(hash));
  return out;
}

std::string MaskBody(std::string_view body, bool settings_write) {
  if (body.empty()) return {};
  size_t first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (body[first] == '{' || body[first] == '[')) {
    // A JSON text that does not parse may still hold a secret: keep nothing of it.
    if (!settings_write) {
      std::string out;
      return JsonMasker(body, out).Run() ? out : std::string(kMask);
    }
    // A settings write names the secret in one member and holds its value in
    // another, in either order: the text is read whole first.
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(body, ec);
    if (!ec) {
      MaskJson(v, settings_write);
      return boost::json::serialize(v);
    }
    return std::string(kMask);
  }
  if (LooksLikeForm(body)) return MaskPairs(body, settings_write);
  if (body.substr(0, 2) == "--" && LowerAscii(body.substr(0, 4096)).find("content-disposition: form-data") != std::string::npos) {
    return MaskMultipart(body);
  }
  return std::string(body);
}

bool IsAccessTokenPath(std::string_view path) {
  return path.find("/access/token/") != std::string_view::npos;
}

namespace {

// "/api/v2/invite/<code>": the code of an invitation, not the id of one (the
// deletion names it by its decimal id) nor the registration route.
bool IsInvitationCodePath(std::string_view path, std::size_t& code_at) {
  constexpr std::string_view kInvite = "/api/v2/invite/";
  if (path.substr(0, kInvite.size()) != kInvite) return false;
  const std::string_view code = path.substr(kInvite.size());
  if (code.empty() || code.find('/') != std::string_view::npos || code == "register") return false;
  const bool id = code.size() <= 19 && code.find_first_not_of("0123456789") == std::string_view::npos;
  code_at = kInvite.size();
  return !id;
}

}  // namespace

std::string MaskPath(std::string_view path) {
  if (std::size_t code_at = 0; IsInvitationCodePath(path, code_at)) {
    return std::string(path.substr(0, code_at)) + std::string(kMask);
  }
  // ".../access/token/<app_key>/<app_secret>": the last segment is the secret.
  size_t at = path.find("/access/token/");
  if (at == std::string_view::npos) return std::string(path);
  size_t key_start = at + std::string_view("/access/token/").size();
  size_t slash = path.find('/', key_start);
  if (slash == std::string_view::npos) return std::string(path);
  std::string out(path.substr(0, slash + 1));
  out += kMask;
  return out;
}

}  // namespace morvane::utils
