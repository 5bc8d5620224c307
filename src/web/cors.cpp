/*
 * Turns a cross-origin configuration into one chain step. Setup normalises and checks the lists
 * once and joins them into finished header values, held in a shared block that the step only
 * reads. Per request, the step compares Origin with that block, then either ends the chain with a
 * status or sets headers and lets later steps run.
 */
#include "web/cors.hpp"

#include <cctype>
#include <memory>

namespace web {

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (auto& ch : out) {
    // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values,
    // which is undefined.
    ch = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(ch))
                                 : std::tolower(static_cast<unsigned char>(ch)));
    upper = ch == '-';
  }
  return out;
}

namespace {
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ",";
    out += s;
  }
  return out;
}
std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  // For " a b " b is 1 and e is 3, so three characters remain; a text of blanks alone gives an
  // empty string.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}
}  // namespace

// The configuration is taken by value because a "*" entry changes it below. On a refusal `out`
// keeps what it held.
std::string CrossOrigin(CrossOriginConfig config, Step& out) {
  std::vector<std::string> origins;
  for (const auto& o : config.allow_origins) {
    std::string v = Trimmed(o);
    for (auto& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // One "*" anywhere in the list allows every origin and so skips the checks on the other
    // entries.
    if (v == "*") config.allow_all_origins = true;
    origins.push_back(std::move(v));
  }
  if (!config.allow_all_origins) {
    if (origins.empty()) return "conflict settings: all origins disabled";
    for (const auto& o : origins) {
      if (o.find('*') == std::string::npos && o.rfind("http://", 0) != 0 && o.rfind("https://", 0) != 0) {
        return "bad origin: origins must contain '*' or include http://,https://";
      }
    }
  }
  struct Prepared {
    bool all;
    std::vector<std::string> origins;
    bool credentials;
    std::string methods, headers, expose, max_age;
  };
  auto p = std::make_shared<Prepared>();
  p->all = config.allow_all_origins;
  p->origins = std::move(origins);
  p->credentials = config.allow_credentials;
  std::vector<std::string> methods, headers, expose;
  for (const auto& m : config.allow_methods) {
    std::string v = m;
    for (auto& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    methods.push_back(v);
  }
  for (const auto& h : config.allow_headers) headers.push_back(CanonicalHeaderName(Trimmed(h)));
  for (const auto& h : config.expose_headers) expose.push_back(CanonicalHeaderName(Trimmed(h)));
  p->methods = Join(methods);
  p->headers = Join(headers);
  p->expose = Join(expose);
  // Zero or a negative age becomes an empty string, which leaves the header out.
  p->max_age = config.max_age_seconds > 0 ? std::to_string(config.max_age_seconds) : std::string();

  // The fixed name makes all filters built here the same step for a chain, even when their
  // configurations differ.
  out = Step("CrossOrigin", [p](Context& c) {
    std::string_view origin = c.GetHeader("Origin");
    if (origin.empty()) return;
    std::string_view host = c.GetHeader("Host");
    if (origin == "http://" + std::string(host) || origin == "https://" + std::string(host)) return;
    bool allowed = p->all;
    for (size_t i = 0; !allowed && i < p->origins.size(); ++i) allowed = origin == p->origins[i];
    if (!allowed) {
      c.Resp().body.clear();
      c.AbortWithStatus(403);
      return;
    }
    if (p->credentials) c.SetHeader("Access-Control-Allow-Credentials", "true");
    // Every OPTIONS request that gets this far ends here, so a later OPTIONS handler does not see
    // it.
    if (c.Method() == "OPTIONS") {
      if (!p->methods.empty()) c.SetHeader("Access-Control-Allow-Methods", p->methods);
      if (!p->headers.empty()) c.SetHeader("Access-Control-Allow-Headers", p->headers);
      if (!p->max_age.empty()) c.SetHeader("Access-Control-Max-Age", p->max_age);
      if (p->all) {
        c.SetHeader("Access-Control-Allow-Origin", "*");
      } else {
        c.AddHeader("Vary", "Origin");
        c.AddHeader("Vary", "Access-Control-Request-Method");
        c.AddHeader("Vary", "Access-Control-Request-Headers");
        c.SetHeader("Access-Control-Allow-Origin", origin);
      }
      c.Resp().body.clear();
      c.AbortWithStatus(204);
      return;
    }
    if (!p->expose.empty()) c.SetHeader("Access-Control-Expose-Headers", p->expose);
    if (p->all) {
      c.SetHeader("Access-Control-Allow-Origin", "*");
    } else {
      // The answer names one origin, so caches must keep it per Origin; adding keeps Vary values
      // set by earlier steps.
      c.AddHeader("Vary", "Origin");
      c.SetHeader("Access-Control-Allow-Origin", origin);
    }
  });
  return {};
}

}  // namespace web
