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

namespace morvane::orm {

// ---------------------------------------------------------------- field access

namespace {

template <class T>
T& At(const FieldMeta& f, void* r) { return *static_cast<T*>(f.ptr(r)); }
template <class T>
const T& At(const FieldMeta& f, const void* r) { return *static_cast<const T*>(f.Get(r)); }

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
    default: return 0;
  }
}

Error SetFieldText(const FieldMeta& f, void* r, std::string_view text) {
  switch (f.type) {
    case Type::kString: At<std::string>(f, r).assign(text); return {};
    case Type::kDouble: SetNumber(f, r, std::strtod(std::string(text).c_str(), nullptr)); return {};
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

Error StoreCell(const FieldMeta& f, void* r, const Cell& c) {
  switch (f.type) {
    case Type::kString:
      if (c.kind == Cell::Kind::kText) At<std::string>(f, r).assign(c.text);
      else At<std::string>(f, r) = c.Text();
      return {};
    case Type::kDouble: At<double>(f, r) = c.Double(); return {};
    case Type::kBool: At<bool>(f, r) = c.Int() != 0; return {};
    case Type::kDateTime:
      if (c.kind == Cell::Kind::kTime) At<DateTime>(f, r) = c.time;
      else if (c.kind == Cell::Kind::kText) At<DateTime>(f, r) = DateTime::Parse(c.text).value_or(DateTime{});
      else At<DateTime>(f, r) = DateTime{};
      return {};
    case Type::kColumn:
      if (c.kind != Cell::Kind::kText && c.kind != Cell::Kind::kNull) {
        ScanSource src = c.kind == Cell::Kind::kInt ? ScanSource(c.i) : c.kind == Cell::Kind::kUInt ? ScanSource(c.u) : ScanSource(c.d);
        f.codec->scan_text(f.ptr(r), {}, true);
        return {Error::Code::kDecode, "Failed to unmarshal JSONB value:" + ScanSourceText(src)};
      }
      return f.codec->scan_text(f.ptr(r), c.text, c.IsNull());
    case Type::kOther: return {};
    case Type::kInt8: case Type::kInt16: case Type::kInt32: case Type::kInt64:
      SetNumber(f, r, c.Int());
      return {};
    default:
      SetNumber(f, r, c.UInt());
      return {};
  }
}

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

void Stamp(const FieldMeta& f, void* r, std::int64_t now) {
  if (f.type == Type::kDateTime) At<DateTime>(f, r) = DateTime::FromUnix(now);
  else SetNumber(f, r, now);
}

Error NeedTable(const RecordMeta& m, std::string_view table) {
  if (table.empty()) return Error::Invalid("the record " + std::string(m.name) + " has no table");
  return {};
}

bool AllPkSet(const RecordMeta& m, const void* r) {
  if (m.primary_key.empty()) return false;
  for (auto col : m.primary_key)
    if (IsZeroField(*m.Column(col), r)) return false;
  return true;
}

void PkCondition(const RecordMeta& m, const void* r, std::string& sql, std::vector<Value>& args) {
  bool first = true;
  for (auto col : m.primary_key) {
    sql += first ? " WHERE " : " AND ";
    first = false;
    sql += Quote(col) + " = ?";
    args.push_back(FieldValue(*m.Column(col), r));
  }
}

void SoftCondition(const RecordMeta& m, std::string& sql, bool any) {
  if (!m.soft_delete) return;
  sql += any ? " AND " : " WHERE ";
  sql += Quote(m.soft_delete->column) + " = 0";
}

// The record's key, and on soft-deleted tables the live-row condition.
void KeyCondition(const RecordMeta& m, const void* r, std::string& sql, std::vector<Value>& args) {
  PkCondition(m, r, sql, args);
  SoftCondition(m, sql, true);
}

// Runs a write and reports the rows it changed.
Error RunWrite(Session& s, const std::string& sql, const std::vector<Value>& args, std::int64_t* rows,
               const std::source_location& w) {
  ExecResult res;
  Error e = s.Run(sql, args, nullptr, &res, w);
  if (rows) *rows = static_cast<std::int64_t>(res.affected);
  return e;
}

// SET clause of a soft delete: is_del = 1 or deleted_at = now.
std::string SoftDeleteSet(const RecordMeta& m) {
  if (m.soft_delete_kind == "is_del") return Quote(m.soft_delete->column) + " = 1";
  return Quote(m.soft_delete->column) + " = " + std::to_string(Now());
}

}  // namespace

// ---------------------------------------------------------------- writes

Error Session::InsertRecords(const RecordMeta& m, void* first, std::size_t n, std::size_t stride,
                             const std::source_location& w) {
  if (Error e = NeedTable(m, m.table)) return e;
  auto rec = [&](std::size_t i) { return static_cast<char*>(first) + i * stride; };
  for (std::size_t i = 0; i < n; ++i)
    if (m.before_create)
      if (Error e = m.before_create(rec(i), *this)) return e;

  const std::int64_t now = Now();
  // What each row writes to each column: a value, or the column's own default.
  enum class Put : std::uint8_t { kValue, kDefault, kNull };
  std::vector<const FieldMeta*> cols;
  for (const auto& f : m.fields) if (f.IsColumn()) cols.push_back(&f);
  std::vector<Put> plan(cols.size() * n, Put::kValue);
  std::vector<bool> used(cols.size(), false);
  for (std::size_t i = 0; i < n; ++i) {
    void* r = rec(i);
    for (std::size_t c = 0; c < cols.size(); ++c) {
      const FieldMeta& f = *cols[c];
      Put& p = plan[i * cols.size() + c];
      bool zero = IsZeroField(f, r);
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
          if (Error e = SetFieldText(f, r, f.def)) return e;
        }
      } else if (zero && f.type == Type::kDateTime) {
        p = Put::kDefault;
      }
      if (p != Put::kDefault) used[c] = true;
    }
  }
  // A column no row writes is left out, so the database's own default applies.
  bool auto_only = false;
  std::string sql = "INSERT INTO " + Quote(m.table) + " (";
  bool any = false;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    bool all_null_auto = cols[c]->Has(kAuto);
    for (std::size_t i = 0; i < n && all_null_auto; ++i) all_null_auto = plan[i * cols.size() + c] == Put::kNull;
    if (all_null_auto) used[c] = false;
    if (!used[c]) continue;
    sql += any ? "," : "";
    sql += Quote(cols[c]->column);
    any = true;
  }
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
    std::uint64_t next = res.insert_id;
    for (std::size_t i = 0; i < n; ++i)
      if (IsZeroField(*autof, rec(i))) SetFieldInt(*autof, rec(i), next++);
  }
  return InsertAssociations(m, first, n, stride, w);
}

