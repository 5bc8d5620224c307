#pragma once

// Binding and validation of the generated request records: the shape of a
// record from its descriptor, and the typed forms of the binding ways.
//
//   IssueAdd add;
//   if (std::string err = BindEngineInto(request, add); !err.empty()) ...
//   if (auto answer = ValidationAnswerFor(add, language, translate, translate_tpl)) return *answer;

#include <boost/describe/members.hpp>
#include <boost/json/value_from.hpp>
#include <boost/mp11/algorithm.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "model/binding/bind.hpp"
#include "model/binding/validate.hpp"
#include "orm/json.hpp"
#include "orm/meta.hpp"

namespace morvane::binding {

template <class T>
const RecordShape& ShapeOf();

namespace detail {

template <class T>
const RecordShape* ShapePointer() {
  return &ShapeOf<T>();
}

// Points the Record types inside `type` at the shapes of the C++ record types
// of the member; the shapes are looked up on first use, so records that refer
// to themselves (a condition's group of conditions) are fine.
template <class M>
void ResolveRecords(TypeShape& type) {
  using U = std::remove_cvref_t<M>;
  if constexpr (orm::json::IsOptional<U>::value) {
    ResolveRecords<typename U::value_type>(type);
  } else if constexpr (orm::json::JsonColumn<U> || orm::json::IsVector<U>::value) {
    if (!type.element.empty()) ResolveRecords<typename U::value_type>(type.element[0]);
  } else if constexpr (orm::json::IsMap<U>::value) {
    if (!type.element.empty()) ResolveRecords<typename U::mapped_type>(type.element[0]);
  } else if constexpr (orm::json::Record<U>) {
    if (type.kind == Kind::Record) type.lookup = &ShapePointer<U>;
  }
}

// The type of a field that declares none (a table column): from its mapper type.
TypeShape TypeOfColumn(const orm::FieldMeta& field);

template <class T>
RecordShape BuildShape() {
  using namespace boost::describe;
  std::map<std::string_view, void (*)(TypeShape&)> resolvers;
  boost::mp11::mp_for_each<describe_members<T, mod_public | mod_inherited>>([&](auto member) {
    using M = decltype(std::declval<T&>().*member.pointer);
    resolvers[member.name] = &ResolveRecords<M>;
  });
  const orm::RecordMeta& meta = T::Meta();
  RecordShape shape;
  shape.name = std::string(meta.name);
  for (const orm::FieldMeta& f : meta.fields) {
    if (f.Has(orm::kAssociation)) continue;
    FieldShape field;
    field.name = std::string(f.name);
    field.json = f.Has(orm::kNoJson) || f.json.empty() ? "-" : std::string(f.json);
    // A field without a form key is read by its field name.
    field.form = f.form.empty() ? field.name : std::string(f.form);
    field.binding = std::string(f.binding);
    field.validate = std::string(f.validate);
    field.from_embed = f.Has(orm::kFromEmbed);
    std::string error;
    if (f.cpp_type.empty() || !ParseTypeName(f.cpp_type, field.type, error)) field.type = TypeOfColumn(f);
    if (auto it = resolvers.find(f.name); it != resolvers.end()) it->second(field.type);
    shape.fields.push_back(std::move(field));
  }
  return shape;
}

template <class T>
std::string Into(Bound bound, T& out) {
  if (!bound.ok()) return bound.error;
  try {
    FromJson(bound.value, out);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace detail

// The shape of a generated record, made once.
template <class T>
const RecordShape& ShapeOf() {
  static const RecordShape shape = detail::BuildShape<T>();
  return shape;
}

// The binding ways into a record: "" on success, else the binding failure's
// text (and the record as far as it was filled).
template <class T>
std::string BindBodyInto(const RequestView& request, T& out) {
  return detail::Into(BindBody(ShapeOf<T>(), request), out);
}
template <class T>
std::string BindQueryInto(const RequestView& request, T& out) {
  boost::json::value start = boost::json::value_from(out);
  return detail::Into(BindQuery(ShapeOf<T>(), request, start.as_object()), out);
}
template <class T>
std::string BindEngineInto(const RequestView& request, T& out) {
  return detail::Into(BindEngine(ShapeOf<T>(), request), out);
}
template <class T>
std::string BindJsonBodyInto(const RequestView& request, T& out) {
  return detail::Into(BindJsonBody(ShapeOf<T>(), request), out);
}
template <class T>
std::string DecodeInto(std::string_view json_text, T& out) {
  return detail::Into(DecodeRecordText(ShapeOf<T>(), json_text), out);
}

// The partial-update filter by a record's keys: the posted map with only the
// record's own JSON keys, or the reading failure.
template <class T>
PostMap PostedKeysOf(const RequestView& request) {
  PostMap posted = ReadPostMap(request);
  if (posted.ok()) KeepRecordKeys(ShapeOf<T>(), posted.values);
  return posted;
}

// The validation step on a record: success when it passes, else the failure to answer.
template <class T>
utils::Error ValidationAnswerFor(const T& record, const response::Translator& translate) {
  boost::json::value bound = boost::json::value_from(record);
  return ValidationAnswer(ShapeOf<T>(), bound.as_object(), translate);
}

}  // namespace morvane::binding
