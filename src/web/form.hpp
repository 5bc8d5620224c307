#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "web/headers.hpp"

namespace web {

// Values of a query string or a form, in order of appearance per key. A key that
// stands with no value ("a=" or "a") is present with the empty text.
using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

// Parses "a=1&b=&c" (percent-decoded, "+" as a blank). Pairs with a malformed
// escape are skipped.
Values ParseQuery(std::string_view raw);

// A media type with its parameters: "multipart/form-data; boundary=x".
struct MediaType {
  std::string type;  // lower case, without parameters; "" when absent
  std::map<std::string, std::string> params;  // names in lower case
};
MediaType ParseMediaType(std::string_view header);

// One uploaded file of a multipart form.
struct FormFile {
  std::string field;
  std::string filename;
  std::string content_type;
  Headers headers;
  std::string data;
};

struct MultipartForm {
  Values values;
  std::map<std::string, std::vector<FormFile>, std::less<>> files;
};

// Parses a multipart/form-data body with the given boundary. Returns false (and
// an error text) when the body is not well formed.
bool ParseMultipart(std::string_view body, std::string_view boundary, MultipartForm& out,
                    std::string& error);

}  // namespace web
