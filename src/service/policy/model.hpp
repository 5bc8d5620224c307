#pragma once

// The model file of the access-policy evaluator and its matcher expression.
//
// The file has three sections, each with one definition:
//
//   [request_definition]
//   r = sub, obj, act
//   [policy_definition]
//   p = sub, obj, act
//   [matchers]
//   m = r.sub == p.sub && ParamsMatch(r.obj, p.obj) && (r.act == p.act || p.act == "*")
//
// Lines that begin with "#" and blank lines are ignored. The matcher is made
// of "==", "&&", "||", parentheses, string literals in double quotes (with
// \" and \\), the fields r.<name> and p.<name> of the two definitions, and
// calls of the registered functions of two texts: "ParamsMatch" (a path
// pattern, see match.hpp) and "my_func" (KeyMatch). "&&" binds tighter than
// "||"; "==" compares two texts or two truth values. The matcher is compiled
// once into a flat tree of nodes, checked for types, and evaluated without
// allocating.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::service::policy {

class PathPattern;

// What a registered function does.
enum class Function : std::uint8_t { kParamsMatch, kKeyMatch };

struct Node {
  enum class Op : std::uint8_t { kRequest, kPolicy, kText, kEqual, kAnd, kOr, kCall };
  Op op = Op::kText;
  bool is_text = false;  // the type of the node's value: text or truth value
  Function function = Function::kParamsMatch;
  std::uint32_t field = 0;  // kRequest, kPolicy: the index of the field
  std::uint32_t left = 0;   // operands: indexes of nodes
  std::uint32_t right = 0;
  std::string text;  // kText
};

// The values a matcher sees for one policy line: its fields and, for the
// fields used as path patterns, their compiled forms (null elsewhere).
struct LineView {
  std::span<const std::string> fields;
  std::span<const PathPattern* const> patterns;
};

class Matcher {
 public:
  // The result for one request and one policy line.
  bool Eval(std::span<const std::string_view> request, const LineView& line) const { return Bool(root_, request, line); }
  bool EvalNode(std::uint32_t node, std::span<const std::string_view> request, const LineView& line) const {
    return Bool(node, request, line);
  }

  const std::vector<Node>& nodes() const { return nodes_; }
  std::uint32_t root() const { return root_; }

 private:
  friend class MatcherCompiler;
  bool Bool(std::uint32_t i, std::span<const std::string_view> request, const LineView& line) const;
  std::string_view Text(std::uint32_t i, std::span<const std::string_view> request, const LineView& line) const;

  std::vector<Node> nodes_;
  std::uint32_t root_ = 0;
};

struct Model {
  std::vector<std::string> request;  // the field names of r
  std::vector<std::string> policy;   // the field names of p
  Matcher matcher;
};

// The text without blanks at either end (both files trim their fields).
std::string_view Trim(std::string_view s);

// Parses a model text; false with "<name>:<line>: <reason>" in `error`.
bool ParseModel(std::string_view text, std::string_view name, Model& out, std::string& error);

}  // namespace morvane::service::policy
