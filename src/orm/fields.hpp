#pragma once

// Type-erased access to record fields through their descriptors.

#include <cstdint>
#include <string_view>

#include "orm/db.hpp"

namespace morvane::orm {

bool IsZeroField(const FieldMeta& f, const void* record);
// The field as a statement parameter (texts refer to the record).
Value FieldValue(const FieldMeta& f, const void* record);
std::uint64_t FieldUInt(const FieldMeta& f, const void* record);
void SetFieldInt(const FieldMeta& f, void* record, std::uint64_t v);
// Sets the field from a text (a declared default, a column value).
Error SetFieldText(const FieldMeta& f, void* record, std::string_view text);
Error StoreCell(const FieldMeta& f, void* record, const Cell& cell);
// TEXT, BLOB and JSON columns, which MySQL lets carry no literal default.
bool IsTextBlob(std::string_view sql);

}  // namespace morvane::orm
