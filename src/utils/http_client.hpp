#pragma once

// The outgoing HTTP client of the rule actions.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.hpp"

struct sockaddr;

namespace morvane::utils {

struct HttpResponse {
  long StatusCode = 0;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
};

struct HttpClient {
  std::string URL;
  std::string Username;  // basic authentication, when both are set
  std::string Password;
  std::string ProxyURL;  // empty for none
  // Seconds for the whole request; 0 for the configured limit of outside
  // calls (outside.timeout), which also caps a longer one. Connecting is
  // limited by outside.connect_timeout.
  uint64_t TimeOut = 0;
  std::string Method;    // any letter case; unknown methods are sent as GET
  std::map<std::string, std::string> Headers;
  std::map<std::string, std::string> PostParams;  // URL-encoded form fields
  boost::json::value Body;                        // a text as it is, anything else as JSON; null for none
  // A file sent as the body, read from the disk while it is sent (its size is
  // the content length); used when Body is null.
  std::string BodyFile;
  // A multipart/form-data body, sent when Body and BodyFile are empty: each
  // part is a text field, or a file (read while it is sent) when `file` is set.
  struct FormPart {
    std::string name;
    std::string value;
    std::string file;
    std::string filename;
  };
  std::vector<FormPart> Multipart;
  // When set, the body of an answer with a 2xx status goes to it piece by
  // piece as it arrives, and nothing of it is kept in the response's Body (an
  // answer with another status is kept there as usual). A false return ends
  // the transfer, which then fails.
  std::function<bool(std::string_view piece)> BodySink;
  // When set, every connection the request opens (to the server, to the proxy,
  // after each redirect) goes only to addresses for which it answers true;
  // refused addresses fail the request with "address refused".
  std::function<bool(const ::sockaddr* address)> AllowAddress;

  // Runs the request once. Only a failure without an answer is an error; an
  // answer with any status is returned as it is.
  std::pair<HttpResponse, Error> Request() const;
};

}  // namespace morvane::utils
