// adminApi's global issue form layouts and tabs: a layout read with its
// fields and tabs, replaced whole or refused before anything is written, and
// tabs added after the others, renamed or moved, and deleted with their fields.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Drives the admin dict routes for issue forms over HTTP and checks the answers against the rows
// of dict_issue_ui and dict_issue_ui_tab. Requests go through Send, which adds the token SetUp got
// by signing in, and Layout reads the stored fields back as one compact string, so that answer and
// database are compared separately. The first test works on the create form of task and the second
// on the tabs and create form of bug, so neither reads the layout rows the other writes.
class IssueFormAdminApi : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the sign-in would still run on a half-made fixture.
    if (HasFatalFailure()) return;
    admin_ = SignIn(kAdminName);
  }
  ApiResponse Send(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/admin/dict/" + path, admin_, body);
  }
  // Each row reads tab:field:weight:required, so "0:5:1:1" is field 5, first in tab 0 and
  // required. GROUP_CONCAT gives NULL for no rows, which IFNULL turns into an empty string. The
  // arguments go into the SQL unescaped, so they must not hold quotes.
  std::string Layout(const std::string& key, const std::string& form) {
    return Query("SELECT IFNULL(GROUP_CONCAT(CONCAT(tab_id, ':', field_id, ':', order_weight, ':', required) "
                 "ORDER BY tab_id, order_weight SEPARATOR ' '), '') FROM dict_issue_ui WHERE issue_type_key = '" +
                 key + "' AND form_type = '" + form + "'");
  }
  std::string admin_;
};

TEST_F(IssueFormAdminApi, ALayoutIsReadAndReplacedWhole) {
  // The form name is matched by case: "Create" is refused where "create" is accepted.
  EXPECT_EQ(Send("GET", "issue_form_uis/Create/issue_type/task").msg(), "Invalid parameter");
  ApiResponse read = Send("GET", "issue_form_uis/create/issue_type/task");
  ASSERT_EQ(read.ret(), 200) << read.body;
  // Counted from the table instead of a fixed number, so the check holds whatever layout the
  // database starts with.
  EXPECT_EQ(read.data().at("form_items").as_array().size(),
            std::stoul(Query("SELECT COUNT(*) FROM dict_issue_ui WHERE issue_type_key = 'task' AND form_type = 'create'")));
  const auto& first = read.data().at("tabs").as_array().front();
  EXPECT_EQ(first.at("id"), 0);
  EXPECT_EQ(first.at("name"), "基本信息") << "the default tab is named in Simplified Chinese";

  // Real ids are looked up because a layout naming an unknown field is refused.
  const std::string f1 = Query("SELECT id FROM dict_field_main WHERE is_del = 0 ORDER BY id LIMIT 1");
  const std::string f2 = Query("SELECT id FROM dict_field_main WHERE is_del = 0 ORDER BY id LIMIT 1 OFFSET 1");
  const std::string f3 = Query("SELECT id FROM dict_field_main WHERE is_del = 0 ORDER BY id LIMIT 1 OFFSET 2");
  const std::string body = R"({"0":[{"field_id":)" + f1 + R"(,"required":1},{"field_id":)" + f2 +
                           R"(,"required":0}],"12":[{"field_id":)" + f3 + R"(,"required":0}]})";
  ApiResponse saved = Send("POST", "issue_form_ui/create/issue_type/task", body);
  ASSERT_EQ(saved.ret(), 200) << saved.body;
  // The request carries no weights: they are the positions within a tab, counted from 1. So f2
  // gets 2 in tab 0, and f3 starts again at 1 in tab 12.
  const std::string stored = "0:" + f1 + ":1:1 0:" + f2 + ":2:0 12:" + f3 + ":1:0";
  EXPECT_EQ(Layout("task", "create"), stored);
  ApiResponse again = Send("GET", "issue_form_uis/create/issue_type/task");
  ASSERT_EQ(again.data().at("form_items").as_array().size(), 3u);
  EXPECT_EQ(boost::json::serialize(again.data().at("form_items").as_array()[0].at("id")), f1);

  // A layout without fields, or with a field that is none, is refused; the stored one stays.
  for (const std::string& bad : {std::string("{}"), std::string(R"({"0":[]})"),
                                 std::string(R"({"0":[{"field_id":999999,"required":0}]})"),
                                 std::string(R"({"x":[{"field_id":)") + f1 + R"(,"required":0}]})",
                                 std::string(R"({"0":[{"field_id":)") + f1 + R"(,"required":7}]})"}) {
    // The bad bodies are no tab at all, a tab without fields, an unknown field, a tab key that is
    // no number, and a required value of 7.
    ApiResponse r = Send("POST", "issue_form_ui/create/issue_type/task", bad);
    EXPECT_EQ(r.msg().rfind("Invalid parameter", 0), 0u) << bad << r.body;
  }
  EXPECT_EQ(Layout("task", "create"), stored);
}

