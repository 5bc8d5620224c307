#pragma once

// Requests for binding tests: a JSON body, a url-encoded form and a query string.
#include <string>

#include "model/binding/records.hpp"

namespace morvane::test {

inline binding::StaticRequest JsonRequest(std::string body, std::string method = "POST") {
  binding::StaticRequest r;
  r.method = std::move(method);
  r.content_type = "application/json";
  r.body = std::move(body);
  return r;
}

inline binding::StaticRequest FormRequest(std::string body) {
  binding::StaticRequest r;
  r.method = "POST";
  r.content_type = "application/x-www-form-urlencoded";
  r.body = std::move(body);
  return r;
}

inline binding::StaticRequest QueryRequest(std::string query) {
  binding::StaticRequest r;
  r.raw_query = std::move(query);
  return r;
}

}  // namespace morvane::test
