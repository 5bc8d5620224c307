#pragma once

// HTML and text templates (mustache syntax, with configurable delimiters). Values
// are HTML-escaped in "{{name}}" and inserted as they are in "{{&name}}" (also
// "{{{name}}}" with the standard delimiters). Template data is a JSON value:
// objects give names, arrays give sections that repeat.
#include <boost/json/fwd.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace web {

// Renders a template text. Throws std::runtime_error with the parser's message
// when the template does not parse.
std::string RenderTemplate(std::string_view text, const boost::json::value& data,
                           std::string_view open = "{{", std::string_view close = "}}");

// The templates of a folder, each named by its file name without folders
// ("info.html"). In reload mode every render reads its file again.
class TemplateSet {
 public:
  TemplateSet(std::string open = "{{", std::string close = "}}") : open_(std::move(open)), close_(std::move(close)) {}

  // Loads every file below `folder` whose name ends in `extension`; each is parsed
  // once to check it (throws std::runtime_error naming the file). Returns the
  // number of templates loaded.
  std::size_t LoadFolder(const std::string& folder, std::string_view extension = ".html");
  void SetReload(bool reload) { reload_ = reload; }
  bool Has(std::string_view name) const;
  // Throws std::runtime_error when there is no such template or it fails to parse.
  std::string Render(std::string_view name, const boost::json::value& data) const;

 private:
  std::string open_, close_;
  bool reload_ = false;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> templates_;  // name -> (path, text)
};

}  // namespace web
