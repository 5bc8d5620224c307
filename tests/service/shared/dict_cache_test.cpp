/*
 * Checks the in-memory dictionaries against a real database: Seed writes rows, a load function
 * reads them, and the tests compare the lists of Dict, the maps of DictMap and the parts of the
 * shared DictSet. A row written after a load stays unseen until its own dictionary is loaded
 * again. A DictSet taken earlier keeps its parts while later loads put new ones in place, and the
 * last test leans on that with many threads.
 */
#include "service/shared/dict_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service/cache_fixture.hpp"
#include "orm/json.hpp"
#include "records/dict.hpp"
#include "records/project.hpp"
#include "records/project_template.hpp"
#include "records/system.hpp"

namespace morvane::service {
namespace {

using response::Dict;
using response::DictMap;

class DictCacheTest : public test::CacheDbTest {
 protected:
  // A small installation: statuses and priorities in mixed weights, a user
  // removed softly, a removed custom field, a template, a category and a
  // project that names them.
  void Seed() {
    for (auto [key, weight] : {std::pair{"doing", 2u}, {"done", 3u}, {"todo", 1u}}) {
      model::DictIssueStatus s;
      s.Key = key;
      s.Name = std::string("status ") + key;
      s.OrderWeight = weight;
      Put(s);
      model::DictIssuePriority p;
      p.Key = std::string("p-") + key;
      p.Name = key;
      p.OrderWeight = weight;
      Put(p);
    }
    ada_ = PutUser("ada");
    gone_ = PutUser("gone", true);
    model::DictFieldType type;
    type.Type = "text";
    type.Name = "Text";
    Put(type);
    model::DictFieldMain live;
    live.Name = "Live";
    live.Type = "text";
    live.OrderWeight = 1;
    Put(live);
    model::DictFieldMain removed;
    removed.Name = "Removed";
    removed.Type = "text";
    removed.IsDel = 1;
    Put(removed);
    model::PermissionGlobal perm;
    perm.Key = "admin.user";
    perm.Name = "users";
    Put(perm);
    model::ProjectTemplate tpl;
    tpl.Name = "Scrum";
    // The result of Put is kept because it carries the id of the stored row, which the project
    // below refers to. The field above needs no id: it names its type by the key "text".
    tpl = Put(tpl);
    model::ProjectTemplateDisplayCategory cat;
    cat.Name = "Software";
    cat = Put(cat);
    model::Project p;
    p.Name = "Apollo";
    p.Key = "APO";
    p.LeaderID = ada_.ID;
    p.CreateBy = ada_.ID;
    // The default assignee is the softly removed user, so the load test can tell whether a project
    // still finds the name of such a user.
    p.DefaultAssigneeID = gone_.ID;
    p.TplID = tpl.ID;
    p.CategoryID = cat.ID;
    p.Archived = 2;
    project_ = Put(p);
  }

