#pragma once

// Translation of message keys through the language files
// "resource/lang/<code>.toml" under the program folder, with a process-wide
// cache of the parsed files.

#include <boost/json/fwd.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace web {
class Context;
}

namespace morvane::utils {

// A parsed language file; immutable once stored in the cache.
struct LangTree;

struct LangTreeResult {
  std::shared_ptr<const LangTree> tree;  // null on failure
  Error error;                           // the read or parse error
};

// The language of a request: the context's non-empty "i18n-language", else the
// setting "language" (also when empty), else "en". A null context is a call
// from outside a request.
std::string GetUserLangByContext(const ContextValues* context);

// The parsed file of a language. An empty code means the setting "language",
// else "en". A code with "/", "\" or ".." never reaches the file system.
LangTreeResult GetLangTomlTree2(std::string code);

// The text of a key in a language, or "" (a missing text is logged as a
// warning). Whitespace is removed from the key; "." separates table names; the
// empty key and a key naming a table give "{}".
std::string Translate2(std::string_view key, std::string_view code);
std::string Translate(std::string_view key, const ContextValues* context);

// The text of a key with each "{{.name}}" replaced by the value's text.
std::string TranslateByTpl2(std::string_view key, const std::map<std::string, boost::json::value>& values,
                            std::string_view code);
std::string TranslateByTpl(std::string_view key, const std::map<std::string, std::string>& values,
                           const ContextValues* context);

// The same for a request of the web engine (its context values).
std::string GetUserLangByContext(const web::Context& request);
std::string Translate(std::string_view key, const web::Context& request);
std::string TranslateByTpl(std::string_view key, const std::map<std::string, std::string>& values,
                           const web::Context& request);

// Replaces the cache with every "*.toml" file (any letter case) of the folder
// that parses, each filed under its name with ".toml" removed. Returns the read
// and parse errors, one text per file; a folder that cannot be read leaves the
// cache as it was and gives its error.
std::vector<std::string> LoadLanguageFolder(const std::string& folder);

// Empties the cache (for tests and for a reload).
void ResetTranslationCache();

}  // namespace morvane::utils
