#pragma once

// Request record shapes read from the schema files of the source tree, so that
// the tests bind the records exactly as declared.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "model/binding/shape.hpp"

namespace morvane::test {

class SchemaShapes {
 public:
  // Loads every schema/request/*.yaml; failures are listed in errors().
  SchemaShapes();

  // The shape of a record; fails the test when the record is not declared.
  const binding::RecordShape& Get(const std::string& name) const;
  const std::deque<binding::RecordShape>& records() const { return records_; }
  const std::vector<std::string>& errors() const { return errors_; }
  // Record names used as types but declared in no request file.
  const std::vector<std::string>& unresolved() const { return unresolved_; }
  // Whether the record carries the column-name operation (key `n`).
  bool HasN(const std::string& name) const { return has_n_.count(name) > 0; }

 private:
  void Resolve(binding::TypeShape& type);

  std::deque<binding::RecordShape> records_;
  std::map<std::string, binding::RecordShape*> by_name_;
  std::map<std::string, bool> has_n_;
  std::vector<std::string> errors_;
  std::vector<std::string> unresolved_;
};

// One shared instance for the test binary.
const SchemaShapes& Shapes();

}  // namespace morvane::test
