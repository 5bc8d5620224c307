#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "global/database.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/report_workflow.hpp"
#include "records/user.hpp"
#include "support/api/api_test.hpp"
#include "support/source_root.hpp"

namespace morvane::test {
namespace {

// The answers of one issue and of the table pages, byte for byte, on a project
// whose issues carry several people, follows, labels, versions, a module, a
// sprint, subtasks, due dates and a strict status flow. Every stored value
// (ids and times included) is fixed, so the answers are the same on every run.
// A changed answer fails with the new text written beside the test's working
// directory; copy it over the stored one only when the change is meant.
class IssueAnswer : public ApiTest {
 protected:
  static constexpr std::int64_t kAt = 1704103200;  // 2024-01-01 10:00:00 UTC
  static constexpr std::uint64_t kProject = 50;

  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    const std::int64_t org = std::stoll(Query("SELECT id FROM org ORDER BY id LIMIT 1"));
    // The seeded rows (organisation, dictionaries) carry the time of the
    // installation: every stamp is set to the fixed moment.
    for (const char* column : {"created_at", "updated_at"}) {
      std::stringstream tables(Query(std::string("SELECT GROUP_CONCAT(table_name SEPARATOR ' ') FROM "
                                                 "information_schema.columns WHERE table_schema = DATABASE() AND "
                                                 "data_type = 'bigint' AND column_name = '") +
                                     column + "'"));
      for (std::string table; tables >> table;)
        Sql("UPDATE `" + table + "` SET `" + column + "` = " + std::to_string(kAt) + " WHERE `" + column + "` <> 0");
    }
    AddPerson(10, "ada");
    AddPerson(11, "bob");
    AddPerson(12, "cyd");

    model::Project p;
    p.ID = kProject;
    p.Name = "Pinned";
    p.Key = "PIN";
    p.Archived = 2;
    p.OrgID = org;
    p.LeaderID = 10;
    p.CreateBy = 10;
    p.CreatedAt = p.UpdatedAt = kAt;
    ASSERT_FALSE(GlobalDB->Insert(p));
    for (std::uint64_t user : {10, 11}) {
      Sql("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (50, " + std::to_string(user) +
          ", 950)");
    }
    Sql("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (50, 950, 'PermProjectView')");

    model::ProjectOption option;
    option.ProjectID = kProject;
    option.IsStrictStatusFlow = 1;
    option.IsNearbyDueTip = 1;
    option.NearbyDueTipTime = 86400;
    option.DisplayFields = std::vector<std::string>{"summary", "status_key"};
    ASSERT_FALSE(GlobalDB->Insert(option));
    model::UserProjectOption own;
    own.UserID = 10;
    own.ProjectID = kProject;
    own.DisplayFields = std::vector<std::string>{"summary", "assignee_id", "label_id_arr", "no_such_field"};
    ASSERT_FALSE(GlobalDB->Insert(own));

    const char* nodes[][2] = {{"n1", "todo"}, {"n2", "doing"}, {"n3", "done"}};
    for (const auto& [id, status] : nodes) {
      model::ProjectStatusFlowNode n;
      n.ProjectID = kProject;
      n.NodeId = id;
      n.IssueTypeKey = "task";
      n.StatusKey = status;
      ASSERT_FALSE(GlobalDB->Insert(n));
    }
    const char* edges[][3] = {{"e1", "n1", "n2"}, {"e2", "n2", "n3"}, {"e3", "n2", "n1"}};
    for (const auto& [id, from, to] : edges) {
      model::ProjectStatusFlowEdge e;
      e.ProjectID = kProject;
      e.IssueTypeKey = "task";
      e.EdgeID = id;
      e.SourceID = from;
      e.TargetID = to;
      ASSERT_FALSE(GlobalDB->Insert(e));
    }

