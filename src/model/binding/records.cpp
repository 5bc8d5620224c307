/*
 * Translates a column's stored type into the type shape that binding decodes against, so that
 * integer widths carry over and out-of-range values are refused.
 */
#include "model/binding/records.hpp"

namespace morvane::binding::detail {

TypeShape TypeOfColumn(const orm::FieldMeta& field) {
  TypeShape t;
  switch (field.type) {
    case orm::Type::kInt8: t.kind = Kind::Int, t.bits = 8; break;
    case orm::Type::kInt16: t.kind = Kind::Int, t.bits = 16; break;
    case orm::Type::kInt32: t.kind = Kind::Int, t.bits = 32; break;
    case orm::Type::kInt64: t.kind = Kind::Int, t.bits = 64; break;
    case orm::Type::kUInt8: t.kind = Kind::Uint, t.bits = 8; break;
    case orm::Type::kUInt16: t.kind = Kind::Uint, t.bits = 16; break;
    case orm::Type::kUInt32: t.kind = Kind::Uint, t.bits = 32; break;
    case orm::Type::kUInt64: t.kind = Kind::Uint, t.bits = 64; break;
    case orm::Type::kDouble: t.kind = Kind::Float; break;
    case orm::Type::kBool: t.kind = Kind::Bool; break;
    case orm::Type::kString:
    // Date-times are bound as plain text; no date format is checked at this step.
    case orm::Type::kDateTime: t.kind = Kind::Text; break;
    case orm::Type::kColumn:
    // Any JSON value is accepted unchanged for these columns.
    case orm::Type::kOther: t.kind = Kind::Any; break;
  }
  return t;
}

}  // namespace morvane::binding::detail
