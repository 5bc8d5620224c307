#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/body_file.hpp"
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

// One uploaded file of a multipart form. Its bytes are in `data` when the
// body was kept in memory, else a range of the body's temporary file
// (`source`, from `offset`, `size` bytes); Size, SaveTo and Bytes read either.
struct FormFile {
  std::string field;
  std::string filename;
  std::string content_type;
  Headers headers;
  std::string data;
  std::shared_ptr<const BodyFile> source;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  std::uint64_t Size() const { return source ? size : data.size(); }
  // Writes the bytes into a new file at `path` (replacing one that is there),
  // without holding them in memory; false with the reason, and no file, when it fails.
  bool SaveTo(const std::string& path, std::string& error) const;
  // The bytes in memory (read from the temporary file when the body is there).
  std::string Bytes() const;
};

struct MultipartForm {
  Values values;
  std::map<std::string, std::vector<FormFile>, std::less<>> files;
};

// Most bytes of the non-file fields of one multipart body that a parse keeps
// in memory (the files stay in the body's temporary file).
inline constexpr std::size_t kMultipartValueMemory = std::size_t{32} << 20;

// Parses a multipart/form-data body with the given boundary. Returns false (and
// an error text) when the body is not well formed, or when its non-file fields
// together exceed `max_value_bytes` ("multipart: message too large").
bool ParseMultipart(std::string_view body, std::string_view boundary, MultipartForm& out, std::string& error,
                    std::size_t max_value_bytes = static_cast<std::size_t>(-1));
// The same over a body kept in a temporary file: the fields are read into
// memory, the files stay ranges of the file.
bool ParseMultipart(const std::shared_ptr<const BodyFile>& body, std::string_view boundary, MultipartForm& out,
                    std::string& error, std::size_t max_value_bytes = kMultipartValueMemory);

}  // namespace web
