#pragma once

// The rule vocabulary of request records and the check of a bound record
// against it. One rule text holds comma-separated rules:
//   required       not the zero value: a non-empty text, a non-zero number, true,
//                  a nullable list that is present ([] is present; absent and null are
//                  not), a map with at least one key
//   min=N, max=N   a text's length in characters, a number's value, a list's or map's size
//   number         a text that is a decimal number (always true for numbers)
//   direction      an empty text, "asc" or "desc", in any case
// Each field reports its first failing rule.

#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "model/binding/shape.hpp"

namespace morvane::binding {

struct Rule {
  std::string name;
  std::string param;
};

// False (with `error`) for an unknown rule or a missing or malformed parameter.
bool ParseRules(std::string_view text, std::vector<Rule>& out, std::string& error);

enum class RuleSet { Binding, Validate };

struct RuleFailure {
  const FieldShape* field = nullptr;
  std::string path;  // Record.Field, embedded records included (CommentQuery.SortInfo.Order)
  Rule rule;
};

// Checks one rule set of every top-level field of a bound record. False (with
// `error`) when a rule text of the record is itself broken.
bool CheckRules(const RecordShape& shape, const boost::json::object& bound, RuleSet set,
                std::vector<RuleFailure>& failures, std::string& error);

// The binding failure text, one line per failure:
// Key: 'Record.Field' Error:Field validation for 'Field' failed on the 'rule' tag
std::string BindingFailureText(const std::vector<RuleFailure>& failures);

}  // namespace morvane::binding
