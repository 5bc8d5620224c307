#pragma once

// Binding and validation of the generated request records: the shape of a
// record (emitted by the record generator as T::BindingShape()), and the typed forms
// of the binding ways.
//
//   IssueAdd add;
//   if (std::string err = BindEngineInto(request, add); !err.empty()) ...
//   if (auto answer = ValidationAnswerFor(add, language, translate, translate_tpl)) return *answer;

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/binding/bind.hpp"
#include "model/binding/validate.hpp"
#include "orm/json.hpp"

namespace morvane::binding {

namespace detail {

// Binding's own round trips through JSON carry secrets: only answers, pushes
// and logs leave them out.
inline constexpr orm::json::Options kInternal{.secrets = true};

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

// The shape of a generated record.
template <class T>
const RecordShape& ShapeOf() {
  return T::BindingShape();
}

// The binding ways into a record: "" on success, else the binding failure's
// text (and the record as far as it was filled).
template <class T>
std::string BindBodyInto(const RequestView& request, T& out) {
  return detail::Into(BindBody(ShapeOf<T>(), request), out);
}
template <class T>
std::string BindQueryInto(const RequestView& request, T& out) {
  boost::json::value start = orm::json::Put(out, detail::kInternal);
  return detail::Into(BindQuery(ShapeOf<T>(), request, std::move(start.as_object())), out);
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
  boost::json::value bound = orm::json::Put(record, detail::kInternal);
  return ValidationAnswer(ShapeOf<T>(), bound.as_object(), translate);
}

}  // namespace morvane::binding