// Children held in an association list are inserted with the parent, their
// foreign key set to the parent's id.
Error Session::InsertAssociations(const RecordMeta& m, void* first, std::size_t n, std::size_t stride,
                                  const std::source_location& w) {
  if (m.primary_key.empty()) return {};
  const FieldMeta* pk = m.Column(m.primary_key[0]);
  for (const auto& f : m.fields) {
    if (!f.Has(kAssociation)) continue;
    const RecordMeta& child = *f.child();
    const FieldMeta* fk = child.Column(f.foreign_key);
    if (!fk) return Error::Invalid("no column " + std::string(f.foreign_key) + " in " + std::string(child.table));
    for (std::size_t i = 0; i < n; ++i) {
      void* parent = static_cast<char*>(first) + i * stride;
      AssociationList list = f.list(f.ptr(parent));
      if (list.count == 0) continue;
      for (std::size_t k = 0; k < list.count; ++k)
        SetFieldInt(*fk, static_cast<char*>(list.data) + k * list.stride, FieldUInt(*pk, parent));
      if (Error e = InsertRecords(child, list.data, list.count, list.stride, w)) return e;
    }
  }
  return {};
}

Error Session::UpdateRecord(const RecordMeta& m, void* r, bool all, std::int64_t* rows, const std::source_location& w) {
  if (Error e = NeedTable(m, m.table)) return e;
  if (!AllPkSet(m, r)) {
    if (all) return InsertRecords(m, r, 1, 0, w);
    return Error::Refused("UPDATE without a condition is refused: the record's key is 0");
  }
  const std::int64_t now = Now();
  std::string sql = "UPDATE " + Quote(m.table) + " SET ";
  std::vector<Value> args;
  bool any = false;
  for (const auto& f : m.fields) {
    if (!f.IsColumn() || f.Has(kPk)) continue;
    if (f.Has(kStampUpdated)) Stamp(f, r, now);
    else if (!all && IsZeroField(f, r)) continue;
    sql += any ? ", " : "";
    sql += Quote(f.column) + " = ?";
    args.push_back(FieldValue(f, r));
    any = true;
  }
  if (!any) {
    if (rows) *rows = 0;
    return {};
  }
  KeyCondition(m, r, sql, args);
  return RunWrite(*this, sql, args, rows, w);
}

