/*
 * Drives the issue comment routes over HTTP and checks both the answers and the rows left in the
 * database. The fixture puts one issue in each of two projects and makes two users members of the
 * first project only, so the second project serves as foreign ground. One test follows a comment
 * with three replies from creation through paging to removal; the other sends requests that must
 * be refused and then checks that the comment table is unchanged.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "global/database.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

class IssueCommentApi : public ApiTest {
 protected:
  // The SQL and JSON texts in the tests spell this id out as 70, so a change here must be made
  // there too.
  static constexpr std::uint64_t kProject = 70;
  static constexpr std::uint64_t kOther = 80;
  static constexpr std::uint64_t kRole = 970;

  void SetUp() override {
    // The base fixture comes first; if it fails fatally, this returns before using a database that
    // may not be there.
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    for (std::uint64_t id : {kProject, kOther}) {
      model::Project p;
      p.ID = id;
      p.OrgID = 1;
      p.OrgPath = "org";
      p.Name = "project " + std::to_string(id);
      p.Key = "K" + std::to_string(id);
      p.Archived = 2;
      // Insert's result tests as false on success, hence ASSERT_FALSE.
      ASSERT_FALSE(GlobalDB->Insert(p));
    }
    issue_ = AddIssue(kProject);
    foreign_ = AddIssue(kOther);
    ada_ = AddUser("ada").ID;
    bob_ = AddUser("bob").ID;
    // The view right is the sole grant the fixture inserts, and the first test posts and deletes
    // comments with no more than that.
    for (const char* key : {"PermProjectView"}) {
      model::ProjectRoleRelation grant;
      grant.ProjectID = kProject;
      grant.RoleID = kRole;
      grant.PermKey = key;
      ASSERT_FALSE(GlobalDB->Insert(grant));
    }
    Member(ada_);
    Member(bob_);
    ada_token_ = SignIn("ada");
    bob_token_ = SignIn("bob");
  }

  // Relies on Insert filling in the new row's ID. EXPECT is used since gtest's ASSERT macros need
  // a function returning void.
  std::uint64_t AddIssue(std::uint64_t project) {
    model::Issue issue;
    issue.ProjectId = static_cast<std::int64_t>(project);
    issue.Summary = "talked about";
    issue.TypeKey = "task";
    EXPECT_FALSE(GlobalDB->Insert(issue));
    return issue.ID;
  }

  void Member(std::uint64_t user) {
    model::ProjectUserRole membership;
    membership.ProjectID = kProject;
    membership.UserID = user;
    membership.RoleID = kRole;
    ASSERT_FALSE(GlobalDB->Insert(membership));
  }

  // The route always carries issue_, while the body carries the issue passed in. A reply of 0
  // makes a top-level comment; otherwise it is the id of the comment answered.
  ApiResponse AddComment(const std::string& token, std::uint64_t issue, std::uint64_t reply = 0) {
    boost::json::object body{{"project_id", kProject}, {"issue_id", issue}, {"content", "**md**"},
                             {"reply_id", reply}};
    return Post("/api/v2/issue/" + std::to_string(issue_) + "/comments?project_id=" + std::to_string(kProject),
                token, boost::json::serialize(body));
  }
  // Throws when the answer has no "id", so callers assert a 200 first.
  static std::uint64_t Id(const ApiResponse& r) { return r.data().at("id").to_number<std::uint64_t>(); }
  std::string P() const { return "?project_id=" + std::to_string(kProject); }

  std::uint64_t issue_ = 0, foreign_ = 0, ada_ = 0, bob_ = 0;
  std::string ada_token_, bob_token_;
};

TEST_F(IssueCommentApi, CommentsRepliesAndRemoval) {
  ApiResponse top = AddComment(ada_token_, issue_);
  ASSERT_EQ(top.ret(), 200) << top.body;
  EXPECT_EQ(top.data().at("create_by_id"), ada_);
  EXPECT_EQ(top.data().at("content"), "**md**");
  EXPECT_FALSE(top.data().as_object().contains("deleted_at"));
  std::vector<std::uint64_t> replies;
  for (int i = 0; i < 3; ++i) {
    ApiResponse r = AddComment(bob_token_, issue_, Id(top));
    ASSERT_EQ(r.ret(), 200) << r.body;
    replies.push_back(Id(r));
  }

  const std::string list = "/api/v2/issue/" + std::to_string(issue_) + "/comments" + P();
  ApiResponse page = Get(list + "&sub_comment_page_size=2&page=1&page_size=5", ada_token_);
  ASSERT_EQ(page.ret(), 200) << page.body;
  // Replies are not counted in the total: four comments exist, but one is top-level.
  EXPECT_EQ(page.data().at("total"), 1);
  EXPECT_EQ(page.data().at("page"), 1);
  EXPECT_EQ(page.data().at("pageSize"), 5);
  const auto& first = page.data().at("list").at(0);
  // The count covers all replies, although sub_comment_page_size=2 limits the nested list to two.
  EXPECT_EQ(first.at("reply_count"), 3);
  EXPECT_EQ(first.at("create_user_info").at("username"), "ada");
  ASSERT_EQ(first.at("sub_comments").as_array().size(), 2u);
  // Replies come newest first, so the last one created leads.
  EXPECT_EQ(first.at("sub_comments").at(0).at("id"), replies[2]);
  EXPECT_EQ(first.at("sub_comments").at(0).at("sub_comments"), boost::json::array());

  // Here the path takes the id of the comment, not of the issue.
  const std::string subs = "/api/v2/issue/" + std::to_string(Id(top)) + "/sub/comments" + P();
  ApiResponse sub = Get(subs + "&page=2&page_size=2", bob_token_);
  ASSERT_EQ(sub.ret(), 200) << sub.body;
  EXPECT_EQ(sub.data().at("total"), 3);
  ASSERT_EQ(sub.data().at("list").as_array().size(), 1u);
  // With three replies newest first and two to a page, page one holds replies[2] and replies[1],
  // leaving the oldest for page two.
  EXPECT_EQ(sub.data().at("list").at(0).at("id"), replies[0]);
  EXPECT_EQ(Get(subs, bob_token_).data().at("list").as_array().size(), 3u);  // size 0: all

  // Only the author deletes; a reply's removal lowers its comment's count.
  const std::string remove = "/api/v2/issue/comments/";
  // Ada wrote the parent comment, yet that gives her no right over bob's reply.
  ApiResponse denied = Call("DELETE", remove + std::to_string(replies[1]) + P(), ada_token_);
  EXPECT_EQ(denied.ret(), 500);
  EXPECT_EQ(denied.msg(), "No permission") << denied.body;
  ApiResponse removed = Call("DELETE", remove + std::to_string(replies[1]) + P(), bob_token_);
  ASSERT_EQ(removed.ret(), 200) << removed.body;
  EXPECT_EQ(Query("SELECT reply_count FROM issue_comment WHERE id = " + std::to_string(Id(top))), "2");
  ASSERT_EQ(Call("DELETE", remove + std::to_string(Id(top)) + P(), ada_token_).ret(), 200);
  // Removing the top comment takes its two remaining replies with it.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue_comment"), "0");

  // Both events reach the activity stream of the project, with the comment's text.
  const std::string activities = "SELECT COUNT(*) FROM main_activity WHERE project_id = 70 AND obj_id = " +
                                 std::to_string(issue_) + " AND detail = '**md**' AND catalog = ";
  // One comment and three replies make four creation events.
  EXPECT_EQ(Query(activities + "'IssueComment'"), "4");
  // Two delete requests succeeded, so there are two events: the replies that went with their
  // parent add none of their own, and the denied attempt leaves no trace.
  EXPECT_EQ(Query(activities + "'IssueCommentDelete'"), "2");
}

TEST_F(IssueCommentApi, ForeignAndMalformedRequestsAreRefused) {
  // Written straight to the table because ada is no member of that project. She is still named as
  // author, so the refused removal below cannot be put down to authorship.
  Sql("INSERT INTO issue_comment (project_id, issue_id, create_by_id, content) VALUES (" + std::to_string(kOther) +
      ", " + std::to_string(foreign_) + ", " + std::to_string(ada_) + ", 'elsewhere')");
  // Needs no WHERE, as this is the only comment at this point.
  const std::string foreign_comment = Query("SELECT id FROM issue_comment");
  const std::string invalid = "Invalid parameter";
  // A record of another project answers as a missing one.
  const std::string missing = "The data was not found";

  struct Case {
    const char* name;
    std::string method, target, body;
    // When empty, only a code other than 200 is required and the message is not compared.
    std::string msg;
  } cases[] = {
      {"comment on an issue of another project", "POST", "/api/v2/issue/" + std::to_string(issue_) + "/comments" + P(),
       R"({"project_id":70,"issue_id":)" + std::to_string(foreign_) + "}", missing},
      {"list of an issue of another project", "GET", "/api/v2/issue/" + std::to_string(foreign_) + "/comments" + P(),
       "", missing},
      {"replies of a comment of another project", "GET", "/api/v2/issue/" + foreign_comment + "/sub/comments" + P(),
       "", missing},
      {"removal of a comment of another project", "DELETE", "/api/v2/issue/comments/" + foreign_comment + P(), "",
       missing},
      {"missing issue", "POST", "/api/v2/issue/" + std::to_string(issue_) + "/comments" + P(),
       R"({"project_id":70,"issue_id":999999})", "The data was not found"},
      {"list without a project", "GET", "/api/v2/issue/" + std::to_string(issue_) + "/comments?project_id=0", "",
       ""},
      {"unreadable id", "GET", "/api/v2/issue/abc/comments" + P(), "", invalid},
      {"zero id", "DELETE", "/api/v2/issue/comments/0" + P(), "", invalid},
      {"missing comment", "DELETE", "/api/v2/issue/comments/999999" + P(), "", "The data was not found"},
  };
  for (const auto& c : cases) {
    ApiResponse r = Call(c.method, c.target, ada_token_, c.body);
    EXPECT_NE(r.ret(), 200) << c.name << ": " << r.body;
    if (!c.msg.empty()) {
      EXPECT_EQ(r.msg(), c.msg) << c.name << ": " << r.body;
    }
  }
  // Kept apart from the table because it is checked by its exact code, not by message.
  ApiResponse unbound = Call("POST", "/api/v2/issue/" + std::to_string(issue_) + "/comments" + P(), ada_token_,
                             R"({"issue_id":"not a number")");
  EXPECT_EQ(unbound.ret(), 104) << unbound.body;
  // The one seeded comment survives with its text, so no refused request added, removed or altered
  // a row.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue_comment"), "1");
  EXPECT_EQ(Query("SELECT content FROM issue_comment"), "elsewhere");
}

}  // namespace
}  // namespace morvane::test