    for (int i = 1; i <= 3; ++i) {
      model::ProjectLabel l;
      l.ID = 60 + i;
      l.ProjectID = kProject;
      l.Name = "label " + std::to_string(i);
      l.Color = "#00000" + std::to_string(i);
      l.CreateBy = 10;
      l.CreatedAt = l.UpdatedAt = kAt;
      l.OrderWeight = i;
      ASSERT_FALSE(GlobalDB->Insert(l));
      model::ProjectVersion v;
      v.ID = 70 + i;
      v.ProjectID = kProject;
      v.Name = "v" + std::to_string(i);
      v.CreateBy = 10;
      v.CreatedAt = v.UpdatedAt = kAt;
      v.OrderWeight = i;
      ASSERT_FALSE(GlobalDB->Insert(v));
    }
    model::ProjectModule m;
    m.ID = 81;
    m.ProjectID = kProject;
    m.Name = "Core";
    m.CreateBy = 11;
    m.CreatedAt = m.UpdatedAt = kAt;
    ASSERT_FALSE(GlobalDB->Insert(m));
    model::ProjectSprint s;
    s.ID = 91;
    s.ProjectID = kProject;
    s.Name = "Sprint 1";
    s.CreateBy = 10;
    s.CreatedAt = s.UpdatedAt = kAt;
    ASSERT_FALSE(GlobalDB->Insert(s));

    // Twelve issues, 100 to 111: 101 and 102 are subtasks of 100 and 103 of
    // 101; the statuses, types, people and lists vary with the number.
    const char* statuses[] = {"todo", "doing", "done"};
    for (std::uint64_t i = 0; i < 12; ++i) {
      model::Issue x;
      x.ID = 100 + i;
      x.NO = "PIN-" + std::to_string(i + 1);
      x.Summary = "Pinned issue " + std::to_string(i + 1);
      x.Pkey = "PIN";
      x.OrgId = org;
      x.ProjectId = kProject;
      x.CreateById = 10 + i % 3;
      x.ReporterId = static_cast<std::int64_t>(10 + (i + 1) % 3);
      x.AssigneeId = i % 4 == 3 ? 0 : static_cast<std::int64_t>(10 + (i + 2) % 3);
      if (i % 2 == 0) x.AssistantsIdArr = std::vector<std::uint64_t>{11, 12};
      x.Description = "Body " + std::to_string(i + 1);
      x.TypeKey = i % 3 == 2 ? "bug" : "task";
      x.PriorityKey = "normal";
      x.StatusKey = statuses[i % 3];
      if (i % 3 == 2) x.ResolveKey = "fixed";
      x.StartDateTime = orm::DateTime::FromUnix(kAt + 86400 * static_cast<std::int64_t>(i));
      if (i % 2 == 1) x.DueDateTime = orm::DateTime::FromUnix(kAt + 86400 * static_cast<std::int64_t>(i + 7));
      if (i == 4) x.PlanDueDateTime = orm::DateTime::FromUnix(3786912000);  // 2090: never near
      if (i % 3 != 1) x.ModuleID = 81;
      if (i < 6) x.SprintID = 91;
      if (i % 2 == 0) x.LabelIdArr = std::vector<std::uint64_t>{61, 63};
      if (i % 3 == 0) x.LabelIdArr = std::vector<std::uint64_t>{62};
      if (i % 4 == 1) x.FixVersionIdArr = std::vector<std::uint64_t>{71, 72};
      if (i % 5 == 2) x.EffectVersionIdArr = std::vector<std::uint64_t>{73};
      if (i == 1 || i == 2) x.MasterID = 100;
      if (i == 3) x.MasterID = 101;
      if (i == 0 || i == 1) x.HaveChildren = 1;
      x.Weight = static_cast<std::int64_t>(i);
      x.CreatedAt = static_cast<std::uint64_t>(kAt + 3600 * static_cast<std::int64_t>(i));
      x.UpdatedAt = x.CreatedAt + 60;
      ASSERT_FALSE(GlobalDB->Insert(x));
    }
    // Ada follows 101, 104 and 110; bob follows 100 and 104.
    const std::uint64_t follows[][2] = {{10, 101}, {10, 104}, {11, 100}, {11, 104}, {10, 110}};
    for (const auto& [user, issue] : follows) {
      model::IssueFollow f;
      f.UserID = user;
      f.IssueID = issue;
      f.CreatedAt = f.UpdatedAt = static_cast<std::uint64_t>(kAt);
      ASSERT_FALSE(GlobalDB->Insert(f));
    }
    // Signing in stamps the user rows; the stamps are set back before the
    // caches load.
    ada_ = SignIn("ada");
    bob_ = SignIn("bob");
    Sql("UPDATE `" + std::string(model::User::Meta().table) + "` SET updated_at = " + std::to_string(kAt) + " WHERE id >= 10");
    ReloadCaches();
  }

