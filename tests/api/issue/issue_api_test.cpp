#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Two projects of the default organisation. Ada is a member of "one" with
// every issue right; bob is a member of "two" only, with the same rights.
// Project one holds "Parent" with the subtask "Child" and its subtask
// "Grandchild", and the issues "Loose bug" and "Loose task"; project two
// holds "Elsewhere".
class IssueApi : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    org_ = Query("SELECT id FROM org ORDER BY id LIMIT 1");
    one_ = AddProject("ONE");
    two_ = AddProject("TWO");
    ada_ = AddUser("ada").ID;
    bob_ = AddUser("bob").ID;
    Member(one_, ada_);
    Member(two_, bob_);
    ReloadCaches();
    ada_token_ = SignIn("ada");
    bob_token_ = SignIn("bob");
    parent_ = Create(one_, "Parent", "task");
    child_ = Create(one_, "Child", "task", parent_);
    grandchild_ = Create(one_, "Grandchild", "bug", child_);
    bug_ = Create(one_, "Loose bug", "bug");
    task_ = Create(one_, "Loose task", "task");
    elsewhere_ = Create(two_, "Elsewhere", "task", 0, bob_token_);
  }

  std::uint64_t AddProject(const std::string& key) {
    model::Project p;
    p.Name = "Project " + key;
    p.Key = key;
    p.Archived = 2;
    p.OrgID = std::stoll(org_);
    EXPECT_FALSE(GlobalDB->Insert(p));
    return p.ID;
  }

  void Member(std::uint64_t project, std::uint64_t user) {
    const std::string role = std::to_string(900 + project);
    const std::string pid = std::to_string(project);
    Sql("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (" + pid + ", " +
        std::to_string(user) + ", " + role + ")");
    for (const char* perm : {"PermProjectView", "PermAddIssue", "PermUpdateIssue", "PermDeleteIssue"}) {
      Sql("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (" + pid + ", " + role + ", '" +
          perm + "')");
    }
  }

  // Creates the issue over HTTP; fails the test when the answer is not 200.
  std::uint64_t Create(std::uint64_t project, const std::string& summary, const std::string& type,
                       std::uint64_t master = 0, std::string token = "") {
    boost::json::object body{{"project_id", project}, {"summary", summary}, {"type_key", type}};
    if (master) body["master_id"] = master;
    ApiResponse r = Post("/api/v2/issue", token.empty() ? ada_token_ : token, boost::json::serialize(body));
    EXPECT_EQ(r.ret(), 200) << r.body;
    const auto* id = r.data().is_object() ? r.data().as_object().if_contains("id") : nullptr;
    return id ? id->to_number<std::uint64_t>() : 0;
  }

  std::string P(std::uint64_t project) { return "project_id=" + std::to_string(project); }
  static std::string Encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : text) {
      if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') {
        out += char(ch);
      } else {
        out += '%';
        out += hex[ch >> 4];
        out += hex[ch & 15];
      }
    }
    return out;
  }
  static std::string S(std::uint64_t id) { return std::to_string(id); }
  std::string Column(const std::string& column, std::uint64_t issue) {
    return Query("SELECT " + column + " FROM issue WHERE id = " + S(issue));
  }
  static std::vector<std::string> Summaries(const boost::json::value& list) {
    std::vector<std::string> out;
    for (const auto& i : list.as_array()) out.emplace_back(i.at("summary").as_string());
    return out;
  }

  std::string org_;
  std::uint64_t one_ = 0, two_ = 0, ada_ = 0, bob_ = 0;
  std::string ada_token_, bob_token_;
  std::uint64_t parent_ = 0, child_ = 0, grandchild_ = 0, bug_ = 0, task_ = 0, elsewhere_ = 0;
};

