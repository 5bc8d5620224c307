#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// Case-insensitive comparison of header names and other protocol tokens.
bool EqualsNoCase(std::string_view a, std::string_view b);
// True when `text` contains `needle` (byte-exact).
inline bool Contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// An ordered list of header fields. Names compare case-insensitively; a name may
// appear several times (Add keeps every value, Set replaces them all).
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the field, or nullopt when it is absent.
  std::optional<std::string_view> Find(std::string_view name) const;
  // The first value, or "" when absent.
  std::string_view Get(std::string_view name) const;
  std::vector<std::string_view> GetAll(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name).has_value(); }
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  void Clear() { fields_.clear(); }
  // Room for `n` fields, so that adding up to that many allocates the list once.
  void Reserve(std::size_t n) { fields_.reserve(n); }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

// Percent-decoding. With plus_as_space "+" becomes a blank (query and form
// encoding). Returns nullopt for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_as_space);
// Escapes everything outside the unreserved set and "/" (for paths in Location).
std::string PercentEncodePath(std::string_view path);
// An HTTP date ("Tue, 15 Nov 1994 08:12:31 GMT") and its parse (0 when invalid).
std::string HttpDate(long long unix_seconds);
long long ParseHttpDate(std::string_view text);

}  // namespace web
