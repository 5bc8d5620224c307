#pragma once

// JSON conversion shared by every generated record: the value conversions of
// field types, the JSON-valued column lists, and a serializer that writes whole
// numbers without an exponent. Generated records define
//   void ToJson(boost::json::object&, const R&, const orm::json::Options&);
//   void FromJson(const boost::json::value&, R&);
// next to the record, and tag_invoke for boost::json::value_from / value_to.

#include <boost/json/value.hpp>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "orm/error.hpp"
#include "orm/json_array.hpp"
#include "orm/json_writer.hpp"
#include "orm/value.hpp"

namespace morvane::orm::json {



// Serializes like boost::json::serialize, except that numbers held as double
// are written in plain decimal form ("2", "0.5"), never "2E0"; strings are
// escaped as `escaping` says (kJson: as boost::json::serialize does).
std::string Serialize(const boost::json::value& v, Escaping escaping = Escaping::kJson);
// Parses a JSON text; throws std::invalid_argument with the parser's message.
boost::json::value Parse(std::string_view text);

template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class V> struct IsMap<std::map<std::string, V>> : std::true_type {};

template <class T>
concept JsonColumn = requires(const T& t) { t.IsAbsent(); t.items(); };
template <class T>
concept Record = requires { T::Meta(); };

[[noreturn]] void Mismatch(std::string_view want, const boost::json::value& got);

template <class T>
boost::json::value Put(const T& v, const Options& o = {}) {
  if constexpr (std::is_same_v<T, bool>) {
    return boost::json::value(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return boost::json::value(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return boost::json::value(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    return boost::json::value(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return boost::json::value(boost::json::string_view(v.data(), v.size()));
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return boost::json::value(v.Rfc3339());
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return v;
  } else if constexpr (JsonColumn<T>) {
    if (v.IsAbsent()) return nullptr;
    return Put(v.items(), o);
  } else if constexpr (IsVector<T>::value) {
    boost::json::array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(Put(e, o));
    return a;
  } else if constexpr (IsOptional<T>::value) {
    if (!v) return nullptr;
    return Put(*v, o);
  } else if constexpr (IsMap<T>::value) {
    boost::json::object obj;
    for (const auto& [k, e] : v) obj.emplace(k, Put(e, o));
    return obj;
  } else {
    static_assert(Record<T>, "no JSON form for this type");
    boost::json::object obj;
    ToJson(obj, v, o);
    return obj;
  }
}

// Writes a field as Put converts it, straight to JSON text: Serialize(Put(v, o))
// and the writer's text are the same. Records are written by their generated
// WriteJson.
template <class T>
void Write(Writer& w, const T& v, const Options& o = {}) {
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    char text[DateTime::kRfc3339Room];
    w.PlainString(std::string_view(text, v.Rfc3339(text)));
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    w.Value(v);
  } else if constexpr (JsonColumn<T>) {
    if (v.IsAbsent()) return w.Null();
    Write(w, v.items(), o);
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) Write(w, e, o);
    w.EndArray();
  } else if constexpr (IsOptional<T>::value) {
    if (!v) return w.Null();
    Write(w, *v, o);
  } else if constexpr (IsMap<T>::value) {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      Write(w, e, o);
    }
    w.EndObject();
  } else {
    static_assert(Record<T>, "no JSON form for this type");
    WriteJson(w, v, o);
  }
}

// One member of an object: its key, then the field as Write writes it.
template <class T>
void Member(Writer& w, std::string_view key, const T& v, const Options& o) {
  w.Key(key);
  Write(w, v, o);
}

// The same with the key as QuotedKey takes it.
template <class T>
void QuotedMember(Writer& w, std::string_view quoted_key_colon, const T& v, const Options& o) {
  w.QuotedKey(quoted_key_colon);
  Write(w, v, o);
}

// The writes of generated records through the writer's cursor (Writer::Start):
// kRoom<T> is the most text a value of a bounded type takes, PutAt writes it
// at `p` and returns the end of its text, as Write writes it.
template <class T>
inline constexpr std::size_t kRoom = std::is_same_v<T, bool> ? 5
                                     : std::is_same_v<T, DateTime> ? DateTime::kRfc3339Room + 2
                                                                    : kNumberRoom;

template <class T>
char* PutAt(char* p, const T& v) {
  static_assert(std::is_integral_v<T> || std::is_same_v<T, DateTime>, "not a bounded type");
  if constexpr (std::is_same_v<T, bool>) {
    return PutBool(p, v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return PutInt(p, static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return PutUint(p, static_cast<std::uint64_t>(v));
  } else {
    *p = '"';
    const std::size_t n = v.Rfc3339(p + 1);
    p[n + 1] = '"';
    return p + n + 2;
  }
}

// Text that needs no escape, a string literal.
template <std::size_t N>
char* PutText(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

// The value of the member whose key ends at `p`, written by the writer, then
// room for n bytes after it; returns the cursor.
template <class T>
char* Then(Writer& w, char* p, const T& v, const Options& o, std::size_t n) {
  w.Seek(p);
  Write(w, v, o);
  return w.Reserve(n);
}
inline char* Then(Writer& w, char* p, const std::string& v, const Options&, std::size_t n) {
  return w.StringThen(p, v, n);
}

// The JSON text of a field or record, written without a value tree.
template <class T>
std::string Text(const T& v, const Options& o = {}) {
  std::string out;
  {
    Writer w(out);
    Write(w, v, o);
  }
  return out;
}

// Reads a JSON value into a field. JSON null leaves the field as it is (and
// empties a nullable list); a value of the wrong kind throws std::invalid_argument.
template <class T>
void Get(const boost::json::value& j, T& out) {
  if (j.is_null()) {
    if constexpr (IsOptional<T>::value) out.reset();
    else if constexpr (JsonColumn<T>) out.SetAbsent();
    return;
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_bool()) Mismatch("bool", j);
    out = j.get_bool();
  } else if constexpr (std::is_integral_v<T>) {
    if (j.is_int64()) {
      std::int64_t i = j.get_int64();
      if (std::is_unsigned_v<T> && i < 0) Mismatch("unsigned number", j);
      out = static_cast<T>(i);
    } else if (j.is_uint64()) {
      out = static_cast<T>(j.get_uint64());
    } else if (j.is_double() && j.get_double() == static_cast<double>(static_cast<std::int64_t>(j.get_double()))) {
      out = static_cast<T>(j.get_double());
    } else {
      Mismatch("number", j);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) Mismatch("number", j);
    out = static_cast<T>(j.to_number<double>());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) Mismatch("string", j);
    out.assign(j.get_string().data(), j.get_string().size());
  } else if constexpr (std::is_same_v<T, DateTime>) {
    if (!j.is_string()) Mismatch("date-time", j);
    auto t = DateTime::Parse(std::string_view(j.get_string().data(), j.get_string().size()));
    if (!t) Mismatch("RFC 3339 date-time", j);
    out = *t;
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    out = j;
  } else if constexpr (JsonColumn<T>) {
    Get(j, out.items());
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) Mismatch("array", j);
    out.clear();
    out.reserve(j.get_array().size());
    for (const auto& e : j.get_array()) Get(e, out.emplace_back());
  } else if constexpr (IsOptional<T>::value) {
    Get(j, out.emplace());
  } else if constexpr (IsMap<T>::value) {
    if (!j.is_object()) Mismatch("object", j);
    out.clear();
    for (const auto& kv : j.get_object()) Get(kv.value(), out[std::string(kv.key())]);
  } else {
    static_assert(Record<T>, "no JSON form for this type");
    FromJson(j, out);
  }
}

// Encodes a record (or any convertible value) to JSON text, written straight
// from the value: the text of Serialize(Put(v, o)).
template <class T>
std::string Encode(const T& v, const Options& o = {}) {
  return Text(v, o);
}
// Decodes JSON text into a record; returns the error instead of throwing.
template <class T>
Error Decode(std::string_view text, T& out) {
  try {
    Get(Parse(text), out);
    return {};
  } catch (const std::exception& e) {
    return {Error::Code::kDecode, e.what()};
  }
}

}  // namespace morvane::orm::json

namespace morvane::orm::json {

// The zero value of a field: 0, "", false, NULL, an empty or absent list.
template <class T>
bool IsZero(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) return v == T{};
  else if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (std::is_same_v<T, DateTime>) return v.IsNull();
  else if constexpr (std::is_same_v<T, boost::json::value>) return v.is_null();
  else if constexpr (JsonColumn<T>) return v.empty();
  else if constexpr (IsVector<T>::value || IsMap<T>::value) return v.empty();
  else if constexpr (IsOptional<T>::value) return !v.has_value();
  else return v == T{};
}

}  // namespace morvane::orm::json

namespace morvane::orm {

template <class T>
std::string JsonArray<T>::EncodeItems() const {
  return json::Encode(items());
}

template <class T>
Error JsonArray<T>::DecodeItems(std::string_view text) {
  return json::Decode(text, *v_);
}

}  // namespace morvane::orm
