/*
 * Runs the translation look-ups against real TOML files in a temporary program folder. The fixture
 * points the process-wide hooks for the program folder, the settings and the log at its own
 * members, so a test steers the default language through settings_ and reads what was logged from
 * logs_. Parsed files are kept in a process-wide cache, which is why the fixture resets it on both
 * sides of a test. The tests run from single look-ups through request language and templates to
 * reloading and a second thread.
 */
#include "utils/translate.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "temp_dir.hpp"
#include "utils/error.hpp"

namespace morvane::utils {
namespace {

// A key absent from the map gives nullopt, while a key stored with "" gives an optional that holds
// an empty string. LanguageOfTheRequest needs the second case to show that an empty language falls
// through to the default.
class MapContext : public ContextValues {
 public:
  explicit MapContext(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::optional<std::string> Text(std::string_view key) const override {
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

// Owns a copy of the message, because the sink receives only a view that need not outlive the
// call. The structured fields are dropped, so tests can check level and message alone.
struct LogLine {
  LogLevel level;
  std::string message;
};

class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTranslationCache();
    // One key per kind of value, so LookupTable can check how each is turned into text. In TOML,
    // keys after [T] belong to that table: a new top-level key must go above it.
    dir_.Write("resource/lang/en.toml", R"(ParamError = "Bad parameter"
Number = 5
Flag = true
Half = 0.5
List = [1, 2]
Empty = ""
Hello = "Hello {{.name}}, {{.other}}"
[T]
Inner = "inner text"
)");
    dir_.Write("resource/lang/zh_cn.toml", "ParamError = \"参数错误\"\n");
    SetProgramDirProvider([root = dir_.path() + "/"] { return root; });
    // The lambda reads settings_ at each call, so a test can change the language halfway. An
    // absent key gives nullopt and a stored "" gives an empty string; the two lead to different
    // languages.
    SetSettingLookup([this](std::string_view key) -> std::optional<std::string> {
      auto it = settings_.find(std::string(key));
      if (it == settings_.end()) return std::nullopt;
      return it->second;
    });
    // Appends without a lock, so two threads must not log at the same time in a test using this
    // fixture.
    SetLogSink([this](LogLevel level, std::string_view message, const std::vector<LogField>&) {
      logs_.push_back({level, std::string(message)});
    });
  }
  // Two of the hooks capture this and outlive the fixture unless cleared. GoogleTest calls
  // TearDown before the members are destroyed, so no hook is left pointing at a dead object.
  void TearDown() override {
    SetProgramDirProvider(nullptr);
    SetSettingLookup(nullptr);
    SetLogSink(nullptr);
    ResetTranslationCache();
  }

  test::TempDir dir_;
  std::map<std::string, std::string> settings_;
  std::vector<LogLine> logs_;
};

TEST_F(TranslateTest, LookupTable) {
  struct Case {
    const char* key;
    const char* code;
    const char* want;
  };
  // Whitespace is dropped anywhere in the key, so " \tParam\r\nError\f" finds ParamError. A key
  // that is then blank, or that names a table, gives "{}". A dot steps into a table; stepping
  // below a plain value, as in Number.Below, gives "".
  const Case cases[] = {
      {"ParamError", "en", "Bad parameter"},
      {"Param Error", "en", "Bad parameter"},
      {" \tParam\r\nError\f", "en", "Bad parameter"},
      {"ParamError", "zh_cn", "参数错误"},
      {"", "en", "{}"},
      {" \t\n", "en", "{}"},
      {"T", "en", "{}"},
      {"T.Inner", "en", "inner text"},
      {"T. Inner", "en", "inner text"},
      {"T.Missing", "en", ""},
      {"Number.Below", "en", ""},
      {"Missing", "en", ""},
      {"Empty", "en", ""},
      {"Number", "en", "5"},
      {"Flag", "en", "true"},
      {"Half", "en", "0.5"},
      {"List", "en", "[1,2]"},
      {"ParamError", "fr", ""},
      {"ParamError", "../lang/en", ""},
      {"ParamError", "x/../en", ""},
      {"ParamError", "..\\en", ""},
      {"ParamError", "..", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Translate2(c.key, c.code), c.want) << "key [" << c.key << "] code [" << c.code << "]";
  }
}

TEST_F(TranslateTest, PathCodesNeverReachTheFileSystem) {
  // A file that a code with a parent step would reach if it were joined into a path.
  dir_.Write("resource/secret.toml", "ParamError = \"leaked\"\n");
  // Joined to resource/lang, this code would lead to resource/secret.toml, so "leaked" would show
  // up if the parent step were followed.
  EXPECT_EQ(Translate2("ParamError", "../secret"), "");
  EXPECT_EQ(Translate2("ParamError", "..\\secret"), "");
  // The explicit length 4 keeps the NUL and the x. Without it the string would end at the NUL,
  // become "en" and find a text.
  EXPECT_EQ(Translate2("ParamError", std::string("en\0x", 4)), "");
}

TEST_F(TranslateTest, EmptyTextIsLoggedOnceAsWarning) {
  EXPECT_EQ(Translate2("Em pty", "en"), "");
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_EQ(logs_[0].level, LogLevel::Warn);
  // The logged key is the one with its blanks removed: "Em pty" appears as "Empty".
  EXPECT_EQ(logs_[0].message, "utils.Translate2 en Empty  : 未翻译");
  // A language that cannot be loaded is not logged by the lookup.
  logs_.clear();
  EXPECT_EQ(Translate2("Empty", "fr"), "");
  EXPECT_TRUE(logs_.empty());
}

TEST_F(TranslateTest, LanguageOfTheRequest) {
  MapContext with_lang(std::map<std::string, std::string>{{"i18n-language", "zh_cn"}});
  MapContext empty_lang(std::map<std::string, std::string>{{"i18n-language", ""}});
  // The context's language wins. If it is empty or there is no context, the "language" setting is
  // used, and "en" when that setting is absent, as it is up to here.
  EXPECT_EQ(GetUserLangByContext(&with_lang), "zh_cn");
  EXPECT_EQ(GetUserLangByContext(&empty_lang), "en");
  EXPECT_EQ(GetUserLangByContext(nullptr), "en");
  EXPECT_EQ(Translate("ParamError", &with_lang), "参数错误");
  EXPECT_EQ(Translate("ParamError", nullptr), "Bad parameter");

  settings_["language"] = "zh_cn";
  EXPECT_EQ(GetUserLangByContext(&empty_lang), "zh_cn");
  EXPECT_EQ(Translate2("ParamError", ""), "参数错误");

  // An empty system language stays empty, and the empty code finds no file.
  settings_["language"] = "";
  EXPECT_EQ(GetUserLangByContext(nullptr), "");
  EXPECT_EQ(Translate("ParamError", nullptr), "");
}

TEST_F(TranslateTest, Templates) {
  // A placeholder without a value stays in the text as written, instead of being blanked or
  // failing the whole template.
  EXPECT_EQ(TranslateByTpl2("Hello", {{"name", boost::json::value("Ann")}}, "en"), "Hello Ann, {{.other}}");
  EXPECT_EQ(TranslateByTpl2("Hello", {{"name", boost::json::value(5)}, {"other", boost::json::value(0.25)}}, "en"),
            "Hello 5, 0.25");
  EXPECT_EQ(TranslateByTpl2("Missing", {{"name", boost::json::value("Ann")}}, "en"), "");
  MapContext ctx(std::map<std::string, std::string>{{"i18n-language", "en"}});
  EXPECT_EQ(TranslateByTpl("Hello", {{"name", "Bo"}, {"other", "Cy"}}, &ctx), "Hello Bo, Cy");
}

TEST_F(TranslateTest, FailedLoadIsRetriedAndSuccessIsCached) {
  // This failing look-up must come before the file exists: it shows that a failure is not
  // remembered and the next look-up tries the disk again.
  EXPECT_EQ(Translate2("ParamError", "de"), "");
  dir_.Write("resource/lang/de.toml", "ParamError = \"Falscher Parameter\"\n");
  EXPECT_EQ(Translate2("ParamError", "de"), "Falscher Parameter");
  // Once parsed, a file is served from memory until the process ends.
  dir_.Write("resource/lang/de.toml", "ParamError = \"changed\"\n");
  EXPECT_EQ(Translate2("ParamError", "de"), "Falscher Parameter");
  EXPECT_TRUE(GetLangTomlTree2("de").tree != nullptr);
  EXPECT_TRUE(GetLangTomlTree2("nope").error);
}

TEST_F(TranslateTest, LoadLanguageFolderReplacesTheCache) {
  test::TempDir other;
  other.Write("fr.toml", "ParamError = \"Paramètre invalide\"\n");
  other.Write("EN.TOML", "ParamError = \"upper\"\n");
  other.Write("broken.toml", "ParamError = \n");
  other.Write("notes.txt", "ParamError = \"no\"\n");
  std::filesystem::create_directories(other.path() + "/folder.toml");
  // Fills the cache with the program folder's "en", so the folder load below has something to
  // replace.
  EXPECT_EQ(Translate2("ParamError", "en"), "Bad parameter");

  std::vector<std::string> errors = LoadLanguageFolder(other.path());
  // Only broken.toml is reported. The text file and the directory named folder.toml are passed
  // over without an error, and the broken file does not stop the others from loading.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("broken.toml"), std::string::npos);
  EXPECT_EQ(Translate2("ParamError", "fr"), "Paramètre invalide");
  // The upper-case ending is not stripped, so this file answers to its whole name and does not
  // become "EN" or "en".
  EXPECT_EQ(Translate2("ParamError", "EN.TOML"), "upper");
  // "en" was not in the folder: the replaced cache loads it lazily again.
  EXPECT_EQ(Translate2("ParamError", "en"), "Bad parameter");
  EXPECT_EQ(Translate2("ParamError", "broken"), "");

  EXPECT_EQ(LoadLanguageFolder(other.path() + "/missing").size(), 1u);
  // "fr" exists only in the other folder, so this text shows that the failed load left the earlier
  // cache in place.
  EXPECT_EQ(Translate2("ParamError", "fr"), "Paramètre invalide");
}

// A text given once is remembered per thread; every change of the loaded files
// (a reload of the folder, a reset) must reach every thread's next look-up.
TEST_F(TranslateTest, ChangedFilesReachEveryThreadAtTheNextLookup) {
  test::TempDir other;
  other.Write("en.toml", "ParamError = \"from the folder\"\n");
  std::promise<void> changed;
  std::promise<std::string> before_promise;
  std::future<std::string> before = before_promise.get_future();
  std::string after;
  // The two promises fix the order: the worker looks up and remembers the old text, the main
  // thread reloads, and only then does the worker look up again. Reading after is free of a race
  // because join comes first.
  std::thread worker([&, go = changed.get_future()]() mutable {
    before_promise.set_value(Translate2("ParamError", "en"));
    go.wait();
    after = Translate2("ParamError", "en");
  });
  EXPECT_EQ(before.get(), "Bad parameter");
  EXPECT_EQ(Translate2("ParamError", "en"), "Bad parameter");
  ASSERT_TRUE(LoadLanguageFolder(other.path()).empty());
  EXPECT_EQ(Translate2("ParamError", "en"), "from the folder");
  changed.set_value();
  worker.join();
  EXPECT_EQ(after, "from the folder");

  // After a reset the files are read again from the program folder.
  dir_.Write("resource/lang/en.toml", "ParamError = \"rewritten\"\n");
  ResetTranslationCache();
  EXPECT_EQ(Translate2("ParamError", "en"), "rewritten");
  // A missing text is looked up afresh each time, and logged each time.
  logs_.clear();
  EXPECT_EQ(Translate2("Missing", "en"), "");
  EXPECT_EQ(Translate2("Missing", "en"), "");
  EXPECT_EQ(logs_.size(), 2u);
}

}  // namespace
}  // namespace morvane::utils
