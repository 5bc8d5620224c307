/*
 * Feeds small configuration texts in YAML, JSON and TOML to SetEmptyConfigKeys and looks at the
 * text it leaves behind. The function edits its first argument in place and returns an optional
 * error. One test therefore expects no error together with the changed text, and the other expects
 * an error for input that has to be turned down. Both pass the same key list.
 */
#include <gtest/gtest.h>

#include "initialize/install.hpp"

namespace morvane::initialize {
namespace {

// The two values differ so that a key written into the wrong section shows up in the comparison.
const std::vector<ConfigKey> kKeys = {{"jwt", "signing_key", "JWTKEY"}, {"system", "encrypt_key", "ENCKEY"}};

TEST(ConfigKeys, EmptyOrMissingKeysAreWrittenAndEverythingElseStays) {
  // Comparing the whole text also pins side effects: in the first case "# set me" goes away with
  // the old empty value, while in the second the comments and the blank line stay.
  struct Case {
    const char* ext;
    const char* before;
    const char* after;
  } cases[] = {
      // YAML keeps its lines and comments; a key is filled in place, added to its
      // section, or given a section of its own.
      {"yaml", "system:\n  encrypt_key: ''  # set me\njwt:\n  signing_key:\n  buffer_time: 5\n",
       "system:\n  encrypt_key: \"ENCKEY\"\njwt:\n  signing_key: \"JWTKEY\"\n  buffer_time: 5\n"},
      {"yaml", "# top\nsystem:\n    port: 1\n\n    # note\n    encrypt_key: keep\nmysql:\n  path: x\n",
       "# top\nsystem:\n    port: 1\n\n    # note\n    encrypt_key: keep\nmysql:\n  path: x\njwt:\n  signing_key: \"JWTKEY\"\n"},
      {"yml", "jwt:\n  expires_time: 1\nsystem:\n  env: dev\n",
       "jwt:\n  signing_key: \"JWTKEY\"\n  expires_time: 1\nsystem:\n  encrypt_key: \"ENCKEY\"\n  env: dev\n"},
      // A key of another section with the same name is not taken for it.
      {"yaml", "other:\n  signing_key: \"\"\njwt:\n  a: 1\nsystem:\n  encrypt_key: x\n",
       "other:\n  signing_key: \"\"\njwt:\n  signing_key: \"JWTKEY\"\n  a: 1\nsystem:\n  encrypt_key: x\n"},
      {"json", R"({"jwt":{"signing_key":""},"mysql":{"path":"x"}})",
       "{\"jwt\":{\"signing_key\":\"JWTKEY\"},\"mysql\":{\"path\":\"x\"},\"system\":{\"encrypt_key\":\"ENCKEY\"}}\n"},
      {"json", R"({"jwt":{"signing_key":"k"},"system":{"encrypt_key":"e"}})",
       "{\"jwt\":{\"signing_key\":\"k\"},\"system\":{\"encrypt_key\":\"e\"}}\n"},
  };
  for (const Case& c : cases) {
    std::string text = c.before;
    auto error = SetEmptyConfigKeys(text, c.ext, kKeys);
    EXPECT_FALSE(error) << c.before << ": " << error.value_or("");
    EXPECT_EQ(text, c.after) << c.before;
  }

  // TOML is searched for fragments because its text is written anew: "dev" goes in with double
  // quotes and comes out as 'dev'.
  std::string toml = "[system]\nenv = \"dev\"\n[jwt]\nsigning_key = \"\"\n";
  ASSERT_FALSE(SetEmptyConfigKeys(toml, "toml", kKeys));
  EXPECT_NE(toml.find("signing_key = 'JWTKEY'"), std::string::npos) << toml;
  EXPECT_NE(toml.find("encrypt_key = 'ENCKEY'"), std::string::npos) << toml;
  EXPECT_NE(toml.find("env = 'dev'"), std::string::npos) << toml;
}

TEST(ConfigKeys, FilesThatCannotBeChangedSafelyAreRefused) {
  // Here the sections are one-line flow maps. Besides the error, the text has to stay exactly as
  // it was.
  std::string flow = "system: {env: dev}\njwt: {signing_key: ''}\n";
  const std::string original = flow;
  EXPECT_TRUE(SetEmptyConfigKeys(flow, "yaml", kKeys));
  EXPECT_EQ(flow, original);
  std::string ini = "a=1";
  EXPECT_TRUE(SetEmptyConfigKeys(ini, "ini", kKeys));
  std::string broken = "{";
  EXPECT_TRUE(SetEmptyConfigKeys(broken, "json", kKeys));
}

}  // namespace
}  // namespace morvane::initialize
