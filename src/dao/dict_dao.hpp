#pragma once

// Access to the global dictionaries: field definitions and field types, issue
// types, statuses, priorities, resolutions, complexities, description
// templates and project progress descriptions. Each whole list is a
// registered read under "<table>/gets", not renewed, so any write of a list
// drops its cached copy; Get picks an entry from that list.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/dict.hpp"

namespace morvane::dao {

// A dictionary list whose Gets reads every row in one fixed order ("" for
// none) and whose Get scans that list.
template <class T>
class DictListDao : public BaseDao<T> {
 public:
  DictListDao() = default;
  explicit DictListDao(const char* order) : order_(order) {}

  orm::Error Gets(std::vector<T>& out) const { return this->CachedGets(out, order_); }
  // The entry from Gets; the zero record and Gets' error when absent.
  orm::Error Get(std::uint64_t id, T& out) const { return BaseDao<T>::ScanGet(*this, id, out); }

  using BaseDao<T>::Insert;
  using BaseDao<T>::UpdateByMap;
  using BaseDao<T>::Delete;

 private:
  const char* order_ = "";
};

// Dictionaries ordered by weight that also offer the largest weight.
template <class T>
class WeightedDictDao : public DictListDao<T> {
 public:
  using DictListDao<T>::DictListDao;
  using BaseDao<T>::GetMaxOrderWeight;
};

class DictFieldTypeDao : public DictListDao<model::DictFieldType> {
 public:
  // The field definitions carry a copy of their type: a changed type also
  // drops their cached list.
  orm::Error Insert(model::DictFieldType& r) const;
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const;
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const;

 private:
  void ClearFieldMain() const;
};

class DictFieldMainDao : public WeightedDictDao<model::DictFieldMain> {
 public:
  // The definitions not deleted, lowest weight first, each with its field
  // type in TypeInfo (empty when the types cannot be read or none matches).
  orm::Error Gets(std::vector<model::DictFieldMain>& out) const;
  orm::Error Get(std::uint64_t id, model::DictFieldMain& out) const { return ScanGet(*this, id, out); }
  // Delete sets the deletion flag.
};

class DictIssueTypeDao : public WeightedDictDao<model::DictIssueType> {
 public:
  DictIssueTypeDao() : WeightedDictDao("order_weight asc") {}
  // The type with the key, uncached; the zero type and no error when none.
  orm::Error GetByKey(const std::string& key, model::DictIssueType& out) const;
};

#define MORVANE_WEIGHTED_DICT(Name, Order)                                   \
  class Name##Dao : public WeightedDictDao<model::Name> {                    \
   public:                                                                   \
    Name##Dao() : WeightedDictDao(Order) {}                                  \
  };                                                                         \
  inline Name##Dao Get##Name##Dao() { return {}; }
MORVANE_WEIGHTED_DICT(DictIssueComplex, "order_weight asc")
MORVANE_WEIGHTED_DICT(DictIssuePriority, "order_weight desc")
MORVANE_WEIGHTED_DICT(DictIssueResolve, "order_weight asc")
MORVANE_WEIGHTED_DICT(DictIssueStatus, "order_weight asc")
#undef MORVANE_WEIGHTED_DICT

using DictIssueDescriptionTemplateDao = DictListDao<model::DictIssueDescriptionTemplate>;
inline DictIssueDescriptionTemplateDao GetDictIssueDescriptionTemplateDao() { return {}; }

inline DictFieldMainDao GetDictFieldMainDao() { return {}; }
inline DictFieldTypeDao GetDictFieldTypeDao() { return {}; }
inline DictIssueTypeDao GetDictIssueTypeDao() { return {}; }

// Progress descriptions: the list only.
class DictProjectProgressDescriptionDao : public BaseDao<model::DictProjectProgressDescription> {
 public:
  orm::Error Gets(std::vector<model::DictProjectProgressDescription>& out) const { return CachedGets(out, ""); }
};
inline DictProjectProgressDescriptionDao GetDictProjectProgressDescriptionDao() { return {}; }

}  // namespace morvane::dao
