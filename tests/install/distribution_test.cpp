// What the distribution folder ships: the server's configuration template
// against the configuration that scripts/run writes, the installer's sample
// settings against its defaults, and the settings it refuses.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "global/test_util.hpp"
#include "install/settings.hpp"
#include "support/programs.hpp"
#include "support/source_root.hpp"

namespace morvane::install_test {
namespace {

namespace fs = std::filesystem;

// The top-level keys of a YAML text, in order.
std::set<std::string> Sections(const std::string& text) {
  std::set<std::string> sections;
  std::istringstream lines(text);
  std::string line;
  std::regex head("^([A-Za-z_][A-Za-z0-9_]*):.*");
  std::smatch m;
  while (std::getline(lines, line))
    if (std::regex_match(line, m, head)) sections.insert(m[1]);
  return sections;
}

// The configuration that scripts/run writes: the text between its
// "cat >"$CONFIG" <<YAML" and the closing "YAML".
std::string RunScriptConfig() {
  const std::string script = test::FileText(test::SourceRoot() / "scripts" / "run");
  std::size_t start = script.find("<<YAML\n");
  if (start == std::string::npos) return "";
  start += 7;
  std::size_t end = script.find("\nYAML\n", start);
  return end == std::string::npos ? "" : script.substr(start, end - start + 1);
}

// The installed server reads every section that the development server does:
// a section missing from the template (access_policy once was) breaks every
// route behind it on an installed server only.
TEST(Shipped, TheConfigurationTemplateNamesEverySectionOfTheRunScript) {
  const fs::path resource = test::SourceRoot() / "resource";
  const std::string tpl = test::FileText(resource / "install" / "config.tpl.yaml");
  const std::string run = RunScriptConfig();
  ASSERT_FALSE(run.empty()) << "scripts/run writes its configuration from a <<YAML document";
  EXPECT_EQ(Sections(tpl), Sections(run));
  EXPECT_TRUE(Sections(tpl).count("access_policy"));

  // With its placeholders filled it is a configuration whose access-policy
  // files are the shipped ones, below the server's folder.
  std::string filled = std::regex_replace(tpl, std::regex("\\{[a-z_]+\\.[a-z_]+\\}"), "x");
  YAML::Node config = YAML::Load(filled);
  for (const char* key : {"model_path", "policy_path"}) {
    const std::string path = config["access_policy"][key].as<std::string>();
    EXPECT_TRUE(fs::path(path).is_relative()) << path;
    EXPECT_TRUE(fs::is_regular_file(resource.parent_path() / path)) << path;
  }
  EXPECT_EQ(config["report_db"]["username"].as<std::string>(), "x");
}

// The shipped sample names every setting at its default: uncommented, it
// changes nothing; as shipped, it sets nothing.
TEST(Shipped, TheSampleSettingsAreTheDefaults) {
  testing_util::ScratchDir dir;
  const std::string sample = test::FileText(test::SourceRoot() / "resource" / "install" / "install.yaml");
  const install::InstallSettings defaults;
  auto same = [&](const install::InstallSettings& s) {
    EXPECT_EQ(s.mysql_port, defaults.mysql_port);
    EXPECT_EQ(s.mysql_server, defaults.mysql_server);
    EXPECT_EQ(s.mysql_install_db, defaults.mysql_install_db);
    EXPECT_EQ(s.mysql_client, defaults.mysql_client);
    EXPECT_EQ(s.mysql_wait_seconds, defaults.mysql_wait_seconds);
    EXPECT_EQ(s.redis_port, defaults.redis_port);
    EXPECT_EQ(s.redis_server, defaults.redis_server);
    EXPECT_EQ(s.language, defaults.language);
    EXPECT_EQ(s.archive, defaults.archive);
    EXPECT_EQ(s.archive_top_folder, defaults.archive_top_folder);
    EXPECT_EQ(s.archive_size, defaults.archive_size);
    EXPECT_EQ(s.archive_sha256, defaults.archive_sha256);
    EXPECT_EQ(s.sources, defaults.sources);
    EXPECT_EQ(s.chunk_size, defaults.chunk_size);
    EXPECT_EQ(s.concurrency, defaults.concurrency);
    EXPECT_EQ(s.timeout_seconds, defaults.timeout_seconds);
  };
  install::InstallSettings as_shipped;
  auto e = install::LoadSettings(dir.Write("install.yaml", sample), as_shipped);
  ASSERT_FALSE(e) << *e;
  same(as_shipped);

  const std::string uncommented = std::regex_replace(sample, std::regex("\n  # ([a-z_]+: )"), "\n  $1");
  ASSERT_NE(uncommented, sample);
  install::InstallSettings all_set;
  all_set.mysql_port = 1;  // a value of the file replaces it
  e = install::LoadSettings(dir.Write("install.yaml", uncommented), all_set);
  ASSERT_FALSE(e) << *e << "\n" << uncommented;
  same(all_set);
}

TEST(Shipped, SettingsOfTheWrongKindOrNameAreRefusedWithTheirKey) {
  testing_util::ScratchDir dir;
  struct Case {
    const char* text;
    const char* error;  // after "<path>: "
  } cases[] = {
      {"mysql:\n  port: abc\n", "mysql.port must be a whole number (line 2)"},
      {"mysql:\n  port: 70000\n", "mysql.port must be between 1 and 65535 (line 2)"},
      {"mysql:\n  prot: 3306\n", "unknown key mysql.prot (line 2)"},
      {"database:\n  port: 3306\n", "unknown section database (line 1)"},
      {"redis:\n  server: [a, b]\n", "redis.server must be a text (line 2)"},
      {"archive:\n  sources: https://one\n", "archive.sources must be a list of texts (line 2)"},
      {"archive:\n  sources: [[a]]\n", "archive.sources must be a list of texts (line 2)"},
      {"server: zh_cn\n", "server must hold keys (line 1)"},
      {"- mysql\n", "the file must hold sections of keys (mysql, redis, server, archive)"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write("install.yaml", c.text);
    install::InstallSettings s;
    s.mysql_port = 4242;
    auto e = install::LoadSettings(path, s);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(*e, path + ": " + c.error) << c.text;
    EXPECT_EQ(s.mysql_port, 4242) << "a refused file changes nothing";
  }
  // A key given no value keeps its default.
  install::InstallSettings s;
  EXPECT_FALSE(install::LoadSettings(dir.Write("install.yaml", "mysql:\n  port:\nredis:\n"), s));
  EXPECT_EQ(s.mysql_port, 33036);
}

}  // namespace
}  // namespace morvane::install_test
