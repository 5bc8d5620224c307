// Statements built from record descriptors: inserts with the stamp and default
// rules, updates, deletes (soft on the soft-deleted tables) and reads.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "orm/db.hpp"
#include "orm/fields.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"

namespace morvane::orm {

// ---------------------------------------------------------------- field access

namespace {

// The cast is unchecked: T must be the C++ type that f.type stands for, so the callers reach this
// from a switch over f.type or from a store picked by one.
template <class T>
T& At(const FieldMeta& f, void* r) { return *static_cast<T*>(f.ptr(r)); }
template <class T>
const T& At(const FieldMeta& f, const void* r) { return *static_cast<const T*>(f.Get(r)); }

// Values narrow by static_cast, so 300 stored into a kUInt8 field becomes 44. A bool compares with
// 0 instead of narrowing, so 256 still gives true. Types that are not numeric are left untouched.
template <class T>
void SetNumber(const FieldMeta& f, void* r, T v) {
  switch (f.type) {
    case Type::kInt8: At<std::int8_t>(f, r) = static_cast<std::int8_t>(v); break;
    case Type::kInt16: At<std::int16_t>(f, r) = static_cast<std::int16_t>(v); break;
    case Type::kInt32: At<std::int32_t>(f, r) = static_cast<std::int32_t>(v); break;
    case Type::kInt64: At<std::int64_t>(f, r) = static_cast<std::int64_t>(v); break;
    case Type::kUInt8: At<std::uint8_t>(f, r) = static_cast<std::uint8_t>(v); break;
    case Type::kUInt16: At<std::uint16_t>(f, r) = static_cast<std::uint16_t>(v); break;
    case Type::kUInt32: At<std::uint32_t>(f, r) = static_cast<std::uint32_t>(v); break;
    case Type::kUInt64: At<std::uint64_t>(f, r) = static_cast<std::uint64_t>(v); break;
    case Type::kDouble: At<double>(f, r) = static_cast<double>(v); break;
    case Type::kBool: At<bool>(f, r) = v != 0; break;
    default: break;
  }
}

}  // namespace

// Zero stands for "not set" throughout this code: inserts apply defaults to such fields, partial
// updates skip them and MatchRecord adds no condition for them. A field deliberately set to 0,
// false or the empty text cannot be told apart from one never filled.
bool IsZeroField(const FieldMeta& f, const void* r) {
  switch (f.type) {
    case Type::kInt8: return At<std::int8_t>(f, r) == 0;
    case Type::kInt16: return At<std::int16_t>(f, r) == 0;
    case Type::kInt32: return At<std::int32_t>(f, r) == 0;
    case Type::kInt64: return At<std::int64_t>(f, r) == 0;
    case Type::kUInt8: return At<std::uint8_t>(f, r) == 0;
    case Type::kUInt16: return At<std::uint16_t>(f, r) == 0;
    case Type::kUInt32: return At<std::uint32_t>(f, r) == 0;
    case Type::kUInt64: return At<std::uint64_t>(f, r) == 0;
    case Type::kDouble: return At<double>(f, r) == 0;
    case Type::kBool: return !At<bool>(f, r);
    case Type::kString: return At<std::string>(f, r).empty();
    case Type::kDateTime: return At<DateTime>(f, r).IsNull();
    case Type::kColumn: return f.codec->is_zero(f.Get(r));
    case Type::kOther: return false;
  }
  return false;
}

// A string field is returned as a view into the record, not a copy, so the record must outlive the
// value and stay unchanged while it is in use. The write paths run their statement while the
// caller's record is still there; MatchRecord copies the text because its query may run later.
Value FieldValue(const FieldMeta& f, const void* r) {
  switch (f.type) {
    case Type::kInt8: return Value(At<std::int8_t>(f, r));
    case Type::kInt16: return Value(At<std::int16_t>(f, r));
    case Type::kInt32: return Value(At<std::int32_t>(f, r));
    case Type::kInt64: return Value(At<std::int64_t>(f, r));
    case Type::kUInt8: return Value(At<std::uint8_t>(f, r));
    case Type::kUInt16: return Value(At<std::uint16_t>(f, r));
    case Type::kUInt32: return Value(At<std::uint32_t>(f, r));
    case Type::kUInt64: return Value(At<std::uint64_t>(f, r));
    case Type::kDouble: return Value(At<double>(f, r));
    case Type::kBool: return Value(At<bool>(f, r));
    case Type::kString: return Value::View(At<std::string>(f, r));
    case Type::kDateTime: return Value(At<DateTime>(f, r));
    case Type::kColumn: return Value(f.codec->value(f.Get(r)));
    case Type::kOther: return Value();
  }
  return Value();
}

void SetFieldInt(const FieldMeta& f, void* r, std::uint64_t v) { SetNumber(f, r, v); }

// Signed values are sign-extended to 64 bits, so -1 in a kInt8 field and -1 in a kInt64 field both
// give 18446744073709551615. Parent and child keys of different widths therefore still compare
// equal when associations are filled.
std::uint64_t FieldUInt(const FieldMeta& f, const void* r) {
  switch (f.type) {
    case Type::kInt8: return static_cast<std::uint64_t>(At<std::int8_t>(f, r));
    case Type::kInt16: return static_cast<std::uint64_t>(At<std::int16_t>(f, r));
    case Type::kInt32: return static_cast<std::uint64_t>(At<std::int32_t>(f, r));
    case Type::kInt64: return static_cast<std::uint64_t>(At<std::int64_t>(f, r));
    case Type::kUInt8: return At<std::uint8_t>(f, r);
    case Type::kUInt16: return At<std::uint16_t>(f, r);
    case Type::kUInt32: return At<std::uint32_t>(f, r);
    case Type::kUInt64: return At<std::uint64_t>(f, r);
    // Types other than the integers give 0, so a text or date-time key carries no usable id
    // through this function.
    default: return 0;
  }
}

// InsertRecords uses this to turn a column's declared default text into the field's own value. An
// error comes back for a date-time that does not parse, for a type that is no column, or from the
// codec.
Error SetFieldText(const FieldMeta& f, void* r, std::string_view text) {
  switch (f.type) {
    case Type::kString: At<std::string>(f, r).assign(text); return {};
    // strtod needs a terminated string, which a string_view does not promise, hence the copy.
    case Type::kDouble: SetNumber(f, r, std::strtod(std::string(text).c_str(), nullptr)); return {};
    // The match is exact and case-sensitive: "1" and "true" give true, and other texts such as
    // "TRUE" or "yes" give false.
    case Type::kBool: SetNumber(f, r, text == "1" || text == "true" ? 1 : 0); return {};
    case Type::kDateTime: {
      auto t = DateTime::Parse(text);
      if (!t) return Error::Invalid("not a date-time: " + std::string(text));
      At<DateTime>(f, r) = *t;
      return {};
    }
    case Type::kColumn: return f.codec->scan_text(f.ptr(r), text, false);
    case Type::kOther: return Error::Invalid("not a column: " + std::string(f.name));
    default: {
      // Negative texts are parsed as signed and the rest as unsigned, so the whole range of both
      // kinds fits: "-5" goes through int64 and "18446744073709551615" through uint64. Parsing
      // stops at the first character that is no digit, so "12ab" stores 12, and a text without
      // leading digits stores 0.
      bool neg = !text.empty() && text[0] == '-';
      if (neg) {
        std::int64_t v = 0;
        std::from_chars(text.data(), text.data() + text.size(), v);
        SetNumber(f, r, v);
      } else {
        std::uint64_t v = 0;
        std::from_chars(text.data(), text.data() + text.size(), v);
        SetNumber(f, r, v);
      }
      return {};
    }
  }
}

// This is the converting path behind the fast stores: StoreRow comes here when a cell's kind is
// not the one the field takes directly, NULL included. Only codec columns (kColumn) can report an
// error; the other types convert the cell to some value.
Error StoreCell(const FieldMeta& f, void* r, const Cell& c) {
  switch (f.type) {
    case Type::kString:
      if (c.kind == Cell::Kind::kText) At<std::string>(f, r).assign(c.text);
      else At<std::string>(f, r) = c.Text();
      return {};
    case Type::kDouble: At<double>(f, r) = c.Double(); return {};
    case Type::kBool: At<bool>(f, r) = c.Int() != 0; return {};
    case Type::kDateTime:
      // Text that is no date-time gives the default DateTime here instead of an error, so one odd
      // cell does not fail a read. SetFieldText is stricter and reports such text.
      if (c.kind == Cell::Kind::kTime) At<DateTime>(f, r) = c.time;
      else if (c.kind == Cell::Kind::kText) At<DateTime>(f, r) = DateTime::Parse(c.text).value_or(DateTime{});
      else At<DateTime>(f, r) = DateTime{};
      return {};
    case Type::kColumn:
      // Codecs read text or NULL. A cell of another kind is a decoding error whose message carries
      // the cell's value.
      if (c.kind != Cell::Kind::kText && c.kind != Cell::Kind::kNull) {
        ScanSource src = c.kind == Cell::Kind::kInt ? ScanSource(c.i) : c.kind == Cell::Kind::kUInt ? ScanSource(c.u) : ScanSource(c.d);
        // The field is first scanned as if the cell were NULL, so it does not keep what it held
        // before. The result of this scan is dropped because the error below is returned in any
        // case.
        f.codec->scan_text(f.ptr(r), {}, true);
        return {Error::Code::kDecode, "Failed to unmarshal JSONB value:" + ScanSourceText(src)};
      }
      return f.codec->scan_text(f.ptr(r), c.text, c.IsNull());
    case Type::kOther: return {};
    case Type::kInt8: case Type::kInt16: case Type::kInt32: case Type::kInt64:
      SetNumber(f, r, c.Int());
      return {};
    // The unsigned types read the cell through UInt() and the signed ones above through Int(), so
    // an unsigned value over the int64 maximum does not pass through a signed type.
    default:
      SetNumber(f, r, c.UInt());
      return {};
  }
}

namespace {

// The common case of StoreCell for one field type, chosen once per statement
// column: the cell of the kind that the field's type takes goes straight into
// the field, and true is returned; any other cell is left to StoreCell
// (false), which converts it or reports it. The stored values are StoreCell's.
using FastStore = bool (*)(const FieldMeta& f, void* r, const Cell& c);

bool StoreTextCell(const FieldMeta& f, void* r, const Cell& c) {
  if (c.kind != Cell::Kind::kText) return false;
  At<std::string>(f, r).assign(c.text);
  return true;
}

// Integers of either sign convert to the field's width as SetNumber does.
template <class T>
bool StoreIntegerCell(const FieldMeta& f, void* r, const Cell& c) {
  // Both cell kinds are accepted whatever the sign of T, since the server's column may be signed
  // where the field is unsigned or the other way round. NULL and text go back to StoreCell.
  if (c.kind == Cell::Kind::kInt) At<T>(f, r) = static_cast<T>(c.i);
  else if (c.kind == Cell::Kind::kUInt) At<T>(f, r) = static_cast<T>(c.u);
  else return false;
  return true;
}

bool StoreFlagCell(const FieldMeta& f, void* r, const Cell& c) {
  if (c.kind == Cell::Kind::kInt) At<bool>(f, r) = c.i != 0;
  else if (c.kind == Cell::Kind::kUInt) At<bool>(f, r) = c.u != 0;
  else return false;
  return true;
}

bool StoreTimeCell(const FieldMeta& f, void* r, const Cell& c) {
  if (c.kind != Cell::Kind::kTime) return false;
  At<DateTime>(f, r) = c.time;
  return true;
}

// Returning false sends the cell to StoreCell, so this serves the types that have no direct case.
bool StoreNothingFast(const FieldMeta&, void*, const Cell&) { return false; }

// The choice depends on the field type alone, so it is made once per column and reused for each
// row. Doubles and codec columns fall to the default and take the StoreCell path for every cell. A
// new case here must store exactly what StoreCell would.
FastStore FastStoreOf(const FieldMeta& f) {
  switch (f.type) {
    case Type::kString: return StoreTextCell;
    case Type::kInt8: return StoreIntegerCell<std::int8_t>;
    case Type::kInt16: return StoreIntegerCell<std::int16_t>;
    case Type::kInt32: return StoreIntegerCell<std::int32_t>;
    case Type::kInt64: return StoreIntegerCell<std::int64_t>;
    case Type::kUInt8: return StoreIntegerCell<std::uint8_t>;
    case Type::kUInt16: return StoreIntegerCell<std::uint16_t>;
    case Type::kUInt32: return StoreIntegerCell<std::uint32_t>;
    case Type::kUInt64: return StoreIntegerCell<std::uint64_t>;
    case Type::kBool: return StoreFlagCell;
    case Type::kDateTime: return StoreTimeCell;
    default: return StoreNothingFast;
  }
}

// How each column of a result goes into a record: its field (null: a column
// the record has not) and the field type's fast store.
struct ColumnStore {
  const FieldMeta* field = nullptr;
  FastStore fast = StoreNothingFast;
};

// A null field gives an empty ColumnStore, which StoreRow skips, so a result may hold columns that
// the record does not know.
ColumnStore StoreOf(const FieldMeta* f) { return f ? ColumnStore{f, FastStoreOf(*f)} : ColumnStore{}; }

// One row into a record; the first decoding failure is kept in `decode`.
void StoreRow(const std::vector<ColumnStore>& stores, void* r, Row row, Error& decode) {
  // Taking the smaller size keeps both indexes in range when the row and the stores differ in
  // length.
  const std::size_t n = std::min(stores.size(), row.size());
  for (std::size_t i = 0; i < n; ++i) {
    const ColumnStore& s = stores[i];
    // The order of the tests matters: the field is checked before it is dereferenced, and the fast
    // store does its work as a side effect of the test. Reaching the next line means that nothing
    // has been stored yet.
    if (!s.field || s.fast(*s.field, r, row[i])) continue;
    // StoreCell runs for the cell even when an earlier one failed, so the remaining columns are
    // still filled. Only the first error is kept, as it is the one the caller gets after the read.
    if (Error e = StoreCell(*s.field, r, row[i]); e && !decode) decode = std::move(e);
  }
}

}  // namespace

// Only the first word of the column's SQL type counts, in any case: "MEDIUMTEXT NOT NULL" gives
// "mediumtext" and matches, while "varchar(255)" stops at the parenthesis, gives "varchar" and
// does not.
bool IsTextBlob(std::string_view sql) {
  std::string head;
  for (char c : sql) {
    if (c == '(' || c == ' ') break;
    head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return head == "text" || head == "tinytext" || head == "mediumtext" || head == "longtext" || head == "blob" ||
         head == "tinyblob" || head == "mediumblob" || head == "longblob" || head == "json";
}

namespace {

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// A date-time field takes the time as a DateTime, a numeric one as seconds since the Unix epoch,
// narrowed to its width by SetNumber.
void Stamp(const FieldMeta& f, void* r, std::int64_t now) {
  if (f.type == Type::kDateTime) At<DateTime>(f, r) = DateTime::FromUnix(now);
  else SetNumber(f, r, now);
}

Error NeedTable(const RecordMeta& m, std::string_view table) {
  if (table.empty()) return Error::Invalid("the record " + std::string(m.name) + " has no table");
  return {};
}

// Each part of a composite key must be non-zero, so the key (5, 0) counts as not set. A record
// without a primary key also gives false, which keeps UpdateRecord and DeleteRecord from building
// a statement that has no key condition.
bool AllPkSet(const RecordMeta& m, const void* r) {
  if (m.primary_key.empty()) return false;
  for (auto col : m.primary_key)
    if (IsZeroField(*m.Column(col), r)) return false;
  return true;
}

// This opens the WHERE clause itself, so it must come right after the SET list or the table name.
// The caller must have checked AllPkSet first: an empty key would add no WHERE at all.
void PkCondition(const RecordMeta& m, const void* r, std::string& sql, std::vector<Value>& args) {
  bool first = true;
  for (auto col : m.primary_key) {
    sql += first ? " WHERE " : " AND ";
    first = false;
    sql += Quote(col) + " = ?";
    args.push_back(FieldValue(*m.Column(col), r));
  }
}

// A live row has 0 in the soft-delete column. That one test serves both kinds of column, because
// SoftDeleteSet writes either 1 or the current time. Pass `any` as true when a WHERE is already
// open. No placeholder is added, so the order of the bound values is not disturbed.
void SoftCondition(const RecordMeta& m, std::string& sql, bool any) {
  if (!m.soft_delete) return;
  sql += any ? " AND " : " WHERE ";
  sql += Quote(m.soft_delete->column) + " = 0";
}

// The record's key, and on soft-deleted tables the live-row condition.
void KeyCondition(const RecordMeta& m, const void* r, std::string& sql, std::vector<Value>& args) {
  PkCondition(m, r, sql, args);
  // Passing true is right because PkCondition has already opened the WHERE clause.
  SoftCondition(m, sql, true);
}

// Runs a write and reports the rows it changed.
Error RunWrite(Session& s, const std::string& sql, const std::vector<Value>& args, std::int64_t* rows,
               const std::source_location& w) {
  ExecResult res;
  Error e = s.Run(sql, args, nullptr, &res, w);
  // The count is handed out before the error is returned, so a caller must look at the error first
  // and use `rows` only on success.
  if (rows) *rows = static_cast<std::int64_t>(res.affected);
  return e;
}

// SET clause of a soft delete: is_del = 1 or deleted_at = now.
std::string SoftDeleteSet(const RecordMeta& m) {
  // A kind other than "is_del" writes the deletion time in Unix seconds. The value goes into the
  // text as a literal, so the only bound values of a delete are those of its conditions.
  if (m.soft_delete_kind == "is_del") return Quote(m.soft_delete->column) + " = 1";
  return Quote(m.soft_delete->column) + " = " + std::to_string(Now());
}

}  // namespace

// ---------------------------------------------------------------- writes

Error Session::InsertRecords(const RecordMeta& m, void* first, std::size_t n, std::size_t stride,
                             const std::source_location& w) {
  if (Error e = NeedTable(m, m.table)) return e;
  // The record type is erased, so the i-th record is found by byte offset: `stride` is the
  // distance between records. UpdateRecord passes a stride of 0 with one record, which works
  // because only index 0 is then used.
  auto rec = [&](std::size_t i) { return static_cast<char*>(first) + i * stride; };
  // The hooks run for all rows before any stamp or default is worked out, so a value that a hook
  // fills in counts as set below. A failing hook ends the insert before any SQL is sent for these
  // rows.
  for (std::size_t i = 0; i < n; ++i)
    if (m.before_create)
      if (Error e = m.before_create(rec(i), *this)) return e;

  // The clock is read once, so all rows of one insert carry the same stamp.
  const std::int64_t now = Now();
  // What each row writes to each column: a value, or the column's own default.
  enum class Put : std::uint8_t { kValue, kDefault, kNull };
  std::vector<const FieldMeta*> cols;
  for (const auto& f : m.fields) if (f.IsColumn()) cols.push_back(&f);
  // The plan is laid out row by row: the entry for row i and column c is i * cols.size() + c. With
  // 3 columns, row 2 and column 1 use entry 7.
  std::vector<Put> plan(cols.size() * n, Put::kValue);
  std::vector<bool> used(cols.size(), false);
  for (std::size_t i = 0; i < n; ++i) {
    void* r = rec(i);
    for (std::size_t c = 0; c < cols.size(); ++c) {
      const FieldMeta& f = *cols[c];
      Put& p = plan[i * cols.size() + c];
      bool zero = IsZeroField(f, r);
      // A stamp that the caller has already set is kept; only a zero one is filled. The time goes
      // into the record itself and is then bound as an ordinary value, so after the insert the
      // record holds what was sent.
      if (f.Has(kStampCreated | kStampUpdated) && zero) {
        Stamp(f, r, now);
      } else if (zero && f.Has(kAuto)) {
        p = Put::kNull;  // NULL asks for the next auto-increment value
      } else if (zero && f.Has(kHasDefault) && f.type != Type::kColumn) {
        if (f.Has(kDefaultNull)) {
          p = Put::kDefault;
        } else if (f.def.empty()) {
          // Text and JSON columns carry no DDL default (MySQL refuses one):
          // the empty text is written instead.
          if (!IsTextBlob(f.sql)) p = Put::kDefault;
        } else {
          // A default that has a text is written into the record and then bound like any other
          // value, so the caller sees it in the record without reading the row back.
          if (Error e = SetFieldText(f, r, f.def)) return e;
        }
      } else if (zero && f.type == Type::kDateTime) {
        p = Put::kDefault;
      }
      // A NULL for an auto column counts as written here; the loop below drops such a column again
      // when no row gives an id. A column stays in the list as soon as one row writes it, and the
      // other rows then say DEFAULT: a defaulted column that is unset in row 0 and 5 in row 1
      // gives (DEFAULT),(?).
      if (p != Put::kDefault) used[c] = true;
    }
  }
  // A column no row writes is left out, so the database's own default applies.
  bool auto_only = false;
  std::string sql = "INSERT INTO " + Quote(m.table) + " (";
  bool any = false;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    bool all_null_auto = cols[c]->Has(kAuto);
    // The auto column is left out only when every row asks for a new id. For ids 0 and 7 it stays
    // in the list, and the rows write NULL and the value 7.
    for (std::size_t i = 0; i < n && all_null_auto; ++i) all_null_auto = plan[i * cols.size() + c] == Put::kNull;
    if (all_null_auto) used[c] = false;
    if (!used[c]) continue;
    sql += any ? "," : "";
    sql += Quote(cols[c]->column);
    any = true;
  }
  // With no column left to write, the statement becomes "INSERT INTO ... () VALUES (),()", one
  // empty pair per row, which MySQL fills from the defaults alone.
  if (!any) auto_only = true;
  sql += ") VALUES ";
  std::vector<Value> args;
  args.reserve(cols.size() * n);
  for (std::size_t i = 0; i < n; ++i) {
    sql += i ? ",(" : "(";
    if (auto_only) sql += ")";
    bool firstc = true;
    for (std::size_t c = 0; c < cols.size(); ++c) {
      if (!used[c]) continue;
      sql += firstc ? "" : ",";
      firstc = false;
      // Only kValue binds an argument, so the values must be added in exactly the order in which
      // the placeholders are written: row by row and, within a row, column by column.
      switch (plan[i * cols.size() + c]) {
        case Put::kDefault: sql += "DEFAULT"; break;
        case Put::kNull: sql += "NULL"; break;
        case Put::kValue:
          sql += "?";
          args.push_back(FieldValue(*cols[c], rec(i)));
          break;
      }
    }
    if (!auto_only) sql += ")";
  }
  ExecResult res;
  if (Error e = Run(sql, args, nullptr, &res, w)) return e;
  // Ids of the rows that asked for one, consecutive from the first.
  const FieldMeta* autof = nullptr;
  for (const auto* f : cols) if (f->Has(kAuto)) autof = f;
  if (autof && res.insert_id) {
    // MySQL reports the first id generated by a multi-row insert. Rows that brought their own id
    // are passed over without using up a number: with insert_id 10 and record ids 0, 7, 0 the
    // records end up with 10, 7, 11.
    std::uint64_t next = res.insert_id;
    for (std::size_t i = 0; i < n; ++i)
      if (IsZeroField(*autof, rec(i))) SetFieldInt(*autof, rec(i), next++);
  }
  // The children come last because they need the parent ids that were filled in just above.
  return InsertAssociations(m, first, n, stride, w);
}

// Children held in an association list are inserted with the parent, their
// foreign key set to the parent's id.
Error Session::InsertAssociations(const RecordMeta& m, void* first, std::size_t n, std::size_t stride,
                                  const std::source_location& w) {
  // The link uses the first primary key column only. InsertRecords and this function call each
  // other, so the children's own associations are inserted too, level by level, until the lists
  // are empty.
  if (m.primary_key.empty()) return {};
  const FieldMeta* pk = m.Column(m.primary_key[0]);
  for (const auto& f : m.fields) {
    if (!f.Has(kAssociation)) continue;
    const RecordMeta& child = *f.child();
    const FieldMeta* fk = child.Column(f.foreign_key);
    // The foreign key column is looked up before the parents' lists, so a wrong descriptor is
    // reported even when no parent has children.
    if (!fk) return Error::Invalid("no column " + std::string(f.foreign_key) + " in " + std::string(child.table));
    for (std::size_t i = 0; i < n; ++i) {
      void* parent = static_cast<char*>(first) + i * stride;
      AssociationList list = f.list(f.ptr(parent));
      if (list.count == 0) continue;
      // The foreign key is written into the caller's child records, replacing what was there. A
      // parent with id 12 and three children sets 12 in all three, and a single INSERT then writes
      // the three rows.
      for (std::size_t k = 0; k < list.count; ++k)
        SetFieldInt(*fk, static_cast<char*>(list.data) + k * list.stride, FieldUInt(*pk, parent));
      // Each parent with children costs one statement. An error stops the loop at once, and
      // nothing here takes back the rows already inserted, the parents included.
      if (Error e = InsertRecords(child, list.data, list.count, list.stride, w)) return e;
    }
  }
  return {};
}

Error Session::UpdateRecord(const RecordMeta& m, void* r, bool all, std::int64_t* rows, const std::source_location& w) {
  if (Error e = NeedTable(m, m.table)) return e;
  if (!AllPkSet(m, r)) {
    // With `all`, a record whose key is not complete is saved as a new row. A partial update has
    // no such meaning and is refused, since without a key it would have no row to aim at.
    if (all) return InsertRecords(m, r, 1, 0, w);
    return Error::Refused("UPDATE without a condition is refused: the record's key is 0");
  }
  const std::int64_t now = Now();
  std::string sql = "UPDATE " + Quote(m.table) + " SET ";
  std::vector<Value> args;
  bool any = false;
  for (const auto& f : m.fields) {
    // Key columns are never assigned; they identify the row in the WHERE clause.
    if (!f.IsColumn() || f.Has(kPk)) continue;
    // The updated stamp is refreshed in both modes, even when the caller has set it, and the new
    // time also lands in the record. Other zero fields are skipped in a partial update, so
    // clearing a column needs `all` or Query::Update.
    if (f.Has(kStampUpdated)) Stamp(f, r, now);
    else if (!all && IsZeroField(f, r)) continue;
    sql += any ? ", " : "";
    sql += Quote(f.column) + " = ?";
    args.push_back(FieldValue(f, r));
    any = true;
  }
  // Nothing to assign is a success with 0 rows, and no statement is sent, because an UPDATE with
  // an empty SET list is not valid SQL.
  if (!any) {
    if (rows) *rows = 0;
    return {};
  }
  // The key condition must follow the SET list, as the values are bound in the order of their
  // placeholders. On a table with soft deletion it also shuts out deleted rows, so updating one
  // changes no row.
  KeyCondition(m, r, sql, args);
  return RunWrite(*this, sql, args, rows, w);
}

Error Session::DeleteRecord(const RecordMeta& m, const void* r, std::int64_t* rows, const std::source_location& w) {
  if (Error e = NeedTable(m, m.table)) return e;
  if (!AllPkSet(m, r)) return Error::Refused("DELETE without a condition is refused: the record's key is 0");
  // On a table with soft deletion the delete is an UPDATE that marks the row. The live-row
  // condition below then keeps a second delete from matching it, so the first deletion time stays.
  std::string sql = m.soft_delete ? "UPDATE " + Quote(m.table) + " SET " + SoftDeleteSet(m) : "DELETE FROM " + Quote(m.table);
  std::vector<Value> args;
  KeyCondition(m, r, sql, args);
  return RunWrite(*this, sql, args, rows, w);
}

namespace {

// The field of each result column, matched by name (the first column field
// of that name; a record's columns have distinct names). Statements mostly
// list the columns in the record's order, so the search for each name starts
// at the field after the previous match.
void MatchColumns(const RecordMeta& m, Row row, std::vector<ColumnStore>& by_index) {
  by_index.assign(row.size(), ColumnStore{});
  const std::size_t n = m.fields.size();
  std::size_t next = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const std::string_view name = row[i].name;
    for (std::size_t k = 0; k < n; ++k) {
      // The search goes round the fields once, beginning after the last match. With fields a, b,
      // c, d and result columns b, c, a: b is found on the second try, c at once, and a on the
      // second try after d. A name that matches nothing leaves its empty store and does not move
      // the starting point.
      const FieldMeta& f = m.fields[(next + k) % n];
      if (f.IsColumn() && f.column == name) {
        by_index[i] = StoreOf(&f);
        next = (next + k + 1) % n;
        break;
      }
    }
  }
}

}  // namespace

