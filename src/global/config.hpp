#pragma once

// The configuration record of the process, read once at start-up from a YAML,
// TOML or JSON file and then adjusted by ".env" and the MORVANE_... variables.

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace morvane {

struct System {
  std::string Domain;
  std::string Version;
  std::string Env;
  int64_t Port = 0;
  std::string DbType;
  std::string SessionType;
  bool UseMultipoint = false;
  bool EnableCache = false;
  std::string EncryptKey;
  bool AllowAllOrigins = false;
  std::vector<std::string> AllowOrigins;
  bool LogOperationRecord = false;
  // The reverse proxies whose forwarding headers ("X-Forwarded-For",
  // "X-Real-IP") name the client: addresses or CIDR ranges. Empty (the
  // default): no header is believed and the connection's peer is the client.
  std::vector<std::string> TrustedProxies;
  // The administrator's password of an installation made outside production
  // mode; production installations get a random one.
  std::string DevAdminPassword = "barnlike";
};

struct SSL {
  bool EnableSSL = false;
  std::string SSLPem;
  std::string SSLKey;
  bool IsDevelopment = false;
};

struct Mysql {
  std::string Path;
  std::string Config;
  std::string DbName;
  std::string Username;
  std::string Password;
  int64_t MaxIdleConns = 0;
  int64_t MaxOpenConns = 0;
  bool LogMode = false;
  std::string LogApp;
  int64_t SlowThreshold = 0;
  double Version = 0;
  // How long (seconds) a serving process waits at start for the database
  // server to answer (a machine's start brings both up at once); 0: it does
  // not wait.
  int64_t WaitSeconds = 60;

  // username:password@tcp(path)/dbname?config
  std::string Dsn() const;
  // The same without the database name, for connecting before it exists.
  std::string DsnWithoutDb() const;
  // Dsn or DsnWithoutDb with the password replaced by a mask, for log lines.
  std::string MaskedDsn(bool with_db = true) const;
};

// The database account that runs the SELECT statements of report data
// sources: SELECT only, on the columns that reports may read. It connects to
// the server and database of `mysql`.
struct ReportDb {
  std::string Username = "morvane_report";
  std::string Password;
  // Seconds one statement may run; rows one answer may hold.
  double MaxStatementTime = 10;
  int64_t MaxRows = 10000;
};

struct Redis {
  int64_t DB = 0;
  std::string Addr;
  std::string Password;
  int64_t GcRate = 0;
};

struct Worker {
  int64_t Activity = 0;
  int64_t Notify = 0;
  int64_t Rule = 0;
  int64_t Webhook = 0;
  // Whether the HTTP request action of project rules may reach loopback,
  // link-local and private addresses (off: such requests are refused).
  bool RuleAllowPrivateHosts = false;
};

struct Captcha {
  int64_t KeyLong = 0;
  int64_t ImgWidth = 0;
  int64_t ImgHeight = 0;
};

struct JWT {
  std::string SigningKey;
  int64_t ExpiresTime = 0;
  int64_t BufferTime = 0;
};

struct AppLog {
  std::string Level;
  std::string Format;
  std::string Prefix;
  std::string Director;
  std::string LinkName;
  bool ShowLine = false;
  std::string EncodeLevel;
  std::string StacktraceKey;
  bool LogInConsole = false;
};

struct AccessPolicy {
  std::string ModelPath;
  std::string PolicyPath;
};

struct Session {
  std::string Path;
  std::string DoMain;
  int64_t MaxAge = 0;
  bool Secure = false;
};

struct Local {
  std::string Path;
};

struct Mcp {
  std::string TransportType;
  int64_t Port = 0;
  std::string Host;  // the network transports' address; loopback when empty
};

// The image services: the image proxy's address and fallback key, and whether
// generated images may be downloaded from loopback, link-local and private
// addresses (off: such downloads are refused).
struct Text2Image {
  std::string MjBaseUrl;
  std::string MjApiKey;
  bool AllowPrivateHosts = false;
};

// The time limits of every call to an outside service (image providers,
// language models, webhooks and rule requests, object stores, the vector
// store), in seconds: to connect, and for the whole call. A value of 0 or
// less keeps the default. A request's own shorter limit still holds.
struct Outside {
  double ConnectTimeout = 10;
  double Timeout = 300;
};

struct Server {
  morvane::System System;
  morvane::SSL SSL;
  morvane::Mysql Mysql;
  morvane::ReportDb ReportDb;
  morvane::Redis Redis;
  morvane::Worker Worker;
  morvane::Captcha Captcha;
  morvane::JWT JWT;
  morvane::AppLog AppLog;
  morvane::AccessPolicy AccessPolicy;
  morvane::Session Session;
  morvane::Local Local;
  std::map<std::string, std::string> ImportNo;
  morvane::Mcp Mcp;
  morvane::Text2Image Text2Image;
  morvane::Outside Outside;
};

// The process-wide configuration. Written only while the process starts.
inline Server GlobalConfig;

// The limits of outside calls (GlobalConfig.Outside) in milliseconds, the
// defaults where a value is 0 or less.
long OutsideConnectTimeoutMs();
long OutsideTimeoutMs();

// How the configuration file was chosen.
struct ConfigChoice {
  std::string path;
  enum class Source { kOption, kEnvironment, kDefault } source = Source::kDefault;
};

// The first of: the "-c=" / "-c <path>" option in the raw argument list, the
// variable MORVANE_CONFIG, the program folder's "config.yaml".
ConfigChoice ChooseConfigPath(const std::vector<std::string>& args);

// The outcome of reading and decoding one file. status 0: success; 1: the file
// could not be read or decoded; 2: the file type is not accepted.
struct ConfigResult {
  int status = 0;
  std::string message;
};

// Reads the file at path and decodes it into out by its extension.
ConfigResult DecodeConfigFile(const std::string& path, Server& out);

// Loads name=value lines of the file into the process environment; variables
// that are already set keep their values. False when the file cannot be read.
bool LoadDotEnv(const std::string& path);

// Applies the nineteen MORVANE_... variables to cfg; reports go to out.
void ApplyEnvOverrides(Server& cfg, std::ostream& out);

// The shortest signing key accepted, in bytes.
inline constexpr std::size_t kMinSigningKeyBytes = 32;

// Why the configuration's secrets cannot be used: `jwt.signing_key` empty or
// shorter than kMinSigningKeyBytes, or `system.encrypt_key` empty. Empty when
// both are usable.
std::string SecretKeysProblem(const Server& cfg);

// Chooses, reads and decodes the file into GlobalConfig, loads ".env" and
// applies the overrides. Ends the process with status 1 or 2 on failure, and
// with status 1 when SecretKeysProblem finds one (except for the install
// command, which writes the keys of a new installation).
void InitConfig(const std::vector<std::string>& args);

}  // namespace morvane
