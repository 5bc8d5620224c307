/*
 * Binds the language-file lookups of utils to the TextSource interface and builds translators on
 * them; each factory differs only in how it picks the language, and all share one source object.
 */
#include "model/response/language_files.hpp"

#include <boost/json/value.hpp>

#include <map>
#include <utility>

#include "utils/runtime.hpp"
#include "utils/translate.hpp"

namespace morvane::response {
namespace {

class LanguageFileTexts final : public TextSource {
 public:
  std::string Text(std::string_view key, std::string_view language) const override {
    return utils::Translate2(key, language);
  }
  std::string Tpl(std::string_view key, const std::map<std::string, std::string>& values,
                  std::string_view language) const override {
    // TranslateByTpl2 takes JSON values, so each one is wrapped as a JSON string: "60" stays text
    // and does not become a number.
    std::map<std::string, boost::json::value> converted;
    for (const auto& [name, value] : values) converted.emplace(name, boost::json::value(value));
    return utils::TranslateByTpl2(key, converted, language);
  }
};

}  // namespace

const TextSource& LanguageFiles() {
  // Translators keep a bare pointer to this object, so it must be static; it holds no state, so
  // sharing it needs no lock.
  static const LanguageFileTexts texts;
  return texts;
}

Translator RequestTranslator(const web::Context& request) {
  return Translator(utils::GetUserLangByContext(request), &LanguageFiles());
}

Translator TranslatorFor(const utils::ContextValues* context) {
  return Translator(utils::GetUserLangByContext(context), &LanguageFiles());
}

Translator LanguageTranslator(std::string code) {
  if (code.empty()) code = utils::SettingValue("language").value_or("en");
  return Translator(std::move(code), &LanguageFiles());
}

}  // namespace morvane::response
