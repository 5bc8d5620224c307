// The translators over the language files: of one language, of the context
// values an event carries, and of a request.

#include "model/response/language_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "utils/error.hpp"
#include "utils/request.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"
#include "web/engine.hpp"

namespace morvane::response {
namespace {

class LanguageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-lang-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ + "/resource/lang");
    std::ofstream(root_ + "/resource/lang/en.toml") << "ParamError = \"Bad parameter\"\n"
                                                     << "Hello = \"Hello {{.name}}, {{.other}}\"\n";
    std::ofstream(root_ + "/resource/lang/zh_cn.toml") << "ParamError = \"参数错误\"\n";
    utils::ResetTranslationCache();
    utils::SetProgramDirProvider([root = root_ + "/"] { return root; });
    utils::SetSettingLookup([this](std::string_view key) -> std::optional<std::string> {
      auto it = settings_.find(std::string(key));
      if (it == settings_.end()) return std::nullopt;
      return it->second;
    });
  }
  void TearDown() override {
    utils::SetProgramDirProvider(nullptr);
    utils::SetSettingLookup(nullptr);
    utils::ResetTranslationCache();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string root_;
  std::map<std::string, std::string> settings_;
};

// The translator reads the language files in one language, fixed when it is made.
TEST_F(LanguageFilesTest, TranslatorOfALanguageOrOfContextValues) {
  Translator zh = LanguageTranslator("zh_cn");
  EXPECT_EQ(zh.Language(), "zh_cn");
  EXPECT_EQ(zh("ParamError"), "参数错误");
  EXPECT_EQ(zh("Missing"), "");
  EXPECT_EQ(zh.Message(utils::Error::Key("ParamError").Detail("id")), "参数错误:id");

  Translator en = TranslatorFor(nullptr);
  EXPECT_EQ(en.Language(), "en");
  EXPECT_EQ(en.Tpl("Hello", {{"name", "Bo"}, {"other", "Cy"}}), "Hello Bo, Cy");
  EXPECT_EQ(en.Message(utils::Error("connection refused")), "");  // this file has no "ServerError"
  EXPECT_EQ(en.Message(utils::Error::Key("Hello").WithParam("name", "Ann").WithParam("other", "Bo")),
            "Hello Ann, Bo");

  web::Context request(nullptr, web::Request{});
  request.Set(utils::kLanguage, std::string("zh_cn"));
  const utils::RequestValues with_lang(request);
  EXPECT_EQ(TranslatorFor(&with_lang)("ParamError"), "参数错误");

  // The empty language is the system language, fixed when the translator is made.
  settings_["language"] = "zh_cn";
  Translator system = LanguageTranslator("");
  EXPECT_EQ(system.Language(), "zh_cn");
  settings_["language"] = "en";
  EXPECT_EQ(system("ParamError"), "参数错误");
}

// A request's translator is in the language its language step stored, else "en".
TEST_F(LanguageFilesTest, TranslatorOfARequest) {
  for (const std::string lang : {"zh_cn", ""}) {
    web::Engine engine;
    std::string answer;
    engine.Use(web::Step("lang", [lang](web::Context& c) {
      if (!lang.empty()) c.Set(utils::kLanguage, lang);
    }));
    engine.GET("/p", web::Step("handler", [&answer](web::Context& c) {
                 answer = RequestTranslator(c).Message(utils::Error::Key("ParamError").Detail("id", " : "));
               }));
    web::Request request;
    request.target = "/p";
    web::Context context(&engine, std::move(request));
    engine.Serve(context);
    EXPECT_EQ(answer, lang.empty() ? "Bad parameter : id" : "参数错误 : id") << lang;
  }
}

}  // namespace
}  // namespace morvane::response
