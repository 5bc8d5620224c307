#pragma once

// Query strings and form bodies as ordered multi-valued maps. A key that is
// present with an empty value ("a=") is kept apart from an absent key.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::binding {

class FormValues {
 public:
  // All values of a key in order; nullptr when the key is absent.
  const std::vector<std::string>* Find(std::string_view key) const;
  // The first value of a key; nullptr when absent.
  const std::string* First(std::string_view key) const;
  void Add(std::string key, std::string value);
  // Appends the values of `other` after this map's own.
  void Merge(const FormValues& other);
  const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
};

struct UploadedFile {
  std::string field;
  std::string filename;
  std::string content_type;
  std::string data;
};

struct MultipartForm {
  FormValues values;
  std::vector<UploadedFile> files;
};

// Most bytes of non-file multipart values kept in memory (32 MiB).
inline constexpr std::size_t kMultipartMemory = std::size_t{32} << 20;

// application/x-www-form-urlencoded text (also a raw query string): pairs split
// on '&', '+' read as a space, percent escapes decoded. A pair with a bad escape
// is skipped; the others are kept.
FormValues ParseUrlEncoded(std::string_view text);

// A multipart/form-data body. `boundary` comes from the Content-Type parameter.
// Fails (false, `error` set) on a malformed body or when the values together
// exceed `max_memory` bytes.
bool ParseMultipart(std::string_view body, std::string_view boundary, std::size_t max_memory, MultipartForm& out,
                    std::string& error);

// The media type of a Content-Type value: the text before any ';' or blank.
std::string_view MediaType(std::string_view content_type);
// A parameter of a Content-Type value (boundary, charset), unquoted; empty when absent.
std::string ContentTypeParam(std::string_view content_type, std::string_view name);

}  // namespace morvane::binding
