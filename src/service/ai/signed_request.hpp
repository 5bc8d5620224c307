#pragma once

// The client of the signed image service: each request carries an
// HMAC-SHA256 signature over a canonical form of the request (method, path,
// query, four headers and the body's hash), made with a key derived from the
// secret key, the day, the region and the service. The client knows nothing
// of images: the caller gives the method, extra query parameters and the
// body, and reads the reply itself.
//
// Diagnostic lines go to standard error; the Authorization header and the
// signature are never among them.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace morvane::service::ai {

using QueryValues = std::map<std::string, std::vector<std::string>>;

// What one signed request is made of, at one moment.
struct SignedRequest {
  std::string Target;  // Path, "?" and the encoded query
  std::string Url;     // Addr without a trailing "/", then Target
  std::string Host;    // the address's host, with its port when it has one
  std::string XDate;   // "20240131T081502Z"
  std::string PayloadHash;
  std::string CanonicalRequest;
  std::string StringToSign;
  std::string Signature;
  std::string Authorization;
};

struct APIClient {
  std::string AccessKeyID;
  std::string SecretAccessKey;  // never sent, never logged
  std::string Addr;
  std::string Path;
  std::string Service;
  std::string Region;
  std::string Action;
  std::string Version;

  // The request at the Unix second `now`; "Action" and "Version" replace any
  // values of the query under these names.
  SignedRequest Sign(const std::string& method, QueryValues query, std::string_view body, std::int64_t now) const;

  // Signs the request at the current time and sends it. The reply body and
  // status come back as they are (any status is a success of the call); a
  // failure gives an empty body and status 0.
  utils::Error DoRequest(const std::string& method, const QueryValues& query, const std::string& body,
                         std::string& reply, long& status) const;
};

// The query encoded by name, each "name=value" with query escaping (a space
// as "+"), joined by "&".
std::string EncodeQuery(const QueryValues& query);
// The signing key: HMAC-SHA256 chained over the short date, the region, the
// service and "request", starting from the secret key (raw bytes).
std::string GetSignedKey(std::string_view secret, std::string_view short_date, std::string_view region,
                         std::string_view service);

}  // namespace morvane::service::ai
