/*
 * Turns the text of a model into field lists and a matcher tree, and evaluates that tree for one
 * request and one policy line. ParseModel reads the sections line by line and sets the matcher's
 * text aside until both definitions are known; MatcherCompiler then parses it by recursive
 * descent, resolving field names to positions and checking types. The result is a flat vector of
 * nodes that refer to each other by index, which Matcher::Bool and Matcher::Text walk recursively.
 * Types are settled while compiling, so evaluation reports no errors.
 */
#include "service/policy/model.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "service/policy/match.hpp"

namespace morvane::service::policy {
namespace {

// Bounds that keep a hostile or broken model file from exhausting the stack.
constexpr std::size_t kMaxNodes = 1024;
// The node limit protects the stack as well: "a && b && c" adds no parser depth, but it nests to
// the left in the tree that Matcher::Bool later descends.
constexpr int kMaxDepth = 64;

std::string Quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  out += s;
  out += '"';
  return out;
}

// The cast is needed because isalnum is undefined for negative values, which a char above 127 can
// have.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool IsName(std::string_view s) {
  return !s.empty() && !std::isdigit(static_cast<unsigned char>(s.front())) && std::all_of(s.begin(), s.end(), IsNameChar);
}

std::optional<Function> FindFunction(std::string_view name) {
  if (name == "ParamsMatch") return Function::kParamsMatch;
  if (name == "my_func") return Function::kKeyMatch;
  return std::nullopt;
}

}  // namespace

// The result is a view into the same text, not a copy; ParseModel relies on that when it subtracts
// data pointers to find the matcher's column.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Good for one use, as Compile moves the nodes out. Each parsing method expects tok_ on the first
// token of its part and leaves it on the first token after it. An empty result means that Fail has
// already recorded the reason, so callers just pass it on. Operands are added before the node that
// joins them.
class MatcherCompiler {
 public:
  // `column` is where the matcher's text begins in its line (0 for the first).
  MatcherCompiler(std::string_view src, std::size_t column, const Model& model)
      : src_(src), column_(column), model_(model) {}

  // False with the reason, which names the column.
  bool Compile(Matcher& out, std::string& why) {
    Advance();
    std::optional<std::uint32_t> root = Or(0);
    if (root && tok_ != Tok::kEnd) Fail("unexpected " + Describe());
    if (root && !failed_ && nodes_[*root].is_text) Fail("the matcher gives a text, not a truth value", 0);
    if (failed_) {
      why = error_;
      return false;
    }
    out.nodes_ = std::move(nodes_);
    out.root_ = *root;
    return true;
  }

 private:
  enum class Tok { kEnd, kName, kText, kEqual, kAnd, kOr, kOpen, kClose, kComma, kBad };

