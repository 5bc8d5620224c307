// Feeds arbitrary texts to the condition-tree decoder and translator. Beyond
// not crashing, hanging or leaking: a fragment names only allowed columns in
// backquotes, holds one bound value per "?" and no quote or value text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/issue/issue_condition.hpp"

using namespace morvane::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view json(reinterpret_cast<const char*>(data), size);
  std::vector<ConditionNode> nodes;
  std::string why;
  if (!DecodeConditions(json, nodes, why)) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  ConditionContext context;
  context.user_id = 5;
  context.following = [](std::vector<std::uint64_t>& ids) { return ids = {2, 9}, true; };
  context.assisting = [](std::vector<std::uint64_t>& ids) { return ids.clear(), true; };
  ConditionFragment f;
  if (!BuildConditionFragment(nodes, context, f, why)) {
    if (why.empty() || !f.empty()) __builtin_trap();
    return 0;
  }
  std::size_t marks = 0;
  for (std::size_t i = 0; i < f.sql.size(); ++i) {
    char c = f.sql[i];
    if (c == '?') ++marks;
    if (c == '\'' || c == '"' || c == ';' || c == '\\') __builtin_trap();
    if (c == '`') {
      std::size_t end = f.sql.find('`', i + 1);
      if (end == std::string::npos || !IsIssueField(std::string_view(f.sql).substr(i + 1, end - i - 1))) {
        __builtin_trap();
      }
      i = end;
    }
  }
  if (marks != f.params.size()) __builtin_trap();
  return 0;
}
