#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dao/member_dao.hpp"
#include "dao/user.hpp"
#include "global/database.hpp"
#include "records/project.hpp"
#include "service/issue/issue_follow.hpp"
#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// The per-request reads of the signed-in user and their rights are held in
// the process for a moment: every change made through the server shows on
// the very next request. Ada is a member of one project with the view right
// and has one issue there.
class WarmReads : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    model::Project p;
    p.Name = "Project WARM";
    p.Key = "WARM";
    p.Archived = 2;
    p.OrgID = std::stoull(Query("SELECT id FROM org ORDER BY id LIMIT 1"));
    ASSERT_FALSE(GlobalDB->Insert(p));
    project_ = p.ID;
    ada_ = AddUser("ada").ID;
    const std::string pid = std::to_string(project_);
    Sql("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (" + pid + ", " + std::to_string(ada_) +
        ", 901)");
    for (const char* perm : {"PermProjectView", "PermAddIssue"})
      Sql("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (" + pid + ", 901, '" + perm +
          "')");
    ReloadCaches();
    token_ = SignIn("ada");
    ApiResponse r = Post("/api/v2/issue", token_,
                         boost::json::serialize(boost::json::object{
                             {"project_id", project_}, {"summary", "Warm"}, {"type_key", "task"}}));
    ASSERT_EQ(r.ret(), 200) << r.body;
    issue_ = r.data().as_object().at("id").to_number<std::uint64_t>();
  }

  // The statements the process sent during one read. The trace sees the
  // background work too (the caches' refresh after the set-up's writes, the
  // list's fold), which can only add statements: the read is tried again, up
  // to five times, until it is the only one that sent any.
  std::vector<std::string> StatementsOfRead(const std::function<ApiResponse()>& read) {
    std::vector<std::string> statements;
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::mutex mu;
      std::vector<std::string> seen;
      GlobalDB->SetTrace([&](const orm::TraceEvent& e) {
        std::lock_guard lock(mu);
        seen.emplace_back(e.sql);
      });
      ApiResponse r = read();
      GlobalDB->SetTrace(nullptr);
      EXPECT_EQ(r.ret(), 200) << r.body;
      std::lock_guard lock(mu);
      statements = std::move(seen);
      if (statements.size() <= 1) break;
    }
    return statements;
  }

  ApiResponse GetIssue(const std::string& token) {
    return Get("/api/v2/issue/" + std::to_string(issue_) + "?project_id=" + std::to_string(project_), token);
  }
  // Two reads, the second one warm.
  void ExpectServedTwice() {
    for (int i = 0; i < 2; ++i) {
      ApiResponse r = GetIssue(token_);
      ASSERT_EQ(r.ret(), 200) << r.body;
    }
  }

  std::uint64_t project_ = 0, ada_ = 0, issue_ = 0;
  std::string token_;
};

TEST_F(WarmReads, ASignOutRefusesTheOldTokenAtOnce) {
  ExpectServedTwice();
  ApiResponse out = Get("/api/v2/user/logout", token_);
  ASSERT_EQ(out.ret(), 200) << out.body;
  ApiResponse r = GetIssue(token_);
  EXPECT_NE(r.ret(), 200) << r.body;
  EXPECT_NE(r.status, 200) << r.body;
}

TEST_F(WarmReads, ARemovedMembershipOrGrantRefusesTheNextRequest) {
  ExpectServedTwice();
  model::ProjectUserRole filter;
  filter.ProjectID = project_;
  filter.UserID = ada_;
  ASSERT_FALSE(dao::GetProjectUserRoleDao().DeleteByWhere(filter));
  ApiResponse r = GetIssue(token_);
  EXPECT_NE(r.ret(), 200) << r.body;

  // Back in, then the grant itself taken away by a statement of the process.
  ASSERT_FALSE(GlobalDB->Exec("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (?, ?, 901)",
                              {project_, ada_}));
  ExpectServedTwice();
  ASSERT_FALSE(GlobalDB->Exec("DELETE FROM project_role_relation WHERE role_id = ? AND perm_key = ?",
                              {std::uint64_t(901), std::string("PermProjectView")}));
  r = GetIssue(token_);
  EXPECT_NE(r.ret(), 200) << r.body;
}

