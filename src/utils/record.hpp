#pragma once

// Conversions between records and key-value maps through their JSON form,
// copying between records by JSON key, and the names and type names of record
// fields, for every record that the schema generator describes.

#include <boost/describe.hpp>
#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>

#include <algorithm>

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orm/json.hpp"
#include "orm/meta.hpp"
#include "utils/convert.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace morvane::model {
struct IssueCondition;
}

namespace morvane::utils {

// The JSON text of a condition list; "[]" when it cannot be written.
std::string Filters2JsonStr(const std::vector<model::IssueCondition>& conditions);

namespace detail {

// Internal copies carry secrets too: a copy must not blank a password digest.
inline const orm::json::Options kWithSecrets{true};

template <class T>
boost::json::value JsonForm(const T& value) {
  if constexpr (std::is_same_v<T, boost::json::object>) {
    return boost::json::value(value);
  } else {
    return orm::json::Put(value, kWithSecrets);
  }
}

// The lower-case kind word of a type that is not a record, for the messages
// of the record readers.
template <class T>
std::string KindName() {
  if constexpr (std::is_pointer_v<T>) return "ptr";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_integral_v<T>) return "int";
  else if constexpr (std::is_floating_point_v<T>) return "float64";
  else if constexpr (std::is_convertible_v<T, std::string_view>) return "string";
  else if constexpr (orm::json::IsVector<T>::value) return "slice";
  else if constexpr (orm::json::IsMap<T>::value || std::is_same_v<T, boost::json::object>) return "map";
  else return "interface";
}

// The JSON kind name of a decoded value ("number", "string", "bool", "null",
// "array", "object").
std::string JsonKind(const boost::json::value& value);

// The type name of a declared field type as the query binding's conversion table
// names it: the declared name itself ("uint64", "int32", "string", "bool", a
// record's or column type's own name), "float64" for "double", and "" for
// lists, maps and "any".
std::string TypeName(std::string_view cpp_type);

template <class R>
const R& Deref(const R& record) {
  return record;
}
template <class R>
const R& Deref(const R* record) {
  return *record;
}
template <class T>
struct Pointee {
  using type = T;
};
template <class T>
struct Pointee<T*> {
  using type = T;
};
template <class T>
using RecordOf = std::remove_cv_t<typename Pointee<std::remove_cvref_t<T>>::type>;

}  // namespace detail

// The record's JSON form read back as a map from key to value.
template <class R>
std::pair<boost::json::object, Error> Struct2MapByJson(const R& record) {
  try {
    boost::json::value form = detail::JsonForm(record);
    if (!form.is_object()) return {{}, Error("json: cannot unmarshal " + detail::JsonKind(form) + " into map")};
    return {std::move(form.get_object()), {}};
  } catch (const std::exception& e) {
    return {{}, Error(e.what())};
  }
}

// The same, keeping only the entries that are not empty by IsEmpty.
template <class R>
std::pair<boost::json::object, Error> Struct2MapByJsonNotDefault(const R& record) {
  auto [map, err] = Struct2MapByJson(record);
  if (err) return {{}, err};
  boost::json::object out;
  for (const auto& item : map) {
    if (!IsEmpty(item.value())) out.emplace(item.key(), item.value());
  }
  return {out, {}};
}

// The same with each value as text (Interface2Str).
template <class R>
std::pair<std::map<std::string, std::string>, Error> Struct2MapStrByJson(const R& record) {
  auto [map, err] = Struct2MapByJson(record);
  if (err) return {{}, err};
  std::map<std::string, std::string> out;
  for (const auto& item : map) out.emplace(std::string(item.key()), Interface2Str(item.value()));
  return {out, {}};
}