Error Session::DeleteRecord(const RecordMeta& m, const void* r, std::int64_t* rows, const std::source_location& w) {
  if (Error e = NeedTable(m, m.table)) return e;
  if (!AllPkSet(m, r)) return Error::Refused("DELETE without a condition is refused: the record's key is 0");
  std::string sql = m.soft_delete ? "UPDATE " + Quote(m.table) + " SET " + SoftDeleteSet(m) : "DELETE FROM " + Quote(m.table);
  std::vector<Value> args;
  KeyCondition(m, r, sql, args);
  return RunWrite(*this, sql, args, rows, w);
}

Error Session::ScanRecords(const RecordMeta& m, Sql sql, std::vector<Value> args, const std::function<void*()>& next) {
  std::vector<const FieldMeta*> by_index;
  Error decode;
  RowFn fn = [&](Row row) -> Error {
    if (by_index.empty()) {
      by_index.resize(row.size(), nullptr);
      for (std::size_t i = 0; i < row.size(); ++i) by_index[i] = m.Column(row[i].name);
    }
    void* r = next();
    for (std::size_t i = 0; i < row.size(); ++i)
      if (by_index[i])
        if (Error e = StoreCell(*by_index[i], r, row[i]); e && !decode) decode = e;
    return {};
  };
  if (Error e = Run(sql.text, args, &fn, nullptr, sql.where)) return e;
  return decode;
}

// ---------------------------------------------------------------- queries

Query& Query::Where(std::string condition, std::vector<Value> args) {
  where_.push_back("(" + condition + ")");
  for (auto& a : args) args_.push_back(std::move(a));
  return *this;
}

Query& Query::MatchRecord(const void* r) {
  for (const auto& f : m_->fields) {
    if (!f.IsColumn() || IsZeroField(f, r)) continue;
    where_.push_back(Quote(f.column) + " = ?");
    Value v = FieldValue(f, r);
    if (auto* s = std::get_if<std::string_view>(&v.v)) v = Value(std::string(*s));
    args_.push_back(std::move(v));
  }
  return *this;
}

bool Query::OrderBy(std::string_view column, std::string_view direction) {
  std::string dir;
  for (char c : direction) dir += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if ((dir != "asc" && dir != "desc") || !m_->Column(column)) return false;
  order_.push_back(Quote(column) + " " + dir);
  return true;
}

void Query::AppendWhere(std::string& sql, std::vector<Value>& args, bool& any) const {
  for (const auto& w : where_) {
    sql += any ? " AND " : " WHERE ";
    sql += w;
    any = true;
  }
  args.insert(args.end(), args_.begin(), args_.end());
  if (!unscoped_ && m_->soft_delete) {
    SoftCondition(*m_, sql, any);
    any = true;
  }
}