  // Reads one token: start_ is left on its first byte, pos_ just behind it, and text_ holds the
  // content of a name or literal. At the end of the text it keeps giving kEnd.
  void Advance() {
    while (pos_ < src_.size() && std::isspace(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    start_ = pos_;
    text_.clear();
    if (pos_ >= src_.size()) {
      tok_ = Tok::kEnd;
      return;
    }
    char c = src_[pos_];
    auto two = [&](char second, Tok t) {
      if (pos_ + 1 < src_.size() && src_[pos_ + 1] == second) {
        pos_ += 2;
        tok_ = t;
      } else {
        ++pos_;
        tok_ = Tok::kBad;
      }
    };
    switch (c) {
      case '=': two('=', Tok::kEqual); return;
      case '&': two('&', Tok::kAnd); return;
      case '|': two('|', Tok::kOr); return;
      case '(': ++pos_; tok_ = Tok::kOpen; return;
      case ')': ++pos_; tok_ = Tok::kClose; return;
      case ',': ++pos_; tok_ = Tok::kComma; return;
      case '"': {
        ++pos_;
        while (pos_ < src_.size() && src_[pos_] != '"') {
          // A backslash is dropped only before a quote or another backslash; "a\d" keeps it.
          if (src_[pos_] == '\\' && pos_ + 1 < src_.size() && (src_[pos_ + 1] == '"' || src_[pos_ + 1] == '\\')) ++pos_;
          text_ += src_[pos_++];
        }
        if (pos_ >= src_.size()) {
          tok_ = Tok::kBad;
          Fail("unterminated text literal");
          return;
        }
        ++pos_;
        tok_ = Tok::kText;
        return;
      }
      default:
        break;
    }
    // A dot continues a name, so "r.sub" is one token. A digit may begin one too; Name then
    // refuses it as unknown.
    if (IsNameChar(c)) {
      while (pos_ < src_.size() && (IsNameChar(src_[pos_]) || src_[pos_] == '.')) text_ += src_[pos_++];
      tok_ = Tok::kName;
      return;
    }
    ++pos_;
    tok_ = Tok::kBad;
  }

  std::string Describe() const {
    switch (tok_) {
      case Tok::kEnd: return "end of the matcher";
      case Tok::kName: return "\"" + text_ + "\"";
      case Tok::kText: return "text literal";
      case Tok::kEqual: return "\"==\"";
      case Tok::kAnd: return "\"&&\"";
      case Tok::kOr: return "\"||\"";
      case Tok::kOpen: return "\"(\"";
      case Tok::kClose: return "\")\"";
      case Tok::kComma: return "\",\"";
      case Tok::kBad: break;
    }
    return "character \"" + std::string(src_.substr(start_, std::max<std::size_t>(1, pos_ - start_))) + "\"";
  }

  void Fail(std::string why) { Fail(std::move(why), start_); }
  void Fail(std::string why, std::size_t at) {
    // Only the first failure is kept, so errors met while unwinding cannot replace it. In "m =
    // r.sub == p.x" an unknown p.x lies at offset 9 of the matcher, which itself begins at 4, so
    // the message says column 14.
    if (failed_) return;
    failed_ = true;
    error_ = "column " + std::to_string(column_ + at + 1) + ": " + why;
  }

  std::optional<std::uint32_t> Add(Node n) {
    if (nodes_.size() >= kMaxNodes) {
      Fail("the matcher is too long");
      return std::nullopt;
    }
    nodes_.push_back(std::move(n));
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }

  std::optional<std::uint32_t> Binary(Node::Op op, std::uint32_t l, std::uint32_t r, std::size_t at) {
    Node n;
    n.op = op;
    n.left = l;
    n.right = r;
    // "==" takes two texts or two truth values, the other operators truth values only.
    // Matcher::Bool depends on this, as it looks at the left side alone to choose the kind of
    // comparison.
    if (op == Node::Op::kEqual) {
      if (nodes_[l].is_text != nodes_[r].is_text) {
        Fail("\"==\" compares a text with a truth value", at);
        return std::nullopt;
      }
    } else if (nodes_[l].is_text || nodes_[r].is_text) {
      Fail(op == Node::Op::kAnd ? "\"&&\" needs truth values, not texts" : "\"||\" needs truth values, not texts", at);
      return std::nullopt;
    }
    return Add(std::move(n));
  }

  // A left-associative chain of one operator over operands of the next level.
  template <class Operand>
  std::optional<std::uint32_t> Chain(Tok tok, Node::Op op, int depth, Operand operand) {
    auto left = (this->*operand)(depth);
    while (left && tok_ == tok) {
      std::size_t at = start_;
      Advance();
      auto right = (this->*operand)(depth);
      if (!right) return std::nullopt;
      // "a && b && c" becomes ((a && b) && c); an empty result from Binary ends the loop.
      left = Binary(op, *left, *right, at);
    }
    return left;
  }
  std::optional<std::uint32_t> Or(int depth) { return Chain(Tok::kOr, Node::Op::kOr, depth, &MatcherCompiler::And); }
  std::optional<std::uint32_t> And(int depth) {
    return Chain(Tok::kAnd, Node::Op::kAnd, depth, &MatcherCompiler::Equality);
  }

  std::optional<std::uint32_t> Equality(int depth) {
    auto left = Primary(depth);
    if (left && tok_ == Tok::kEqual) {
      std::size_t at = start_;
      Advance();
      auto right = Primary(depth);
      if (!right) return std::nullopt;
      left = Binary(Node::Op::kEqual, *left, *right, at);
      if (left && tok_ == Tok::kEqual) {
        Fail("\"==\" cannot be chained; use parentheses");
        return std::nullopt;
      }
    }
    return left;
  }

  std::optional<std::uint32_t> Primary(int depth) {
    if (failed_) return std::nullopt;
    // Depth grows by one for each parenthesis or call argument entered, so 64 nested parentheses
    // pass and the 65th fails.
    if (depth > kMaxDepth) {
      Fail("the matcher nests too deeply");
      return std::nullopt;
    }
    switch (tok_) {
      case Tok::kOpen: {
        Advance();
        auto inner = Or(depth + 1);
        if (!inner) return std::nullopt;
        if (tok_ != Tok::kClose) {
          Fail("expected \")\" but found " + Describe());
          return std::nullopt;
        }
        Advance();
        return inner;
      }
      case Tok::kText: {
        Node n;
        n.op = Node::Op::kText;
        n.is_text = true;
        n.text = text_;
        Advance();
        return Add(std::move(n));
      }
      case Tok::kName:
        return Name(depth);
      default:
        Fail("expected a field, a text or a call but found " + Describe());
        return std::nullopt;
    }
  }

  std::optional<std::uint32_t> Name(int depth) {
    std::string name = text_;
    std::size_t at = start_;
    Advance();
    // Only the token after the name tells a call from a field, which is why name and place are
    // saved before Advance overwrites them.
    if (tok_ == Tok::kOpen) return Call(name, at, depth);
    auto field = [&](const std::vector<std::string>& fields, Node::Op op) -> std::optional<std::uint32_t> {
      auto it = std::find(fields.begin(), fields.end(), std::string_view(name).substr(2));
      if (it == fields.end()) {
        Fail("unknown field \"" + name + "\"", at);
        return std::nullopt;
      }
      Node n;
      n.op = op;
      n.is_text = true;
      // With "r = sub, obj, act" the name r.act becomes field 2, the index into the request's
      // texts.
      n.field = static_cast<std::uint32_t>(it - fields.begin());
      return Add(std::move(n));
    };
    if (name.starts_with("r.")) return field(model_.request, Node::Op::kRequest);
    if (name.starts_with("p.")) return field(model_.policy, Node::Op::kPolicy);
    Fail("unknown name \"" + name + "\"", at);
    return std::nullopt;
  }

  std::optional<std::uint32_t> Call(const std::string& name, std::size_t at, int depth) {
    std::optional<Function> fn = FindFunction(name);
    if (!fn) {
      Fail("unknown function \"" + name + "\"", at);
      return std::nullopt;
    }
    Advance();  // "("
    std::vector<std::uint32_t> args;
    // An empty list is let through here so that the count check below can report 0 arguments.
    // After a comma another argument is required.
    if (tok_ != Tok::kClose) {
      while (true) {
        auto arg = Or(depth + 1);
        if (!arg) return std::nullopt;
        args.push_back(*arg);
        if (tok_ != Tok::kComma) break;
        Advance();
      }
    }
    if (tok_ != Tok::kClose) {
      Fail("expected \",\" or \")\" but found " + Describe());
      return std::nullopt;
    }
    Advance();
    if (args.size() != 2) {
      Fail(name + " takes two texts, not " + std::to_string(args.size()) + " arguments", at);
      return std::nullopt;
    }
    if (!nodes_[args[0]].is_text || !nodes_[args[1]].is_text) {
      Fail(name + " takes two texts", at);
      return std::nullopt;
    }
    Node n;
    n.op = Node::Op::kCall;
    n.function = *fn;
    // The order carries meaning: for ParamsMatch the left text is the request, cut at its "?", and
    // the right one the pattern.
    n.left = args[0];
    n.right = args[1];
    return Add(std::move(n));
  }

  // The text and the model are borrowed, so both must outlive the compiler, and the model must
  // already hold its two field lists.
  std::string_view src_;
  std::size_t column_ = 0;
  const Model& model_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  Tok tok_ = Tok::kEnd;
  std::string text_;
  std::vector<Node> nodes_;
  bool failed_ = false;
  std::string error_;
};

// A field beyond the texts given reads as empty. The view points into the request, the line or
// this matcher and lasts only as long as they do.
std::string_view Matcher::Text(std::uint32_t i, std::span<const std::string_view> request, const LineView& line) const {
  const Node& n = nodes_[i];
  switch (n.op) {
    case Node::Op::kRequest: return n.field < request.size() ? request[n.field] : std::string_view();
    case Node::Op::kPolicy: return n.field < line.fields.size() ? std::string_view(line.fields[n.field]) : std::string_view();
    default: return n.text;
  }
}

// "&&" and "||" stop at the left side when it decides, so a cheap condition written first can
// spare a pattern match after it.
bool Matcher::Bool(std::uint32_t i, std::span<const std::string_view> request, const LineView& line) const {
  const Node& n = nodes_[i];
  switch (n.op) {
    case Node::Op::kAnd: return Bool(n.left, request, line) && Bool(n.right, request, line);
    case Node::Op::kOr: return Bool(n.left, request, line) || Bool(n.right, request, line);
    case Node::Op::kEqual:
      if (nodes_[n.left].is_text) return Text(n.left, request, line) == Text(n.right, request, line);
      return Bool(n.left, request, line) == Bool(n.right, request, line);
    case Node::Op::kCall: {
      std::string_view a = Text(n.left, request, line);
      if (n.function == Function::kKeyMatch) return KeyMatch(a, Text(n.right, request, line));
      const Node& pattern = nodes_[n.right];
      // A pattern taken from a policy field uses the form compiled for the line, if there is one.
      // Match does not cut the query, so it is cut here. Otherwise ParamsMatch compiles the
      // pattern anew on each evaluation.
      if (pattern.op == Node::Op::kPolicy && pattern.field < line.patterns.size() && line.patterns[pattern.field])
        return line.patterns[pattern.field]->Match(CutQuery(a));
      return ParamsMatch(a, Text(n.right, request, line));
    }
    default: return false;  // texts are never truth values after the type check
  }
}

// Sections may come in any order and be reopened, but each definition may occur only once. After a
// failure `out` may be partly filled and must not be used.
bool ParseModel(std::string_view text, std::string_view name, Model& out, std::string& error) {
  out = Model{};
  enum class Section { kNone, kRequest, kPolicy, kMatchers } section = Section::kNone;
  bool have_r = false, have_p = false, have_m = false;
  std::string matcher_text;
  std::size_t matcher_line = 0, matcher_column = 0, line_no = 0;
  auto fail = [&](std::size_t line, const std::string& why) {
    error = std::string(name) + ":" + std::to_string(line) + ": " + why;
    return false;
  };
  // Returns the reason, or an empty text on success. "sub,,act" and a trailing comma fail, because
  // an empty piece is no name.
  auto fields = [&](std::string_view list, std::vector<std::string>& to) -> std::string {
    while (true) {
      std::size_t comma = list.find(',');
      std::string_view f = Trim(list.substr(0, comma));
      if (!IsName(f)) return Quoted(f) + " is no field name";
      if (std::find(to.begin(), to.end(), f) != to.end()) return "the field " + Quoted(f) + " stands twice";
      to.emplace_back(f);
      if (comma == std::string_view::npos) return "";
      list.remove_prefix(comma + 1);
    }
  };
  std::size_t pos = 0;
  // "<=" makes the empty piece after a final line feed count as a line: for "a\n" the loop runs
  // twice and line_no ends at 2.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    const std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    std::string_view line = Trim(raw);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++line_no;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line == "[request_definition]") section = Section::kRequest;
      else if (line == "[policy_definition]") section = Section::kPolicy;
      else if (line == "[matchers]") section = Section::kMatchers;
      else return fail(line_no, "unknown section " + std::string(line));
      continue;
    }
    // Split at the first "=" only, so the "==" of a matcher stays in the value.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail(line_no, "expected \"<name> = <value>\"");
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    switch (section) {
      case Section::kNone:
        return fail(line_no, "a definition before any section");
      case Section::kRequest:
      case Section::kPolicy: {
        const bool req = section == Section::kRequest;
        if (key != (req ? "r" : "p")) return fail(line_no, std::string("expected \"") + (req ? "r" : "p") + " = ...\"");
        if (req ? have_r : have_p) return fail(line_no, std::string(req ? "r" : "p") + " is defined twice");
        (req ? have_r : have_p) = true;
        std::string why = fields(value, req ? out.request : out.policy);
        if (!why.empty()) return fail(line_no, why);
        break;
      }
      case Section::kMatchers:
        if (key != "m") return fail(line_no, "expected \"m = ...\"");
        if (have_m) return fail(line_no, "m is defined twice");
        have_m = true;
        // The matcher is only stored here, since field definitions may still follow. It is a
        // single line; text continued on the next would be read as a definition of its own.
        matcher_text = std::string(value);
        matcher_line = line_no;
        matcher_column = static_cast<std::size_t>(value.data() - raw.data());
        break;
    }
  }
  const std::size_t last = line_no > 0 ? line_no - (text.ends_with('\n') ? 1 : 0) : 0;
  if (!have_r) return fail(last, "no request definition (section [request_definition], r = ...)");
  if (!have_p) return fail(last, "no policy definition (section [policy_definition], p = ...)");
  if (!have_m) return fail(last, "no matcher (section [matchers], m = ...)");
  MatcherCompiler compiler(matcher_text, matcher_column, out);
  std::string why;
  if (!compiler.Compile(out.matcher, why)) return fail(matcher_line, why);
  return true;
}

}  // namespace morvane::service::policy