TEST_F(IssueApi, TableViewWithConditionTreeAndTheTreeViews) {
  // status "todo" is the default of new issues; (type bug) or (summary has "Parent")
  const std::string tree =
      R"([{"logic":"and","name":"type_key","operator":"=","value":"bug","group":[]},)"
      R"({"logic":"or","name":"summary","operator":"like","value":"Parent","group":[]}])";
  ApiResponse table = Get("/api/v2/issues?" + P(one_) + "&page=1&page_size=20&sort=asc&order_by=id" +
                              "&filters_json_raw=" + Encode(tree),
                          ada_token_);
  ASSERT_EQ(table.ret(), 200) << table.body;
  const auto& data = table.data().as_object();
  EXPECT_EQ(Summaries(data.at("list")), (std::vector<std::string>{"Parent", "Grandchild", "Loose bug"}));
  EXPECT_EQ(data.at("total"), 3);
  EXPECT_EQ(data.at("pageSize"), 20);
  EXPECT_FALSE(data.at("display_fields").as_array().empty());
  EXPECT_TRUE(data.at("hided_fields").is_array());

  // All of the project's issues, never the other project's.
  ApiResponse all = Get("/api/v2/issues?" + P(one_) + "&page=1&page_size=20", ada_token_);
  ASSERT_EQ(all.ret(), 200) << all.body;
  EXPECT_EQ(all.data().at("total"), 5);

  struct Case {
    std::string query;
    std::int64_t ret;
  };
  for (const Case& k : std::vector<Case>{
           {"", 104},                                             // no page, no page size
           {"&page=1&page_size=1001", 104},                       // too large
           {"&page=1&page_size=30", 200},                         // served at an allowed size
           {"&page=1&page_size=20&filters_json=x", 500},          // a list cannot come as text
           {"&page=1&page_size=20&filters_json_raw=%5B", 500},   // malformed JSON
           {"&page=1&page_size=20&orders_json_raw=%7B%7D", 500},  // not a list
           {"&page=1&page_size=20&order_by=password", 500},      // not an issue column
       }) {
    ApiResponse r = Get("/api/v2/issues?" + P(one_) + k.query, ada_token_);
    EXPECT_EQ(r.ret(), k.ret) << k.query << " " << r.body;
  }
  ApiResponse sizes = Get("/api/v2/issues?" + P(one_), ada_token_);
  EXPECT_TRUE(sizes.data().as_object().contains("page"));
  EXPECT_TRUE(sizes.data().as_object().contains("page_size"));

  ApiResponse subtasks = Get("/api/v2/issues/subtask/view?" + P(one_) + "&is_tree_view=1", ada_token_);
  ASSERT_EQ(subtasks.ret(), 200) << subtasks.body;
  std::string parent_children;
  for (const auto& node : subtasks.data().at("list").as_array()) {
    if (node.at("summary") == "Parent") parent_children = boost::json::serialize(node.at("children"));
  }
  EXPECT_NE(parent_children.find("Grandchild"), std::string::npos) << subtasks.body;
  ApiResponse groups = Get("/api/v2/issues/group/view?" + P(one_) + "&is_tree_view=1", ada_token_);
  EXPECT_EQ(groups.ret(), 200) << groups.body;
  for (const char* view : {"subtask", "group"}) {
    ApiResponse r = Get(std::string("/api/v2/issues/") + view + "/view?" + P(one_), ada_token_);
    EXPECT_EQ(r.ret(), 500) << view;
    EXPECT_NE(r.msg().find(":queryObj.IsTreeView not 1"), std::string::npos) << r.body;
  }

  // The search box: the keyword is a pattern, at most ten rows, only the caller's projects.
  ApiResponse search = Get("/api/v2/issues/autocomplete?keyword=Loose&" + P(one_), ada_token_);
  ASSERT_EQ(search.ret(), 200) << search.body;
  EXPECT_EQ(search.data().as_array().size(), 2u);
  ApiResponse every = Get("/api/v2/issues/autocomplete?keyword=%25&" + P(one_) + "&type_key=bug", ada_token_);
  EXPECT_EQ(Summaries(every.data()).size(), 2u) << every.body;
  EXPECT_EQ(Get("/api/v2/issues/autocomplete?keyword=&module_id=x&" + P(one_), ada_token_).data(),
            boost::json::array());
  EXPECT_EQ(Get("/api/v2/issues/autocomplete?keyword=a&module_id=x&" + P(one_), ada_token_).ret(), 500);
}

