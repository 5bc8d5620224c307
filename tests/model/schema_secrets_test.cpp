// Every credential a record holds (password digests and posted passwords,
// keys, tokens, codes sent by mail) is declared secret, so that encoding
// leaves it out of every answer, push and log line. A field whose name says
// it is one must carry `secret: true`, or be one of the few that an answer
// must carry.

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/source_root.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SchemaSecrets, EveryCredentialFieldIsSecret) {
  const fs::path root = morvane::test::SourceRoot();
  ASSERT_FALSE(root.empty()) << "no source checkout above the working folder";
  static const std::regex credential("password|passwd|token|secret|apikey|jwt|verifycode", std::regex::icase);
  // Sent on purpose: the sign-in answer's new token, and the invitation that
  // its link's holder reads by that token.
  const std::set<std::string> answered = {"LoginResponse.Token", "PassportInvite.Token"};
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "schema")) {
    if (entry.path().extension() != ".yaml") continue;
    const YAML::Node file = YAML::LoadFile(entry.path().string());
    if (!file["records"]) continue;
    for (const YAML::Node& record : file["records"]) {
      if (!record["fields"]) continue;
      const std::string name = record["name"].as<std::string>();
      for (const YAML::Node& field : record["fields"]) {
        if (!field["name"]) continue;
        const std::string field_name = field["name"].as<std::string>();
        // Flags about a credential ("SecretKeyRequired", "HasApiKey") hold none.
        if (!std::regex_search(field_name, credential) || field_name.ends_with("Required") ||
            field_name.starts_with("Has"))
          continue;
        ++checked;
        const bool secret = field["secret"] && field["secret"].as<bool>();
        const std::string id = name + "." + field_name;
        if (answered.contains(id)) {
          EXPECT_FALSE(secret) << id << " must reach its answer";
        } else {
          EXPECT_TRUE(secret) << entry.path().filename().string() << ": " << id << " is a credential";
        }
      }
    }
  }
  EXPECT_GT(checked, 20);
}

}  // namespace
