/*
 * Fills the server's configuration in layers and ends the process when the file can't be used or a
 * required key is missing. InitConfig picks the file, decodes it into GlobalConfig, loads .env
 * into the environment and then lets environment variables override single fields, so the order of
 * these calls decides which source wins. Decoding is one loop over a table of keys and field
 * pointers, with a reader per format (YAML, TOML, JSON) that finds nodes and converts them. The
 * timeout functions at the end read GlobalConfig afresh on each call.
 */
#include "global/config.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <toml++/toml.h>
#include <variant>

#include "global/paths.hpp"

namespace morvane {

// ---- connection text -------------------------------------------------------

std::string Mysql::Dsn() const {
  return Username + ":" + Password + "@tcp(" + Path + ")/" + DbName + "?" + Config;
}

// Keeps the slash but names no database, so connecting with it doesn't depend on the configured
// database existing.
std::string Mysql::DsnWithoutDb() const {
  return Username + ":" + Password + "@tcp(" + Path + ")/?" + Config;
}

// The password is replaced by six stars whatever its length, so the text doesn't give the length
// away. User name, address and options stay readable.
std::string Mysql::MaskedDsn(bool with_db) const {
  return Username + ":******@tcp(" + Path + ")/" + (with_db ? DbName : std::string()) + "?" + Config;
}

namespace {

// ---- the key table -----------------------------------------------------------

using Slot = std::variant<std::string*, int64_t*, bool*, double*, std::vector<std::string>*>;

// The slot points straight at a field of the Server being filled, and its pointer type decides
// which conversion of the reader is used.
struct Key {
  const char* section;
  const char* name;
  Slot slot;
  const char* json_name = nullptr;  // when JSON names the key differently
};

// The pointers lead into c, so the table must not outlive it. A new setting needs a row here to be
// read from the file; import_no is the exception, because Decode handles it on its own.
std::vector<Key> Keys(Server& c) {
  auto& s = c.System;
  auto& m = c.Mysql;
  auto& l = c.AppLog;
  return {
      {"system", "domain", &s.Domain},
      {"system", "version", &s.Version},
      {"system", "env", &s.Env},
      {"system", "port", &s.Port},
      {"system", "db_type", &s.DbType},
      {"system", "session_type", &s.SessionType},
      {"system", "use_multipoint", &s.UseMultipoint},
      {"system", "enable_cache", &s.EnableCache},
      {"system", "encrypt_key", &s.EncryptKey},
      {"system", "allow_all_origin", &s.AllowAllOrigins},
      {"system", "allow_origins", &s.AllowOrigins},
      {"system", "log_operation_record", &s.LogOperationRecord},
      {"system", "trusted_proxies", &s.TrustedProxies},
      {"system", "dev_admin_password", &s.DevAdminPassword},
      {"ssl", "enable_ssl", &c.SSL.EnableSSL},
      {"ssl", "ssl_pem", &c.SSL.SSLPem},
      {"ssl", "ssl_key", &c.SSL.SSLKey},
      {"ssl", "is_development", &c.SSL.IsDevelopment},
      {"mysql", "path", &m.Path},
      {"mysql", "config", &m.Config},
      {"mysql", "dbname", &m.DbName},
      {"mysql", "username", &m.Username},
      {"mysql", "password", &m.Password},
      {"mysql", "max_idle_conns", &m.MaxIdleConns},
      {"mysql", "max_open_conns", &m.MaxOpenConns},
      {"mysql", "log_mode", &m.LogMode},
      {"mysql", "log_app", &m.LogApp},
      {"mysql", "slow_threshold", &m.SlowThreshold},
      {"mysql", "version", &m.Version},
      {"mysql", "wait_seconds", &m.WaitSeconds},
      {"report_db", "username", &c.ReportDb.Username},
      {"report_db", "password", &c.ReportDb.Password},
      {"report_db", "max_statement_time", &c.ReportDb.MaxStatementTime},
      {"report_db", "max_rows", &c.ReportDb.MaxRows},
      {"redis", "db", &c.Redis.DB},
      {"redis", "addr", &c.Redis.Addr},
      {"redis", "password", &c.Redis.Password},
      {"redis", "gc_rate", &c.Redis.GcRate},
      {"worker", "activity", &c.Worker.Activity},
      {"worker", "notify", &c.Worker.Notify},
      {"worker", "rule", &c.Worker.Rule},
      {"worker", "webhook", &c.Worker.Webhook},
      {"worker", "rule_allow_private_hosts", &c.Worker.RuleAllowPrivateHosts},
      {"captcha", "key_long", &c.Captcha.KeyLong},
      {"captcha", "img_width", &c.Captcha.ImgWidth},
      {"captcha", "img_height", &c.Captcha.ImgHeight},
      {"jwt", "signing_key", &c.JWT.SigningKey},
      {"jwt", "expires_time", &c.JWT.ExpiresTime},
      {"jwt", "buffer_time", &c.JWT.BufferTime},
      {"app_log", "level", &l.Level},
      {"app_log", "format", &l.Format},
      {"app_log", "prefix", &l.Prefix},
      {"app_log", "director", &l.Director},
      {"app_log", "link_name", &l.LinkName},
      {"app_log", "show_line", &l.ShowLine},
      {"app_log", "encode_level", &l.EncodeLevel},
      {"app_log", "stacktrace_key", &l.StacktraceKey},
      {"app_log", "log_in_console", &l.LogInConsole},
      {"access_policy", "model_path", &c.AccessPolicy.ModelPath},
      {"access_policy", "policy_path", &c.AccessPolicy.PolicyPath, "policy"},
      {"session", "path", &c.Session.Path},
      {"session", "domain", &c.Session.DoMain},
      {"session", "max_age", &c.Session.MaxAge},
      {"session", "secure", &c.Session.Secure},
      {"local", "path", &c.Local.Path},
      {"mcp", "transport_type", &c.Mcp.TransportType},
      {"mcp", "port", &c.Mcp.Port},
      {"mcp", "host", &c.Mcp.Host},
      {"text2image", "mj_base_url", &c.Text2Image.MjBaseUrl},
      {"text2image", "mj_api_key", &c.Text2Image.MjApiKey},
      {"text2image", "allow_private_hosts", &c.Text2Image.AllowPrivateHosts},
      {"outside", "connect_timeout", &c.Outside.ConnectTimeout},
      {"outside", "timeout", &c.Outside.Timeout},
  };
}

// Errors use this name for every format, so a wrong value under access_policy.policy in JSON is
// reported as access_policy.policy_path.
std::string KeyName(const Key& k) { return std::string(k.section) + "." + k.name; }

// Joins several lambdas into one callable, so that std::visit picks the lambda by the slot's
// pointer type. A slot type without a matching lambda doesn't compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// ---- decoding --------------------------------------------------------------------

// One reader per format. Find gives the node of section.key, when there is one;
// the value readers give nothing for a node of another type.
struct YamlReader {
  using Node = YAML::Node;
  YAML::Node root;