Error Session::ScanRecords(const RecordMeta& m, Sql sql, std::vector<Value> args, const std::function<void*()>& next) {
  // The row function refers to one local only: small enough for the
  // std::function to hold without allocating.
  struct Reading {
    const RecordMeta& m;
    const std::function<void*()>& next;
    // One store per result column, filled when the first row arrives because the column names come
    // with the cells. A result without rows never needs it.
    std::vector<ColumnStore> by_index;
    bool matched = false;
    Error decode;
  } reading{m, next, {}, false, {}};
  RowFn fn = [&reading](Row row) -> Error {
    Reading& rd = reading;
    if (!rd.matched) {
      MatchColumns(rd.m, row, rd.by_index);
      rd.matched = true;
    }
    // The caller's `next` is called once per row and must give a record that stays valid until
    // this row is stored.
    StoreRow(rd.by_index, rd.next(), row, rd.decode);
    return {};
  };
  // A failure of the statement takes precedence over a decoding failure. The latter does not stop
  // the reading: all rows are delivered first, then the first such error is returned.
  if (Error e = Run(sql.text, args, &fn, nullptr, sql.where)) return e;
  return reading.decode;
}

// ---------------------------------------------------------------- columns and conditions

Column::Column(const RecordMeta& record, std::string_view name)
    : record_(&record), field_(record.Column(name)), name_(name) {}

