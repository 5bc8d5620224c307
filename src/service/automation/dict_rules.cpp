/*
 * Reads rule definitions through the rule DAO's trigger-preloading queries and passes its error on
 * unchanged, adding no filter.
 */
#include "service/automation/dict_rules.hpp"

#include "dao/dict_form_dao.hpp"

namespace morvane::service {

orm::Error GetDictRules(std::vector<model::DictRule>& out) { return dao::GetDictRuleDao().GetsByPreloadTriggers(out); }

orm::Error GetDictRule(std::uint64_t id, model::DictRule& out) {
  return dao::GetDictRuleDao().GetByPreloadTriggers(id, out);
}

}  // namespace morvane::service
