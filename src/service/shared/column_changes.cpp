/*
 * Checks record values against the SQL types their columns are declared with, and turns posted
 * JSON keys into columns to write. The limits are read from the declaration text itself, so a type
 * that is not recognised there sets no limit. A typed update passes through NormalizedColumns, is
 * read into a record and then goes to CheckColumnsFit; an update written as posted is converted
 * value by value without a record. Refusals come back as "ParamError" with a detail that names the
 * column or key.
 */
#include "service/shared/column_changes.hpp"
#include "utils/convert.hpp"

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace morvane::service {
namespace {


// The number in "varchar(64)", if any.
std::optional<std::size_t> Width(const std::string& sql) {
  // Reading stops at the first character that is no digit, so "decimal(10,2)" would give 10; an
  // opening bracket with no digit after it gives 0, not nothing.
  const std::size_t open = sql.find('(');
  if (open == std::string::npos) return std::nullopt;
  std::size_t n = 0;
  for (std::size_t i = open + 1; i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i])); ++i)
    n = n * 10 + static_cast<std::size_t>(sql[i] - '0');
  return n;
}

// The most characters (char, varchar) or bytes (text) a text column holds.
struct TextLimit {
  std::size_t most = 0;
  bool bytes = false;
};
// A char or varchar without a width gives no limit, as does any type not listed here, and the
// caller then lets the value pass.
std::optional<TextLimit> TextLimitOf(std::string_view declared) {
  const std::string sql = utils::LowerAscii(declared);
  if (sql.starts_with("varchar") || sql.starts_with("char")) {
    if (auto w = Width(sql)) return TextLimit{*w, false};
    return std::nullopt;
  }
  if (sql.starts_with("tinytext")) return TextLimit{255, true};
  if (sql.starts_with("text")) return TextLimit{65535, true};
  if (sql.starts_with("mediumtext")) return TextLimit{16777215, true};
  return std::nullopt;
}

// The upper bound is unsigned and the lower one signed because no single 64-bit type holds both
// the bigint minimum and the unsigned bigint maximum.
struct IntRange {
  std::int64_t low = 0;
  std::uint64_t high = 0;
};
std::optional<IntRange> IntRangeOf(std::string_view declared) {
  const std::string sql = utils::LowerAscii(declared);
  const bool is_unsigned = sql.find("unsigned") != std::string::npos;
  std::uint64_t bits = 0;
  // The prefix decides the size, so a display width as in "int(11)" plays no part, and "int" does
  // not catch "tinyint", which starts differently.
  if (sql.starts_with("tinyint")) bits = 8;
  else if (sql.starts_with("smallint")) bits = 16;
  else if (sql.starts_with("mediumint")) bits = 24;
  else if (sql.starts_with("int") || sql.starts_with("integer")) bits = 32;
  else if (sql.starts_with("bigint")) bits = 64;
  else return std::nullopt;
  // 64 bits are handled apart because shifting a 64-bit one by 64 is undefined. The formulas below
  // serve the narrower types: 8 bits give 0 to 255 unsigned, -128 to 127 signed.
  if (bits == 64) {
    if (is_unsigned) return IntRange{0, std::numeric_limits<std::uint64_t>::max()};
    return IntRange{std::numeric_limits<std::int64_t>::min(),
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
  }
  if (is_unsigned) return IntRange{0, (std::uint64_t{1} << bits) - 1};
  return IntRange{-(std::int64_t{1} << (bits - 1)), (std::uint64_t{1} << (bits - 1)) - 1};
}

bool IsSigned(orm::Type t) {
  return t == orm::Type::kInt8 || t == orm::Type::kInt16 || t == orm::Type::kInt32 || t == orm::Type::kInt64;
}
bool IsUnsigned(orm::Type t) {
  return t == orm::Type::kUInt8 || t == orm::Type::kUInt16 || t == orm::Type::kUInt32 || t == orm::Type::kUInt64;
}

// The pointer must be read at the field's exact width, since a wider read would take in
// neighbouring bytes. Call it only when IsSigned holds: the default branch reads eight bytes for
// any other type.
std::int64_t SignedOf(const orm::FieldMeta& f, const void* record) {
  const void* p = f.Get(record);
  switch (f.type) {
    case orm::Type::kInt8: return *static_cast<const std::int8_t*>(p);
    case orm::Type::kInt16: return *static_cast<const std::int16_t*>(p);
    case orm::Type::kInt32: return *static_cast<const std::int32_t*>(p);
    default: return *static_cast<const std::int64_t*>(p);
  }
}
std::uint64_t UnsignedOf(const orm::FieldMeta& f, const void* record) {
  const void* p = f.Get(record);
  switch (f.type) {
    case orm::Type::kUInt8: return *static_cast<const std::uint8_t*>(p);
    case orm::Type::kUInt16: return *static_cast<const std::uint16_t*>(p);
    case orm::Type::kUInt32: return *static_cast<const std::uint32_t*>(p);
    default: return *static_cast<const std::uint64_t*>(p);
  }
}

// Why the field's value does not fit a column declared `sql`; "" when it does.
std::string Misfit(const orm::FieldMeta& f, const void* record, std::string_view sql) {
  // Text is measured in the unit of its column: a two-byte UTF-8 letter counts as one in a varchar
  // and as two in a text column.
  if (f.type == orm::Type::kString) {
    auto limit = TextLimitOf(sql);
    if (!limit) return "";
    const auto& text = *static_cast<const std::string*>(f.Get(record));
    const std::size_t size = limit->bytes ? text.size() : utils::Utf8Length(text);
    if (size <= limit->most) return "";
    return "at most " + std::to_string(limit->most) + (limit->bytes ? " bytes" : " characters");
  }
  auto range = IntRangeOf(sql);
  if (!range) return "";
  // Fields that are neither signed nor unsigned integers, a boolean for example, keep this value
  // and so pass for an integer column.
  bool fits = true;
  if (IsSigned(f.type)) {
    const std::int64_t v = SignedOf(f, record);
    // The sign is tested before the cast: -1 turned into an unsigned number would be the largest
    // one and fail the upper bound.
    fits = v >= range->low && (v < 0 || static_cast<std::uint64_t>(v) <= range->high);
  } else if (IsUnsigned(f.type)) {
    const std::uint64_t v = UnsignedOf(f, record);
    fits = v <= range->high && (range->low <= 0);
  }
  if (fits) return "";
  return "from " + std::to_string(range->low) + " to " + std::to_string(range->high);
}

// A text of 1 to 19 decimal digits as its number.
bool Digits(std::string_view text, std::uint64_t& out) {
  // Nineteen digits are at most 9999999999999999999, below the unsigned 64-bit maximum of about
  // 1.8e19, so the sum cannot overflow. `out` may hold a partial number when the answer is false.
  if (text.empty() || text.size() > 19) return false;
  out = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return true;
}

// A null, boolean, number or text as the column value it is; false for a
// list or an object.
bool PlainValue(const boost::json::value& value, orm::Value& out) {
  out = orm::Value();
  switch (value.kind()) {
    case boost::json::kind::null: return true;
    case boost::json::kind::bool_: out = value.get_bool(); return true;
    case boost::json::kind::int64: out = value.get_int64(); return true;
    case boost::json::kind::uint64: out = value.get_uint64(); return true;
    case boost::json::kind::double_: out = value.get_double(); return true;
    case boost::json::kind::string: out = std::string(value.get_string()); return true;
    default: return false;
  }
}

utils::Error RefusedChange(std::string_view key) {
  // The key comes from the caller and can be of any length, so at most 64 bytes of it go into the
  // message.
  return utils::Error::Key("ParamError").Detail(std::string(key).substr(0, 64), ":");
}

}  // namespace

