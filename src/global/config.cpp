#include "global/config.hpp"

#include <yaml-cpp/yaml.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <toml++/toml.h>
#include <variant>

#include "global/paths.hpp"

namespace morvane {

// ---- connection text -------------------------------------------------------

std::string Mysql::Dsn() const {
  return Username + ":" + Password + "@tcp(" + Path + ")/" + DbName + "?" + Config;
}

std::string Mysql::DsnWithoutDb() const {
  return Username + ":" + Password + "@tcp(" + Path + ")/?" + Config;
}

std::string Mysql::MaskedDsn(bool with_db) const {
  return Username + ":******@tcp(" + Path + ")/" + (with_db ? DbName : std::string()) + "?" + Config;
}

namespace {

// ---- the key table -----------------------------------------------------------

using Slot = std::variant<std::string*, int64_t*, bool*, double*, std::vector<std::string>*>;

struct Key {
  const char* section;
  const char* name;
  Slot slot;
  const char* json_name = nullptr;  // when JSON names the key differently
};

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
      {"redis", "db", &c.Redis.DB},
      {"redis", "addr", &c.Redis.Addr},
      {"redis", "password", &c.Redis.Password},
      {"redis", "gc_rate", &c.Redis.GcRate},
      {"worker", "activity", &c.Worker.Activity},
      {"worker", "notify", &c.Worker.Notify},
      {"worker", "rule", &c.Worker.Rule},
      {"worker", "webhook", &c.Worker.Webhook},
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
  };
}

std::string KeyName(const Key& k) { return std::string(k.section) + "." + k.name; }

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// ---- YAML ------------------------------------------------------------------------

void DecodeYaml(const std::string& text, Server& cfg) {
  YAML::Node root = YAML::Load(text);
  if (!root || root.IsNull()) return;
  if (!root.IsMap()) throw std::runtime_error("the document is not a mapping");
  for (const Key& k : Keys(cfg)) {
    YAML::Node section = root[k.section];
    if (!section || !section.IsMap()) continue;
    YAML::Node node = section[k.name];
    if (!node || node.IsNull()) continue;
    try {
      std::visit(Overloaded{
                     [&](std::string* p) { *p = node.as<std::string>(); },
                     [&](int64_t* p) { *p = node.as<int64_t>(); },
                     [&](bool* p) { *p = node.as<bool>(); },
                     [&](double* p) { *p = node.as<double>(); },
                     [&](std::vector<std::string>* p) { *p = node.as<std::vector<std::string>>(); },
                 },
                 k.slot);
    } catch (const YAML::Exception& e) {
      throw std::runtime_error(KeyName(k) + ": " + e.what());
    }
  }
  YAML::Node import_no = root["import_no"];
  if (import_no && import_no.IsMap()) {
    for (const auto& item : import_no) cfg.ImportNo[item.first.as<std::string>()] = item.second.as<std::string>();
  }
}

// ---- TOML ------------------------------------------------------------------------

void DecodeToml(const std::string& text, Server& cfg) {
  toml::table root = toml::parse(text);
  for (const Key& k : Keys(cfg)) {
    const toml::node* node = root[k.section][k.name].node();
    if (node == nullptr) continue;
    bool ok = std::visit(Overloaded{
                             [&](std::string* p) {
                               auto v = node->value<std::string>();
                               if (v && node->is_string()) *p = *v;
                               return v.has_value() && node->is_string();
                             },
                             [&](int64_t* p) {
                               if (!node->is_integer()) return false;
                               *p = *node->value<int64_t>();
                               return true;
                             },
                             [&](bool* p) {
                               if (!node->is_boolean()) return false;
                               *p = *node->value<bool>();
                               return true;
                             },
                             [&](double* p) {
                               if (!node->is_number()) return false;
                               *p = *node->value<double>();
                               return true;
                             },
                             [&](std::vector<std::string>* p) {
                               const toml::array* arr = node->as_array();
                               if (arr == nullptr) return false;
                               p->clear();
                               for (const auto& item : *arr) {
                                 if (!item.is_string()) return false;
                                 p->push_back(*item.value<std::string>());
                               }
                               return true;
                             },
                         },
                         k.slot);
    if (!ok) throw std::runtime_error(KeyName(k) + ": the value has the wrong type");
  }
  if (const toml::table* import_no = root["import_no"].as_table()) {
    for (const auto& [key, value] : *import_no) {
      if (!value.is_string()) throw std::runtime_error("import_no." + std::string(key.str()) + ": not a text");
      cfg.ImportNo[std::string(key.str())] = *value.value<std::string>();
    }
  }
}