TEST_F(IssueApi, OneIssueAndItsSubtaskTree) {
  ApiResponse one = Get("/api/v2/issue/" + S(parent_) + "?" + P(one_), ada_token_);
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("summary"), "Parent");
  EXPECT_EQ(one.data().at("project_id"), one_);

  ApiResponse tree = Get("/api/v2/issue/subtask/" + S(parent_) + "?" + P(one_), ada_token_);
  ASSERT_EQ(tree.ret(), 200) << tree.body;
  ASSERT_EQ(tree.data().as_array().size(), 1u) << tree.body;
  const auto& child = tree.data().as_array()[0];
  EXPECT_EQ(child.at("summary"), "Child");
  ASSERT_EQ(child.at("children").as_array().size(), 1u);
  EXPECT_EQ(child.at("children").as_array()[0].at("summary"), "Grandchild");
  EXPECT_EQ(Get("/api/v2/issue/subtask/" + S(task_) + "?" + P(one_), ada_token_).data(), boost::json::array());
  EXPECT_EQ(Get("/api/v2/issue/subtask/99999?" + P(one_), ada_token_).data(), boost::json::array());

  EXPECT_EQ(Get("/api/v2/issue/abc?" + P(one_), ada_token_).msg(), "Invalid parameter");
  ApiResponse missing = Get("/api/v2/issue/99999?" + P(one_), ada_token_);
  EXPECT_EQ(missing.ret(), 500);
  EXPECT_NE(missing.msg(), "Invalid parameter");
}

TEST_F(IssueApi, RefusalsOfTokensRightsScopeAndInput) {
  // No token, a token without a right in the named project.
  EXPECT_EQ(Get("/api/v2/issue/" + S(parent_) + "?" + P(one_)).status, 401);
  EXPECT_EQ(Get("/api/v2/issue/" + S(parent_) + "?" + P(one_), bob_token_).status, 401);
  EXPECT_EQ(Get("/api/v2/issues?" + P(one_) + "&page=1&page_size=20", bob_token_).status, 401);

  // Bob holds his rights in project two: no issue of project one is his to
  // read, change or delete by naming his own project, and no issue is
  // created in project one by passing the check with project two. An issue
  // of another project answers as a missing one does.
  const std::string other = "?" + P(two_);
  ApiResponse read = Get("/api/v2/issue/" + S(parent_) + other, bob_token_);
  EXPECT_EQ(read.body, Get("/api/v2/issue/99999" + other, bob_token_).body);
  EXPECT_EQ(read.msg(), "Server error");
  ApiResponse subtasks = Get("/api/v2/issue/subtask/" + S(parent_) + other, bob_token_);
  EXPECT_EQ(subtasks.body, Get("/api/v2/issue/subtask/99999" + other, bob_token_).body);
  EXPECT_EQ(subtasks.data(), boost::json::array());
  ApiResponse change = Call("PATCH", "/api/v2/issue/" + S(parent_) + other, bob_token_, R"({"summary":"taken"})");
  EXPECT_EQ(change.msg(), "The data was not found") << change.body;
  ApiResponse del = Call("DELETE", "/api/v2/issue/" + S(parent_) + other, bob_token_);
  EXPECT_EQ(del.msg(), "The data was not found") << del.body;
  ApiResponse add = Post("/api/v2/issue" + other, bob_token_,
                         R"({"project_id":)" + S(one_) + R"(,"summary":"planted","type_key":"task"})");
  EXPECT_EQ(add.ret(), 401) << add.body;
  // The path's id is no project id: a request that names no project is refused.
  EXPECT_EQ(Get("/api/v2/issue/" + S(parent_), bob_token_).msg(), "Invalid parameter : project_id is null");
  // Two places that name different projects.
  ApiResponse twice = Call("DELETE", "/api/v2/issues/batch/delete/" + S(one_) + "?" + P(two_), ada_token_,
                           "[" + S(bug_) + "]");
  EXPECT_EQ(twice.msg(), "Invalid parameter : project_id names two projects") << twice.body;
  ApiResponse batch_other = Call("DELETE", "/api/v2/issues/batch/delete/" + S(two_), bob_token_,
                                 "[" + S(elsewhere_) + "," + S(bug_) + "]");
  EXPECT_EQ(batch_other.ret(), 500);
  EXPECT_NE(batch_other.msg().find("id: " + S(bug_)), std::string::npos) << batch_other.body;
  EXPECT_EQ(Column("summary", parent_), "Parent");
  EXPECT_EQ(Column("count(*)", elsewhere_), "1");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue WHERE summary = 'planted'"), "0");

  // Malformed ids and bodies.
  EXPECT_EQ(Call("PATCH", "/api/v2/issue/abc?" + P(one_), ada_token_, "{}").msg(), "Invalid parameter");
  ApiResponse no_row = Call("PATCH", "/api/v2/issue/99999?" + P(one_), ada_token_, R"({"summary":"x"})");
  EXPECT_EQ(no_row.ret(), 500);
  EXPECT_NE(Call("PATCH", "/api/v2/issue/" + S(task_) + "?" + P(one_), ada_token_, "{").msg().find("Invalid parameter:"),
            std::string::npos);
  EXPECT_EQ(Post("/api/v2/issue", ada_token_, R"({"project_id":)" + S(one_) + R"(,"summary":["x"]})").ret(), 104);
  EXPECT_EQ(Call("PATCH", "/api/v2/issue/batch/update/" + S(one_), ada_token_, R"({"id":1})").ret(), 500);
  EXPECT_EQ(Call("DELETE", "/api/v2/issues/batch/delete/" + S(one_), ada_token_, R"(["x"])").ret(), 104);
  ApiResponse unknown = Call("DELETE", "/api/v2/issue/99999?" + P(one_), ada_token_);
  EXPECT_EQ(unknown.ret(), 500) << unknown.body;
}