TEST_F(IssueFormAdminApi, TabsAreAddedChangedAndDeletedWithTheirFields) {
  EXPECT_EQ(Send("POST", "issue_form_tab", R"({"name":"Extra","issue_type_key":"bug"})").msg().rfind(
                "Invalid parameter", 0),
            0u);
  // Count and highest weight are taken before the tabs are added, so the expectations are relative
  // to what bug already has. With no tabs, top is 0 and the new weights are 1 and 2.
  const std::string before = Query("SELECT COUNT(*) FROM dict_issue_ui_tab WHERE issue_type_key = 'bug' AND form_type = 'edit'");
  const std::string top = Query("SELECT IFNULL(MAX(order_weight), 0) FROM dict_issue_ui_tab WHERE issue_type_key = 'bug' AND form_type = 'edit'");
  ApiResponse a = Send("POST", "issue_form_tab", R"({"name":"Extra","issue_type_key":"bug","ui_type":"edit"})");
  ApiResponse b = Send("POST", "issue_form_tab", R"({"name":"More","issue_type_key":"bug","ui_type":"edit"})");
  ASSERT_EQ(a.ret(), 200) << a.body;
  ASSERT_EQ(b.ret(), 200) << b.body;
  EXPECT_EQ(a.data().at("order_weight").to_number<std::uint64_t>(), std::stoull(top) + 1);
  EXPECT_EQ(b.data().at("order_weight").to_number<std::uint64_t>(), std::stoull(top) + 2);
  const std::string tab = boost::json::serialize(a.data().at("id"));
  ApiResponse tabs = Send("GET", "issue_form_tabs/edit/issue_type/bug");
  ASSERT_EQ(tabs.data().as_array().size(), std::stoul(before) + 2) << tabs.body;

  // The new ui_type moves the tab from the edit form to the create form, where the layout saved
  // further down uses it.
  ApiResponse renamed = Send("PATCH", "issue_form_tab/" + tab, R"({"name":"Extras","ui_type":"create"})");
  ASSERT_EQ(renamed.ret(), 200) << renamed.body;
  EXPECT_EQ(renamed.data(), boost::json::parse(R"({"name":"Extras","ui_type":"create"})"));
  EXPECT_EQ(Query("SELECT CONCAT(name, '/', form_type) FROM dict_issue_ui_tab WHERE id = " + tab), "Extras/create");
  EXPECT_EQ(Send("PATCH", "issue_form_tab/" + tab, R"({"ui_type":"Create"})").msg().rfind("Invalid parameter", 0), 0u);
  EXPECT_EQ(Send("PATCH", "issue_form_tab/" + tab, R"({"name":""})").msg().rfind("Invalid parameter", 0), 0u);
  EXPECT_EQ(Send("PATCH", "issue_form_tab/999999", R"({"name":"x"})").msg(), "The data was not found");

  const std::string field = Query("SELECT id FROM dict_field_main WHERE is_del = 0 ORDER BY id LIMIT 1");
  // The same field goes into the new tab and into tab 0, so the delete must pick its rows by tab:
  // removing them by field would also empty tab 0.
  ASSERT_EQ(Send("POST", "issue_form_ui/create/issue_type/bug",
                 R"({")" + tab + R"(":[{"field_id":)" + field + R"(,"required":0}],"0":[{"field_id":)" + field +
                     R"(,"required":1}]})")
                .ret(),
            200);
  ASSERT_EQ(Send("DELETE", "issue_form_tab/" + tab).ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_issue_ui_tab WHERE id = " + tab), "0");
  EXPECT_EQ(Layout("bug", "create"), "0:" + field + ":1:1");
  EXPECT_EQ(Send("DELETE", "issue_form_tab/" + tab).msg(), "The data was not found");
}

}  // namespace
}  // namespace morvane::test