  // An empty document loads as null and is accepted as one that configures nothing; a list or a
  // bare scalar at the top is refused.
  explicit YamlReader(const std::string& text) : root(YAML::Load(text)) {
    if (root && !root.IsNull() && !root.IsMap()) throw std::runtime_error("the document is not a mapping");
  }
  std::optional<Node> Find(const char* section, const char* key) const {
    if (!root || !root.IsMap()) return std::nullopt;
    YAML::Node s = root[section];
    if (!s || !s.IsMap()) return std::nullopt;
    YAML::Node n = s[key];
    // A key written without a value is null and counts as absent, so it keeps the field's present
    // value instead of failing as a wrong type.
    if (!n || n.IsNull()) return std::nullopt;
    return n;
  }
  template <class T>
  static std::optional<T> As(const Node& n) {
    // The library reports a failed conversion by throwing. Turning that into an empty result lets
    // Decode raise its own error with the name of the key.
    try {
      return n.as<T>();
    } catch (const YAML::Exception&) {
      return std::nullopt;
    }
  }
  // An unquoted 12345 is a YAML scalar and is taken as text here, while the TOML and JSON readers
  // insist on a string value. The scalar test keeps lists and mappings out.
  static std::optional<std::string> Text(const Node& n) { return n.IsScalar() ? As<std::string>(n) : std::nullopt; }
  static std::optional<int64_t> Int(const Node& n) { return As<int64_t>(n); }
  static std::optional<bool> Flag(const Node& n) { return As<bool>(n); }
  static std::optional<double> Real(const Node& n) { return As<double>(n); }
  static std::optional<std::vector<std::string>> Texts(const Node& n) { return As<std::vector<std::string>>(n); }
  // An absent key gives an empty map, but one that can't be converted gives no map at all; Decode
  // treats only the second as an error.
  std::optional<std::map<std::string, std::string>> TextMap(const char* key) const {
    if (!root || !root.IsMap() || !root[key]) return std::map<std::string, std::string>{};
    return As<std::map<std::string, std::string>>(root[key]);
  }
};

struct TomlReader {
  using Node = const toml::node*;
  toml::table root;

