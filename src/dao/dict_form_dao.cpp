/*
 * Reads and writes the form layouts and tabs, the rule templates and their triggers, mostly by
 * filling a blank record and using it as the query condition. A field left at its zero value adds
 * no condition, so the arguments decide how wide a read or delete reaches. Reads that load rules
 * together with their triggers go straight to the database, while the plain rule list and the
 * triggers of one rule pass through a cache.
 */
#include "dao/dict_form_dao.hpp"

namespace morvane::dao {

using model::DictIssueUI;
using model::DictIssueUITab;
using model::DictRule;
using model::DictRuleTrigger;

orm::Error DictIssueUIDao::GetsByWhere(const DictIssueUI& filter, std::vector<DictIssueUI>& out) const {
  orm::Error e = Q().Match(filter).Order("order_weight asc").Find(out);
  if (e) LogQueryFailed(tableName, e);
  return e;
}

orm::Error DictIssueUIDao::Inserts(std::vector<DictIssueUI>& rows) const {
  // The batch goes directly to the database handle, so the cached layouts must be dropped here,
  // and only after the insert succeeded.
  orm::Error e = DB->Insert(rows);
  if (e) LogInsertFailed(tableName, e);
  else ClearModule();
  return e;
}

// Pass both texts. An empty one drops out of the condition: key "bug" with an empty form type
// matches the layout rows of every form of "bug".
orm::Error DictIssueUIDao::DeleteByKeyUiType(const std::string& issue_type_key, const std::string& form_type,
                                             std::int64_t* rows) const {
  DictIssueUI f;
  f.IssueTypeKey = issue_type_key;
  f.FormType = form_type;
  return DeleteByWhere(f, rows);
}

orm::Error DictIssueUIDao::DeleteByUiTabId(std::uint64_t tab_id, std::int64_t* rows) const {
  DictIssueUI f;
  f.TabID = tab_id;
  return DeleteByWhere(f, rows);
}

// Shared by both tab lookups, which differ only in the filter. They also share the log text, so it
// does not tell which one failed.
orm::Error DictIssueUITabDao::Matching(const DictIssueUITab& filter, std::vector<DictIssueUITab>& out) const {
  orm::Error e = Q().Match(filter).Find(out);
  if (e) GlobalLogger->Error("query dict_issue_ui_tab/GetsByTypeID failed", {{"err", e.message()}});
  return e;
}

orm::Error DictIssueUITabDao::GetsByTypeKey(const std::string& issue_type_key, std::vector<DictIssueUITab>& out) const {
  DictIssueUITab f;
  f.IssueTypeKey = issue_type_key;
  return Matching(f, out);
}

orm::Error DictIssueUITabDao::GetsByTypeKeyAndFormType(const std::string& issue_type_key, const std::string& form_type,
                                                      std::vector<DictIssueUITab>& out) const {
  DictIssueUITab f;
  f.IssueTypeKey = issue_type_key;
  f.FormType = form_type;
  return Matching(f, out);
}

std::uint64_t DictIssueUITabDao::GetMaxOrderWeight(const std::string& issue_type_key,
                                                   const std::string& form_type) const {
  // The record condition: empty texts add nothing.
  DictIssueUITab f;
  f.IssueTypeKey = issue_type_key;
  f.FormType = form_type;
  return MaxOrderWeight(Q().Match(f));
}

orm::Error DictRuleDao::Gets(std::vector<DictRule>& out) const {
  return Direct(out, [&](std::vector<DictRule>& o) { return Q().Find(o); }, expiration);
}

orm::Error DictRuleDao::GetsByPreloadTriggers(std::vector<DictRule>& out) const {
  orm::Error e = Q().Preload("DictRuleTriggers").Find(out);
  if (e) LogQueryFailed(tableName, e);
  return e;
}

orm::Error DictRuleDao::GetByPreloadTriggers(std::uint64_t id, DictRule& out) const {
  out = DictRule{};
  orm::Error e = Q().Preload("DictRuleTriggers").Where("id = ?", id).First(out);
  // The record is reset again because a failed read may have filled part of it, for instance the
  // rule without its triggers.
  if (e) {
    out = DictRule{};
    LogQueryFailed(tableName, e);
  }
  return e;
}

orm::Error RuleTriggerDao::GetsByRuleId(std::uint64_t rule_id, std::vector<DictRuleTrigger>& out) const {
  DictRuleTrigger f;
  f.DictRuleID = rule_id;
  // The rule id stands in both the cache key and the filter. The two must agree, or one rule's
  // triggers would be served for another.
  return CachedMatch(CacheKey(tableName, "GetsByRuleId", rule_id), f, out, "");
}

}  // namespace morvane::dao
