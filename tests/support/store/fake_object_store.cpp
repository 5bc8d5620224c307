/*
 * Answers object storage requests over HTTP from memory and checks the signatures of the Qiniu,
 * S3, OSS, OBS and COS schemes. Serve reads one request from a connection and either returns a
 * failure ordered by FailNext or calls Handle, which picks the scheme, works out the expected
 * signature with the secret key and acts on the objects. Objects are kept under "bucket/key"
 * whatever the scheme, so one uploaded through one scheme can be read through another. mu_ guards
 * the objects, the request log and the counters.
 */
#include "support/store/fake_object_store.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>

#include "service/account/base64.hpp"
#include "service/files/storage_sign.hpp"
#include "utils/digest.hpp"
#include "web/form.hpp"
#include "web/headers.hpp"

namespace morvane::test {

namespace sign = service::storage_sign;

// A parsed request. Path and query are kept in more than one form because the schemes sign
// different ones: S3 and Qiniu use the raw path, while OSS, OBS and COS use the decoded one.
struct FakeObjectStore::Request {
  std::string method;
  std::string target;
  std::string path;  // percent-decoded
  std::string raw_path;
  web::Values query;
  std::vector<std::pair<std::string, std::string>> query_pairs;  // in order, decoded
  std::map<std::string, std::string> headers;                   // lower-case names
  std::string body;

  // The name must be given in lower case. A missing header and an empty one look the same to the
  // caller.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  // Gives the first value when a parameter is repeated, and an empty string when it is missing.
  std::string Query(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() || it->second.empty() ? "" : it->second.front();
  }
};

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Empty pieces are kept: "a//b" gives three, and an empty text gives one empty piece, which the
// COS branch of Handle has to skip.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  for (std::size_t s = 0;;) {
    std::size_t e = text.find(sep, s);
    out.push_back(text.substr(s, e == std::string::npos ? std::string::npos : e - s));
    if (e == std::string::npos) return out;
    s = e + 1;
  }
}

std::string Decoded(std::string_view s) { return web::PercentDecode(s, false).value_or(""); }

// "a=1, b=2" or "a=1&b=2" parameter lists.
std::map<std::string, std::string> Params(std::string_view text, char sep) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    std::size_t end = text.find(sep);
    std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    std::size_t eq = item.find('=');
    // Only the first equals sign splits, so base64 padding stays in the value: "Signature=ab=="
    // gives "ab==". An item without the sign is dropped, and a repeated name keeps its last value.
    if (eq != std::string_view::npos) out[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
  }
  return out;
}

// The OSS and OBS string to sign: verb, Content-MD5, Content-Type, the date
// (or the expiry of a signed URL), the vendor headers and the resource.
std::string V2StringToSign(const FakeObjectStore::Request& r, const std::string& vendor_prefix,
                           const std::string& date) {
  // The header map is sorted by name, which is the order the signature needs for the vendor
  // headers.
  std::string canonical_headers;
  for (const auto& [name, value] : r.headers)
    if (name.rfind(vendor_prefix, 0) == 0) canonical_headers += name + ":" + value + "\n";
  // A missing header still takes up its line: a GET of /b/k without MD5, type or vendor headers
  // gives "GET", two empty lines, the date and "/b/k".
  return r.method + "\n" + r.Header("content-md5") + "\n" + r.Header("content-type") + "\n" + date + "\n" +
         canonical_headers + r.path;
}

}  // namespace

FakeObjectStore::FakeObjectStore(std::string access_key, std::string secret_key)
    : access_(std::move(access_key)), secret_(std::move(secret_key)), peer_([this](PeerConnection& c) { Serve(c); }) {}