  explicit TomlReader(const std::string& text) : root(toml::parse(text)) {}
  std::optional<Node> Find(const char* section, const char* key) const {
    // Lookups on a missing section yield an empty view rather than an error, so the chain needs no
    // check between its two steps and ends in a null node.
    const toml::node* n = root[section][key].node();
    if (n == nullptr) return std::nullopt;
    return n;
  }
  static std::optional<std::string> Text(Node n) { return n->is_string() ? n->value<std::string>() : std::nullopt; }
  static std::optional<int64_t> Int(Node n) { return n->is_integer() ? n->value<int64_t>() : std::nullopt; }
  static std::optional<bool> Flag(Node n) { return n->is_boolean() ? n->value<bool>() : std::nullopt; }
  // Integers pass as well, so a timeout written as 5 fills a floating-point field just as 5.0
  // does.
  static std::optional<double> Real(Node n) { return n->is_number() ? n->value<double>() : std::nullopt; }
  static std::optional<std::vector<std::string>> Texts(Node n) {
    const toml::array* arr = n->as_array();
    if (arr == nullptr) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *arr) {
      // One item of another type rejects the whole list, so a setting is never filled with part of
      // its items.
      if (!item.is_string()) return std::nullopt;
      out.push_back(*item.value<std::string>());
    }
    return out;
  }
  std::optional<std::map<std::string, std::string>> TextMap(const char* key) const {
    std::map<std::string, std::string> out;
    const toml::table* t = root[key].as_table();
    if (t == nullptr) return out;
    for (const auto& [k, v] : *t) {
      if (!v.is_string()) return std::nullopt;
      out[std::string(k.str())] = *v.value<std::string>();
    }
    return out;
  }
};

struct JsonReader {
  using Node = const boost::json::value*;
  boost::json::value root;

