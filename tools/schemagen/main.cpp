// schemagen: turns the record declarations (schema/**/*.yaml) into C++.
//
//   schemagen --root <schema dir> --out <dir> --prefix <include prefix>
//             [--namespace <ns>] [--require-area] <file.yaml>...
//
// --require-area: every table names the service area that owns it ("area").
//
// For every declaration file <rel>.yaml it writes <out>/<prefix>/<rel>.hpp and
// .cpp (structs, descriptors, JSON conversion, binding shapes), and <prefix>/all.hpp / all.cpp
// with the list of every table record. Files are rewritten only when their
// text changes, so that an unchanged record recompiles nothing.

#include <yaml-cpp/yaml.h>

#include "model/binding/shape.hpp"
#include "orm/meta.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Field {
  std::string name, column, type, sql, json, form, binding, validate, comment, def, stamp;
  std::string assoc_record, assoc_fk;
  bool pk = false, auto_inc = false, not_null = false, unique = false, has_default = false, default_null = false;
  bool stored = true, secret = false, embed = false, omit_empty = false, no_json = false, compressed = false;
};

struct Index {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

struct Record {
  std::string name, kind = "table", table, json_keys, soft_delete, element, data_type, file, ns;
  std::string area;  // the service area that owns the table (src/service/<area>); read by scripts/check-layers
  bool n = false;
  std::vector<std::string> n_fixed, hooks, changeable;
  std::vector<Field> fields;
  std::vector<Index> indexes;
};

struct File {
  std::string rel;  // path below the schema root without ".yaml"
  std::string ns;
  std::vector<Record> records;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

// Lower snake case: the mapper's own rule (src/orm/value.cpp, compiled in).
std::string Snake(const std::string& in) { return morvane::orm::SnakeCase(in); }

std::string Str(const YAML::Node& n, const char* key, const std::string& dflt = "") {
  if (!n[key] || n[key].IsNull()) return dflt;
  return n[key].as<std::string>();
}
bool Flag(const YAML::Node& n, const char* key, bool dflt = false) {
  if (!n[key]) return dflt;
  return n[key].as<bool>();
}
std::vector<std::string> List(const YAML::Node& n, const char* key) {
  std::vector<std::string> out;
  if (n[key]) for (const auto& e : n[key]) out.push_back(e.as<std::string>());
  return out;
}

const std::set<std::string> kKinds = {"table", "value", "request", "response", "column_type"};
const std::set<std::string> kRecordKeys = {"name", "kind", "table", "n", "n_fixed", "json_keys", "soft_delete",
                                           "hooks", "fields", "indexes", "element", "data_type", "comment",
                                           "changeable", "area"};
const std::set<std::string> kFieldKeys = {"name", "column", "type", "sql", "pk", "auto", "not_null", "unique",
                                          "default", "comment", "stamp", "json", "stored", "secret", "embed",
                                          "association", "form", "binding", "validate", "omit_empty",
                                          "compressed"};

void CheckKeys(const YAML::Node& n, const std::set<std::string>& allowed, const std::string& where) {
  for (const auto& kv : n) {
    std::string k = kv.first.as<std::string>();
    if (!allowed.count(k)) Fail(where, "unknown key \"" + k + "\"");
  }
}

File Load(const fs::path& root, const fs::path& path, const std::string& default_ns, bool require_area) {
  File f;
  f.rel = fs::relative(path, root).replace_extension("").generic_string();
  YAML::Node doc;
  try {
    doc = YAML::LoadFile(path.string());
  } catch (const YAML::Exception& e) {
    Fail(path.string(), e.what());
  }
  f.ns = Str(doc, "namespace", default_ns);
  const std::string file_area = Str(doc, "area");
  for (const auto& rn : doc["records"]) {
    Record r;
    r.file = f.rel;
    r.ns = f.ns;
    r.name = Str(rn, "name");
    std::string where = path.string() + ": " + r.name;
    CheckKeys(rn, kRecordKeys, where);
    r.kind = Str(rn, "kind", "table");
    if (!kKinds.count(r.kind)) Fail(where, "unknown kind " + r.kind);
    r.table = Str(rn, "table", r.kind == "table" ? Snake(r.name) : "");
    r.area = Str(rn, "area", file_area);
    if (require_area && r.kind == "table" && r.area.empty()) Fail(where, "a table names the service area that owns it (area)");
    if (r.kind != "table" && rn["area"]) Fail(where, "only a table has an owning area");
    r.json_keys = Str(rn, "json_keys", "columns");
    if (r.json_keys != "columns" && r.json_keys != "fields") Fail(where, "json_keys is columns or fields");
    r.soft_delete = Str(rn, "soft_delete");
    r.n = Flag(rn, "n");
    r.n_fixed = List(rn, "n_fixed");
    r.hooks = List(rn, "hooks");
    for (const auto& h : r.hooks) if (h != "before_create") Fail(where, "unknown hook " + h);
    r.changeable = List(rn, "changeable");
    if (rn["changeable"] && r.changeable.empty()) Fail(where, "changeable lists at least one name");
    for (size_t i = 0; i < r.changeable.size(); ++i) {
      if (r.changeable[i].empty()) Fail(where, "changeable lists an empty name");
      if (std::find(r.changeable.begin(), r.changeable.begin() + i, r.changeable[i]) != r.changeable.begin() + i)
        Fail(where, "changeable lists " + r.changeable[i] + " twice");
    }
    r.element = Str(rn, "element");
    r.data_type = Str(rn, "data_type");
    if (r.kind == "column_type" && (r.element.empty() || r.data_type.empty()))
      Fail(where, "a column_type gives element and data_type");
    for (const auto& fn : rn["fields"]) {
      Field fd;
      fd.name = Str(fn, "name");
      std::string fw = where + "." + fd.name;
      CheckKeys(fn, kFieldKeys, fw);
      fd.column = Str(fn, "column", Snake(fd.name));
      fd.type = Str(fn, "type");
      fd.sql = Str(fn, "sql");
      fd.pk = Flag(fn, "pk");
      fd.auto_inc = Flag(fn, "auto");
      fd.not_null = Flag(fn, "not_null");
      fd.unique = Flag(fn, "unique");
      if (fn["default"]) {
        fd.has_default = true;
        if (fn["default"].IsNull()) fd.default_null = true;
        else fd.def = fn["default"].as<std::string>();
      }
      fd.comment = Str(fn, "comment");
      fd.stamp = Str(fn, "stamp");
      if (!fd.stamp.empty() && fd.stamp != "created" && fd.stamp != "updated") Fail(fw, "stamp is created or updated");
      fd.json = Str(fn, "json");
      fd.form = Str(fn, "form");
      fd.binding = Str(fn, "binding");
      fd.validate = Str(fn, "validate");
      // Request and answer payloads hold no columns of their own (the fields
      // of an embedded table record keep theirs).
      fd.stored = Flag(fn, "stored", r.kind == "table" || r.kind == "value");
      fd.secret = Flag(fn, "secret");
      fd.embed = Flag(fn, "embed");
      fd.omit_empty = Flag(fn, "omit_empty");
      fd.compressed = Flag(fn, "compressed");
      if (fd.compressed) {
        const std::string head = fd.sql.substr(0, fd.sql.find_first_of("( "));
        static const std::set<std::string> kTexts = {"text", "mediumtext", "longtext", "blob", "mediumblob", "longblob"};
        if (!kTexts.count(head)) Fail(fw, "compressed is for text and blob columns");
      }
      if (fn["association"]) {
        fd.assoc_record = Str(fn["association"], "record");
        fd.assoc_fk = Str(fn["association"], "foreign_key");
        if (fd.assoc_record.empty() || fd.assoc_fk.empty()) Fail(fw, "association gives record and foreign_key");
        fd.stored = false;
        if (fd.type.empty()) fd.type = "list<" + fd.assoc_record + ">";
      }
      if (fd.embed) {
        if (fd.type.empty()) fd.type = fd.name;
        fd.stored = false;
      }
      r.fields.push_back(fd);
    }
    for (const auto& in : rn["indexes"]) {
      Index ix;
      ix.name = Str(in, "name");
      ix.columns = List(in, "columns");
      ix.unique = Flag(in, "unique");
      if (ix.columns.empty()) Fail(where, "an index names its columns");
      r.indexes.push_back(ix);
    }
    f.records.push_back(r);
  }
  return f;
}

// ---- types ----

const std::map<std::string, std::pair<std::string, std::string>> kScalars = {
    // type: C++ type, orm::Type
    {"string", {"std::string", "kString"}},    {"bool", {"bool", "kBool"}},
    {"int8", {"std::int8_t", "kInt8"}},        {"int16", {"std::int16_t", "kInt16"}},
    {"int32", {"std::int32_t", "kInt32"}},     {"int64", {"std::int64_t", "kInt64"}},
    {"uint8", {"std::uint8_t", "kUInt8"}},     {"uint16", {"std::uint16_t", "kUInt16"}},
    {"uint32", {"std::uint32_t", "kUInt32"}},  {"uint64", {"std::uint64_t", "kUInt64"}},
    {"double", {"double", "kDouble"}},         {"DateTime", {"::morvane::orm::DateTime", "kDateTime"}},
    {"any", {"::boost::json::value", "kOther"}},
};

// Every record of every file, by its namespace-qualified name. Two records may
// share a name in different namespaces (a request record and the table record it
// fills); a name used as a type is looked up as C++ does: in the namespace of
// the record that uses it, then in each enclosing namespace.
struct Universe {
  std::map<std::string, const Record*> records;  // "morvane::model::Org"

