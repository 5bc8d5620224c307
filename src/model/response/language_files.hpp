#pragma once

// The translators over the language files ("resource/lang/<code>.toml", read
// through utils/translate.hpp): the one a request's answers are written in,
// and those of code outside a request.

#include <string>

#include "model/response/translator.hpp"

namespace web {
class Context;
}

namespace morvane::utils {
class ContextValues;
}

namespace morvane::response {

// The language files as a source of texts (utils::Translate2 and
// utils::TranslateByTpl2).
const TextSource& LanguageFiles();
// The translator of a request: its language (utils::GetUserLangByContext) and
// the language files. Handlers, checks and answer writers translate through it.
Translator RequestTranslator(const web::Context& request);
// The same for code outside a request: the context values an event carries, or
// none (the setting "language", else "en").
Translator TranslatorFor(const utils::ContextValues* context);
// A translator of one language ("" stands for the setting "language", else "en").
Translator LanguageTranslator(std::string code);

}  // namespace morvane::response
