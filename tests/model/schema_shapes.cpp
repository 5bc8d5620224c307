/*
 * Loads the YAML record declarations into binding shapes and links them to each other. The
 * constructor works in two passes: the first fills records_ and the by_name_ index file by file,
 * the second has Resolve point record types at their shapes, which may be declared in a later
 * file. A file that fails to load is noted in errors_ and skipped. Links and lookups point into
 * records_, so they last only as long as the instance.
 */
#include "schema_shapes.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>

#include "support/source_root.hpp"

namespace morvane::test {
namespace fs = std::filesystem;

namespace {

fs::path SchemaDir() { return SourceRoot() / "schema" / "request"; }

std::string Text(const YAML::Node& node, const char* key, const std::string& fallback = "") {
  const YAML::Node v = node[key];
  return v && v.IsScalar() ? v.as<std::string>() : fallback;
}

}  // namespace

SchemaShapes::SchemaShapes() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(SchemaDir())) {
    if (entry.path().extension() == ".yaml") files.push_back(entry.path());
  }
  // directory_iterator gives no fixed order; sorting keeps the order of records and errors the
  // same on every run.
  std::sort(files.begin(), files.end());
  if (files.empty()) errors_.push_back("no schema files in " + SchemaDir().string());

  for (const fs::path& file : files) {
    YAML::Node root;
    try {
      root = YAML::LoadFile(file.string());
    } catch (const std::exception& e) {
      errors_.push_back(file.filename().string() + ": " + e.what());
      continue;
    }
    for (const YAML::Node& rec : root["records"]) {
      binding::RecordShape shape;
      shape.name = Text(rec, "name");
      std::string where = file.filename().string() + ": " + shape.name;
      if (Text(rec, "kind") != "request") errors_.push_back(where + ": kind is not request");
      if (rec["n"] && rec["n"].as<bool>()) has_n_[shape.name] = true;
      for (const YAML::Node& f : rec["fields"]) {
        binding::FieldShape field;
        field.name = Text(f, "name");
        // The fallbacks chain: a missing json takes the name, a missing form takes the json key
        // just settled, so the order of these lines matters.
        field.json = Text(f, "json", field.name);
        field.form = Text(f, "form", field.json);
        field.binding = Text(f, "binding");
        field.validate = Text(f, "validate");
        field.embed = f["embed"] && f["embed"].as<bool>();
        std::string error;
        if (!binding::ParseTypeName(Text(f, "type"), field.type, error)) {
          errors_.push_back(where + "." + field.name + ": " + error);
        }
        shape.fields.push_back(std::move(field));
      }
      if (by_name_.count(shape.name)) errors_.push_back(where + ": declared twice");
      records_.push_back(std::move(shape));
      // push_back on a deque leaves earlier elements in place, so the stored pointers stay valid;
      // a vector would move them. A repeated name ends up pointing at the later record.
      by_name_[records_.back().name] = &records_.back();
    }
  }
  for (binding::RecordShape& shape : records_) {
    for (binding::FieldShape& field : shape.fields) Resolve(field.type);
  }
}

void SchemaShapes::Resolve(binding::TypeShape& type) {
  // Element types are linked first, so a record nested in a list or map type is reached as well.
  for (binding::TypeShape& element : type.element) Resolve(element);
  if (type.kind != binding::Kind::Record) return;
  auto it = by_name_.find(type.record_name);
  if (it != by_name_.end()) {
    type.record = it->second;
  } else if (std::find(unresolved_.begin(), unresolved_.end(), type.record_name) == unresolved_.end()) {
    unresolved_.push_back(type.record_name);
  }
}

const binding::RecordShape& SchemaShapes::Get(const std::string& name) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) {
    ADD_FAILURE() << "record " << name << " is not declared";
    // ADD_FAILURE does not leave the function, so a shape must still be returned; being static, it
    // outlives the call.
    static const binding::RecordShape empty;
    return empty;
  }
  return *it->second;
}

const SchemaShapes& Shapes() {
  static const SchemaShapes shapes;
  return shapes;
}

}  // namespace morvane::test
