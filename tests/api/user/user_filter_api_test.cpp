// Saved filters (the user's own and a project's) and the user's own issue
// lists, joined projects and organisations, over HTTP against the real server.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "event/event.hpp"
#include "support/api/api_test.hpp"
#include "support/api/event_recorder.hpp"

namespace morvane::test {
namespace {

// Drives the saved filter endpoints and the user's issue and project lists by HTTP, then checks
// each outcome through the answers, the issue_filter rows or the recorded events. The fixture
// gives three users uneven access: ada is a member of project one, bob of both projects, carol of
// neither. The tests read refusals against that layout, and some add a membership midway to tell a
// missing right from a wrong project. Refusals are often checked by comparing whole bodies with
// the answer for an id that does not exist, and by reading the row again to see that it is
// unchanged.
EventRecorder<>& FilterEvents() { return EventRecorder<>::For({"FilterAdd", "FilterUpdate", "FilterDelete"}); }

class SavedFilters : public ApiTest {
 protected:
  // The base set-up has to run first, because the helpers below need what it prepares. A fatal
  // failure inside it returns from that function alone, so it is tested for here before going on.
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    FilterEvents();
    one_ = AddProject("One", "ONE").ID;
    two_ = AddProject("Two", "TWO").ID;
    ada_ = AddUser("ada");
    bob_ = AddUser("bob");
    carol_ = AddUser("carol");
    AddMember(ada_, one_, AllProjectKeys());
    AddMember(bob_, one_, AllProjectKeys());
    AddMember(bob_, two_, AllProjectKeys());
    // Tokens are taken once per test. Memberships added later are used with these same tokens,
    // without signing in again.
    ada_token_ = SignIn("ada");
    bob_token_ = SignIn("bob");
    carol_token_ = SignIn("carol");
  }

  static std::string S(std::uint64_t id) { return std::to_string(id); }

  // Posts a filter as the token's user and gives its id. A failed post is recorded as a non-fatal
  // failure, since gtest's ASSERT macros cannot be used in a function that returns a value; the
  // result is then 0 if the answer holds no object.
  std::uint64_t AddFilter(const std::string& token, const std::string& body) {
    ApiResponse r = Post("/api/v2/user/filters", token, body);
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.data().is_object() ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }
  // The column text is pasted into the SELECT, so an SQL expression works as well as a name:
  // CONCAT_WS over several columns, or COUNT(*) to ask whether the row still exists.
  std::string FilterCol(const std::string& column, std::uint64_t id) {
    return Query("SELECT " + column + " FROM issue_filter WHERE id = " + S(id));
  }
  // Keeps the order of the answer, which the ordering checks depend on. A value that is no array
  // yields an empty vector instead of throwing; ret() tells an error answer from an empty list.
  static std::vector<std::string> Names(const boost::json::value& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& f : list.as_array()) out.emplace_back(f.at("name").as_string());
    return out;
  }

  std::uint64_t one_ = 0, two_ = 0;
  model::User ada_, bob_, carol_;
  std::string ada_token_, bob_token_, carol_token_;
};

