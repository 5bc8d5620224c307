/*
 * Answers lookups of users, projects, organisations and issue dictionary entries straight from the
 * tables, and holds the process-wide choice of who answers them. Lookups by id fetch one row,
 * while lookups by key go through ByKey, which loads the whole table and scans it. The installed
 * source sits in a function-local static that is read and written under one mutex; callers get a
 * shared pointer and make their lookups outside that lock.
 */
#include "service/activity/activity_dict.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "dao/dict_dao.hpp"
#include "dao/org_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/user.hpp"

namespace morvane::service {
namespace {

template <class T, class Dao>
bool ByKey(const Dao& dao, const std::string& key, T& out) {
  // The first row wins if a key occurs twice. A failed read and an unknown key look the same to
  // the caller: both give false with out untouched.
  if (key.empty()) return false;
  std::vector<T> all;
  if (dao.Gets(all)) return false;
  for (auto& r : all) {
    if (r.Key == key) {
      out = std::move(r);
      return true;
    }
  }
  return false;
}

class TableDict final : public ActivityDict {
 public:
  bool User(std::uint64_t id, response::UserFormatted& out) const override {
    if (id == 0) return false;
    model::User user;
    if (dao::GetUserMainDao().Get(id, user) || user.ID == 0) return false;
    // The reset clears the response's own fields, which the assignment to the base part below
    // would leave at their old values.
    out = response::UserFormatted{};
    static_cast<model::User&>(out) = std::move(user);
    return true;
  }
  bool Project(std::uint64_t id, response::ProjectMainBasicResponse& out) const override {
    if (id == 0) return false;
    model::Project project;
    if (dao::GetProjectMainDao().Get(id, project) || project.ID == 0) return false;
    out = response::ProjectMainBasicResponse{};
    static_cast<model::Project&>(out) = std::move(project);
    return true;
  }
  bool Org(std::uint64_t id, response::MainOrgResponse& out) const override {
    if (id == 0) return false;
    model::Org org;
    if (dao::GetMainOrgDao().Get(id, org) || org.ID == 0) return false;
    out = response::MainOrgResponse{};
    static_cast<model::Org&>(out) = std::move(org);
    return true;
  }
  bool IssueType(const std::string& key, model::DictIssueType& out) const override {
    return ByKey(dao::GetDictIssueTypeDao(), key, out);
  }
  bool IssuePriority(const std::string& key, model::DictIssuePriority& out) const override {
    return ByKey(dao::GetDictIssuePriorityDao(), key, out);
  }
  bool IssueStatus(const std::string& key, model::DictIssueStatus& out) const override {
    return ByKey(dao::GetDictIssueStatusDao(), key, out);
  }
  bool IssueResolve(const std::string& key, model::DictIssueResolve& out) const override {
    return ByKey(dao::GetDictIssueResolveDao(), key, out);
  }
  bool IssueComplex(const std::string& key, model::DictIssueComplex& out) const override {
    return ByKey(dao::GetDictIssueComplexDao(), key, out);
  }
};

std::mutex& SourceMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<const ActivityDict>& Installed() {
  static std::shared_ptr<const ActivityDict> source;
  return source;
}

}  // namespace

std::shared_ptr<const ActivityDict> TableActivityDict() {
  static const std::shared_ptr<const ActivityDict> table = std::make_shared<TableDict>();
  return table;
}

std::shared_ptr<const ActivityDict> GetActivityDict() {
  {
    std::lock_guard<std::mutex> lock(SourceMutex());
    if (Installed()) return Installed();
  }
  return TableActivityDict();
}

void SetActivityDict(std::shared_ptr<const ActivityDict> source) {
  // The replaced source may be destroyed here, still under the lock, so its destructor must not
  // call GetActivityDict or SetActivityDict: the mutex is not recursive.
  std::lock_guard<std::mutex> lock(SourceMutex());
  Installed() = std::move(source);
}

}  // namespace morvane::service
