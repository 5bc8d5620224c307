#pragma once

// The signing pieces shared by the object-store clients: digests and MACs over
// OpenSSL, the encodings the stores ask for, and AWS Signature Version 4 (also
// used by the fake store of the tests, which checks each request with it).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/shared/error.hpp"
#include "utils/http_client.hpp"

namespace morvane::service::storage_sign {

std::string HmacSha1(std::string_view key, std::string_view data);    // raw bytes
std::string HmacSha256(std::string_view key, std::string_view data);  // raw bytes
std::string Sha1Hex(std::string_view data);
std::string Sha256Hex(std::string_view data);
// The SHA-256 of a file's bytes, read in pieces; the failure when it cannot be read.
Error Sha256FileHex(const std::string& path, std::string& out);
std::string Base64(std::string_view bytes);
// URL-safe Base64 with padding (Qiniu's form).
std::string Base64UrlPadded(std::string_view bytes);
// Percent-encoding of everything but A-Z a-z 0-9 "-" "_" "." "~" (and "/"
// when keep_slash), upper-case hex.
std::string UriEncode(std::string_view text, bool keep_slash);

// "20130524T000000Z" and "20130524" of a Unix second (UTC).
std::string AmzDate(std::int64_t unix_seconds);
// "Fri, 24 May 2013 00:00:00 GMT".
std::string HttpDate(std::int64_t unix_seconds);

// A bucket name the stores accept: 3 to 63 lower-case letters, digits, "-" and
// "." (Tencent's "-appid" suffix included), beginning and ending with a letter or digit.
bool ValidBucket(std::string_view bucket);

// Base64 of the HMAC-SHA1 of the text: the header signature of OSS and OBS.
std::string SignV2(std::string_view secret, std::string_view string_to_sign);

// Where a row's objects live: the scheme and host of the service, and whether
// objects are addressed by path (an endpoint that is an address of its own).
struct StoreAddress {
  std::string scheme = "https";
  std::string host;       // with ":port" when one was given
  bool path_style = false;
  // scheme://host, the bucket's folder when path_style, then "/" and the encoded key.
  std::string ObjectUrl(std::string_view bucket, std::string_view key) const;
  // The path of the object as signed: "/bucket/key" when path_style, else "/key".
  std::string ObjectPath(std::string_view bucket, std::string_view key) const;
};
// An endpoint with "http://": that address, path style. Otherwise the virtual
// host "<bucket>.<service host>" over https (a "https://" in front of the
// service host is dropped).
StoreAddress AddressOf(std::string_view endpoint, std::string_view bucket, std::string_view service_host);
bool IsAddress(std::string_view endpoint);
// The host of a service endpoint without a "https://" in front and a "/" behind.
std::string ServiceHost(std::string_view endpoint);

// Runs the request; a failure without an answer, or an answer whose status is
// not 2xx, is the error ("<status>: <body>"). The answer goes to `response`.
Error SendChecked(const utils::HttpClient& client, utils::HttpResponse* response = nullptr);
// The value of an answer header (any letter case), "" when absent.
std::string HeaderOf(const utils::HttpResponse& response, std::string_view name);

// ---- the header signatures of OSS and OBS ("OSS ak:signature", "OBS ak:signature")

struct V2Store {
  std::string vendor;         // "OSS" or "OBS"
  std::string url_key_param;  // the access key's name in a signed URL
  std::string access_key;
  std::string secret_key;
  std::string bucket;
  std::string endpoint;
};
// A request on the object signed with the Date header; content_type "" for none.
utils::HttpClient V2Request(const V2Store& store, const std::string& method, const std::string& key,
                            const std::string& content_type, std::int64_t now);
// A GET address of the object valid until `expires` (Unix seconds).
std::string V2SignedUrl(const V2Store& store, const std::string& key, std::int64_t expires);

// ---- AWS Signature Version 4

struct SigV4Request {
  std::string method;                                        // "GET", "PUT", ...
  std::string path;                                          // URI-encoded, as sent
  std::vector<std::pair<std::string, std::string>> query;    // decoded names and values
  std::vector<std::pair<std::string, std::string>> headers;  // the signed headers
  std::string payload_hash;                                  // hex, or "UNSIGNED-PAYLOAD"
};

struct SigV4Key {
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string service = "s3";
};

std::string SigV4CanonicalRequest(const SigV4Request& r);
// The names of the signed headers, lower case, sorted, joined by ";".
std::string SigV4SignedHeaders(const SigV4Request& r);
// The hex signature of the request at the moment (a "20130524T000000Z" text).
std::string SigV4Signature(const SigV4Request& r, const SigV4Key& key, std::string_view amz_date);
// "AWS4-HMAC-SHA256 Credential=..., SignedHeaders=..., Signature=...".
std::string SigV4Authorization(const SigV4Request& r, const SigV4Key& key, std::string_view amz_date);
// The query of a presigned request (algorithm, credential, date, expiry and
// signed headers, then the signature), sorted and encoded, without the "?".
std::string SigV4PresignQuery(SigV4Request r, const SigV4Key& key, std::string_view amz_date,
                              std::int64_t expires);

}  // namespace morvane::service::storage_sign
