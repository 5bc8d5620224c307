/*
 * Checks how the server's settings come about: a path is chosen from the arguments and the
 * environment, the file is decoded by its extension into a Server, and environment variables then
 * replace single keys. The same settings are written out in YAML, TOML and JSON and compared by
 * one shared function, so a new key belongs in all three texts and in that function. Scratch files
 * and scoped variables keep the cases apart. The last tests cover the .env file, the path and
 * connection texts, and the exit status when startup fails on the config file.
 */
#include "global/config.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "global/paths.hpp"
#include "test_util.hpp"

using namespace morvane;
using morvane::testing_util::ScopedEnv;
using morvane::testing_util::ScratchDir;

namespace {

// Mixes block and flow style on purpose of coverage: both must decode alike. The version is quoted
// to stay a string, and "::1" is quoted because of its colons.
const char* kYaml = R"(system:
  domain: example.test
  version: "4.0.17"
  env: dev
  port: 8888
  db_type: mysql
  session_type: redis
  use_multipoint: true
  enable_cache: true
  encrypt_key: salt
  allow_all_origin: true
  allow_origins: [http://a.test, https://b.test]
  log_operation_record: true
  trusted_proxies: [10.0.0.0/8, "::1"]
ssl: {enable_ssl: true, ssl_pem: cert.pem, ssl_key: key.pem, is_development: true}
mysql:
  path: 127.0.0.1:3306
  config: charset=utf8mb4
  dbname: morvane
  username: user
  password: secret
  max_idle_conns: 10
  max_open_conns: 100
  log_mode: true
  log_app: info
  slow_threshold: 2
  version: 8.5
redis: {db: 3, addr: 127.0.0.1:6379, password: rpw, gc_rate: 9}
worker: {activity: 1, notify: 2, rule: 3, webhook: 4}
captcha: {key_long: 4, img_width: 240, img_height: 80}
jwt: {signing_key: jwtkey, expires_time: 604800, buffer_time: 86400}
app_log: {level: warn, format: json, prefix: "[m]", director: log, link_name: latest, show_line: true, encode_level: capital, stacktrace_key: st, log_in_console: true}
access_policy: {model_path: model.conf, policy_path: policy.csv}
session: {path: /, domain: example.test, max_age: 3600, secure: true}
local: {path: /srv/files}
import_no: {en: "No.", zh_cn: "编号"}
mcp: {transport_type: sse, port: 8080}
)";

// import_no stands before the first table header, since in TOML a key written after a header
// belongs to that table.
const char* kToml = R"(import_no = { en = "No.", zh_cn = "编号" }
[system]
domain = "example.test"
version = "4.0.17"
env = "dev"
port = 8888
db_type = "mysql"
session_type = "redis"
use_multipoint = true
enable_cache = true
encrypt_key = "salt"
allow_all_origin = true
allow_origins = ["http://a.test", "https://b.test"]
log_operation_record = true
trusted_proxies = ["10.0.0.0/8", "::1"]
[ssl]
enable_ssl = true
ssl_pem = "cert.pem"
ssl_key = "key.pem"
is_development = true
[mysql]
path = "127.0.0.1:3306"
config = "charset=utf8mb4"
dbname = "morvane"
username = "user"
password = "secret"
max_idle_conns = 10
max_open_conns = 100
log_mode = true
log_app = "info"
slow_threshold = 2
version = 8.5
[redis]
db = 3
addr = "127.0.0.1:6379"
password = "rpw"
gc_rate = 9
[worker]
activity = 1
notify = 2
rule = 3
webhook = 4
[captcha]
key_long = 4
img_width = 240
img_height = 80
[jwt]
signing_key = "jwtkey"
expires_time = 604800
buffer_time = 86400
[app_log]
level = "warn"
format = "json"
prefix = "[m]"
director = "log"
link_name = "latest"
show_line = true
encode_level = "capital"
stacktrace_key = "st"
log_in_console = true
[access_policy]
model_path = "model.conf"
policy_path = "policy.csv"
[session]
path = "/"
domain = "example.test"
max_age = 3600
secure = true
[local]
path = "/srv/files"
[mcp]
transport_type = "sse"
port = 8080
)";

