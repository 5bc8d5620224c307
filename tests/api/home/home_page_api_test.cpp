// The home page: the signed-in user's dashboards (one the index dashboard),
// the widgets placed in the three panels, the statistic widgets of a project
// the user may read, the personal settings and the options of the issue table
// per project.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "global/database.hpp"
#include "records/issue.hpp"
#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Exercises the personal home page routes over HTTP as two users, ada and bob, and checks the
// answers against the tables behind them. SetUp creates and signs in both, then clears their
// dashboards and settings, so that counts and the index mark start from a known state. The tests
// mostly act as ada and use bob to show that one user's records are out of another's reach. The
// helpers create dashboards through the API, plant widgets straight in SQL, and read the index
// mark and widget places back from the tables.
class HomePageApi : public ApiTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    ada_ = AddUser("ada");
    bob_ = AddUser("bob");
    ada_token_ = SignIn("ada");
    bob_token_ = SignIn("bob");
    // Every user starts from nothing of the home page.
    Sql("DELETE FROM user_dashboard WHERE user_id IN (" + std::to_string(ada_.ID) + ", " + std::to_string(bob_.ID) + ")");
    // Both deletes come after the sign-ins, so that any rows written while the users were added or
    // signed in go as well.
    Sql("DELETE FROM user_setting WHERE user_id IN (" + std::to_string(ada_.ID) + ", " + std::to_string(bob_.ID) + ")");
  }
  std::string Id(const ApiResponse& r) { return std::to_string(r.data().at("id").as_int64()); }
  // is_index is pasted in as a bare number, so a test can also send values the API should change
  // or refuse, such as 0 or 300. The data field is JSON kept as text, hence "[1]" in quotes.
  ApiResponse AddDashboard(const std::string& token, const std::string& name, int is_index) {
    return Post("/api/v2/user/dashboards", token,
                R"({"name":")" + name + R"(","layout":"col2","data":"[1]","is_index":)" + std::to_string(is_index) + "}");
  }
  // Joins the names of all marked dashboards of the user in id order. Two marks would read "a,b",
  // so comparing with a single name also proves that no second dashboard is marked.
  std::string IndexOf(const model::User& u) {
    return Query("SELECT GROUP_CONCAT(name ORDER BY id) FROM user_dashboard WHERE is_index = 1 AND user_id = " +
                 std::to_string(u.ID));
  }
  // Every planted widget starts at "third:9", so finding that place later means that no request
  // moved it. MAX(id) is the new row only as long as nothing else inserts widgets in between.
  std::uint64_t AddWidget(const model::User& u) {
    Sql("INSERT INTO user_widget (user_id, widget_id, order_weight, panel, parameter) VALUES (" + std::to_string(u.ID) +
        ", 1, 9, 'third', '{}')");
    return std::stoull(Query("SELECT MAX(id) FROM user_widget"));
  }
  // Gives panel and weight as one text, such as "first:0" for the first widget of the first panel.
  std::string PlaceOf(std::uint64_t widget) {
    return Query("SELECT CONCAT(panel, ':', order_weight) FROM user_widget WHERE id = " + std::to_string(widget));
  }

  model::User ada_, bob_;
  std::string ada_token_, bob_token_;
};

