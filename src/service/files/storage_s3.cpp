// The Amazon S3 client: Signature Version 4 over the REST interface.

#include <iostream>
#include <source_location>

#include "global/logger.hpp"
#include "global/log.hpp"
#include "service/shared/clock.hpp"
#include "service/files/storage.hpp"
#include "service/files/storage_sign.hpp"

namespace morvane::service {

using namespace storage_sign;

namespace {

// Uploads, deletes and reads single objects in an S3 bucket, or in a store reached at an address
// of its own. Each entry point refuses a malformed bucket name, turns the storage row into an
// S3Target (signing key, host, encoded path), takes one timestamp, fills a SigV4Request and hands
// it to Signed and then SendChecked. The request must be complete before Signed runs, because the
// signature covers its path and headers. An upload also yields a link, plain for a public bucket
// and presigned otherwise.
constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct S3Target {
  SigV4Key key;
  StoreAddress address;
  std::string path;
};

S3Target S3TargetOf(const std::string& object_key, const model::MainOss& row) {
  S3Target t;
  // A store of our own address signs for S3's default region.
  t.key = {row.AccessKey, row.SecretKey, IsAddress(row.Endpoint) ? "us-east-1" : row.Endpoint, "s3"};
  // For a row without an address, Endpoint holds the region: "eu-west-1" with bucket "docs" gives
  // the host "docs.s3.eu-west-1.amazonaws.com". For an address the service host passed here is
  // ignored.
  t.address = AddressOf(row.Endpoint, row.Bucket, "s3." + t.key.region + ".amazonaws.com");
  t.path = t.address.ObjectPath(row.Bucket, object_key);
  return t;
}

// The signed request as the client sends it: every signed header but Host,
// which curl writes from the URL.
utils::HttpClient Signed(const S3Target& t, const SigV4Request& r, std::string_view amz_date) {
  utils::HttpClient c;
  c.URL = t.address.scheme + "://" + t.address.host + t.path;
  c.Method = r.method;
  // The comparison is exact, so callers must write "host" in lower case.
  for (const auto& [name, value] : r.headers)
    if (name != "host") c.Headers[name] = value;
  c.Headers["Authorization"] = SigV4Authorization(r, t.key, amz_date);
  return c;
}

// The default argument is evaluated at the call, so the log shows the caller's failing step and
// not this line.
Error Failed(std::string_view step, const Error& e, std::source_location l = std::source_location::current()) {
  LogError("PutObjectByAmazon " + std::string(step) + " err: " + e.message(), {}, l);
  return e;
}

}  // namespace

Error PutObjectByAmazon(const std::string& local_path, const std::string& key, const model::MainOss& row,
                        StoredObject& out) {
  out = {};
  if (!ValidBucket(row.Bucket)) return Failed("bucket", Error("invalid bucket name: " + row.Bucket));
  std::string payload;
  // The hash is signed before the same file is named as the body, so the file must not change
  // between the two.
  if (Error e = Sha256FileHex(local_path, payload)) return Failed("open file", e);
  const S3Target t = S3TargetOf(key, row);
  const std::string amz = AmzDate(Now());
  SigV4Request r{"PUT", t.path, {}, {{"host", t.address.host}, {"x-amz-content-sha256", payload}, {"x-amz-date", amz}},
                 payload};
  const bool is_public = row.IsPublicBucket == 1;
  // The ACL header has to join the list before Signed; added to the client afterwards it would be
  // sent unsigned.
  if (is_public) r.headers.emplace_back("x-amz-acl", "public-read");
  utils::HttpClient c = Signed(t, r, amz);
  c.BodyFile = local_path;
  if (Error e = SendChecked(c)) return Failed("put object", e);

  out.key = key;
  if (is_public) {
    out.url = t.address.path_style ? t.address.ObjectUrl(row.Bucket, key)
                                   : "https://" + row.Bucket + ".s3." + t.key.region + ".amazonaws.com/" +
                                         UriEncode(key, true);
    return {};
  }
  // Only the host is signed, so a plain GET without extra headers can use the link. Its lifetime
  // counts from the timestamp taken before the upload.
  SigV4Request get{"GET", t.path, {}, {{"host", t.address.host}}, "UNSIGNED-PAYLOAD"};
  out.url = t.address.scheme + "://" + t.address.host + t.path + "?" + SigV4PresignQuery(get, t.key, amz, kPresignSeconds);
  // The signed query is a bearer credential for its lifetime: only the object is shown.
  std::cout << "Presigned URL For object: " << t.address.ObjectUrl(row.Bucket, key) << std::endl;
  return {};
}

Error DeleteObjectByAmazon(const std::string& key, const model::MainOss& row) {
  if (!ValidBucket(row.Bucket)) return Error("invalid bucket name: " + row.Bucket);
  const S3Target t = S3TargetOf(key, row);
  const std::string amz = AmzDate(Now());
  SigV4Request r{"DELETE", t.path, {}, {{"host", t.address.host}, {"x-amz-content-sha256", kEmptySha256}, {"x-amz-date", amz}},
                 kEmptySha256};
  if (Error e = SendChecked(Signed(t, r, amz))) {
    GlobalLogger->Error("DeleteObjectByAmazon delete object err: " + e.message());
    return e;
  }
  return {};
}

Error ReadObjectByAmazon(const std::string& key, const model::MainOss& row, const ObjectSink& sink) {
  if (!ValidBucket(row.Bucket)) return Error("invalid bucket name: " + row.Bucket);
  const S3Target t = S3TargetOf(key, row);
  const std::string amz = AmzDate(Now());
  SigV4Request r{"GET", t.path, {}, {{"host", t.address.host}, {"x-amz-content-sha256", kEmptySha256}, {"x-amz-date", amz}},
                 kEmptySha256};
  utils::HttpClient c = Signed(t, r, amz);
  // Setting the sink after signing is fine: it concerns the answer, not the signed request.
  c.BodySink = sink;
  if (Error e = SendChecked(c)) {
    GlobalLogger->Error("ReadObjectByAmazon get object err: " + e.message());
    return e;
  }
  return {};
}

}  // namespace morvane::service
