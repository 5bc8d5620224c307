/*
 * Builds the signed requests and links of the object stores, from raw digests up to finished
 * Authorization headers and query strings. AddressOf first decides whether the bucket goes into
 * the host or the path, and ObjectPath and ObjectUrl follow that choice. The older scheme signs a
 * short text with HMAC-SHA1. Signature Version 4 normalises headers and query into a canonical
 * request, hashes it and signs it with a key derived from date, region and service. Signer and
 * sender must use the same date text and path, or the store computes another signature. No state
 * is kept between calls.
 */
#include "service/files/storage_sign.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

#include "service/account/base64.hpp"
#include "utils/digest.hpp"
#include "utils/convert.hpp"

namespace morvane::service::storage_sign {

namespace {

// Returns raw bytes, 20 for SHA-1 and 32 for SHA-256, which may include zero bytes. Key and data
// are passed with their lengths, so a result can serve as the key of the next MAC, as
// SigV4Signature does.
std::string Mac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string Digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string TimeText(std::int64_t unix_seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  // strftime returns 0 when the text does not fit, which would give an empty string; the longest
  // format used here needs 29 characters of the 64.
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string HmacSha1(std::string_view key, std::string_view data) { return Mac(EVP_sha1(), key, data); }
std::string HmacSha256(std::string_view key, std::string_view data) { return Mac(EVP_sha256(), key, data); }
std::string Sha1Hex(std::string_view data) { return utils::Hex(Digest(EVP_sha1(), data)); }
std::string Sha256Hex(std::string_view data) { return utils::Hex(Digest(EVP_sha256(), data)); }

Error Sha256FileHex(const std::string& path, std::string& out) {
  // Cleared first, so a failed call leaves no older hash behind.
  out.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": cannot read the file");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  char buf[64 * 1024];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read usually comes up short and sets the fail state, yet its bytes still count;
    // gcount() feeds them in before the loop ends. An empty file yields the hash of no bytes.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end of the file also sets the fail bit, so only bad() tells a real read error
  // apart.
  if (in.bad()) return Error("read " + path + ": read failed");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  out = utils::Hex(std::string_view(reinterpret_cast<const char*>(md), len));
  return {};
}

std::string Base64(std::string_view bytes) { return Base64Std(bytes); }

// Swaps just the two characters that differ and keeps the "=" padding: the bytes FB FF give "+/8="
// and then "-_8=".
std::string Base64UrlPadded(std::string_view bytes) {
  std::string out = Base64Std(bytes);
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string UriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, not characters: a UTF-8 "é" (C3 A9) becomes "%C3%A9". The unsigned type
  // matters, since a negative char shifted right would index before kDigits.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

std::string AmzDate(std::int64_t unix_seconds) { return TimeText(unix_seconds, "%Y%m%dT%H%M%SZ"); }
// The day and month names follow the process's time locale; the header needs the English ones, so
// LC_TIME must stay at "C" or an equivalent.
std::string HttpDate(std::int64_t unix_seconds) { return TimeText(unix_seconds, "%a, %d %b %Y %H:%M:%S GMT"); }

bool ValidBucket(std::string_view bucket) {
  // The length test comes first because front() and back() below need a non-empty name.
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(bucket.front()) || !alnum(bucket.back())) return false;
  return std::all_of(bucket.begin(), bucket.end(), [&](char c) { return alnum(c) || c == '-' || c == '.'; });
}

std::string SignV2(std::string_view secret, std::string_view string_to_sign) {
  return Base64(HmacSha1(secret, string_to_sign));
}

bool IsAddress(std::string_view endpoint) { return endpoint.rfind("http://", 0) == 0; }

std::string ServiceHost(std::string_view endpoint) {
  if (endpoint.rfind("https://", 0) == 0) endpoint.remove_prefix(8);
  // Without a "/" find gives npos and substr keeps the whole text.
  return std::string(endpoint.substr(0, endpoint.find('/')));
}

StoreAddress AddressOf(std::string_view endpoint, std::string_view bucket, std::string_view service_host) {
  StoreAddress a;
  if (IsAddress(endpoint)) {
    a.scheme = "http";
    std::string_view rest = endpoint.substr(7);
    a.host = std::string(rest.substr(0, rest.find('/')));
    a.path_style = true;
    return a;
  }
  a.host = std::string(bucket) + "." + ServiceHost(service_host);
  return a;
}

utils::HttpClient V2Request(const V2Store& store, const std::string& method, const std::string& key,
                            const std::string& content_type, std::int64_t now) {
  const StoreAddress a = AddressOf(store.endpoint, store.bucket, store.endpoint);
  const std::string date = HttpDate(now);
  utils::HttpClient c;
  c.URL = a.ObjectUrl(store.bucket, key);
  c.Method = method;
  c.Headers["Date"] = date;
  if (!content_type.empty()) c.Headers["Content-Type"] = content_type;
  // The signed lines are the method, an empty place for Content-MD5, the content type (empty when
  // none is sent), the date and the resource. The resource names bucket and key unencoded, even
  // when the bucket is part of the host, while the URL carries the encoded key. The date must be
  // the very text of the Date header.
  const std::string to_sign = method + "\n\n" + content_type + "\n" + date + "\n/" + store.bucket + "/" + key;
  c.Headers["Authorization"] = store.vendor + " " + store.access_key + ":" + SignV2(store.secret_key, to_sign);
  return c;
}

std::string V2SignedUrl(const V2Store& store, const std::string& key, std::int64_t expires) {
  const std::string e = std::to_string(expires);
  // The expiry stands where a header signature has its date, so changing Expires in the link
  // invalidates the signature.
  const std::string signature = SignV2(store.secret_key, "GET\n\n\n" + e + "\n/" + store.bucket + "/" + key);
  return AddressOf(store.endpoint, store.bucket, store.endpoint).ObjectUrl(store.bucket, key) + "?" +
         store.url_key_param + "=" + UriEncode(store.access_key, false) + "&Expires=" + e +
         "&Signature=" + UriEncode(signature, false);
}

Error SendChecked(const utils::HttpClient& client, utils::HttpResponse* response) {
  auto [answer, err] = client.Request();
  // Without an answer `response` is left untouched; with one it is filled even when the status
  // makes this an error.
  if (err) return err;
  if (answer.StatusCode < 200 || answer.StatusCode > 299) {
    // The error text takes at most 512 bytes of the body, and is built before the answer is moved
    // away.
    std::string body = answer.Body.substr(0, 512);
    Error failed(std::to_string(answer.StatusCode) + ": " + body);
    if (response) *response = std::move(answer);
    return failed;
  }
  if (response) *response = std::move(answer);
  return {};
}

std::string HeaderOf(const utils::HttpResponse& response, std::string_view name) {
  for (const auto& [n, v] : response.Headers)
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  return "";
}

std::string StoreAddress::ObjectPath(std::string_view bucket, std::string_view key) const {
  // Bucket "docs" and key "a b/c.png" give "/docs/a%20b/c.png" in path style and "/a%20b/c.png"
  // otherwise.
  std::string path = path_style ? "/" + UriEncode(bucket, false) : std::string();
  return path + "/" + UriEncode(key, true);
}

std::string StoreAddress::ObjectUrl(std::string_view bucket, std::string_view key) const {
  return scheme + "://" + host + ObjectPath(bucket, key);
}

// ---------------------------------------------------------------- Signature Version 4

namespace {

std::string TrimAll(std::string_view v) {
  // Leading and trailing blanks removed, inner runs of blanks made one.
  std::string out;
  // Remembers a gap that is written only once another character follows, so a trailing blank never
  // reaches the output: " a \t b " becomes "a b".
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Both the header lines and the signed name list come from here, so they agree in order and
// spelling. The stable sort keeps headers of the same name in their given order.
std::vector<std::pair<std::string, std::string>> SortedHeaders(const SigV4Request& r) {
  std::vector<std::pair<std::string, std::string>> h;
  for (const auto& [name, value] : r.headers) h.emplace_back(utils::LowerAscii(name), TrimAll(value));
  std::stable_sort(h.begin(), h.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return h;
}

std::string CanonicalQuery(const SigV4Request& r) {
  std::vector<std::pair<std::string, std::string>> q;
  for (const auto& [name, value] : r.query) q.emplace_back(UriEncode(name, false), UriEncode(value, false));
  // Sorting must follow the encoding, as the order can differ: raw "0" comes before ":", but the
  // encoded "%3A" comes before "0".
  std::sort(q.begin(), q.end());
  std::string out;
  for (const auto& [name, value] : q) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

// The first 8 characters are the day: "20130524T000000Z" gives
// "20130524/us-east-1/s3/aws4_request" for that region and service.
std::string Scope(const SigV4Key& key, std::string_view amz_date) {
  return std::string(amz_date.substr(0, 8)) + "/" + key.region + "/" + key.service + "/aws4_request";
}

}  // namespace

std::string SigV4SignedHeaders(const SigV4Request& r) {
  std::string out;
  for (const auto& [name, value] : SortedHeaders(r)) {
    if (!out.empty()) out += ';';
    out += name;
  }
  return out;
}

std::string SigV4CanonicalRequest(const SigV4Request& r) {
  std::string out = r.method + "\n" + (r.path.empty() ? "/" : r.path) + "\n" + CanonicalQuery(r) + "\n";
  for (const auto& [name, value] : SortedHeaders(r)) out += name + ":" + value + "\n";
  // The leading newline closes the header block with an empty line, which the canonical form
  // requires.
  out += "\n" + SigV4SignedHeaders(r) + "\n" + r.payload_hash;
  return out;
}

std::string SigV4Signature(const SigV4Request& r, const SigV4Key& key, std::string_view amz_date) {
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + std::string(amz_date) + "\n" + Scope(key, amz_date) + "\n" +
                              Sha256Hex(SigV4CanonicalRequest(r));
  // Each MAC's raw bytes become the key of the next, binding the signing key to one day, region
  // and service. The order is fixed, and the same day, region and service must appear in Scope, or
  // the signature will not match.
  std::string k = HmacSha256("AWS4" + key.secret_key, amz_date.substr(0, 8));
  k = HmacSha256(k, key.region);
  k = HmacSha256(k, key.service);
  k = HmacSha256(k, "aws4_request");
  return utils::Hex(HmacSha256(k, to_sign));
}

std::string SigV4Authorization(const SigV4Request& r, const SigV4Key& key, std::string_view amz_date) {
  return "AWS4-HMAC-SHA256 Credential=" + key.access_key + "/" + Scope(key, amz_date) +
         ", SignedHeaders=" + SigV4SignedHeaders(r) + ", Signature=" + SigV4Signature(r, key, amz_date);
}

// The request is taken by value, so the caller's query stays as it was.
std::string SigV4PresignQuery(SigV4Request r, const SigV4Key& key, std::string_view amz_date, std::int64_t expires) {
  r.payload_hash = "UNSIGNED-PAYLOAD";
  r.query.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  r.query.emplace_back("X-Amz-Credential", key.access_key + "/" + Scope(key, amz_date));
  r.query.emplace_back("X-Amz-Date", std::string(amz_date));
  r.query.emplace_back("X-Amz-Expires", std::to_string(expires));
  r.query.emplace_back("X-Amz-SignedHeaders", SigV4SignedHeaders(r));
  // Computed once all other parameters are in the query, since they are signed too. The signature
  // cannot cover itself and is therefore appended last, outside the sorted part.
  const std::string signature = SigV4Signature(r, key, amz_date);
  return CanonicalQuery(r) + "&X-Amz-Signature=" + signature;
}

}  // namespace morvane::service::storage_sign