TEST_F(HomePageApi, DashboardsAreListedReadChangedAndDeletedByTheirOwner) {
  ApiResponse added = AddDashboard(ada_token_, "main", 0);
  ASSERT_EQ(added.ret(), 200) << added.body;
  EXPECT_EQ(added.data().at("is_index"), 2) << "0 is stored as 2";
  EXPECT_EQ(added.data().at("user_id"), ada_.ID);
  const std::string id = Id(added);

  ApiResponse list = Get("/api/v2/user/dashboards", ada_token_);
  ASSERT_EQ(list.ret(), 200) << list.body;
  ASSERT_EQ(list.data().as_array().size(), 1u);
  const auto& row = list.data().at(0).as_object();
  EXPECT_EQ(row.at("name"), "main");
  EXPECT_EQ(row.at("user_id"), 0) << "a list row carries only the listed columns";
  EXPECT_EQ(row.at("data"), "");
  EXPECT_NE(row.at("created_at_text"), "");

  ApiResponse one = Get("/api/v2/user/dashboard/" + id, ada_token_);
  ASSERT_EQ(one.ret(), 200) << one.body;
  // The single read carries the data column that the list row left empty.
  EXPECT_EQ(one.data().at("data"), "[1]");

  // A change keeps only the keys of the request record and answers them.
  ApiResponse patched = Call("PATCH", "/api/v2/user/dashboard/" + id, ada_token_,
                             R"({"name":"renamed","user_id":99,"is_system":1})");
  ASSERT_EQ(patched.ret(), 200) << patched.body;
  EXPECT_EQ(patched.data(), boost::json::parse(R"({"name":"renamed"})"));
  // The three columns run together: the new name, ada's own id instead of the 99 sent, and
  // is_system still 2 instead of the 1 sent.
  EXPECT_EQ(Query("SELECT CONCAT(name, user_id, is_system) FROM user_dashboard WHERE id = " + id),
            "renamed" + std::to_string(ada_.ID) + "2");

  // Another user's dashboard answers as a missing one and stays as it was.
  EXPECT_EQ(Get("/api/v2/user/dashboard/" + id, bob_token_).msg(), "The data was not found");
  EXPECT_EQ(Call("PATCH", "/api/v2/user/dashboard/" + id, bob_token_, R"({"name":"x"})").msg(), "The data was not found");
  EXPECT_EQ(Call("DELETE", "/api/v2/user/dashboard/" + id, bob_token_).msg(), "The data was not found");
  // Neither the rename to "x" nor the delete sent by bob reached the row.
  EXPECT_EQ(Query("SELECT name FROM user_dashboard WHERE id = " + id), "renamed");

  ApiResponse deleted = Call("DELETE", "/api/v2/user/dashboard/" + id, ada_token_);
  ASSERT_EQ(deleted.ret(), 200) << deleted.body;
  EXPECT_EQ(deleted.data(), 1);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM user_dashboard WHERE id = " + id), "0");
}

TEST_F(HomePageApi, DashboardInputIsCheckedBeforeItIsStored) {
  // A missing required field answers code 104, while a value of the wrong type or range below
  // answers 500.
  EXPECT_EQ(Post("/api/v2/user/dashboards", ada_token_, R"({"layout":"col2"})").ret(), 104) << "name is required";
  EXPECT_EQ(AddDashboard(ada_token_, std::string(41, 'n'), 0).msg().rfind("Invalid parameter", 0), 0u);
  EXPECT_EQ(AddDashboard(ada_token_, "big", 300).ret(), 500);
  EXPECT_EQ(Get("/api/v2/user/dashboard/abc", ada_token_).msg(), "Invalid parameter");
  // Id 0 is accepted and stands for the index dashboard, so it fails only because none is marked
  // yet, whereas "abc" is refused as a parameter.
  EXPECT_EQ(Get("/api/v2/user/dashboard/0", ada_token_).msg(), "The data was not found") << "no index dashboard";
  // The one creation here that succeeds. It sends 2, so the dashboard is not the index one.
  const std::string id = Id(AddDashboard(ada_token_, "d", 2));
  EXPECT_EQ(Call("PATCH", "/api/v2/user/dashboard/" + id, ada_token_, R"({"name":7})").ret(), 500);
  // Only "d" is stored: the three refused creations left no row behind.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM user_dashboard WHERE user_id = " + std::to_string(ada_.ID)), "1");
}

