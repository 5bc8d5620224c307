/*
 * Text helpers behind the record access classes: table names derived from type names, LIKE
 * patterns, failure logs and the statement that moves a counter. CounterUpdate has
 * CounterStatement check the column and build the SQL, then executes it with the id bound. Limits
 * are worked into the statement itself, so the database clamps the value in one update without a
 * prior read.
 */
#include "dao/base.hpp"

#include <cctype>
#include <limits>

#include "dao/like.hpp"

namespace morvane::dao {
namespace {

bool Upper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool Lower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
bool Digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool Letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

std::string LowerText(std::string_view s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsInteger(orm::Type t) {
  switch (t) {
    case orm::Type::kInt8: case orm::Type::kInt16: case orm::Type::kInt32: case orm::Type::kInt64:
    case orm::Type::kUInt8: case orm::Type::kUInt16: case orm::Type::kUInt32: case orm::Type::kUInt64:
      return true;
    default:
      return false;
  }
}

// The largest value of an integer column by its SQL type.
std::uint64_t ColumnMax(std::string_view sql) {
  // Matches the start of the lowercased type, so a display width does not matter: "INT(10)
  // UNSIGNED" gives 4294967295. An unlisted type gets the signed 64-bit maximum.
  const std::string t = LowerText(sql);
  const bool is_unsigned = t.find("unsigned") != std::string::npos;
  auto starts = [&](std::string_view p) { return t.rfind(p, 0) == 0; };
  if (starts("tinyint")) return is_unsigned ? 255u : 127u;
  if (starts("smallint")) return is_unsigned ? 65535u : 32767u;
  if (starts("mediumint")) return is_unsigned ? 16777215u : 8388607u;
  if (starts("bigint")) return is_unsigned ? std::numeric_limits<std::uint64_t>::max()
                                           : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (starts("int")) return is_unsigned ? 4294967295u : 2147483647u;
  return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

std::string TableNameOf(std::string_view name) {
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const char p = i ? name[i - 1] : '\0';
    const char n = i + 1 < name.size() ? name[i + 1] : '\0';
    if (c == ' ' || c == '-' || c == '.' || c == '_') {
      out += '_';
      continue;
    }
    // Splits a run of capitals before its last letter when a lower-case one follows: "HTTPServer"
    // becomes "http_server". The check of the last output character prevents a doubled underscore.
    if (Upper(c) && Upper(p) && Lower(n) && !out.empty() && out.back() != '_') out += '_';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Digits form words of their own: "AiText2Image" becomes "ai_text_2_image".
    const bool after = (Lower(c) && (Upper(n) || Digit(n))) || (Digit(c) && Letter(n)) || (Upper(c) && Digit(n));
    if (after) out += '_';
  }
  return out;
}

std::string LikePrefix(std::string_view prefix) {
  std::string like;
  for (char ch : prefix) {
    // Escaped characters match literally, so "50%_a" becomes "50\%\_a%". The backslash is escaped
    // too, or a trailing one would swallow the final wildcard.
    if (ch == '%' || ch == '_' || ch == '\\') like += '\\';
    like += ch;
  }
  return like + "%";
}

void LogQueryFailed(std::string_view table, const orm::Error& e, std::source_location l) {
  LogError("query " + std::string(table) + " failed", {{"err", e.message()}}, l);
}

void LogInsertFailed(std::string_view table, const orm::Error& e, std::source_location l) {
  LogError("insert " + std::string(table) + " failed", {{"err", e.message()}}, l);
}

std::string CounterStatement(const orm::RecordMeta& meta, std::string_view table, std::string_view column,
                             std::int64_t amount) {
  const orm::FieldMeta* f = meta.Column(column);
  // An unknown, non-integer or primary key column gives an empty statement, which CounterUpdate
  // turns into an error before reaching the database. The column name is pasted into the SQL text,
  // so this lookup must stay ahead of the building.
  if (!f || !IsInteger(f->type) || f->Has(orm::kPk)) return {};
  const std::string col(column);
  const std::uint64_t max = ColumnMax(f->sql);
  // Adding 1 before negating avoids overflow for the smallest 64-bit value, which has no positive
  // counterpart: -5 gives 4 + 1 = 5.
  const std::uint64_t step = amount < 0 ? static_cast<std::uint64_t>(-(amount + 1)) + 1 : static_cast<std::uint64_t>(amount);
  // The old value is compared with a precomputed bound, so the sum itself never leaves the
  // column's range. For an unsigned tinyint and +10 the bound is 245: 240 becomes 250, while 250
  // becomes 255. With -10, 12 becomes 2 and 7 becomes 0. A step at or above the maximum is handled
  // apart, as max - step could wrap around.
  std::string set;
  if (amount >= 0) {
    // Never above the column's largest value.
    set = step >= max ? std::to_string(max)
                      : "IF(" + col + " > " + std::to_string(max - step) + ", " + std::to_string(max) + ", " + col +
                            " + " + std::to_string(step) + ")";
  } else {
    // Never below 0 (an unsigned column would refuse the statement).
    set = "IF(" + col + " > " + std::to_string(step) + ", " + col + " - " + std::to_string(step) + ", 0)";
  }
  return "UPDATE " + std::string(table) + " SET " + col + " = " + set + " WHERE id = ?";
}

orm::Error CounterUpdate(orm::Session& db, const orm::RecordMeta& meta, std::uint64_t id, std::string_view column,
                         std::int64_t amount) {
  const std::string sql = CounterStatement(meta, meta.table, column, amount);
  if (sql.empty()) return orm::Error::Invalid("no counter column " + std::string(column) + " in " + std::string(meta.table));
  orm::Error e = db.Exec(sql, {id});
  if (e) GlobalLogger->Error("Inc " + sql + " failed", {{"err", e.message()}});
  return e;
}

}  // namespace morvane::dao
