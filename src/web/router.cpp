/*
 * Keeps one tree of path segments per method and looks requests up in it. Add and Find split paths
 * with the same Segments class, so patterns and requests agree on what a segment is. Add walks the
 * tree, creating nodes as needed, and stores the route number where the pattern ends; Find
 * descends recursively, collecting parameters, and on failure probes the path with its trailing
 * slash toggled.
 */
#include "web/router.hpp"

#include <span>
#include <stdexcept>

namespace web {

// A route of -1 means that no pattern ends here. A catch-all is kept on the node before it, not as
// a child.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literal;
  std::unique_ptr<Node> param;
  std::string param_name;
  std::string catch_all_name;
  int catch_all_route = -1;
  int route = -1;
};

namespace {

// The segments of a path (the leading slash dropped), kept on the stack for
// paths of the usual depth.
class Segments {
 public:
  explicit Segments(std::string_view path) {
    // A trailing slash yields a last empty segment: "/a/b/" gives "a", "b", "", and "/" gives one
    // empty segment.
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    for (;;) {
      size_t slash = path.find('/');
      Push(path.substr(0, slash));
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  }
  std::span<const std::string_view> view() const {
    if (!more_.empty()) return more_;
    return {inline_, count_};
  }

 private:
  static constexpr size_t kInline = 16;
  void Push(std::string_view seg) {
    if (count_ < kInline) {
      inline_[count_++] = seg;
      return;
    }
    // The 17th segment copies the first 16 over, so more_, once used, holds the whole path.
    if (more_.empty()) more_.assign(inline_, inline_ + kInline);
    more_.push_back(seg);
  }
  std::string_view inline_[kInline];
  size_t count_ = 0;
  std::vector<std::string_view> more_;
};

}  // namespace

// Defined here because destroying the unique_ptr members needs the complete Node.
Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

// `route` must not be negative, as negative values read as "no route".
void Router::Add(std::string_view method, std::string_view pattern, int route) {
  if (pattern.empty() || pattern.front() != '/') {
    throw std::logic_error("route path must begin with '/': " + std::string(pattern));
  }
  auto& root = trees_[std::string(method)];
  if (!root) root = std::make_unique<Node>();
  Node* node = root.get();
  const Segments split(pattern);
  const std::span<const std::string_view> segments = split.view();
  for (size_t i = 0; i < segments.size(); ++i) {
    std::string_view seg = segments[i];
    if (!seg.empty() && seg.front() == '*') {
      if (i + 1 != segments.size()) {
        throw std::logic_error("catch-all must end the path: " + std::string(pattern));
      }
      std::string name(seg.substr(1));
      if (node->catch_all_route >= 0) {
        throw std::logic_error("route already registered: " + std::string(method) + " " + std::string(pattern));
      }
      node->catch_all_name = name;
      node->catch_all_route = route;
      return;
    }
    if (!seg.empty() && seg.front() == ':') {
      std::string name(seg.substr(1));
      if (name.empty()) throw std::logic_error("parameter without a name: " + std::string(pattern));
      // All patterns with a parameter at this place share one child, hence one name.
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->param_name = name;
      } else if (node->param_name != name) {
        throw std::logic_error("parameter ':" + name + "' conflicts with ':" + node->param_name +
                               "' in " + std::string(pattern));
      }
      node = node->param.get();
      continue;
    }
    auto& child = node->literal[std::string(seg)];
    if (!child) child = std::make_unique<Node>();
    node = child.get();
  }
  if (node->route >= 0) {
    throw std::logic_error("route already registered: " + std::string(method) + " " + std::string(pattern));
  }
  node->route = route;
}

namespace {

template <class NodeT>
int MatchFrom(const NodeT* node, std::span<const std::string_view> segs, size_t i, PathParams& params) {
  if (i == segs.size()) return node->route;
  auto lit = node->literal.find(segs[i]);
  if (lit != node->literal.end()) {
    int r = MatchFrom(lit->second.get(), segs, i + 1, params);
    if (r >= 0) return r;
  }
  if (node->param && !segs[i].empty()) {
    params.Add(node->param_name, std::string(segs[i]));
    int r = MatchFrom(node->param.get(), segs, i + 1, params);
    if (r >= 0) return r;
    // Deeper levels have removed their own entries, so the last one is this level's.
    params.PopBack();
  }
  if (node->catch_all_route >= 0) {
    std::string rest;
    for (size_t k = i; k < segs.size(); ++k) {
      rest.push_back('/');
      rest.append(segs[k]);
    }
    params.Add(node->catch_all_name, std::move(rest));
    return node->catch_all_route;
  }
  return -1;
}

}  // namespace

Router::Match Router::Find(std::string_view method, std::string_view path, PathParams& params) const {
  Match m;
  params.Clear();
  auto tree = trees_.find(method);
  if (tree == trees_.end() || path.empty() || path.front() != '/') return m;
  // The temporary Segments lives until the full expression ends, which keeps its span valid during
  // the match.
  m.route = MatchFrom(tree->second.get(), Segments(path).view(), 0, params);
  if (m.route >= 0 || path == "/") return m;
  params.Clear();
  std::string other(path);
  if (other.back() == '/') {
    other.pop_back();
  } else {
    other.push_back('/');
  }
  // Keeps the probe's parameters away from the caller, whose `params` must stay empty.
  PathParams scratch;
  if (!other.empty() && MatchFrom(tree->second.get(), Segments(other).view(), 0, scratch) >= 0) {
    m.redirect_trailing_slash = true;
  }
  return m;
}

}  // namespace web
