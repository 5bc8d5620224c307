/*
 * Compares each chosen field of a record with the limit its column's SQL declaration sets, and
 * reports the first that exceeds it. CheckColumnsFit picks the fields and Misfit measures one of
 * them, taking text limits or integer ranges from the lower-cased declaration. Declarations that
 * yield no limit let the value pass.
 */
#include "service/shared/column_fit.hpp"

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace morvane::service {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F can be as plain char.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// The number in "varchar(64)", if any.
std::optional<std::size_t> Width(const std::string& sql) {
  const std::size_t open = sql.find('(');
  if (open == std::string::npos) return std::nullopt;
  std::size_t n = 0;
  for (std::size_t i = open + 1; i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i])); ++i)
    n = n * 10 + static_cast<std::size_t>(sql[i] - '0');
  // "varchar(64)" runs through 6 and then 6 * 10 + 4 = 64, and stops at the closing bracket.
  return n;
}

// Counts the bytes that do not continue a UTF-8 sequence (continuation bytes are 10xxxxxx): the
// bytes C3 A9 are one character, since A9 & 0xC0 is 0x80.
std::size_t Characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char ch : text) n += (ch & 0xC0) != 0x80;
  return n;
}

// The most characters (char, varchar) or bytes (text) a text column holds.
struct TextLimit {
  std::size_t most = 0;
  // Tells the caller which count to compare with `most`, and which unit to name in the message.
  bool bytes = false;
};
// Matching is by prefix, so anything after the type name, such as a collation or NOT NULL, does
// not matter.
std::optional<TextLimit> TextLimitOf(std::string_view declared) {
  const std::string sql = Lower(declared);
  if (sql.starts_with("varchar") || sql.starts_with("char")) {
    if (auto w = Width(sql)) return TextLimit{*w, false};
    return std::nullopt;
  }
  if (sql.starts_with("tinytext")) return TextLimit{255, true};
  if (sql.starts_with("text")) return TextLimit{65535, true};
  if (sql.starts_with("mediumtext")) return TextLimit{16777215, true};
  return std::nullopt;
}

struct IntRange {
  std::int64_t low = 0;
  std::uint64_t high = 0;
};
// "unsigned" may stand anywhere in the declaration; without it the signed range applies, so
// "smallint" gives -32768 to 32767 and "smallint unsigned" 0 to 65535.
std::optional<IntRange> IntRangeOf(std::string_view declared) {
  const std::string sql = Lower(declared);
  const bool is_unsigned = sql.find("unsigned") != std::string::npos;
  std::uint64_t bits = 0;
  if (sql.starts_with("tinyint")) bits = 8;
  else if (sql.starts_with("smallint")) bits = 16;
  else if (sql.starts_with("mediumint")) bits = 24;
  else if (sql.starts_with("int") || sql.starts_with("integer")) bits = 32;
  else if (sql.starts_with("bigint")) bits = 64;
  else return std::nullopt;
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

// The record is untyped memory, so the field's type must match what is stored there; the result is
// widened to 64 bits with its value kept.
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
  if (f.type == orm::Type::kString) {
    auto limit = TextLimitOf(sql);
    if (!limit) return "";
    const auto& text = *static_cast<const std::string*>(f.Get(record));
    const std::size_t size = limit->bytes ? text.size() : Characters(text);
    if (size <= limit->most) return "";
    return "at most " + std::to_string(limit->most) + (limit->bytes ? " bytes" : " characters");
  }
  auto range = IntRangeOf(sql);
  if (!range) return "";
  bool fits = true;
  if (IsSigned(f.type)) {
    const std::int64_t v = SignedOf(f, record);
    // A negative value is compared with the lower bound only; cast to unsigned it would look far
    // too large.
    fits = v >= range->low && (v < 0 || static_cast<std::uint64_t>(v) <= range->high);
  } else if (IsUnsigned(f.type)) {
    const std::uint64_t v = UnsignedOf(f, record);
    fits = v <= range->high && (range->low <= 0);
  }
  // The message carries the allowed range, for example "from 0 to 255" for a tinyint unsigned.
  if (fits) return "";
  return "from " + std::to_string(range->low) + " to " + std::to_string(range->high);
}

}  // namespace

Error CheckColumnsFit(const orm::RecordMeta& meta, const void* record, const std::vector<std::string_view>& columns,
                      const orm::RecordMeta* copied_into) {
  for (const orm::FieldMeta& f : meta.fields) {
    if (!f.IsColumn()) continue;
    // An empty list means every column, so a caller whose own list came out empty gets the whole
    // record checked.
    if (!columns.empty()) {
      bool listed = false;
      for (std::string_view c : columns) listed = listed || c == f.column;
      if (!listed) continue;
    }
    // Fields are visited in the metadata's order, not the list's, so that order decides which of
    // several misfits is reported. A listed name that matches no column is passed over.
    std::string why = Misfit(f, record, f.sql);
    if (why.empty() && copied_into != nullptr) {
      // A value of 80 characters may fit a varchar(100) here and still be refused for a
      // varchar(64) of the same name in the target table.
      if (const orm::FieldMeta* target = copied_into->Column(f.column)) why = Misfit(f, record, target->sql);
    }
    if (!why.empty()) return Error::Key("ParamError").Detail(std::string(f.column) + ": " + why);
  }
  return {};
}

}  // namespace morvane::service
