/*
 * Holds the language files of the source tree to the keys listed in lang_keys.txt, once for each
 * language code at the end. The fixture points the translation lookup at the source root and
 * clears its cache around every test. The tests then look up texts with Translate2 and check that
 * they exist and hold the placeholders that callers fill.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/source_root.hpp"
#include "utils/translate.hpp"

namespace morvane::utils {
namespace {

std::string RepoRoot() { return test::SourceRoot().string() + "/"; }

// Reads one key per line and skips empty lines. A list that cannot be opened comes back empty,
// which the count in EveryKeyHasAText catches.
std::vector<std::string> KeysNamedByTheCode() {
  std::ifstream in(test::SourceRoot() / "tests" / "utils" / "lang_keys.txt");
  std::vector<std::string> keys;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) keys.push_back(line);
  }
  return keys;
}

// Counts matches that do not overlap, since the search resumes behind each hit. The part must not
// be empty, or the search would never advance.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class LangFilesTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Texts cached under another program directory would otherwise be served here; the reset in
    // TearDown protects later tests in the same way.
    ResetTranslationCache();
    SetProgramDirProvider([] { return RepoRoot(); });
  }
  void TearDown() override {
    SetProgramDirProvider(nullptr);
    ResetTranslationCache();
  }
};

TEST_P(LangFilesTest, EveryKeyHasAText) {
  const std::string code = GetParam();
  LangTreeResult file = GetLangTomlTree2(code);
  ASSERT_TRUE(file.tree) << file.error.message();
  std::vector<std::string> keys = KeysNamedByTheCode();
  // The number is fixed, so a key added to or removed from the list needs a change here too.
  ASSERT_EQ(keys.size(), 424u);
  for (const std::string& key : keys) {
    std::string text = Translate2(key, code);
    EXPECT_FALSE(text.empty()) << code << ": " << key;
    // "{}" is the text of a key that stops at a table, as "Invite" would where "Invite.Subject" is
    // meant.
    EXPECT_NE(text, "{}") << code << ": " << key << " names a table";
  }
}

TEST_P(LangFilesTest, PlaceholdersThatCallersFill) {
  const std::string code = GetParam();
  struct Case {
    const char* key;
    const char* placeholder;
    size_t count;
  };
  // Counts are exact, so a translation that drops or repeats a placeholder fails as well.
  const Case cases[] = {
      {"ServerErrorWithMsg", "{{.msg}}", 1},    {"ParamNotFoundError", "{{.name}}", 1},
      {"ResendAfter", "{{.num}}", 1},           {"Invite.Subject", "%s", 2},
      {"Install.AdminAccountInfo", "%s", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Count(Translate2(c.key, code), c.placeholder), c.count) << code << ": " << c.key;
  }
  // Only the two format keys may hold a "%" directive.
  for (const std::string& key : KeysNamedByTheCode()) {
    if (key == "Invite.Subject" || key == "Install.AdminAccountInfo") continue;
    EXPECT_EQ(Translate2(key, code).find('%'), std::string::npos) << code << ": " << key;
  }
  // The default module list is split at ","; names carry no blanks around them.
  const std::string modules = Translate2("Tpl.DefaultModules", code);
  EXPECT_EQ(modules.find(", "), std::string::npos);
  EXPECT_EQ(modules.find(" ,"), std::string::npos);
}

// A new language is covered only once its code is added here.
INSTANTIATE_TEST_SUITE_P(Languages, LangFilesTest, ::testing::Values("en", "zh_cn", "zh_tw"));

}  // namespace
}  // namespace morvane::utils