// Same values as the other two texts, but the policy file sits under the key "policy" and must
// still end up in PolicyPath.
const char* kJson = R"({
 "system": {"domain": "example.test", "version": "4.0.17", "env": "dev", "port": 8888, "db_type": "mysql",
            "session_type": "redis", "use_multipoint": true, "enable_cache": true, "encrypt_key": "salt",
            "allow_all_origin": true, "allow_origins": ["http://a.test", "https://b.test"], "log_operation_record": true,
            "trusted_proxies": ["10.0.0.0/8", "::1"]},
 "ssl": {"enable_ssl": true, "ssl_pem": "cert.pem", "ssl_key": "key.pem", "is_development": true},
 "mysql": {"path": "127.0.0.1:3306", "config": "charset=utf8mb4", "dbname": "morvane", "username": "user",
           "password": "secret", "max_idle_conns": 10, "max_open_conns": 100, "log_mode": true, "log_app": "info",
           "slow_threshold": 2, "version": 8.5},
 "redis": {"db": 3, "addr": "127.0.0.1:6379", "password": "rpw", "gc_rate": 9},
 "worker": {"activity": 1, "notify": 2, "rule": 3, "webhook": 4},
 "captcha": {"key_long": 4, "img_width": 240, "img_height": 80},
 "jwt": {"signing_key": "jwtkey", "expires_time": 604800, "buffer_time": 86400},
 "app_log": {"level": "warn", "format": "json", "prefix": "[m]", "director": "log", "link_name": "latest",
             "show_line": true, "encode_level": "capital", "stacktrace_key": "st", "log_in_console": true},
 "access_policy": {"model_path": "model.conf", "policy": "policy.csv"},
 "session": {"path": "/", "domain": "example.test", "max_age": 3600, "secure": true},
 "local": {"path": "/srv/files"},
 "import_no": {"en": "No.", "zh_cn": "编号"},
 "mcp": {"transport_type": "sse", "port": 8080}
})";