std::optional<std::string> FakeObjectStore::Object(const std::string& bucket, const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = objects_.find(bucket + "/" + key);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

void FakeObjectStore::PutObject(const std::string& bucket, const std::string& key, std::string bytes) {
  std::lock_guard lock(mu_);
  objects_[bucket + "/" + key] = std::move(bytes);
}

std::vector<FakeObjectStore::Seen> FakeObjectStore::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

int FakeObjectStore::refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

// A later call replaces what is left of an earlier one, and a count of 0 turns the failures off.
void FakeObjectStore::FailNext(int status, int n) {
  std::lock_guard lock(mu_);
  fail_status_ = status;
  fail_count_ = n;
}

// A request that breaks off while it is being read gets no reply and does not appear in seen().
void FakeObjectStore::Serve(PeerConnection& c) {
  Request r;
  std::string line;
  if (!c.ReadLine(line)) return;
  line = Trim(line);
  // The target is what lies between the first and the last space: "GET /b/k HTTP/1.1" gives
  // "/b/k".
  std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return;
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  for (;;) {
    if (!c.ReadLine(line)) return;
    line = Trim(line);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) r.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
  }
  if (r.Header("transfer-encoding") == "chunked") {
    for (;;) {
      if (!c.ReadLine(line)) return;
      // Chunk sizes are hexadecimal, so "1a" announces 26 bytes.
      std::size_t n = std::stoul(Trim(line), nullptr, 16);
      std::string chunk;
      if (n > 0 && !c.ReadBytes(n, chunk)) return;
      // Takes the line end that follows the chunk's data; after the zero chunk it takes the empty
      // line that closes the body.
      c.ReadLine(line);
      if (n == 0) break;
      r.body += chunk;
    }
  } else if (!r.Header("content-length").empty()) {
    std::size_t n = std::stoul(r.Header("content-length"));
    if (n > 0 && !c.ReadBytes(n, r.body)) return;
  }
  const std::size_t q = r.target.find('?');
  // Without a question mark q is npos, and the whole target becomes the path.
  r.raw_path = r.target.substr(0, q);
  r.path = Decoded(r.raw_path);
  if (q != std::string::npos) {
    const std::string raw_query = r.target.substr(q + 1);
    r.query = web::ParseQuery(raw_query);
    // Params returns a sorted map, so the pairs come in the order of their encoded names, not in
    // that of the request.
    for (const auto& [k, v] : Params(raw_query, '&')) r.query_pairs.emplace_back(Decoded(k), Decoded(v));
  }

  std::string body, content_type = "application/xml";
  Seen seen;
  seen.method = r.method;
  seen.target = r.target;
  seen.headers = r.headers;
  int status = 0;
  {
    std::lock_guard lock(mu_);
    if (fail_count_ > 0) {
      --fail_count_;
      status = fail_status_;
      body = "failing on purpose";
      // Handle is skipped for an ordered failure, so no object changes, and marking the signature
      // as good keeps the request out of the refused count.
      seen.signature_ok = true;
    }
  }
  // Zero means that no failure was ordered. The lock above has been released by now, because
  // Handle takes mu_ itself.
  if (status == 0) status = Handle(r, body, content_type, seen);
  {
    // The request is recorded before the reply goes out, so a client that has its answer will find
    // the request in seen().
    std::lock_guard lock(mu_);
    if (!seen.signature_ok) ++refused_;
    seen_.push_back(seen);
  }
  // Each connection serves a single request, hence "Connection: close".
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + content_type +
                      "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nx-obs-request-id: fake-request\r\nETag: \"fake-etag\"\r\nConnection: close\r\n\r\n" + body;
  c.Write(reply);
}

