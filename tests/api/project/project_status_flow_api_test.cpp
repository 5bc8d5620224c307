// projectStatusFlow: the diagram of an issue type in a project, made on its
// first read, saved whole when it names only what exists, and the statuses
// that an issue may move to, which a strict project holds its issues to.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Checks over HTTP how the flow diagram of an issue type is made, saved and applied, and compares
// the answers with the rows in the database. The fixture gives each test its own project with ada
// as a member holding all project keys, and her token signs nearly all the requests. Both tests
// save the same small diagram, kFlow, and derive broken or rerouted ones by replacing text in a
// copy. The first test follows reading, saving and refusal; the second turns the strict option on
// and tries to move an issue along the saved edges.
class ProjectStatusFlowApi : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A fatal failure in the base SetUp ends only that function, so without this check the steps
    // below would run on a half-made fixture.
    if (HasFatalFailure()) return;
    admin_ = SignIn(kAdminName);
    project_ = AddProject("Flows", "FLW");
    ada_ = AddUser("ada");
    AddMember(ada_, project_.ID, AllProjectKeys());
    ada_token_ = SignIn("ada");
  }
  std::string P() const { return std::to_string(project_.ID); }
  // The text in where is appended to the condition as it stands, so it has to begin with a space
  // and AND. The count is text, which is why callers compare it with a string.
  std::string Nodes(const std::string& where = "") {
    return Query("SELECT COUNT(*) FROM project_status_flow_node WHERE project_id = " + P() +
                 " AND issue_type_key = 'task'" + where);
  }
  static std::vector<std::string> Keys(const ApiResponse& r) {
    std::vector<std::string> keys;
    // Data that is no array, such as null, counts as an empty list.
    if (!r.data().is_array()) return keys;
    for (const auto& s : r.data().as_array()) keys.emplace_back(s.at("key").as_string());
    return keys;
  }

  std::string admin_;
  model::Project project_;
  model::User ada_;
  std::string ada_token_;
};

// The start node, "doing" and "complete", with edges start -> doing -> complete.
const char* kFlow =
    R"({"nodes":[{"id":"s","status_key":"@start@","position":{"x":1,"y":2},"zIndex":0},)"
    R"({"id":"n-doing","status_key":"doing","position":{"x":3,"y":4},"zIndex":1},)"
    R"({"id":"n-done","status_key":"complete","position":{"x":5,"y":6},"zIndex":2}],)"
    R"("edges":[{"id":"e1","source":{"cell":"s","port":"b"},"target":{"cell":"n-doing","port":"t"},"zIndex":3},)"
    R"({"id":"e2","source":{"cell":"n-doing","port":"b"},"target":{"cell":"n-done","port":"t"},"zIndex":4}]})";

