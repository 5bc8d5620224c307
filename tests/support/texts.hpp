/*
 * Looks texts up in a map of language to key to text, fills named marks in them, and hands out
 * translators that read from the same table.
 */
#pragma once

// A table of texts standing in for the language files, for tests of code that
// translates: MapTexts texts{{"en", {{"Ok", "Ok!"}}}}; texts.For("en")("Ok").

#include <map>
#include <string>
#include <string_view>

#include "model/response/translator.hpp"

namespace morvane::test {

class MapTexts final : public response::TextSource {
 public:
  using Table = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;
  // The transparent std::less<> in both map levels lets Text search by string_view without
  // building a string.
  explicit MapTexts(Table table) : table_(std::move(table)) {}

  // An unknown language and an unknown key both give an empty text, with no fallback to another
  // language.
  std::string Text(std::string_view key, std::string_view language) const override {
    auto lang = table_.find(language);
    if (lang == table_.end()) return "";
    auto it = lang->second.find(key);
    return it == lang->second.end() ? std::string() : it->second;
  }
  std::string Tpl(std::string_view key, const std::map<std::string, std::string>& values,
                  std::string_view language) const override {
    std::string text = Text(key, language);
    for (const auto& [name, value] : values) {
      const std::string mark = "{{." + name + "}}";
      // The search resumes after the inserted value, so a value that contains its own mark is not
      // expanded again and the loop ends.
      for (auto pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + value.size())) {
        text.replace(pos, mark.size(), value);
      }
    }
    return text;
  }
  // The translator is given a pointer to this table, which must outlive it.
  response::Translator For(std::string language) const { return response::Translator(std::move(language), this); }

 private:
  Table table_;
};

}  // namespace morvane::test
