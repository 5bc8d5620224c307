// The member directory and one person's projects, activity, issues and
// comments, each kept within the projects the caller can see; and the
// activity stream of the caller's projects.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <set>

#include "global/database.hpp"
#include "records/issue.hpp"
#include "records/system.hpp"
#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Memberships decide what each test expects: Ada is in Shared, Carol in Apart, Bob in both and
// Dave in neither. Ada may thus see Bob, but only his side in Shared, while Carol and Dave stay
// hidden from her.
class MemberApi : public ApiTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    shared_ = AddProject("Shared", "SHR");
    apart_ = AddProject("Apart", "APT");
    ada_ = AddUser("ada");
    bob_ = AddUser("bob");
    carol_ = AddUser("carol");
    dave_ = AddUser("dave");
    // Bob and Dave get the same phone number, so a test can tell a hidden number from one that was
    // never set.
    Sql("UPDATE user SET phone = '555-0100' WHERE username IN ('bob', 'dave')");
    AddMember(ada_, shared_.ID, {"PermProjectView"});
    AddMember(bob_, shared_.ID, {"PermProjectView"});
    AddMember(bob_, apart_.ID, {"PermProjectView"});
    AddMember(carol_, apart_.ID, {"PermProjectView"});
    // Users and memberships have just been added and the phone numbers written by plain SQL; the
    // caches are reloaded so that the server answers from these rows.
    ReloadCaches();
    ada_token_ = SignIn("ada");
  }

  // Creates an issue in the project, assigned to the person, and returns the id found on the
  // record after the insert.
  std::uint64_t AddIssue(std::uint64_t project, std::uint64_t assignee) {
    model::Issue issue;
    issue.ProjectId = static_cast<std::int64_t>(project);
    issue.Summary = "issue of " + std::to_string(project);
    issue.TypeKey = "task";
    issue.StatusKey = "todo";
    issue.AssigneeId = static_cast<std::int64_t>(assignee);
    EXPECT_FALSE(GlobalDB->Insert(issue));
    return issue.ID;
  }
  // The values of the key in the list's entries (below `inner` when given).
  static std::set<std::int64_t> Values(const boost::json::value& list, const char* key, const char* inner = nullptr) {
    std::set<std::int64_t> out;
    // A refused answer carries no list and gives an empty set, so the comparison in the test fails
    // with a readable message where reading the list would throw.
    if (!list.is_array()) return out;
    for (const auto& e : list.as_array()) {
      // Some lists wrap the record, as the followed issues do under "issue"; inner then names the
      // object to read the key from.
      const auto& o = inner ? e.at(inner) : e;
      out.insert(o.at(key).to_number<std::int64_t>());
    }
    return out;
  }
  // Builds the address of a person's page; what is appended unchanged, so it brings its own slash
  // or query, as in "/comments?page=1".
  std::string Of(std::uint64_t person, const std::string& what = "") {
    return "/api/v2/members/" + std::to_string(person) + what;
  }
  // Record ids are unsigned while JSON values are compared as signed numbers; the cast keeps both
  // sides of a comparison the same type.
  std::int64_t Id(const model::Project& p) const { return static_cast<std::int64_t>(p.ID); }

  model::Project shared_, apart_;
  model::User ada_, bob_, carol_, dave_;
  std::string ada_token_;
};

