#pragma once

// Record descriptors: what the schema generator knows of each record, kept for
// the mapper (columns, defaults, stamps, indexes), the JSON codec and the
// request binding (form keys, rules). The generator writes one RecordMeta per
// record; nothing here is written by hand for a record.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "orm/error.hpp"

namespace morvane::orm {

class Session;
struct Cell;

enum class Type : std::uint8_t {
  kInt8, kInt16, kInt32, kInt64, kUInt8, kUInt16, kUInt32, kUInt64,
  kDouble, kBool, kString, kDateTime,
  kColumn,  // a JSON-valued column type: see ColumnCodec
  kOther,   // lists, maps, records, any JSON value: never a column
};

// Encoding of a JSON-valued column type, through its Value and Scan.
struct ColumnCodec {
  std::string_view data_type;                    // "[]uint", ...
  std::string (*value)(const void* field);       // text written to the column
  Error (*scan_text)(void* field, std::string_view text, bool is_null);
  bool (*is_zero)(const void* field);            // absent (an empty list is a value)
};

enum FieldFlag : std::uint32_t {
  kPk = 1u << 0,
  kAuto = 1u << 1,
  kNotNull = 1u << 2,
  kUnique = 1u << 3,
  kHasDefault = 1u << 4,    // a default is declared (see `def`)
  kDefaultNull = 1u << 5,   // DEFAULT NULL
  kStampCreated = 1u << 6,
  kStampUpdated = 1u << 7,
  kStored = 1u << 8,        // a column of the table
  kSecret = 1u << 9,
  kNoJson = 1u << 10,
  kAssociation = 1u << 11,
  kSoftDelete = 1u << 12,
  kNullable = 1u << 13,     // a list whose absent form is JSON null
  kFromEmbed = 1u << 14,    // reached through an embedded block
  kCompressed = 1u << 15,   // a text column the database keeps compressed where it can
};

struct RecordMeta;

// The elements of an association list, seen without their type.
struct AssociationList {
  void* data = nullptr;
  std::size_t count = 0;
  std::size_t stride = 0;
};

struct FieldMeta {
  std::string_view name;      // declared field name
  std::string_view column;    // column (snake case unless declared)
  std::string_view sql;       // SQL type as declared, after rule 3
  std::string_view json;      // JSON key; empty with kNoJson
  std::string_view form;      // query-form key; empty for none
  std::string_view binding;   // rules checked at binding ("required,min=1")
  std::string_view validate;  // rules checked at validation
  std::string_view comment;
  std::string_view def;       // the declared default text when kHasDefault and not kDefaultNull
  std::string_view cpp_type;  // the declared type ("uint64", "list<IssueCondition>", ...)
  Type type = Type::kOther;
  std::uint32_t flags = 0;
  void* (*ptr)(void* record) = nullptr;  // the field inside a record
  const ColumnCodec* codec = nullptr;    // Type::kColumn
  // Associations: the child record, its foreign-key column, and a function that
  // appends one new child to the list field and returns it.
  const RecordMeta* (*child)() = nullptr;
  std::string_view foreign_key;
  void* (*append)(void* list_field) = nullptr;
  AssociationList (*list)(void* list_field) = nullptr;

  bool Has(std::uint32_t f) const { return (flags & f) != 0; }
  bool IsColumn() const { return Has(kStored); }
  const void* Get(const void* record) const { return ptr(const_cast<void*>(record)); }
};

struct IndexMeta {
  std::string_view name;
  std::span<const std::string_view> columns;
  bool unique = false;
};

enum class Kind : std::uint8_t { kTable, kValue, kRequest, kResponse };

struct RecordMeta {
  std::string_view name;
  Kind kind = Kind::kTable;
  std::string_view table;                 // empty for records without a table
  std::span<const FieldMeta> fields;      // declaration order, embedded blocks flattened
  std::span<const IndexMeta> indexes;     // declared indexes and unique constraints (uni_*)
  std::span<const std::string_view> primary_key;
  const FieldMeta* soft_delete = nullptr; // is_del / deleted_at of the soft-deleted tables
  std::string_view soft_delete_kind;      // "is_del" | "deleted_at"
  Error (*before_create)(void* record, Session& db) = nullptr;

  const FieldMeta* Field(std::string_view name) const {
    for (const auto& f : fields) if (f.name == name) return &f;
    return nullptr;
  }
  const FieldMeta* Column(std::string_view column) const {
    for (const auto& f : fields) if (f.IsColumn() && f.column == column) return &f;
    return nullptr;
  }
};

// The descriptor entry of a field of a record, by member pointer: FieldOf<Issue>(&Issue::ProjectId).
// Works for fields reached through an embedded block too; null when the member
// is not a described field.
template <class R, class M, class B>
const FieldMeta* FieldOf(M B::*member) {
  static const R probe{};
  const void* target = &(probe.*member);
  for (const auto& f : R::Meta().fields)
    if (f.Get(&probe) == target) return &f;
  return nullptr;
}

// The column of a field (N): ColumnOf<Issue>(&Issue::ProjectId) is "project_id";
// empty when the member is not a described field.
template <class R, class M, class B>
std::string_view ColumnOf(M B::*member) {
  const FieldMeta* f = FieldOf<R>(member);
  return f ? f->column : std::string_view{};
}

// The declared name of a field: FieldNameOf<Issue>(&Issue::ProjectId) is "ProjectId".
template <class R, class M, class B>
std::string_view FieldNameOf(M B::*member) {
  const FieldMeta* f = FieldOf<R>(member);
  return f ? f->name : std::string_view{};
}

// Lower snake case of an identifier, the column-name rule of field names
// (OrderWeight → order_weight, ProjectID → project_id, IssueIDArr → issue_id_arr).
std::string SnakeCase(std::string_view name);

}  // namespace morvane::orm
