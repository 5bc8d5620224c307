#pragma once

#include <string>
#include <vector>

#include "web/context.hpp"

namespace web {

struct CrossOriginConfig {
  bool allow_all_origins = false;
  std::vector<std::string> allow_origins;  // taken in lower case, without surrounding blanks
  std::vector<std::string> allow_methods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
  std::vector<std::string> allow_headers = {"Origin", "Content-Length", "Content-Type"};
  bool allow_credentials = false;
  std::vector<std::string> expose_headers;
  int max_age_seconds = 43200;
};

// Builds the cross-origin filter. Returns an error text when the configuration is
// refused ("conflict settings: all origins disabled", "bad origin: ..."), else ""
// with the step in `out`.
//
// The filter: a request without "Origin", or from its own host, passes untouched;
// an origin that is not allowed gets 403 with no body; a pre-flight OPTIONS from
// an allowed origin gets 204 with the pre-flight headers; other requests from an
// allowed origin get "Access-Control-Allow-Origin" and go on.
std::string CrossOrigin(CrossOriginConfig config, Step& out);

// "x-jwt" -> "X-Jwt": the canonical capitalisation of a header name.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace web
