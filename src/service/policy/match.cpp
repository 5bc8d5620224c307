/*
 * Decides whether request texts fit policy patterns, by prefix in KeyMatch or by path in
 * PathPattern. Compile sorts a pattern into one of two forms, a list of segments or an RE2
 * expression, and Match then follows the form chosen. Both forms follow the same rewriting rules,
 * so a change to a rule concerns Compile, RewriteToRegex and FastMatch together. Match expects a
 * path without its query; ParamsMatch cuts the query, compiles and matches in one call.
 */
#include "service/policy/match.hpp"

#include <re2/re2.h>

namespace morvane::service::policy {
namespace {

constexpr std::string_view kRegexSpecials = "\\^$.|?*+()[]{}";

// The Part-defined rewriting into an anchored regular expression: "/*" first,
// then each segment beginning with ":".
std::string RewriteToRegex(std::string_view pattern) {
  std::string starred;
  starred.reserve(pattern.size() + 8);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    starred += pattern[i];
    if (pattern[i] == '/' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      starred += ".*";
      ++i;
    }
  }
  std::string out = "^";
  std::size_t pos = 0;
  while (pos != kNoSegment) {
    std::size_t next = 0;
    std::string_view seg = PathSegment(starred, pos, next);
    if (pos != 0) out += '/';
    if (!seg.empty() && seg.front() == ':') out += "[^/]+";
    else out += seg;
    pos = next;
  }
  out += '$';
  return out;
}

bool FastMatch(const std::vector<PathPattern::Segment>& segments, bool any_rest, std::string_view path) {
  std::size_t pos = 0;
  for (const auto& seg : segments) {
    if (pos == kNoSegment) return false;
    std::size_t next = 0;
    std::string_view got = PathSegment(path, pos, next);
    if (seg.kind == PathPattern::Segment::Kind::kParam ? got.empty() : got != seg.text) return false;
    pos = next;
  }
  // With the segments "", "issue" and a parameter, "/issue/7" uses up the path, while "/issue/7/x"
  // leaves a segment over and fails.
  if (!any_rest) return pos == kNoSegment;
  // ".*" takes every byte but a line feed.
  return pos != kNoSegment && path.find('\n', pos) == std::string_view::npos;
}

}  // namespace

bool KeyMatch(std::string_view key, std::string_view pattern) {
  std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return key == pattern;
  return key.substr(0, star) == pattern.substr(0, star) && key.size() >= star;
}

std::string_view CutQuery(std::string_view request) {
  std::size_t q = request.find('?');
  return q == std::string_view::npos ? request : request.substr(0, q);
}

bool PathPattern::Compile(std::string_view pattern, std::string* error) {
  fast_ = true;
  any_rest_ = false;
  segments_.clear();
  regex_.reset();
  std::size_t pos = 0;
  while (pos != kNoSegment && fast_) {
    std::size_t next = 0;
    std::string_view seg = PathSegment(pattern, pos, next);
    if (!seg.empty() && seg.front() == ':') {
      segments_.push_back({Segment::Kind::kParam, {}});
    } else if (seg == "*" && pos != 0 && next == kNoSegment) {
      any_rest_ = true;
    } else if (seg.find_first_of(kRegexSpecials) != std::string_view::npos) {
      fast_ = false;
    } else {
      segments_.push_back({Segment::Kind::kLiteral, std::string(seg)});
    }
    pos = next;
  }
  if (fast_) return true;
  // Segments gathered before the special character was met must go, or segments() would show half
  // a pattern.
  segments_.clear();
  any_rest_ = false;
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(RewriteToRegex(pattern), options);
  if (!re->ok()) {
    // At this point fast_ is false and regex_ is null, so Match refuses every path.
    if (error) *error = re->error();
    return false;
  }
  regex_ = std::move(re);
  return true;
}

bool PathPattern::Match(std::string_view path) const {
  if (fast_) return FastMatch(segments_, any_rest_, path);
  return regex_ && RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *regex_);
}

bool ParamsMatch(std::string_view request, std::string_view pattern) {
  PathPattern compiled;
  if (!compiled.Compile(pattern, nullptr)) return false;
  return compiled.Match(CutQuery(request));
}

}  // namespace morvane::service::policy
