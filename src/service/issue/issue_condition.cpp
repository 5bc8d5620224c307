/*
 * Turns an issue filter from JSON into one SQL condition with bound values, in two passes.
 * Decoding builds the node tree and refuses wrong types; translation walks that tree depth first
 * and skips the nodes it cannot use. Both passes count depth and nodes for themselves, so a tree
 * built without the decoder meets the same limits. SQL text and parameters grow side by side, and
 * their order must match, because the n-th "?" takes the n-th value.
 */
#include "service/issue/issue_condition.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace morvane::service {

// Leaf puts a column name into the SQL text itself, so this list is what decides which names can
// get there. The vector is built on the first call and lives until the program ends, so the
// reference may be kept.
const std::vector<std::string>& IssueFieldNames() {
  static const std::vector<std::string> names = {
      "id", "no", "summary", "pkey", "org_id", "project_id", "create_by_id", "modifier_id", "reporter_id",
      "assignee_id", "assistants_id_arr", "description", "type_key", "priority_key", "resolve_key", "status_key",
      "complex_key", "start_date_time", "due_date_time", "plan_start_date_time", "plan_due_date_time", "duration",
      "resolve_date", "module_id", "milestone_id", "sprint_id", "label_id_arr", "fix_version_id_arr",
      "effect_version_id_arr", "attachment_id_arr", "weight", "backlog_weight", "sprint_weight", "level",
      "master_id", "have_children", "followed_count", "comment_count", "progress", "depend_id_arr",
      "gant_sprint_weight", "is_gant_hide", "is_start_milestone", "is_end_milestone", "environment", "source",
      "created_at", "updated_at", "deleted_at"};
  return names;
}