// ---- JSON ------------------------------------------------------------------------

void DecodeJson(const std::string& text, Server& cfg) {
  boost::json::value root = boost::json::parse(text);
  if (root.is_null()) return;
  if (!root.is_object()) throw std::runtime_error("the document is not an object");
  const boost::json::object& obj = root.as_object();
  for (const Key& k : Keys(cfg)) {
    const boost::json::value* section = obj.if_contains(k.section);
    if (section == nullptr || !section->is_object()) continue;
    const boost::json::value* v = section->as_object().if_contains(k.json_name ? k.json_name : k.name);
    if (v == nullptr || v->is_null()) continue;
    bool ok = std::visit(Overloaded{
                             [&](std::string* p) {
                               if (!v->is_string()) return false;
                               *p = std::string(v->as_string());
                               return true;
                             },
                             [&](int64_t* p) {
                               if (v->is_int64()) *p = v->as_int64();
                               else if (v->is_uint64() && v->as_uint64() <= INT64_MAX) *p = static_cast<int64_t>(v->as_uint64());
                               else return false;
                               return true;
                             },
                             [&](bool* p) {
                               if (!v->is_bool()) return false;
                               *p = v->as_bool();
                               return true;
                             },
                             [&](double* p) {
                               if (!v->is_number()) return false;
                               *p = v->to_number<double>();
                               return true;
                             },
                             [&](std::vector<std::string>* p) {
                               if (!v->is_array()) return false;
                               p->clear();
                               for (const auto& item : v->as_array()) {
                                 if (!item.is_string()) return false;
                                 p->emplace_back(item.as_string());
                               }
                               return true;
                             },
                         },
                         k.slot);
    if (!ok) throw std::runtime_error(KeyName(k) + ": the value has the wrong type");
  }
  if (const boost::json::value* import_no = obj.if_contains("import_no"); import_no && import_no->is_object()) {
    for (const auto& item : import_no->as_object()) {
      if (!item.value().is_string()) throw std::runtime_error("import_no." + std::string(item.key()) + ": not a text");
      cfg.ImportNo[std::string(item.key())] = std::string(item.value().as_string());
    }
  }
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
    if (ext == "yml") YAML::Load(text);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

// ---- overrides -------------------------------------------------------------------

bool ParseInt(const std::string& text, int64_t& out, std::string& error) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  bool digits = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                                  ((text[0] == '+' || text[0] == '-') && text.size() > 1 &&
                                   std::isdigit(static_cast<unsigned char>(text[1]))));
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

std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

ConfigChoice ChooseConfigPath(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("-c=", 0) == 0) {
      if (!a.substr(3).empty()) return {a.substr(3), ConfigChoice::Source::kOption};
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

ConfigResult DecodeConfigFile(const std::string& path, Server& out) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in || in.bad()) {
    return {1, "reading the config file " + path + " failed: " + std::string(std::strerror(errno))};
  }
  std::string text = buffer.str();
  std::string ext = FileExt(path);
  try {
    if (ext == "toml" || ext.empty()) DecodeToml(text, out);
    else if (ext == "yaml") DecodeYaml(text, out);
    else if (ext == "json") DecodeJson(text, out);
  } catch (const std::exception& e) {
    return {1, "decoding the config file " + path + " failed: " + e.what()};
  }
  std::string error;
  if (!AcceptedType(ext, text, error)) return {2, "Fatal error LoggerConfig file: " + error + " \n"};
  return {};
}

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
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    } else if (size_t hash = value.find(" #"); hash != std::string::npos) {
      value = Trim(value.substr(0, hash));
    }
    ::setenv(name.c_str(), value.c_str(), 0);
  }
  return true;
}

void ApplyEnvOverrides(Server& cfg, std::ostream& out) {
  enum Kind { kText, kEchoedText, kInt, kFlag };
  struct Override {
    const char* variable;
    Kind kind;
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
  };
  for (const Override& o : overrides) {
    const char* raw = std::getenv(o.variable);
    if (raw == nullptr || *raw == '\0') continue;
    std::string value = raw;
    std::string error;
    switch (o.kind) {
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
  if (result.status != 0) {
    std::cerr << result.message << std::flush;
    std::exit(result.status);
  }
  if (!LoadDotEnv(".env")) std::cout << "Error loading .env file\n";
  ApplyEnvOverrides(GlobalConfig, std::cout);
  std::cout << std::flush;
}

}  // namespace morvane
