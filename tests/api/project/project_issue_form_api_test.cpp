// projectIssueLayoutApi: a project's issue forms copied from the global
// layout on first read, their tabs and fields, the field order, and the
// statuses an edit form offers under a strict status flow.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Ada is a member with the full set of project keys, so the refusals in these tests come from the
// form rules and not from her rights.
class ProjectIssueFormApi : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A failed ASSERT in the base set-up only returns from that function. Without this check the
    // lines below would run on a half-prepared fixture.
    if (HasFatalFailure()) return;
    project_ = AddProject("Forms", "FRM");
    ada_ = AddUser("ada");
    AddMember(ada_, project_.ID, AllProjectKeys());
    token_ = SignIn("ada");
  }
  std::string P() const { return std::to_string(project_.ID); }
  // The extra condition is appended as it is and has to begin with " AND ". The count stays text
  // because it is compared with other query results.
  std::string Rows(const std::string& where = "") {
    return Query("SELECT COUNT(*) FROM project_issue_form_layout WHERE project_id = " + P() + where);
  }
  model::Project project_;
  model::User ada_;
  std::string token_;
};

TEST_F(ProjectIssueFormApi, TheFirstReadCopiesTheGlobalLayout) {
  // view is not a form type that this route accepts.
  EXPECT_EQ(Get("/api/v2/project/issue/form/tabs/" + P() + "/task/view", token_).msg(), "Invalid parameter");
  // The layout holds one row for each field, so this number is both the rows to be copied and the
  // fields to be shown.
  const std::string global =
      Query("SELECT COUNT(*) FROM dict_issue_ui WHERE issue_type_key = 'task' AND form_type = 'create'");
  ApiResponse read = Get("/api/v2/project/issue/form/tabs/" + P() + "/task/create", token_);
  ASSERT_EQ(read.ret(), 200) << read.body;
  const auto& tabs = read.data().at("tabs").as_array();
  ASSERT_FALSE(tabs.empty());
  // General has id 0, the value sent as tab_id to place a field outside the added tabs.
  EXPECT_EQ(tabs[0].at("id"), 0);
  EXPECT_EQ(tabs[0].at("name"), "General");
  EXPECT_EQ(read.data().at("is_strict_status"), 0);
  EXPECT_EQ(Rows(" AND issue_type_key = 'task' AND form_type = 'create'"), global);
  // Adding up the fields of the tabs shows that a field is neither lost nor shown twice when the
  // rows are divided among them.
  std::size_t shown = 0;
  for (const auto& tab : tabs) shown += tab.at("layout_fields").as_array().size();
  EXPECT_EQ(std::to_string(shown), global);
  // The second read has to find the copied rows. Copying again would double the count.
  ASSERT_EQ(Get("/api/v2/project/issue/form/tabs/" + P() + "/task/create", token_).ret(), 200);
  EXPECT_EQ(Rows(" AND issue_type_key = 'task' AND form_type = 'create'"), global) << "copied once";
}

