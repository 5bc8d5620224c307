/*
 * Builds and sends requests that carry an HMAC-SHA256 signature. Sign derives the whole set of
 * texts from the client's fields, the given query and body, and one moment in time; DoRequest
 * calls it with the current time, logs the intermediate texts and copies the signed values into
 * the headers. Inside Sign each step feeds the next: the encoded query and the body hash enter the
 * canonical request, its hash enters the string to sign, and that yields the signature. What is
 * sent has to match what was signed, so a change to a header, the path or the encoding concerns
 * both methods.
 */
#include "service/ai/signed_request.hpp"

#include <cstdio>
#include <ctime>

#include <boost/json/string.hpp>

#include "service/shared/clock.hpp"
#include "service/files/storage_sign.hpp"
#include "utils/digest.hpp"
#include "utils/http_client.hpp"

namespace morvane::service::ai {

namespace sign = storage_sign;

namespace {

// One diagnostic line on standard error, led by the local date and time.
void Diagnostic(const std::string& text) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  // Stamp, text and newline go out in one call, so that the messages of parallel requests do not
  // break into each other.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Query escaping: a space as "+", everything but A-Z a-z 0-9 "-" "_" "." "~"
// percent-encoded.
std::string QueryEscape(std::string_view text) {
  const std::string encoded = sign::UriEncode(text, false);
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t at = 0; at < encoded.size();) {
    // A percent sign of the input is itself encoded as "%25", so "%20" can only stand for a space
    // here: "a b%20" ends as "a+b%2520".
    if (encoded.compare(at, 3, "%20") == 0) {
      out += '+';
      at += 3;
    } else {
      out += encoded[at++];
    }
  }
  return out;
}

std::string HostOf(std::string_view addr) {
  if (auto scheme = addr.find("://"); scheme != std::string_view::npos) addr.remove_prefix(scheme + 3);
  if (auto end = addr.find_first_of("/?#"); end != std::string_view::npos) addr = addr.substr(0, end);
  return std::string(addr);
}

std::string TrimWhitespace(std::string_view text) {
  const char* ws = " \t\r\n";
  auto first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(ws) - first + 1));
}

// The names stand in the same order as the header lines that Sign builds; a header added to one
// has to be added to the other at the same place.
constexpr const char* kSignedHeaders = "host;x-date;x-content-sha256;content-type";

}  // namespace

std::string EncodeQuery(const QueryValues& query) {
  std::string out;
  for (const auto& [name, values] : query) {
    // The map yields the names in sorted order, so equal queries encode to equal texts. A name
    // with an empty list of values adds nothing.
    for (const auto& value : values) {
      if (!out.empty()) out += '&';
      out += QueryEscape(name) + "=" + QueryEscape(value);
    }
  }
  return out;
}

std::string GetSignedKey(std::string_view secret, std::string_view short_date, std::string_view region,
                         std::string_view service) {
  // Each result is the key of the next step, so the order of the steps is part of the key. It is
  // the order of the scope in Sign: day, region, service, "request".
  std::string key = sign::HmacSha256(secret, short_date);
  key = sign::HmacSha256(key, region);
  key = sign::HmacSha256(key, service);
  return sign::HmacSha256(key, "request");
}

SignedRequest APIClient::Sign(const std::string& method, QueryValues query, std::string_view body,
                              std::int64_t now) const {
  // The query is a copy, so these two entries do not reach the caller's map.
  query["Action"] = {Action};
  query["Version"] = {Version};
  const std::string encoded = EncodeQuery(query);
  SignedRequest r;
  std::string base = Addr;
  while (!base.empty() && base.back() == '/') base.pop_back();
  r.Target = Path + "?" + encoded;
  r.Url = base + r.Target;
  r.Host = HostOf(Addr);
  r.XDate = sign::AmzDate(now);
  // The day is cut from the same stamp that is signed, so that key, scope and X-Date agree even
  // around midnight: "20240131T081502Z" gives "20240131".
  const std::string short_date = r.XDate.substr(0, 8);
  r.PayloadHash = sign::Sha256Hex(body);

  // The URL writes a space as "+", the canonical form as "%20". A literal plus is already "%2B",
  // so each "+" found here is a space.
  std::string canonical_query = encoded;
  for (std::size_t at = 0; (at = canonical_query.find('+', at)) != std::string::npos;) {
    canonical_query.replace(at, 1, "%20");
  }
  // The content type is a constant here and in DoRequest; the two have to stay equal.
  const std::string header_lines = "host:" + r.Host + "\nx-date:" + TrimWhitespace(r.XDate) + "\nx-content-sha256:" +
                                   TrimWhitespace(r.PayloadHash) + "\ncontent-type:application/json";
  r.CanonicalRequest = method + "\n" + Path + "\n" + canonical_query + "\n" + header_lines + "\n\n" + kSignedHeaders +
                       "\n" + r.PayloadHash;
  const std::string scope = short_date + "/" + Region + "/" + Service + "/request";
  r.StringToSign = "HMAC-SHA256\n" + r.XDate + "\n" + scope + "\n" + sign::Sha256Hex(r.CanonicalRequest);
  r.Signature = utils::Hex(sign::HmacSha256(GetSignedKey(SecretAccessKey, short_date, Region, Service), r.StringToSign));
  r.Authorization = "HMAC-SHA256 Credential=" + AccessKeyID + "/" + scope + ", SignedHeaders=" + kSignedHeaders +
                    ", Signature=" + r.Signature;
  return r;
}

utils::Error APIClient::DoRequest(const std::string& method, const QueryValues& query, const std::string& body,
                                  std::string& reply, long& status) const {
  reply.clear();
  status = 0;
  const SignedRequest r = Sign(method, query, body, service::Now());
  Diagnostic("request addr: " + r.Url);
  Diagnostic("canonical string:\n" + r.CanonicalRequest);
  Diagnostic("hashed canonical string: " + sign::Sha256Hex(r.CanonicalRequest));
  Diagnostic("sign string:\n" + r.StringToSign);

  utils::HttpClient client;
  client.URL = r.Url;
  client.Method = method;
  client.Headers = {{"X-Date", r.XDate},
                    {"X-Content-Sha256", r.PayloadHash},
                    {"Content-Type", "application/json"},
                    {"Authorization", r.Authorization}};
  // An empty body is left unset, while its signed hash is that of the empty text.
  if (!body.empty()) client.Body = boost::json::string(body);
  // The request as sent, without its Authorization header: the signature
  // would let anyone who reads the log repeat the request.
  std::string dump = method + " " + r.Target + " HTTP/1.1\r\nHost: " + r.Host + "\r\n";
  for (const auto& [name, value] : client.Headers) {
    if (name != "Authorization") dump += name + ": " + value + "\r\n";
  }
  Diagnostic("request:\n" + dump + "\r\n" + body);

  auto [response, err] = client.Request();
  if (err) return utils::Error("do request err: " + err.message());
  reply = std::move(response.Body);
  status = response.StatusCode;
  return {};
}

}  // namespace morvane::service::ai
