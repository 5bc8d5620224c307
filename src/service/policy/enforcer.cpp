/*
 * Decides whether some line of a policy text allows a request under the matcher of a model text.
 * Build parses both texts, then Plan picks out of the matcher one equality and one path term that
 * can be looked up, and Index files the lines by them: into a bucket per equality value and into a
 * trie of path segments. Enforce picks the bucket, walks the trie with the path and tests just the
 * remaining terms on the lines it finds; lines that do not fit the trie are evaluated in full.
 * Enforce changes nothing in the object, and callers receive it as const.
 */
#include "service/policy/enforcer.hpp"

#include <algorithm>

namespace morvane::service::policy {

std::shared_ptr<const Enforcer> Enforcer::Build(std::string_view model_text, std::string_view model_name,
                                                std::string_view policy_text, std::string_view policy_name,
                                                std::string& error) {
  std::shared_ptr<Enforcer> e(new Enforcer());
  // The model comes first because it sets how many fields a policy line has and which of them are
  // path patterns. Any failure gives a null pointer, never a partly built enforcer.
  if (!ParseModel(model_text, model_name, e->model_, error)) return nullptr;
  if (!e->ParsePolicy(policy_text, policy_name, error)) return nullptr;
  // Index files the lines by the terms that Plan has chosen, and both need the complete parse: a
  // line added later would be in no bucket and never be found.
  e->Plan();
  e->Index();
  return e;
}

bool Enforcer::ParsePolicy(std::string_view text, std::string_view name, std::string& error) {
  const auto& nodes = model_.matcher.nodes();
  // The policy fields that the matcher uses as path patterns are compiled here,
  // once, so that an invalid pattern is an error of its line.
  std::vector<bool> pattern_field(model_.policy.size(), false);
  // This looks at the whole matcher, not only the terms joined by "and" at its top, as a path call
  // nested deeper needs compiled patterns as well.
  for (const Node& n : nodes)
    if (n.op == Node::Op::kCall && n.function == Function::kParamsMatch && nodes[n.right].op == Node::Op::kPolicy)
      pattern_field[nodes[n.right].field] = true;

  const std::size_t want = model_.policy.size();
  std::size_t pos = 0, line_no = 0;
  auto fail = [&](const std::string& why) {
    error = std::string(name) + ":" + std::to_string(line_no) + ": " + why;
    return false;
  };
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view raw = Trim(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // Blank and comment lines are counted too, so the number in an error is the line's place in
    // the text.
    ++line_no;
    if (raw.empty() || raw.front() == '#') continue;
    std::vector<std::string_view> parts;
    // Splits at each comma, with no quoting, so a field cannot contain one. A trailing comma
    // yields an empty last part: with two fields wanted, "p, a," is refused for its empty second
    // field.
    while (true) {
      std::size_t comma = raw.find(',');
      parts.push_back(Trim(raw.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      raw.remove_prefix(comma + 1);
    }
    if (parts[0] != "p") return fail("a policy line begins with \"p\", not \"" + std::string(parts[0]) + "\"");
    if (parts.size() - 1 != want)
      return fail("expected " + std::to_string(want) + " fields after \"p\", found " + std::to_string(parts.size() - 1));
    Line line;
    line.owned.resize(want);
    // The vector patterns has a null for each field that is not a path pattern. Its other entries
    // point to objects held by owned; these live on the heap, so the pointers stay valid when the
    // line is moved into the list.
    line.patterns.assign(want, nullptr);
    for (std::size_t i = 0; i < want; ++i) {
      std::string_view f = parts[i + 1];
      if (f.empty()) return fail("the field \"" + model_.policy[i] + "\" is empty");
      line.fields.emplace_back(f);
      if (pattern_field[i]) {
        auto compiled = std::make_unique<PathPattern>();
        std::string why;
        if (!compiled->Compile(f, &why)) return fail("invalid path pattern \"" + std::string(f) + "\": " + why);
        line.patterns[i] = compiled.get();
        line.owned[i] = std::move(compiled);
      }
    }
    lines_.push_back(std::move(line));
  }
  // A text without any policy line is valid, and the resulting enforcer refuses every request.
  return true;
}

// Splits the matcher into terms that must all hold. The right side is pushed before the left, so
// terms come off the stack as written: (A and B) and C gives A, B, C. An "or" is not split, so a
// matcher with one at its root is a single remaining term and nothing is indexed.
void Enforcer::Plan() {
  const auto& nodes = model_.matcher.nodes();
  std::vector<std::uint32_t> conjuncts, stack{model_.matcher.root()};
  while (!stack.empty()) {
    std::uint32_t i = stack.back();
    stack.pop_back();
    if (nodes[i].op == Node::Op::kAnd) {
      stack.push_back(nodes[i].right);
      stack.push_back(nodes[i].left);
    } else {
      conjuncts.push_back(i);
    }
  }
  for (std::uint32_t c : conjuncts) {
    const Node& n = nodes[c];
    // Only the first equality between a request field and a policy field becomes the index,
    // whichever side each is on. A second one falls through to the remaining terms.
    if (n.op == Node::Op::kEqual && eq_request_ == kNone) {
      const Node& l = nodes[n.left];
      const Node& r = nodes[n.right];
      if (l.op == Node::Op::kRequest && r.op == Node::Op::kPolicy) {
        eq_request_ = l.field;
        eq_policy_ = r.field;
        continue;
      }
      if (l.op == Node::Op::kPolicy && r.op == Node::Op::kRequest) {
        eq_request_ = r.field;
        eq_policy_ = l.field;
        continue;
      }
    }
    // Here the order of arguments matters: the request field has to be on the left and the policy
    // field on the right.
    if (n.op == Node::Op::kCall && n.function == Function::kParamsMatch && path_request_ == kNone &&
        nodes[n.left].op == Node::Op::kRequest && nodes[n.right].op == Node::Op::kPolicy) {
      path_request_ = nodes[n.left].field;
      path_policy_ = nodes[n.right].field;
      continue;
    }
    residual_.push_back(c);
  }
}

void Enforcer::Index() {
  // Pattern numbers by pattern text, and (pattern, line) pairs per bucket.
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> numbers;
  // The bucket addresses serve as keys, so this relies on by_value_ leaving its elements in place
  // while it grows.
  std::unordered_map<Bucket*, std::vector<std::pair<std::uint32_t, std::uint32_t>>> pairs;
  // Node 0 is the root, where both AddToTrie and Walk start.
  if (path_request_ != kNone) trie_.emplace_back();
  for (std::uint32_t i = 0; i < lines_.size(); ++i) {
    Bucket* b = &all_;
    if (eq_request_ != kNone) {
      const std::string& value = lines_[i].fields[eq_policy_];
      auto it = by_value_.find(value);
      if (it == by_value_.end()) it = by_value_.emplace(value, Bucket{}).first;
      b = &it->second;
    }
    const PathPattern* pattern = path_request_ != kNone ? lines_[i].patterns[path_policy_] : nullptr;
    // Without a path term, or with a pattern that the trie cannot represent, the line goes to the
    // list that Enforce evaluates in full.
    if (!pattern || !pattern->fast()) {
      b->other.push_back(i);
      continue;
    }
    const std::string& text = lines_[i].fields[path_policy_];
    auto it = numbers.find(text);
    // Lines with the same pattern text share one number, so the trie holds each text once however
    // many lines use it.
    if (it == numbers.end()) it = numbers.emplace(text, AddToTrie(*pattern)).first;
    pairs[b].emplace_back(it->second, i);
    if (pattern_lines_.size() <= it->second) pattern_lines_.resize(it->second + 1);
    pattern_lines_[it->second].push_back(i);
  }
  const std::size_t count = numbers.size();
  for (auto& [b, list] : pairs) {
    std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    b->offsets.assign(count + 1, 0);
    // Counts are stored one place to the right and then summed, so pattern n owns
    // lines[offsets[n]] up to, not including, lines[offsets[n + 1]]. With three patterns and lines
    // for patterns 0, 2 and 2, the counts 0, 1, 0, 2 become 0, 1, 1, 3: pattern 1 owns none and
    // pattern 2 owns places 1 and 2.
    for (const auto& [pattern, line] : list) ++b->offsets[pattern + 1];
    for (std::size_t n = 0; n < count; ++n) b->offsets[n + 1] += b->offsets[n];
    b->lines.reserve(list.size());
    for (const auto& [pattern, line] : list) b->lines.push_back(line);
  }
}

std::uint32_t Enforcer::AddToTrie(const PathPattern& p) {
  std::uint32_t node = 0;
  for (const auto& seg : p.segments()) {
    std::uint32_t child = kNone;
    // A node has a single parameter child and the parameter's own text is ignored, so patterns
    // that differ only there end at the same node, each with its own number.
    if (seg.kind == PathPattern::Segment::Kind::kParam) {
      child = trie_[node].param;
    } else if (auto it = trie_[node].literal.find(seg.text); it != trie_[node].literal.end()) {
      child = it->second;
    }
    if (child == kNone) {
      child = static_cast<std::uint32_t>(trie_.size());
      trie_.emplace_back();  // may move the nodes: index again below
      if (seg.kind == PathPattern::Segment::Kind::kParam) trie_[node].param = child;
      else trie_[node].literal.emplace(seg.text, child);
    }
    node = child;
  }
  const auto number = static_cast<std::uint32_t>(patterns_count_++);
  (p.any_rest() ? trie_[node].rest : trie_[node].end).push_back(number);
  return number;
}

// Valid only for lines found through the trie, whose path term is already met. The equality term
// is not tested either; the choice of bucket settles it in AnyOf, while AnyLine leaves it open on
// purpose. With no remaining terms the answer is true.
bool Enforcer::Residual(std::uint32_t line, std::span<const std::string_view> request) const {
  const LineView view = lines_[line].View();
  for (std::uint32_t c : residual_)
    if (!model_.matcher.EvalNode(c, request, view)) return false;
  return true;
}

bool Enforcer::Full(std::uint32_t line, std::span<const std::string_view> request) const {
  return model_.matcher.Eval(request, lines_[line].View());
}

bool Enforcer::AnyOf(const Bucket& b, const std::vector<std::uint32_t>& patterns,
                     std::span<const std::string_view> request) const {
  // A bucket without trie lines has no offsets at all, and indexing them below would run out of
  // range.
  if (b.offsets.empty()) return false;
  for (std::uint32_t p : patterns)
    for (std::uint32_t i = b.offsets[p]; i < b.offsets[p + 1]; ++i)
      if (Residual(b.lines[i], request)) return true;
  return false;
}

bool Enforcer::AnyLine(const std::vector<std::uint32_t>& patterns, std::span<const std::string_view> request) const {
  for (std::uint32_t p : patterns) {
    if (p >= pattern_lines_.size()) continue;
    for (std::uint32_t line : pattern_lines_[p])
      if (Residual(line, request)) return true;
  }
  return false;
}

// Below each node the most specific branch that some line matches (of any
// value of the equality index: the router's view, some route is there) is
// the only one taken: literal, then parameter, then a trailing wildcard. One
// walk down the path tells both whether any line matches below the node and
// whether a line of the bucket does, on the branch so chosen; a bucket's
// lines are some of all lines, so the second is looked at only where the
// first holds.
Enforcer::Found Enforcer::Walk(const Bucket& b, std::uint32_t node, std::string_view path, std::size_t pos,
                               std::span<const std::string_view> request) const {
  const TrieNode& n = trie_[node];
  auto at = [&](const std::vector<std::uint32_t>& patterns) {
    Found f;
    f.any = AnyLine(patterns, request);
    f.mine = f.any && AnyOf(b, patterns, request);
    return f;
  };
  // The path is used up, so only patterns ending at this node count; a trailing wildcard here is
  // not tried.
  if (pos == kNoSegment) return at(n.end);
  std::size_t next = 0;
  std::string_view seg = PathSegment(path, pos, next);
  if (!n.literal.empty()) {
    auto it = n.literal.find(seg);
    // A literal branch where any line matches is final, even if none is from this bucket. If one
    // value's line names /a/b literally and another value's line has a parameter in place of b, a
    // request for /a/b with the second value stops here with mine false and never reaches the
    // parameter.
    if (it != n.literal.end())
      if (Found f = Walk(b, it->second, path, next, request); f.any) return f;
  }
  // An empty segment does not satisfy a parameter.
  if (n.param != kNone && !seg.empty())
    if (Found f = Walk(b, n.param, path, next, request); f.any) return f;
  if (!n.rest.empty() && path.find('\n', pos) == std::string_view::npos) return at(n.rest);
  return {};
}

bool Enforcer::Enforce(std::span<const std::string_view> request) const {
  if (request.size() != model_.request.size()) return false;
  const Bucket* b = &all_;
  if (eq_request_ != kNone) {
    auto it = by_value_.find(request[eq_request_]);
    // Equality is a term that every line must meet, so a value found in no line cannot be allowed.
    if (it == by_value_.end()) return false;
    b = &it->second;
  }
  // Offsets exist only if the matcher has an indexed path term, so path_request_ is a valid index
  // here.
  if (!b->offsets.empty() && Walk(*b, 0, CutQuery(request[path_request_]), 0, request).mine) return true;
  // These lines take no part in the choice of the most specific branch: one of them can still
  // allow a request that the walk has turned down.
  for (std::uint32_t l : b->other)
    if (Full(l, request)) return true;
  return false;
}

}  // namespace morvane::service::policy
