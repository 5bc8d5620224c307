/*
 * Checks that the request helpers read the language and the path parameters from a context while
 * an engine serves it. Serve() builds a new engine for each call and copies what the handler reads
 * into a Seen. The texts come from files in a temporary directory, so the test sets the program
 * directory and clears the translation cache before serving, and resets both at the end.
 */
#include "utils/request.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "utils/translate.hpp"
#include "web/engine.hpp"

namespace morvane::utils {
namespace {

struct Seen {
  std::string lang;
  std::string text;
  std::string id;
  std::string project;
  std::string missing;
};

// Serves one request through an engine whose first step stores the language
// the way the language check does, and records what the helpers read.
Seen Serve(const std::string& target, const std::string& lang) {
  web::Engine engine;
  Seen seen;
  engine.Use(web::Step("lang", [lang](web::Context& c) {
    // With nothing stored, the language helper falls back to "en", which the second request in the
    // test relies on.
    if (!lang.empty()) c.Set(kLanguage, lang);
  }));
  engine.GET("/p/:project_id/issue/:id", web::Step("handler", [&](web::Context& c) {
               seen.lang = GetUserLangByContext(c);
               seen.text = Translate("ParamError", c);
               seen.id = GetParam(c, "id");
               seen.project = GetParam(c, "project_id");
               seen.missing = GetParam(c, "key");
             }));
  web::Request request;
  request.target = target;
  web::Context context(&engine, std::move(request));
  engine.Serve(context);
  return seen;
}

TEST(Request, LanguageAndPathParameters) {
  test::TempDir dir;
  dir.Write("resource/lang/zh_cn.toml", "ParamError = \"参数错误\"\n");
  dir.Write("resource/lang/en.toml", "ParamError = \"Invalid parameter\"\n");
  SetProgramDirProvider([root = dir.path() + "/"] { return root; });
  // Clears texts that may have been loaded under another directory.
  ResetTranslationCache();

  for (web::Mode mode : {web::Mode::Release, web::Mode::Debug}) {
    web::SetMode(mode);
    Seen zh = Serve("/p/7/issue/42", "zh_cn");
    EXPECT_EQ(zh.lang, "zh_cn");
    EXPECT_EQ(zh.text, "参数错误");
    EXPECT_EQ(zh.id, "42");
    EXPECT_EQ(zh.project, "7");
    EXPECT_EQ(zh.missing, "");
    Seen none = Serve("/p/7/issue/42", "");
    EXPECT_EQ(none.lang, "en");
    EXPECT_EQ(none.text, "Invalid parameter");
  }
  web::SetMode(web::Mode::Release);
  SetProgramDirProvider(nullptr);
  ResetTranslationCache();
}

}  // namespace
}  // namespace morvane::utils
