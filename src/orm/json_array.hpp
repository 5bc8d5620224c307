#pragma once

// The JSON-valued column types' base, JsonArray, and the JSON options of the
// generated records: all that a record's header needs. The JSON conversion
// itself is in orm/json.hpp.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "orm/error.hpp"

namespace morvane::orm::json {

struct Options {
  // Secret fields (keys, tokens, password digests) are written as their zero
  // value unless this is set, which only the server's own stores (the read
  // cache) do.
  bool secrets = false;
};

// The streaming writer of orm/json_writer.hpp, which the records' WriteJson use.
class Writer;

}  // namespace morvane::orm::json

namespace morvane::orm {

// What a JSON-valued column is scanned from: NULL, text or bytes, or any other
// kind of value, which the column refuses.
using ScanSource = std::variant<std::monostate, std::string_view, std::int64_t, std::uint64_t, double, bool>;

// Base of the JSON-valued column types: a list stored in one column as JSON
// text. The list may be absent (JSON null), which the column stores as "[]".
template <class T>
class JsonArray {
 public:
  using value_type = T;
  JsonArray() = default;
  JsonArray(std::initializer_list<T> l) : v_(std::vector<T>(l)) {}
  JsonArray(std::vector<T> v) : v_(std::move(v)) {}

  bool IsAbsent() const { return !v_.has_value(); }
  void SetAbsent() { v_.reset(); }
  // The list, made present (and empty) when absent.
  std::vector<T>& items() { if (!v_) v_.emplace(); return *v_; }
  const std::vector<T>& items() const { return v_ ? *v_ : Empty(); }

  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  auto begin() const { return items().begin(); }
  auto end() const { return items().end(); }
  void push_back(T v) { items().push_back(std::move(v)); }
  const T& operator[](std::size_t i) const { return items()[i]; }
  friend bool operator==(const JsonArray& a, const JsonArray& b) { return a.v_ == b.v_; }

  // The column text: "[]" for an empty or absent list.
  std::string Value() const {
    if (items().empty()) return "[]";
    if constexpr (std::is_integral_v<T>) {
      std::string out = "[";
      for (const auto& v : items()) {
        if (out.size() > 1) out += ',';
        out += std::to_string(v);
      }
      return out + "]";
    } else {
      return EncodeItems();
    }
  }
  // Fills the list from a column value: NULL gives an empty list; text is
  // decoded as JSON; any other kind fails with "Failed to unmarshal JSONB value:".
  Error Scan(const ScanSource& source);
  Error ScanText(std::string_view text, bool is_null) {
    v_.emplace();
    if (is_null) return {};
    if constexpr (std::is_integral_v<T>) {
      if (ScanIntegers(text)) return {};
      v_.emplace();
    }
    return DecodeItems(text);
  }

 private:
  // JSON text of the list and back, through Boost.JSON: defined in
  // orm/json.hpp and instantiated where the column type is generated, so that
  // users of a record do not compile the JSON library's headers.
  std::string EncodeItems() const;
  Error DecodeItems(std::string_view text);
  static const std::vector<T>& Empty() { static const std::vector<T> e; return e; }
  // The common column text "[1,2,3]" without building a JSON tree; false for
  // anything else, which the full decoder then reads (and reports).
  bool ScanIntegers(std::string_view t) {
    std::size_t i = 0;
    auto blank = [&] { while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i; };
    blank();
    if (i >= t.size() || t[i++] != '[') return false;
    blank();
    if (i < t.size() && t[i] == ']') { ++i; blank(); return i == t.size(); }
    for (;;) {
      blank();
      bool neg = i < t.size() && t[i] == '-';
      if (neg) { if (std::is_unsigned_v<T>) return false; ++i; }
      std::size_t start = i;
      std::uint64_t v = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<std::uint64_t>(t[i++] - '0');
      }
      if (i == start || i - start > 19) return false;
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      v_->push_back(neg ? static_cast<T>(-static_cast<std::int64_t>(v)) : static_cast<T>(v));
      blank();
      if (i < t.size() && t[i] == ',') { ++i; continue; }
      if (i < t.size() && t[i] == ']') { ++i; blank(); return i == t.size(); }
      return false;
    }
  }
  std::optional<std::vector<T>> v_;
};

std::string ScanSourceText(const ScanSource& source);

template <class T>
Error JsonArray<T>::Scan(const ScanSource& source) {
  v_.emplace();
  if (std::holds_alternative<std::monostate>(source)) return {};
  if (auto* s = std::get_if<std::string_view>(&source)) {
    Error err = ScanText(*s, false);
    if (err) v_.emplace();
    return err;
  }
  return {Error::Code::kDecode, "Failed to unmarshal JSONB value:" + ScanSourceText(source)};
}

}  // namespace morvane::orm
