// The Gantt chart over HTTP: the chart with both settings made at the first
// view, the settings' changes, new issues above and under a row, the moves
// (one transaction each: a cycle is refused whole, and an issue moved into
// another group takes its subtasks along and leaves a parent that stays
// behind), indent and outdent, the dependencies, and the resource list.

#include <gtest/gtest.h>

#include "api/planning_fixture.hpp"

namespace morvane::test {
namespace {

class GanttApi : public PlanningApi {
 protected:
  void SetUp() override {
    PlanningApi::SetUp();
    if (HasFatalFailure()) return;
    s1_ = Sprint(own_, "S1");
    s2_ = Sprint(own_, "S2");
  }
  // An issue of the own project made over HTTP, in the sprint, under the parent.
  std::uint64_t Made(const std::string& summary, std::uint64_t sprint, std::uint64_t master = 0) {
    boost::json::object body{{"project_id", own_}, {"summary", summary}, {"type_key", "task"}, {"sprint_id", sprint}};
    if (master) body["master_id"] = master;
    ApiResponse r = Ada("POST", "/api/v2/issue", body);
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }
  Ids Order(std::uint64_t sprint, std::uint64_t master) {
    return StoredList("SELECT issue_id_arr FROM project_gantt_weight WHERE project_id = " + S(own_) +
                      " AND group_by = 'sprint' AND group_by_id = " + S(sprint) + " AND master_id = " + S(master));
  }
  ApiResponse Move(const char* route, boost::json::object body) {
    body["project_id"] = own_;
    return Ada("PATCH", std::string("/api/v2/gantt/move/") + route, body);
  }
  std::string P() { return "?project_id=" + S(own_); }

