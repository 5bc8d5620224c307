#pragma once

// A record field that holds its record shared instead of a copy of its own
// (the yaml type shared<R>): an answer that shows a dictionary entry points at
// the entry of the dictionary snapshot, and may carry the entry's JSON text as
// the record's WriteJson writes it, which its own WriteJson then copies instead
// of writing the record again. A field made from a plain record owns a copy
// of it. Reading goes through * and ->; the empty field reads as the default
// record. A shared record compares, converts and is seen by the generic record
// code (its Meta) as the record it holds.

#include <memory>
#include <string>
#include <utility>

#include <boost/json/fwd.hpp>

#include "orm/json_array.hpp"
#include "orm/json_writer.hpp"

namespace morvane::orm {

struct RecordMeta;

template <class T>
class Shared {
 public:
  using element_type = T;

  Shared() = default;
  // Owns a copy of the record (implicit, so that `info.Field = record;` reads
  // as it does for a field holding its record).
  Shared(const T& value) : value_(std::make_shared<const T>(value)) {}
  Shared(T&& value) : value_(std::make_shared<const T>(std::move(value))) {}
  // A record that `owner` keeps alive, with its JSON text as WriteJson writes
  // it without secrets (null when there is none), which `owner` keeps too.
  Shared(const std::shared_ptr<const void>& owner, const T* value, const std::string* text)
      : value_(owner, value), text_(text) {}

  const T& operator*() const { return value_ ? *value_ : Default(); }
  const T* operator->() const { return &**this; }
  // The JSON text written beside the record, or null.
  const std::string* Text() const { return text_; }
  // Whether the field holds no record (and reads as the default one).
  bool Empty() const { return !value_; }
  // The JSON text of the default record as WriteJson writes it without
  // secrets, made once: answers show many empty fields (an issue without a
  // parent, a module or a sprint), each of which would otherwise be written
  // member by member on every row.
  static const std::string& DefaultText() {
    static const std::string text = [] {
      std::string out;
      {
        json::Writer w(out);
        WriteJson(w, Default(), json::Options{});
      }
      return out;
    }();
    return text;
  }

  bool operator==(const Shared& other) const { return **this == *other; }
  static const RecordMeta& Meta() { return T::Meta(); }

 private:
  static const T& Default() {
    static const T empty{};
    return empty;
  }

  std::shared_ptr<const T> value_;
  const std::string* text_ = nullptr;
};

template <class T>
void WriteJson(json::Writer& w, const Shared<T>& v, const json::Options& o) {
  if (v.Text() != nullptr && !o.secrets) {
    w.Raw(*v.Text());
  } else if (v.Empty() && !o.secrets) {
    w.Raw(Shared<T>::DefaultText());
  } else {
    WriteJson(w, *v, o);
  }
}

template <class T>
void ToJson(boost::json::object& out, const Shared<T>& v, const json::Options& o) {
  ToJson(out, *v, o);
}

template <class T>
void FromJson(const boost::json::value& in, Shared<T>& v) {
  T value = *v;
  FromJson(in, value);
  v = Shared<T>(std::move(value));
}

}  // namespace morvane::orm
