#pragma once

// The shape of a request record as binding and validation see it: its fields in
// declaration order, each with its JSON key, query-form key, value type and rules.
// The record generator emits one RecordShape per request record; binding reads
// nothing else about a record.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::binding {

struct RecordShape;

enum class Kind {
  Text,    // string
  Int,     // signed integer of `bits` width
  Uint,    // unsigned integer of `bits` width
  Float,   // double
  Bool,
  List,    // element type in `element`
  Map,     // text keys, element type in `element`
  Any,     // any JSON value
  Record,  // another record; `record` may be null for a record known only by name
};

struct TypeShape {
  Kind kind = Kind::Text;
  int bits = 64;
  // Lists: the absent form is JSON null (kept apart from []).
  bool nullable = false;
  // List and map element type: exactly one entry for those kinds, none otherwise.
  std::vector<TypeShape> element;
  const RecordShape* record = nullptr;
  // Finds the record's shape on first use, for shapes that refer to records
  // (themselves included) whose shapes are made later.
  const RecordShape* (*lookup)() = nullptr;
  std::string record_name;

  // The shape of a Record type; null when it is known only by name.
  const RecordShape* Resolved() const { return record ? record : lookup ? lookup() : nullptr; }

  // The type as the record declares it ("uint64", "nullable_list<uint64>", ...).
  std::string Name() const;
};

struct FieldShape {
  std::string name;      // the field's own name (`ProjectID`)
  std::string json;      // JSON key; "-" for never in JSON
  std::string form;      // query-form key
  TypeShape type;
  std::string binding;   // rules checked whenever the record is bound
  std::string validate;  // rules checked by validation only
  bool embed = false;    // an embedded record whose fields stand at this place
  // A field of an embedded record listed in its place (descriptors that flatten
  // embedded records); a top-level key, but not one of the record's own fields.
  bool from_embed = false;
};

struct RecordShape {
  std::string name;
  std::vector<FieldShape> fields;
};

// Calls `fn(field)` for every field whose key stands at the top level of the
// JSON object: the record's own fields, and the fields of embedded records in
// their place.
template <typename Fn>
void ForEachTopLevelField(const RecordShape& shape, Fn&& fn) {
  for (const FieldShape& f : shape.fields) {
    if (f.embed && f.type.Resolved()) {
      ForEachTopLevelField(*f.type.Resolved(), fn);
    } else {
      fn(f);
    }
  }
}

// Parses a declared type name: string, bool, int8..int64, uint8..uint64, double,
// DateTime, the JSON-valued column types, list<T>, nullable_list<T>, map<string,T>,
// any, or a record name (resolved later by the caller).
// Returns false with `error` set for a malformed name.
bool ParseTypeName(std::string_view text, TypeShape& out, std::string& error);

}  // namespace morvane::binding
