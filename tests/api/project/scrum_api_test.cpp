// The sprints of a project and the Scrum lists over HTTP: the sprint
// dictionary with its name check, reorder and cache reload; the backlog, the
// closed list and a sprint's issues; the joins, which make their order row
// in the same transaction as the change; the reorders, also at the same
// moment from several clients.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "api/planning_fixture.hpp"
#include "service/shared/project_cache.hpp"
#include "support/http_client.hpp"

namespace morvane::test {
namespace {

// Adds short ways to look at sprint and order data from three sides: the endpoints, the stored
// order rows and the cached project dictionary. The tests change data over HTTP and then compare
// these views, so a change that reaches the table but not the cache, or the issue but not its
// order row, shows up.
class ScrumApi : public PlanningApi {
 protected:
  std::string Sprints(std::uint64_t project) { return "/api/v2/project/sprints/" + S(project); }
  // Reads the stored order straight from the table. The condition goes into the SQL as written, so
  // the caller has to narrow it to the one row it means.
  Ids OrderRow(const std::string& table, const std::string& where) {
    return StoredList("SELECT issue_id_arr FROM " + table + " WHERE " + where);
  }
  // Asks the service for the dictionary instead of the sprint endpoint. The ids keep the
  // dictionary's order, so a comparison checks the sorting too, and a dictionary without sprints
  // gives an empty list.
  Ids CachedSprints(std::uint64_t project) {
    response::ProjectDictArr dict;
    EXPECT_FALSE(service::GetProjectDict(project, dict));
    Ids ids;
    if (dict.Sprints)
      for (const auto& s : *dict.Sprints) ids.push_back(s.ID);
    return ids;
  }
};

// Walks one sprint through create, read, change, name check and delete. At each step a sprint of
// other_ is tried through own_'s path, and its row is read at the end to see that it is still
// there.
TEST_F(ScrumApi, SprintsAreCreatedChangedAndDeletedInTheirProject) {
  const std::uint64_t one = Sprint(own_, "One");
  EXPECT_EQ(CachedSprints(own_), (Ids{one}));
  const std::uint64_t theirs = Sprint(other_, "Theirs");

  // Refusals of a create: another project in the body, a taken name, no name.
  EXPECT_EQ(Ada("POST", Sprints(own_), {{"name", "X"}, {"project_id", other_}}).msg(),
            "You are not signed in or your session has expired");
  // The body names own_ this time, so the request gets past the project check and fails on the
  // name.
  EXPECT_EQ(Ada("POST", Sprints(own_), {{"name", "One"}, {"project_id", own_}}).msg(), "The name already exists");
  EXPECT_EQ(Ada("POST", Sprints(own_), {{"project_id", own_}}).ret(), 104);

  ApiResponse list = Ada("GET", Sprints(own_));
  ASSERT_EQ(list.ret(), 200) << list.body;
  // One id only: the refused creates left no row behind, and the other project's sprint is not
  // listed.
  EXPECT_EQ(IdsOf(list.data()), (Ids{one}));
  ApiResponse got = Ada("GET", Sprints(own_) + "/" + S(one));
  EXPECT_EQ(got.data().at("name"), "One");
  // Still the default; a listing with order_by changes it, as the test of the lists shows.
  EXPECT_EQ(got.data().at("order_field"), "id");
  EXPECT_EQ(Ada("GET", Sprints(own_) + "/" + S(theirs)).msg(), "Server error");
  // Zero is turned away as a parameter, with a different message from an id that exists in another
  // project.
  EXPECT_EQ(Ada("GET", Sprints(own_) + "/0").msg(), "Invalid parameter");

  // A change answers its keys and the id; other keys are dropped.
  ApiResponse changed = Ada("PATCH", Sprints(own_) + "/" + S(one),
                            {{"name", "One"}, {"target", "ship it"}, {"project_id", other_}});
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  // The name sent is the one the sprint already has, and that does not count as taken. project_id
  // is missing from the answer, and the column read below still names own_.
  EXPECT_EQ(changed.data(), (boost::json::value{{"name", "One"}, {"target", "ship it"}, {"id", one}}));
  EXPECT_EQ(Field("project_sprint", "target", one), "ship it");
  EXPECT_EQ(Field("project_sprint", "project_id", one), S(own_));
  // When no known key is left, the answer is an empty object without even the id.
  EXPECT_EQ(Ada("PATCH", Sprints(own_) + "/" + S(one), {{"nothing", 1}}).data(), boost::json::object());
  const std::uint64_t two = Sprint(own_, "Two");
  // Here the name belongs to a different sprint of the project, unlike the change above that
  // repeated its own.
  EXPECT_EQ(Ada("PATCH", Sprints(own_) + "/" + S(two), {{"name", "One"}}).msg(), "The name already exists");
  EXPECT_EQ(Ada("PATCH", Sprints(own_) + "/" + S(theirs), {{"name", "Mine"}}).msg(),
            "Server error: record not found");
  EXPECT_EQ(Field("project_sprint", "name", theirs), "Theirs");

  // The name check looks in the request's project only.
  EXPECT_EQ(Ada("GET", "/api/v2/project/sprints/exist/" + S(own_) + "/Two").data(), true);
  // The name exists, but in other_, so it is still free here.
  EXPECT_EQ(Ada("GET", "/api/v2/project/sprints/exist/" + S(own_) + "/Theirs").data(), false);

  ApiResponse gone = Ada("DELETE", Sprints(own_) + "/" + S(two));
  EXPECT_EQ(gone.ret(), 200);
  EXPECT_EQ(gone.msg(), "ok");
  // The deleted sprint must be gone from the cached dictionary as well, not just from the table.
  EXPECT_EQ(CachedSprints(own_), (Ids{one}));
  // A second delete is not a silent success, and it answers just like the delete of another
  // project's sprint on the next line.
  EXPECT_EQ(Ada("DELETE", Sprints(own_) + "/" + S(two)).msg(), "The data was not found");
  EXPECT_EQ(Ada("DELETE", Sprints(own_) + "/" + S(theirs)).msg(), "The data was not found");
  EXPECT_EQ(Field("project_sprint", "id", theirs), S(theirs));
}

// Weights count down from 10000 by one and the list sorts by them from high to low. Sending {c, a}
// gives c 10000 and a 9999, and b, which was not sent, gets 9998.
TEST_F(ScrumApi, AReorderNumbersTheWholeListAndTakesOnlyItsRows) {
  const std::uint64_t a = Sprint(own_, "A"), b = Sprint(own_, "B"), c = Sprint(own_, "C");
  const std::uint64_t theirs = Sprint(other_, "Theirs");
  const std::string weights = "/api/v2/project/sprints/weight/" + S(own_);
  auto weight = [&](std::uint64_t id) { return Field("project_sprint", "order_weight", id); };

  EXPECT_EQ(Ada("PUT", weights, {{"id_arr", {c, a}}}).ret(), 200);
  // The listed ones first; the one left out follows, so no two share a weight.
  EXPECT_EQ(weight(c), "10000");
  EXPECT_EQ(weight(a), "9999");
  EXPECT_EQ(weight(b), "9998");
  EXPECT_EQ(IdsOf(Ada("GET", Sprints(own_)).data()), (Ids{c, a, b}));
  // The reorder has to reach the cached dictionary too, in the same order as the list.
  EXPECT_EQ(CachedSprints(own_), (Ids{c, a, b}));

  // The first body mixes an own sprint with a foreign one and is refused as a whole; the second is
  // not a list at all.
  for (const boost::json::value& body : {boost::json::value{{"id_arr", {b, theirs}}}, boost::json::value{{"id_arr", "x"}}}) {
    ApiResponse refused = Ada("PUT", weights, body);
    // rfind with position 0 tests for a prefix, so the message may go on with details.
    EXPECT_EQ(refused.msg().rfind("Invalid parameter", 0), 0u) << refused.body;
  }
  // Had the first body been applied in part, b would be at 10000 now.
  EXPECT_EQ(weight(b), "9998");
  EXPECT_EQ(weight(theirs), "0");
  // An empty list is accepted, in contrast to a value that is no list.
  EXPECT_EQ(Ada("PUT", weights, {{"id_arr", boost::json::array()}}).ret(), 200);
}

// The issues are created in the order open, planned, done, closed, so newest first means the
// reverse. Their summaries start with other letters, which lets an order by summary differ from
// one by id.
TEST_F(ScrumApi, ListsHoldTheProjectsIssuesInTheirOrder) {
  const std::uint64_t sprint = Sprint(own_, "S");
  const std::uint64_t open = Issue(own_, "b open");
  const std::uint64_t planned = Issue(own_, "c planned", "todo", sprint);
  const std::uint64_t done = Issue(own_, "a done", "close", sprint);
  const std::uint64_t closed = Issue(own_, "closed", "close");
  Issue(other_, "theirs");
  // An issue of another project that names the sprint is not listed in it.
  Issue(other_, "theirs in the sprint", "todo", sprint);

  // Being in a sprint or being closed each keeps an issue out of the backlog, so only one of the
  // four is left.
  EXPECT_EQ(IdsOf(Ada("GET", "/api/v2/project/backlog/issues/" + S(own_)).data()), (Ids{open}));
  // The closed list takes closed issues whether or not they are in a sprint.
  EXPECT_EQ(IdsOf(Ada("GET", "/api/v2/project/closed/issues/" + S(own_)).data()), (Ids{closed, done}));
  const std::string sprint_list = "/api/v2/project/sprints/issues/" + S(own_) + "/" + S(sprint);
  EXPECT_EQ(IdsOf(Ada("GET", sprint_list).data()), (Ids{done, planned}));
  // Ascending by summary happens to match newest first, since "a done" is also the later issue.
  // The descending request on the next line is the one that tells the two orders apart.
  EXPECT_EQ(IdsOf(Ada("GET", sprint_list + "?order_by=summary&sort=asc").data()), (Ids{done, planned}));
  EXPECT_EQ(IdsOf(Ada("GET", sprint_list + "?order_by=summary&sort=desc").data()), (Ids{planned, done}));
  // The GET has a side effect: it stores the requested order on the sprint's row.
  EXPECT_EQ(Field("project_sprint", "order_field", sprint), "summary");
  EXPECT_EQ(Field("project_sprint", "sort", sprint), "desc");
  // An order naming no column lists newest first and is remembered as such.
  EXPECT_EQ(IdsOf(Ada("GET", sprint_list + "?order_by=nope%3B&sort=up").data()), (Ids{done, planned}));
  EXPECT_EQ(Field("project_sprint", "order_field", sprint), "id");

  const std::uint64_t theirs = Sprint(other_, "Theirs");
  EXPECT_EQ(Ada("GET", "/api/v2/project/sprints/issues/" + S(own_) + "/" + S(theirs)).msg(), "Invalid parameter");
}

// Checks after each join both the issue's own columns and the order row of the list it went to.
// The backlog, the closed list and the sprints each keep their order in a table of their own.
TEST_F(ScrumApi, JoinsChangeTheIssueAndItsOrderRowTogether) {
  const std::uint64_t sprint = Sprint(own_, "S");
  const std::uint64_t closed = Issue(own_, "closed", "close", sprint);
  const std::uint64_t open = Issue(own_, "open");
  const std::uint64_t theirs = Issue(other_, "theirs");
  const std::string own = S(own_);

  // No order row exists yet: the join makes it.
  ASSERT_EQ(Ada("POST", "/api/v2/project/backlog/issues/" + own + "/" + S(closed)).ret(), 200);
  // A closed issue is reopened and taken out of its sprint, because the backlog lists neither
  // closed issues nor those in a sprint.
  EXPECT_EQ(Field("issue", "status_key", closed), "pending");
  EXPECT_EQ(Field("issue", "sprint_id", closed), "0");
  EXPECT_EQ(OrderRow("project_backlog_weight", "project_id = " + own), (Ids{closed}));
  ASSERT_EQ(Ada("POST", "/api/v2/project/backlog/issues/" + own + "/" + S(open)).ret(), 200);
  ASSERT_EQ(Ada("POST", "/api/v2/project/backlog/issues/" + own + "/" + S(closed)).ret(), 200);
  // A join puts the issue at the end, and joining again moves it instead of adding it twice:
  // {closed}, then {closed, open}, then {open, closed}.
  EXPECT_EQ(OrderRow("project_backlog_weight", "project_id = " + own), (Ids{open, closed}));

  ASSERT_EQ(Ada("POST", "/api/v2/project/closed/issues/" + own + "/" + S(open)).ret(), 200);
  EXPECT_EQ(Field("issue", "status_key", open), "close");
  EXPECT_EQ(OrderRow("project_close_weight", "project_id = " + own), (Ids{open}));

  ASSERT_EQ(Ada("POST", "/api/v2/project/sprints/issues/" + own + "/" + S(sprint) + "/" + S(open)).ret(), 200);
  EXPECT_EQ(Field("issue", "sprint_id", open), S(sprint));
  // Joining a sprint leaves the status alone, unlike joining the backlog.
  EXPECT_EQ(Field("issue", "status_key", open), "close");
  // The row is kept under the sprint's column order, here id descending. The column is quoted
  // because ORDER is a reserved word.
  EXPECT_EQ(OrderRow("project_sprint_weight", "sprint_id = " + S(sprint) + " AND `order` = 'id-desc'"), (Ids{open}));

  // Another project's issue, a missing one and no number.
  EXPECT_EQ(Ada("POST", "/api/v2/project/backlog/issues/" + own + "/" + S(theirs)).msg(), "The data was not found");
  EXPECT_EQ(Ada("POST", "/api/v2/project/closed/issues/" + own + "/0").msg(), "Invalid parameter");
  EXPECT_EQ(Field("issue", "status_key", theirs), "todo");
  // A refused join must not leave an order row behind for the other project.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_close_weight WHERE project_id = " + S(other_)), "0");
}

TEST_F(ScrumApi, ReordersPlaceTheIssueBetweenItsNeighbours) {
  const std::string own = S(own_);
  Ids issues;
  for (const char* s : {"a", "b", "c"}) {
    issues.push_back(Issue(own_, s));
    // Each join appends, so the starting order is a, b, c.
    ASSERT_EQ(Ada("POST", "/api/v2/project/backlog/issues/" + own + "/" + S(issues.back())).ret(), 200);
  }
  const std::string backlog = "/api/v2/project/backlog/issues/" + own + "/1";
  // A zero for prev or next stands for no neighbour on that side.
  auto move = [&](std::uint64_t id, std::uint64_t prev, std::uint64_t next) {
    return Ada("PATCH", backlog, {{"project_id", own_}, {"id", id}, {"prev_id", prev}, {"next_id", next}});
  };
  EXPECT_EQ(move(issues[2], 0, issues[1]).ret(), 200);  // to the front
  // From {a, b, c} to {c, a, b}: with no previous issue c goes to the very front, although the
  // request named b as the next one.
  EXPECT_EQ(OrderRow("project_backlog_weight", "project_id = " + own), (Ids{issues[2], issues[0], issues[1]}));
  EXPECT_EQ(move(issues[2], issues[0], issues[1]).ret(), 200);  // between a and b
  // c leaves the front and lands right after a, giving {a, c, b}.
  EXPECT_EQ(OrderRow("project_backlog_weight", "project_id = " + own), (Ids{issues[0], issues[2], issues[1]}));
  EXPECT_EQ(move(issues[0], issues[1], 0).ret(), 200);  // to the end
  // a follows b, which was last, giving {c, b, a}.
  EXPECT_EQ(OrderRow("project_backlog_weight", "project_id = " + own), (Ids{issues[2], issues[1], issues[0]}));

  // A neighbour of another project, and a body that does not bind.
  EXPECT_EQ(move(issues[0], Issue(other_, "theirs"), 0).msg(), "The data was not found");
  // The body is written as raw text to send a string where the id must be a number.
  EXPECT_EQ(Call("PATCH", backlog, ada_token_, R"({"project_id":)" + own + R"(,"id":"x"})").msg().rfind(
                "Invalid parameter", 0),
            0u);
  // Neither refused request may have touched the order.
  EXPECT_EQ(OrderRow("project_backlog_weight", "project_id = " + own), (Ids{issues[2], issues[1], issues[0]}));

  // A sprint's order is kept per column order; no row is there before the first move.
  const std::uint64_t sprint = Sprint(own_, "S");
  const std::uint64_t in_sprint = Issue(own_, "in sprint", "todo", sprint);
  // This path carries no ids, so the project and sprint come from the body. An issue alone in its
  // sprint has no neighbours, hence both zeros.
  EXPECT_EQ(Ada("PATCH", "/api/v2/project/sprint/issues/order/weight",
                {{"project_id", own_}, {"sprint_id", sprint}, {"id", in_sprint}, {"prev_id", 0}, {"next_id", 0}})
                .ret(),
            200);
  EXPECT_EQ(OrderRow("project_sprint_weight", "sprint_id = " + S(sprint)), (Ids{in_sprint}));
  // The sprint belongs to other_, and own_ in the body does not make up for that.
  EXPECT_EQ(Ada("PATCH", "/api/v2/project/sprint/issues/order/weight",
                {{"project_id", own_}, {"sprint_id", Sprint(other_, "T")}, {"id", in_sprint}})
                .msg(),
            "The data was not found");
}

// Eight clients send ten moves each against one order row that does not exist at the start. A lost
// update would drop an issue from the list, and two clients creating the row at once could leave
// two.
TEST_F(ScrumApi, ReordersAtTheSameMomentLoseNoIssue) {
  const std::string own = S(own_);
  Ids issues;
  for (int i = 0; i < 8; ++i) issues.push_back(Issue(own_, "issue " + std::to_string(i)));
  // Every client moves its own issue to the front and the back, many times,
  // on a list that no row holds yet.
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < issues.size(); ++i) {
    // i is captured by value because the loop changes it while the threads run. The other locals
    // are captured by reference, which holds because the threads are joined before the test ends.
    clients.emplace_back([&, i] {
      webtest::HttpClient client(port());
      for (int round = 0; round < 10; ++round) {
        // Even rounds name no previous issue, and odd rounds name issues[0], which for the first
        // client is the issue being moved.
        boost::json::object body{{"project_id", own_}, {"id", issues[i]}, {"prev_id", round % 2 ? issues[0] : 0},
                                 {"next_id", 0}};
        client.Send("PATCH", "/api/v2/project/backlog/issues/" + own + "/1",
                    {{"x-jwt", ada_token_}, {"Content-Type", "application/json"}}, Json(body));
      }
    });
  }
  // The stored row is read only after the last client has finished.
  for (auto& t : clients) t.join();
  Ids stored = OrderRow("project_backlog_weight", "project_id = " + own);
  // The final order depends on timing, so only the content is compared. issues is already
  // ascending because its ids were handed out in turn, and equality rules out both a missing and a
  // repeated id.
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, issues);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_backlog_weight WHERE project_id = " + own), "1");
}

}  // namespace
}  // namespace morvane::test