TEST_F(ProjectStatusFlowApi, TheFirstReadMakesTheDefaultAndASaveReplacesIt) {
  const std::string statuses = Query("SELECT COUNT(*) FROM dict_issue_status");
  ApiResponse first = Get("/api/v2/project/status/flow/" + P() + "/task", ada_token_);
  ASSERT_EQ(first.ret(), 200) << first.body;
  // The default holds one node more than the status dictionary has rows: with 7 statuses, 8 nodes.
  EXPECT_EQ(first.data().at("nodes").as_array().size(), std::stoul(statuses) + 1);
  EXPECT_TRUE(first.data().at("edges").is_null() || first.data().at("edges").as_array().empty());
  EXPECT_EQ(Nodes(), std::to_string(std::stoul(statuses) + 1));
  ASSERT_EQ(Get("/api/v2/project/status/flow/" + P() + "/task", ada_token_).ret(), 200);
  EXPECT_EQ(Nodes(), std::to_string(std::stoul(statuses) + 1)) << "the second read stores nothing";

  ApiResponse saved = Call("PUT", "/api/v2/project/status/flow/" + P() + "/task", ada_token_, kFlow);
  ASSERT_EQ(saved.ret(), 200) << saved.body;
  EXPECT_EQ(Nodes(), "3");
  // With nothing after the last slash the route answers where the start node leads; with a status
  // key it follows the edges out of that status.
  const std::string status = "/api/v2/project/issue_type/status/" + P() + "/task/";
  EXPECT_EQ(Keys(Get(status, ada_token_)), std::vector<std::string>{"doing"});
  EXPECT_EQ(Keys(Get(status + "doing", ada_token_)), std::vector<std::string>{"complete"});
  EXPECT_TRUE(Keys(Get(status + "complete", ada_token_)).empty());

  // A diagram that names a status, a node or a type that does not exist is
  // refused, and the stored one stays.
  std::string no_status = kFlow;
  // The first match is the status_key of node n-done, since edges name nodes by their id; 10 is
  // the length of the key with both quotes.
  no_status.replace(no_status.find("\"complete\""), 10, "\"gone\"");
  std::string no_node = kFlow;
  // This text stands only in the target of e2, so that edge then points at a node the diagram does
  // not list.
  no_node.replace(no_node.find("\"cell\":\"n-done\""), 15, "\"cell\":\"n-xyz\"");
  for (const std::string& body : {no_status, no_node}) {
    ApiResponse r = Call("PUT", "/api/v2/project/status/flow/" + P() + "/task", ada_token_, body);
    EXPECT_EQ(r.msg().rfind("Invalid parameter", 0), 0u) << r.body;
  }
  EXPECT_EQ(Nodes(" AND status_key = 'complete'"), "1");
  EXPECT_EQ(Call("PUT", "/api/v2/project/status/flow/" + P() + "/nope", ada_token_, kFlow).msg(),
            "The data was not found");
  EXPECT_EQ(Get("/api/v2/project/status/flow/" + P() + "/nope", ada_token_).msg(), "The data was not found");
  EXPECT_EQ(Get("/api/v2/project/issue_type/status/" + P() + "/nope/", ada_token_).msg(), "The data was not found");
  // A first read stores a default only for a type that exists.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_status_flow_node WHERE issue_type_key = 'nope'"), "0");

  // Only members read it.
  AddUser("bob");
  EXPECT_EQ(Get("/api/v2/project/status/flow/" + P() + "/task", SignIn("bob")).status, 401);
}

TEST_F(ProjectStatusFlowApi, AStrictProjectMovesIssuesAlongTheSavedFlow) {
  ASSERT_EQ(Call("PUT", "/api/v2/project/status/flow/" + P() + "/task", ada_token_, kFlow).ret(), 200);
  // Set in the database directly, after the flow is saved and before the issue is created.
  Sql("UPDATE project_option SET is_strict_status_flow = 1 WHERE project_id = " + P());
  ApiResponse issue =
      Post("/api/v2/issue", ada_token_, R"({"project_id":)" + P() + R"(,"summary":"x","type_key":"task"})");
  ASSERT_EQ(issue.ret(), 200) << issue.body;
  const std::string id = std::to_string(issue.data().at("id").to_number<std::uint64_t>());
  // Written past the API, so the issue stands at "doing" whatever status it was created with.
  Sql("UPDATE issue SET status_key = 'doing' WHERE id = " + id);
  auto move = [&](const std::string& to) {
    return Call("PATCH", "/api/v2/issue/" + id, ada_token_,
                R"({"project_id":)" + P() + R"(,"status_key":")" + to + "\"}");
  };
  move("pending");
  EXPECT_EQ(Query("SELECT status_key FROM issue WHERE id = " + id), "doing") << "doing leads to complete only";
  // A flow saved now is the one in force.
  std::string direct = kFlow;
  // The match is the source of e2, as the target of e1 has port "t". The 16 characters replaced
  // are the cell alone, so e2 now runs from the start node to "complete" and no edge leaves
  // "doing".
  direct.replace(direct.find("\"cell\":\"n-doing\",\"port\":\"b\""), 16, "\"cell\":\"s\"");
  ASSERT_EQ(Call("PUT", "/api/v2/project/status/flow/" + P() + "/task", ada_token_, direct).ret(), 200);
  move("complete");
  EXPECT_EQ(Query("SELECT status_key FROM issue WHERE id = " + id), "doing") << "doing leads nowhere now";
  ASSERT_EQ(Call("PUT", "/api/v2/project/status/flow/" + P() + "/task", ada_token_, kFlow).ret(), 200);
  ApiResponse moved = move("complete");
  EXPECT_EQ(moved.ret(), 200) << moved.body;
  EXPECT_EQ(Query("SELECT status_key FROM issue WHERE id = " + id), "complete");
}

}  // namespace
}  // namespace morvane::test