TEST_F(HomePageApi, ExactlyOneDashboardIsTheIndexOne) {
  // Ada gets one marked and one unmarked dashboard, and bob a marked one of his own, so that a
  // mark cleared for the wrong user would show.
  const std::string a = Id(AddDashboard(ada_token_, "a", 1));
  const std::string b = Id(AddDashboard(ada_token_, "b", 2));
  const std::string bobs = Id(AddDashboard(bob_token_, "bobs", 1));
  EXPECT_EQ(IndexOf(ada_), "a");
  EXPECT_EQ(Get("/api/v2/user/dashboard/0", ada_token_).data().at("name"), "a");

  // Made the index one by a change (number or text), the mark moves.
  ASSERT_EQ(Call("PATCH", "/api/v2/user/dashboard/" + b, ada_token_, R"({"is_index":"1"})").ret(), 200);
  EXPECT_EQ(IndexOf(ada_), "b");
  // Made the index one at creation, too; other users keep theirs.
  AddDashboard(ada_token_, "c", 1);
  // Creating "c" with the mark takes it from "b", which held it since the change above.
  EXPECT_EQ(IndexOf(ada_), "c");
  EXPECT_EQ(IndexOf(bob_), "bobs");
  (void)a;
  (void)bobs;

  // "0" acts on the index dashboard.
  ASSERT_EQ(Call("PATCH", "/api/v2/user/dashboard/0", ada_token_, R"({"description":"home"})").ret(), 200);
  // "c" holds the mark at this point, so the change sent to id 0 must land on it.
  EXPECT_EQ(Query("SELECT description FROM user_dashboard WHERE name = 'c'"), "home");
  EXPECT_EQ(Call("DELETE", "/api/v2/user/dashboard/0", ada_token_).data(), 1);
  // Deleting the index dashboard hands the mark to no other: "a" and "b" still exist, but neither
  // becomes the index one.
  EXPECT_EQ(IndexOf(ada_), "");
}

