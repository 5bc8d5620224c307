#pragma once

// The dictionary lookups that change detection and the activity stream make:
// users, projects and organisations by id, the issue dictionaries by key. They
// go through one replaceable source, so that the process-wide dictionary cache
// can answer them once it is loaded; until one is installed, each lookup reads
// the table through its data-access object.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "records/dict.hpp"
#include "records/response/common.hpp"

namespace morvane::service {

class ActivityDict {
 public:
  virtual ~ActivityDict() = default;

  // Each fills `out` and returns true when the entry exists; an unknown id or
  // key (0 and "" included) returns false and leaves `out` as it was.
  virtual bool User(std::uint64_t id, response::UserFormatted& out) const = 0;
  virtual bool Project(std::uint64_t id, response::ProjectMainBasicResponse& out) const = 0;
  virtual bool Org(std::uint64_t id, response::MainOrgResponse& out) const = 0;
  virtual bool IssueType(const std::string& key, model::DictIssueType& out) const = 0;
  virtual bool IssuePriority(const std::string& key, model::DictIssuePriority& out) const = 0;
  virtual bool IssueStatus(const std::string& key, model::DictIssueStatus& out) const = 0;
  virtual bool IssueResolve(const std::string& key, model::DictIssueResolve& out) const = 0;
  virtual bool IssueComplex(const std::string& key, model::DictIssueComplex& out) const = 0;

  // Rebuilds one named set ("users"), or every set for any other name. The
  // table-reading source holds nothing and does nothing.
  virtual void Reload(std::string_view set) const { (void)set; }
};

// The source in use: the installed one, else the table-reading one.
std::shared_ptr<const ActivityDict> GetActivityDict();
// Installs a source (null restores the table-reading one). Safe at any time:
// a caller that already holds the previous source keeps it for its call.
void SetActivityDict(std::shared_ptr<const ActivityDict> source);

// The source that reads the tables: users as their stored record without
// secrets, projects and organisations as their stored record.
std::shared_ptr<const ActivityDict> TableActivityDict();

}  // namespace morvane::service