TEST_F(SavedFilters, TheUsersOwnFiltersAreHersAlone) {
  // Empties the recorder, so that the next Take() holds just what this test caused.
  FilterEvents().Take();
  // The body also claims bob as owner and sets key, count and order_weight. The checks below show
  // that these four are dropped: the owner is the signed-in user and the rest keep their defaults.
  ApiResponse made = Post("/api/v2/user/filters", ada_token_,
                          R"({"name":"Mine","project_id":)" + S(one_) +
                              R"(,"conditions":[],"user_id":)" + S(bob_.ID) + R"(,"key":"k","count":9,"order_weight":5})");
  ASSERT_EQ(made.ret(), 200) << made.body;
  const std::uint64_t mine = made.data().at("id").to_number<std::uint64_t>();
  EXPECT_EQ(made.data().at("is_system"), 2);
  EXPECT_EQ(made.data().at("visible"), 1);
  EXPECT_EQ(made.data().at("user_id"), ada_.ID);
  // CONCAT_WS leaves out NULL arguments, so the empty place between two bars proves that key is an
  // empty string; a NULL key would give "[]|[]|0|0|" and the id. The orders were not posted, yet
  // are stored as "[]".
  EXPECT_EQ(FilterCol("CONCAT_WS('|', conditions, orders, `key`, count, order_weight, user_id)", mine),
            "[]|[]||0|0|" + S(ada_.ID));
  EXPECT_EQ(FilterEvents().Take(), std::vector<std::string>{"FilterAdd"});

  // Refused: no name (validation), a project she cannot see, lists that are no lists.
  EXPECT_EQ(Post("/api/v2/user/filters", ada_token_, R"({"name":""})").ret(), 104);
  // ada is no member of project two, so naming it is refused, and the message has to point at the
  // offending field.
  ApiResponse elsewhere = Post("/api/v2/user/filters", ada_token_, R"({"name":"X","project_id":)" + S(two_) + "}");
  EXPECT_EQ(elsewhere.ret(), 500);
  EXPECT_NE(elsewhere.msg().find("project_id"), std::string::npos) << elsewhere.body;
  EXPECT_EQ(Post("/api/v2/user/filters", ada_token_, R"({"name":"X","conditions":"x"})").ret(), 500);
  // Both refused posts above used the name X, so a count of zero shows that neither left a row
  // behind.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue_filter WHERE name = 'X'"), "0");

  // Placed in project one, where ada is a member, so that later refusals come from ownership and
  // not from project access. This post also accounts for the FilterAdd in the final event list.
  const std::uint64_t bobs = AddFilter(bob_token_, R"({"name":"Bobs","project_id":)" + S(one_) + "}");
  // Rows with user_id 0 are the project's own filters. MIN over no rows is SQL NULL, which arrives
  // as the text "NULL"; the next line stops the test in that case.
  const std::string system = Query("SELECT MIN(id) FROM issue_filter WHERE user_id = 0 AND project_id = " + S(one_));
  ASSERT_NE(system, "NULL");

  // Reading: her own only; another user's filter and a project's own answer as missing ones.
  EXPECT_EQ(Names(Get("/api/v2/user/filters", ada_token_).data()), std::vector<std::string>{"Mine"});
  EXPECT_EQ(Names(Get("/api/v2/user/filters?project_id=" + S(two_), ada_token_).data()), std::vector<std::string>{});
  EXPECT_EQ(Get("/api/v2/user/filters?project_id=abc", ada_token_).msg().find("Invalid parameter"), 0u);
  EXPECT_EQ(Get("/api/v2/user/filters/" + S(mine), ada_token_).data().at("name"), "Mine");
  // The whole body is kept, not just the code, so the comparisons show that ada cannot tell an
  // existing foreign filter from a missing one.
  const std::string missing = Get("/api/v2/user/filters/99999", ada_token_).body;
  EXPECT_EQ(Get("/api/v2/user/filters/" + S(bobs), ada_token_).body, missing);
  EXPECT_EQ(Get("/api/v2/user/filters/" + system, ada_token_).body, missing);
  EXPECT_EQ(Get("/api/v2/user/filters/abc", ada_token_).msg(), "Invalid parameter");

  // Changing: lists are stored and answered as their JSON text and read back as lists.
  const std::string list = R"([{"id":"1","logic":"and","name":"summary","operator":"like","value":"x","group":[]}])";
  // The user_id of 9 is a key outside the accepted ones: it must be missing from the answer, and
  // the stored owner must still be ada.
  ApiResponse changed = Call("PATCH", "/api/v2/user/filters/" + S(mine), ada_token_,
                             R"({"name":"Renamed","conditions":)" + list + R"(,"orders":[{"field":"id","sort":"asc"}],"user_id":9})");
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  EXPECT_TRUE(changed.data().at("conditions").is_string()) << changed.body;
  EXPECT_FALSE(changed.data().as_object().contains("user_id"));
  ApiResponse read = Get("/api/v2/user/filters/" + S(mine), ada_token_);
  EXPECT_EQ(read.data().at("conditions").as_array().size(), 1u) << read.body;
  EXPECT_EQ(read.data().at("conditions").as_array()[0].at("name"), "summary");
  EXPECT_EQ(read.data().at("orders").as_array()[0].at("field"), "id");
  EXPECT_EQ(FilterCol("user_id", mine), S(ada_.ID));
  // The JSON text of a list is a list too; a text that is none, or an object, is refused.
  EXPECT_EQ(Call("PATCH", "/api/v2/user/filters/" + S(mine), ada_token_, R"({"conditions":"[]"})").ret(), 200);
  // The last case pairs a valid name with bad orders. Finding "Renamed" in the row afterwards
  // shows that such a patch is refused as a whole, not applied key by key.
  for (const std::string& bad : {std::string(R"({"conditions":"abc"})"), std::string(R"({"orders":{"field":"id"}})"),
                                 std::string(R"({"conditions":[1,2]})"), std::string(R"({"name":"Lost","orders":"x"})")}) {
    EXPECT_EQ(Call("PATCH", "/api/v2/user/filters/" + S(mine), ada_token_, bad).msg().find("Invalid parameter"), 0u)
        << bad;
  }
  EXPECT_EQ(FilterCol("name", mine), "Renamed");
  // This "[]" comes from the accepted patch just before the loop, which replaced the one-entry
  // list; the refused bodies left it alone.
  EXPECT_EQ(FilterCol("conditions", mine), "[]");
  // Only keys outside the accepted ones: the update stamp alone, an empty answer.
  ApiResponse nothing = Call("PATCH", "/api/v2/user/filters/" + S(mine), ada_token_, R"({"key":"x","filter":"[]"})");
  EXPECT_EQ(nothing.ret(), 200) << nothing.body;
  EXPECT_EQ(nothing.data(), boost::json::object());
  EXPECT_EQ(Call("PATCH", "/api/v2/user/filters/" + S(bobs), ada_token_, R"({"name":"taken"})").body,
            Call("PATCH", "/api/v2/user/filters/99999", ada_token_, R"({"name":"taken"})").body);
  // ada cannot see project two, so her filter may not be moved there, and project_id must still
  // name project one.
  EXPECT_EQ(Call("PATCH", "/api/v2/user/filters/" + S(mine), ada_token_, R"({"project_id":)" + S(two_) + "}").ret(),
            500);
  EXPECT_EQ(FilterCol("name", bobs), "Bobs");
  EXPECT_EQ(FilterCol("project_id", mine), S(one_));

  // Deleting answers the rows removed, once.
  EXPECT_EQ(Call("DELETE", "/api/v2/user/filters/" + S(bobs), ada_token_).msg(), "The data was not found");
  ApiResponse gone = Call("DELETE", "/api/v2/user/filters/" + S(mine), ada_token_);
  ASSERT_EQ(gone.ret(), 200) << gone.body;
  EXPECT_EQ(gone.data(), 1);
  EXPECT_EQ(Call("DELETE", "/api/v2/user/filters/" + S(mine), ada_token_).msg(), "The data was not found");
  // The FilterAdd is bob's filter. The three updates are the rename, the "[]" conditions and the
  // patch without accepted keys, which still raises an event. The refused calls and the second
  // delete add nothing.
  EXPECT_EQ(FilterEvents().Take(),
            (std::vector<std::string>{"FilterAdd", "FilterUpdate", "FilterUpdate", "FilterUpdate", "FilterDelete"}));
}