bool IsIssueField(std::string_view name) {
  const auto& names = IssueFieldNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// ---------------------------------------------------------------- decoding

namespace {

// One instance serves one decode: the node count runs on through the recursion and covers the
// whole tree, not a single list.
struct Decoder {
  std::string& error;
  std::size_t nodes = 0;

  // An absent or null key leaves `out` as it was, which is empty for a fresh node. Only a value of
  // another type is an error.
  bool Text(const boost::json::object& o, std::string_view key, std::string& out) {
    const boost::json::value* v = o.if_contains(key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) {
      error = "condition key \"" + std::string(key) + "\" is not a text";
      return false;
    }
    out.assign(v->get_string().data(), v->get_string().size());
    return true;
  }

  // `depth` is the level of the list `v` itself, 1 for the top one. On false `out` may hold the
  // nodes decoded so far; the public function clears them.
  bool List(const boost::json::value& v, std::size_t depth, std::vector<ConditionNode>& out) {
    if (!v.is_array()) {
      error = "conditions are not a list";
      return false;
    }
    const boost::json::array& a = v.get_array();
    // A leaf's empty list is no level of its own.
    if (!a.empty() && depth > kConditionMaxDepth) {
      error = "condition tree deeper than " + std::to_string(kConditionMaxDepth);
      return false;
    }
    out.reserve(a.size());
    for (const boost::json::value& item : a) {
      // Counted before the item is looked at, so node 2001 is refused undecoded. A top list of
      // 1000 groups with one leaf each makes 2000 nodes and still passes.
      if (++nodes > kConditionMaxNodes) {
        error = "more than " + std::to_string(kConditionMaxNodes) + " condition nodes";
        return false;
      }
      if (!item.is_object()) {
        error = "a condition is not an object";
        return false;
      }
      const boost::json::object& o = item.get_object();
      ConditionNode n;
      if (!Text(o, "logic", n.logic) || !Text(o, "name", n.name) || !Text(o, "operator", n.op) ||
          !Text(o, "value", n.value)) {
        return false;
      }
      // Keeps three cases apart for the translation: absent or null leaves the optional unset, an
      // empty list sets it to an empty vector (a leaf), and a filled list makes a group.
      if (const boost::json::value* g = o.if_contains("group"); g && !g->is_null()) {
        n.group.emplace();
        if (!List(*g, depth + 1, *n.group)) return false;
      }
      out.push_back(std::move(n));
    }
    return true;
  }
};

}  // namespace

bool DecodeConditions(const boost::json::value& json, std::vector<ConditionNode>& out, std::string& error) {
  out.clear();
  if (json.is_null()) return true;
  Decoder d{error};
  if (d.List(json, 1, out)) return true;
  out.clear();
  return false;
}

bool DecodeConditions(std::string_view json, std::vector<ConditionNode>& out, std::string& error) {
  out.clear();
  // An empty range satisfies all_of, so empty and blank texts both return here instead of reaching
  // the parser, which would report an error. The lambda takes unsigned char because isspace is
  // undefined for negative values.
  if (std::all_of(json.begin(), json.end(), [](unsigned char c) { return std::isspace(c) != 0; })) return true;
  // The deepest tree allowed needs 65 JSON levels: 32 lists, 32 objects and the innermost leaf's
  // empty "group". The parser accepts 2 * 32 + 4 = 68.
  boost::json::parse_options options;
  // Two JSON levels (list, object) per tree level, and a margin, so that the
  // tree's own limit is the one reported.
  options.max_depth = 2 * kConditionMaxDepth + 4;
  std::error_code ec;
  boost::json::value v = boost::json::parse(json, ec, {}, options);
  if (ec) {
    error = "conditions are not JSON: " + ec.message();
    return false;
  }
  return DecodeConditions(v, out, error);
}

// ---------------------------------------------------------------- translation

namespace {

std::string JoinIds(const std::vector<std::uint64_t>& ids) {
  std::string s;
  for (std::uint64_t id : ids) {
    if (!s.empty()) s += ',';
    s += std::to_string(id);
  }
  return s;
}

struct Builder {
  const ConditionContext& context;
  std::string& error;
  std::size_t nodes = 0;

  // The leaf's condition appended to `sql`; false when it yields nothing.
  // `failed` is set when a limit is exceeded.
  bool Leaf(const ConditionNode& n, std::string& sql, std::vector<std::string>& params, bool& failed) {
    // Tested before the macros, so an unknown column costs no lookup.
    if (!IsIssueField(n.name)) return false;
    std::string op = n.op.empty() ? "=" : n.op;
    std::string value = n.value;
    // A macro that names a list the user has no entry in: the list is empty.
    bool empty_list = false;
    // A macro must be the whole value. The list macros become comma-separated text, which only
    // "in" and "not in" split into elements.
    if (value == "@AssignMy@") {
      value = std::to_string(context.user_id);
    } else if (value == "@MyUnFinish@") {
      value = "doing,pending";
    } else if (value == "@MyFollowing@" || value == "@MyAssist@") {
      const auto& lookup = value == "@MyFollowing@" ? context.following : context.assisting;
      std::vector<std::uint64_t> ids;
      // A lookup that is not set counts as one that failed: the value stays as it is and the list
      // is not taken for empty.
      if (lookup && lookup(ids)) {
        value = JoinIds(ids);
        empty_list = ids.empty();
      }
    }
    std::string column = "`" + n.name + "`";
    if (empty_list) {
      // "My followed issues" with none followed selects none (and its
      // negation selects all) rather than dropping the condition, which
      // would show every issue.
      if (op == "=" || op == "in") {
        sql += "1 = 0";
        return true;
      }
      if (op == "!=" || op == "not in") {
        sql += "1 = 1";
        return true;
      }
      return false;
    }
    // Must come after the empty-list case, since joining no ids also gives an empty text and would
    // drop the condition here.
    if (value.empty()) return false;
    // The operator goes into the SQL as text, hence the comparison with whole literals. It is
    // case-sensitive: "LIKE" matches none of them and the node is skipped.
    if (op == "=" || op == "!=" || op == ">" || op == ">=" || op == "<" || op == "<=" || op == "like" ||
        op == "regexp") {
      sql += column + " " + op + " ?";
      params.push_back(std::move(value));
    } else if (op == "like %...%") {
      sql += column + " like ?";
      // The wildcards belong to the bound value, as a "?" inside a quoted pattern would be no
      // placeholder: "login" is bound as "%login%".
      params.push_back("%" + value + "%");
    } else if (op == "regexp ^...$") {
      sql += column + " REGEXP ?";
      params.push_back("^" + value + "$");
    } else if (op == "in" || op == "not in") {
      value.erase(std::remove_if(value.begin(), value.end(),
                                 [](unsigned char c) { return std::isspace(c) != 0; }),
                  value.end());
      std::vector<std::string> items;
      std::size_t start = 0;
      // Splits at every comma, so "1, 2" gives "1" and "2" once the blanks are gone. A value
      // without a comma is its own single element, so the list is never the invalid "in ()".
      for (;;) {
        std::size_t comma = value.find(',', start);
        items.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (items.size() > kConditionMaxInItems) {
          error = "more than " + std::to_string(kConditionMaxInItems) + " elements in one list";
          // Tells the caller that this false refuses the whole tree and does not just skip the
          // node.
          failed = true;
          return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      sql += column + " " + op + " (";
      for (std::size_t i = 0; i < items.size(); ++i) sql += i ? ",?" : "?";
      sql += ")";
      for (std::string& item : items) params.push_back(std::move(item));
    } else {
      return false;
    }
    return true;
  }

  // The conditions of one list; returns how many it yielded.
  std::size_t List(const std::vector<ConditionNode>& list, std::size_t depth, std::string& sql,
                   std::vector<std::string>& params, bool& failed) {
    // Called only for the top list and for filled groups, so depth is counted as in the decoder,
    // where a leaf's empty list is no level.
    if (depth > kConditionMaxDepth) {
      error = "condition tree deeper than " + std::to_string(kConditionMaxDepth);
      failed = true;
      return 0;
    }
    std::size_t yielded = 0;
    for (const ConditionNode& n : list) {
      if (++nodes > kConditionMaxNodes) {
        error = "more than " + std::to_string(kConditionMaxNodes) + " condition nodes";
        failed = true;
        return 0;
      }
      if (!n.group) continue;
      // Each node is built in buffers of its own, so one that yields nothing leaves no connector
      // or stray value behind.
      std::string part;
      std::vector<std::string> part_params;
      if (n.group->empty()) {
        if (!Leaf(n, part, part_params, failed)) {
          if (failed) return 0;
          continue;
        }
      } else {
        std::size_t inner = List(*n.group, depth + 1, part, part_params, failed);
        if (failed) return 0;
        if (inner == 0) continue;
        if (inner > 1) part = "(" + part + ")";
      }
      // A node's `logic` joins it to what was yielded before it, so that of the first yielded node
      // is ignored, and anything but "or" means AND. For a, b with "or", c with "and", the result
      // is a OR b AND c; if b is skipped, it is a AND c.
      if (yielded > 0) sql += n.logic == "or" ? " OR " : " AND ";
      sql += part;
      for (std::string& p : part_params) params.push_back(std::move(p));
      ++yielded;
    }
    return yielded;
  }
};

}  // namespace

// For user 7, a "like %...%" on summary with "x", followed by a group of status_key "in"
// @MyUnFinish@ or assignee_id "=" @AssignMy@, gives summary like ? AND (status_key in (?,?) OR
// assignee_id = ?), with the columns quoted and the values "%x%", "doing", "pending", "7".
bool BuildConditionFragment(const std::vector<ConditionNode>& nodes, const ConditionContext& context,
                            ConditionFragment& out, std::string& error) {
  out = {};
  Builder b{context, error};
  bool failed = false;
  b.List(nodes, 1, out.sql, out.params, failed);
  // The walk may have appended conditions before it hit a limit; clearing them keeps a half-built
  // filter from being used. A tree that yields nothing is no failure.
  if (failed) out = {};
  return !failed;
}

}  // namespace morvane::service