// Every expected value differs from zero, false and the empty string, so a key that was not
// decoded cannot pass unnoticed. EXPECT instead of ASSERT lets one run list all wrong fields.
void ExpectFullConfig(const Server& c) {
  EXPECT_EQ(c.System.Domain, "example.test");
  EXPECT_EQ(c.System.Version, "4.0.17");
  EXPECT_EQ(c.System.Env, "dev");
  EXPECT_EQ(c.System.Port, 8888);
  EXPECT_EQ(c.System.DbType, "mysql");
  EXPECT_EQ(c.System.SessionType, "redis");
  EXPECT_TRUE(c.System.UseMultipoint);
  EXPECT_TRUE(c.System.EnableCache);
  EXPECT_EQ(c.System.EncryptKey, "salt");
  EXPECT_TRUE(c.System.AllowAllOrigins);
  EXPECT_EQ(c.System.AllowOrigins, (std::vector<std::string>{"http://a.test", "https://b.test"}));
  EXPECT_TRUE(c.System.LogOperationRecord);
  EXPECT_EQ(c.System.TrustedProxies, (std::vector<std::string>{"10.0.0.0/8", "::1"}));
  EXPECT_TRUE(c.SSL.EnableSSL);
  EXPECT_EQ(c.SSL.SSLPem, "cert.pem");
  EXPECT_EQ(c.SSL.SSLKey, "key.pem");
  EXPECT_TRUE(c.SSL.IsDevelopment);
  EXPECT_EQ(c.Mysql.Path, "127.0.0.1:3306");
  EXPECT_EQ(c.Mysql.Config, "charset=utf8mb4");
  EXPECT_EQ(c.Mysql.DbName, "morvane");
  EXPECT_EQ(c.Mysql.Username, "user");
  EXPECT_EQ(c.Mysql.Password, "secret");
  EXPECT_EQ(c.Mysql.MaxIdleConns, 10);
  EXPECT_EQ(c.Mysql.MaxOpenConns, 100);
  EXPECT_TRUE(c.Mysql.LogMode);
  EXPECT_EQ(c.Mysql.LogApp, "info");
  EXPECT_EQ(c.Mysql.SlowThreshold, 2);
  // This version is a number, unlike System.Version, which is text and could not be held as a
  // number with its two dots.
  EXPECT_DOUBLE_EQ(c.Mysql.Version, 8.5);
  EXPECT_EQ(c.Redis.DB, 3);
  EXPECT_EQ(c.Redis.Addr, "127.0.0.1:6379");
  EXPECT_EQ(c.Redis.Password, "rpw");
  EXPECT_EQ(c.Redis.GcRate, 9);
  EXPECT_EQ(c.Worker.Activity, 1);
  EXPECT_EQ(c.Worker.Notify, 2);
  EXPECT_EQ(c.Worker.Rule, 3);
  EXPECT_EQ(c.Worker.Webhook, 4);
  EXPECT_EQ(c.Captcha.KeyLong, 4);
  EXPECT_EQ(c.Captcha.ImgWidth, 240);
  EXPECT_EQ(c.Captcha.ImgHeight, 80);
  EXPECT_EQ(c.JWT.SigningKey, "jwtkey");
  EXPECT_EQ(c.JWT.ExpiresTime, 604800);
  EXPECT_EQ(c.JWT.BufferTime, 86400);
  EXPECT_EQ(c.AppLog.Level, "warn");
  EXPECT_EQ(c.AppLog.Format, "json");
  EXPECT_EQ(c.AppLog.Prefix, "[m]");
  EXPECT_EQ(c.AppLog.Director, "log");
  EXPECT_EQ(c.AppLog.LinkName, "latest");
  EXPECT_TRUE(c.AppLog.ShowLine);
  EXPECT_EQ(c.AppLog.EncodeLevel, "capital");
  EXPECT_EQ(c.AppLog.StacktraceKey, "st");
  EXPECT_TRUE(c.AppLog.LogInConsole);
  EXPECT_EQ(c.AccessPolicy.ModelPath, "model.conf");
  EXPECT_EQ(c.AccessPolicy.PolicyPath, "policy.csv");
  EXPECT_EQ(c.Session.Path, "/");
  EXPECT_EQ(c.Session.DoMain, "example.test");
  EXPECT_EQ(c.Session.MaxAge, 3600);
  EXPECT_TRUE(c.Session.Secure);
  EXPECT_EQ(c.Local.Path, "/srv/files");
  EXPECT_EQ(c.ImportNo, (std::map<std::string, std::string>{{"en", "No."}, {"zh_cn", "编号"}}));
  EXPECT_EQ(c.Mcp.TransportType, "sse");
  EXPECT_EQ(c.Mcp.Port, 8080);
}

}  // namespace

TEST(Config, EveryKeyDecodesFromYamlTomlAndJson) {
  ScratchDir dir;
  // The type named on the first pair is the one the braced entries after it take.
  for (auto [name, text] : {std::pair{"config.yaml", kYaml}, {"config.toml", kToml}, {"config.json", kJson}}) {
    SCOPED_TRACE(name);
    // A new Server for each format, so values left by the previous one cannot hide a missing key.
    Server cfg;
    ConfigResult r = DecodeConfigFile(dir.Write(name, text), cfg);
    ASSERT_EQ(r.status, 0) << r.message;
    ExpectFullConfig(cfg);
  }
}