TEST_F(SavedFilters, AProjectsFiltersAsTheUserMayUseThem) {
  const std::uint64_t own = AddFilter(ada_token_, R"({"name":"Own","project_id":)" + S(one_) + "}");
  AddFilter(ada_token_, R"({"name":"Own elsewhere"})");
  AddFilter(bob_token_, R"({"name":"Shared","project_id":)" + S(one_) + R"(,"share_scope":"project"})");
  AddFilter(bob_token_, R"({"name":"Private","project_id":)" + S(one_) + "}");
  // The share_obj is a comma-separated list of user ids, carol's first and ada's second.
  AddFilter(bob_token_, R"({"name":"Named","project_id":)" + S(one_) + R"(,"share_scope":"uid","share_obj":")" +
                            S(carol_.ID) + "," + S(ada_.ID) + R"("})");
  // Same two users as "Named", but with a space after the comma. With ids 5 and 3 the text is "5,
  // 3": carol's 5 still matches, while ada's entry does not, so the filter shows up for carol and
  // not for ada.
  AddFilter(bob_token_, R"({"name":"Blank","project_id":)" + S(one_) + R"(,"share_scope":"uid","share_obj":")" +
                            S(carol_.ID) + ", " + S(ada_.ID) + R"("})");
  // The weights are written by SQL because an order_weight posted with a new filter is not kept,
  // as the first test shows.
  Sql("UPDATE issue_filter SET order_weight = 3 WHERE name = 'Named'");
  Sql("UPDATE issue_filter SET order_weight = 2 WHERE name = 'Shared'");

  // Shared first (the project's own filters are shared with the project),
  // highest weight first, then her own with their project names.
  const std::size_t system =
      std::stoul(Query("SELECT COUNT(*) FROM issue_filter WHERE user_id = 0 AND project_id = " + S(one_)));
  ApiResponse usable = Get("/api/v2/user/project/filters/" + S(one_), ada_token_);
  ASSERT_EQ(usable.ret(), 200) << usable.body;
  std::vector<std::string> names = Names(usable.data());
  // The three besides the project's own filters are "Named", "Shared" and "Own".
  ASSERT_EQ(names.size(), system + 3) << usable.body;
  EXPECT_EQ(names.back(), "Own");
  EXPECT_EQ(usable.data().as_array().back().at("project_name"), "One");
  // Captures names by reference, so after the vector is reassigned for carol it searches the new
  // list. A name that is absent gives names.size().
  auto at = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  EXPECT_LT(at("Named"), at("Shared"));
  for (const char* absent : {"Private", "Blank", "Own elsewhere"}) EXPECT_EQ(at(absent), names.size()) << absent;
  // Project 0 selects no project: the answer holds ada's own filters, with and without a project,
  // the later one first, and nothing shared.
  EXPECT_EQ(Names(Get("/api/v2/user/project/filters/0", ada_token_).data()),
            (std::vector<std::string>{"Own elsewhere", "Own"}));
  EXPECT_EQ(Get("/api/v2/user/project/filters/abc", ada_token_).msg(), "Invalid parameter");
  // Shared with carol ("Named", "Blank"), but she is no member of the project.
  EXPECT_EQ(Names(Get("/api/v2/user/project/filters/" + S(one_), carol_token_).data()), std::vector<std::string>{});
  // The viewing permission alone is enough for carol to receive the shared filters, on the token
  // she already holds.
  AddMember(carol_, one_, {"PermProjectView"});
  names = Names(Get("/api/v2/user/project/filters/" + S(one_), carol_token_).data());
  // Again three more than the project's own, but a different three: "Named", "Shared" and "Blank".
  // carol has saved no filter herself.
  EXPECT_EQ(names.size(), system + 3);
  for (const char* shared : {"Named", "Shared", "Blank"}) EXPECT_LT(at(shared), names.size()) << shared;
  EXPECT_EQ(at("Private"), names.size());
  (void)own;
}