// A normal create in a project made as the API makes one, with the operation
// record and the events of an installation, writes no error line to the log.
class IssueLog : public ApiTest {};

TEST_F(IssueLog, ACreateLogsNoError) {
  namespace fs = std::filesystem;
  model::User cy = AddUser("cy");
  model::Project p = AddProject("Logged", "LOG");
  AddMember(cy, p.ID, AllProjectKeys());
  ReloadCaches();
  const std::string token = SignIn("cy");
  const fs::path folder = fs::temp_directory_path() / ("morvane-issue-log-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  AppLog cfg;
  cfg.Level = "info";
  cfg.Format = "json";
  GlobalLogger = std::make_shared<AppLogger>(cfg, folder.string());
  GlobalConfig.System.LogOperationRecord = true;
  boost::json::object body{{"project_id", p.ID}, {"summary", "Logged"}, {"type_key", "task"}};
  ApiResponse made = Post("/api/v2/issue", token, boost::json::serialize(body));
  EXPECT_EQ(made.ret(), 200) << made.body;
  GlobalLogger->Sync();
  std::vector<std::string> errors;
  for (const auto& file : fs::directory_iterator(folder)) {
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);)
      if (line.find(R"("level":"error")") != std::string::npos) errors.push_back(line);
  }
  fs::remove_all(folder);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