Error Query::Count(std::int64_t& n, std::source_location w) {
  std::string_view table = table_.empty() ? m_->table : table_;
  if (Error e = NeedTable(*m_, table)) return e;
  std::string sql = "SELECT COUNT(*) FROM " + Quote(table);
  std::vector<Value> args;
  bool any = false;
  AppendWhere(sql, args, any);
  n = 0;
  RowFn fn = [&](Row row) -> Error { n = row[0].Int(); return {}; };
  return s_->Run(sql, args, &fn, nullptr, w);
}

Error Query::Update(const Map& values, std::int64_t* rows, std::source_location w) {
  std::string_view table = table_.empty() ? m_->table : table_;
  if (Error e = NeedTable(*m_, table)) return e;
  if (where_.empty()) return Error::Refused("UPDATE without a condition is refused");
  std::string sql = "UPDATE " + Quote(table) + " SET ";
  std::vector<Value> args;
  bool any = false;
  for (const auto& [col, v] : values) {
    if (!m_->Column(col)) return Error::Invalid("no column " + col + " in " + std::string(table));
    sql += any ? ", " : "";
    sql += Quote(col) + " = ?";
    args.push_back(v);
    any = true;
  }
  for (const auto& f : m_->fields) {
    if (f.IsColumn() && f.Has(kStampUpdated) && !values.count(f.column)) {
      sql += any ? ", " : "";
      sql += Quote(f.column) + " = ?";
      if (f.type == Type::kDateTime) args.emplace_back(DateTime::FromUnix(Now()));
      else args.emplace_back(Now());
      any = true;
    }
  }
  if (!any) return Error::Invalid("UPDATE without any column");
  bool cond = false;
  AppendWhere(sql, args, cond);
  return RunWrite(*s_, sql, args, rows, w);
}

Error Query::Delete(std::int64_t* rows, std::source_location w) {
  std::string_view table = table_.empty() ? m_->table : table_;
  if (Error e = NeedTable(*m_, table)) return e;
  if (where_.empty()) return Error::Refused("DELETE without a condition is refused");
  std::string sql = m_->soft_delete && !unscoped_ ? "UPDATE " + Quote(table) + " SET " + SoftDeleteSet(*m_)
                                                  : "DELETE FROM " + Quote(table);
  std::vector<Value> args;
  bool any = false;
  AppendWhere(sql, args, any);
  return RunWrite(*s_, sql, args, rows, w);
}

Error Query::FirstRaw(void* record, bool ordered, bool not_found, const std::source_location& w) {
  if (ordered)
    for (auto pk : m_->primary_key) order_.push_back(Quote(pk));
  bool found = false;
  lookup_ = not_found;
  Error e = FindRaw([&]() -> void* { found = true; return record; }, 1, w);
  lookup_ = false;
  if (e) return e;
  if (!found && not_found) return Error::NotFound();
  return {};
}

namespace {

// The column list of every stored field of a record, built once per record.
struct SelectList {
  std::vector<const FieldMeta*> cols;
  std::string text;  // "`a`,`b`,..."
};

const SelectList& AllColumns(const RecordMeta& m) {
  static std::mutex mu;
  static std::unordered_map<const RecordMeta*, std::unique_ptr<SelectList>> cache;
  std::lock_guard lock(mu);
  auto& slot = cache[&m];
  if (!slot) {
    slot = std::make_unique<SelectList>();
    for (const auto& f : m.fields) {
      if (!f.IsColumn()) continue;
      if (!slot->cols.empty()) slot->text += ",";
      slot->text += Quote(f.column);
      slot->cols.push_back(&f);
    }
  }
  return *slot;
}

}  // namespace