TEST_F(MemberApi, TheDirectoryShowsCoMembersAndHidesContactsOfOthers) {
  ApiResponse mine = Get("/api/v2/members", ada_token_);
  ASSERT_EQ(mine.ret(), 200) << mine.body;
  std::set<std::int64_t> ids;
  // The ids are gathered first so that presence and absence can be checked without relying on the
  // order of the list.
  for (const auto& m : mine.data().as_array()) ids.insert(m.at("user_info").at("id").as_int64());
  EXPECT_TRUE(ids.count(bob_.ID) && ids.count(ada_.ID));
  EXPECT_FALSE(ids.count(carol_.ID) || ids.count(dave_.ID)) << mine.body;
  for (const auto& m : mine.data().as_array()) {
    if (m.at("user_info").at("id") != bob_.ID) continue;
    EXPECT_EQ(m.at("user_info").at("email"), "bob@example.test");
    EXPECT_EQ(m.at("user_info").at("password"), "");
    // Bob's roles of the project Ada cannot see are not shown.
    for (const auto& role : m.at("roles").as_array()) EXPECT_EQ(role.at("project_id"), Id(shared_)) << role;
  }

  // An unrestricted caller sees everybody, the contact details only of
  // co-members; a user administrator reads them all.
  struct Caller {
    // The last two values are what the caller should read for Dave: empty texts for hidden
    // details, the real ones for a user administrator.
    std::string name, key, dave_email, dave_phone;
  } callers[] = {
      {"root", "perm_global_manage_project", "", ""},
      {"keeper", "perm_global_manage_user", "dave@example.test", "555-0100"},
  };
  for (const Caller& caller : callers) {
    model::User who = AddUser(caller.name);
    GrantGlobalKeys(who, {caller.key});
    // Both callers join Shared, which makes Bob a co-member and leaves Dave a stranger. The
    // difference in Dave's details then comes from the global key alone.
    AddMember(who, shared_.ID, {"PermProjectView"});
    ApiResponse all = Get("/api/v2/members", SignIn(caller.name));
    ASSERT_EQ(all.ret(), 200) << all.body;
    // The checks on Dave sit inside a loop and would pass unnoticed if he were missing from the
    // list, so his presence is recorded and tested afterwards.
    bool saw_dave = false;
    for (const auto& m : all.data().as_array()) {
      const auto& user = m.at("user_info");
      if (user.at("id") == dave_.ID) {
        saw_dave = true;
        EXPECT_EQ(user.at("email"), boost::json::value(caller.dave_email))
            << caller.name << ": dave shares no project with them";
        EXPECT_EQ(user.at("phone"), boost::json::value(caller.dave_phone)) << caller.name;
      }
      // Bob shares a project with either caller, so his number is readable without the user
      // administrator's key.
      if (user.at("id") == bob_.ID) {
        EXPECT_EQ(user.at("phone"), "555-0100") << caller.name;
      }
    }
    EXPECT_TRUE(saw_dave) << caller.name;
    // The single-person route must hide the same details as the list, or the address could be read
    // there.
    ApiResponse one = Get(Of(dave_.ID), SignIn(caller.name));
    ASSERT_EQ(one.ret(), 200) << one.body;
    EXPECT_EQ(one.data().at("user_info").at("email"), boost::json::value(caller.dave_email)) << caller.name;
    EXPECT_EQ(Get(Of(999999), SignIn(caller.name)).msg(), "The data was not found");
  }
}

TEST_F(MemberApi, OnlyCoMembersAreLookedAt) {
  ApiResponse bob = Get(Of(bob_.ID), ada_token_);
  ASSERT_EQ(bob.ret(), 200) << bob.body;
  EXPECT_EQ(bob.data().at("user_info").at("username"), "bob");
  // Ada and Carol share no project. The same refusal is expected from the profile and each of its
  // sub-pages, since a sub-page left open would reveal her work.
  for (const std::string what : {"", "/projects", "/activity", "/follow/issues", "/assigned/issues", "/comments"}) {
    ApiResponse r = Get(Of(carol_.ID, what), ada_token_);
    EXPECT_EQ(r.ret(), 500) << what;
    EXPECT_EQ(r.msg(), "This person is not a member of your projects") << what;
  }
  // A user who holds no project role looks at nobody, not even at herself.
  EXPECT_EQ(Get(Of(dave_.ID), SignIn("dave")).msg(), "This person is not a member of your projects");
  // Zero is refused as a parameter, with a different message from that for a person who exists but
  // is out of reach.
  EXPECT_EQ(Get(Of(0), ada_token_).msg(), "Invalid parameter");
}