TEST_F(IssueApi, CreateChangeAndDelete) {
  // A created issue is answered formatted, with its number, in the project.
  ApiResponse made = Post("/api/v2/issue", ada_token_,
                          R"({"project_id":)" + S(one_) + R"(,"summary":"Fresh","type_key":"task","priority_key":"high"})");
  ASSERT_EQ(made.ret(), 200) << made.body;
  const std::uint64_t fresh = made.data().at("id").to_number<std::uint64_t>();
  EXPECT_EQ(made.data().at("priority_key"), "high");
  EXPECT_EQ(Column("project_id", fresh), S(one_));

  // From the Gantt chart: placed between two issues of the chart.
  ApiResponse gantt = Post("/api/v2/issue", ada_token_,
                           R"({"project_id":)" + S(one_) + R"(,"summary":"Planned","type_key":"task",)" +
                               R"("from_module":"gantt","target_above_id":)" + S(bug_) +
                               R"(,"target_under_id":)" + S(task_) + "}");
  EXPECT_EQ(gantt.ret(), 200) << gantt.body;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue WHERE summary = 'Planned'"), "1");

  // Field by field: each accepted key is written, others are dropped.
  struct Change {
    std::string body, column, stored;
  };
  for (const Change& k : std::vector<Change>{
           {R"({"summary":"Renamed"})", "summary", "Renamed"},
           {R"({"priority_key":"low"})", "priority_key", "low"},
           {R"({"description":"<p>text</p>"})", "description", "<p>text</p>"},
           {R"({"progress":40})", "progress", "40"},
           {R"({"due_date_time":"2030-05-01"})", "due_date_time", "2030-05-01 00:00:00"},
           {R"({"label_id_arr":[3,4]})", "label_id_arr", "[3,4]"},
           {R"({"master_id":)" + S(parent_) + "}", "master_id", S(parent_)},
           {R"({"assignee_user_id":)" + S(bob_) + "}", "assignee_id", S(bob_)},
           {R"({"reporter_user_id":)" + S(bob_) + "}", "reporter_id", S(bob_)},
       }) {
    ApiResponse r = Call("PATCH", "/api/v2/issue/" + S(fresh) + "?" + P(one_), ada_token_, k.body);
    ASSERT_EQ(r.ret(), 200) << k.body << " " << r.body;
    EXPECT_EQ(Column(k.column, fresh), k.stored) << k.body;
  }
  EXPECT_EQ(Column("modifier_id", fresh), S(ada_));
  // Only keys outside the list, or only "id": the unchanged issue.
  for (const std::string& body : std::vector<std::string>{R"({"project_id":)" + S(two_) + "}", R"({"id":1})", R"({"no":"X-1"})"}) {
    ApiResponse r = Call("PATCH", "/api/v2/issue/" + S(fresh) + "?" + P(one_), ada_token_, body);
    EXPECT_EQ(r.ret(), 200) << body << r.body;
    EXPECT_EQ(r.data().at("summary"), "Renamed");
  }
  EXPECT_EQ(Column("project_id", fresh), S(one_));
  EXPECT_EQ(Column("id", fresh), S(fresh));
  // A url-encoded form is read as well.
  ApiResponse form = Call("PATCH", "/api/v2/issue/" + S(fresh) + "?" + P(one_), ada_token_, "summary=Formed",
                          "application/x-www-form-urlencoded");
  EXPECT_EQ(form.ret(), 200) << form.body;
  EXPECT_EQ(Column("summary", fresh), "Formed");

  // The batch: ids as numbers or digit texts; objects without an id are
  // skipped; the answer is the issues before. An issue of another project, an
  // id that is no id, or an issue named twice refuses the whole batch.
  for (const std::string& refused :
       {R"([{"id":)" + S(bug_) + R"(,"summary":"no"},{"id":)" + S(elsewhere_) + R"(,"summary":"no"}])",
        R"([{"id":)" + S(bug_) + R"(,"summary":"no"},{"id":5.5,"summary":"no"}])",
        R"([{"id":)" + S(bug_) + R"(,"summary":"no"},{"id":")" + S(bug_) + R"(","summary":"no"}])"}) {
    ApiResponse r = Call("PATCH", "/api/v2/issue/batch/update/" + S(one_), ada_token_, refused);
    EXPECT_EQ(r.ret(), 500) << refused << r.body;
  }
  EXPECT_EQ(Column("summary", bug_), "Loose bug");
  EXPECT_EQ(Column("summary", elsewhere_), "Elsewhere");
  ApiResponse batch = Call("PATCH", "/api/v2/issue/batch/update/" + S(one_), ada_token_,
                           R"([{"id":)" + S(bug_) + R"(,"priority_key":"urgent"},{"id":")" + S(task_) +
                               R"(","summary":"Texted"},{"summary":"no"}])");
  ASSERT_EQ(batch.ret(), 200) << batch.body;
  EXPECT_EQ(Summaries(batch.data()), (std::vector<std::string>{"Loose bug", "Loose task"}));
  EXPECT_EQ(Column("priority_key", bug_), "urgent");
  EXPECT_EQ(Column("summary", task_), "Texted");
  EXPECT_EQ(Call("PATCH", "/api/v2/issue/batch/update/" + S(one_), ada_token_, "[]").data(), boost::json::array());

  // One delete: the issue goes to the recycle table; a second delete finds nothing.
  ApiResponse gone = Call("DELETE", "/api/v2/issue/" + S(fresh) + "?" + P(one_), ada_token_);
  ASSERT_EQ(gone.ret(), 200) << gone.body;
  EXPECT_EQ(gone.msg(), "ok");
  EXPECT_EQ(Column("count(*)", fresh), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue_recycle WHERE issue_id = " + S(fresh)), "1");
  EXPECT_EQ(Call("DELETE", "/api/v2/issue/" + S(fresh) + "?" + P(one_), ada_token_).ret(), 500);

  // The batch delete takes every listed issue of the route's project.
  ApiResponse both = Call("DELETE", "/api/v2/issues/batch/delete/" + S(one_), ada_token_,
                          "[" + S(bug_) + "," + S(task_) + "]");
  ASSERT_EQ(both.ret(), 200) << both.body;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue WHERE id IN (" + S(bug_) + "," + S(task_) + ")"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue WHERE project_id = " + S(one_)), "4");
}

}  // namespace
}  // namespace morvane::test