  std::uint64_t s1_ = 0, s2_ = 0;
};

TEST_F(GanttApi, TheFirstViewMakesBothSettingsAndListsTheGroups) {
  const std::uint64_t parent = Made("parent", s1_);
  const std::uint64_t child = Made("child", s1_, parent);
  ASSERT_EQ(Ada("PUT", "/api/v2/project/sprints/weight/" + S(own_), {{"id_arr", {s1_, s2_}}}).ret(), 200);

  ApiResponse chart = Ada("GET", "/api/v2/gantt/issues/" + S(own_) + "?range=project&range_sprint_id=" + S(s2_));
  ASSERT_EQ(chart.ret(), 200) << chart.body;
  const auto& data = chart.data().as_object();
  std::vector<std::int64_t> rows;
  for (const auto& row : data.at("list").as_array()) rows.push_back(row.at("id").to_number<std::int64_t>());
  const auto I = [](std::uint64_t id) { return static_cast<std::int64_t>(id); };
  EXPECT_EQ(rows, (std::vector<std::int64_t>{-I(s1_), I(parent), I(child), -I(s2_)}));
  EXPECT_NE(data.at("user_setting").at("id"), 0);
  EXPECT_EQ(data.at("user_setting").at("group_by"), "sprint");
  EXPECT_EQ(data.at("user_setting").at("range_sprint_id"), 0);  // the range is the project
  EXPECT_EQ(data.at("setting").at("is_display_backlog"), 2);
  EXPECT_EQ(data.at("setting").at("working_unit"), "hour");

  ApiResponse user = Ada("GET", "/api/v2/gantt/user/setting" + P());
  EXPECT_EQ(user.data().at("id"), data.at("user_setting").at("id"));
  ApiResponse resources = Ada("GET", "/api/v2/gantt/resources/" + S(own_));
  ASSERT_EQ(resources.ret(), 200) << resources.body;
  EXPECT_EQ(resources.data(), boost::json::array());
}

TEST_F(GanttApi, SettingsChangeOnlyTheKeysThatApplyAndAreNotCleared) {
  const std::string route = "/api/v2/gantt/setting/" + S(own_);
  // A project without a setting gets one with its defaults, then the change.
  ApiResponse changed = Ada("PATCH", route, {{"currency", "eur"}, {"is_valid_date", 2}, {"fee_per_unit", 0}});
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  EXPECT_EQ(changed.msg(), "Success");
  ApiResponse setting = Ada("GET", "/api/v2/gantt/setting" + P());
  EXPECT_EQ(setting.data().at("currency"), "eur");
  EXPECT_EQ(setting.data().at("is_valid_date"), 1);
  EXPECT_EQ(setting.data().at("working_unit"), "hour");
  ASSERT_EQ(Ada("PATCH", "/api/v2/gantt/setting" + P(), {{"holidays", {"2024-05-01"}}, {"fee_per_unit", 30}}).ret(),
            200);
  setting = Ada("GET", "/api/v2/gantt/setting" + P());
  EXPECT_EQ(setting.data().at("holidays"), (boost::json::array{"2024-05-01"}));
  EXPECT_EQ(setting.data().at("fee_per_unit"), 30);
  EXPECT_EQ(Ada("PATCH", route, boost::json::object()).data(), boost::json::object());
  EXPECT_EQ(Call("PATCH", route, ada_token_, "{").msg().rfind("Invalid parameter", 0), 0u);
}

TEST_F(GanttApi, NewIssuesGoAboveOrUnderTheirBase) {
  const std::uint64_t base = Made("base", s1_);
  const std::uint64_t child = Made("child", s1_, base);
  const boost::json::object body{{"project_id", own_}, {"summary", "new"}, {"type_key", "task"}};

  ApiResponse above = Ada("POST", "/api/v2/gantt/issue/above/" + S(base), body);
  ASSERT_EQ(above.ret(), 200) << above.body;
  const std::uint64_t first = above.data().at("id").to_number<std::uint64_t>();
  EXPECT_EQ(Field("issue", "sprint_id", first), S(s1_));
  EXPECT_EQ(Field("issue", "master_id", first), "0");
  EXPECT_EQ(Order(s1_, 0), (Ids{first, base}));

  // Under the base with its first child right below: the base's first child.
  ApiResponse under = Ada("POST", "/api/v2/gantt/issue/under/" + S(base) + "/" + S(child), body);
  ASSERT_EQ(under.ret(), 200) << under.body;
  const std::uint64_t second = under.data().at("id").to_number<std::uint64_t>();
  EXPECT_EQ(Field("issue", "master_id", second), S(base));
  EXPECT_EQ(Order(s1_, base), (Ids{second, child}));
  // With nothing below: the base's next sibling.
  ApiResponse next = Ada("POST", "/api/v2/gantt/issue/under/" + S(base) + "/0", body);
  const std::uint64_t third = next.data().at("id").to_number<std::uint64_t>();
  EXPECT_EQ(Order(s1_, 0), (Ids{first, base, third}));

  // A base of another project, and a body of another project.
  const std::uint64_t theirs = Issue(other_, "theirs");
  EXPECT_EQ(Ada("POST", "/api/v2/gantt/issue/above/" + S(theirs), body).msg(), "The data was not found:record not found");
  EXPECT_EQ(Ada("POST", "/api/v2/gantt/issue/under/" + S(base) + "/" + S(theirs), body).msg(),
            "The data was not found,under_id record not found");
  boost::json::object elsewhere = body;
  elsewhere["project_id"] = other_;
  EXPECT_EQ(Ada("POST", "/api/v2/gantt/issue/above/" + S(base) + P(), elsewhere).status, 401);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue WHERE project_id = " + S(other_)), "1");
}

TEST_F(GanttApi, MovesKeepParentsBeforeChildrenAndRefuseCycles) {
  const std::uint64_t p = Made("P", s1_);
  const std::uint64_t a = Made("A", s1_, p);
  const std::uint64_t b = Made("B", s1_, p);
  const std::uint64_t b1 = Made("B1", s1_, b);
  const std::uint64_t q = Made("Q", s1_);

  // Between two siblings: only the order changes.
  ASSERT_EQ(Move("to", {{"id", b}, {"target_above_id", 0}, {"target_under_id", a}}).ret(), 200);
  EXPECT_EQ(Order(s1_, p), (Ids{b, a}));
  EXPECT_EQ(Field("issue", "master_id", b), S(p));

  // P dropped below its own subtask B: refused, and nothing is written.
  ApiResponse cycle = Move("down", {{"id", p}, {"target_above_id", b}, {"target_under_id", b1}});
  EXPECT_EQ(cycle.msg(), "Invalid parameter");
  EXPECT_EQ(Field("issue", "master_id", p), "0");
  EXPECT_EQ(Field("issue", "master_id", b), S(p));
  EXPECT_EQ(Order(s1_, p), (Ids{b, a}));

  // B into another sprint: its subtask goes along, and it leaves P, which
  // stays in the first sprint.
  ASSERT_EQ(Move("up", {{"id", b}, {"target_group_id", s2_}}).ret(), 200);
  EXPECT_EQ(Field("issue", "sprint_id", b), S(s2_));
  EXPECT_EQ(Field("issue", "sprint_id", b1), S(s2_));
  EXPECT_EQ(Field("issue", "master_id", b), "0");
  EXPECT_EQ(Field("issue", "master_id", b1), S(b));
  EXPECT_EQ(Field("issue", "have_children", p), "1");
  EXPECT_EQ(Order(s1_, p), (Ids{a}));
  EXPECT_EQ(Order(s2_, 0), (Ids{b}));

  // Indent A under Q, then outdent it again, right after Q.
  ASSERT_EQ(Move("right", {{"prev_id", q}, {"above_same_level_id_arr", {q}}, {"id", a}}).ret(), 200);
  EXPECT_EQ(Field("issue", "master_id", a), S(q));
  EXPECT_EQ(Field("issue", "have_children", q), "1");
  EXPECT_EQ(Move("left", {{"prev_id", 0}, {"id", a}}).msg(), "Invalid parameter PrevID is empty");
  ASSERT_EQ(Move("left", {{"prev_id", q}, {"id", a}}).ret(), 200);
  EXPECT_EQ(Field("issue", "master_id", a), "0");
  EXPECT_EQ(Field("issue", "have_children", q), "0");
  // Nothing to indent under: nothing changes.
  EXPECT_EQ(Move("right", {{"prev_id", q}, {"above_same_level_id_arr", boost::json::array()}, {"id", a}}).ret(), 200);
  EXPECT_EQ(Field("issue", "master_id", a), "0");

  const std::uint64_t theirs = Issue(other_, "theirs");
  EXPECT_EQ(Move("to", {{"id", a}, {"target_above_id", theirs}}).msg(), "The data was not found");
  EXPECT_EQ(Move("to", {{"id", a}, {"target_group_id", Sprint(other_, "T")}}).msg(), "The data was not found");
  EXPECT_EQ(Field("issue", "sprint_id", a), S(s1_));
}

TEST_F(GanttApi, DependenciesAreSetAndClearedWithTheirEvent) {
  const std::uint64_t issue = Made("issue", s1_);
  const std::uint64_t before = Made("before", s1_);
  ApiResponse set = Ada("PUT", "/api/v2/gantt/issue/depends",
                        {{"project_id", own_}, {"id", issue}, {"depend_id_arr", {before}}});
  ASSERT_EQ(set.ret(), 200) << set.body;
  EXPECT_EQ(set.data().at("depend_id_arr"), (boost::json::array{before}));
  EXPECT_EQ(Ada("PUT", "/api/v2/gantt/issue/depends",
                {{"project_id", own_}, {"id", issue}, {"depend_id_arr", {Issue(other_, "theirs")}}})
                .msg(),
            "The data was not found");
  ApiResponse cleared = Ada("DELETE", "/api/v2/gantt/remove/depends/" + S(issue) + P());
  ASSERT_EQ(cleared.ret(), 200) << cleared.body;
  EXPECT_EQ(cleared.data().at("depend_id_arr"), boost::json::array());
  EXPECT_EQ(Field("issue", "depend_id_arr", issue), "[]");
  EXPECT_EQ(Ada("DELETE", "/api/v2/gantt/remove/depends/0" + P()).msg(), "Invalid parameter");
}

}  // namespace
}  // namespace morvane::test