TEST_F(WarmReads, ADeletedUserIsRefusedAtOnceAndServedAgainOnceRecovered) {
  ExpectServedTwice();
  ASSERT_FALSE(dao::GetUserMainDao().DeleteByIdArr({ada_}));
  EXPECT_NE(GetIssue(token_).ret(), 200);
  ASSERT_FALSE(dao::GetUserMainDao().Recover(ada_));
  EXPECT_EQ(GetIssue(token_).ret(), 200);
}

// The list's total is held too: an issue created, deleted or changed by a
// statement of the process shows in the very next page's total, and another
// keyword counts on its own.
TEST_F(WarmReads, TheListTotalFollowsEveryWriteAtOnce) {
  Sql("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (" + std::to_string(project_) +
      ", 901, 'PermDeleteIssue')");
  ReloadCaches();
  auto total = [&](const std::string& keyword) -> std::int64_t {
    ApiResponse r = Get("/api/v2/issues?project_id=" + std::to_string(project_) + "&page=1&page_size=20" +
                            (keyword.empty() ? "" : "&key_word=" + keyword),
                        token_);
    EXPECT_EQ(r.ret(), 200) << r.body;
    if (r.ret() != 200) return -1;
    return r.data().at("total").to_number<std::int64_t>();
  };
  auto add = [&](const std::string& summary) -> std::uint64_t {
    ApiResponse r = Post("/api/v2/issue", token_,
                         boost::json::serialize(boost::json::object{
                             {"project_id", project_}, {"summary", summary}, {"type_key", "task"}}));
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? r.data().as_object().at("id").to_number<std::uint64_t>() : 0;
  };

  ASSERT_EQ(total(""), 1);
  ASSERT_EQ(total(""), 1);
  const std::uint64_t cold = add("Cold");
  EXPECT_EQ(total(""), 2);
  EXPECT_EQ(total("Cold"), 1);
  EXPECT_EQ(total("Warm"), 1);
  EXPECT_EQ(total("Lukewarm"), 0);

  ApiResponse gone = Call("DELETE", "/api/v2/issue/" + std::to_string(cold) + "?project_id=" + std::to_string(project_),
                          token_);
  ASSERT_EQ(gone.ret(), 200) << gone.body;
  EXPECT_EQ(total(""), 1);
  EXPECT_EQ(total("Cold"), 0);

  // A raw statement of the process counts as well.
  ASSERT_FALSE(GlobalDB->Exec("UPDATE issue SET summary = ? WHERE id = ?", {std::string("Lukewarm"), issue_}));
  EXPECT_EQ(total("Lukewarm"), 1);
  EXPECT_EQ(total("Warm"), 1);
  ASSERT_FALSE(GlobalDB->Exec("DELETE FROM issue WHERE id = ?", {issue_}));
  EXPECT_EQ(total(""), 0);
}