TEST_F(HomePageApi, WidgetsArePlacedFromTheCatalogueChangedAndDeleted) {
  // The widget id must exist in the catalogue, main_widget. 999 does not, and the refusal names
  // the reason.
  ApiResponse none = Post("/api/v2/user/widgets", ada_token_, R"({"widget_id":999,"panel":"first"})");
  EXPECT_EQ(none.msg(), "Server error: widget id not found");
  // Set before the widget is placed, to show that a catalogue entry with status 2 can still be
  // placed.
  Sql("UPDATE main_widget SET status = 2 WHERE id = 1");
  ApiResponse added = Post("/api/v2/user/widgets", ada_token_, R"({"widget_id":1,"panel":"first"})");
  ASSERT_EQ(added.ret(), 200) << added.body;
  // The request sent no parameter, so the stored text is an empty JSON object and
  // is_saved_parameter stays at 2.
  EXPECT_EQ(added.data().at("parameter"), "{}");
  EXPECT_EQ(added.data().at("is_saved_parameter"), 2);
  const std::string id = Id(added);

  ApiResponse list = Get("/api/v2/user/widgets", ada_token_);
  EXPECT_EQ(list.msg(), "Done");
  EXPECT_EQ(list.data().as_array().size(), 1u);
  EXPECT_EQ(Get("/api/v2/user/widgets/" + id, ada_token_).data().at("panel"), "first");

  // Only the parameter can be changed on this route. The panel and widget_id sent along are
  // dropped from the answer and from the row, which still begins with "first1".
  ApiResponse patched = Call("PATCH", "/api/v2/user/widgets/" + id, ada_token_,
                             R"({"parameter":"{\"a\":1}","panel":"second","widget_id":3})");
  ASSERT_EQ(patched.ret(), 200) << patched.body;
  EXPECT_EQ(patched.data(), boost::json::parse(R"({"parameter":"{\"a\":1}"})"));
  EXPECT_EQ(Query("SELECT CONCAT(panel, widget_id, parameter) FROM user_widget WHERE id = " + id), "first1{\"a\":1}");

  EXPECT_EQ(Get("/api/v2/user/widgets/" + id, bob_token_).msg(), "The data was not found");
  EXPECT_EQ(Call("DELETE", "/api/v2/user/widgets/" + id, bob_token_).msg(), "The data was not found");
  // This delete finds the widget, which also shows that bob's attempt just before did not remove
  // it.
  EXPECT_EQ(Call("DELETE", "/api/v2/user/widgets/" + id, ada_token_).data(), 1);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM user_widget WHERE id = " + id), "0");
}

TEST_F(HomePageApi, ThePanelsArePutWholeWithTheLayoutOnTheIndexDashboard) {
  // All four start at "third:9". The body names the first three and leaves out the last, to tell
  // widgets that are placed from those that are not mentioned.
  const std::uint64_t w7 = AddWidget(ada_), w3 = AddWidget(ada_), w5 = AddWidget(ada_), kept = AddWidget(ada_);
  const std::string body = R"({"layout":"col3","first":[)" + std::to_string(w7) + "," + std::to_string(w3) +
                           R"(],"second":[)" + std::to_string(w5) + "]}";
  ApiResponse put = Call("PUT", "/api/v2/user/widgets", ada_token_, body);
  ASSERT_EQ(put.ret(), 200) << put.body;
  // The weight is the position in the panel's list, counted from 0: w7 then w3 gives 0 and 1, and
  // w5 starts again at 0 in the second panel.
  EXPECT_EQ(PlaceOf(w7), "first:0");
  EXPECT_EQ(PlaceOf(w3), "first:1");
  EXPECT_EQ(PlaceOf(w5), "second:0");
  // A widget in none of the lists keeps its place; it is neither removed nor renumbered.
  EXPECT_EQ(PlaceOf(kept), "third:9");
  // The layout reads back from the index dashboard, made for a user without one.
  EXPECT_EQ(Get("/api/v2/user/dashboard/0", ada_token_).data().at("layout"), "col3");
  // A layout without any panel list is enough. It changes the dashboard made by the first PUT, so
  // the count below stays at 1.
  ASSERT_EQ(Call("PUT", "/api/v2/user/widgets", ada_token_, R"({"layout":"col2"})").ret(), 200);
  EXPECT_EQ(Get("/api/v2/user/dashboard/0", ada_token_).data().at("layout"), "col2");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM user_dashboard WHERE user_id = " + std::to_string(ada_.ID)), "1");

  // One widget of another user, or one that does not exist, refuses the whole request.
  const std::uint64_t bobs = AddWidget(bob_);
  for (const std::string& other : std::vector<std::string>{std::to_string(bobs), "999999"}) {
    // The good widget comes first in the list, so writing row by row before checking them all
    // would already have moved w7 to the third panel by the time the bad id is met.
    ApiResponse refused = Call("PUT", "/api/v2/user/widgets", ada_token_,
                               R"({"layout":"col1","third":[)" + std::to_string(w7) + "," + other + "]}");
    EXPECT_EQ(refused.msg(), "The data was not found") << other;
  }
  EXPECT_EQ(PlaceOf(w7), "first:0");
  EXPECT_EQ(PlaceOf(bobs), "third:9");
  // Still "col2", not the "col1" of the refused requests: the layout is held back together with
  // the widgets.
  EXPECT_EQ(Get("/api/v2/user/dashboard/0", ada_token_).data().at("layout"), "col2");
  // The layout is required.
  EXPECT_EQ(Call("PUT", "/api/v2/user/widgets", ada_token_, R"({"first":[]})").ret(), 104);
}

TEST_F(HomePageApi, PersonalSettingsStartFromTheDefaultsAndChangeKnownKeysOnly) {
  ApiResponse first = Get("/api/v2/user/setting", ada_token_);
  ASSERT_EQ(first.ret(), 200) << first.body;
  EXPECT_EQ(first.msg(), "Done");
  // SetUp deleted ada's settings, so these 15 rows were made by the read itself.
  ASSERT_EQ(first.data().as_array().size(), 15u);
  // Compared with main_setting instead of a literal, so the check holds whatever language the
  // installation has as its default.
  EXPECT_EQ(Query("SELECT value FROM user_setting WHERE `key` = 'language' AND user_id = " + std::to_string(ada_.ID)),
            Query("SELECT value FROM main_setting WHERE `key` = 'language'"));

  ApiResponse patched = Call("PATCH", "/api/v2/user/setting", ada_token_, R"({"key":"scheme_style","value":"dark"})");
  ASSERT_EQ(patched.ret(), 200) << patched.body;
  EXPECT_EQ(patched.data(), boost::json::parse(R"({"key":"scheme_style","value":"dark"})"));
  const std::string own = " AND user_id = " + std::to_string(ada_.ID);
  EXPECT_EQ(Query("SELECT value FROM user_setting WHERE `key` = 'scheme_style'" + own), "dark");

  // Unknown or empty keys are refused and store nothing; so is a value too long.
  for (const std::string& body : std::vector<std::string>{R"({"key":"layout","value":"x"})", R"({})",
                                 R"({"key":"nav_layout","value":")" + std::string(10241, 'v') + R"("})"}) {
    // Only the start of the body goes into the failure message, since one of them holds more than
    // 10000 characters.
    EXPECT_EQ(Call("PATCH", "/api/v2/user/setting", ada_token_, body).ret(), 500) << body.substr(0, 40);
  }
  // Still the 15 rows of the first read, so the unknown key "layout" did not get a row.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM user_setting WHERE user_id = " + std::to_string(ada_.ID)), "15");
  // The overlong value was refused outright, not cut to fit: the default is still there.
  EXPECT_EQ(Query("SELECT value FROM user_setting WHERE `key` = 'nav_layout'" + own), "left");

  // The reset writes the defaults back and keeps rows of other keys.
  Sql("INSERT INTO user_setting (user_id, `key`, value) VALUES (" + std::to_string(ada_.ID) + ", 'extra', 'e')");
  ApiResponse reset = Post("/api/v2/user/setting/reinitialize", ada_token_, "{}");
  ASSERT_EQ(reset.ret(), 200) << reset.body;
  // The 15 known keys plus the planted "extra".
  EXPECT_EQ(reset.data().as_array().size(), 16u);
  EXPECT_EQ(Query("SELECT value FROM user_setting WHERE `key` = 'scheme_style'" + own), "light");
  EXPECT_EQ(Query("SELECT value FROM user_setting WHERE `key` = 'extra'" + own), "e");
}

TEST_F(HomePageApi, ProjectOptionsAreTheUsersOwnInAProjectTheyCanSee) {
  const model::Project own = AddProject("Own", "OWN");
  const model::Project other = AddProject("Other", "OTH");
  // Ada may view only the first project. The second exists but has no membership for her, which is
  // the case checked at the end.
  AddMember(ada_, own.ID, {"PermProjectView"});
  const std::string base = "/api/v2/user/project/setting/";

  ApiResponse first = Get(base + std::to_string(own.ID), ada_token_);
  ASSERT_EQ(first.ret(), 200) << first.body;
  EXPECT_EQ(first.msg(), "Done");
  // Nothing was saved before, and the first read answers an empty list, not null.
  EXPECT_EQ(first.data().at("display_fields"), boost::json::array());
  EXPECT_EQ(first.data().at("user_id"), ada_.ID);

  // display_fields is sent as a string holding a JSON list and reads back as a real array. The
  // user_id is not taken over, so the answer has two keys instead of three.
  ApiResponse patched = Call("PATCH", base + std::to_string(own.ID), ada_token_,
                             R"({"display_fields":"[\"summary\",\"status_key\"]","is_remember_last_issue":1,"user_id":5})");
  ASSERT_EQ(patched.ret(), 200) << patched.body;
  EXPECT_EQ(patched.data().as_object().size(), 2u);
  EXPECT_EQ(Get(base + std::to_string(own.ID), ada_token_).data().at("display_fields"),
            boost::json::parse(R"(["summary","status_key"])"));
  // The string must hold a list; other text is refused.
  EXPECT_EQ(Call("PATCH", base + std::to_string(own.ID), ada_token_, R"({"display_fields":"not a list"})").ret(), 500);

  ApiResponse fields = Get("/api/v2/user/project/display/fields/" + std::to_string(own.ID), ada_token_);
  ASSERT_EQ(fields.ret(), 200) << fields.body;
  EXPECT_EQ(fields.msg(), "Done");
  // The two fields saved above come back as objects, in the saved order, so "summary" is first.
  ASSERT_EQ(fields.data().at("display_fields").as_array().size(), 2u) << fields.body.substr(0, 300);
  EXPECT_EQ(fields.data().at("display_fields").at(0).at("name"), "summary");
  EXPECT_TRUE(fields.data().at("hided_fields").is_array());

  // A project the user cannot see answers as a missing one and gets no row.
  for (const std::string& path : std::vector<std::string>{base, "/api/v2/user/project/display/fields/"}) {
    EXPECT_EQ(Get(path + std::to_string(other.ID), ada_token_).msg(), "The data was not found");
    EXPECT_EQ(Get(path + "abc", ada_token_).msg(), "Invalid parameter");
    // Zero is an invalid project id here, unlike on the dashboard routes, where it names the index
    // dashboard.
    EXPECT_EQ(Get(path + "0", ada_token_).msg(), "Invalid parameter");
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM user_project_option WHERE project_id = " + std::to_string(other.ID)), "0");
}

TEST_F(HomePageApi, StatisticWidgetsNeedTheProjectAndTheSprintMustBeItsOwn) {
  const model::Project own = AddProject("Own", "OWN");
  const model::Project other = AddProject("Other", "OTH");
  AddMember(ada_, own.ID, {"PermProjectView"});
  // Two issues of weight 3 and 4, both assigned to ada, so the member statistic must answer one
  // row with the sum 7.
  for (std::int64_t weight : {3, 4}) {
    model::Issue issue;
    issue.ProjectId = static_cast<std::int64_t>(own.ID);
    issue.Summary = "an issue";
    issue.TypeKey = "task";
    issue.StatusKey = "todo";
    issue.AssigneeId = static_cast<std::int64_t>(ada_.ID);
    issue.Weight = weight;
    ASSERT_FALSE(GlobalDB->Insert(issue));
  }
  // Adds a running sprint to the project and returns its id as text for the paths. MAX(id) relies
  // on no other sprint being inserted in between.
  auto sprint_of = [&](const model::Project& p) {
    Sql("INSERT INTO project_sprint (project_id, name, is_running, status, order_weight, target, inspect, review, "
        "create_by) VALUES (" + std::to_string(p.ID) + ", 's', 1, 1, 0, '', '', '', 1)");
    return Query("SELECT MAX(id) FROM project_sprint");
  };
  const std::string own_sprint = sprint_of(own), other_sprint = sprint_of(other);
  // One day row, dated now, for ada's own sprint, so the sprint statistic below has exactly one
  // entry.
  Sql("INSERT INTO project_sprint_day_statistic (project_id, sprint_id, created_at) VALUES (" + std::to_string(own.ID) +
      ", " + own_sprint + ", UNIX_TIMESTAMP())");
  const std::string p = std::to_string(own.ID);

  ApiResponse weight = Get("/api/v2/widget/project/member/issue/weight/" + p, ada_token_);
  ASSERT_EQ(weight.ret(), 200) << weight.body;
  ASSERT_EQ(weight.data().as_array().size(), 1u);
  EXPECT_EQ(weight.data().at(0).at("weight"), 7);
  EXPECT_EQ(weight.data().at(0).at("user_id"), ada_.ID);

  ApiResponse delay = Get("/api/v2/widget/project/delay/issue/count/" + p + "?group_by=type", ada_token_);
  EXPECT_EQ(delay.ret(), 200) << delay.body;
  EXPECT_EQ(Get("/api/v2/widget/project/day/issue/statistic/" + p, ada_token_).ret(), 200);

  ApiResponse days = Get("/api/v2/widget/sprint/day/issue/statistic/" + p + "/" + own_sprint, ada_token_);
  ASSERT_EQ(days.ret(), 200) << days.body;
  EXPECT_EQ(days.data().as_array().size(), 1u);
  // The sprint of another project answers as a missing one.
  EXPECT_EQ(Get("/api/v2/widget/sprint/day/issue/statistic/" + p + "/" + other_sprint, ada_token_).msg(),
            "The data was not found");
  // Without the right to read the project, nothing is answered.
  for (const std::string& path : std::vector<std::string>{"/api/v2/widget/project/member/issue/weight/" + p,
                                 "/api/v2/widget/project/delay/issue/count/" + p,
                                 "/api/v2/widget/project/day/issue/statistic/" + p,
                                 "/api/v2/widget/sprint/day/issue/statistic/" + p + "/" + own_sprint,
                                 "/api/v2/widget/project/member/issue/weight/" + std::to_string(other.ID)}) {
    // Bob is a member of neither project. This refusal is checked on the HTTP status, not on the
    // code or message in the envelope as in the tests above.
    ApiResponse refused = Get(path, bob_token_);
    EXPECT_EQ(refused.status, 401) << path << refused.body;
  }
}

}  // namespace
}  // namespace morvane::test