Error Query::FindRaw(const std::function<void*()>& next, std::size_t max_rows, const std::source_location& w,
                     const std::function<void*(std::size_t)>& at) {
  std::string_view table = table_.empty() ? m_->table : table_;
  if (Error e = NeedTable(*m_, table)) return e;
  std::vector<const FieldMeta*> picked;
  const std::vector<const FieldMeta*>* cols = &picked;
  std::string sql = "SELECT ";
  if (select_.empty()) {
    const SelectList& all = AllColumns(*m_);
    cols = &all.cols;
    sql.reserve(all.text.size() + 64);
    sql += all.text;
  } else {
    for (const auto& c : select_) {
      const FieldMeta* f = m_->Column(c);
      if (!f) return Error::Invalid("no column " + c + " in " + std::string(table));
      sql += (picked.empty() ? "" : ",") + Quote(f->column);
      picked.push_back(f);
    }
  }
  sql += " FROM " + Quote(table);
  std::vector<Value> args;
  bool any = false;
  AppendWhere(sql, args, any);
  for (std::size_t i = 0; i < order_.size(); ++i) sql += (i ? ", " : " ORDER BY ") + order_[i];
  std::int64_t limit = max_rows ? static_cast<std::int64_t>(max_rows) : limit_;
  if (limit_ >= 0 && max_rows && limit_ < limit) limit = limit_;
  if (limit >= 0 || offset_ >= 0) {
    sql += " LIMIT ?";
    args.emplace_back(limit >= 0 ? static_cast<std::uint64_t>(limit) : UINT64_MAX);
    if (offset_ >= 0) {
      sql += " OFFSET ?";
      args.emplace_back(offset_);
    }
  }
  std::vector<void*> records;
  Error decode;
  RowFn fn = [&](Row row) -> Error {
    void* r = next();
    if (!preload_.empty()) records.push_back(r);
    for (std::size_t i = 0; i < cols->size() && i < row.size(); ++i)
      if (Error e = StoreCell(*(*cols)[i], r, row[i]); e && !decode) decode = e;
    return {};
  };
  if (Error e = s_->Run(sql, args, &fn, nullptr, w, lookup_)) return e;
  if (decode) return decode;
  if (!preload_.empty() && !records.empty()) {
    // Appending may have moved earlier records: take their final places.
    if (at)
      for (std::size_t i = 0; i < records.size(); ++i) records[i] = at(i);
    return LoadAssociations(records, w);
  }
  return {};
}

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
      if (cf.column == f->foreign_key) fk_at = cols.size() + 1;
      cols.push_back(&cf);
    }
    if (!fk_at) return Error::Invalid("no column " + std::string(f->foreign_key) + " in " + std::string(child.table));
    std::multimap<std::uint64_t, void*> by_id;
    Value::List ids;
    for (void* r : records) {
      std::uint64_t id = FieldUInt(*pk, r);
      if (!by_id.count(id)) ids.emplace_back(id);
      by_id.emplace(id, r);
    }
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < cols.size(); ++i) sql += (i ? "," : "") + Quote(cols[i]->column);
    sql += " FROM " + Quote(child.table) + " WHERE " + Quote(f->foreign_key) + " IN (?)";
    SoftCondition(child, sql, true);
    for (std::size_t i = 0; i < child.primary_key.size(); ++i) sql += (i ? ", " : " ORDER BY ") + Quote(child.primary_key[i]);
    std::vector<Value> args{Value(std::move(ids))};
    Error decode;
    RowFn fn = [&](Row row) -> Error {
      auto [lo, hi] = by_id.equal_range(row[fk_at - 1].UInt());
      for (auto it = lo; it != hi; ++it) {
        void* item = f->append(f->ptr(it->second));
        for (std::size_t i = 0; i < cols.size(); ++i)
          if (Error e = StoreCell(*cols[i], item, row[i]); e && !decode) decode = e;
      }
      return {};
    };
    if (Error e = s_->Run(sql, args, &fn, nullptr, w)) return e;
    if (decode) return decode;
  }
  return {};
}

}  // namespace morvane::orm
