#pragma once

// The two match functions that an access-policy matcher may call, and the
// compiled form of a path pattern that the evaluator builds once per policy
// line.
//
// A path pattern is a regular expression after two rewritings: every "/*"
// stands for any rest of the path ("/.*"), and every segment that begins with
// ":" stands for one non-empty segment ("[^/]+"); the whole path must match.
// Patterns made only of literal segments, ":name" segments and a final "/*"
// (every route of the table) are matched segment by segment without a regular
// expression; any other pattern goes through RE2, byte by byte (Latin-1).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace morvane::service::policy {

// Without "*" in the pattern, the key must equal it; otherwise the key must
// begin with the text before the first "*".
bool KeyMatch(std::string_view key, std::string_view pattern);

// The request text up to its first "?".
std::string_view CutQuery(std::string_view request);

class PathPattern {
 public:
  // One segment of a pattern in the fast form.
  struct Segment {
    enum class Kind { kLiteral, kParam } kind = Kind::kLiteral;
    std::string text;  // the literal's text
  };

  // Compiles the pattern; false with the reason when it is no valid regular
  // expression after the rewriting.
  bool Compile(std::string_view pattern, std::string* error);
  // Whether the whole path (no query) matches.
  bool Match(std::string_view path) const;

  // The fast form, when the pattern has one: its segments (the first is the
  // empty text before the leading "/") and whether it ends in "/*".
  bool fast() const { return fast_; }
  const std::vector<Segment>& segments() const { return segments_; }
  bool any_rest() const { return any_rest_; }

 private:
  bool fast_ = false;
  bool any_rest_ = false;
  std::vector<Segment> segments_;
  std::shared_ptr<const re2::RE2> regex_;
};

// Cuts the request text at its first "?" and matches the rest against the
// pattern; an invalid pattern matches nothing.
bool ParamsMatch(std::string_view request, std::string_view pattern);

// Walking a path segment by segment: `pos` is where the current segment
// begins, kNoSegment once the last one was taken. The first segment is the
// text before the first "/" (empty for an absolute path).
inline constexpr std::size_t kNoSegment = std::string_view::npos;
// The current segment; `next` receives where the following one begins.
inline std::string_view PathSegment(std::string_view path, std::size_t pos, std::size_t& next) {
  std::size_t slash = path.find('/', pos);
  next = slash == std::string_view::npos ? kNoSegment : slash + 1;
  return path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
}

}  // namespace morvane::service::policy