  explicit JsonReader(const std::string& text) : root(boost::json::parse(text)) {
    if (!root.is_null() && !root.is_object()) throw std::runtime_error("the document is not an object");
  }
  const boost::json::object* Object(const boost::json::value* v) const {
    return v != nullptr && v->is_object() ? &v->as_object() : nullptr;
  }
  std::optional<Node> Find(const char* section, const char* key) const {
    const boost::json::object* s = root.is_object() ? Object(root.as_object().if_contains(section)) : nullptr;
    const boost::json::value* v = s ? s->if_contains(key) : nullptr;
    if (v == nullptr || v->is_null()) return std::nullopt;
    return v;
  }
  static std::optional<std::string> Text(Node v) {
    return v->is_string() ? std::optional<std::string>(std::string(v->as_string())) : std::nullopt;
  }
  // The value must be stored as an integer: 8080 is accepted, but 8080.0 is a double and is
  // refused. An unsigned value above INT64_MAX is refused too, since the cast would change it.
  static std::optional<int64_t> Int(Node v) {
    if (v->is_int64()) return v->as_int64();
    if (v->is_uint64() && v->as_uint64() <= INT64_MAX) return static_cast<int64_t>(v->as_uint64());
    return std::nullopt;
  }
  static std::optional<bool> Flag(Node v) { return v->is_bool() ? std::optional<bool>(v->as_bool()) : std::nullopt; }
  static std::optional<double> Real(Node v) {
    return v->is_number() ? std::optional<double>(v->to_number<double>()) : std::nullopt;
  }
  static std::optional<std::vector<std::string>> Texts(Node v) {
    if (!v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : v->as_array()) {
      if (!item.is_string()) return std::nullopt;
      out.emplace_back(item.as_string());
    }
    return out;
  }
  std::optional<std::map<std::string, std::string>> TextMap(const char* key) const {
    std::map<std::string, std::string> out;
    const boost::json::object* m = root.is_object() ? Object(root.as_object().if_contains(key)) : nullptr;
    if (m == nullptr) return out;
    for (const auto& item : *m) {
      if (!item.value().is_string()) return std::nullopt;
      out[std::string(item.key())] = std::string(item.value().as_string());
    }
    return out;
  }
};

// Without a value the target stays as it was, and the false result is what makes Decode throw.
template <class T>
bool Assign(T* target, std::optional<T> value) {
  if (!value) return false;
  *target = std::move(*value);
  return true;
}

// Writes every key that the document has into cfg; a value of the wrong type
// fails the whole decoding.
template <class Reader>
void Decode(const Reader& reader, Server& cfg, bool json) {
  using R = Reader;
  // A key that the reader doesn't find keeps what cfg already holds, which is how defaults
  // survive. When a later key throws, the fields written before it stay written, so cfg is partly
  // filled and the caller must not go on with it.
  for (const Key& k : Keys(cfg)) {
    auto node = reader.Find(k.section, json && k.json_name ? k.json_name : k.name);
    if (!node) continue;
    bool ok = std::visit(Overloaded{
                             [&](std::string* p) { return Assign(p, R::Text(*node)); },
                             [&](int64_t* p) { return Assign(p, R::Int(*node)); },
                             [&](bool* p) { return Assign(p, R::Flag(*node)); },
                             [&](double* p) { return Assign(p, R::Real(*node)); },
                             [&](std::vector<std::string>* p) { return Assign(p, R::Texts(*node)); },
                         },
                         k.slot);
    if (!ok) throw std::runtime_error(KeyName(k) + ": the value has the wrong type");
  }
  auto import_no = reader.TextMap("import_no");
  if (!import_no) throw std::runtime_error("import_no: the values must be texts");
  // Entries are merged by language: those in the document replace or add to the ones in cfg, and
  // other languages stay.
  for (auto& [language, text] : *import_no) cfg.ImportNo[language] = text;
}

// The file types that the configuration reader accepts; only json, toml and
// yaml configure anything, the others are taken as they are.
bool AcceptedType(const std::string& ext, const std::string& text, std::string& error) {
  static const char* const kAccepted[] = {"json", "toml", "yaml", "yml", "properties", "props",
                                          "prop", "hcl",  "dotenv", "env", "ini"};
  bool known = false;
  for (const char* a : kAccepted) known = known || ext == a;
  if (!known) {
    error = "Unsupported Config Type \"" + ext + "\"";
    return false;
  }
  try {
    // A yml file sets no fields, but its syntax is still checked, so broken text is refused.
    if (ext == "yml") YAML::Load(text);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

// ---- overrides -------------------------------------------------------------------

bool ParseInt(const std::string& text, int64_t& out, std::string& error) {
  // strtoll sets errno on overflow but doesn't clear it on success, so an old ERANGE would
  // otherwise make a good number look out of range.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  bool digits = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                                  ((text[0] == '+' || text[0] == '-') && text.size() > 1 &&
                                   std::isdigit(static_cast<unsigned char>(text[1]))));
  // The first-character test refuses the leading blanks that strtoll would skip, and the end test
  // refuses trailing text: "-5" and "+5" pass, while " 5", "-" and "12a" are invalid syntax. In
  // each failing case out is left alone.
  if (!digits || *end != '\0') {
    error = "parsing \"" + text + "\": invalid syntax";
    return false;
  }
  if (errno == ERANGE) {
    error = "parsing \"" + text + "\": value out of range";
    return false;
  }
  out = v;
  return true;
}

// Only these exact spellings count: "True" and "t" are true, but "yes" or "tRUE" is an error and
// leaves out unchanged.
bool ParseFlag(const std::string& text, bool& out, std::string& error) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue)
    if (text == t) return out = true, true;
  for (const char* f : kFalse)
    if (text == f) return out = false, true;
  error = "parsing \"" + text + "\": invalid syntax";
  return false;
}

