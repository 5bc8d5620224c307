#pragma once

// The translation surface of one request (or of code outside a request): the
// answer's language, and the texts of keys and templates in it. Handlers,
// answer writers and validation read texts through it alone.
//
//   const response::Translator& t = ...;   // response::RequestTranslator(c) in a request
//   t("Ok")                                 // the text of a key, "" when missing
//   t.Tpl("ResendAfter", {{"second", "60"}})  // "{{.second}}" filled
//   t.Message(err)                          // the answer message of a failure

#include <map>
#include <string>
#include <string_view>

namespace morvane::utils {
class Error;
}

namespace morvane::response {

// Where the texts come from: the language files (response::LanguageFiles(), model/response/language_files.hpp) or a
// table of a test. A source lives as long as the process.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // The text of a key in a language, "" when the language has none.
  virtual std::string Text(std::string_view key, std::string_view language) const = 0;
  // The text with each "{{.name}}" replaced by the value of `name`; "" when missing.
  virtual std::string Tpl(std::string_view key, const std::map<std::string, std::string>& values,
                          std::string_view language) const = 0;
};

class Translator {
 public:
  // No texts at all: every key gives "" (the callers' own fallbacks apply).
  Translator() = default;
  Translator(std::string language, const TextSource* source) : language_(std::move(language)), source_(source) {}

  const std::string& Language() const { return language_; }
  std::string operator()(std::string_view key) const;
  std::string Tpl(std::string_view key, const std::map<std::string, std::string>& values) const;
  // The answer message of a failure: the text of its key (filled with its
  // params), else its ready text, else the text of "ServerError"; followed by
  // its separator and own text when the failure shows them.
  std::string Message(const utils::Error& error) const;

 private:
  std::string language_;
  const TextSource* source_ = nullptr;
};

}  // namespace morvane::response