TEST(Config, ExtensionDecidesDecodingAndAcceptance) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* text;
    // 0 means accepted, 1 that the file could not be read or decoded, 2 that its type is not
    // supported.
    int status;
    // Whether the port was filled in. This is separate from the status: a file without extension
    // is decoded and still refused, while .yml and .ini are accepted with nothing decoded.
    bool configured;
    // Part of the expected message. For a value of the wrong type it is the dotted key, such as
    // system.port.
    const char* message;
  } cases[] = {
      {"config.yml", kYaml, 0, false, ""},  // accepted, but nothing is decoded
      {"config.ini", "[system]\nport=1\n", 0, false, ""},
      {"config", kToml, 2, true, "Unsupported Config Type \"\""},  // decoded as TOML, then rejected
      {"config.xml", "<x/>", 2, false, "Unsupported Config Type \"xml\""},
      {"broken.yaml", "system: [unclosed", 1, false, "decoding"},
      {"broken.toml", "[system\nport = ", 1, false, "decoding"},
      {"broken.json", "{\"system\": ", 1, false, "decoding"},
      {"typed.json", "{\"system\": {\"port\": \"eighty\"}}", 1, false, "system.port"},
      {"typed.toml", "[system]\nport = \"eighty\"\n", 1, false, "system.port"},
      {"typed.yaml", "system:\n  enable_cache: maybe\n", 1, false, "system.enable_cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server cfg;
    ConfigResult r = DecodeConfigFile(dir.Write(c.name, c.text), cfg);
    EXPECT_EQ(r.status, c.status) << r.message;
    // An empty expected text is found in every message, so the accepted cases put no condition on
    // it.
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    // The port works as the sign of decoding: kToml sets 8888, while the .ini case has port=1 in
    // its text and must still leave 0.
    EXPECT_EQ(cfg.System.Port != 0, c.configured);
  }
  Server cfg;
  ConfigResult missing = DecodeConfigFile(dir.path() + "/absent.yaml", cfg);
  // A missing file shares status 1 with a decoding error; only the word "reading" in the message
  // tells them apart.
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.message.find("reading"), std::string::npos);
  ConfigResult rejected = DecodeConfigFile(dir.Write("c.xml", ""), cfg);
  // Pins the whole message, including the space and line break at its end, where the table above
  // looks only for a part.
  EXPECT_EQ(rejected.message, "Fatal error LoggerConfig file: Unsupported Config Type \"xml\" \n");
}

// Leaving out sections or keys is no error: the status stays 0 and the fields keep their zero
// values.
TEST(Config, MissingKeysStayAtZero) {
  ScratchDir dir;
  Server cfg;
  ASSERT_EQ(DecodeConfigFile(dir.Write("c.yaml", "system:\n  port: 9\n"), cfg).status, 0);
  EXPECT_EQ(cfg.System.Port, 9);
  EXPECT_EQ(cfg.Mysql.Path, "");
  EXPECT_FALSE(cfg.System.EnableCache);
  EXPECT_TRUE(cfg.ImportNo.empty());
  // JSON names the policy file "policy"; the file key elsewhere is ignored there.
  Server json;
  ASSERT_EQ(DecodeConfigFile(dir.Write("c.json", R"({"access_policy": {"policy_path": "x"}})"), json).status, 0);
  EXPECT_EQ(json.AccessPolicy.PolicyPath, "");
}

