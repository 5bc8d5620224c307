#pragma once

// A project of 27 issues (and a second project of 3) in several statuses,
// types, sprints, modules and labels, written straight through the mapper,
// with the dictionary caches loaded.
//
// Project one (members ada and bob): issue i (1..27) has
//   summary "Issue i", with " alpha" when i is a multiple of 5; number "P1-i";
//   status todo, doing, done by i % 3 (1, 2, 0); type task for odd i, bug for even;
//   sprint one for i <= 10, sprint two for i <= 20, none after;
//   module one for i % 3 == 0, module two for i % 3 == 1, none otherwise;
//   labels: i % 4 == 0 red, 1 green, 2 blue and green, 3 none;
//   assignee ada for even i, bob for odd; weight 100 - i.
// Issues 2, 3 and 4 form a chain under issue 1 (1 → 2 → 3 → 4).
// Project two (member bob only) has three issues "Other alpha j" assigned to ada.
// Category "warm" holds red and blue; category "empty" no label.
// Carol holds no role anywhere.

#include <cstdint>
#include <string>
#include <vector>

#include "cache_fixture.hpp"
#include "global/config.hpp"
#include "records/dict.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/shared/project_cache.hpp"

namespace morvane::test {

class IssueReadTest : public CacheDbTest {
 protected:
  void SetUp() override {
    CacheDbTest::SetUp();
    if (HasFatalFailure()) return;
    saved_version_ = GlobalConfig.Mysql.Version;
    GlobalConfig.Mysql.Version = 10.11;
    ada = PutUser("ada");
    bob = PutUser("bob");
    carol = PutUser("carol");
    for (auto [key, undone] : {std::pair{"todo", 1}, {"doing", 1}, {"done", 0}}) {
      model::DictIssueStatus s;
      s.Key = key;
      s.Name = std::string("Status ") + key;
      s.IsUnDone = static_cast<std::uint64_t>(undone);
      Put(s);
    }
    for (const char* key : {"task", "bug"}) {
      model::DictIssueType t;
      t.Key = key;
      t.Name = std::string("Type ") + key;
      Put(t);
    }
    p1 = PutProject("ONE");
    p2 = PutProject("TWO");
    Member(p1.ID, ada.ID);
    Member(p1.ID, bob.ID);
    Member(p2.ID, bob.ID);
    sprint1 = Named<model::ProjectSprint>(p1.ID, "sprint one", 2);
    sprint2 = Named<model::ProjectSprint>(p1.ID, "sprint two", 1);
    module1 = Named<model::ProjectModule>(p1.ID, "module one", 2);
    module2 = Named<model::ProjectModule>(p1.ID, "module two", 1);
    red = Named<model::ProjectLabel>(p1.ID, "red", 3);
    green = Named<model::ProjectLabel>(p1.ID, "green", 2);
    blue = Named<model::ProjectLabel>(p1.ID, "blue", 1);
    warm = Named<model::ProjectCategoryLabel>(p1.ID, "warm", 2);
    warm.LabelIdArr = model::JsonUintArr({red.ID, blue.ID});
    ASSERT_FALSE(GlobalDB->Save(warm));
    empty_category = Named<model::ProjectCategoryLabel>(p1.ID, "empty", 1);

    for (int i = 1; i <= 27; ++i) {
      model::Issue s;
      s.ProjectId = static_cast<std::int64_t>(p1.ID);
      s.Summary = "Issue " + std::to_string(i) + (i % 5 == 0 ? " alpha" : "");
      s.NO = "P1-" + std::to_string(i);
      s.StatusKey = i % 3 == 1 ? "todo" : i % 3 == 2 ? "doing" : "done";
      s.TypeKey = i % 2 ? "task" : "bug";
      s.SprintID = static_cast<std::int64_t>(i <= 10 ? sprint1.ID : i <= 20 ? sprint2.ID : 0);
      s.ModuleID = static_cast<std::int64_t>(i % 3 == 0 ? module1.ID : i % 3 == 1 ? module2.ID : 0);
      if (i % 4 == 0) s.LabelIdArr = model::JsonUintArr({red.ID});
      if (i % 4 == 1) s.LabelIdArr = model::JsonUintArr({green.ID});
      if (i % 4 == 2) s.LabelIdArr = model::JsonUintArr({blue.ID, green.ID});
      s.AssigneeId = static_cast<std::int64_t>(i % 2 == 0 ? ada.ID : bob.ID);
      s.Weight = 100 - i;
      s.MasterID = i >= 2 && i <= 4 ? issues[static_cast<std::size_t>(i - 2)].ID : 0;
      s.HaveChildren = i <= 3 ? 1 : 0;
      s.CreatedAt = 1700000000 + static_cast<std::uint64_t>(i);
      issues.push_back(Put(s));
    }
    for (int j = 1; j <= 3; ++j) {
      model::Issue s;
      s.ProjectId = static_cast<std::int64_t>(p2.ID);
      s.Summary = "Other alpha " + std::to_string(j);
      s.NO = "P2-" + std::to_string(j);
      s.StatusKey = "todo";
      s.TypeKey = "task";
      s.AssigneeId = static_cast<std::int64_t>(ada.ID);
      others.push_back(Put(s));
    }
    service::LoadAllDictData();
    service::InitProjectDictData();
  }

  void TearDown() override {
    GlobalConfig.Mysql.Version = saved_version_;
    CacheDbTest::TearDown();
  }

  model::Project PutProject(const std::string& key) {
    model::Project p;
    p.Name = "Project " + key;
    p.Key = key;
    p.Archived = 2;
    p.OrgID = 0;
    return Put(p);
  }
  void Member(std::uint64_t project, std::uint64_t user) {
    model::ProjectUserRole r;
    r.ProjectID = project;
    r.UserID = user;
    r.RoleID = 1;
    Put(r);
  }
  template <class T>
  T Named(std::uint64_t project, const std::string& name, std::uint64_t weight) {
    T row;
    row.ProjectID = project;
    row.Name = name;
    row.OrderWeight = weight;
    row.CreateBy = ada.ID;
    row.CreatedAt = 1700000000;
    return Put(row);
  }

  service::IssueCaller Caller(const model::User& user, std::uint64_t project = 0) const {
    service::IssueCaller c;
    c.user_id = user.ID;
    c.project_id = project;
    return c;
  }
  // The ids of a list of formatted or stored issues (or of shared entries), in order.
  template <class List>
  static std::vector<std::uint64_t> Ids(const List& list) {
    std::vector<std::uint64_t> ids;
    for (const auto& i : list) {
      if constexpr (requires { i->ID; }) ids.push_back(i->ID);
      else ids.push_back(i.ID);
    }
    return ids;
  }
  // The ids of project one's issues from..to (both included), ascending or descending.
  std::vector<std::uint64_t> Range(int from, int to) const {
    std::vector<std::uint64_t> ids;
    if (from <= to)
      for (int i = from; i <= to; ++i) ids.push_back(issues[static_cast<std::size_t>(i - 1)].ID);
    else
      for (int i = from; i >= to; --i) ids.push_back(issues[static_cast<std::size_t>(i - 1)].ID);
    return ids;
  }
  std::uint64_t IssueId(int i) const { return issues[static_cast<std::size_t>(i - 1)].ID; }

  model::User ada, bob, carol;
  model::Project p1, p2;
  model::ProjectSprint sprint1, sprint2;
  model::ProjectModule module1, module2;
  model::ProjectLabel red, green, blue;
  model::ProjectCategoryLabel warm, empty_category;
  std::vector<model::Issue> issues, others;

 private:
  double saved_version_ = 0;
};

}  // namespace morvane::test
