// The Aliyun OSS client: header signatures and signed URLs of the OSS REST
// interface (HMAC-SHA1 over verb, Content-MD5, Content-Type, Date, the x-oss-
// headers and "/bucket/key").

#include "global/logger.hpp"

#include <source_location>
#include "global/log.hpp"
#include "service/shared/clock.hpp"
#include "service/files/storage.hpp"
#include "service/files/storage_sign.hpp"

namespace morvane::service {

using namespace storage_sign;

namespace {

constexpr const char* kOssContentType = "application/octet-stream";

// The second value is the query parameter under which a signed OSS URL carries the access key.
V2Store OssOf(const model::MainOss& row) {
  return {"OSS", "OSSAccessKeyId", row.AccessKey, row.SecretKey, row.Bucket, row.Endpoint};
}

utils::HttpClient OssRequest(const std::string& method, const std::string& key, const model::MainOss& row,
                             const std::string& content_type) {
  return V2Request(OssOf(row), method, key, content_type, Now());
}

// Logs the error and hands the same one back, so that a failed check can log and return in one
// statement. The default argument `l` is evaluated where Logged is called, so the log entry gets
// the caller's position; calling current() inside the body would give this helper's instead. An
// empty endpoint on a put logs "PutObjectByAliyun oss.New err: endpoint is empty".
Error Logged(std::string_view op, std::string_view step, Error e, std::source_location l = std::source_location::current()) {
  LogError(std::string(op) + " " + std::string(step) + " err: " + e.message(), {}, l);
  return e;
}

}  // namespace

Error PutObjectByAliyun(const std::string& local_path, const std::string& key, const model::MainOss& row,
                        StoredObject& out) {
  out = {};
  if (row.Endpoint.empty()) return Logged("PutObjectByAliyun", "oss.New", Error("endpoint is empty"));
  // Tested before the request is built, because the bucket name goes into the signed
  // "/bucket/key".
  if (!ValidBucket(row.Bucket)) return Logged("PutObjectByAliyun", "client.Bucket", Error("invalid bucket name: " + row.Bucket));
  utils::HttpClient c = OssRequest("PUT", key, row, kOssContentType);
  c.BodyFile = local_path;
  if (Error e = SendChecked(c)) return Logged("PutObjectByAliyun", "bucket.PutObjectFromFile", e);
  // Set only after the store has accepted the file, so every failure above leaves `out` empty.
  out.key = key;
  if (row.IsPublicBucket == 1) {
    out.url = row.Domain + "/" + key;
    return {};
  }
  // Reached for any IsPublicBucket other than 1. The row's Domain plays no part in this URL, which
  // is built from the endpoint and bucket given by OssOf and ends 14 days from now.
  out.url = V2SignedUrl(OssOf(row), key, Now() + kSignedUrlSeconds);
  return {};
}

Error DeleteObjectByAliyun(const std::string& key, const model::MainOss& row) {
  if (row.Endpoint.empty()) return Logged("DeleteObjectByAliyun", "oss.New", Error("endpoint is empty"));
  if (!ValidBucket(row.Bucket)) return Logged("DeleteObjectByAliyun", "client.Bucket", Error("invalid bucket name: " + row.Bucket));
  // The request is signed with an empty content type, since a delete sends no body.
  if (Error e = SendChecked(OssRequest("DELETE", key, row, ""))) return Logged("DeleteObjectByAliyun", "bucket.DeleteObject", e);
  return {};
}

Error ReadObjectByAliyun(const std::string& key, const model::MainOss& row, const ObjectSink& sink) {
  if (row.Endpoint.empty()) return Logged("ReadObjectByAliyun", "oss.New", Error("endpoint is empty"));
  utils::HttpClient c = OssRequest("GET", key, row, "");
  c.BodySink = sink;
  if (Error e = SendChecked(c)) return Logged("ReadObjectByAliyun", "bucket.GetObject", e);
  return {};
}

}  // namespace morvane::service
