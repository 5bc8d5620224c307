/*
 * Drives the per-project dictionary cache against a test database. Rows go in through the fixture
 * helpers, a lookup or a loader turns them into a cached set, and the set is read back as lists,
 * maps or JSON. A changed row stays invisible until a loader runs, so the order of insert, load
 * and check is part of each test. Sets are held through shared pointers, which lets a test compare
 * an old set with its successor and lets threads read while reloads go on.
 */
#include "service/shared/project_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "service/cache_fixture.hpp"
#include <boost/json.hpp>

#include "orm/json.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/report_workflow.hpp"
#include "service/shared/project_context.hpp"

namespace morvane::service {
namespace {

using response::ProjectDictArr;

class ProjectCacheTest : public test::CacheDbTest {
 protected:
  model::Project PutProject(const std::string& key) {
    model::Project p;
    p.Name = "Project " + key;
    p.Key = key;
    p.Archived = 2;
    return Put(p);
  }
  // Does not check for an existing row, so the same user can be given to a project twice; the
  // first test uses this to show that duplicates collapse.
  void Member(std::uint64_t project, std::uint64_t user) {
    model::ProjectUserRole r;
    r.ProjectID = project;
    r.UserID = user;
    r.RoleID = 1;
    Put(r);
  }
  // Works for record types that have ProjectID, Name and OrderWeight. The weight defaults to zero
  // for tests that only count rows.
  template <class T>
  T Row(std::uint64_t project, const std::string& name, std::uint64_t weight = 0) {
    T row;
    row.ProjectID = project;
    row.Name = name;
    row.OrderWeight = weight;
    return Put(row);
  }
};

TEST_F(ProjectCacheTest, FirstUseLoadsEveryPartAndUnknownIdsAreNotFound) {
  model::User ada = PutUser("ada");
  model::User ghost = PutUser("ghost");
  // The users' dictionary is filled here, between the inserts: ada and ghost are in it, while the
  // user stored next is not and must drop out of the member list.
  LoadAllDictData();
  model::User late = PutUser("late");  // not in the users' dictionary
  model::Project p = PutProject("APO");
  Member(p.ID, late.ID);
  Member(p.ID, ada.ID);
  Member(p.ID, ada.ID);
  Member(p.ID, ghost.ID);
  // The lighter role is stored first, so plain insertion order would give low, high. The expected
  // high, low can only come from sorting by weight, 9 before 1.
  Row<model::ProjectRole>(p.ID, "low", 1);
  Row<model::ProjectRole>(p.ID, "high", 9);
  Row<model::ProjectLabel>(p.ID, "bug", 5);
  Row<model::ProjectLabel>(p.ID, "feature", 5);
  Row<model::ProjectModule>(p.ID, "core");

  // FindProjectDict only looks and builds nothing, so it comes back empty even though the project
  // exists. GetProjectDict below does the building, and its false result means no error.
  ASSERT_FALSE(FindProjectDict(p.ID));
  ProjectDictArr arr;
  ASSERT_FALSE(GetProjectDict(p.ID, arr));
  ASSERT_TRUE(FindProjectDict(p.ID)) << "registered at first use";
  std::vector<std::string> members, roles, labels;
  for (const auto& u : *arr.Members) members.push_back(u.Username);
  for (const auto& r : *arr.Roles) roles.push_back(r.Name);
  for (const auto& l : *arr.Labels) labels.push_back(l.Name);
  EXPECT_EQ(members, (std::vector<std::string>{"ada", "ghost"})) << "once each, without the unknown user";
  EXPECT_EQ(roles, (std::vector<std::string>{"high", "low"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"feature", "bug"})) << "equal weights: highest id first";
  std::string json = orm::json::Encode(arr);
  // The project has no sprint rows, so this part shows that an empty list is encoded as an array
  // and not as null or a missing key.
  EXPECT_NE(json.find("\"sprints\":[]"), std::string::npos) << json;
  const boost::json::value parsed = boost::json::parse(json);
  for (const auto& part : parsed.as_object())
    EXPECT_TRUE(part.value().is_array()) << part.key() << " is never null";

  response::ProjectDictMap maps;
  ASSERT_FALSE(GetProjectDictMap(p.ID, maps));
  EXPECT_EQ(maps.Members.size(), 2u);
  EXPECT_EQ(maps.Modules.begin()->second.Name, "core");

  Error err;
  // For an unknown id the set pointer is null and the reason comes back through the error
  // argument; the failed lookup must not leave an entry behind.
  EXPECT_FALSE(GetProjectDictSet(p.ID + 100, &err));
  EXPECT_EQ(err.message(), "DataNotFound");
  EXPECT_FALSE(FindProjectDict(p.ID + 100)) << "no entry for an id of no project";
  EXPECT_EQ(GetProjectDict(0, arr).message(), "DataNotFound");
  // A part loader called for an id without a project must not create an entry either.
  LoadDictProjectRoles(p.ID + 100);
  EXPECT_FALSE(FindProjectDict(p.ID + 100));
}

// Each part loader refreshes its own part after a change of its table and
// leaves the other nine parts and the other projects as they were.
TEST_F(ProjectCacheTest, ReloadAfterEachKindOfChange) {
  model::User ada = PutUser("ada");
  LoadAllDictData();
  model::Project p = PutProject("APO");
  model::Project other = PutProject("OTH");
  // Builds an entry for both stored projects at once. Their tables are still empty, so each part
  // starts at size 0 and each case below can add exactly one row.
  InitProjectDictData();
  ASSERT_TRUE(FindProjectDict(p.ID));
  ASSERT_TRUE(FindProjectDict(other.ID));

  struct Case {
    const char* part;
    std::function<void()> change;
    void (*load)(std::uint64_t);
    std::function<std::size_t(const ProjectDictSet&)> size;
  };
  // Turns a pointer to one list member into a function that measures that list. The lists are kept
  // in a named local because the reference taken from them must stay valid until the size is read;
  // an unset list counts as 0.
  auto sized = [](auto member) {
    return [member](const ProjectDictSet& s) -> std::size_t {
      ProjectDictArr lists = s.ToLists();
      const auto& list = lists.*member;
      return list ? list->size() : 0;
    };
  };
  const std::uint64_t id = p.ID;
  std::vector<Case> cases = {
      {"members", [&] { Member(id, ada.ID); }, LoadDictProjectMembers, sized(&ProjectDictArr::Members)},
      {"roles", [&] { Row<model::ProjectRole>(id, "r"); }, LoadDictProjectRoles, sized(&ProjectDictArr::Roles)},
      {"rules", [&] { Row<model::ProjectRule>(id, "r"); }, LoadDictProjectRules, sized(&ProjectDictArr::Rules)},
      {"triggers", [&] { Row<model::ProjectRuleTrigger>(id, "t"); }, LoadDictProjectTriggers,
       sized(&ProjectDictArr::Triggers)},
      {"modules", [&] { Row<model::ProjectModule>(id, "m"); }, LoadDictProjectModules,
       sized(&ProjectDictArr::Modules)},
      {"sprints", [&] { Row<model::ProjectSprint>(id, "s"); }, LoadDictProjectSprints,
       sized(&ProjectDictArr::Sprints)},
      {"milestones", [&] { Row<model::ProjectMilestone>(id, "m"); }, LoadDictProjectMilestones,
       sized(&ProjectDictArr::Milestones)},
      {"versions", [&] { Row<model::ProjectVersion>(id, "v"); }, LoadDictProjectVersions,
       sized(&ProjectDictArr::Versions)},
      {"labels", [&] { Row<model::ProjectLabel>(id, "l"); }, LoadDictProjectLabels, sized(&ProjectDictArr::Labels)},
      {"categories", [&] { Row<model::ProjectCategoryLabel>(id, "c"); }, LoadDictProjectCategories,
       sized(&ProjectDictArr::Categories)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    // Holding the old sets keeps their parts alive. Without that, a new part could be allocated at
    // a freed address and the address comparison below would miss the replacement.
    std::shared_ptr<const ProjectDictSet> before = FindProjectDict(id);
    std::shared_ptr<const ProjectDictSet> other_before = FindProjectDict(other.ID);
    c.change();
    EXPECT_EQ(c.size(*FindProjectDict(id)), 0u) << "nothing changes before the reload";
    c.load(id);
    std::shared_ptr<const ProjectDictSet> after = FindProjectDict(id);
    EXPECT_EQ(c.size(*after), 1u);
    int replaced = 0;
    // Visits the part indexes 0 to kSize - 1 at compile time and compares addresses, not contents.
    // After a roles reload, only the roles part has a new address, so the sum is 1; a part rebuilt
    // with equal contents would still be counted.
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<ProjectDictSet::kSize>>(
        [&](auto I) { replaced += &before->At<I>() != &after->At<I>(); });
    EXPECT_EQ(replaced, 1) << "only the reloaded part is new";
    // Compares the pointers, so the other project must keep the very same set, not an equal copy.
    EXPECT_EQ(FindProjectDict(other.ID), other_before);
  }
  // A whole-entry load sees every part.
  LoadDictProject(id);
  // The rows of all the cases have piled up in the database, one for each part, so a full rebuild
  // has to find size 1 everywhere.
  for (const Case& c : cases) EXPECT_EQ(c.size(*FindProjectDict(id)), 1u) << c.part;
}

TEST_F(ProjectCacheTest, FailedReadsKeepPartsAndAFailedStartStillBuildsAtFirstUse) {
  model::Project p = PutProject("APO");
  Row<model::ProjectSprint>(p.ID, "one");
  InitProjectDictData();
  // Makes the next sprint read fail. The loader returns nothing, so the failure shows only in what
  // the cache still holds: the one sprint read before.
  Sql("DROP TABLE project_sprint");
  LoadDictProjectSprints(p.ID);
  ProjectDictArr arr;
  ASSERT_FALSE(GetProjectDict(p.ID, arr));
  EXPECT_EQ(arr.Sprints->size(), 1u) << "a failed read leaves the part";

  // With the project table gone, the start cannot list any projects. The entry built earlier is
  // dropped too, as the empty walk shows.
  Sql("RENAME TABLE project TO project_away");
  InitProjectDictData();
  EXPECT_TRUE(WalkProjectDicts().empty());
  Sql("RENAME TABLE project_away TO project");
  // The first use builds the entry again now that the project table is back, even though
  // project_sprint is still missing.
  ASSERT_TRUE(GetProjectDictSet(p.ID));
  EXPECT_EQ(WalkProjectDicts().size(), 1u);
}

TEST_F(ProjectCacheTest, ConcurrentReadersDuringReloads) {
  model::Project p = PutProject("APO");
  for (int i = 0; i < 5; ++i) Row<model::ProjectLabel>(p.ID, "l" + std::to_string(i), i);
  InitProjectDictData();
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto set = GetProjectDictSet(p.ID);
        const auto& labels = set->Get<&ProjectDictArr::Labels>();
        // The list and the map of a part must agree at any moment: five labels in both, whichever
        // reload is under way. The set is held by this thread, so it stays valid after being
        // replaced in the cache.
        if (!labels.list || labels.list->size() != 5 || labels.map.size() != 5) ++mismatches;
        for (const auto& [id, entry] : WalkProjectDicts())
          if (!entry->Get<&ProjectDictArr::Rules>().list) ++mismatches;
      }
    });
  }
  std::thread loader([&] {
    // Even rounds rebuild the whole entry and odd rounds only the labels, so readers meet both
    // kinds of replacement five times.
    for (int i = 0; i < 10; ++i) i % 2 ? LoadDictProjectLabels(p.ID) : LoadDictProject(p.ID);
  });
  // The loader is joined before the stop flag is set, so the readers are not told to stop until
  // all ten reloads are done.
  loader.join();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace morvane::service