Error CheckColumnsFit(const orm::RecordMeta& meta, const void* record, const std::vector<std::string_view>& columns,
                      const orm::RecordMeta* copied_into) {
  for (const orm::FieldMeta& f : meta.fields) {
    if (!f.IsColumn()) continue;
    if (!columns.empty()) {
      bool listed = false;
      for (std::string_view c : columns) listed = listed || c == f.column;
      if (!listed) continue;
    }
    std::string why = Misfit(f, record, f.sql);
    // The column's own limit is reported first; the target table is asked only when that one is
    // met, and a column it lacks adds no limit.
    if (why.empty() && copied_into != nullptr) {
      if (const orm::FieldMeta* target = copied_into->Column(f.column)) why = Misfit(f, record, target->sql);
    }
    if (!why.empty()) return Error::Key("ParamError").Detail(std::string(f.column) + ": " + why);
  }
  return {};
}

namespace detail {

// Refuses the primary key as well as unknown keys. "42" for an integer column becomes 42, while
// "-5" or a text of 20 digits is passed on as posted. `names` refers to the metadata's column
// names, not to the posted keys, and `out` is only complete when no error is returned.
Error NormalizedColumns(const orm::RecordMeta& meta, const boost::json::object& columns, boost::json::object& out,
                        std::vector<std::string_view>& names) {
  out.clear();
  names.clear();
  for (const auto& [key, value] : columns) {
    const orm::FieldMeta* field = meta.Column(key);
    if (field == nullptr || !field->IsColumn() || field->Has(orm::kPk))
      return Error::Key("ParamError").Detail(std::string(meta.table) + " has no field " + std::string(key));
    names.push_back(field->column);
    std::uint64_t number = 0;
    if ((IsSigned(field->type) || IsUnsigned(field->type)) && value.is_string() && Digits(value.get_string(), number)) {
      out[key] = number;
    } else {
      out[key] = value;
    }
  }
  return {};
}

}  // namespace detail

// Works from column flags alone, so a newly added column is writable here unless it is flagged.
// Secret columns are refused too. The first refusal ends the loop with the earlier keys already in
// `out`, so use the map only when no error is returned.
utils::Error ColumnChanges(const orm::RecordMeta& meta, const boost::json::object& changes, orm::Map& out) {
  out.clear();
  for (const auto& [key, value] : changes) {
    const orm::FieldMeta* field = meta.Column(key);
    if (field == nullptr || field->Has(orm::kPk) || field->Has(orm::kStampCreated) ||
        field->Has(orm::kStampUpdated) || field->Has(orm::kSoftDelete) || field->Has(orm::kSecret)) {
      return RefusedChange(key);
    }
    if (value.is_null() && field->Has(orm::kNotNull)) return RefusedChange(key);
    orm::Value column;
    if (!PlainValue(value, column)) {
      // A list or an object is kept as its JSON text, in a text column only.
      if (field->type != orm::Type::kString) return RefusedChange(key);
      column = orm::json::Serialize(value);
    }
    out.emplace(std::string(key), std::move(column));
  }
  return {};
}

// All or nothing: one list or object discards the values already gathered. No changes give an
// empty map, which differs from no map.
std::optional<orm::Map> ColumnValues(const boost::json::object& changes) {
  orm::Map out;
  for (const auto& [key, value] : changes) {
    orm::Value column;
    if (!PlainValue(value, column)) return std::nullopt;
    out.emplace(std::string(key), std::move(column));
  }
  return out;
}

}  // namespace morvane::service