TEST_F(SavedFilters, TheProjectsFiltersAreChangedWithinTheProject) {
  // ada joins project two here, so that the refusals below stem from a filter not belonging to the
  // path's project, not from a missing membership.
  AddMember(ada_, two_, AllProjectKeys());
  const std::uint64_t own = AddFilter(ada_token_, R"({"name":"Own","project_id":)" + S(one_) + "}");
  const std::uint64_t shared =
      AddFilter(bob_token_, R"({"name":"Shared","project_id":)" + S(one_) + R"(,"share_scope":"project"})");
  const std::uint64_t hidden = AddFilter(bob_token_, R"({"name":"Private","project_id":)" + S(one_) + "}");
  const std::string theirs = Query("SELECT MIN(id) FROM issue_filter WHERE user_id = 0 AND project_id = " + S(two_));
  std::vector<std::uint64_t> system;
  // Highest weight first, with the newer id winning a tie, so system[0] and system[1] are the
  // leading two. Both are used by index later, hence the size check.
  for (const auto& row : tdb_.QueryRows("SELECT id FROM issue_filter WHERE user_id = 0 AND project_id = " + S(one_) +
                                        " ORDER BY order_weight DESC, id DESC"))
    system.push_back(std::stoull(row[0]));
  ASSERT_GE(system.size(), 2u);

  ApiResponse list = Get("/api/v2/project/filters/" + S(one_), ada_token_);
  ASSERT_EQ(list.ret(), 200) << list.body;
  const std::vector<std::string> names = Names(list.data());
  EXPECT_NE(std::find(names.begin(), names.end(), "Shared"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Own"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Private"), names.end());
  EXPECT_EQ(names.size(), system.size() + 2);

  // Reorder: 10000 down from the first posted place; the answer keeps the earlier order.
  const std::string weight = "/api/v2/project/filters/weight/" + S(one_);
  // Three places give 10000, 9999 and 9998. The posted order puts system[1] ahead of system[0],
  // the reverse of where they stood, so the new weights cannot be mistaken for the old order.
  ApiResponse reordered = Call("PUT", weight, ada_token_,
                               R"({"id_arr":[)" + S(system[1]) + "," + S(own) + "," + S(system[0]) + "]}");
  ASSERT_EQ(reordered.ret(), 200) << reordered.body;
  EXPECT_EQ(Names(reordered.data()), names);
  EXPECT_EQ(FilterCol("order_weight", system[1]), "10000");
  EXPECT_EQ(FilterCol("order_weight", own), "9999");
  EXPECT_EQ(FilterCol("order_weight", system[0]), "9998");
  // A repeated id is accepted and takes the weight of its last place: 10000, then 9999, then 9998.
  EXPECT_EQ(Call("PUT", weight, ada_token_, R"({"id_arr":[)" + S(own) + "," + S(own) + "," + S(own) + "]}").ret(), 200);
  EXPECT_EQ(FilterCol("order_weight", own), "9998");
  // The valid id comes first and would get 10000 if entries were applied one at a time. It keeps
  // 9998, so one bad id refuses the whole list. The bad ones are a filter of project two, bob's
  // private one and a negative number.
  for (const std::string& bad : {theirs, S(hidden), std::string("-1")}) {
    EXPECT_EQ(Call("PUT", weight, ada_token_, R"({"id_arr":[)" + S(own) + "," + bad + "]}").ret(), 500) << bad;
  }
  EXPECT_EQ(FilterCol("order_weight", own), "9998");
  EXPECT_EQ(Call("PUT", weight, ada_token_, "{").ret(), 500);
  // The body is JSON whatever its content type.
  ApiResponse plain = Call("PUT", weight, ada_token_, R"({"id_arr":[)" + S(own) + "]}", "text/plain");
  ASSERT_EQ(plain.ret(), 200) << plain.body;
  // Up from 9998, which proves that the text/plain body was read and applied.
  EXPECT_EQ(FilterCol("order_weight", own), "10000");

  // Change: the accepted keys, "filter" into the conditions.
  const std::string path = "/api/v2/project/filters/" + S(one_) + "/";
  // The filter value is JSON text inside a JSON string, hence the escaped quotes. Three keys are
  // sent and two come back, as key is not accepted.
  ApiResponse changed = Call("PATCH", path + S(system[0]), ada_token_,
                             R"({"name":"Renamed","key":"nope","filter":"[{\"name\":\"summary\",\"value\":\"x\"}]"})");
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  EXPECT_EQ(changed.data().as_object().size(), 2u) << changed.body;
  EXPECT_EQ(FilterCol("name", system[0]), "Renamed");
  EXPECT_NE(FilterCol("conditions", system[0]).find("summary"), std::string::npos);
  EXPECT_EQ(Call("PATCH", path + S(system[0]), ada_token_, R"({"filter":"not json"})").ret(), 500);
  // Within its project only: another path project, another project's filter,
  // another user's filter, a move to another project.
  const std::string missing = Call("PATCH", path + "99999", ada_token_, R"({"name":"x"})").body;
  EXPECT_EQ(Call("PATCH", "/api/v2/project/filters/" + S(two_) + "/" + S(system[0]), ada_token_, R"({"name":"x"})").msg(),
            "The data was not found");
  // Her own filter under the wrong project gets a different message from the project's filter just
  // above, so the two cases are checked apart.
  EXPECT_EQ(Call("PATCH", "/api/v2/project/filters/" + S(two_) + "/" + S(own), ada_token_, R"({"name":"x"})").msg(),
            "Invalid parameter");
  EXPECT_EQ(Call("PATCH", path + theirs, ada_token_, R"({"name":"x"})").body, missing);
  // ada sees "Shared" in the project's list, but being able to use another user's filter does not
  // let her change it.
  EXPECT_EQ(Call("PATCH", path + S(shared), ada_token_, R"({"name":"x"})").body, missing);
  // Refused even though ada is now a member of both projects, unlike the move in the first test,
  // where she could not see the target.
  EXPECT_EQ(Call("PATCH", path + S(system[0]), ada_token_, R"({"project_id":)" + S(two_) + "}").ret(), 500);
  EXPECT_EQ(FilterCol("project_id", system[0]), S(one_));
  EXPECT_EQ(FilterCol("name", shared), "Shared");

  // Delete.
  EXPECT_EQ(Call("DELETE", "/api/v2/project/filters/" + S(two_) + "/" + S(system[1]), ada_token_).msg(),
            "The data was not found");
  EXPECT_EQ(Call("DELETE", path + S(shared), ada_token_).body, Call("DELETE", path + "99999", ada_token_).body);
  ApiResponse gone = Call("DELETE", path + S(system[1]), ada_token_);
  ASSERT_EQ(gone.ret(), 200) << gone.body;
  EXPECT_EQ(gone.data(), 1);
  // COUNT(*) returns a row even when the filter is gone, so the deletion can be read as "0".
  EXPECT_EQ(FilterCol("COUNT(*)", system[1]), "0");
}

TEST_F(SavedFilters, TheUsersOwnIssueListsAndJoinedProjects) {
  // Creates the issue as the token's user, who needs access to the project; that is why bob makes
  // the one in project two.
  auto create = [&](std::uint64_t project, const std::string& summary, const std::string& token) {
    ApiResponse r = Post("/api/v2/issue", token,
                         R"({"project_id":)" + S(project) + R"(,"summary":")" + summary + R"(","type_key":"task"})");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.data().at("id").to_number<std::uint64_t>();
  };
  const std::uint64_t a = create(one_, "A", ada_token_), b = create(one_, "B", ada_token_);
  const std::uint64_t hidden = create(two_, "Hidden", bob_token_);
  Sql("UPDATE issue SET assignee_id = " + S(ada_.ID) + " WHERE id IN (" + S(a) + "," + S(b) + ")");
  // ada assists on and follows "A" and "Hidden" but not "B". A list holding just "A" therefore
  // shows both that the relation is required and that the project must be visible to her.
  for (std::uint64_t id : {a, hidden}) {
    Sql("INSERT INTO issue_assistant (issue_id, user_id) VALUES (" + S(id) + ", " + S(ada_.ID) + ")");
    Sql("INSERT INTO issue_follow (issue_id, user_id) VALUES (" + S(id) + ", " + S(ada_.ID) + ")");
  }

  ApiResponse assigned = Get("/api/v2/user/assigned/me/issues", ada_token_);
  ASSERT_EQ(assigned.ret(), 200) << assigned.body;
  EXPECT_EQ(assigned.data().at("total"), 2);
  EXPECT_EQ(assigned.data().at("list").as_array().size(), 2u);
  EXPECT_EQ(Get("/api/v2/user/assigned/me/undone/issues", ada_token_).ret(), 200);
  for (const char* bad : {"/api/v2/user/assigned/me/issues?page=abc", "/api/v2/user/assigned/me/undone/issues?page_size=x",
                          "/api/v2/user/my/assistant/issues?project_id=abc", "/api/v2/user/follow/issues?project_id=abc"}) {
    EXPECT_EQ(Get(bad, ada_token_).msg().find("Invalid parameter"), 0u) << bad;
  }

  // An issue of a project she cannot see is not listed, though she assists on it and follows it.
  auto summaries = [](const boost::json::value& list, bool follows) {
    std::vector<std::string> out;
    // Followed entries carry the issue nested under "issue", while assistant entries are the issue
    // itself.
    for (const auto& i : list.as_array())
      out.emplace_back((follows ? i.at("issue") : i).at("summary").as_string());
    return out;
  };
  EXPECT_EQ(summaries(Get("/api/v2/user/my/assistant/issues", ada_token_).data(), false), std::vector<std::string>{"A"});
  EXPECT_EQ(summaries(Get("/api/v2/user/follow/issues", ada_token_).data(), true), std::vector<std::string>{"A"});
  // Asking for project two by id does not get round the visibility rule.
  EXPECT_EQ(summaries(Get("/api/v2/user/follow/issues?project_id=" + S(two_), ada_token_).data(), true),
            std::vector<std::string>{});
  // bob created "Hidden" and can see it, but creating an issue does not make him a follower.
  EXPECT_EQ(summaries(Get("/api/v2/user/follow/issues", bob_token_).data(), true), std::vector<std::string>{});

  // Joined projects and organisations, in the envelope.
  ApiResponse projects = Get("/api/v2/user/projects", ada_token_);
  ASSERT_EQ(projects.ret(), 200) << projects.body;
  ASSERT_EQ(projects.data().as_array().size(), 1u);
  EXPECT_EQ(projects.data().as_array()[0].at("id"), one_);
  ApiResponse orgs = Get("/api/v2/user/organizations", ada_token_);
  ASSERT_EQ(orgs.ret(), 200) << orgs.body;
  ASSERT_EQ(orgs.data().as_array().size(), 1u);
  EXPECT_EQ(orgs.data().as_array()[0].at("path"), "default");
  // Compared with an empty array, so a user without projects must get a list and not null.
  EXPECT_EQ(Get("/api/v2/user/projects", carol_token_).data(), boost::json::array());
}

}  // namespace
}  // namespace morvane::test