// Strips the carriage return too, so lines of a file with Windows line ends lose it after getline
// has removed the newline. Text of blanks alone becomes empty.
std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

// A -c option comes before MORVANE_CONFIG, and that before config.yaml in the project directory.
// Both "-c=a.toml" and "-c a.toml" choose a.toml; a final "-c" with nothing after it is passed
// over.
ConfigChoice ChooseConfigPath(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("-c=", 0) == 0) {
      if (!a.substr(3).empty()) return {a.substr(3), ConfigChoice::Source::kOption};
      // An option with an empty value ends the search, so a later -c isn't looked at and the
      // choice falls to the environment or the default.
      break;
    }
    if (a == "-c" && i + 1 < args.size()) {
      if (!args[i + 1].empty()) return {args[i + 1], ConfigChoice::Source::kOption};
      break;
    }
  }
  const char* env = std::getenv("MORVANE_CONFIG");
  if (env != nullptr && *env != '\0') return {env, ConfigChoice::Source::kEnvironment};
  return {GetProjectDir() + "config.yaml", ConfigChoice::Source::kDefault};
}

// Status 0 is success, 1 a file that can't be read or decoded, and 2 an extension that isn't
// accepted or a yml file that doesn't parse. The extension is checked after decoding, so out may
// already hold values when 2 is returned.
ConfigResult DecodeConfigFile(const std::string& path, Server& out) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  // With an empty file this sets the fail bit of buffer, not of in, so the check below lets it
  // pass as empty text. YAML and TOML accept that text, JSON parsing fails on it.
  if (in) buffer << in.rdbuf();
  if (!in || in.bad()) {
    return {1, "reading the config file " + path + " failed: " + std::string(std::strerror(errno))};
  }
  std::string text = buffer.str();
  std::string ext = FileExt(path);
  try {
    if (ext == "toml" || ext.empty()) Decode(TomlReader(text), out, false);
    else if (ext == "yaml") Decode(YamlReader(text), out, false);
    else if (ext == "json") Decode(JsonReader(text), out, true);
  } catch (const std::exception& e) {
    return {1, "decoding the config file " + path + " failed: " + e.what()};
  }
  std::string error;
  if (!AcceptedType(ext, text, error)) return {2, "Fatal error LoggerConfig file: " + error + " \n"};
  return {};
}

// Puts the file's assignments into the process environment without replacing variables that are
// already there. The real environment therefore wins over the file, and the first of two lines
// with the same name wins over the second. False means that the file couldn't be opened; lines
// without "=" or without a name are passed over.
bool LoadDotEnv(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("export ", 0) == 0) line = Trim(line.substr(7));
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (name.empty()) continue;
    // A quoted value loses its quotes and keeps any " #" inside. In an unquoted one a blank
    // followed by # starts a comment: b #c becomes b, while b#c stays whole. The size test stops a
    // lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    } else if (size_t hash = value.find(" #"); hash != std::string::npos) {
      value = Trim(value.substr(0, hash));
    }
    ::setenv(name.c_str(), value.c_str(), 0);
  }
  return true;
}