// A node is not changed once a Cond holds it, since Cond keeps a pointer to const. Copies of a
// Cond can therefore share nodes, and one condition may appear in several trees. Which of the
// fields mean something depends on `kind`.
struct Cond::Node {
  Kind kind;
  std::string column;      // leaves
  // Building a condition cannot return an error, so an unknown column is only remembered here and
  // is reported when the tree is rendered.
  bool column_valid = false;
  const char* op = "";     // comparisons
  std::string fragment;    // raw
  std::vector<Value> values;
  std::vector<Cond> members;  // groups, not
};

Cond Cond::Leaf(Kind kind, const Column& c, std::vector<Value> values, const char* op) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->column = std::string(c.name());
  n->column_valid = c.valid();
  // Only the pointer is kept, so `op` must be text that lives as long as the node; the operators
  // passed by Cond's factories are string literals. The operator goes into the SQL as it stands
  // and must never come from a caller's input.
  n->op = op;
  n->values = std::move(values);
  Cond out;
  out.node_ = std::move(n);
  return out;
}

Cond Cond::Compare(const Column& c, const char* op, Value v) {
  std::vector<Value> values;
  values.push_back(std::move(v));
  return Leaf(Kind::kCompare, c, std::move(values), op);
}

Cond Cond::In(const Column& c, std::vector<Value> values) { return Leaf(Kind::kIn, c, std::move(values)); }
Cond Cond::NotIn(const Column& c, std::vector<Value> values) { return Leaf(Kind::kNotIn, c, std::move(values)); }
Cond Cond::IsNull(const Column& c) { return Leaf(Kind::kNull, c, {}); }
Cond Cond::NotNull(const Column& c) { return Leaf(Kind::kNotNull, c, {}); }