  void AddPerson(std::uint64_t id, const std::string& name) {
    model::User u;
    u.ID = id;
    u.Username = name;
    u.Openid = "openid-" + name;
    u.DisplayName = "Person " + name;
    u.Email = name + "@example.test";
    u.Status = 1;
    u.EmailVerified = 1;
    u.Language = "en";
    u.AvatarType = "text";
    u.CreatedAt = u.UpdatedAt = kAt;
    ASSERT_FALSE(GlobalDB->Insert(u));
  }

  // Compares the answer's body with the stored text of that name.
  void ExpectStored(const std::string& name, const ApiResponse& r) {
    ASSERT_EQ(r.ret(), 200) << r.body;
    const std::filesystem::path file = SourceRoot() / "tests" / "api" / "expected" / (name + ".json");
    std::ifstream in(file, std::ios::binary);
    std::stringstream stored;
    stored << in.rdbuf();
    if (stored.str() != r.body) {
      const std::filesystem::path actual = std::filesystem::current_path() / (name + ".json.actual");
      std::ofstream(actual, std::ios::binary) << r.body;
      ADD_FAILURE() << "the answer differs from " << file << "; it is written to " << actual;
    }
  }

  std::string ada_, bob_;
};

TEST_F(IssueAnswer, OneIssueIsTheStoredText) {
  // A subtask with its parent, labels, versions, a module, a sprint and a
  // follow; and a parent with assistants seen by a user who follows it.
  ExpectStored("issue_one_subtask", Get("/api/v2/issue/101?project_id=50", ada_));
  ExpectStored("issue_one_parent", Get("/api/v2/issue/100?project_id=50", bob_));
}

TEST_F(IssueAnswer, ListPagesAreTheStoredText) {
  // The first page with the row after it, and a later page with the rows
  // before and after it, each for the caller's own follows and columns.
  ExpectStored("issue_list_first", Get("/api/v2/issues?project_id=50&page=1&page_size=10", ada_));
  ExpectStored("issue_list_second", Get("/api/v2/issues?project_id=50&page=2&page_size=10&order_by=weight&sort=asc", bob_));
}

TEST_F(IssueAnswer, PagesReadTheProjectOptionsOnceAndOnlyThePagesFollows) {
  std::mutex mu;
  std::vector<std::string> statements;
  GlobalDB->SetTrace([&](const orm::TraceEvent& e) {
    std::lock_guard lock(mu);
    statements.emplace_back(e.sql);
  });
  for (const char* target : {"/api/v2/issues?project_id=50&page=1&page_size=10", "/api/v2/issue/101?project_id=50",
                             "/api/v2/issues/subtask/view?project_id=50&is_tree_view=1"}) {
    {
      std::lock_guard lock(mu);
      statements.clear();
    }
    ApiResponse r = Get(target, ada_);
    ASSERT_EQ(r.ret(), 200) << target << ": " << r.body;
    std::lock_guard lock(mu);
    int options = 0;
    for (const std::string& sql : statements) {
      if (sql.find("FROM `project_option`") != std::string::npos) ++options;
      // The tree views format every issue of the project: they read all follows.
      const bool tree = std::string(target).find("/view") != std::string::npos;
      // The others ask for the page's issues, or read at most the bound of the
      // caller's follows that the near cache holds.
      if (!tree && sql.find("FROM `issue_follow`") != std::string::npos) {
        const bool bounded = sql.find(" LIMIT ?") != std::string::npos;
        EXPECT_TRUE(bounded || sql.find("issue_id IN") != std::string::npos) << target << ": " << sql;
      }
    }
    EXPECT_LE(options, 1) << target;
  }
  GlobalDB->SetTrace(nullptr);
}

}  // namespace
}  // namespace morvane::test