// Overrides single fields from environment variables. A number or flag that doesn't parse is
// reported on out and leaves the configured value in force, so it doesn't stop the start.
void ApplyEnvOverrides(Server& cfg, std::ostream& out) {
  enum Kind { kText, kEchoedText, kInt, kFlag };
  struct Override {
    const char* variable;
    Kind kind;
    // Untyped, so nothing checks the table: kInt must go with an int64_t field, kFlag with a bool
    // and both text kinds with a std::string, or the casts below write through a wrong pointer
    // type.
    void* target;
  };
  const Override overrides[] = {
      {"MORVANE_SYSTEM_DOMAIN", kText, &cfg.System.Domain},
      {"MORVANE_SYSTEM_ENV", kText, &cfg.System.Env},
      {"MORVANE_SYSTEM_PORT", kInt, &cfg.System.Port},
      {"MORVANE_SYSTEM_ENCRYPT_KEY", kText, &cfg.System.EncryptKey},
      {"MORVANE_SYSTEM_DB_TYPE", kText, &cfg.System.DbType},
      {"MORVANE_DB_PATH", kText, &cfg.Mysql.Path},
      {"MORVANE_DB_DBNAME", kEchoedText, &cfg.Mysql.DbName},
      {"MORVANE_DB_USER", kEchoedText, &cfg.Mysql.Username},
      {"MORVANE_DB_PASSWORD", kText, &cfg.Mysql.Password},
      {"MORVANE_SYSTEM_ENABLE_CACHE", kFlag, &cfg.System.EnableCache},
      {"MORVANE_REDIS_ADDR", kText, &cfg.Redis.Addr},
      {"MORVANE_REDIS_PASSWORD", kText, &cfg.Redis.Password},
      {"MORVANE_JWT_SIGNING_KEY", kText, &cfg.JWT.SigningKey},
      {"MORVANE_APP_LOG_LEVEL", kText, &cfg.AppLog.Level},
      {"MORVANE_ATTACHMENT_PATH", kText, &cfg.Local.Path},
      {"MORVANE_SSL_PEM", kText, &cfg.SSL.SSLPem},
      {"MORVANE_SSL_KEY", kText, &cfg.SSL.SSLKey},
      {"MORVANE_MCP_TRANSPORT_TYPE", kText, &cfg.Mcp.TransportType},
      {"MORVANE_MCP_PORT", kInt, &cfg.Mcp.Port},
      {"MORVANE_MCP_HOST", kText, &cfg.Mcp.Host},
      {"MORVANE_MJ_BASE_URL", kText, &cfg.Text2Image.MjBaseUrl},
      {"MORVANE_MJ_API_KEY", kText, &cfg.Text2Image.MjApiKey},
      {"MORVANE_IMAGE_ALLOW_PRIVATE_HOSTS", kFlag, &cfg.Text2Image.AllowPrivateHosts},
  };
  for (const Override& o : overrides) {
    const char* raw = std::getenv(o.variable);
    // An empty variable counts as unset, so a variable can replace a setting but can't blank it.
    if (raw == nullptr || *raw == '\0') continue;
    std::string value = raw;
    std::string error;
    switch (o.kind) {
      // Prints the value and then falls into the plain text case to store it. Keep passwords and
      // keys as kText, which stores without printing.
      case kEchoedText:
        out << "Env " << o.variable << " :" << value << '\n';
        [[fallthrough]];
      case kText:
        *static_cast<std::string*>(o.target) = value;
        break;
      case kInt: {
        int64_t v = 0;
        if (ParseInt(value, v, error)) *static_cast<int64_t*>(o.target) = v;
        else out << o.variable << ' ' << value << ' ' << error << '\n';
        break;
      }
      case kFlag: {
        bool v = false;
        if (ParseFlag(value, v, error)) *static_cast<bool*>(o.target) = v;
        else out << o.variable << ' ' << value << ' ' << error << '\n';
        break;
      }
    }
  }
}