// Nothing is checked at this point. The number of placeholders and the ban on lists are tested in
// RenderNode, where an error can be returned.
Cond Cond::Raw(std::string fragment, std::vector<Value> values) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::kRaw;
  n->fragment = std::move(fragment);
  n->values = std::move(values);
  Cond out;
  out.node_ = std::move(n);
  return out;
}

Cond Cond::Group(Kind kind, std::vector<Cond> members) {
  // Empty members are removed and not treated as true: Or({a, Cond()}) is just a, although an
  // empty condition on its own matches every row. This lets callers build optional filters without
  // testing each part.
  std::erase_if(members, [](const Cond& c) { return c.empty(); });
  if (members.empty()) return {};
  // A single member is returned as it is, so the group nodes made here have at least two members,
  // none of them empty.
  if (members.size() == 1) return std::move(members[0]);
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->members = std::move(members);
  Cond out;
  out.node_ = std::move(n);
  return out;
}

Cond Cond::Not(Cond c) {
  // The negation of an empty condition stays empty, so it still matches every row instead of none.
  if (c.empty()) return c;
  auto n = std::make_shared<Node>();
  n->kind = Kind::kNot;
  n->members.push_back(std::move(c));
  Cond out;
  out.node_ = std::move(n);
  return out;
}

namespace {

// The placeholders of a text outside quotes.
std::size_t Placeholders(std::string_view sql) {
  std::size_t n = 0;
  char quote = 0;
  for (char c : sql) {
    // A question mark inside quotes is text, not a placeholder: name = '?' AND id = ? counts 1. A
    // doubled quote closes and reopens the text at once, so what follows it still counts as
    // quoted.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '?') {
      ++n;
    }
  }
  return n;
}

}  // namespace

