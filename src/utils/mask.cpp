#include "utils/mask.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "web/cors.hpp"

namespace morvane::utils {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return out;
}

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

// The names of the parts of a signed address: the signature and the
// credential it was made with ("Signature", "X-Amz-Credential", "q-sign-time").
bool IsSignatureName(std::string_view name) {
  std::string n = Lower(name);
  return n.find("sign") != std::string::npos || n.find("credential") != std::string::npos ||
         n.find("auth") != std::string::npos;
}

// Masks the values of "name=value" pairs joined by "&" whose decoded name is a
// secret (with `signatures`, also a part of a signature); everything else
// stays byte for byte.
std::string MaskPairs(std::string_view text, bool settings_write, bool signatures = false) {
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
    bool secret = IsSecretName(n) || (secret_setting && (n == "value" || n == "val")) ||
                  (signatures && IsSignatureName(n));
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
    size_t name_at = Lower(bare).find("name=\"");
    if (Lower(bare).rfind("content-disposition:", 0) == 0 && name_at != std::string::npos) {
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

}  // namespace

bool IsSecretHeader(std::string_view name) {
  static const char* const kSecret[] = {"x-jwt", "new-jwt", "cookie", "set-cookie", "authorization",
                                        "proxy-authorization"};
  std::string n = Lower(name);
  for (const char* s : kSecret) {
    if (n == s) return true;
  }
  return false;
}

bool IsSecretName(std::string_view name) {
  std::string n = Lower(name);
  for (const char* part : {"password", "secret", "token", "key", "jwt"}) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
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
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(body, ec);
    if (!ec) {
      MaskJson(v, settings_write);
      return boost::json::serialize(v);
    }
    // A JSON text that does not parse may still hold a secret: keep nothing of it.
    return std::string(kMask);
  }
  if (LooksLikeForm(body)) return MaskPairs(body, settings_write);
  if (body.substr(0, 2) == "--" && Lower(body.substr(0, 4096)).find("content-disposition: form-data") != std::string::npos) {
    return MaskMultipart(body);
  }
  return std::string(body);
}

bool IsAccessTokenPath(std::string_view path) {
  return path.find("/access/token/") != std::string_view::npos;
}

std::string MaskPath(std::string_view path) {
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
