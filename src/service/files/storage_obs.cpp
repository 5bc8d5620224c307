// The Huawei OBS client: header signatures and signed URLs of the OBS REST
// interface (HMAC-SHA1 over verb, Content-MD5, Content-Type, Date, the x-obs-
// headers and "/bucket/key").

#include <iostream>

#include "global/logger.hpp"
#include "service/shared/clock.hpp"
#include "service/files/storage.hpp"
#include "service/files/storage_sign.hpp"

namespace morvane::service {

using namespace storage_sign;

namespace {

constexpr const char* kContentType = "application/octet-stream";

// Tests the row before a request is built from it, the endpoint first, so a row with both values
// bad reports the endpoint. An empty Error means the row can be used; no client object is made
// here.
Error ClientOf(const model::MainOss& row) {
  if (row.Endpoint.empty()) return Error("endpoint is empty");
  if (!ValidBucket(row.Bucket)) return Error("invalid bucket name: " + row.Bucket);
  return {};
}

// Filled by position, so the order must follow the members of V2Store. The Aliyun client fills the
// same type and differs only in the first two values.
V2Store ObsOf(const model::MainOss& row) {
  return {"OBS", "AccessKeyId", row.AccessKey, row.SecretKey, row.Bucket, row.Endpoint};
}

// The current time is part of what is signed, so a request is built right before it is sent and
// not kept for later.
utils::HttpClient ObsRequest(const std::string& method, const std::string& key, const model::MainOss& row,
                             const std::string& content_type) {
  return V2Request(ObsOf(row), method, key, content_type, Now());
}

}  // namespace

Error PutObjectByHuawei(const std::string& local_path, const std::string& key, const model::MainOss& row,
                        StoredObject& out) {
  out = {};
  if (Error e = ClientOf(row)) {
    GlobalLogger->Error("PutObjectByHuawei obs.New err: " + e.message());
    return e;
  }
  utils::HttpClient c = ObsRequest("PUT", key, row, kContentType);
  c.BodyFile = local_path;
  utils::HttpResponse answer;
  if (Error e = SendChecked(c, &answer)) {
    GlobalLogger->Error("PutObjectByHuawei obsClient.PutFile err: " + e.message());
    return e;
  }
  std::cout << "RequestId:" << HeaderOf(answer, "x-obs-request-id") << "\n"
            << "ETag and StorageClass:" << HeaderOf(answer, "ETag") << " " << HeaderOf(answer, "x-obs-storage-class")
            << std::endl;
  out.key = key;
  // The lasting URL of a public bucket. For any value of IsPublicBucket other than 1 the signed
  // URL below replaces it.
  out.url = row.Domain + "/" + key;
  if (row.IsPublicBucket == 1) return {};
  // The expiry is a point in time, not a duration: a URL made at 1700000000 ends at 1701209600, so
  // a stored copy stops working after that.
  out.url = V2SignedUrl(ObsOf(row), key, Now() + kSignedUrlSeconds);
  return {};
}

Error DeleteObjectByHuawei(const std::string& key, const model::MainOss& row) {
  if (Error e = ClientOf(row)) return e;
  if (Error e = SendChecked(ObsRequest("DELETE", key, row, ""))) {
    GlobalLogger->Error("DeleteObjectByHuawei obsClient.DeleteObject err: " + e.message());
    return e;
  }
  return {};
}

Error ReadObjectByHuawei(const std::string& key, const model::MainOss& row, const ObjectSink& sink) {
  if (Error e = ClientOf(row)) return e;
  utils::HttpClient c = ObsRequest("GET", key, row, "");
  // Pieces reach the sink while SendChecked runs, so a read that fails midway may already have
  // delivered the beginning of the object.
  c.BodySink = sink;
  if (Error e = SendChecked(c)) {
    GlobalLogger->Error("ReadObjectByHuawei obsClient.GetObject err: " + e.message());
    return e;
  }
  return {};
}

}  // namespace morvane::service