// The request's project and the page's total are read from their near
// copies too: a warm page sends the statement of its rows alone, and a
// project deleted by a statement of the process is gone for the very next
// page.
TEST_F(WarmReads, AWarmPageReadsItsRowsAloneAndADeletedProjectIsGoneAtOnce) {
  const std::string page = "/api/v2/issues?project_id=" + std::to_string(project_) + "&page=1&page_size=20";
  ASSERT_EQ(Get(page, token_).ret(), 200);
  const std::vector<std::string> statements = StatementsOfRead([&] { return Get(page, token_); });
  for (const std::string& sql : statements) {
    EXPECT_EQ(sql.find("FROM `project`"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("issue_tally"), std::string::npos) << sql;
  }
  EXPECT_EQ(statements.size(), 1u) << "the page's rows only";
  ASSERT_FALSE(GlobalDB->Exec("DELETE FROM project WHERE id = ?", {project_}));
  ApiResponse gone = Get(page, token_);
  EXPECT_NE(gone.ret(), 200) << gone.body;
  EXPECT_NE(gone.body.find("project_id"), std::string::npos) << gone.body;
}

// The caller's follows are held near too: the mark of the one issue and of
// the list rows follows every follow written by the server at once, and a
// row written past it once the near cache is dropped.
class WarmFollows : public WarmReads {
 protected:
  // The issue's is_followed mark in the one-issue answer and in the list row.
  std::pair<std::int64_t, std::int64_t> Marks() {
    ApiResponse one = GetIssue(token_);
    EXPECT_EQ(one.ret(), 200) << one.body;
    ApiResponse list = Get("/api/v2/issues?project_id=" + std::to_string(project_) + "&page=1&page_size=20", token_);
    EXPECT_EQ(list.ret(), 200) << list.body;
    std::pair<std::int64_t, std::int64_t> marks{-1, -1};
    if (const auto* o = one.data().if_object(); o && o->contains("is_followed"))
      marks.first = o->at("is_followed").to_number<std::int64_t>();
    if (const auto* o = list.data().if_object(); o && o->contains("list"))
      for (const auto& row : o->at("list").as_array())
        if (row.at("id").to_number<std::uint64_t>() == issue_) marks.second = row.at("is_followed").to_number<std::int64_t>();
    return marks;
  }
};

TEST_F(WarmFollows, TheMarkFollowsEveryWriteOfTheCallersFollowsOnly) {
  const std::uint64_t bob = AddUser("bob").ID;
  const std::string ids = std::to_string(issue_) + ", " + std::to_string(ada_);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::int64_t mark;  // 1 followed, 2 not
  };
  const Step steps[] = {
      {"nothing followed", [] {}, 2},
      {"ada follows", [&] { ASSERT_FALSE(service::UserFollowIssue(ada_, issue_)); }, 1},
      {"bob follows too", [&] { ASSERT_FALSE(service::UserFollowIssue(bob, issue_)); }, 1},
      {"ada unfollows", [&] { ASSERT_FALSE(service::UserUnFollowIssue(ada_, issue_)); }, 2},
      {"bob unfollows", [&] { ASSERT_FALSE(service::UserUnFollowIssue(bob, issue_)); }, 2},
      {"bob follows again", [&] { ASSERT_FALSE(service::UserFollowIssue(bob, issue_)); }, 2},
      {"a row written past the server", [&] { Sql("INSERT INTO issue_follow (issue_id, user_id) VALUES (" + ids + ")"); }, 1},
      {"removed past the server", [&] { Sql("DELETE FROM issue_follow WHERE user_id = " + std::to_string(ada_)); }, 2},
  };
  for (const Step& step : steps) {
    step.act();
    if (HasFatalFailure()) return;
    // Twice: the first read may fill the near cache, the second is served from it.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Marks(), std::make_pair(step.mark, step.mark)) << step.what << ", read " << i;
  }
}

TEST_F(WarmFollows, AWarmReadOfOneIssueAsksNothingOfTheFollows) {
  ASSERT_FALSE(service::UserFollowIssue(ada_, issue_));
  ASSERT_EQ(Marks().first, 1);
  const std::vector<std::string> statements = StatementsOfRead([&] {
    ApiResponse r = GetIssue(token_);
    if (r.ret() == 200) {
      EXPECT_EQ(r.data().at("is_followed").to_number<std::int64_t>(), 1);
    }
    return r;
  });
  for (const std::string& sql : statements) EXPECT_EQ(sql.find("issue_follow"), std::string::npos) << sql;
  EXPECT_EQ(statements.size(), 1u) << "the issue row only";
}

}  // namespace
}  // namespace morvane::test