// The map read into the record: keys that are JSON keys of the record set
// those fields, other keys are ignored.
template <class R>
Error MapInterface2Struct(const boost::json::object& map, R& record) {
  try {
    orm::json::Get(boost::json::value(map), record);
    return {};
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// The public members of a record, those of its embedded blocks included.
template <class R>
using Members = boost::describe::describe_members<R, boost::describe::mod_public | boost::describe::mod_inherited>;

// Field name to the field's value, for every field of the record.
template <class R>
std::map<std::string, boost::json::value> StructToMap(const R& record) {
  std::map<std::string, boost::json::value> out;
  boost::mp11::mp_for_each<Members<R>>([&](auto member) {
    out.emplace(member.name, orm::json::Put(record.*member.pointer, detail::kWithSecrets));
  });
  return out;
}

// The field values in declaration order as texts: texts as they are, integers
// in decimal, anything else "".
template <class T>
std::pair<std::vector<std::string>, Error> GetStructValueArr(const T& value) {
  using R = detail::RecordOf<T>;
  if constexpr (!orm::json::Record<R>) {
    Log(LogLevel::Error, "GetStructFieldArr ValidField param obj not struct , give: " + detail::KindName<T>());
    return {{}, {}};
  } else {
    const R& record = detail::Deref(value);
    std::vector<std::string> out;
    for (const auto& field : R::Meta().fields) {
      const void* p = field.Get(&record);
      switch (field.type) {
        case orm::Type::kString: out.push_back(*static_cast<const std::string*>(p)); break;
        case orm::Type::kInt8: out.push_back(std::to_string(*static_cast<const int8_t*>(p))); break;
        case orm::Type::kInt16: out.push_back(std::to_string(*static_cast<const int16_t*>(p))); break;
        case orm::Type::kInt32: out.push_back(std::to_string(*static_cast<const int32_t*>(p))); break;
        case orm::Type::kInt64: out.push_back(std::to_string(*static_cast<const int64_t*>(p))); break;
        case orm::Type::kUInt8: out.push_back(std::to_string(*static_cast<const uint8_t*>(p))); break;
        case orm::Type::kUInt16: out.push_back(std::to_string(*static_cast<const uint16_t*>(p))); break;
        case orm::Type::kUInt32: out.push_back(std::to_string(*static_cast<const uint32_t*>(p))); break;
        case orm::Type::kUInt64: out.push_back(std::to_string(*static_cast<const uint64_t*>(p))); break;
        default: out.emplace_back(); break;
      }
    }
    return {out, {}};
  }
}

// The fields' own names in declaration order.
template <class T>
std::pair<std::vector<std::string>, Error> GetStructFieldNames(const T&) {
  using R = detail::RecordOf<T>;
  if constexpr (!orm::json::Record<R>) {
    return {{}, Error("input is not a struct or pointer to struct")};
  } else {
    std::vector<std::string> out;
    for (const auto& field : R::Meta().fields) out.emplace_back(field.name);
    return {out, {}};
  }
}

// The fields' names in snake case, in declaration order.
template <class T>
std::pair<std::vector<std::string>, Error> GetStructFieldArrBySnake(const T&) {
  using R = detail::RecordOf<T>;
  if constexpr (!orm::json::Record<R>) {
    std::string text = "GetStructFieldArrBySnake ValidField param obj not struct , give: " + detail::KindName<T>();
    Log(LogLevel::Error, text);
    return {{}, Error(text)};
  } else {
    std::vector<std::string> out;
    for (const auto& field : R::Meta().fields) out.push_back(orm::SnakeCase(field.name));
    return {out, {}};
  }
}

// JSON key (or snake-case name for fields without one) to the field's type
// name; the fields of a record-typed field are entered first, one level deep.
template <class T>
std::map<std::string, std::string> GetStructFieldTypeByJson(const T&) {
  using R = detail::RecordOf<T>;
  std::map<std::string, std::string> out;
  if constexpr (!orm::json::Record<R>) {
    Log(LogLevel::Error, "GetStructFieldTypeByJson ValidField param obj not struct , give: " + detail::KindName<T>());
  } else {
    auto key_of = [](const orm::RecordMeta& meta, std::string_view name) {
      const orm::FieldMeta* field = meta.Field(name);
      if (field != nullptr && !field->json.empty()) return std::string(field->json);
      return orm::SnakeCase(name);
    };
    boost::mp11::mp_for_each<Members<R>>([&](auto member) {
      using M = std::remove_cvref_t<decltype(std::declval<R&>().*member.pointer)>;
      if constexpr (orm::json::Record<M>) {
        for (const auto& sub : M::Meta().fields) out[key_of(M::Meta(), sub.name)] = detail::TypeName(sub.cpp_type);
      }
      const orm::FieldMeta* field = R::Meta().Field(member.name);
      out[key_of(R::Meta(), member.name)] = field != nullptr ? detail::TypeName(field->cpp_type) : "";
    });
  }
  return out;
}

// The name (or its snake-case form) of the record's field at the address, or
// "" when no described field lies there.
template <class R>
std::string GetFieldName(const R* record, const void* field) {
  if (record == nullptr || field == nullptr) return "";
  for (const auto& f : R::Meta().fields) {
    if (f.Get(record) == field) return std::string(f.name);
  }
  return "";
}
template <class R>
std::string GetSnakeFieldName(const R* record, const void* field) {
  std::string name = GetFieldName(record, field);
  return name.empty() ? name : orm::SnakeCase(name);
}

// Copies into the target the values of the source whose JSON keys the
// target's JSON form has with a value of the same JSON kind, only the listed
// keys when keys is not empty. Fields outside the target's JSON form keep their
// values.
template <class Target, class Source>
Error CopyFieldsByJson(Target& target, const Source& source, const std::vector<std::string>& keys = {}) {
  if constexpr (!orm::json::Record<Target>) {
    return Error("ValidField param obj not struct , give: " + detail::KindName<Target>());
  } else {
    auto [into, into_err] = Struct2MapByJson(target);
    if (into_err) return into_err;
    auto [from, from_err] = Struct2MapByJson(source);
    if (from_err) return from_err;
    for (const auto& item : from) {
      boost::json::value* have = into.if_contains(item.key());
      if (have == nullptr || detail::JsonKind(*have) != detail::JsonKind(item.value())) continue;
      if (!keys.empty() && std::find(keys.begin(), keys.end(), std::string_view(item.key())) == keys.end()) continue;
      *have = item.value();
    }
    return MapInterface2Struct(into, target);
  }
}

// CopyFieldsByJson, logging a failure with both values (secrets left out).
template <class Target, class Source>
Error CopyFields(Target& target, const Source& source, const std::vector<std::string>& keys = {}) {
  Error err = CopyFieldsByJson(target, source, keys);
  if (err) {
    auto text = [](const auto& v) -> std::string {
      try {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, boost::json::object>) {
          return orm::json::Serialize(boost::json::value(v));
        } else {
          return orm::json::Encode(v);
        }
      } catch (const std::exception&) {
        return "";
      }
    };
    std::string a;
    if constexpr (orm::json::Record<Target>) a = text(target);
    Log(LogLevel::Error, "CopyFieldsByJson(a,b) err: " + err.message(),
        {{"a", a.empty() ? "null" : a, true}, {"b", text(source).empty() ? "null" : text(source), true}});
  }
  return err;
}

// Emptiness of records: Empty is true for a record equal to its zero value,
// IsEmpty when its JSON form is "{}".
template <class R>
  requires orm::json::Record<R>
bool Empty(const R& record) {
  return record == R{};
}
template <class R>
  requires orm::json::Record<R>
bool Empty(const R* record) {
  return record == nullptr;
}
template <class R>
  requires orm::json::Record<R>
bool IsEmpty(const R& record) {
  return orm::json::Encode(record) == "{}";
}

template <class R>
  requires orm::json::Record<R>
std::string Interface2Str(const R& record) {
  return orm::json::Encode(record);
}

}  // namespace morvane::utils
