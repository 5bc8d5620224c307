// The Qiniu client: an upload token (a put policy signed with the keys), the
// form upload, private download URLs and the delete of the resource service.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <iostream>
#include <map>
#include <mutex>

#include "global/logger.hpp"
#include "service/shared/clock.hpp"
#include "service/files/storage.hpp"
#include "service/files/storage_sign.hpp"

namespace morvane::service {

using namespace storage_sign;

namespace {

// How long an upload token is valid (the client library's default).
constexpr std::int64_t kUploadTokenSeconds = 3600;

// Guards g_query_host, which SetQiniuQueryHost may replace while another thread looks up a zone.
std::mutex g_query_mu;
std::string g_query_host = "https://uc.qbox.me";

// `up` takes the form uploads and `rs` the deletes. Reads use neither, as they go through the
// row's Domain.
struct QiniuHosts {
  std::string up;
  std::string rs;
};

std::string WithScheme(std::string host) {
  if (host.rfind("http://", 0) == 0 || host.rfind("https://", 0) == 0) return host;
  return "https://" + host;
}

// The first domain of hosts[0].<service>.domains of a zone lookup answer.
std::string FirstDomain(const boost::json::value& v, const char* service) {
  // Each level is tested for presence and type before the next is opened, so an answer of another
  // shape gives "" instead of an exception. For {"hosts":[{"up":{"domains":["a","b"]}}]} the
  // service "up" gives "a" and "rs" gives "".
  const auto* root = v.if_object();
  const auto* hosts = root ? root->if_contains("hosts") : nullptr;
  if (!hosts || !hosts->is_array() || hosts->as_array().empty()) return "";
  const auto* host = hosts->as_array()[0].if_object();
  const auto* entry = host ? host->if_contains(service) : nullptr;
  const auto* domains = entry && entry->is_object() ? entry->as_object().if_contains("domains") : nullptr;
  if (!domains || !domains->is_array() || domains->as_array().empty() || !domains->as_array()[0].is_string()) return "";
  return std::string(domains->as_array()[0].as_string());
}

// The upload and resource hosts of the row: its own address, one of the five
// named zones, or else the zone that the lookup service gives for the bucket.
Error HostsOf(const model::MainOss& row, QiniuHosts& out) {
  // Comes first, so a row with its own address never causes a zone lookup.
  if (IsAddress(row.Endpoint)) {
    out = {row.Endpoint, row.Endpoint};
    return {};
  }
  static const std::map<std::string, QiniuHosts, std::less<>> kZones = {
      {"ZoneHuadong", {"https://up.qiniup.com", "https://rs.qbox.me"}},
      {"ZoneHuabei", {"https://up-z1.qiniup.com", "https://rs-z1.qbox.me"}},
      {"ZoneHuanan", {"https://up-z2.qiniup.com", "https://rs-z2.qbox.me"}},
      {"ZoneBeimei", {"https://up-na0.qiniup.com", "https://rs-na0.qbox.me"}},
      {"ZoneXinjiapo", {"https://up-as0.qiniup.com", "https://rs-as0.qbox.me"}},
  };
  if (auto it = kZones.find(row.Endpoint); it != kZones.end()) {
    out = it->second;
    return {};
  }
  // The host is copied under the lock and the lock released before the request, so a slow lookup
  // does not block SetQiniuQueryHost or other lookups.
  std::string query_host;
  {
    std::lock_guard lock(g_query_mu);
    query_host = g_query_host;
  }
  utils::HttpClient c;
  c.URL = query_host + "/v4/query?ak=" + UriEncode(row.AccessKey, false) + "&bucket=" + UriEncode(row.Bucket, false);
  utils::HttpResponse answer;
  if (Error e = SendChecked(c, &answer)) return e;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(answer.Body, ec);
  if (ec) return Error("query zone: " + ec.message());
  out.up = FirstDomain(v, "up");
  out.rs = FirstDomain(v, "rs");
  if (out.up.empty()) return Error("query zone: no upload host for bucket " + row.Bucket);
  out.up = WithScheme(out.up);
  out.rs = out.rs.empty() ? "https://rs.qbox.me" : WithScheme(out.rs);
  return {};
}

std::string UploadToken(const model::MainOss& row) { return QiniuUploadToken(row, kUploadTokenSeconds); }

}  // namespace

// The token is access key, signature and encoded policy, joined by colons. The signature covers
// the encoded text and not the JSON, so the very string that was signed has to be sent. The scope
// names the bucket alone, which ties the token to no single key. With a lifetime of 3600, a token
// made at 1700000000 has the deadline 1700003600.
std::string QiniuUploadToken(const model::MainOss& row, std::int64_t lifetime) {
  boost::json::object policy;
  policy["scope"] = row.Bucket;
  policy["deadline"] = Now() + lifetime;
  const std::string encoded = Base64UrlPadded(boost::json::serialize(policy));
  return row.AccessKey + ":" + Base64UrlPadded(HmacSha1(row.SecretKey, encoded)) + ":" + encoded;
}

// Applies to lookups that copy the host after this call; one already under way keeps the earlier
// host.
void SetQiniuQueryHost(std::string host) {
  std::lock_guard lock(g_query_mu);
  g_query_host = std::move(host);
}

std::string getUrlByQiniu(const std::string& key, const model::MainOss& row) {
  if (row.Domain.empty()) return "";
  const std::string base = row.Domain + "/" + UriEncode(key, true);
  if (row.IsPublicBucket == 1) return base;
  // The signature covers the whole URL including "?e=", so the token has to be appended last, and
  // a change to the domain, key or expiry makes it invalid.
  const std::string url = base + "?e=" + std::to_string(Now() + kSignedUrlSeconds);
  return url + "&token=" + row.AccessKey + ":" + Base64UrlPadded(HmacSha1(row.SecretKey, url));
}

Error PutObjectByQiniu(const std::string& local_path, const std::string& key, const model::MainOss& row,
                       StoredObject& out) {
  out = {};
  QiniuHosts hosts;
  // The error is carried in `e` instead of being returned at once, so that a failed lookup, upload
  // or answer check ends at the same log statement below.
  Error e = HostsOf(row, hosts);
  utils::HttpResponse answer;
  if (!e) {
    utils::HttpClient c;
    c.URL = hosts.up;
    c.Method = "POST";
    c.Multipart = {{"token", UploadToken(row), "", ""}, {"key", key, "", ""}, {"file", "", local_path, key}};
    e = SendChecked(c, &answer);
  }
  boost::json::value v;
  if (!e) {
    boost::system::error_code ec;
    v = boost::json::parse(answer.Body, ec);
    // A successful status is not enough: the answer must be a JSON object with a string "key". The
    // tests run in this order because `at` and `as_object` would throw on a value of another
    // shape. At most 256 bytes of the answer go into the error text.
    if (ec || !v.is_object() || !v.as_object().if_contains("key") || !v.as_object().at("key").is_string())
      e = Error("upload answer without a key: " + answer.Body.substr(0, 256));
  }
  if (e) {
    GlobalLogger->Error("PutObjectByQiniu formUploader.PutFile err: " + e.message());
    return e;
  }
  const auto& o = v.as_object();
  // The key is taken from the store's answer and not from the argument, so the URL below belongs
  // to the name the store reports. The hash is optional and only logged.
  out.key = std::string(o.at("key").as_string());
  const std::string hash = o.if_contains("hash") && o.at("hash").is_string() ? std::string(o.at("hash").as_string()) : "";
  GlobalLogger->Info("PutObjectByQiniu formUploader.PutFile ret: " + out.key + "," + hash);
  // Stays "" for a row without a domain, and the put still succeeds.
  out.url = getUrlByQiniu(out.key, row);
  return {};
}

Error DeleteObjectByQiniu(const std::string& key, const model::MainOss& row) {
  QiniuHosts hosts;
  Error e = HostsOf(row, hosts);
  if (!e) {
    // Bucket and key are encoded together into one path segment, so slashes in the key do not
    // split the path: bucket "b" and key "k" give "/delete/Yjpr".
    const std::string path = "/delete/" + Base64UrlPadded(row.Bucket + ":" + key);
    utils::HttpClient c;
    c.URL = hosts.rs + path;
    c.Method = "POST";
    c.Headers["Content-Type"] = "application/x-www-form-urlencoded";
    // What is signed is the path and a newline, without the host, so the path must be the same
    // string that was appended to the URL.
    c.Headers["Authorization"] = "QBox " + row.AccessKey + ":" + Base64UrlPadded(HmacSha1(row.SecretKey, path + "\n"));
    e = SendChecked(c);
  }
  if (e) std::cout << "DeleteObjectByQiniu err: " << e.message() << std::endl;
  return e;
}

Error ReadObjectByQiniu(const std::string& key, const model::MainOss& row, const ObjectSink& sink) {
  // Objects are read through the bucket's download domain.
  const std::string url = getUrlByQiniu(key, row);
  // The URL is empty exactly when the row has no domain. For a private bucket it is signed anew on
  // each read, so the expiry of a URL stored at upload time does not matter here.
  if (url.empty()) return Error("no download domain for bucket " + row.Bucket);
  utils::HttpClient c;
  c.URL = url;
  c.Method = "GET";
  c.BodySink = sink;
  if (Error e = SendChecked(c)) {
    GlobalLogger->Error("ReadObjectByQiniu get err: " + e.message());
    return e;
  }
  return {};
}

}  // namespace morvane::service