// Returns the HTTP status and fills the body, the content type and the seen entry. The first
// matching branch wins: Qiniu requests are told apart by path or query and return on their own,
// while the other schemes only set ok and share the object code at the end.
int FakeObjectStore::Handle(const Request& r, std::string& body, std::string& content_type, Seen& seen) {
  const std::string auth = r.Header("authorization");
  bool ok = false;
  // ---- Qiniu: zone lookup, form upload, delete
  if (r.path == "/v4/query") {
    seen.scheme = "qiniu-query";
    // This lookup carries no signature; it needs only the right access key and a bucket name.
    ok = r.Query("ak") == access_ && !r.Query("bucket").empty();
    seen.signature_ok = ok;
    content_type = "application/json";
    // Both the upload and the management host point back to this server, so the client's next
    // requests come here too.
    boost::json::object up{{"domains", boost::json::array{base()}}};
    boost::json::object host{{"up", up}, {"rs", up}};
    body = boost::json::serialize(boost::json::object{{"hosts", boost::json::array{host}}});
    return ok ? 200 : 403;
  }
  if (r.method == "POST" && r.path == "/") {
    seen.scheme = "qiniu-upload";
    web::MultipartForm form;
    std::string error;
    const web::MediaType mt = web::ParseMediaType(r.Header("content-type"));
    auto b = mt.params.find("boundary");
    if (b == mt.params.end() || !web::ParseMultipart(r.body, b->second, form, error)) return 400;
    auto field = [&](const char* name) {
      auto it = form.values.find(name);
      return it == form.values.end() || it->second.empty() ? std::string() : it->second.front();
    };
    const std::string token = field("token"), key = field("key");
    // The token reads "access key:signature:policy". The signature covers the policy in its
    // encoded form, so it is compared before the policy is decoded.
    const std::size_t c1 = token.find(':'), c2 = token.rfind(':');
    std::string bucket;
    if (c1 != std::string::npos && c2 > c1) {
      const std::string encoded = token.substr(c2 + 1);
      ok = token.substr(0, c1) == access_ &&
           token.substr(c1 + 1, c2 - c1 - 1) == sign::Base64UrlPadded(sign::HmacSha1(secret_, encoded));
      std::string b64 = encoded;
      // Turns the URL-safe alphabet back into the standard one that DecodeBase64Std is given.
      for (char& ch : b64) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
      auto policy_text = service::DecodeBase64Std(b64);
      boost::system::error_code ec;
      boost::json::value policy = boost::json::parse(policy_text.value_or(""), ec);
      if (!ec && policy.is_object() && policy.as_object().if_contains("scope") &&
          policy.as_object().at("scope").is_string()) {
        bucket = std::string(policy.as_object().at("scope").as_string());
        // The scope is "bucket" or "bucket:key"; only the bucket is taken from it, as the key
        // comes from the form.
        bucket = bucket.substr(0, bucket.find(':'));
      } else {
        ok = false;
      }
    }
    auto file = form.files.find("file");
    seen.signature_ok = ok;
    if (!ok) return 401;
    if (file == form.files.end() || file->second.empty() || key.empty()) return 400;
    // PutObject locks mu_ itself, so the lock must not be held here.
    PutObject(bucket, key, file->second.front().data);
    content_type = "application/json";
    // The hash is derived from the content, so equal files get equal values.
    body = boost::json::serialize(boost::json::object{{"key", key}, {"hash", "Fake" + sign::Sha1Hex(file->second.front().data).substr(0, 8)}});
    return 200;
  }
  if (r.method == "POST" && r.path.rfind("/delete/", 0) == 0) {
    seen.scheme = "qiniu-delete";
    // The signed text is the path as it was sent, still encoded, followed by a line feed.
    ok = auth == "QBox " + access_ + ":" + sign::Base64UrlPadded(sign::HmacSha1(secret_, r.raw_path + "\n"));
    seen.signature_ok = ok;
    if (!ok) return 401;
    // Skips the 8 characters of "/delete/". The rest decodes to "bucket:key" and is split at the
    // first colon, so a key may hold colons itself.
    std::string b64 = r.path.substr(8);
    for (char& ch : b64) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
    const std::string entry = service::DecodeBase64Std(b64).value_or("");
    const std::size_t colon = entry.find(':');
    std::lock_guard lock(mu_);
    // 612 is Qiniu's own status for an object that does not exist.
    if (colon == std::string::npos || !objects_.erase(entry.substr(0, colon) + "/" + entry.substr(colon + 1))) return 612;
    return 200;
  }

  // ---- Qiniu private downloads: /key?e=deadline&token=ak:signature
  if (r.method == "GET" && !r.Query("e").empty() && !r.Query("token").empty()) {
    seen.scheme = "qiniu-download";
    // Rebuilds the URL as it was before the token was appended, since the token signs what
    // precedes it.
    const std::string url = base() + r.raw_path + "?e=" + r.Query("e");
    seen.signature_ok = r.Query("token") == access_ + ":" + sign::Base64UrlPadded(sign::HmacSha1(secret_, url));
    if (!seen.signature_ok) return 401;
    std::lock_guard lock(mu_);
    // The URL names no bucket, so the first object whose name ends with the path is served:
    // "/a.txt" finds "b/a.txt".
    for (const auto& [name, bytes] : objects_)
      if (name.size() > r.path.size() && name.compare(name.size() - r.path.size(), r.path.size(), r.path) == 0) {
        body = bytes;
        content_type = "application/octet-stream";
        return 200;
      }
    return 404;
  }

  // ---- path-style object requests: /bucket/key
  if (auth.rfind("AWS4-HMAC-SHA256 ", 0) == 0) {
    seen.scheme = "s3";
    // Skips the 17 characters of the algorithm name and its space.
    auto p = Params(auth.substr(17), ',');
    const std::string credential = p["Credential"];
    const std::vector<std::string> parts = Split(credential, '/');
    // The credential has five parts: access key, date, region, service and a fixed ending. Parts 2
    // and 3, counted from zero, are the region and service that go into the signing key.
    if (parts.size() == 5 && parts[0] == access_) {
      sign::SigV4Request sr{r.method, r.raw_path, r.query_pairs, {}, r.Header("x-amz-content-sha256")};
      // Only the headers that the client lists are signed, in the order of its list; a listed
      // header that was not sent counts as empty.
      for (const auto& name : Split(p["SignedHeaders"], ';')) sr.headers.emplace_back(name, r.Header(name));
      const sign::SigV4Key key{access_, secret_, parts[2], parts[3]};
      ok = p["Signature"] == sign::SigV4Signature(sr, key, r.Header("x-amz-date")) &&
           (sr.payload_hash == "UNSIGNED-PAYLOAD" || sr.payload_hash == sign::Sha256Hex(r.body));
    }
  } else if (!r.Query("X-Amz-Signature").empty()) {
    seen.scheme = "s3-presigned";
    const std::string credential = r.Query("X-Amz-Credential");
    const std::vector<std::string> parts = Split(credential, '/');
    if (parts.size() == 5 && parts[0] == access_) {
      sign::SigV4Request sr{r.method, r.raw_path, {}, {{"host", r.Header("host")}}, "UNSIGNED-PAYLOAD"};
      for (const auto& [k, v] : r.query_pairs)
        if (k != "X-Amz-Signature") sr.query.emplace_back(k, v);
      ok = r.Query("X-Amz-SignedHeaders") == "host" &&
           r.Query("X-Amz-Signature") == sign::SigV4Signature(sr, {access_, secret_, parts[2], parts[3]},
                                                               r.Query("X-Amz-Date"));
    }
  } else if (auth.rfind("OSS ", 0) == 0 || auth.rfind("OBS ", 0) == 0) {
    const std::string vendor = auth.substr(0, 3);
    seen.scheme = Lower(vendor);
    const std::string expected = vendor + " " + access_ + ":" +
                                 sign::Base64(sign::HmacSha1(secret_, V2StringToSign(r, "x-" + Lower(vendor) + "-",
                                                                                     r.Header("date"))));
    ok = auth == expected;
  } else if (!r.Query("OSSAccessKeyId").empty() || !r.Query("AccessKeyId").empty()) {
    const bool oss = !r.Query("OSSAccessKeyId").empty();
    seen.scheme = oss ? "oss-signed-url" : "obs-signed-url";
    ok = r.Query(oss ? "OSSAccessKeyId" : "AccessKeyId") == access_ &&
         r.Query("Signature") ==
             sign::Base64(sign::HmacSha1(secret_, V2StringToSign(r, oss ? "x-oss-" : "x-obs-", r.Query("Expires"))));
  } else if (auth.find("q-sign-algorithm=sha1") != std::string::npos || !r.Query("q-signature").empty()) {
    seen.scheme = auth.empty() ? "cos-presigned" : "cos";
    std::map<std::string, std::string> p;
    // The same fields come either in the Authorization header or as query parameters, so both
    // forms fill one map.
    if (!auth.empty()) {
      p = Params(auth, '&');
    } else {
      for (const auto& [k, v] : r.query_pairs) p[k] = v;
    }
    std::string header_string;
    for (const auto& name : Split(p["q-header-list"], ';')) {
      if (name.empty()) continue;
      if (!header_string.empty()) header_string += "&";
      header_string += name + "=" + sign::UriEncode(r.Header(name), false);
    }
    // The empty third line stands for the signed query parameters; the check below accepts only
    // requests that list none.
    const std::string http_string = Lower(r.method) + "\n" + r.path + "\n\n" + header_string + "\n";
    // The second HMAC is keyed with the hexadecimal text of the first, not with its raw bytes.
    const std::string sign_key = utils::Hex(sign::HmacSha1(secret_, p["q-key-time"]));
    const std::string to_sign = "sha1\n" + p["q-sign-time"] + "\n" + sign::Sha1Hex(http_string) + "\n";
    ok = p["q-ak"] == access_ && p["q-url-param-list"].empty() &&
         p["q-signature"] == utils::Hex(sign::HmacSha1(sign_key, to_sign));
  }
  // A request that matched no scheme arrives here with ok still false and gets 403.
  seen.signature_ok = ok;
  if (!ok) return 403;
  // Without its leading slash the path is the name that Object and PutObject use: "/b/x/a.txt"
  // becomes "b/x/a.txt".
  const std::string object = r.path.size() > 1 ? r.path.substr(1) : "";
  std::lock_guard lock(mu_);
  if (r.method == "PUT") {
    objects_[object] = r.body;
    return 200;
  }
  if (r.method == "DELETE") {
    // Deleting an object that does not exist also answers 204.
    objects_.erase(object);
    return 204;
  }
  if (r.method == "GET") {
    auto it = objects_.find(object);
    if (it == objects_.end()) return 404;
    content_type = "application/octet-stream";
    body = it->second;
    return 200;
  }
  return 405;
}

}  // namespace morvane::test
