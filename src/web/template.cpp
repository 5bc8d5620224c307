/*
 * Converts JSON values into the mustache library's data type and renders template text with them,
 * either for one given text or for a set of files kept by name. Both public paths end in the
 * file-local Render, which parses the text anew on each call; the set therefore stores plain text,
 * not parsed templates. Loading fills the map, and lookups read it, under one mutex.
 */
#include "web/template.hpp"

#include <boost/json.hpp>
#include <kainjow/mustache.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace web {

namespace mu = kainjow::mustache;

namespace {

// Works recursively. Numbers become strings, so a section over 0 is shown, as only false and an
// empty list suppress one; null becomes false for that reason.
mu::data ToData(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return mu::data(false);
    case boost::json::kind::bool_:
      return mu::data(v.get_bool());
    case boost::json::kind::int64:
      return mu::data(std::to_string(v.get_int64()));
    case boost::json::kind::uint64:
      return mu::data(std::to_string(v.get_uint64()));
    case boost::json::kind::double_: {
      // The stream's default precision keeps six significant digits: 3.0 gives "3" and 1234567.5
      // gives "1.23457e+06".
      std::ostringstream os;
      os << v.get_double();
      return mu::data(os.str());
    }
    case boost::json::kind::string:
      return mu::data(std::string(v.get_string()));
    case boost::json::kind::array: {
      mu::data list = mu::data::type::list;
      for (const auto& item : v.get_array()) list.push_back(ToData(item));
      return list;
    }
    case boost::json::kind::object: {
      mu::data obj;
      for (const auto& [k, item] : v.get_object()) obj.set(std::string(k), ToData(item));
      return obj;
    }
  }
  return mu::data(false);
}

std::string Render(const std::string& text, const boost::json::value& data, std::string_view open,
                   std::string_view close, std::string_view name) {
  std::string source = text;
  // With "<%" and "%>" the source starts with "{{=<% %>=}}", a tag that switches delimiters and
  // prints nothing.
  if (open != "{{" || close != "}}") {
    source = "{{=" + std::string(open) + " " + std::string(close) + "=}}" + source;
  }
  mu::mustache tmpl(source);
  if (!tmpl.is_valid()) {
    throw std::runtime_error("template " + std::string(name) + ": " + tmpl.error_message());
  }
  std::string out = tmpl.render(ToData(data));
  // Rendering can set an error too, so the state is checked again before the output is handed out.
  if (!tmpl.is_valid()) {
    throw std::runtime_error("template " + std::string(name) + ": " + tmpl.error_message());
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("template " + path + ": cannot be read");
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

}  // namespace

std::string RenderTemplate(std::string_view text, const boost::json::value& data, std::string_view open,
                           std::string_view close) {
  return Render(std::string(text), data, open, close, "text");
}

std::size_t TemplateSet::LoadFolder(const std::string& folder, std::string_view extension) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  std::size_t count = 0;
  std::lock_guard lock(mu_);
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string path = it->path().string();
    // The length test comes first because the unsigned subtraction would wrap for a path shorter
    // than the extension.
    if (path.size() < extension.size() || path.compare(path.size() - extension.size(), extension.size(), extension) != 0) {
      continue;
    }
    std::string text = ReadFile(path);
    std::string name = it->path().filename().string();
    // The qualifier is needed: plain Render would find the member function, which takes the same
    // mutex again.
    web::Render(text, boost::json::object(), open_, close_, name);  // parse check
    templates_[name] = {path, std::move(text)};
    ++count;
  }
  return count;
}

bool TemplateSet::Has(std::string_view name) const {
  std::lock_guard lock(mu_);
  return templates_.find(name) != templates_.end();
}

std::string TemplateSet::Render(std::string_view name, const boost::json::value& data) const {
  std::string path, text;
  {
    // Path and text are copied under the lock, so file reading and rendering do not hold up other
    // threads.
    std::lock_guard lock(mu_);
    auto it = templates_.find(name);
    if (it == templates_.end()) throw std::runtime_error("template " + std::string(name) + " is not defined");
    path = it->second.first;
    text = it->second.second;
  }
  if (reload_) text = ReadFile(path);
  return web::Render(text, data, open_, close_, name);
}

}  // namespace web