TEST_F(ProjectIssueFormApi, TabsFieldsAndTheirOrder) {
  ApiResponse tab = Post("/api/v2/project/issue/form/tab/" + P(), token_,
                         R"({"name":"Extra","issue_type_key":"bug","form_type":"create"})");
  ASSERT_EQ(tab.ret(), 200) << tab.body;
  // Serializing a JSON number gives its bare digits, which fit both a path and a raw JSON body.
  const std::string tab_id = boost::json::serialize(tab.data().at("id"));
  ApiResponse renamed =
      Call("PATCH", "/api/v2/project/issue/form/tab/" + P() + "/" + tab_id, token_, R"({"name":"Extras"})");
  ASSERT_EQ(renamed.ret(), 200) << renamed.body;
  EXPECT_EQ(renamed.data().at("name"), "Extras");

  const std::string f1 = Query("SELECT id FROM dict_field_main WHERE is_del = 0 ORDER BY id LIMIT 1");
  const std::string f2 = Query("SELECT id FROM dict_field_main WHERE is_del = 0 ORDER BY id LIMIT 1 OFFSET 1");
  // Both arguments are inserted without quotes and arrive as numbers: add("12", "0") sends
  // "field_id":12 and "tab_id":0.
  auto add = [&](const std::string& field, const std::string& on) {
    return Post("/api/v2/project/issue/form/tab/field/" + P(), token_,
                R"({"field_id":)" + field + R"(,"issue_type_key":"bug","form_type":"create","tab_id":)" + on + "}");
  };
  ApiResponse a = add(f1, "0");
  ApiResponse b = add(f2, tab_id);
  ASSERT_EQ(a.ret(), 200) << a.body;
  ASSERT_EQ(b.ret(), 200) << b.body;
  // A field that is already on the form is refused, so a repeated request does not create a second
  // row.
  EXPECT_EQ(add(f1, "0").msg(), "The data already exists");
  EXPECT_EQ(add("999999", "0").msg().rfind("Invalid parameter", 0), 0u);
  const std::string ra = boost::json::serialize(a.data().at("id"));
  const std::string rb = boost::json::serialize(b.data().at("id"));

  ApiResponse order = Call("PUT", "/api/v2/project/issue/form/tabs/order/weight/" + P(), token_,
                           R"({"id_arr":[)" + rb + "," + ra + "]}");
  ASSERT_EQ(order.ret(), 200) << order.body;
  // The weights count down from 100000 in the order of the list: the first id gets 100000, the
  // second 99999.
  EXPECT_EQ(Query("SELECT order_weight FROM project_issue_form_layout WHERE id = " + rb), "100000");
  EXPECT_EQ(Query("SELECT order_weight FROM project_issue_form_layout WHERE id = " + ra), "99999");
  // The list begins with a valid id followed by an unknown one. Had the first been saved before
  // the second failed, its weight would now be 100000; it stays at 99999, so the order is written
  // whole or not at all.
  EXPECT_EQ(Call("PUT", "/api/v2/project/issue/form/tabs/order/weight/" + P(), token_,
                 R"({"id_arr":[)" + ra + ",999999]}")
                .msg(),
            "The data was not found");
  EXPECT_EQ(Query("SELECT order_weight FROM project_issue_form_layout WHERE id = " + ra), "99999");

  ApiResponse removed = Call("DELETE", "/api/v2/project/issue/form/tab/field/" + P() + "/" + ra, token_);
  EXPECT_EQ(removed.ret(), 200) << removed.body;
  EXPECT_EQ(removed.msg(), "ok");
  EXPECT_EQ(Call("DELETE", "/api/v2/project/issue/form/tab/field/" + P() + "/" + ra, token_).msg(),
            "The data was not found");
  EXPECT_EQ(Call("DELETE", "/api/v2/project/issue/form/tab/" + P() + "/" + tab_id, token_).msg(), "ok");
  // This field was placed on the tab just deleted, and its row must still be there.
  EXPECT_EQ(Rows(" AND id = " + rb), "1") << "a removed tab leaves its fields";
}

TEST_F(ProjectIssueFormApi, AnEditFormOffersTheStatusesOfTheStrictFlow) {
  // The edges join nodes by their cell ids, not by status keys: s to d and d to c make the flow
  // start, doing, complete.
  ASSERT_EQ(Call("PUT", "/api/v2/project/status/flow/" + P() + "/task", token_,
                 R"({"nodes":[{"id":"s","status_key":"@start@","position":{"x":0,"y":0},"zIndex":0},)"
                 R"({"id":"d","status_key":"doing","position":{"x":0,"y":0},"zIndex":0},)"
                 R"({"id":"c","status_key":"complete","position":{"x":0,"y":0},"zIndex":0}],)"
                 R"("edges":[{"id":"e","source":{"cell":"s","port":""},"target":{"cell":"d","port":""},"zIndex":0},)"
                 R"({"id":"f","source":{"cell":"d","port":""},"target":{"cell":"c","port":""},"zIndex":0}]})")
                .ret(),
            200);
  // Saving a flow does not make it binding by itself; the test switches the option on separately.
  Sql("UPDATE project_option SET is_strict_status_flow = 1 WHERE project_id = " + P());
  ApiResponse issue = Post("/api/v2/issue", token_, R"({"project_id":)" + P() + R"(,"summary":"x","type_key":"task"})");
  ASSERT_EQ(issue.ret(), 200) << issue.body;
  const std::string id = boost::json::serialize(issue.data().at("id"));
  // The status is set in the table so that the edit form starts from doing, whatever status
  // creation gave the issue.
  Sql("UPDATE issue SET status_key = 'doing' WHERE id = " + id);
  ApiResponse edit = Get("/api/v2/project/issue/form/tabs/" + P() + "/task/edit?issue_id=" + id, token_);
  ASSERT_EQ(edit.ret(), 200) << edit.body;
  EXPECT_EQ(edit.data().at("is_strict_status"), 1);
  // One edge leaves doing, so one status is offered and the current one is not listed.
  ASSERT_EQ(edit.data().at("strict_status_rows").as_array().size(), 1u) << edit.body;
  EXPECT_EQ(edit.data().at("strict_status_rows").as_array()[0].at("key"), "complete");
  // A new issue has no status yet, so the form starts from the @start@ node, whose edge leads to
  // doing.
  ApiResponse create = Get("/api/v2/project/issue/form/tabs/" + P() + "/task/create", token_);
  EXPECT_EQ(create.data().at("strict_status_rows").as_array()[0].at("key"), "doing") << create.body;
}

}  // namespace
}  // namespace morvane::test
