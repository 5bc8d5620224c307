/*
 * Keeps the cached field definitions in step with the field types copied into them, and looks up
 * an issue type by its key. Reading the definitions joins the types in memory, so each write of a
 * type clears the definitions' cache once the base write has succeeded.
 */
#include "dao/dict_dao.hpp"

namespace morvane::dao {

using model::DictFieldMain;
using model::DictFieldType;
using model::DictIssueType;

void DictFieldTypeDao::ClearFieldMain() const { GetMainCacheKeyDao().ClearCache(GetTableNameByStruct<DictFieldMain>()); }

orm::Error DictFieldTypeDao::Insert(DictFieldType& r) const {
  orm::Error e = BaseDao::Insert(r);
  if (!e) ClearFieldMain();
  return e;
}

orm::Error DictFieldTypeDao::UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = BaseDao::UpdateByMap(id, values, &n);
  // The count goes to a local first because the caller may pass no `rows`. A write that touched no
  // row leaves the cached definitions valid.
  if (!e && n > 0) ClearFieldMain();
  if (rows) *rows = n;
  return e;
}

orm::Error DictFieldTypeDao::Delete(std::uint64_t id, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = BaseDao::Delete(id, &n);
  if (!e && n > 0) ClearFieldMain();
  if (rows) *rows = n;
  return e;
}

orm::Error DictFieldMainDao::Gets(std::vector<DictFieldMain>& out) const {
  return Registered(CacheKey(tableName, "gets"), out, Renew::kNo,
                    [&](std::vector<DictFieldMain>& fields) {
                      if (orm::Error e = Q().Order("order_weight asc").Find(fields)) return e;
                      std::vector<DictFieldType> types;
                      // Unreadable types do not fail the list: the error is logged and the
                      // definitions are returned as read.
                      if (orm::Error e = GetDictFieldTypeDao().Gets(types)) {
                        GlobalLogger->Error("GetDictFieldTypeDao().Gets() err: " + e.message());
                        return orm::Error{};
                      }
                      for (auto& f : fields) {
                        f.TypeInfo = DictFieldType{};
                        // The loop does not stop at a match, so among types sharing a Type the
                        // last wins: with matches at positions 1 and 3, the one at 3 stays.
                        for (const auto& t : types)
                          if (t.Type == f.Type) f.TypeInfo = t;
                      }
                      return orm::Error{};
                    },
                    FailText());
}

orm::Error DictIssueTypeDao::GetByKey(const std::string& key, DictIssueType& out) const {
  out = DictIssueType{};
  // If several rows share the key, the highest weight is taken: of weights 5 and 9, the row with
  // 9.
  orm::Error e = Q().Where("`key` = ?", key).Order("order_weight desc").FindOne(out);
  if (e) {
    out = DictIssueType{};
    GlobalLogger->Error("query dict_issue_type failed", {{"err", e.message()}});
  }
  return e;
}

}  // namespace morvane::dao