  model::User ada_, gone_;
  model::Project project_;
};

TEST_F(DictCacheTest, EmptyBeforeTheFirstLoad) {
  Seed();
  std::shared_ptr<const DictSet> set = GetDictSet();
  // The list is optional and still unset here, which encodes as null, while the map is merely
  // empty. Code that reads a list has to test it before it dereferences it.
  EXPECT_FALSE(set->Get<&Dict::Users>().list);
  EXPECT_TRUE(set->Get<&DictMap::Users>().map.empty());
  EXPECT_FALSE(DictLookup<&DictMap::IssueStatuses>(std::string("todo")));
  EXPECT_EQ(orm::json::Encode(GetDict()).find("\"statuses\":null") != std::string::npos, true);
}

TEST_F(DictCacheTest, FullLoadFromTheDatabase) {
  Seed();
  LoadAllDictData();
  Dict dict = GetDict();
  DictMap maps = GetDictMap();

  ASSERT_TRUE(dict.IssueStatuses);
  std::vector<std::string> statuses, priorities;
  for (const auto& s : *dict.IssueStatuses) statuses.push_back(s.Key);
  for (const auto& p : *dict.IssuePriority) priorities.push_back(p.Key);
  EXPECT_EQ(statuses, (std::vector<std::string>{"todo", "doing", "done"})) << "lowest weight first";
  EXPECT_EQ(priorities, (std::vector<std::string>{"p-done", "p-doing", "p-todo"})) << "highest weight first";
  EXPECT_EQ(maps.IssueStatuses.at("done").Name, "status done");

  ASSERT_TRUE(dict.Users);
  EXPECT_EQ(dict.Users->size(), 2u) << "a softly removed user stays";
  EXPECT_TRUE(maps.Users.count(gone_.ID));
  EXPECT_EQ(morvane::orm::json::Put(maps.Users.at(ada_.ID)).at("password"), "") << "no secret is answered";
  EXPECT_EQ(maps.Users.at(ada_.ID).CreateTimeText, "2023-11-14 22:13:20");

  ASSERT_TRUE(dict.Fields);
  ASSERT_EQ(dict.Fields->size(), 1u) << "a removed custom field is left out";
  EXPECT_EQ((*dict.Fields)[0].Name, "Live");
  // TypeInfo is filled from the field type whose Type equals the field's own, "text" here, and
  // FieldTypes is keyed by that same string.
  EXPECT_EQ((*dict.Fields)[0].TypeInfo.Name, "Text");
  EXPECT_EQ(maps.FieldTypes.at("text").Name, "Text");

  ASSERT_TRUE(dict.GlobalPerms);
  EXPECT_EQ(*dict.GlobalPerms, std::vector<std::string>{"admin.user"});
  EXPECT_EQ(maps.GlobalPerms.begin()->second, "admin.user");

  const response::ProjectMainBasicResponse& p = maps.Projects.at(project_.ID);
  EXPECT_EQ(p.LeaderUser.Username, "ada");
  EXPECT_EQ(p.CreateByUser.Username, "ada");
  EXPECT_EQ(p.DefaultAssigneeUser.Username, "gone");
  EXPECT_EQ(p.TplName, "Scrum");
  EXPECT_EQ(p.CategoryName, "Software");

  // No organisation rows: "orgs" is null; no widget rows: "widgets" is [].
  std::string json = orm::json::Encode(dict);
  EXPECT_NE(json.find("\"orgs\":null"), std::string::npos);
  EXPECT_NE(json.find("\"widgets\":[]"), std::string::npos);
  EXPECT_NE(json.find("\"global_perms\":[\"admin.user\"]"), std::string::npos);
}

// Which dictionaries a reload key refreshes: after the load a status and a
// priority are added behind the cache's back; only the reloaded ones see them.
TEST_F(DictCacheTest, ReloadKeys) {
  struct Case {
    const char* key;
    bool statuses;
    bool priorities;
  };
  // A key is matched exactly as spelled: "statues" refreshes the statuses alone, while "statuses"
  // and "Statues" refresh both dictionaries, as "all" does. The spelling is thus part of what
  // callers rely on.
  const Case cases[] = {
      {"statues", true, false},  {"priority", false, true}, {"statuses", true, true},
      {"all", true, true},       {"", true, true},          {"Statues", true, true},
      {"complex", false, false}, {"users", false, false},
  };
  Seed();
  // Rows of earlier cases stay in the tables, so the counter runs on through the loop to keep the
  // keys distinct: s1 and p1 in the first case, s2 and p2 in the second.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The full load takes in what the case before added, so both sizes start level with the
    // tables: 3 seeded rows in the first case, 4 in the second. Without it, a row left unseen by
    // one case would be counted in a later one.
    LoadAllDictData();
    std::size_t statuses = GetDict().IssueStatuses->size();
    std::size_t priorities = GetDict().IssuePriority->size();
    model::DictIssueStatus s;
    s.Key = std::string("s").append(std::to_string(++n));
    Put(s);
    model::DictIssuePriority p;
    p.Key = std::string("p").append(std::to_string(n));
    Put(p);
    ReloadDictData(c.key);
    EXPECT_EQ(GetDict().IssueStatuses->size(), statuses + (c.statuses ? 1 : 0));
    EXPECT_EQ(GetDict().IssuePriority->size(), priorities + (c.priorities ? 1 : 0));
  }
}

TEST_F(DictCacheTest, ReloadAfterChangesOfUsersProjectsAndOrgs) {
  Seed();
  LoadAllDictData();
  // Holding the old set keeps its parts alive. Otherwise a new users' part could be allocated at
  // the address of the freed one, and the comparison of addresses below would prove nothing.
  std::shared_ptr<const DictSet> before = GetDictSet();
  model::User bob = PutUser("bob");
  LoadDictUsers();
  EXPECT_TRUE(DictLookup<&DictMap::Users>(bob.ID));
  // Only the users' part was replaced.
  EXPECT_EQ(&before->Get<&Dict::Projects>(), &GetDictSet()->Get<&Dict::Projects>());
  EXPECT_NE(&before->Get<&Dict::Users>(), &GetDictSet()->Get<&Dict::Users>());

  Sql("UPDATE project SET name = 'Artemis' WHERE id = " + std::to_string(project_.ID));
  ReloadDictData("projects");
  EXPECT_EQ(DictLookup<&DictMap::Projects>(project_.ID)->Name, "Artemis");

  model::Org org;
  org.Name = "Acme";
  org.Path = "acme";
  org = Put(org);
  ReloadDictData("orgs");
  EXPECT_EQ(DictLookup<&DictMap::Orgs>(org.ID)->Name, "Acme");
  EXPECT_EQ(GetDict().Orgs->size(), 1u);
}

// A read that fails (its table is gone) is logged and leaves the previous list.
TEST_F(DictCacheTest, FailedReadKeepsThePreviousList) {
  Seed();
  LoadAllDictData();
  Sql("DROP TABLE dict_issue_status");
  Sql("DROP TABLE user");
  Sql("DROP TABLE project");
  LoadAllDictData();
  // The numbers are those of the seed: three statuses, and two users with the softly removed one
  // counted.
  EXPECT_EQ(GetDict().IssueStatuses->size(), 3u);
  EXPECT_EQ(GetDict().Users->size(), 2u);
  EXPECT_TRUE(DictLookup<&DictMap::Projects>(project_.ID));
}

// Readers on eight threads check each set they take while two threads reload
// without pause: a list and its map always agree, and no reader blocks.
TEST_F(DictCacheTest, ConcurrentReadersDuringReloads) {
  Seed();
  LoadAllDictData();
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // The references below point into this set and stay valid only while the pointer is held,
        // whatever the loaders put in its place meanwhile.
        std::shared_ptr<const DictSet> set = GetDictSet();
        const auto& statuses = set->Get<&Dict::IssueStatuses>();
        const auto& users = set->Get<&Dict::Users>();
        if (statuses.list && statuses.list->size() != statuses.map.size()) ++mismatches;
        if (users.list && users.list->size() != users.map.size()) ++mismatches;
        // The lookup goes to the current set, which may be newer than the one held above. The
        // check holds for either, since no loader changes the row of ada.
        if (auto u = DictLookup<&DictMap::Users>(ada_.ID); !u || u->Username != "ada") ++mismatches;
        ++reads;
      }
    });
  }
  std::vector<std::thread> loaders;
  for (int t = 0; t < 2; ++t) {
    // The loop variable is captured by copy, because it changes and goes out of scope while the
    // thread is still running.
    loaders.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) t == 0 ? LoadDictIssueStatuses() : ReloadDictData("users");
    });
  }
  // The loaders are joined before the flag is set, so that the readers keep checking for as long
  // as reloads go on. The counters are read only after the readers have ended too.
  for (auto& l : loaders) l.join();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Without a single read the mismatch count would be 0 for no reason.
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace morvane::service