  const Record* Find(const std::string& name, std::string ns) const {
    for (;;) {
      auto it = records.find(ns.empty() ? name : ns + "::" + name);
      if (it != records.end()) return it->second;
      if (ns.empty()) return nullptr;
      auto cut = ns.rfind("::");
      ns = cut == std::string::npos ? "" : ns.substr(0, cut);
    }
  }
};

std::string Inner(const std::string& t, const std::string& head) {
  return t.substr(head.size() + 1, t.size() - head.size() - 2);
}
bool Starts(const std::string& t, const std::string& head) {
  return t.rfind(head + "<", 0) == 0 && t.back() == '>';
}

// The C++ type of a declared type, named from a record of namespace `ns`.
std::string CppType(const Universe& u, const std::string& t, const std::string& ns, const std::string& where) {
  if (auto it = kScalars.find(t); it != kScalars.end()) return it->second.first;
  if (Starts(t, "list")) return "std::vector<" + CppType(u, Inner(t, "list"), ns, where) + ">";
  if (Starts(t, "shared")) {
    if (!u.Find(Inner(t, "shared"), ns)) Fail(where, "shared<T> holds a record");
    return "::morvane::orm::Shared<" + CppType(u, Inner(t, "shared"), ns, where) + ">";
  }
  if (Starts(t, "nullable_list")) return "std::optional<std::vector<" + CppType(u, Inner(t, "nullable_list"), ns, where) + ">>";
  if (Starts(t, "nullable_map")) return "std::optional<" + CppType(u, t.substr(9), ns, where) + ">";
  if (Starts(t, "map")) {
    std::string in = Inner(t, "map");
    auto comma = in.find(',');
    std::string k = in.substr(0, comma == std::string::npos ? 0 : comma);
    if (k != "string" && k != "uint64") Fail(where, "maps are map<string,T> or map<uint64,T>");
    std::string v = in.substr(comma + 1);
    while (!v.empty() && v.front() == ' ') v.erase(v.begin());
    return "std::map<" + CppType(u, k, ns, where) + ", " + CppType(u, v, ns, where) + ">";
  }
  if (const Record* r = u.Find(t, ns)) return "::" + r->ns + "::" + r->name;
  Fail(where, "unknown type " + t);
}

// A type with every shared<R> in it read as R: the type whose JSON form,
// shape and description a field of shared records has.
std::string Unshared(const std::string& t) {
  std::string out = t;
  for (auto at = out.find("shared<"); at != std::string::npos; at = out.find("shared<", at)) {
    out.erase(at, 7);
    int depth = 0;
    for (auto i = at; i < out.size(); ++i) {
      if (out[i] == '<') ++depth;
      if (out[i] == '>' && depth-- == 0) {
        out.erase(i, 1);
        break;
      }
    }
  }
  return out;
}

// The value type of "map<K,V>".
std::string MapValue(const std::string& t) {
  std::string in = Inner(t, "map");
  std::string v = in.substr(in.find(',') + 1);
  while (!v.empty() && v.front() == ' ') v.erase(v.begin());
  return v;
}

// Record names that a type mentions.
void Mentions(const Universe& u, const std::string& t, const std::string& ns, std::set<const Record*>& out) {
  if (kScalars.count(t)) return;
  if (Starts(t, "list")) return Mentions(u, Inner(t, "list"), ns, out);
  if (Starts(t, "shared")) return Mentions(u, Inner(t, "shared"), ns, out);
  if (Starts(t, "nullable_list")) return Mentions(u, Inner(t, "nullable_list"), ns, out);
  if (Starts(t, "nullable_map")) return Mentions(u, t.substr(9), ns, out);
  if (Starts(t, "map")) return Mentions(u, MapValue(t), ns, out);
  if (const Record* r = u.Find(t, ns)) out.insert(r);
}

// Whether a type is, or is a list or map of, any JSON value.
bool HoldsAny(const std::string& t) {
  if (t == "any") return true;
  if (Starts(t, "list")) return HoldsAny(Inner(t, "list"));
  if (Starts(t, "nullable_list")) return HoldsAny(Inner(t, "nullable_list"));
  if (Starts(t, "nullable_map")) return HoldsAny(t.substr(9));
  if (Starts(t, "map")) return HoldsAny(MapValue(t));
  return false;
}

std::string OrmType(const Universe& u, const std::string& t, const std::string& ns) {
  if (auto it = kScalars.find(t); it != kScalars.end()) return it->second.second;
  if (const Record* r = u.Find(t, ns); r && r->kind == "column_type") return "kColumn";
  return "kOther";
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Fills in `type` from `sql` and `sql` from `type` (rule 3) for the columns of a table.
void Complete(const Universe& u, Record& r) {
  for (auto& f : r.fields) {
    std::string where = r.file + ".yaml: " + r.name + "." + f.name;
    if (!f.type.empty()) CppType(u, f.type, r.ns, where);  // an unknown type is named as such
    // JSON objects have text keys: a map by number is for records held in memory only.
    if (f.type.find("map<uint64,") != std::string::npos && f.json != "-") Fail(where, "a map<uint64,T> field gives json: \"-\"");
    if (!f.stored) {
      if (f.type.empty()) Fail(where, "a field that is not stored gives its type");
      continue;
    }
    std::string sql = Lower(f.sql);
    if (f.type.empty()) {
      if (sql.empty()) Fail(where, "the field gives its type (or, for a column, its sql)");
      std::string head = sql.substr(0, sql.find_first_of("( "));
      bool is_unsigned = sql.find("unsigned") != std::string::npos;
      if (head == "char" || head == "varchar" || head == "text" || head == "tinytext" || head == "mediumtext" ||
          head == "longtext" || head == "date" || head == "time")
        f.type = "string";
      else if (head == "tinyint" || head == "smallint" || head == "mediumint" || head == "int" || head == "integer" ||
               head == "bigint")
        f.type = is_unsigned ? "uint64" : "int64";
      else if (head == "double" || head == "float" || head == "decimal" || head == "numeric" || head == "real")
        f.type = "double";
      else if (head == "datetime" || head == "timestamp")
        f.type = "DateTime";
      else
        Fail(where, "give the type of a " + sql + " column");
    }
    std::string ot = OrmType(u, f.type, r.ns);
    if (ot == "kOther" && r.kind == "table") Fail(where, "a column holds a scalar, DateTime or a JSON-valued column type (give stored: false for others)");
    if (ot == "kOther") { f.stored = false; continue; }
    if (sql.empty()) {
      static const std::map<std::string, std::string> by_type = {
          {"string", "varchar(128)"}, {"int64", "bigint"},   {"uint64", "bigint unsigned"}, {"double", "double"},
          {"DateTime", "datetime"},   {"bool", "tinyint(1)"}, {"int32", "int"},             {"uint32", "int unsigned"},
          {"int16", "smallint"},      {"uint16", "smallint unsigned"}, {"int8", "tinyint"}, {"uint8", "tinyint unsigned"}};
      if (ot == "kColumn") f.sql = "json";
      else f.sql = by_type.at(f.type);
    } else if (sql == "int" && f.type == "int64") {
      f.sql = "bigint";
    }
  }
}

// ---- output helpers ----

std::string Q(const std::string& s) {  // a C++ string literal
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c == '\n') out += "\\n";
    else if (c < 0x20) { char b[8]; std::snprintf(b, sizeof b, "\\x%02x", c); out += b; }
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

bool WriteIfChanged(const fs::path& p, const std::string& text) {
  std::ifstream in(p, std::ios::binary);
  if (in) {
    std::stringstream old;
    old << in.rdbuf();
    if (old.str() == text) return false;
  }
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return true;
}

// A field as it is seen from the outer record: embedded fields are flattened in
// place, and a key or column of the outer record shadows an embedded one.
struct Flat {
  const Field* f;
  std::string access;  // expression below `r.`: "Name" or "TimeField::CreatedAt"
  bool embedded;
  std::string ns;  // namespace of the record that declares the field: its type names resolve there
};

void Flatten(const Universe& u, const Record& r, const std::string& qual, std::vector<Flat>& out, bool embedded) {
  for (const auto& f : r.fields) {
    if (f.embed) {
      const Record* e = u.Find(f.type, r.ns);
      if (!e) Fail(r.name + "." + f.name, "embedded record " + f.type + " is not declared");
      Flatten(u, *e, "::" + e->ns + "::" + e->name + "::", out, true);
    } else {
      out.push_back({&f, (embedded ? qual : "") + f.name, embedded, r.ns});
    }
  }
}

std::string JsonKey(const Record& r, const Field& f) {
  if (f.json == "-") return "";
  if (!f.json.empty()) return f.json;
  return r.json_keys == "fields" ? f.name : f.column;
}

struct Gen {
  const Universe& u;
  const File& file;
  const std::string& prefix;

  // A record named by a field of `from`.
  const Record& Rec(const std::string& name, const Record& from) const {
    const Record* r = u.Find(name, from.ns);
    if (!r) Fail(from.name, "record " + name + " is not declared");
    return *r;
  }

  // The JSON fields of a record in order, shadowed keys removed.
  std::vector<std::pair<Flat, std::string>> JsonFields(const Record& r) const {
    std::vector<std::pair<Flat, std::string>> out;
    std::set<std::string> own;
    for (const auto& f : r.fields) if (!f.embed) { auto k = JsonKey(r, f); if (!k.empty()) own.insert(k); }
    std::function<void(const Record&, const std::string&, bool)> walk = [&](const Record& rec, const std::string& qual, bool emb) {
      for (const auto& f : rec.fields) {
        if (f.embed) {
          const Record& e = Rec(f.type, rec);
          walk(e, "::" + e.ns + "::" + e.name + "::", true);
          continue;
        }
        std::string k = JsonKey(rec, f);
        if (k.empty()) continue;
        if (emb && own.count(k)) continue;
        bool dup = false;
        for (auto& e : out) if (e.second == k) dup = true;
        if (dup) continue;
        out.push_back({Flat{&f, (emb ? qual : "") + f.name, emb, rec.ns}, k});
      }
    };
    walk(r, "", false);
    return out;
  }

  std::string Header() {
    std::ostringstream h;
    h << "// Generated by schemagen from schema/" << file.rel << ".yaml; do not edit.\n#pragma once\n\n"
      << "#include <boost/describe/class.hpp>\n\n"
      << "#include <cstdint>\n#include <map>\n#include <optional>\n#include <string>\n#include <string_view>\n#include <vector>\n\n"
      << "#include <boost/json/fwd.hpp>\n";
    // A field that holds any JSON value needs the complete type; the others do with its name.
    bool any = false;
    for (const auto& r : file.records)
      for (const auto& f : r.fields) any = any || HoldsAny(f.type);
    if (any) h << "#include <boost/json/value.hpp>\n";
    h << "\n#include \"orm/json_array.hpp\"\n#include \"orm/meta.hpp\"\n";
    bool shared = false;
    for (const auto& r : file.records)
      for (const auto& f : r.fields) shared = shared || f.type.find("shared<") != std::string::npos;
    if (shared) h << "#include \"orm/shared_record.hpp\"\n";
    h << "#include \"orm/value.hpp\"\n";
    std::set<std::string> files;
    for (const auto& r : file.records) {
      std::set<const Record*> m;
      for (const auto& f : r.fields) Mentions(u, f.type, r.ns, m);
      if (r.kind == "column_type") Mentions(u, r.element, r.ns, m);
      for (const Record* n : m) if (n->file != file.rel) files.insert(n->file);
    }
    for (const auto& f : files) h << "#include \"" << prefix << "/" << f << ".hpp\"\n";
    h << "\nnamespace morvane::binding {\nstruct RecordShape;\n}  // namespace morvane::binding\n";
    h << "\nnamespace " << file.ns << " {\n\n";
    for (const auto& r : file.records) h << "struct " << r.name << ";\n";
    h << "\n";
    for (const Record* r : Ordered()) Struct(h, *r);
    h << "}  // namespace " << file.ns << "\n";
    return h.str();
  }

  // Records in an order where every base, column element and direct member is complete first.
  std::vector<const Record*> Ordered() const {
    std::vector<const Record*> out;
    std::set<std::string> done, busy;
    std::function<void(const Record&)> visit = [&](const Record& r) {
      if (done.count(r.name)) return;
      if (busy.count(r.name)) Fail(r.name, "records contain each other");
      busy.insert(r.name);
      std::vector<std::string> deps;
      if (r.kind == "column_type") deps.push_back(r.element);
      for (const auto& f : r.fields) if (!Starts(f.type, "list") && !Starts(f.type, "nullable_list") && !Starts(f.type, "map") &&
                                     !Starts(f.type, "nullable_map")) deps.push_back(f.type);
      for (const auto& d : deps) {
        const Record* dep = u.Find(d, r.ns);
        if (dep && dep->file == file.rel && dep != &r) visit(*dep);
      }
      busy.erase(r.name);
      done.insert(r.name);
      out.push_back(&r);
    };
    for (const auto& r : file.records) visit(r);
    return out;
  }

  void Struct(std::ostringstream& h, const Record& r) {
    std::string where = file.rel + ": " + r.name;
    if (r.kind == "column_type") {
      std::string elem = CppType(u, r.element, r.ns, where);
      h << "// A JSON-valued column holding a list of " << r.element << ".\n"
        << "struct " << r.name << " : ::morvane::orm::JsonArray<" << elem << "> {\n"
        << "  using JsonArray::JsonArray;\n"
        << "  static constexpr std::string_view MapperDataType() { return " << Q(r.data_type) << "; }\n"
        << "};\n\n";
      return;
    }
    std::vector<std::string> bases;
    for (const auto& f : r.fields) if (f.embed) bases.push_back(CppType(u, f.type, r.ns, where));
    h << "struct " << r.name;
    for (size_t i = 0; i < bases.size(); ++i) h << (i ? ", " : " : ") << bases[i];
    h << " {\n";
    for (const auto& f : r.fields) {
      if (f.embed) continue;
      std::string t = CppType(u, f.type, r.ns, where + "." + f.name);
      std::string init;
      if (kScalars.count(f.type) && f.type != "string" && f.type != "DateTime" && f.type != "any")
        init = f.type == "bool" ? " = false" : " = 0";
      h << "  " << t << " " << f.name << init << ";\n";
    }
    h << "\n  static const ::morvane::orm::RecordMeta& Meta();\n"
      << "  // The record as binding and validation see it.\n"
      << "  static const ::morvane::binding::RecordShape& BindingShape();\n";
    if (r.kind == "table") h << "  static constexpr std::string_view kTable = " << Q(r.table) << ";\n";
    // Column constants: Issue::Col::ProjectId is "project_id".
    h << "  struct Col";
    for (size_t i = 0; i < bases.size(); ++i) h << (i ? ", " : " : ") << bases[i] << "::Col";
    h << " {\n";
    for (const auto& f : r.fields)
      if (!f.embed) h << "    static constexpr std::string_view " << f.name << " = " << Q(f.column) << ";\n";
    h << "  };\n";
    if (r.n)
      h << "  // The column of one of this record's fields: N(&" << r.name << "::ID) is \"id\".\n"
        << "  template <class M, class B>\n  static std::string_view N(M B::*field) { return ::morvane::orm::ColumnOf<"
        << r.name << ">(field); }\n";
    for (const auto& c : r.n_fixed) {
      const Field* hit = nullptr;
      for (const auto& f : r.fields) if (f.column == c) hit = &f;
      if (!hit) Fail(where, "n_fixed names no column " + c);
      h << "  static constexpr std::string_view N" << hit->name << "() { return " << Q(c) << "; }\n";
    }
    if (!r.changeable.empty()) {
      h << "  // The only names that a change through this record may give as the column to change.\n"
        << "  static constexpr std::string_view kChangeable[] = {";
      for (size_t i = 0; i < r.changeable.size(); ++i) h << (i ? ", " : "") << Q(r.changeable[i]);
      h << "};\n  static constexpr bool MayChange(std::string_view name) {\n"
        << "    for (std::string_view c : kChangeable) if (c == name) return true;\n    return false;\n  }\n";
    }
    for (const auto& hk : r.hooks)
      if (hk == "before_create")
        h << "  // Called by the mapper before each insert; written by hand in src/records.\n"
          << "  ::morvane::orm::Error BeforeCreate(::morvane::orm::Session& db);\n";
    // Qualified: a field may carry the record's own name (Avatar.Avatar).
    h << "  bool operator==(const ::" << r.ns << "::" << r.name << "&) const = default;\n};\n";
    h << "BOOST_DESCRIBE_STRUCT(" << r.name << ", (";
    for (size_t i = 0; i < bases.size(); ++i) h << (i ? ", " : "") << bases[i];
    h << "), (";
    bool first = true;
    for (const auto& f : r.fields) if (!f.embed) { h << (first ? "" : ", ") << f.name; first = false; }
    h << "))\n";
    h << "void ToJson(::boost::json::object& out, const " << r.name << "& r, const ::morvane::orm::json::Options& o);\n"
      << "// The same JSON text as ToJson's object serialized, written straight to the writer.\n"
      << "void WriteJson(::morvane::orm::json::Writer& w, const " << r.name << "& r, const ::morvane::orm::json::Options& o);\n"
      << "void FromJson(const ::boost::json::value& in, " << r.name << "& r);\n"
      << "void tag_invoke(::boost::json::value_from_tag, ::boost::json::value& out, const " << r.name << "& r);\n"
      << r.name << " tag_invoke(::boost::json::value_to_tag<" << r.name << ">, const ::boost::json::value& in);\n\n";
  }

  std::string Flags(const Record& r, const Field& f, bool embedded) {
    std::vector<std::string> fl;
    if (f.pk) fl.push_back("kPk");
    if (f.auto_inc) fl.push_back("kAuto");
    if (f.not_null) fl.push_back("kNotNull");
    if (f.unique) fl.push_back("kUnique");
    if (f.has_default) fl.push_back("kHasDefault");
    if (f.default_null) fl.push_back("kDefaultNull");
    if (f.stamp == "created") fl.push_back("kStampCreated");
    if (f.stamp == "updated") fl.push_back("kStampUpdated");
    if (f.stored) fl.push_back("kStored");
    if (f.secret) fl.push_back("kSecret");
    if (f.compressed) fl.push_back("kCompressed");
    if (f.json == "-") fl.push_back("kNoJson");
    if (!f.assoc_record.empty()) fl.push_back("kAssociation");
    if (Starts(f.type, "nullable_list") || Starts(f.type, "nullable_map")) fl.push_back("kNullable");
    if (embedded) fl.push_back("kFromEmbed");
    if (!r.soft_delete.empty() && f.column == r.soft_delete) fl.push_back("kSoftDelete");
    if (fl.empty()) return "0";
    std::string s;
    for (size_t i = 0; i < fl.size(); ++i) s += (i ? " | " : "") + std::string("::morvane::orm::") + fl[i];
    return s;
  }

  std::string Source() {
    std::ostringstream c;
    c << "// Generated by schemagen from schema/" << file.rel << ".yaml; do not edit.\n"
      << "#include \"" << prefix << "/" << file.rel << ".hpp\"\n\n"
      << "#include <boost/json/conversion.hpp>\n#include <boost/json/value.hpp>\n\n"
      << "#include \"model/binding/shape.hpp\"\n#include \"orm/codec.hpp\"\n#include \"orm/json.hpp\"\n\n";
    // The JSON text of the column types' lists is compiled here, once.
    for (const auto& r : file.records)
      if (r.kind == "column_type") {
        std::string e = CppType(u, r.element, r.ns, r.name);
        c << "template std::string morvane::orm::JsonArray<" << e << ">::EncodeItems() const;\n"
          << "template morvane::orm::Error morvane::orm::JsonArray<" << e << ">::DecodeItems(std::string_view);\n";
      }
    c << "\nnamespace " << file.ns << " {\n\n";
    for (const auto& r : file.records) {
      if (r.kind == "column_type") continue;
      Descriptor(c, r);
      Json(c, r);
    }
    c << "}  // namespace " << file.ns << "\n";
    return c.str();
  }

  void Descriptor(std::ostringstream& c, const Record& r) {
    std::string id = r.name;
    std::vector<Flat> flat;
    Flatten(u, r, "", flat, false);
    // Columns of the outer record shadow embedded ones of the same name.
    std::set<std::string> own_cols;
    for (const auto& fl : flat) if (!fl.embedded && fl.f->stored) own_cols.insert(fl.f->column);
    std::map<const Field*, std::string> keys;
    for (auto& [fl, k] : JsonFields(r)) keys[fl.f] = k;
    // Indexes of the record and of its embedded blocks; unnamed ones are
    // named after this table: idx_<table>_<columns>.
    std::vector<Index> indexes;
    std::function<void(const Record&)> collect = [&](const Record& rec) {
      for (const auto& f : rec.fields) if (f.embed) collect(Rec(f.type, rec));
      for (auto ix : rec.indexes) {
        if (ix.name.empty()) {
          ix.name = "idx_" + r.table;
          for (const auto& col : ix.columns) ix.name += "_" + col;
        }
        indexes.push_back(ix);
      }
    };
    collect(r);
    c << "namespace {\n";
    for (size_t i = 0; i < indexes.size(); ++i) {
      c << "constexpr std::string_view k" << id << "Index" << i << "[] = {";
      for (size_t j = 0; j < indexes[i].columns.size(); ++j) c << (j ? ", " : "") << Q(indexes[i].columns[j]);
      c << "};\n";
    }
    std::vector<std::string> uniques, pks;
    for (const auto& fl : flat) {
      if (fl.f->unique && fl.f->stored) uniques.push_back(fl.f->column);
      if (fl.f->pk && fl.f->stored) pks.push_back(fl.f->column);
    }
    for (size_t i = 0; i < uniques.size(); ++i) c << "constexpr std::string_view k" << id << "Unique" << i << "[] = {" << Q(uniques[i]) << "};\n";
    if (!pks.empty()) {
      c << "constexpr std::string_view k" << id << "Pk[] = {";
      for (size_t i = 0; i < pks.size(); ++i) c << (i ? ", " : "") << Q(pks[i]);
      c << "};\n";
    }
    if (!indexes.empty() || !uniques.empty()) {
      c << "constexpr ::morvane::orm::IndexMeta k" << id << "Indexes[] = {\n";
      for (size_t i = 0; i < indexes.size(); ++i)
        c << "    {" << Q(indexes[i].name) << ", k" << id << "Index" << i << ", " << (indexes[i].unique ? "true" : "false") << "},\n";
      for (size_t i = 0; i < uniques.size(); ++i)
        c << "    {" << Q("uni_" + r.table + "_" + uniques[i]) << ", k" << id << "Unique" << i << ", true},\n";
      c << "};\n";
    }
    c << "constexpr ::morvane::orm::FieldMeta k" << id << "Fields[] = {\n";
    std::ostringstream shape_fields;
    int soft = -1, idx = 0;
    for (const auto& fl : flat) {
      const Field& f = *fl.f;
      bool stored = f.stored && !(fl.embedded && own_cols.count(f.column));
      Field copy = f;
      copy.stored = stored;
      // A field of shared records is described and bound as one of the records.
      copy.type = Unshared(f.type);
      std::string key = keys.count(&f) ? keys[&f] : "";
      std::string form = f.form == "-" ? "" : (f.form.empty() ? key : f.form);
      c << "    {" << Q(f.name) << ", " << Q(f.column) << ", " << Q(stored ? f.sql : "") << ", " << Q(key) << ", "
        << Q(form) << ", " << Q(f.binding) << ", " << Q(f.validate) << ", " << Q(f.comment) << ", " << Q(f.def)
        << ", " << Q(copy.type) << ", ::morvane::orm::Type::" << OrmType(u, f.type, fl.ns) << ", " << Flags(r, copy, fl.embedded)
        << ",\n     [](void* p) -> void* { return &static_cast<" << r.name << "*>(p)->" << fl.access << "; }, ";
      if (OrmType(u, f.type, fl.ns) == "kColumn") c << "&::morvane::orm::kCodec<" << CppType(u, f.type, fl.ns, r.name) << ">";
      else c << "nullptr";
      if (!f.assoc_record.empty()) {
        std::string child = CppType(u, f.assoc_record, fl.ns, r.name);
        c << ",\n     []() -> const ::morvane::orm::RecordMeta* { return &" << child << "::Meta(); }, " << Q(f.assoc_fk)
          << ",\n     [](void* l) -> void* { return &static_cast<std::vector<" << child << ">*>(l)->emplace_back(); }"
          << ",\n     [](void* l) -> ::morvane::orm::AssociationList { auto& v = *static_cast<std::vector<" << child
          << ">*>(l); return {v.data(), v.size(), sizeof(" << child << ")}; }";
      }
      c << "},\n";
      if (!f.assoc_record.empty()) {
        // Associations are loaded by the mapper, never bound.
      } else {
        std::string shape_form = form.empty() ? f.name : form;
        shape_fields << "      {" << Q(f.name) << ", " << Q(key.empty() || f.json == "-" ? "-" : key) << ", " << Q(shape_form)
                     << ", " << TypeShapeText(ShapeType(copy, OrmType(u, f.type, fl.ns)), &copy.type, fl.ns) << ", "
                     << Q(f.binding) << ", " << Q(f.validate) << ", false, " << (fl.embedded ? "true" : "false") << "},\n";
      }
      if (stored && !r.soft_delete.empty() && f.column == r.soft_delete) soft = idx;
      ++idx;
    }
    if (flat.empty()) c << "    {},\n";
    c << "};\n}  // namespace\n\n";
    if (!r.soft_delete.empty() && soft < 0) Fail(r.name, "soft_delete names no column " + r.soft_delete);
    std::string kinds = r.kind == "table" ? "kTable" : r.kind == "value" ? "kValue" : r.kind == "request" ? "kRequest" : "kResponse";
    c << "const ::morvane::orm::RecordMeta& " << r.name << "::Meta() {\n"
      << "  static constexpr ::morvane::orm::RecordMeta meta{" << Q(r.name) << ", ::morvane::orm::Kind::" << kinds
      << ", " << Q(r.table) << ", " << (flat.empty() ? "{}" : "k" + id + "Fields") << ", "
      << ((!indexes.empty() || !uniques.empty()) ? "k" + id + "Indexes" : "{}") << ", "
      << (pks.empty() ? "{}" : "k" + id + "Pk") << ", "
      << (soft >= 0 ? "&k" + id + "Fields[" + std::to_string(soft) + "]" : "nullptr") << ", " << Q(r.soft_delete) << ", ";
    bool hook = std::find(r.hooks.begin(), r.hooks.end(), "before_create") != r.hooks.end();
    if (hook)
      c << "[](void* p, ::morvane::orm::Session& db) { return static_cast<" << r.name << "*>(p)->BeforeCreate(db); }";
    else
      c << "nullptr";
    c << "};\n  return meta;\n}\n\n";
    c << "const ::morvane::binding::RecordShape& " << r.name << "::BindingShape() {\n"
      << "  using ::morvane::binding::Kind;\n"
      << "  static const ::morvane::binding::RecordShape shape{" << Q(r.name) << ", {\n"
      << shape_fields.str() << "  }};\n  return shape;\n}\n\n";
  }

  // The shape of a field's type as binding reads it: the declared type by
  // binding's own rule, else the kind of the field's mapper type.
  static morvane::binding::TypeShape ShapeType(const Field& f, const std::string& orm_type) {
    using morvane::binding::Kind;
    morvane::binding::TypeShape t;
    std::string error;
    if (!f.type.empty() && morvane::binding::ParseTypeName(f.type, t, error)) return t;
    static const std::map<std::string, std::pair<Kind, int>> by_orm = {
        {"kInt8", {Kind::Int, 8}},    {"kInt16", {Kind::Int, 16}},   {"kInt32", {Kind::Int, 32}},
        {"kInt64", {Kind::Int, 64}},  {"kUInt8", {Kind::Uint, 8}},   {"kUInt16", {Kind::Uint, 16}},
        {"kUInt32", {Kind::Uint, 32}}, {"kUInt64", {Kind::Uint, 64}}, {"kDouble", {Kind::Float, 64}},
        {"kBool", {Kind::Bool, 64}},  {"kString", {Kind::Text, 64}}, {"kDateTime", {Kind::Text, 64}}};
    t = {};
    auto it = by_orm.find(orm_type);
    t.kind = it == by_orm.end() ? Kind::Any : it->second.first;
    t.bits = it == by_orm.end() ? 64 : it->second.second;
    return t;
  }

  // The C++ initializer of a type shape. `declared` is the declared type whose
  // C++ type the shape stands for (null when none): it names the records that
  // the shape's Record types are, looked up on first use so that records may
  // refer to themselves.
  std::string TypeShapeText(const morvane::binding::TypeShape& s, const std::string* declared, const std::string& ns) const {
    static const char* const kKinds[] = {"Text", "Int", "Uint", "Float", "Bool", "List", "Map", "Any", "Record"};
    std::string lookup = "nullptr", inner, inner_ns = ns;
    bool has_inner = false;
    if (declared != nullptr && !kScalars.count(*declared)) {
      const std::string& t = *declared;
      const Record* rec = u.Find(t, ns);
      if (rec && rec->kind == "column_type") {
        inner = rec->element, inner_ns = rec->ns, has_inner = true;
      } else if (Starts(t, "list")) {
        inner = Inner(t, "list"), has_inner = true;
      } else if (Starts(t, "nullable_list")) {
        inner = Inner(t, "nullable_list"), has_inner = true;
      } else if (Starts(t, "map")) {
        std::string in = Inner(t, "map");
        if (in.substr(0, in.find(',')) == "string") inner = MapValue(t), has_inner = true;
      } else if (rec && s.kind == morvane::binding::Kind::Record) {
        lookup = "[]() -> const ::morvane::binding::RecordShape* { return &::" + rec->ns + "::" + rec->name +
                 "::BindingShape(); }";
      }
    }
    std::string elements;
    for (const auto& e : s.element)
      elements += (elements.empty() ? "" : ", ") + TypeShapeText(e, has_inner ? &inner : nullptr, inner_ns);
    return "{Kind::" + std::string(kKinds[static_cast<int>(s.kind)]) + ", " + std::to_string(s.bits) + ", " +
           (s.nullable ? "true" : "false") + ", {" + elements + "}, nullptr, " + lookup + ", " + Q(s.record_name) + "}";
  }

  // The body of a record's WriteJson. The constant text of the object ('{',
  // the keys with their quotes, colons and commas, '}') goes out as literals
  // between the values, through the writer's cursor: a run of members whose
  // values have a bounded text (numbers, bools, dates) is written after one
  // room check for the whole run, and every other value (strings, lists,
  // records) is written by the writer, which makes room for the run after it.
  // Members left out when empty make the comma before the next key a
  // question of the moment: they, a member that follows them before any
  // other, and members whose keys need an escape, are written by the writer
  // with its own separators.
  void WriteJsonBody(std::ostringstream& c, const std::vector<std::pair<Flat, std::string>>& fields) const {
    static const std::set<std::string> kBounded = {"bool",  "int8",   "int16",  "int32",  "int64",
                                                   "uint8", "uint16", "uint32", "uint64", "DateTime"};
    enum class Members { kNone, kSome, kMaybe };
    Members members = Members::kNone;
    bool cursor = true;
    std::string pending = "{";
    // The statements, with the room of each run written in at its end.
    std::vector<std::string> lines;
    size_t run_line = 0;
    size_t run_text = 0;
    std::map<std::string, int> run_values;  // C++ type: values of the run
    auto start_run = [&](const std::string& statement) {
      run_line = lines.size();
      lines.push_back(statement);
      run_text = 0;
      run_values.clear();
    };
    auto flush = [&] {
      if (pending.empty()) return;
      lines.push_back("  p = j::PutText(p, " + Q(pending) + ");\n");
      run_text += pending.size();
      pending.clear();
    };
    auto end_run = [&] {
      flush();
      std::string room = std::to_string(run_text);
      for (const auto& [type, count] : run_values)
        room += " + " + (count > 1 ? std::to_string(count) + " * " : "") + "j::kRoom<" + type + ">";
      auto& line = lines[run_line];
      line.replace(line.find("@ROOM@"), 6, room);
    };
    start_run("  char* p = w.Start(@ROOM@);\n");
    for (const auto& [fl, key] : fields) {
      const Field& f = *fl.f;
      std::string acc = "r." + fl.access;
      std::string val = acc;
      if (f.secret) val = "o.secrets ? " + acc + " : decltype(" + acc + "){}";
      // Keys that need a JSON escape (none so far) are written by the writer.
      bool plain = std::all_of(key.begin(), key.end(), [](unsigned char ch) {
        return ch >= 0x20 && ch != '"' && ch != '\\';
      });
      std::string quoted = "\"" + key + "\":";
      if (f.omit_empty || members == Members::kMaybe || !plain) {
        if (cursor) {
          end_run();
          lines.push_back(members == Members::kNone ? "  w.Seek(p);\n" : "  w.Close(p);\n");
          cursor = false;
        }
        std::string member = plain ? "j::QuotedMember(w, " + Q(quoted) : "j::Member(w, " + Q(key);
        lines.push_back(std::string(f.omit_empty ? "  if (!j::IsZero(" + acc + ")) " : "  ") + member + ", " + val +
                        ", o);\n");
        members = f.omit_empty && members != Members::kSome ? Members::kMaybe : Members::kSome;
        continue;
      }
      if (!cursor) {
        start_run("  p = w.Reserve(@ROOM@);\n");
        cursor = true;
      }
      pending += (members == Members::kSome ? "," : "") + quoted;
      members = Members::kSome;
      if (kBounded.count(f.type)) {
        flush();
        lines.push_back("  p = j::PutAt(p, " + val + ");\n");
        ++run_values[kScalars.at(f.type).first];
      } else {
        end_run();
        start_run("  p = j::Then(w, p, " + val + ", o, @ROOM@);\n");
      }
    }
    if (cursor) {
      pending += "}";
      end_run();
      lines.push_back("  w.Close(p);\n");
    } else {
      lines.push_back("  w.EndObject();\n");
    }
    for (const auto& line : lines) c << line;
  }

  void Json(std::ostringstream& c, const Record& r) {
    auto fields = JsonFields(r);
    c << "void ToJson(::boost::json::object& out, const " << r.name << "& r, const ::morvane::orm::json::Options& o) {\n"
      << "  (void)o;\n  (void)r;\n  out.reserve(out.size() + " << fields.size() << ");\n";
    for (const auto& [fl, key] : fields) {
      std::string acc = "r." + fl.access;
      std::string val = "::morvane::orm::json::Put(" + acc + ", o)";
      if (fl.f->secret) val = "(o.secrets ? " + val + " : ::morvane::orm::json::Put(decltype(" + acc + "){}, o))";
      if (fl.f->omit_empty) c << "  if (!::morvane::orm::json::IsZero(" << acc << ")) ";
      else c << "  ";
      c << "out[" << Q(key) << "] = " << val << ";\n";
    }
    c << "}\n\n"
      << "void WriteJson(::morvane::orm::json::Writer& w, const " << r.name << "& r, const ::morvane::orm::json::Options& o) {\n"
      << "  namespace j = ::morvane::orm::json;\n  (void)o;\n  (void)r;\n";
    WriteJsonBody(c, fields);
    c << "}\n\n"
      << "void FromJson(const ::boost::json::value& in, " << r.name << "& r) {\n"
      << "  if (!in.is_object()) ::morvane::orm::json::Mismatch(\"object\", in);\n"
      << "  const auto& obj = in.get_object();\n  (void)obj;\n  (void)r;\n";
    for (const auto& [fl, key] : fields)
      c << "  if (auto* v = obj.if_contains(" << Q(key) << ")) ::morvane::orm::json::Get(*v, r." << fl.access << ");\n";
    c << "}\n\n"
      << "void tag_invoke(::boost::json::value_from_tag, ::boost::json::value& out, const " << r.name << "& r) {\n"
      << "  ToJson(out.emplace_object(), r, {});\n}\n\n"
      << r.name << " tag_invoke(::boost::json::value_to_tag<" << r.name << ">, const ::boost::json::value& in) {\n"
      << "  " << r.name << " r;\n  FromJson(in, r);\n  return r;\n}\n\n";
  }
};

}  // namespace

int main(int argc, char** argv) {
  try {
    fs::path root, out;
    std::string prefix = "records", ns = "morvane::model";
    std::vector<fs::path> inputs;
    bool require_area = false;
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
        return argv[++i];
      };
      if (a == "--root") root = next();
      else if (a == "--out") out = next();
      else if (a == "--prefix") prefix = next();
      else if (a == "--namespace") ns = next();
      else if (a == "--require-area") require_area = true;
      else inputs.emplace_back(a);
    }
    if (root.empty() || out.empty()) throw std::runtime_error("usage: schemagen --root DIR --out DIR [--prefix P] [--namespace NS] [--require-area] FILE...");
    std::sort(inputs.begin(), inputs.end());
    std::vector<File> files;
    for (const auto& p : inputs) files.push_back(Load(root, p, ns, require_area));
    Universe u;
    for (auto& f : files)
      for (auto& r : f.records) {
        std::string qualified = f.ns + "::" + r.name;
        if (u.records.count(qualified)) Fail(f.rel, "record " + qualified + " is declared twice");
        u.records[qualified] = &r;
      }
    for (auto& f : files) for (auto& r : f.records) Complete(u, r);
    std::ostringstream all_h, all_c;
    all_h << "// Generated by schemagen; do not edit.\n#pragma once\n\n#include <span>\n\n#include \"orm/meta.hpp\"\n";
    for (const auto& f : files) all_h << "#include \"" << prefix << "/" << f.rel << ".hpp\"\n";
    all_h << "\n#include <type_traits>\n\nnamespace " << ns << " {\n\n// Every record with a table, in the order of the declaration files.\n"
          << "std::span<const ::morvane::orm::RecordMeta* const> AllTables();\n\n"
          << "// Calls f(std::type_identity<R>{}, \"name\") for every record with a JSON form\n"
          << "// (all but the column types), in the order of the declaration files.\n"
          << "template <class F>\nvoid ForEachJsonRecord(F&& f) {\n";
    for (const auto& f : files)
      for (const auto& r : f.records)
        if (r.kind != "column_type")
          all_h << "  f(std::type_identity<::" << f.ns << "::" << r.name << ">{}, " << Q(f.ns + "::" + r.name) << ");\n";
    all_h << "}\n\n}  // namespace " << ns << "\n";
    all_c << "// Generated by schemagen; do not edit.\n#include \"" << prefix << "/all.hpp\"\n\nnamespace " << ns
          << " {\n\nstd::span<const ::morvane::orm::RecordMeta* const> AllTables() {\n"
          << "  static const ::morvane::orm::RecordMeta* const tables[] = {\n";
    size_t n = 0;
    for (const auto& f : files)
      for (const auto& r : f.records)
        if (r.kind == "table") { all_c << "      &::" << f.ns << "::" << r.name << "::Meta(),\n"; ++n; }
    if (n == 0) all_c << "      nullptr,\n";
    all_c << "  };\n  return {tables, " << n << "};\n}\n\n}  // namespace " << ns << "\n";
    for (const auto& f : files) {
      Gen g{u, f, prefix};
      WriteIfChanged(out / prefix / (f.rel + ".hpp"), g.Header());
      WriteIfChanged(out / prefix / (f.rel + ".cpp"), g.Source());
    }
    WriteIfChanged(out / prefix / "all.hpp", all_h.str());
    WriteIfChanged(out / prefix / "all.cpp", all_c.str());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "schemagen: " << e.what() << "\n";
    return 1;
  }
}