// Returns the first problem found, or an empty text when there is none. The signing key needs a
// minimum length, while the encryption key just has to be present.
std::string SecretKeysProblem(const Server& cfg) {
  if (cfg.JWT.SigningKey.empty()) return "jwt.signing_key is empty: set a random key of at least 32 bytes";
  // The message spells out 32 bytes, so it has to be changed together with kMinSigningKeyBytes.
  if (cfg.JWT.SigningKey.size() < kMinSigningKeyBytes)
    return "jwt.signing_key is shorter than 32 bytes: set a random key of at least 32 bytes";
  if (cfg.System.EncryptKey.empty()) return "system.encrypt_key is empty: set a random key";
  return {};
}

// Must run before code that relies on GlobalConfig. It returns normally only after the file was
// decoded and the keys were checked; otherwise it exits with status 1 or with the status of the
// decoding.
void InitConfig(const std::vector<std::string>& args) {
  ConfigChoice choice = ChooseConfigPath(args);
  switch (choice.source) {
    case ConfigChoice::Source::kOption:
      StderrLine("Using the value passed by the -c parameter in the command line. The config path is: " + choice.path);
      break;
    case ConfigChoice::Source::kEnvironment:
      StderrLine("Using the value of environment variable config. The config path is: " + choice.path);
      break;
    case ConfigChoice::Source::kDefault:
      StderrLine("Using the default value of config. The config path is: " + choice.path);
      break;
  }
  ConfigResult result = DecodeConfigFile(choice.path, GlobalConfig);
  if (result.status == 1) {
    StderrLine("fatal: " + result.message);
    std::exit(1);
  }
  // This message brings its own "Fatal error" opening and line end, so it is written as it is,
  // without the prefix used for status 1.
  if (result.status != 0) {
    std::cerr << result.message << std::flush;
    std::exit(result.status);
  }
  // Has to come before the overrides, which read the environment it fills. The config path is
  // already chosen by then, so MORVANE_CONFIG in .env has no effect on it. A missing .env is only
  // reported.
  if (!LoadDotEnv(".env")) std::cout << "Error loading .env file\n";
  ApplyEnvOverrides(GlobalConfig, std::cout);
  std::cout << std::flush;
  // The first argument is skipped as the program's name, and an empty list is searched from its
  // beginning so that the iterator stays in range. With "install" among the arguments, missing
  // keys don't end the process.
  bool installing = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "install") != args.end();
  if (std::string problem = SecretKeysProblem(GlobalConfig); !problem.empty() && !installing) {
    StderrLine("fatal: " + problem);
    std::exit(1);
  }
}

// A configured value of zero or less falls back to the default of a fresh Outside.
long OutsideConnectTimeoutMs() {
  const double seconds = GlobalConfig.Outside.ConnectTimeout > 0 ? GlobalConfig.Outside.ConnectTimeout : Outside{}.ConnectTimeout;
  // Seconds are capped at 1e6 before the conversion, so the result is at most 1000000000 and fits
  // even a 32-bit long. The lower bound keeps a tiny value from being cut to 0: 2.5 gives 2500,
  // and 0.0004 gives 1 rather than 0.
  return std::max(1L, static_cast<long>(std::min(seconds, 1e6) * 1000));
}

// Follows the same fallback and limits as the connect timeout, but from the Timeout field; the two
// are independent, and neither is checked against the other.
long OutsideTimeoutMs() {
  const double seconds = GlobalConfig.Outside.Timeout > 0 ? GlobalConfig.Outside.Timeout : Outside{}.Timeout;
  return std::max(1L, static_cast<long>(std::min(seconds, 1e6) * 1000));
}

}  // namespace morvane