TEST_F(MemberApi, APersonsWorkIsShownOnlyInTheCallersProjects) {
  // Bob gets one issue in each project. The one in Apart is the probe: it must be absent from the
  // lists Ada reads below.
  const std::uint64_t seen = AddIssue(shared_.ID, bob_.ID), hidden = AddIssue(apart_.ID, bob_.ID);
  for (std::uint64_t issue : {seen, hidden}) {
    Sql("INSERT INTO issue_follow (issue_id, user_id) VALUES (" + std::to_string(issue) + ", " +
        std::to_string(bob_.ID) + ")");
    // The project id is taken from the issue row itself, so the comment cannot end up under
    // another project than its issue.
    Sql("INSERT INTO issue_comment (project_id, issue_id, create_by_id, content) SELECT project_id, id, " +
        std::to_string(bob_.ID) + ", 'said' FROM issue WHERE id = " + std::to_string(issue));
  }
  // One activity per project, with the project name in the title, so the final check can tell
  // which one came through.
  for (const model::Project* p : {&shared_, &apart_}) {
    model::MainActivity a;
    a.UserID = bob_.ID;
    a.ProjectID = p->ID;
    a.Title = "worked in " + p->Name;
    a.Module = "issue";
    ASSERT_FALSE(GlobalDB->Insert(a));
  }

  ApiResponse projects = Get(Of(bob_.ID, "/projects"), ada_token_);
  EXPECT_EQ(Values(projects.data(), "id"), std::set<std::int64_t>{Id(shared_)}) << projects.body;
  ApiResponse assigned = Get(Of(bob_.ID, "/assigned/issues"), ada_token_);
  EXPECT_EQ(Values(assigned.data(), "id"), std::set<std::int64_t>{static_cast<std::int64_t>(seen)}) << assigned.body;
  ApiResponse follows = Get(Of(bob_.ID, "/follow/issues"), ada_token_);
  // The id is read below "issue", because a follow entry is a wrapper around the issue that is
  // followed.
  EXPECT_EQ(Values(follows.data(), "id", "issue"), std::set<std::int64_t>{static_cast<std::int64_t>(seen)})
      << follows.body;
  ApiResponse comments = Get(Of(bob_.ID, "/comments?page=1&page_size=10"), ada_token_);
  // The total has to be filtered as well: a count of 2 beside a list of one would reveal that
  // hidden comments exist.
  EXPECT_EQ(comments.data().at("total"), 1) << comments.body;
  EXPECT_EQ(Values(comments.data().at("list"), "issue_id"), std::set<std::int64_t>{static_cast<std::int64_t>(seen)});
  // The person's activity, whatever "user_id" the query names.
  ApiResponse activity =
      Get(Of(bob_.ID, "/activity?user_id=" + std::to_string(ada_.ID) + "&page=1&page_size=10"), ada_token_);
  ASSERT_EQ(activity.ret(), 200) << activity.body;
  // The seeded activities belong to Bob and the query names Ada. If the query won over the path,
  // these rows would not be found; if the project filter were missing, the total would be 2.
  EXPECT_EQ(activity.data().at("total"), 1) << activity.body;
  EXPECT_EQ(activity.data().at("list").at(0).at("title"), "worked in Shared");
}

TEST_F(MemberApi, TheActivityStreamShowsTheCallersProjects) {
  for (const model::Project* p : {&shared_, &apart_}) {
    model::MainActivity a;
    a.UserID = bob_.ID;
    a.ProjectID = p->ID;
    a.Title = "worked in " + p->Name;
    a.Module = "issue";
    ASSERT_FALSE(GlobalDB->Insert(a));
  }
  EXPECT_EQ(Get("/api/v2/activities").status, 401) << "behind sign-in";
  ApiResponse mine = Get("/api/v2/activities?page=1&page_size=10", ada_token_);
  ASSERT_EQ(mine.ret(), 200) << mine.body;
  EXPECT_EQ(Values(mine.data().at("list"), "project_id"), std::set<std::int64_t>{Id(shared_)}) << mine.body;
  ApiResponse other = Get("/api/v2/activities?project_id=" + std::to_string(apart_.ID), ada_token_);
  // Ada is not in Apart, so naming that project in the query cannot widen her view: the stream is
  // simply empty.
  EXPECT_EQ(other.data().at("total"), 0) << other.body;
  // Same two rows, read by the administrator. Filtering by Bob gives both, which shows that the
  // rows exist and that Ada's shorter list comes from her memberships.
  ApiResponse by_user = Get("/api/v2/activities?user_id=" + std::to_string(bob_.ID), SignIn(kAdminName));
  EXPECT_EQ(by_user.data().at("total"), 2) << "the administrator sees every project: " << by_user.body;
}

}  // namespace
}  // namespace morvane::test