Error Cond::RenderNode(const Node& n, const RecordMeta& record, std::string& sql, std::vector<Value>& args) {
  auto check = [&]() -> Error {
    // The column is looked up again by name in the record being rendered, because the tree may
    // have been built from columns of a different record.
    if (!n.column_valid || !record.Column(n.column))
      return Error::Invalid("no column " + n.column + " in " + std::string(record.name));
    return {};
  };
  auto column = [&]() -> Error {
    if (Error e = check()) return e;
    sql += Quote(n.column);
    return {};
  };
  switch (n.kind) {
    case Kind::kCompare:
      if (Error e = column()) return e;
      if (n.values[0].IsList()) return Error::Invalid("a list compared with " + n.column + ": use In");
      sql += " ";
      sql += n.op;
      sql += " ?";
      args.push_back(n.values[0]);
      return {};
    case Kind::kIn:
    case Kind::kNotIn: {
      if (n.values.empty()) {
        // Nothing is in an empty list: IN matches no row, NOT IN every row.
        if (Error e = check()) return e;
        // The column was checked although it does not appear in this SQL, so a misspelt name fails
        // with an empty list as it would with a full one.
        sql += n.kind == Kind::kIn ? "1 = 0" : "1 = 1";
        return {};
      }
      if (Error e = column()) return e;
      sql += n.kind == Kind::kIn ? " IN (" : " NOT IN (";
      for (std::size_t i = 0; i < n.values.size(); ++i) {
        if (n.values[i].IsList()) return Error::Invalid("a list inside a list");
        // Each element gets its own placeholder and value: three values give "IN (?,?,?)".
        sql += i ? ",?" : "?";
        args.push_back(n.values[i]);
      }
      sql += ")";
      return {};
    }
    case Kind::kNull:
    case Kind::kNotNull:
      if (Error e = column()) return e;
      sql += n.kind == Kind::kNull ? " IS NULL" : " IS NOT NULL";
      return {};
    case Kind::kRaw:
      // The counts must agree, since one value too many or too few would shift the values of all
      // later placeholders of the statement.
      if (Placeholders(n.fragment) != n.values.size())
        return Error::Invalid("the fragment takes " + std::to_string(Placeholders(n.fragment)) + " values, " +
                              std::to_string(n.values.size()) + " given");
      for (const auto& v : n.values)
        if (v.IsList()) return Error::Invalid("a list in a raw fragment: use In");
      // The parentheses keep an OR inside the fragment from joining up with the conditions around
      // it.
      sql += "(" + n.fragment + ")";
      args.insert(args.end(), n.values.begin(), n.values.end());
      return {};
    case Kind::kAnd:
    case Kind::kOr:
      sql += "(";
      for (std::size_t i = 0; i < n.members.size(); ++i) {
        if (i) sql += n.kind == Kind::kAnd ? " AND " : " OR ";
        // Group and Not let no empty condition in, so a member's node can be dereferenced without
        // a test. Going left to right adds the values in the same order as their placeholders.
        if (Error e = RenderNode(*n.members[i].node_, record, sql, args)) return e;
      }
      sql += ")";
      return {};
    case Kind::kNot:
      sql += "NOT (";
      if (Error e = RenderNode(*n.members[0].node_, record, sql, args)) return e;
      sql += ")";
      return {};
  }
  return {};
}

