#pragma once

// The access-policy evaluator: a model (model.hpp) and the lines of a policy
// file, answering whether a request (one text per field of the request
// definition) is allowed, that is whether the matcher holds for at least one
// policy line.
//
// Policy file: one line per rule, "p, <field>, <field>, ..." with as many
// fields as the policy definition names, separated by commas and trimmed;
// lines that begin with "#" and blank lines are ignored.
//
// The lines are indexed by the matcher's top-level conditions: an equality of
// a request field with a policy field (the permission key) picks the lines of
// that value from a hash map, and a ParamsMatch of a request field against a
// policy field (the route) walks a tree of path segments; only the rest of
// the matcher is evaluated on the lines found. A matcher without such
// conditions is evaluated on every line.
//
// Patterns rank as the router ranks routes: where the policy holds a literal
// segment that leads to a pattern matching the rest of the request (for that
// request's other fields, such as the method), a parameter or a trailing
// wildcard at the same position is not considered, whoever's line it is. So a
// key that opens "issue/:id" does not open "issue/test" when "issue/test" has
// lines of its own.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/policy/match.hpp"
#include "service/policy/model.hpp"

namespace morvane::service::policy {

class Enforcer {
 public:
  // Builds the evaluator from the two texts; null with the first error, as
  // "<name>:<line>: <reason>", when either does not parse.
  static std::shared_ptr<const Enforcer> Build(std::string_view model_text, std::string_view model_name,
                                               std::string_view policy_text, std::string_view policy_name,
                                               std::string& error);

  // The question of the permission checks: subject, object, action. False
  // unless the request definition has exactly these three fields.
  bool Enforce(std::string_view sub, std::string_view obj, std::string_view act) const {
    const std::string_view request[3] = {sub, obj, act};
    return Enforce(std::span<const std::string_view>(request));
  }
  // False when the number of texts differs from the request definition's.
  bool Enforce(std::span<const std::string_view> request) const;

  std::size_t size() const { return lines_.size(); }

  Enforcer(const Enforcer&) = delete;
  Enforcer& operator=(const Enforcer&) = delete;

 private:
  Enforcer() = default;

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Line {
    std::vector<std::string> fields;
    std::vector<std::unique_ptr<PathPattern>> owned;  // one per field (null where unused)
    std::vector<const PathPattern*> patterns;
    LineView View() const { return {fields, patterns}; }
  };
  // The tree of the distinct path patterns in the fast form, shared by all
  // values of the equality index: a node per pattern prefix, and at the node
  // where a pattern ends the pattern's number.
  struct TrieNode {
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> literal;
    std::uint32_t param = kNone;
    std::vector<std::uint32_t> end;   // patterns that end at this node
    std::vector<std::uint32_t> rest;  // patterns that end at this node in "/*"
  };
  // The lines of one value of the equality index (or all lines without one).
  struct Bucket {
    // The lines of pattern n are lines[offsets[n]] up to lines[offsets[n + 1]].
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> lines;
    std::vector<std::uint32_t> other;  // lines checked in full (or every line without a path index)
  };
  static constexpr std::uint32_t kNone = 0xffffffffu;

  bool ParsePolicy(std::string_view text, std::string_view name, std::string& error);
  void Plan();
  void Index();
  std::uint32_t AddToTrie(const PathPattern& pattern);
  bool Residual(std::uint32_t line, std::span<const std::string_view> request) const;
  bool Full(std::uint32_t line, std::span<const std::string_view> request) const;
  bool AnyOf(const Bucket& b, const std::vector<std::uint32_t>& patterns,
             std::span<const std::string_view> request) const;
  // Below a node, for the rest of the path: whether any line, of any value of
  // the equality index, matches (the router's view: some route is there), and
  // whether a line of the bucket does.
  struct Found {
    bool any = false;
    bool mine = false;
  };
  Found Walk(const Bucket& b, std::uint32_t node, std::string_view path, std::size_t pos,
             std::span<const std::string_view> request) const;
  bool AnyLine(const std::vector<std::uint32_t>& patterns, std::span<const std::string_view> request) const;

  Model model_;
  std::vector<Line> lines_;
  // The plan: which conditions index the lines, and what is left to evaluate.
  std::uint32_t eq_request_ = kNone, eq_policy_ = kNone;      // r.<a> == p.<b>
  std::uint32_t path_request_ = kNone, path_policy_ = kNone;  // ParamsMatch(r.<a>, p.<b>)
  std::vector<std::uint32_t> residual_;                       // the other top-level conditions
  std::vector<TrieNode> trie_;  // node 0 is the root; empty without a path index
  std::size_t patterns_count_ = 0;
  std::vector<std::vector<std::uint32_t>> pattern_lines_;  // every line of each pattern number
  std::unordered_map<std::string, Bucket, Hash, std::equal_to<>> by_value_;
  Bucket all_;  // without an equality index
};

}  // namespace morvane::service::policy
