#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace morvane::orm {

// A date-time column that may be NULL: whole seconds since the Unix epoch, in
// universal time (DATETIME columns hold UTC). The zero value is NULL.
struct DateTime {
  std::int64_t unix = 0;
  bool valid = false;

  static DateTime FromUnix(std::int64_t seconds) { return {seconds, true}; }
  bool IsNull() const { return !valid; }
  // RFC 3339 in UTC ("2024-03-01T08:00:00Z"); NULL gives "0001-01-01T00:00:00Z".
  std::string Rfc3339() const;
  // The same text into `text`, which has room for kRfc3339Room bytes; returns
  // its length.
  static constexpr std::size_t kRfc3339Room = 40;
  std::size_t Rfc3339(char* text) const;
  // Accepts RFC 3339 with "Z" or an offset, and "YYYY-MM-DD HH:MM:SS" as UTC.
  // "0001-01-01T00:00:00Z" gives NULL.
  static std::optional<DateTime> Parse(std::string_view text);
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Civil date and time (UTC) to Unix seconds and back.
std::int64_t CivilToUnix(int y, int mo, int d, int h, int mi, int s);
void UnixToCivil(std::int64_t t, int& y, int& mo, int& d, int& h, int& mi, int& s);

// A bound statement parameter. A list (ListOf) expands an IN placeholder.
struct Value {
  using List = std::vector<Value>;
  std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string_view, std::string, DateTime, List> v;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v(std::int64_t{b ? 1 : 0}) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  Value(T i) : v(std::int64_t{i}) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  Value(T u) : v(std::uint64_t{u}) {}
  Value(double d) : v(d) {}
  Value(float d) : v(double{d}) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  Value(DateTime t) { if (t.valid) v = t; }
  template <class T, class = decltype(std::declval<const T&>().Value())>
  Value(const T& column) : v(column.Value()) {}
  // No conversion from a list: a list is a value only when asked for by name
  // (ListOf, orm::In), so that a vector never becomes an IN list by accident.
  template <class T>
  Value(const std::vector<T>&) = delete;
  template <class T>
  Value(const std::optional<T>& o) { if (o) *this = Value(*o); }

  // A text parameter that refers to storage the caller keeps alive.
  static Value View(std::string_view s) { Value out; out.v = s; return out; }
  // A list, which expands the "?" it is bound to into one placeholder per element.
  static Value ListOf(List items) { Value out; out.v = std::move(items); return out; }
  bool IsNull() const { return std::holds_alternative<std::monostate>(v); }
  bool IsList() const { return std::holds_alternative<List>(v); }
};

}  // namespace morvane::orm