// The option wins over the variable, and the variable over the default. Only the first -c counts,
// even when its value is empty: with "-c=" followed by "-c late.yaml" the later path is ignored
// and the choice falls through. A -c at the very end has no value and counts for nothing, and
// neither "--config=" nor "-cx.yaml" is taken as the option.
TEST(Config, ChoiceOfTheFile) {
  struct Case {
    // The first entry is the program's name; a command such as "start" may stand before the
    // option.
    std::vector<std::string> args;
    // No value means the variable is unset. An empty one leads to the default just the same, as
    // the last case shows.
    std::optional<std::string> env;
    std::string path;  // "" for the default
    ConfigChoice::Source source;
  } cases[] = {
      {{"morvane", "-c=a.yaml"}, "env.yaml", "a.yaml", ConfigChoice::Source::kOption},
      {{"morvane", "start", "-c", "b.yaml"}, std::nullopt, "b.yaml", ConfigChoice::Source::kOption},
      {{"morvane", "-c", "first.yaml", "-c=second.yaml"}, std::nullopt, "first.yaml", ConfigChoice::Source::kOption},
      {{"morvane", "-c="}, "env.yaml", "env.yaml", ConfigChoice::Source::kEnvironment},
      {{"morvane", "-c", "", "-c=late.yaml"}, "env.yaml", "env.yaml", ConfigChoice::Source::kEnvironment},
      {{"morvane", "-c=", "-c", "late.yaml"}, std::nullopt, "", ConfigChoice::Source::kDefault},
      {{"morvane", "start", "-c"}, std::nullopt, "", ConfigChoice::Source::kDefault},
      {{"morvane", "--config=x.yaml", "-cx.yaml"}, std::nullopt, "", ConfigChoice::Source::kDefault},
      {{"morvane"}, "", "", ConfigChoice::Source::kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ScopedEnv env("MORVANE_CONFIG", c.env);
    ConfigChoice choice = ChooseConfigPath(c.args);
    EXPECT_EQ(choice.source, c.source);
    // GetProjectDir ends with a slash, so the file name is simply appended.
    EXPECT_EQ(choice.path, c.path.empty() ? GetProjectDir() + "config.yaml" : c.path);
  }
}

TEST(Config, EveryOverrideReplacesItsKey) {
  struct Case {
    const char* variable;
    const char* value;
    // Reads the field back as text, so one loop can compare strings, numbers and switches.
    std::function<std::string(const Server&)> read;
  } cases[] = {
      {"MORVANE_SYSTEM_DOMAIN", "d.test", [](const Server& s) { return s.System.Domain; }},
      {"MORVANE_SYSTEM_ENV", "prod", [](const Server& s) { return s.System.Env; }},
      {"MORVANE_SYSTEM_PORT", "-81", [](const Server& s) { return std::to_string(s.System.Port); }},
      {"MORVANE_SYSTEM_ENCRYPT_KEY", "k", [](const Server& s) { return s.System.EncryptKey; }},
      {"MORVANE_SYSTEM_DB_TYPE", "postgres", [](const Server& s) { return s.System.DbType; }},
      {"MORVANE_DB_PATH", "db:1", [](const Server& s) { return s.Mysql.Path; }},
      {"MORVANE_DB_DBNAME", "name", [](const Server& s) { return s.Mysql.DbName; }},
      {"MORVANE_DB_USER", "who", [](const Server& s) { return s.Mysql.Username; }},
      {"MORVANE_DB_PASSWORD", "pw", [](const Server& s) { return s.Mysql.Password; }},
      {"MORVANE_SYSTEM_ENABLE_CACHE", "T", [](const Server& s) { return std::string(s.System.EnableCache ? "1" : "0"); }},
      {"MORVANE_REDIS_ADDR", "r:2", [](const Server& s) { return s.Redis.Addr; }},
      {"MORVANE_REDIS_PASSWORD", "rp", [](const Server& s) { return s.Redis.Password; }},
      {"MORVANE_JWT_SIGNING_KEY", "jk", [](const Server& s) { return s.JWT.SigningKey; }},
      {"MORVANE_APP_LOG_LEVEL", "debug", [](const Server& s) { return s.AppLog.Level; }},
      {"MORVANE_ATTACHMENT_PATH", "/att", [](const Server& s) { return s.Local.Path; }},
      {"MORVANE_SSL_PEM", "p.pem", [](const Server& s) { return s.SSL.SSLPem; }},
      {"MORVANE_SSL_KEY", "k.pem", [](const Server& s) { return s.SSL.SSLKey; }},
      {"MORVANE_MCP_TRANSPORT_TYPE", "stdio", [](const Server& s) { return s.Mcp.TransportType; }},
      {"MORVANE_MCP_PORT", "+9090", [](const Server& s) { return std::to_string(s.Mcp.Port); }},
  };
  // Pins the number of overrides in the table; adding one means changing this count too.
  ASSERT_EQ(std::size(cases), 19u);
  // The variables whose fields are not plain strings, with the text they read back as: "T" becomes
  // true and reads as "1", and "+9090" loses its sign.
  const std::map<std::string, std::string> expected_overrides = {
      {"MORVANE_SYSTEM_PORT", "-81"}, {"MORVANE_SYSTEM_ENABLE_CACHE", "1"}, {"MORVANE_MCP_PORT", "9090"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    Server cfg;
    std::string before = c.read(cfg);
    {
      // The empty value is tried first, in a scope of its own that ends before the real value is
      // set, and the field must still hold what it had.
      ScopedEnv empty(c.variable, "");
      std::ostringstream out;
      ApplyEnvOverrides(cfg, out);
      EXPECT_EQ(c.read(cfg), before) << "an empty variable overrides nothing";
    }
    ScopedEnv env(c.variable, c.value);
    std::ostringstream out;
    ApplyEnvOverrides(cfg, out);
    auto special = expected_overrides.find(c.variable);
    EXPECT_EQ(c.read(cfg), special == expected_overrides.end() ? c.value : special->second);
    // Just these two are printed when applied, for example "Env MORVANE_DB_USER :who" and a line
    // break. The others must print nothing, which keeps passwords and keys out of the output.
    bool echoed = std::string(c.variable) == "MORVANE_DB_DBNAME" || std::string(c.variable) == "MORVANE_DB_USER";
    EXPECT_EQ(out.str(), echoed ? "Env " + std::string(c.variable) + " :" + c.value + "\n" : "");
  }
}

TEST(Config, UnparsableOverridesAreReportedAndIgnored) {
  Server cfg;
  // Both fields start away from zero, so a refused value that reset its field would show.
  cfg.System.EnableCache = true;
  cfg.System.Port = 80;
  // "yes" is no accepted switch value, though "T" is in the test above.
  ScopedEnv cache("MORVANE_SYSTEM_ENABLE_CACHE", "yes");
  ScopedEnv port("MORVANE_SYSTEM_PORT", "80a");
  // This one can be applied. It is set so that the output, which does hold the two complaints, can
  // be searched for its value.
  ScopedEnv password("MORVANE_DB_PASSWORD", "topsecret");
  std::ostringstream out;
  ApplyEnvOverrides(cfg, out);
  EXPECT_TRUE(cfg.System.EnableCache);
  EXPECT_EQ(cfg.System.Port, 80);
  // A complaint names the variable and then the refused text, with a space between them.
  EXPECT_NE(out.str().find("MORVANE_SYSTEM_ENABLE_CACHE yes"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("MORVANE_SYSTEM_PORT 80a"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("topsecret"), std::string::npos) << "no value but the database name and user is echoed";
}

TEST(Config, DotEnvKeepsVariablesAlreadySet) {
  ScratchDir dir;
  ScopedEnv kept("MORVANE_TEST_DOTENV_KEPT", "outer");
  // These two have to start unset, as LoadDotEnv fills in only variables that are not there yet.
  ScopedEnv added("MORVANE_TEST_DOTENV_NEW", std::nullopt);
  ScopedEnv quoted("MORVANE_TEST_DOTENV_QUOTED", std::nullopt);
  // The lines cover a comment, a plain pair, the export prefix with spaces around the equals sign,
  // and a quoted value with a # in it.
  std::string file = dir.Write(".env",
                               "# comment\nMORVANE_TEST_DOTENV_KEPT=inner\nexport MORVANE_TEST_DOTENV_NEW = fresh\n"
                               "MORVANE_TEST_DOTENV_QUOTED=\"a b # c\"\n");
  ASSERT_TRUE(LoadDotEnv(file));
  // The environment wins over the file: "inner" is dropped. EXPECT_STREQ also copes with the null
  // getenv gives for an unset variable and reports it as a difference.
  EXPECT_STREQ(std::getenv("MORVANE_TEST_DOTENV_KEPT"), "outer");
  EXPECT_STREQ(std::getenv("MORVANE_TEST_DOTENV_NEW"), "fresh");
  // The quotes are removed, and the # between them belongs to the value instead of starting a
  // comment.
  EXPECT_STREQ(std::getenv("MORVANE_TEST_DOTENV_QUOTED"), "a b # c");
  // A missing file is answered with false.
  EXPECT_FALSE(LoadDotEnv(dir.path() + "/none"));
}

TEST(Config, PathHelpersAndConnectionText) {
  struct {
    const char* path;
    const char* ext;
  } cases[] = {{"config.yaml", "yaml"},       {"/etc/conf.d/config", ""},  {"dir.v2/config.toml", "toml"},
               {"C:\\srv\\conf.d\\config", "d\\config"}, {"archive.tar.gz", "gz"}, {"noext", ""}, {"trailing.", ""}};
  // The extension is what follows the last dot after the last slash, so the dot in
  // /etc/conf.d/config does not count. A backslash is no separator: C:\srv\conf.d\config gives
  // "d\config".
  for (const auto& c : cases) EXPECT_EQ(FileExt(c.path), c.ext) << c.path;

  Mysql m;
  m.Username = "u";
  m.Password = "p@ss";
  m.Path = "127.0.0.1:3306";
  m.DbName = "db";
  m.Config = "charset=utf8mb4";
  // The password goes in as it is, its @ included, so the text holds two @ signs here.
  EXPECT_EQ(m.Dsn(), "u:p@ss@tcp(127.0.0.1:3306)/db?charset=utf8mb4");
  EXPECT_EQ(m.DsnWithoutDb(), "u:p@ss@tcp(127.0.0.1:3306)/?charset=utf8mb4");
  EXPECT_EQ(m.MaskedDsn().find("p@ss"), std::string::npos);
  // The argument false leaves the database name out, as in DsnWithoutDb. The four letters of the
  // password become six stars, so its length does not show either.
  EXPECT_EQ(m.MaskedDsn(false), "u:******@tcp(127.0.0.1:3306)/?charset=utf8mb4");

  // The test binary's name does not contain "morvane": the working directory is
  // the program folder.
  EXPECT_EQ(GetByUnderExe(), "");
  // The trailing slash is part of the result, and callers such as the default config path build on
  // it.
  EXPECT_EQ(GetProjectDir(), std::filesystem::current_path().string() + "/");
}

TEST(ConfigDeathTest, InitConfigEndsWithTheStatusOfTheFailure) {
  // InitConfig ends the process, so each EXPECT_EXIT runs it in a child. In the threadsafe style
  // that child starts the test binary anew and runs this test from its beginning, so the lines
  // above each check are executed there again.
  ScratchDir dir;
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The exit code is the status DecodeConfigFile gives for the same failure, and the text is
  // matched against what the child writes to standard error.
  EXPECT_EXIT(InitConfig({"morvane", "-c=" + dir.path() + "/absent.yaml"}), ::testing::ExitedWithCode(1),
              "reading the config file");
  std::string bad = dir.Write("bad.yaml", "system: [");
  EXPECT_EXIT(InitConfig({"morvane", "-c", bad}), ::testing::ExitedWithCode(1), "decoding the config file");
  std::string xml = dir.Write("config.xml", "");
  // The empty file is refused for its extension alone, with 2 instead of 1.
  EXPECT_EXIT(InitConfig({"morvane", "-c=" + xml}), ::testing::ExitedWithCode(2),
              "Fatal error LoggerConfig file: Unsupported Config Type");
}
