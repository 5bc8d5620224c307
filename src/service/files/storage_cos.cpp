// The Tencent COS client: the q-sign-algorithm=sha1 signature of the COS
// REST interface, sent as the Authorization header or as the query of a
// presigned URL. The client's transport prints each exchange to standard
// output, the value of the Authorization header left out.

#include <algorithm>
#include <iostream>

#include "global/logger.hpp"
#include "service/shared/clock.hpp"
#include "service/files/storage.hpp"
#include "service/files/storage_sign.hpp"
#include "utils/digest.hpp"
#include "utils/convert.hpp"

namespace morvane::service {

using namespace storage_sign;

namespace {

// How long a request's own signature is valid.
constexpr std::int64_t kRequestSignSeconds = 3600;

// The signature parameters for the method, the path as sent, and the signed
// headers (only "host" here), valid from now for `seconds`; for a query their
// values are percent-encoded.
std::string CosSignature(const model::MainOss& row, const std::string& method, const std::string& path,
                         const std::string& host, std::int64_t seconds, bool as_query = false) {
  const std::int64_t now = Now();
  const std::string key_time = std::to_string(now) + ";" + std::to_string(now + seconds);
  const std::string sign_key = utils::Hex(HmacSha1(row.SecretKey, key_time));
  const std::string headers = "host=" + UriEncode(host, false);
  const std::string http_string = utils::LowerAscii(method) + "\n" + path + "\n\n" + headers + "\n";
  const std::string to_sign = "sha1\n" + key_time + "\n" + Sha1Hex(http_string) + "\n";
  auto v = [&](const std::string& text) { return as_query ? UriEncode(text, false) : text; };
  return "q-sign-algorithm=sha1&q-ak=" + v(row.AccessKey) + "&q-sign-time=" + v(key_time) + "&q-key-time=" +
         v(key_time) + "&q-header-list=host&q-url-param-list=&q-signature=" + utils::Hex(HmacSha1(sign_key, to_sign));
}

struct CosTarget {
  StoreAddress address;
  std::string path;
};

CosTarget TargetOf(const std::string& key, const model::MainOss& row) {
  CosTarget t;
  t.address = AddressOf(row.Endpoint, row.Bucket, "cos." + row.Endpoint + ".myqcloud.com");
  t.path = t.address.ObjectPath(row.Bucket, key);
  return t;
}

// A request on the object signed in the Authorization header.
utils::HttpClient SignedRequest(const std::string& method, const std::string& key, const model::MainOss& row) {
  const CosTarget t = TargetOf(key, row);
  utils::HttpClient c;
  c.URL = t.address.scheme + "://" + t.address.host + t.path;
  c.Method = method;
  c.Headers["Authorization"] = CosSignature(row, method, t.path, t.address.host, kRequestSignSeconds);
  return c;
}

Error Exchange(utils::HttpClient c) {
  for (const auto& [name, value] : c.Headers)
    std::cout << name << ": " << (name == "Authorization" ? "" : value) << "\n";
  utils::HttpResponse answer;
  Error e = SendChecked(c, &answer);
  for (const auto& [name, value] : answer.Headers) std::cout << name << ": " << value << "\n";
  std::cout << answer.Body << std::endl;
  return e;
}

}  // namespace

Error PutObjectByTencentCloud(const std::string& local_path, const std::string& key, const model::MainOss& row,
                              StoredObject& out) {
  out = {};
  if (!ValidBucket(row.Bucket) || (!IsAddress(row.Endpoint) && row.Endpoint.empty())) {
    Error e("invalid bucket or region: " + row.Bucket + " " + row.Endpoint);
    GlobalLogger->Error("PutObjectByTencentCloud cos.NewClient err: " + e.message());
    return e;
  }
  const CosTarget t = TargetOf(key, row);
  utils::HttpClient c;
  c.URL = t.address.scheme + "://" + t.address.host + t.path;
  c.Method = "PUT";
  c.BodyFile = local_path;
  c.Headers["Content-Type"] = "application/octet-stream";
  c.Headers["Authorization"] = CosSignature(row, "PUT", t.path, t.address.host, kRequestSignSeconds);
  if (Error e = Exchange(c)) {
    GlobalLogger->Error("PutObjectByTencentCloud client.Object.Put err: " + e.message());
    return e;
  }
  out.key = key;
  out.url = row.Domain + "/" + key;
  if (row.IsPublicBucket == 1) return {};
  // Presigned with the row's keys alone; no session token is sent.
  out.url = t.address.scheme + "://" + t.address.host + t.path + "?" +
            CosSignature(row, "GET", t.path, t.address.host, kSignedUrlSeconds, true);
  return {};
}

Error DeleteObjectByTencentCloud(const std::string& key, const model::MainOss& row) {
  if (!ValidBucket(row.Bucket)) return Error("invalid bucket name: " + row.Bucket);
  if (Error e = Exchange(SignedRequest("DELETE", key, row))) {
    GlobalLogger->Error("DeleteObjectByTencentCloud client.Object.Delete err: " + e.message());
    return e;
  }
  return {};
}

Error ReadObjectByTencentCloud(const std::string& key, const model::MainOss& row, const ObjectSink& sink) {
  if (!ValidBucket(row.Bucket)) return Error("invalid bucket name: " + row.Bucket);
  utils::HttpClient c = SignedRequest("GET", key, row);
  c.BodySink = sink;
  if (Error e = SendChecked(c)) {
    GlobalLogger->Error("ReadObjectByTencentCloud client.Object.Get err: " + e.message());
    return e;
  }
  return {};
}

}  // namespace morvane::service