// On an error `sql` and `args` may already hold part of the condition, so the caller must discard
// both. Query::Where renders into local buffers for this reason.
Error Cond::Render(const RecordMeta& record, std::string& sql, std::vector<Value>& args) const {
  if (!node_) {
    sql += "1 = 1";
    return {};
  }
  return RenderNode(*node_, record, sql, args);
}

namespace {

std::string_view TrimText(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string LowerText(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

template <class IsColumn>
Sort CheckSortWith(const IsColumn& is_column, std::string_view column, std::string_view direction,
                   std::string_view fallback_column, std::string_view fallback_direction) {
  Sort out{LowerText(TrimText(column)), LowerText(TrimText(direction))};
  // The fallbacks are taken as given and not checked, so they must come from code. With the
  // fallbacks "id" and "desc", " Name " with "ASC" gives name and asc when the record has that
  // column, while an unknown column with "up" gives id and desc.
  if (out.column.empty() || !is_column(out.column)) out.column = std::string(fallback_column);
  if (out.direction != "asc" && out.direction != "desc") out.direction = std::string(fallback_direction);
  return out;
}

// An alias cannot be bound as a value and goes into the SQL text, so only letters, digits and
// underscores are let through. The empty text is no identifier.
bool IsIdentifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

}  // namespace

Sort CheckSort(const RecordMeta& record, std::string_view column, std::string_view direction,
               std::string_view fallback_column, std::string_view fallback_direction) {
  return CheckSortWith([&](const std::string& c) { return record.Column(c) != nullptr; }, column, direction,
                       fallback_column, fallback_direction);
}

Sort CheckSort(const std::vector<std::string>& columns, std::string_view column, std::string_view direction,
               std::string_view fallback_column, std::string_view fallback_direction) {
  // The requested name is lower-cased before this exact comparison, so the list has to hold
  // lower-case names.
  return CheckSortWith([&](const std::string& c) { return std::find(columns.begin(), columns.end(), c) != columns.end(); },
                       column, direction, fallback_column, fallback_direction);
}

std::optional<std::vector<Sort>> ParseSort(const RecordMeta& record, std::string_view text) {
  std::vector<Sort> out;
  text = TrimText(text);
  // A blank text is no ordering and gives nullopt, not an empty list.
  if (text.empty()) return std::nullopt;
  for (;;) {
    const auto comma = text.find(',');
    // Without a comma, find gives npos and substr takes the whole rest; the split at the space
    // below works the same way. "id desc, name" gives the items "id desc" and "name".
    std::string_view item = TrimText(text.substr(0, comma));
    const auto space = item.find_first_of(" \t");
    std::string_view col = item.substr(0, space);
    std::string_view dir = space == std::string_view::npos ? std::string_view() : TrimText(item.substr(space));
    // Checked with no fallback: an item that does not pass is no ordering.
    Sort s = CheckSort(record, col, dir.empty() ? "asc" : dir, "", "");
    // Comparing with `col` refuses names that passed only after lower-casing, so "ID desc" is no
    // ordering. "id down" and "id desc x" fail on the direction, and a trailing comma fails
    // because its item is empty. One bad item rejects the whole text.
    if (s.column.empty() || s.column != col || s.direction.empty()) return std::nullopt;
    // The "asc" was passed only to get through the check. It is cleared again so that the ordering
    // keeps the form in which it was written.
    if (dir.empty()) s.direction.clear();
    out.push_back(std::move(s));
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return out;
}

Error Selected::Render(const RecordMeta& record, std::string& sql) const {
  // CountAll has no column, so there is nothing to check and "*" is used below.
  if (column_ && (!column_->valid() || !record.Column(column_->name())))
    return Error::Invalid("no column " + std::string(column_->name()) + " in " + std::string(record.name));
  if (!alias_.empty() && !IsIdentifier(alias_)) return Error::Invalid("not an alias: " + alias_);
  const std::string col = column_ ? Quote(column_->name()) : "*";
  // The parts combine as in COUNT(DISTINCT `owner`) AS `n`. A plain column has an empty function
  // name and is written without parentheses, so DISTINCT plays no part there.
  if (*fn_) sql += std::string(fn_) + "(" + (distinct_ ? "DISTINCT " : "") + col + ")";
  else sql += col;
  if (!alias_.empty()) sql += " AS " + Quote(alias_);
  return {};
}

// ---------------------------------------------------------------- queries

Query& Query::Where(std::string condition, std::vector<Value> args) {
  // The parentheses keep an OR in the text from escaping the AND that joins the conditions. Texts
  // and values are kept in call order, which must stay the same in both lists because the values
  // are bound by position.
  where_.push_back("(" + condition + ")");
  for (auto& a : args) args_.push_back(std::move(a));
  return *this;
}

Query& Query::Where(const Cond& condition) {
  if (condition.empty()) return *this;
  std::string sql;
  std::vector<Value> args;
  if (Error e = condition.Render(*m_, sql, args)) {
    // The chained calls return the query, so an error has nowhere to go yet. The first one is kept
    // and each later statement returns it before any SQL is run; without that, a dropped condition
    // would widen an update or a delete.
    if (!invalid_) invalid_ = e;
    return *this;
  }
  return Where(std::move(sql), std::move(args));
}

Query& Query::OrderBy(const Sort& sort) {
  if (sort.column.empty()) return *this;
  // The sort is checked again because a Sort is a plain struct that code can fill without
  // CheckSort. The direction has to be lower case here already.
  if (!m_->Column(sort.column) || (!sort.direction.empty() && sort.direction != "asc" && sort.direction != "desc")) {
    if (!invalid_) invalid_ = Error::Invalid("not an order of " + std::string(m_->name) + ": " + sort.column);
    return *this;
  }
  order_.push_back(sort.direction.empty() ? Quote(sort.column) : Quote(sort.column) + " " + sort.direction);
  return *this;
}

Query& Query::OrderBy(const std::vector<Sort>& sorts) {
  for (const auto& s : sorts) OrderBy(s);
  return *this;
}

Query& Query::GroupBy(const Column& column) {
  if (!column.valid() || !m_->Column(column.name())) {
    if (!invalid_) invalid_ = Error::Invalid("no column " + std::string(column.name()) + " in " + std::string(m_->name));
    return *this;
  }
  group_.push_back(Quote(column.name()));
  return *this;
}

Query& Query::MatchRecord(const void* r) {
  for (const auto& f : m_->fields) {
    // Zero fields add no condition, so a record with nothing set matches every live row in a read.
    // Update and Delete refuse to run in that case, as no condition was added.
    if (!f.IsColumn() || IsZeroField(f, r)) continue;
    where_.push_back(Quote(f.column) + " = ?");
    Value v = FieldValue(f, r);
    // FieldValue gives a view of a string field. It is copied here because the record may change
    // or be gone by the time the query runs.
    if (auto* s = std::get_if<std::string_view>(&v.v)) v = Value(std::string(*s));
    args_.push_back(std::move(v));
  }
  return *this;
}

bool Query::OrderBy(std::string_view column, std::string_view direction) {
  // The empty fallbacks turn a failed check into empty parts, which the next line reads as a
  // refusal.
  Sort s = CheckSort(*m_, column, direction, "", "");
  if (s.column.empty() || s.direction.empty()) return false;
  OrderBy(s);
  return true;
}

void Query::AppendWhere(std::string& sql, std::vector<Value>& args, bool& any) const {
  for (const auto& w : where_) {
    sql += any ? " AND " : " WHERE ";
    sql += w;
    any = true;
  }
  // The conditions' values are added after whatever the caller has bound already, such as the SET
  // values of an update, so this must be called once the earlier part of the statement is
  // finished.
  args.insert(args.end(), args_.begin(), args_.end());
  if (!unscoped_ && m_->soft_delete) {
    // The live-row condition is joined with AND to the other conditions, so it holds for all of
    // them. Unscoped leaves it out.
    SoftCondition(*m_, sql, any);
    any = true;
  }
}

void Query::AppendTail(std::string& sql, std::vector<Value>& args, std::size_t max_rows) const {
  // SQL fixes the order of these clauses: grouping, then ordering, then limit and offset.
  for (std::size_t i = 0; i < group_.size(); ++i) sql += (i ? ", " : " GROUP BY ") + group_[i];
  for (std::size_t i = 0; i < order_.size(); ++i) {
    sql += i ? ", " : " ORDER BY ";
    sql += order_[i];
  }
  std::int64_t limit = max_rows ? static_cast<std::int64_t>(max_rows) : limit_;
  // The smaller of the two limits wins. Limit(5) with max_rows 1 asks for 1 row, and Limit(0) with
  // max_rows 1 asks for none. A negative limit_ means that none was set, and a max_rows of 0
  // leaves the query's own limit in force.
  if (limit_ >= 0 && max_rows && limit_ < limit) limit = limit_;
  if (limit >= 0 || offset_ >= 0) {
    sql += " LIMIT ?";
    // MySQL accepts OFFSET only together with LIMIT, so an offset alone gets the largest unsigned
    // number as its limit: Offset(20) binds 18446744073709551615 and 20.
    args.emplace_back(limit >= 0 ? static_cast<std::uint64_t>(limit) : UINT64_MAX);
    if (offset_ >= 0) {
      sql += " OFFSET ?";
      args.emplace_back(offset_);
    }
  }
}

Error Query::Aggregate(const std::vector<Selected>& items, const RowFn& on_row, std::source_location w) {
  std::string_view table = TableName();
  if (Error e = NeedTable(*m_, table)) return e;
  if (invalid_) return invalid_;
  if (items.empty()) return Error::Invalid("a read without result columns");
  std::string sql = distinct_ ? "SELECT DISTINCT " : "SELECT ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) sql += ", ";
    if (Error e = items[i].Render(*m_, sql)) return e;
  }
  sql += " FROM " + Quote(table);
  std::vector<Value> args;
  bool any = false;
  AppendWhere(sql, args, any);
  // With 0 as max_rows only the query's own Limit and Offset apply.
  AppendTail(sql, args, 0);
  return s_->Run(sql, args, &on_row, nullptr, w);
}

Error Query::Count(std::int64_t& n, std::source_location w) {
  std::string_view table = TableName();
  if (Error e = NeedTable(*m_, table)) return e;
  if (invalid_) return invalid_;
  std::string sql = "SELECT COUNT(*) FROM " + Quote(table);
  std::vector<Value> args;
  bool any = false;
  // Only the conditions are used: grouping, DISTINCT, ordering, limit and offset do not affect the
  // count, so a query set up for one page still counts all matching rows.
  AppendWhere(sql, args, any);
  n = 0;
  RowFn fn = [&](Row row) -> Error { n = row[0].Int(); return {}; };
  return s_->Run(sql, args, &fn, nullptr, w);
}

Error Query::Update(const Map& values, std::int64_t* rows, std::source_location w) {
  std::string_view table = TableName();
  if (Error e = NeedTable(*m_, table)) return e;
  if (invalid_) return invalid_;
  // The test looks at the conditions that the caller added. The live-row condition that
  // AppendWhere adds by itself does not count as one.
  if (where_.empty()) return Error::Refused("UPDATE without a condition is refused");
  std::string sql = "UPDATE " + Quote(table) + " SET ";
  std::vector<Value> args;
  bool any = false;
  for (const auto& [col, v] : values) {
    // The names come from the map and go into the SQL as identifiers, so each has to be a column
    // of the record. The values are bound.
    if (!m_->Column(col)) return Error::Invalid("no column " + col + " in " + std::string(table));
    sql += any ? ", " : "";
    sql += Quote(col) + " = ?";
    args.push_back(v);
    any = true;
  }
  for (const auto& f : m_->fields) {
    // A stamp that the map names keeps the map's value, and the column is then not assigned twice.
    if (f.IsColumn() && f.Has(kStampUpdated) && !values.count(f.column)) {
      sql += any ? ", " : "";
      sql += Quote(f.column) + " = ?";
      if (f.type == Type::kDateTime) args.emplace_back(DateTime::FromUnix(Now()));
      else args.emplace_back(Now());
      any = true;
    }
  }
  // This is reached only when the map is empty and the record has no updated stamp. An empty map
  // on a record with a stamp still runs and just refreshes the stamp.
  if (!any) return Error::Invalid("UPDATE without any column");
  bool cond = false;
  AppendWhere(sql, args, cond);
  return RunWrite(*s_, sql, args, rows, w);
}

Error Query::Delete(std::int64_t* rows, std::source_location w) {
  std::string_view table = TableName();
  if (Error e = NeedTable(*m_, table)) return e;
  if (invalid_) return invalid_;
  if (where_.empty()) return Error::Refused("DELETE without a condition is refused");
  // Unscoped changes two things: the rows are really removed, even on a table with soft deletion,
  // and rows already marked as deleted are matched too. Ordering, limit and offset are not applied
  // to deletes.
  std::string sql = m_->soft_delete && !unscoped_ ? "UPDATE " + Quote(table) + " SET " + SoftDeleteSet(*m_)
                                                  : "DELETE FROM " + Quote(table);
  std::vector<Value> args;
  bool any = false;
  AppendWhere(sql, args, any);
  return RunWrite(*s_, sql, args, rows, w);
}

Error Query::OneRaw(void* record, std::size_t max_rows, bool not_found, const std::source_location& w) {
  bool found = false;
  // FindRaw passes this flag on to Run. It is cleared right after the call so that a later
  // statement of the same query is not treated as a lookup.
  lookup_ = not_found;
  // The same record is handed out for each row, so if there were several rows the last one would
  // remain. The callers therefore ask for one row at most or name the whole key.
  Error e = FindRaw([&]() -> void* { found = true; return record; }, max_rows, w);
  lookup_ = false;
  if (e) return e;
  if (!found && not_found) return Error::NotFound();
  return {};
}

// The key columns are added after any ordering already set, so they only break ties there. They
// stay in the query's ordering after the call.
Error Query::FirstRaw(void* record, bool ordered, bool not_found, const std::source_location& w) {
  if (ordered)
    for (auto pk : m_->primary_key) order_.push_back(Quote(pk));
  return OneRaw(record, 1, not_found, w);
}

// A max_rows of 0 keeps the LIMIT clause out of the statement, as the full key already allows one
// row at most.
Error Query::ByKeyRaw(void* record, const std::source_location& w) { return OneRaw(record, 0, true, w); }

namespace {

// The column list of every stored field of a record, built once per record.
struct SelectList {
  // The stores and the names in `text` have the same order. FindRaw relies on this to match cells
  // by position, without comparing names as ScanRecords does.
  std::vector<ColumnStore> cols;
  std::string text;  // "`a`,`b`,..."
};

const SelectList& AllColumns(const RecordMeta& m) {
  // Lists are never dropped: the thread's last one is taken without the
  // lock that every reading thread would otherwise pass.
  thread_local const RecordMeta* last_record = nullptr;
  thread_local const SelectList* last_list = nullptr;
  if (last_record == &m) return *last_list;
  static std::mutex mu;
  // The lists are keyed by the descriptor's address, so a descriptor has to stay at one address
  // while its list is in use. Entries are never erased, which keeps the returned references and
  // the thread's saved pointers valid.
  static std::unordered_map<const RecordMeta*, std::unique_ptr<SelectList>> cache;
  // The lock also covers the building of the list, so another thread finds it either absent or
  // complete.
  std::lock_guard lock(mu);
  auto& slot = cache[&m];
  if (!slot) {
    slot = std::make_unique<SelectList>();
    for (const auto& f : m.fields) {
      if (!f.IsColumn()) continue;
      if (!slot->cols.empty()) slot->text += ",";
      slot->text += Quote(f.column);
      slot->cols.push_back(StoreOf(&f));
    }
  }
  last_record = &m;
  last_list = slot.get();
  return *slot;
}

}  // namespace

Error Query::FindRaw(const std::function<void*()>& next, std::size_t max_rows, const std::source_location& w,
                     const std::function<void*(std::size_t)>& at) {
  std::string_view table = TableName();
  if (Error e = NeedTable(*m_, table)) return e;
  if (invalid_) return invalid_;
  // `cols` points either to these picked stores or to the shared list of all columns, which saves
  // copying that list for each read.
  std::vector<ColumnStore> picked;
  const std::vector<ColumnStore>* cols = &picked;
  std::string sql = distinct_ ? "SELECT DISTINCT " : "SELECT ";
  if (select_.empty()) {
    const SelectList& all = AllColumns(*m_);
    cols = &all.cols;
    sql.reserve(all.text.size() + 64);
    sql += all.text;
  } else {
    for (const auto& c : select_) {
      const FieldMeta* f = m_->Column(c);
      if (!f) return Error::Invalid("no column " + c + " in " + std::string(table));
      // Names and stores are added together, so position i of the result always belongs to
      // picked[i].
      sql += (picked.empty() ? "" : ",") + Quote(f->column);
      picked.push_back(StoreOf(f));
    }
  }
  sql += " FROM ";
  sql += Quote(table);
  std::vector<Value> args;
  // The two extra places are for the limit and the offset that AppendTail may bind.
  args.reserve(args_.size() + 2);
  bool any = false;
  AppendWhere(sql, args, any);
  AppendTail(sql, args, max_rows);
  // The row function refers to one local only: small enough for the
  // std::function to hold without allocating.
  struct Reading {
    const std::function<void*()>& next;
    const std::vector<ColumnStore>& cols;
    bool preload;
    std::vector<void*> records;
    Error decode;
  } reading{next, *cols, !preload_.empty(), {}, {}};
  RowFn fn = [&reading](Row row) -> Error {
    Reading& rd = reading;
    void* r = rd.next();
    // The pointers are collected only when associations will be loaded. They may go stale while
    // the container grows, so their number is what counts until `at` replaces them below.
    if (rd.preload) rd.records.push_back(r);
    StoreRow(rd.cols, r, row, rd.decode);
    return {};
  };
  if (Error e = s_->Run(sql, args, &fn, nullptr, w, lookup_)) return e;
  // Decoding failures do not stop the reading, so the caller may find filled records along with
  // this error. Associations are not loaded in that case.
  if (reading.decode) return reading.decode;
  std::vector<void*>& records = reading.records;
  if (!preload_.empty() && !records.empty()) {
    // Appending may have moved earlier records: take their final places.
    if (at)
      for (std::size_t i = 0; i < records.size(); ++i) records[i] = at(i);
    return LoadAssociations(records, w);
  }
  return {};
}

// Each association costs one statement for all parents together, not one per parent. The records
// must already be where they will stay, since the children are written through these pointers.
Error Query::LoadAssociations(std::vector<void*>& records, const std::source_location& w) {
  if (m_->primary_key.empty()) return Error::Invalid("preload needs a primary key");
  const FieldMeta* pk = m_->Column(m_->primary_key[0]);
  for (const auto& name : preload_) {
    const FieldMeta* f = m_->Field(name);
    if (!f || !f->Has(kAssociation)) return Error::Invalid("no association " + name + " in " + std::string(m_->name));
    const RecordMeta& child = *f->child();
    std::vector<const FieldMeta*> cols;
    std::size_t fk_at = 0;
    for (const auto& cf : child.fields) {
      if (!cf.IsColumn()) continue;
      // The position is stored plus one so that 0 can mean "not found": for a foreign key in the
      // third column fk_at is 3, and the row is read at index 2.
      if (cf.column == f->foreign_key) fk_at = cols.size() + 1;
      cols.push_back(&cf);
    }
    if (!fk_at) return Error::Invalid("no column " + std::string(f->foreign_key) + " in " + std::string(child.table));
    std::vector<ColumnStore> stores;
    stores.reserve(cols.size());
    for (const FieldMeta* cf : cols) stores.push_back(StoreOf(cf));
    // Several records can carry the same id, for example when a text condition returns a parent
    // twice. Ids 4, 9, 4 ask the server for 4 and 9 once each, and both records with id 4 receive
    // the children.
    std::multimap<std::uint64_t, void*> by_id;
    Value::List ids;
    for (void* r : records) {
      std::uint64_t id = FieldUInt(*pk, r);
      if (!by_id.count(id)) ids.emplace_back(id);
      by_id.emplace(id, r);
    }
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i) sql += ',';
      sql += Quote(cols[i]->column);
    }
    // The single placeholder takes the whole list of ids, which ListOf marks for expansion.
    sql += " FROM " + Quote(child.table) + " WHERE " + Quote(f->foreign_key) + " IN (?)";
    // Deleted children are left out even when the parents were read with Unscoped.
    SoftCondition(child, sql, true);
    // Ordering by the child's own key gives each parent its children in a repeatable order.
    for (std::size_t i = 0; i < child.primary_key.size(); ++i) sql += (i ? ", " : " ORDER BY ") + Quote(child.primary_key[i]);
    std::vector<Value> args{Value::ListOf(std::move(ids))};
    Error decode;
    RowFn fn = [&](Row row) -> Error {
      auto [lo, hi] = by_id.equal_range(row[fk_at - 1].UInt());
      // Each matching parent gets a child element of its own, appended to what its list already
      // holds, and the row is decoded into each of them separately.
      for (auto it = lo; it != hi; ++it) StoreRow(stores, f->append(f->ptr(it->second)), row, decode);
      return {};
    };
    if (Error e = s_->Run(sql, args, &fn, nullptr, w)) return e;
    if (decode) return decode;
  }
  return {};
}

}  // namespace morvane::orm
