// Completing a configuration file with generated keys.

#include <yaml-cpp/yaml.h>

#include <boost/json.hpp>
#include <sstream>
#include <toml++/toml.h>

#include "initialize/install.hpp"

namespace morvane::initialize {
namespace {

// The result is the same with or without a final newline: "a: 1" and "a: 1\n" both give one line.
// SetYaml ends each line with a newline again.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The width of the indentation, a tab counting as one; npos when the line holds nothing but blanks
// and tabs.
size_t Indent(const std::string& line) { return line.find_first_not_of(" \t"); }

bool BlankOrComment(const std::string& line) {
  size_t at = Indent(line);
  return at == std::string::npos || line[at] == '#';
}

// The text after "name:" when the line is exactly that key (after its
// indentation), else nothing.
std::optional<std::string> KeyValue(const std::string& line, const std::string& name) {
  size_t at = Indent(line);
  if (at == std::string::npos || line.compare(at, name.size(), name) != 0) return std::nullopt;
  // The colon must follow the name at once, otherwise looking for "signing_key" would also match a
  // line with "signing_key_old".
  size_t colon = at + name.size();
  if (colon >= line.size() || line[colon] != ':') return std::nullopt;
  // In YAML a block key's colon is followed by a blank or the line end; "a:b" is a single plain
  // scalar.
  if (colon + 1 < line.size() && line[colon + 1] != ' ' && line[colon + 1] != '\t') return std::nullopt;
  std::string rest = line.substr(colon + 1);
  // Only a "#" after a blank starts a comment: " abc#1 # note" is cut to " abc#1", and the
  // trimming below gives "abc#1".
  if (size_t hash = rest.find(" #"); hash != std::string::npos) rest.resize(hash);
  size_t b = rest.find_first_not_of(" \t\r");
  // The key is there without a value, which callers must tell apart from nullopt, a line that is
  // not this key.
  if (b == std::string::npos) return std::string();
  return rest.substr(b, rest.find_last_not_of(" \t\r") - b + 1);
}

bool EmptyScalar(const std::string& v) { return v.empty() || v == "\"\"" || v == "''" || v == "~" || v == "null"; }

// Edits the file line by line instead of printing a parsed document, so comments, order and
// untouched lines stay as the operator wrote them. Returns nothing on success, else the error
// text.
std::optional<std::string> SetYaml(std::string& text, const std::vector<ConfigKey>& keys) {
  std::vector<std::string> lines = Lines(text);
  std::vector<const ConfigKey*> written;
  for (const ConfigKey& k : keys) {
    const std::string entry = k.key + ": \"" + k.value + "\"";
    // The value lines.size() means "not found". The search starts afresh for each key because an
    // earlier key may have inserted or appended lines.
    size_t section = lines.size();
    for (size_t i = 0; i < lines.size() && section == lines.size(); ++i) {
      auto v = KeyValue(lines[i], k.section);
      if (v && Indent(lines[i]) == 0 && (v->empty() || (*v)[0] == '#')) section = i;
    }
    // The new section goes at the end of the file, where a later key of the same section will find
    // it.
    if (section == lines.size()) {
      lines.push_back(k.section + ":");
      lines.push_back("  " + entry);
      written.push_back(&k);
      continue;
    }
    // The section's block: its indented lines up to the next line at column 0.
    std::string child_indent;
    bool found = false;
    for (size_t i = section + 1; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (BlankOrComment(line)) continue;
      if (Indent(line) == 0) break;
      if (child_indent.empty()) child_indent = line.substr(0, Indent(line));
      // The first child sets the depth of the section's own keys. If it is indented by 4, a key of
      // the same name at 8 belongs to a nested block and is passed over.
      if (Indent(line) != child_indent.size()) continue;
      if (auto v = KeyValue(line, k.key)) {
        found = true;
        // A value the operator has set is kept, and the key is then left out of the read-back
        // check.
        if (EmptyScalar(*v)) {
          lines[i] = child_indent + entry;
          written.push_back(&k);
        }
        break;
      }
    }
    // The entry goes right below the section line, with the indentation of its siblings or two
    // spaces if there are none.
    if (!found) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(section) + 1,
                   (child_indent.empty() ? "  " : child_indent) + entry);
      written.push_back(&k);
    }
  }
  std::string result;
  for (const std::string& line : lines) result += line + "\n";
  // The file must read back with the new values; otherwise it stays as it was.
  try {
    YAML::Node root = YAML::Load(result);
    for (const ConfigKey* k : written) {
      YAML::Node n = root[k->section][k->key];
      if (!n || !n.IsScalar() || n.as<std::string>() != k->value)
        return "the key " + k->section + "." + k->key + " could not be written";
    }
  } catch (const std::exception& e) {
    return std::string("the changed file does not read back: ") + e.what();
  }
  // The caller's text changes only here, after the checks, so each error return leaves it
  // untouched.
  text = std::move(result);
  return std::nullopt;
}

// Parses the whole document and serializes it again, so the layout is not kept. Absent, null and
// empty-string keys are filled; other values stay.
std::optional<std::string> SetJson(std::string& text, const std::vector<ConfigKey>& keys) {
  boost::system::error_code ec;
  boost::json::value root = boost::json::parse(text, ec);
  if (ec || !root.is_object()) return "the file is not a JSON object";
  for (const ConfigKey& k : keys) {
    // Indexing adds a null member when the section is absent, so a missing and a null section are
    // handled alike by the next line.
    boost::json::value& section = root.as_object()[k.section];
    if (section.is_null()) section = boost::json::object();
    if (!section.is_object()) return "the section " + k.section + " is not an object";
    boost::json::value* v = section.as_object().if_contains(k.key);
    if (v == nullptr || v->is_null() || (v->is_string() && v->as_string().empty())) section.as_object()[k.key] = k.value;
  }
  text = boost::json::serialize(root) + "\n";
  return std::nullopt;
}

// The TOML counterpart of SetJson: the file is printed anew from the parsed table, and text is
// assigned only once every key has been handled.
std::optional<std::string> SetToml(std::string& text, const std::vector<ConfigKey>& keys) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const std::exception& e) {
    return std::string("the file does not parse: ") + e.what();
  }
  for (const ConfigKey& k : keys) {
    if (!root.contains(k.section)) root.insert(k.section, toml::table{});
    toml::table* section = root[k.section].as_table();
    if (section == nullptr) return "the section " + k.section + " is not a table";
    const toml::node* v = section->get(k.key);
    if (v == nullptr || (v->is_string() && v->value<std::string>()->empty())) section->insert_or_assign(k.key, k.value);
  }
  std::ostringstream out;
  out << root << "\n";
  text = out.str();
  return std::nullopt;
}

}  // namespace

// Fills only keys that have no value yet. The extension is compared exactly, lower case and
// without a dot. With no keys to set, even an unknown extension counts as success.
std::optional<std::string> SetEmptyConfigKeys(std::string& text, const std::string& ext,
                                              const std::vector<ConfigKey>& keys) {
  if (keys.empty()) return std::nullopt;
  if (ext == "yaml" || ext == "yml") return SetYaml(text, keys);
  if (ext == "json") return SetJson(text, keys);
  if (ext == "toml") return SetToml(text, keys);
  return "a configuration file of type \"" + ext + "\" cannot be written";
}

}  // namespace morvane::initialize
