/*
 * Builds MySQL and MariaDB DDL from record descriptors and brings the live schema in line with
 * them. Migrate hands each record that has a table to MigrateTable, which creates a missing table
 * whole; otherwise it compares the columns reported by information_schema with the descriptors,
 * then the index names. Creation and ALTER statements share ColumnSql and IndexSql, so a
 * definition is spelled the same on both paths. Differs compares declared and reported columns
 * through NormalizeSqlType and DdlDefault, which keeps the spelling differences they cover from
 * causing an ALTER.
 */
#include "orm/migrate.hpp"

#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "orm/fields.hpp"

namespace morvane::orm {
namespace {

// Quotes and backslashes are doubled, as MySQL by default reads a backslash in a literal as an
// escape: it's becomes 'it''s'.
std::string Literal(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out + "'";
}

// The default the DDL carries, if any.
bool DdlDefault(const FieldMeta& f, std::string& out) {
  // DEFAULT NULL counts as no default: ColumnSql writes it separately, and MigrateTable reads it
  // back as no default too, so Differs finds both sides alike.
  if (!f.Has(kHasDefault) || f.Has(kDefaultNull) || IsTextBlob(f.sql)) return false;
  out = std::string(f.def);
  return true;
}

// The server makes key columns NOT NULL even when undeclared, so they must count as such when
// compared.
bool NotNull(const FieldMeta& f) { return f.Has(kNotNull) || f.Has(kPk); }

std::string IndexSql(const IndexMeta& ix) {
  std::string s = ix.unique ? "UNIQUE INDEX " : "INDEX ";
  s += Quote(ix.name) + " (";
  for (std::size_t i = 0; i < ix.columns.size(); ++i) {
    if (i) s += ",";
    s += Quote(ix.columns[i]);
  }
  return s + ")";
}

std::string Lower(std::string_view s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The whole text must parse: "10.00" gives 10, while "10x" fails because strtod stops at the x.
bool Numeric(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end && *end == 0;
}

struct Existing {
  std::string type, nullable, comment;
  bool has_default = false;
  std::string def;
};

}  // namespace

std::string NormalizeSqlType(std::string_view type) {
  // Attributes in versioned comments ("longtext /*M!100301 COMPRESSED*/", as
  // MariaDB reports a compressed column) are not part of the type.
  std::string t;
  for (std::size_t at = 0; at < type.size();) {
    if (type.compare(at, 2, "/*") == 0) {
      const std::size_t end = type.find("*/", at + 2);
      // An unclosed comment swallows the rest of the text.
      at = end == std::string_view::npos ? type.size() : end + 2;
      continue;
    }
    t += static_cast<char>(std::tolower(static_cast<unsigned char>(type[at++])));
  }
  // Collapse runs of blanks.
  std::string s;
  for (char c : t) {
    if (c == ' ' && (s.empty() || s.back() == ' ')) continue;
    s += c;
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // "bigint(20) unsigned" splits into "bigint" and "(20) unsigned"; the integer rule below then
  // drops the width, leaving "bigint unsigned".
  std::size_t head_end = s.find_first_of("( ");
  std::string head = s.substr(0, head_end);
  std::string rest = head_end == std::string::npos ? "" : s.substr(head_end);
  if (head == "integer") head = "int";
  if (head == "bool" || head == "boolean") { head = "tinyint"; rest.clear(); }
  static const std::set<std::string> ints = {"tinyint", "smallint", "mediumint", "int", "bigint"};
  if (ints.count(head) && !rest.empty() && rest[0] == '(') rest = rest.substr(rest.find(')') + 1);
  if (head == "longtext" && rest.empty()) head = "json";  // MariaDB reports JSON columns as longtext
  // A bare decimal means decimal(10,0), which is how the server reports it.
  if (head == "decimal" && rest.empty()) rest = "(10,0)";
  rest = std::string(rest.begin(), rest.end());
  std::size_t z = rest.find(" zerofill");
  if (z != std::string::npos) rest.erase(z, 9);
  return head + rest;
}

std::string ColumnSql(const FieldMeta& f) {
  std::string s = Quote(f.column) + " " + std::string(f.sql);
  // MariaDB (10.3.1 and later) stores such a column compressed and hands it
  // back whole to every reader; MySQL reads the versioned comment as a
  // comment and stores the column as declared.
  if (f.Has(kCompressed)) s += " /*M!100301 COMPRESSED*/";
  if (NotNull(f)) s += " NOT NULL";
  if (f.Has(kAuto)) s += " AUTO_INCREMENT";
  // DEFAULT NULL is added only to nullable columns, since the server rejects it beside NOT NULL.
  std::string def;
  if (DdlDefault(f, def)) s += " DEFAULT " + Literal(def);
  else if (f.Has(kDefaultNull) && !NotNull(f)) s += " DEFAULT NULL";
  if (!f.comment.empty()) s += " COMMENT " + Literal(f.comment);
  return s;
}

std::string CreateTableSql(const RecordMeta& m) {
  std::string s = "CREATE TABLE IF NOT EXISTS " + Quote(m.table) + " (";
  bool first = true;
  for (const auto& f : m.fields) {
    if (!f.IsColumn()) continue;
    s += first ? "" : ", ";
    s += ColumnSql(f);
    first = false;
  }
  // ColumnSql never marks a key, so the key is a clause of its own, which also allows several
  // columns.
  if (!m.primary_key.empty()) {
    s += ", PRIMARY KEY (";
    for (std::size_t i = 0; i < m.primary_key.size(); ++i) {
      if (i) s += ",";
      s += Quote(m.primary_key[i]);
    }
    s += ")";
  }
  for (const auto& ix : m.indexes) s += ", " + IndexSql(ix);
  return s + ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci";
}

namespace {

bool Differs(const FieldMeta& f, const Existing& e) {
  std::string want = NormalizeSqlType(f.sql);
  std::string have = NormalizeSqlType(e.type);
  if (want != have) return true;
  if ((e.nullable == "NO") != NotNull(f)) return true;
  if (e.comment != f.comment) return true;
  std::string def;
  bool want_def = DdlDefault(f, def);
  if (want_def != e.has_default) return true;
  // The server may rewrite a number to the column's scale, so a declared "0" equals a reported
  // "0.00".
  if (want_def && def != e.def) {
    double a, b;
    if (!(Numeric(def, a) && Numeric(e.def, b) && a == b)) return true;
  }
  return false;
}

Error MigrateTable(Session& db, const RecordMeta& m, std::vector<std::string>* applied) {
  // Records a statement only after it succeeded, so a failed one never appears in the list.
  auto run = [&](const std::string& sql) -> Error {
    if (Error e = db.Exec(sql)) return e;
    if (applied) applied->push_back(sql);
    return {};
  };
  std::string count;
  if (Error e = db.QueryValue(
          "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ?",
          {Value::View(m.table)}, count))
    return e;
  // The CREATE statement already carries the columns and indexes, so nothing is left to compare.
  if (count == "0") return run(CreateTableSql(m));

  std::map<std::string, Existing, std::less<>> have;
  Error err = db.Query(
      "SELECT column_name, column_type, is_nullable, column_default, column_comment FROM information_schema.columns "
      "WHERE table_schema = DATABASE() AND table_name = ?",
      {Value::View(m.table)}, [&](Row row) -> Error {
        Existing e;
        e.type = row[1].Text();
        e.nullable = row[2].Text();
        e.comment = row[4].Text();
        if (!row[3].IsNull()) {
          std::string d = row[3].Text();
          // MariaDB reports a NULL default as this bare word, whereas a text default of NULL
          // arrives in quotes.
          if (d != "NULL") {
            e.has_default = true;
            // MariaDB quotes text defaults ('x'); MySQL does not.
            if (d.size() >= 2 && d.front() == '\'' && d.back() == '\'') {
              std::string u;
              // Undoes the quoting: the bounds leave out the outer quotes, and the first character
              // of an escaped pair is skipped, so 'it''s' gives it's.
              for (std::size_t i = 1; i + 1 < d.size(); ++i) {
                if (d[i] == '\'' && d[i + 1] == '\'') ++i;
                else if (d[i] == '\\' && i + 2 < d.size()) ++i;
                u += d[i];
              }
              d = u;
            }
            e.def = d;
          }
        }
        have[Lower(row[0].Text())] = e;
        return {};
      });
  if (err) return err;

  // The last declared column passed, which exists by then because missing ones are added in order;
  // a new column can therefore be placed after it.
  std::string previous;
  for (const auto& f : m.fields) {
    if (!f.IsColumn()) continue;
    auto it = have.find(Lower(f.column));
    if (it == have.end()) {
      std::string sql = "ALTER TABLE " + Quote(m.table) + " ADD COLUMN " + ColumnSql(f);
      sql += previous.empty() ? " FIRST" : " AFTER " + Quote(previous);
      if (Error e = run(sql)) return e;
    } else if (!f.Has(kPk) && Differs(f, it->second)) {
      // MODIFY COLUMN replaces the whole definition, so ColumnSql has to repeat each attribute,
      // not just the changed one. Primary key columns are left as they are.
      if (Error e = run("ALTER TABLE " + Quote(m.table) + " MODIFY COLUMN " + ColumnSql(f))) return e;
    }
    previous = std::string(f.column);
  }

  // Indexes are matched by name alone, so a changed column list takes effect only under a new
  // index name.
  std::set<std::string> indexes;
  err = db.Query("SELECT DISTINCT index_name FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = ?",
                 {Value::View(m.table)}, [&](Row row) -> Error {
                   indexes.insert(Lower(row[0].Text()));
                   return {};
                 });
  if (err) return err;
  // The missing indexes in one statement: the server then reads a large table once for all of them.
  std::string add;
  for (const auto& ix : m.indexes)
    if (!indexes.count(Lower(ix.name))) {
      add += add.empty() ? " ADD " : ", ADD ";
      add += IndexSql(ix);
    }
  if (!add.empty())
    if (Error e = run("ALTER TABLE " + Quote(m.table) + add)) return e;
  return {};
}

}  // namespace

// Null entries and records without a table are skipped. MySQL commits DDL implicitly, so
// statements that ran before a failure stay in effect; a later run finds their results and
// continues from there.
Error Migrate(Session& db, std::span<const RecordMeta* const> tables, std::vector<std::string>* applied) {
  for (const RecordMeta* m : tables) {
    if (!m || m->table.empty()) continue;
    if (Error e = MigrateTable(db, *m, applied))
      return {e.code(), std::string(m->table) + ": " + e.message(), e.server_errno()};
  }
  return {};
}

}  // namespace morvane::orm
