// A project's automation over HTTP: rules and the triggers under them, which
// the event side sees at once; the trigger log; scheduled jobs with their
// schedules kept in their own columns, and their run logs; the project's
// notification scheme.

#include <gtest/gtest.h>

#include <date/tz.h>

#include <functional>
#include <memory>
#include <set>

#include <chrono>
#include <thread>

#include "api/planning_fixture.hpp"
#include "event/event.hpp"
#include "records/event.hpp"
#include "service/automation/project_jobs.hpp"
#include "service/automation/project_rules.hpp"
#include "service/shared/change_feed.hpp"
#include "support/api/event_recorder.hpp"
#include "support/api/second_server.hpp"
#include "support/fake_http.hpp"
#include "utils/datetime.hpp"

namespace morvane::test {
namespace {

// Drives the automation endpoints over HTTP and compares the answers with rows read back by SQL.
// Ada acts in the project own_ and bob owns the neighbouring other_, so most tests set up a rule,
// job or log row on both sides and check that ada's request leaves bob's alone. The Add helpers
// create through the API and hand back the new id, which the tests then use in paths and in Count.
// Effects outside HTTP are checked by calling the event and job services directly. The derived
// fixture below adds a running scheduler and a second server on the same database.
class AutomationApi : public PlanningApi {
 protected:
  std::string Rules(std::uint64_t project) { return "/api/v2/project/rules/" + S(project); }
  // Takes one numeric id, so tests that send a comma-separated list or a malformed id build that
  // path by hand.
  std::string Rule(std::uint64_t project, std::uint64_t id) { return "/api/v2/project/rule/" + S(project) + "/" + S(id); }
  std::string Triggers(std::uint64_t project, std::uint64_t rule) {
    return "/api/v2/project/trigger/" + S(project) + "/" + S(rule);
  }
  // The same path serves the list and the create; a single job, or a comma-separated list to
  // delete, is reached by appending "/" and the ids.
  std::string Jobs(std::uint64_t project) { return "/api/v2/project/autorun/" + S(project); }

  // Posts as ada for own_ and as bob for any other project, so a third project would need bob's
  // access to it. The project id goes into both the path and the body, because a create whose two
  // ids differ is refused. On failure the test is marked failed but goes on, with 0 as the id.
  std::uint64_t AddRule(std::uint64_t project, const std::string& name) {
    ApiResponse r = As(project == own_ ? ada_token_ : bob_token_, "POST", Rules(project),
                       boost::json::object{{"project_id", project}, {"name", name}});
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }
  // The body carries no project_id here: project and rule come from the path alone.
  std::uint64_t AddTrigger(std::uint64_t project, std::uint64_t rule, boost::json::object body) {
    ApiResponse r = As(project == own_ ? ada_token_ : bob_token_, "POST", Triggers(project, rule), body);
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }
  // The body is taken by value so that the project id and a default name can be filled in without
  // touching the caller's object. The default "job" is also what the run test expects in the log's
  // autorun_name.
  std::uint64_t AddJob(std::uint64_t project, boost::json::object body) {
    body["project_id"] = project;
    if (!body.contains("name")) body["name"] = "job";
    ApiResponse r = As(project == own_ ? ada_token_ : bob_token_, "POST", Jobs(project), body);
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }
  // Answers the count as text, as Query does, which is why callers compare with "0" or "2". The
  // condition is pasted into the statement unchanged.
  std::string Count(const std::string& table, const std::string& where) {
    return Query("SELECT COUNT(*) FROM `" + table + "` WHERE " + where);
  }
};

TEST_F(AutomationApi, RulesAreCreatedChangedAndDeletedInTheirProject) {
  // The recorder is emptied before the first request, so that the later comparisons of whole event
  // lists hold just the deletions made by this test.
  auto& events = EventRecorder<event::ProjectRuleDeletePayload>::For({"ProjectRuleDelete"});
  events.Take();
  // A new rule is on, made and last changed by its creator, and listed at once.
  ApiResponse added = Ada("POST", Rules(own_), {{"project_id", own_}, {"name", "Triage"}, {"description", "d"}});
  ASSERT_EQ(added.ret(), 200) << added.body;
  const std::uint64_t triage = added.data().at("id").to_number<std::uint64_t>();
  EXPECT_EQ(added.data().at("enable"), 1);
  EXPECT_EQ(added.data().at("create_by_id"), ada_.ID);
  EXPECT_EQ(added.data().at("modifier_id"), ada_.ID);
  ApiResponse list = Ada("GET", Rules(own_));
  ASSERT_EQ(list.ret(), 200) << list.body;
  // The checks inside the loop run only for the new rule; without this flag a list that lacks the
  // rule would skip them all and still pass.
  bool listed = false;
  for (const auto& r : list.data().as_array()) {
    if (r.at("id") != triage) continue;
    listed = true;
    EXPECT_EQ(r.at("triggers"), boost::json::array());
    EXPECT_EQ(r.at("modifier_user").at("id"), ada_.ID);
    EXPECT_EQ(r.at("modifier_user").at("password"), "") << "ada's digest is stored, never answered";
    EXPECT_NE(r.at("create_time_text"), "");
  }
  EXPECT_TRUE(listed) << list.body;

  // Refusals of a create.
  EXPECT_EQ(Ada("POST", Rules(own_), {{"project_id", other_}, {"name", "X"}}).msg(),
            "You are not signed in or your session has expired");
  // A missing name answers code 104, unlike the mismatched project above, which is refused with a
  // message about the session.
  EXPECT_EQ(Ada("POST", Rules(own_), {{"project_id", own_}}).ret(), 104);

  // A change answers the written keys, the modifier and the id.
  ApiResponse off = Ada("PATCH", Rule(own_, triage), {{"enable", 2}, {"created_at", 5}});
  ASSERT_EQ(off.ret(), 200) << off.body;
  // The whole object is compared, which also shows that created_at, sent in the same request, was
  // dropped and not answered as written.
  EXPECT_EQ(off.data(), (boost::json::value{{"enable", 2}, {"modifier_id", ada_.ID}, {"id", triage}}));
  EXPECT_EQ(Field("project_rule", "enable", triage), "2");
  // With no writable key left in the body the answer is an empty object, without even the
  // modifier_id and id that a real change adds.
  EXPECT_EQ(Ada("PATCH", Rule(own_, triage), {{"nothing", 1}}).data(), boost::json::object());
  EXPECT_EQ(Ada("PATCH", Rule(own_, triage), {{"enable", 0}}).msg(), "Invalid parameter:enable must be 1 or 2");
  EXPECT_EQ(Ada("PATCH", Rule(own_, triage), {{"name", "X"}, {"project_id", other_}}).msg(),
            "You are not signed in or your session has expired");
  EXPECT_EQ(Ada("PATCH", Rule(own_, triage), {{"name", std::string(41, 'n')}}).ret(), 500);
  // Read after both refused changes, the one naming another project and the one with a
  // 41-character name, so it shows that neither reached the row.
  EXPECT_EQ(Field("project_rule", "name", triage), "Triage");

  // Another project's rule is not there for this project.
  const std::uint64_t theirs = AddRule(other_, "Theirs");
  EXPECT_EQ(Ada("GET", Rule(own_, theirs)).msg(), "Server error");
  ApiResponse one = Ada("GET", Rule(own_, triage));
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("name"), "Triage");

  // Deleting: a list with a part that is no id, or with another project's
  // rule, deletes nothing; the rules go with their triggers, not their logs.
  const std::uint64_t second = AddRule(own_, "Second");
  const std::uint64_t t1 = AddTrigger(own_, triage, {{"name", "t1"}, {"trigger_events", "IssueAdd"}});
  AddTrigger(own_, second, {{"name", "t2"}, {"trigger_events", "IssueAdd"}});
  // A log row is put in by hand for t1, so that the deletion below has something to leave behind.
  Sql("INSERT INTO project_trigger_log (project_id, trigger_id, trigger_name, action, status, timeout, err_msg) "
      "VALUES (" + S(own_) + ", " + S(t1) + ", 't1', '', 3, 0, '')");
  const std::string both = S(triage) + "," + S(second);
  // The path ends in "0abc": a part that begins with a digit is still no id, so a parser that
  // stops at the first letter would not do.
  EXPECT_EQ(Ada("DELETE", Rule(own_, 0) + "abc").ret(), 500);
  // The bad part stands between two valid ids. Both rules must still be there afterwards, so the
  // list has to be checked in full before the first row is deleted.
  EXPECT_EQ(Ada("DELETE", "/api/v2/project/rule/" + S(own_) + "/" + S(triage) + ",abc," + S(second)).msg(),
            "Invalid parameter:not an id: abc");
  EXPECT_EQ(Ada("DELETE", "/api/v2/project/rule/" + S(own_) + "/" + both + "," + S(theirs)).msg(),
            "The data was not found");
  EXPECT_EQ(Count("project_rule", "id IN (" + both + ")"), "2");
  // A refused deletion must announce nothing either, since listeners would otherwise act on rules
  // that still exist.
  EXPECT_EQ(events.Take(), std::vector<std::string>{});

  ApiResponse gone = Ada("DELETE", "/api/v2/project/rule/" + S(own_) + "/" + both);
  ASSERT_EQ(gone.ret(), 200) << gone.body;
  EXPECT_EQ(Count("project_rule", "id IN (" + both + ")"), "0");
  EXPECT_EQ(Count("project_rule_trigger", "rule_id IN (" + both + ")"), "0");
  EXPECT_EQ(Count("project_trigger_log", "trigger_id = " + S(t1)), "1");
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"ProjectRuleDelete", "ProjectRuleDelete"}));
  // Gathered into a set because the two events may come in either order; what counts is that each
  // deleted rule was announced with its own id.
  std::set<std::uint64_t> deleted;
  for (const auto& p : events.Payloads()) deleted.insert(p.ProjectRule.ID);
  EXPECT_EQ(deleted, (std::set<std::uint64_t>{triage, second}));
  EXPECT_EQ(Count("project_rule", "id = " + S(theirs)), "1");
}

TEST_F(AutomationApi, TriggersHangUnderARuleOfTheProject) {
  const std::uint64_t a = AddRule(own_, "A"), b = AddRule(own_, "B"), theirs = AddRule(other_, "Theirs");
  // Posted without a state a trigger starts enabled; a value that is no state is refused.
  ApiResponse added = Ada("POST", Triggers(own_, a), {{"name", "ta"}, {"editor", "visual"}, {"trigger_events", "IssueAdd"}});
  ASSERT_EQ(added.ret(), 200) << added.body;
  const std::uint64_t ta = added.data().at("id").to_number<std::uint64_t>();
  EXPECT_EQ(added.data().at("enable"), 1);
  EXPECT_EQ(added.data().at("rule_id"), a);
  EXPECT_EQ(Ada("POST", Triggers(own_, a), {{"name", "x"}, {"enable", 3}}).msg(), "Invalid parameter:enable must be 1 or 2");
  EXPECT_EQ(Ada("POST", Triggers(own_, a), {{"editor", "visual"}}).ret(), 104);
  // A form body names the content "Detail".
  ApiResponse form = Call("POST", Triggers(own_, b), ada_token_, "name=tb&enable=2&Detail=flow",
                          "application/x-www-form-urlencoded");
  ASSERT_EQ(form.ret(), 200) << form.body;
  const std::uint64_t tb = form.data().at("id").to_number<std::uint64_t>();
  EXPECT_EQ(Field("project_rule_trigger", "content", tb), "flow");
  EXPECT_EQ(Field("project_rule_trigger", "enable", tb), "2");

  // Listed under either rule: every trigger of the project.
  for (std::uint64_t rule : {a, b}) {
    ApiResponse list = Ada("GET", Triggers(own_, rule));
    ASSERT_EQ(list.ret(), 200) << list.body;
    std::set<std::uint64_t> ids;
    for (const auto& t : list.data().as_array()) ids.insert(t.at("id").to_number<std::uint64_t>());
    EXPECT_TRUE(ids.contains(ta) && ids.contains(tb)) << list.body;
  }

  // Through another rule of the project, or a rule of another project.
  const std::string via_b = Triggers(own_, b) + "/" + S(ta);
  EXPECT_EQ(Ada("GET", via_b).msg(), "You are not signed in or your session has expired");
  EXPECT_EQ(Ada("PATCH", via_b, {{"name", "moved"}}).msg(), "You are not signed in or your session has expired");
  EXPECT_EQ(Ada("DELETE", via_b).msg(), "You are not signed in or your session has expired");
  EXPECT_EQ(Ada("GET", Triggers(own_, theirs)).msg(), "Server error: rule_id The data was not found");
  EXPECT_EQ(Ada("GET", Triggers(own_, 999999)).msg(), "Server error: rule_id The data was not found");
  EXPECT_EQ(Ada("GET", Triggers(own_, a) + "/999999").msg(), "Server error");

  const std::string mine = Triggers(own_, a) + "/" + S(ta);
  EXPECT_EQ(Ada("PATCH", mine, {{"nothing", 1}}).data(), boost::json::object());
  ApiResponse changed = Ada("PATCH", mine, {{"trigger_events", "IssueAdd,IssueUpdate"}, {"rule_id", b}});
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  // The rule_id sent along is missing from the answer, and the column still holds a: a change
  // cannot move a trigger to another rule.
  EXPECT_EQ(changed.data(), (boost::json::value{{"trigger_events", "IssueAdd,IssueUpdate"}, {"id", ta}}));
  EXPECT_EQ(Field("project_rule_trigger", "rule_id", ta), S(a));
  EXPECT_EQ(Ada("PATCH", mine, {{"enable", 9}}).msg(), "Invalid parameter:enable must be 1 or 2");

  ApiResponse gone = Ada("DELETE", mine);
  EXPECT_EQ(gone.ret(), 200);
  EXPECT_EQ(gone.msg(), "ok");
  // The second deletion finds no row, which proves that the first one really removed it.
  EXPECT_EQ(Ada("DELETE", mine).msg(), "The data was not found");
}

// The event side reads the rules and triggers of the per-project cache: a
// write is seen by the next event.
TEST_F(AutomationApi, ARuleOrTriggerChangeTakesEffectAtOnce) {
  const std::uint64_t rule = AddRule(own_, "Listen");
  // An enabled rule without triggers makes no event worth dispatching; this is the baseline that
  // the next check must flip. Asking here may also fill the project's cache, so a create that
  // failed to refresh it would be caught.
  EXPECT_FALSE(event::CheckEventIsDispatch(own_, "IssueCommentAdd"));
  const std::uint64_t trigger = AddTrigger(own_, rule, {{"name", "t"}, {"trigger_events", "IssueCommentAdd"}});
  EXPECT_TRUE(event::CheckEventIsDispatch(own_, "IssueCommentAdd"));
  EXPECT_FALSE(event::CheckEventIsDispatch(other_, "IssueCommentAdd"));

  // The rule switched off silences its triggers; on again, they listen.
  ASSERT_EQ(Ada("PATCH", Rule(own_, rule), {{"enable", 2}}).ret(), 200);
  EXPECT_FALSE(event::CheckEventIsDispatch(own_, "IssueCommentAdd"));
  ASSERT_EQ(Ada("PATCH", Rule(own_, rule), {{"enable", 1}}).ret(), 200);
  EXPECT_TRUE(event::CheckEventIsDispatch(own_, "IssueCommentAdd"));

  const std::string one = Triggers(own_, rule) + "/" + S(trigger);
  ASSERT_EQ(Ada("PATCH", one, {{"enable", 2}}).ret(), 200);
  EXPECT_FALSE(event::CheckEventIsDispatch(own_, "IssueCommentAdd"));
  // The trigger is switched on again before it is deleted, so that the final false comes from the
  // deletion and not from the disabled state.
  ASSERT_EQ(Ada("PATCH", one, {{"enable", 1}}).ret(), 200);
  ASSERT_EQ(Ada("DELETE", one).ret(), 200);
  EXPECT_FALSE(event::CheckEventIsDispatch(own_, "IssueCommentAdd"));
}

TEST_F(AutomationApi, TriggerLogsArePagedAndDeletedInTheirProject) {
  // 25 rows of trigger 7 and 5 of trigger 8, made a second apart.
  for (int i = 1; i <= 30; ++i) {
    Sql("INSERT INTO project_trigger_log (project_id, trigger_id, trigger_name, action, status, timeout, err_msg, "
        "created_at, updated_at) VALUES (" + S(own_) + ", " + (i <= 25 ? "7" : "8") + ", 't', '', " +
        (i % 2 ? "3" : "5") + ", 0, '', " + std::to_string(1700000000 + i) + ", 0)");
  }
  // A row of the other project with the same trigger id 7. It must stay out of the totals and
  // survive the deletion by trigger.
  Sql("INSERT INTO project_trigger_log (project_id, trigger_id, trigger_name, action, status, timeout, err_msg) "
      "VALUES (" + S(other_) + ", 7, 't', '', 3, 0, '')");
  const std::string logs = "/api/v2/project/trigger/logs/" + S(own_);
  // The total counts all rows that match the filter, while rows counts one page: page 3 of ten
  // holds the last 10 of 30. A page_size of 0 falls back to 20 rows.
  struct Case {
    std::string query;
    std::size_t rows;
    std::int64_t total;
  } cases[] = {{"?page=3&page_size=10", 10, 30}, {"?page_size=0", 20, 30},
               {"?trigger_id=8", 5, 5},          {"?trigger_id=7&status=3&page_size=100", 13, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ApiResponse r = Ada("GET", logs + c.query);
    ASSERT_EQ(r.ret(), 200) << r.body;
    EXPECT_EQ(r.data().at("list").as_array().size(), c.rows);
    EXPECT_EQ(r.data().at("total"), c.total);
  }
  // Page 3 of ten, newest first, starts after twenty rows.
  ApiResponse third = Ada("GET", logs + "?page=3&page_size=10");
  // The newest id is looked up within own_, because the other project's row was inserted last and
  // has a higher id.
  const std::uint64_t newest = std::stoull(Query("SELECT MAX(id) FROM project_trigger_log WHERE project_id = " + S(own_)));
  // Rows 30 to 11 fill the first two pages, so this page starts at row 10. Its id is newest - 20
  // as long as the inserts above follow each other without gaps in the ids.
  EXPECT_EQ(third.data().at("list").at(0).at("id"), newest - 20);
  ApiResponse oldest = Ada("GET", logs + "?order=created_at&sort=asc&page_size=1");
  EXPECT_EQ(oldest.data().at("list").at(0).at("created_at"), 1700000001);
  EXPECT_NE(oldest.data().at("list").at(0).at("create_time_text"), "");
  // A sort column or direction that is not accepted is refused outright, not ignored in favour of
  // the default order.
  EXPECT_EQ(Ada("GET", logs + "?order=password").msg(), "Invalid parameter");
  EXPECT_EQ(Ada("GET", logs + "?sort=sideways").msg(), "Invalid parameter");

  // Deleting by ids: none or one of another project deletes nothing.
  const std::string theirs = Query("SELECT id FROM project_trigger_log WHERE project_id = " + S(other_));
  const std::string first = S(newest), second = S(newest - 1);
  // The body is a bare JSON array of ids, so it is sent as raw text through Call.
  EXPECT_EQ(Call("DELETE", logs, ada_token_, "[]").msg(), "Invalid parameter");
  EXPECT_EQ(Call("DELETE", logs, ada_token_, "[" + first + "," + theirs + "]").msg(), "The data was not found");
  ApiResponse gone = Call("DELETE", logs, ada_token_, "[" + first + "," + second + "]");
  EXPECT_EQ(gone.ret(), 200) << gone.body;
  EXPECT_EQ(gone.msg(), "ok");
  // Counts the two deleted rows and the foreign one together; the 1 left is the foreign row,
  // spared although it was named in the refused list.
  EXPECT_EQ(Count("project_trigger_log", "id IN (" + first + "," + second + "," + theirs + ")"), "1");

  // Every row of one trigger, in this project only.
  ApiResponse of7 = Ada("DELETE", logs + "/7");
  EXPECT_EQ(of7.msg(), "ok") << of7.body;
  EXPECT_EQ(Count("project_trigger_log", "trigger_id = 7"), "1");
  EXPECT_EQ(Ada("DELETE", logs + "/7").msg(), "The data was not found");
  EXPECT_EQ(Ada("DELETE", logs + "/x").msg(), "Invalid parameter");
}

TEST_F(AutomationApi, JobsAreKeptWithTheirScheduleInTheirColumns) {
  // A numeric start time is stored as the date-time it names, in the
  // scheduler's zone.
  const std::int64_t moment = 1710000000;
  ApiResponse added = Ada("POST", Jobs(own_), {{"project_id", own_}, {"name", "Nightly"}, {"enable", 1},
                                               {"schedule", 1}, {"start_time", moment}, {"action", "{}"}});
  ASSERT_EQ(added.ret(), 200) << added.body;
  // The expected text is worked out with the scheduler's own zone, so the test holds wherever it
  // runs. In UTC this moment reads 2024-03-09 16:00:00; whole seconds keep %T free of a fraction.
  const std::uint64_t job = added.data().at("id").to_number<std::uint64_t>();
  const std::string expected =
      date::format("%F %T", date::make_zoned(service::JobZone(), date::sys_seconds(std::chrono::seconds(moment))));
  EXPECT_EQ(added.data().at("start_time"), boost::json::value(expected));
  EXPECT_EQ(Field("project_autorun", "start_time", job), expected);
  EXPECT_EQ(Field("project_autorun", "modifier_id", job), S(ada_.ID));
  EXPECT_EQ(Ada("POST", Jobs(own_), {{"project_id", other_}, {"name", "X"}}).msg(),
            "You are not signed in or your session has expired");
  EXPECT_EQ(Ada("POST", Jobs(own_), {{"project_id", own_}}).ret(), 104);

  const std::string one = Jobs(own_) + "/" + S(job);
  ApiResponse got = Ada("GET", one);
  ASSERT_EQ(got.ret(), 200) << got.body;
  EXPECT_EQ(got.data().at("update_user").at("id"), ada_.ID);
  EXPECT_NE(got.data().at("create_time_text"), "");
  const std::uint64_t theirs = AddJob(other_, {});
  EXPECT_EQ(Ada("GET", Jobs(own_) + "/" + S(theirs)).msg(), "Server error");
  EXPECT_EQ(Ada("GET", Jobs(own_) + "/999999").msg(), "Server error");
  EXPECT_EQ(Ada("PATCH", Jobs(own_) + "/x", {{"name", "n"}}).msg(), "Invalid parameter");
  // A crontab_str sent by a client is not writable, so this change writes nothing and answers an
  // empty object.
  EXPECT_EQ(Ada("PATCH", one, {{"crontab_str", "* * * * * *"}}).data(), boost::json::object());

  // The schedule keys are written as the kind and its text; what a change
  // leaves out is taken from the schedule the job has.
  struct Case {
    // The cases run in order on one job, and each starts from the schedule the one before left.
    // The daily case names no kind, yet its key makes it kind 2 at 08:30:00. Kind 3 with weekday 1
    // keeps that time and gives "1 08:30:00"; then "21:05" keeps the weekday and gains seconds.
    // Later, kind 4 takes day 2 and 03:04:05 out of 2030-01-02 03:04:05. Reordering the cases
    // changes the expected texts.
    boost::json::object patch;
    std::string schedule, start_time;  // as stored afterwards; "" for a refusal
  } cases[] = {
      {{{"schedule_daily_time", "08:30:00"}}, "2", "08:30:00"},
      {{{"schedule", 3}, {"schedule_weekly_day", 1}}, "3", "1 08:30:00"},
      {{{"schedule_weekly_time", "21:05"}}, "3", "1 21:05:00"},
      {{{"schedule_monthly_day", 15}, {"schedule_monthly_time", "07:00:00"}}, "4", "15 07:00:00"},
      {{{"schedule", 2}}, "2", "07:00:00"},
      {{{"schedule_only_one_time", "2030-01-02 03:04:05"}}, "1", "2030-01-02 03:04:05"},
      {{{"schedule", 4}}, "4", "2 03:04:05"},
      {{{"schedule", 3}}, "", ""},  // a day of the month names no weekday
      {{{"schedule_daily_time", "25:00:00"}}, "", ""},
      {{{"schedule_weekly_day", 8}}, "", ""},
      {{{"schedule_daily_time", "08:00:00"}, {"schedule_monthly_day", 3}}, "", ""},
      {{{"schedule", 9}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(boost::json::serialize(c.patch));
    // Read before the request, so that a refused change can be shown to have left the stored text
    // as it was. The next case then builds on that same text.
    const std::string before = Field("project_autorun", "start_time", job);
    ApiResponse r = Ada("PATCH", one, c.patch);
    if (c.schedule.empty()) {
      EXPECT_EQ(r.ret(), 500) << r.body;
      // Compares the start of the message only, since its remainder may differ from one refusal to
      // the next.
      EXPECT_EQ(r.msg().rfind("Invalid parameter:schedule", 0), 0u) << r.body;
      EXPECT_EQ(Field("project_autorun", "start_time", job), before);
      continue;
    }
    ASSERT_EQ(r.ret(), 200) << r.body;
    // The answer gives the kind as a number and the column is read as text, hence the conversion
    // here and the plain comparison further down.
    EXPECT_EQ(r.data().at("schedule").to_number<std::uint64_t>(), std::stoull(c.schedule));
    EXPECT_EQ(r.data().at("start_time"), boost::json::value(c.start_time));
    EXPECT_EQ(r.data().at("id"), job);
    EXPECT_EQ(Field("project_autorun", "schedule", job), c.schedule);
    EXPECT_EQ(Field("project_autorun", "start_time", job), c.start_time);
  }
  ApiResponse renamed = Ada("PATCH", one, {{"name", "Weekly"}, {"project_id", own_}});
  // A project_id equal to the one in the path is accepted and echoed. No schedule key appears, so
  // a plain rename does not rewrite the schedule.
  EXPECT_EQ(renamed.data(), (boost::json::value{{"name", "Weekly"}, {"project_id", own_}, {"modifier_id", ada_.ID}, {"id", job}}));
  EXPECT_EQ(Ada("PATCH", one, {{"name", "X"}, {"project_id", other_}}).msg(),
            "You are not signed in or your session has expired");
  EXPECT_EQ(Ada("PATCH", Jobs(own_) + "/" + S(theirs), {{"name", "Mine"}}).msg(), "Server error: record not found");

  // Deleting takes the job's logs; a list with another project's job, or a
  // part that is no id, deletes nothing.
  const std::uint64_t second = AddJob(own_, {});
  // Each log row takes its project from the job itself, so the row of theirs lands in the other
  // project and can show that the deletion stays inside own_.
  for (std::uint64_t id : {job, second, theirs}) {
    Sql("INSERT INTO project_autorun_log (project_id, autorun_id, autorun_name, action, status, timeout, err_msg) "
        "VALUES (" + Field("project_autorun", "project_id", id) + ", " + S(id) + ", 'j', '', 3, 0, '')");
  }
  const std::string both = S(job) + "," + S(second);
  EXPECT_EQ(Ada("DELETE", Jobs(own_) + "/" + both + "," + S(theirs)).msg(), "The data was not found");
  EXPECT_EQ(Ada("DELETE", Jobs(own_) + "/" + S(job) + ",abc").msg(), "Invalid parameter:not an id: abc");
  // Checked after both refused lists: a foreign id at the end and a malformed one at the end each
  // left the valid jobs before them untouched.
  EXPECT_EQ(Count("project_autorun", "id IN (" + both + ")"), "2");
  EXPECT_EQ(Ada("DELETE", Jobs(own_) + "/" + both).ret(), 200);
  EXPECT_EQ(Count("project_autorun", "id IN (" + both + "," + S(theirs) + ")"), "1");
  // Unlike a rule, whose trigger logs outlive it, a deleted job takes its run logs along; the
  // foreign job keeps both its row and its log.
  EXPECT_EQ(Count("project_autorun_log", "autorun_id IN (" + both + ")"), "0");
  EXPECT_EQ(Count("project_autorun_log", "autorun_id = " + S(theirs)), "1");
}

TEST_F(AutomationApi, JobRunLogsArePagedAndDeletedInTheirProject) {
  // The log rows name job 4 without this test creating such a job: paging and deleting go by the
  // ids in the log table.
  for (int i = 1; i <= 3; ++i) {
    Sql("INSERT INTO project_autorun_log (project_id, autorun_id, autorun_name, action, status, timeout, err_msg, "
        "created_at, updated_at) VALUES (" + S(own_) + ", 4, 'j', '', 3, 0, '', " + std::to_string(1700000000 + i) +
        ", 0)");
  }
  Sql("INSERT INTO project_autorun_log (project_id, autorun_id, autorun_name, action, status, timeout, err_msg) "
      "VALUES (" + S(other_) + ", 4, 'j', '', 3, 0, '')");
  const std::string logs = "/api/v2/project/autorun/logs/" + S(own_);
  ApiResponse oldest = Ada("GET", logs + "?order=created_at&sort=asc");
  ASSERT_EQ(oldest.ret(), 200) << oldest.body;
  EXPECT_EQ(oldest.data().at("total"), 3);
  EXPECT_EQ(oldest.data().at("list").at(0).at("created_at"), 1700000001);
  EXPECT_EQ(Ada("GET", logs + "?order=nope").msg(), "Invalid parameter");

  EXPECT_EQ(Call("DELETE", logs, ada_token_, "[]").msg(), "Invalid parameter");
  const std::string mine = Query("SELECT MIN(id) FROM project_autorun_log WHERE project_id = " + S(own_));
  ApiResponse gone = Call("DELETE", logs, ada_token_, "[" + mine + "]");
  EXPECT_EQ(gone.msg(), "ok") << gone.body;
  EXPECT_EQ(Ada("DELETE", logs + "/4").msg(), "ok");
  // One row was deleted by its id and the remaining two by the job id. The 1 left belongs to the
  // other project, which uses the same job id.
  EXPECT_EQ(Count("project_autorun_log", "autorun_id = 4"), "1");
}

TEST_F(AutomationApi, TheNotificationSchemeOfAProject) {
  Sql("INSERT INTO project_notify_data (project_id, event, user_type_arr) VALUES (" + S(own_) +
      ", 'IssueAdd', '[\"assignee\"]'), (" + S(other_) + ", 'IssueAdd', '[]')");
  const std::string mine = Query("SELECT id FROM project_notify_data WHERE project_id = " + S(own_));
  const std::string theirs = Query("SELECT id FROM project_notify_data WHERE project_id = " + S(other_));
  // Two templates in different languages for the same entry, so that the answer further down has
  // to group them by language.
  Sql("INSERT INTO project_notify_data_tpl (notify_data_id, lang, subject, body) VALUES (" + mine +
      ", 'en', 'New', 'b1'), (" + mine + ", 'zh_cn', '新', 'b2')");

  ApiResponse list = Ada("GET", "/api/v2/project/notify_scheme_data/" + S(own_));
  ASSERT_EQ(list.ret(), 200) << list.body;
  ASSERT_EQ(list.data().as_array().size(), 1u);
  // The insert sets no title; the answer supplies this text for the IssueAdd event.
  EXPECT_EQ(list.data().at(0).at("title"), "created the issue");
  const std::uint64_t bare = AddProject("Bare", "BARE").ID;
  // Ada is made a member of the new project with all keys, so the empty array means a project
  // without a scheme and not a refusal.
  AddMember(ada_, bare, AllProjectKeys());
  EXPECT_EQ(Ada("GET", "/api/v2/project/notify_scheme_data/" + S(bare)).data(), boost::json::array());

  const std::string update = "/api/v2/project/notify_scheme_data/" + S(own_) + "/";
  ApiResponse changed = Ada("POST", update + mine, {{"user_type_arr", {"assigner", "reporter"}}});
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  // The recipients are sent as an array but answered as JSON text, the form in which the column
  // takes them.
  EXPECT_EQ(changed.data(), (boost::json::value{{"user_type_arr", R"(["assigner","reporter"])"}}));
  // The stored text is parsed before it is compared, so spacing that the database may add does not
  // matter.
  EXPECT_EQ(boost::json::parse(Query("SELECT user_type_arr FROM project_notify_data WHERE id = " + mine)),
            boost::json::value(boost::json::array{"assigner", "reporter"}));
  EXPECT_EQ(Ada("POST", update + theirs, {{"user_type_arr", {"reporter"}}}).msg(),
            "You are not signed in or your session has expired");
  EXPECT_EQ(Query("SELECT user_type_arr FROM project_notify_data WHERE id = " + theirs), "[]");
  // A body without user_type_arr is an error, not a request to clear the recipients.
  EXPECT_EQ(Ada("POST", update + mine, boost::json::object{}).ret(), 500);

  ApiResponse tpl = Ada("POST", "/api/v2/project/notify_scheme_data/tpl/" + S(own_) + "/" + mine);
  ASSERT_EQ(tpl.ret(), 200) << tpl.body;
  EXPECT_EQ(tpl.data(), (boost::json::value{{"en", {{"subject", "New"}, {"body", "b1"}}},
                                            {"zh_cn", {{"subject", "新"}, {"body", "b2"}}}}));
}

// A job's run: its action as the user who last changed it, inside the
// project, one log row and the job's run status; a moment runs once.
TEST_F(AutomationApi, AJobRunsItsActionOncePerMomentAndLogsIt) {
  FakeHttp hook([](const FakeHttpRequest&) { return FakeHttpReply{200, "application/json", "{}"}; });
  // A run is keyed to the moment passed in, not to the clock, so a start time an hour ahead can be
  // run at once by naming it.
  const std::int64_t due = utils::GetUnixTime() + 3600;
  // Makes a fresh job for each action. That matters because a job's moment can be run once, so two
  // actions sharing a job and a moment would get in each other's way.
  auto job_with = [&](const boost::json::value& action) {
    return AddJob(own_, {{"enable", 1}, {"schedule", 1}, {"start_time", due}, {"timeout", 5},
                         {"action", boost::json::serialize(action)}});
  };
  // Meant for a job with one log row, which is what each job here has after its single claimed
  // run.
  auto logged = [&](std::uint64_t job, const std::string& column) {
    return Query("SELECT `" + column + "` FROM project_autorun_log WHERE autorun_id = " + S(job));
  };
  const boost::json::value call = {{"type", "HttpRequest"},
                                   {"params", {{"url", hook.BaseUrl() + "/hook"}, {"method", "POST"},
                                               {"headers", {{"X-Token", "s3cret"}}}, {"body", {{"n", 1}}}}}};

  // Outside requests reach only public addresses unless the configuration allows others.
  const std::uint64_t refused = job_with(call);
  // The result says that the run took place, not that it succeeded: the refused request still
  // answers true, and the failure shows as status 5 with its reason in err_msg.
  EXPECT_TRUE(service::RunProjectJob(refused, due));
  EXPECT_EQ(logged(refused, "status"), "5");
  EXPECT_NE(logged(refused, "err_msg").find("address refused"), std::string::npos) << logged(refused, "err_msg");
  EXPECT_EQ(hook.Requests().size(), 0u);

  // Set after the refused job, which needs the default. The fake server runs on an address that
  // the rule otherwise turns down, so the HTTP run below depends on this.
  GlobalConfig.Worker.RuleAllowPrivateHosts = true;
  const std::uint64_t job = job_with(call);
  // A moment that does not match the schedule is turned down without using up the right one, as
  // the next call shows by succeeding.
  EXPECT_FALSE(service::RunProjectJob(job, due + 1)) << "not due then";
  EXPECT_TRUE(service::RunProjectJob(job, due));
  EXPECT_FALSE(service::RunProjectJob(job, due)) << "the moment is claimed";
  // One request in total: the refused job sent none and the second call for the same moment did
  // not send another.
  ASSERT_EQ(hook.Requests().size(), 1u);
  EXPECT_EQ(hook.Requests()[0].body, R"({"n":1})");
  EXPECT_EQ(logged(job, "status"), "3");
  EXPECT_EQ(logged(job, "autorun_name"), "job");
  EXPECT_EQ(logged(job, "timeout"), "5");
  // The action is copied into the log, but the header value sent with it must not be readable
  // there.
  EXPECT_EQ(logged(job, "action").find("s3cret"), std::string::npos) << logged(job, "action");
  // The job row repeats the outcome of its last run: 3 and an empty error after a success, 5 and
  // the reason after a failure, as the unknown action shows next.
  EXPECT_EQ(Field("project_autorun", "run_status", job), "3");
  EXPECT_EQ(Field("project_autorun", "last_err", job), "");

  // An action that names no known action is a failed run, not a silent one.
  const std::uint64_t unknown = job_with({{"type", "Reboot"}});
  EXPECT_TRUE(service::RunProjectJob(unknown, due));
  EXPECT_EQ(logged(unknown, "status"), "5");
  EXPECT_EQ(Field("project_autorun", "run_status", unknown), "5");
  EXPECT_EQ(Field("project_autorun", "last_err", unknown), "unknown action type: Reboot");

  // Issue actions stay inside the job's project.
  const std::uint64_t theirs = Issue(other_, "Theirs");
  // The issue exists but lies in the other project. The run must fail and the issue must keep its
  // status; a check of the id alone would have closed it.
  const std::uint64_t close = job_with({{"type", "IssueClose"}, {"params", {{"issue_id", theirs}}}});
  EXPECT_TRUE(service::RunProjectJob(close, due));
  EXPECT_EQ(logged(close, "status"), "5");
  EXPECT_EQ(Field("issue", "status_key", theirs), "todo");

  // A job switched off runs no more.
  ASSERT_EQ(Ada("PATCH", Jobs(own_) + "/" + S(job), {{"enable", 2}}).ret(), 200);
  EXPECT_FALSE(service::RunProjectJob(job, due));
}

// This test's server and a second one on the same database, both running the
// jobs and reading each other's change notices.
class AutomationTwoServers : public AutomationApi {
 protected:
  void SetUp() override {
    AutomationApi::SetUp();
    // A fatal assertion in the base SetUp ends just that function, so without this check the feed
    // and a second server would be started on a half-built fixture.
    if (HasFatalFailure()) return;
    // This sets the option for the server inside the test; the second server has its own
    // configuration and gets the same option as text when it is started. Either one may run the
    // job against the local fake server, so both need it.
    GlobalConfig.Worker.RuleAllowPrivateHosts = true;
    service::WatchRuleChanges();
    service::WatchProjectJobChanges();
    service::StartChangeFeed();
    ASSERT_FALSE(service::StartProjectJobs());
    ASSERT_EQ(other_->Start(tdb_, "  rule_allow_private_hosts: true\n"), "");
  }
  void TearDown() override {
    // The second server goes first, since it works on the database that the base fixture set up.
    // The scheduler and the feed of this server stop next, and the base cleans up last.
    other_.reset();
    service::StopProjectJobs();
    service::StopChangeFeed();
    AutomationApi::TearDown();
  }
  // Waits (up to `limit`) until the condition holds. The limit is generous:
  // the waits end as soon as the change is seen, and a machine loaded by
  // other tests can delay the other server's reading of the change feed.
  static bool Eventually(const std::function<bool()>& holds, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // Hides the base fixture's other_, the id of the second project: in this class and its tests the
  // name means the server, while the base helpers still see the id. It is held by pointer so that
  // TearDown can end it before the rest.
  std::unique_ptr<SecondServer> other_ = std::make_unique<SecondServer>();
};

TEST_F(AutomationTwoServers, RulesAndJobsChangedHereTakeEffectThere) {
  // The other server holds the project's triggers before the change.
  const std::string project_there = "/api/v2/projects/" + S(own_);
  // Asks the second server for the project and collects the ids in its trigger list. A list that
  // is absent or no array counts as empty, so the wait for a deletion also ends when the key
  // disappears.
  auto triggers_there = [&]() -> std::set<std::uint64_t> {
    webtest::HttpResponse r = other_->Get(project_there, ada_token_);
    std::set<std::uint64_t> ids;
    const boost::json::value body = boost::json::parse(r.body);
    const boost::json::value* list = body.at("data").at("dict_arr").as_object().if_contains("triggers");
    if (list && list->is_array())
      for (const auto& t : list->as_array()) ids.insert(t.at("id").to_number<std::uint64_t>());
    return ids;
  };
  // This read must come before the rule is created. A server that loaded the project for the first
  // time afterwards would find the trigger in the database and pass without having heard of the
  // change.
  const webtest::HttpResponse first_read = other_->Get(project_there, ada_token_);
  ASSERT_EQ(boost::json::parse(first_read.body).at("ret"), 200) << first_read.body << other_->Output();
  const std::uint64_t rule = AddRule(own_, "Shared");
  const std::uint64_t trigger = AddTrigger(own_, rule, {{"name", "t"}, {"trigger_events", "IssueAdd"}});
  EXPECT_TRUE(Eventually([&] { return triggers_there().contains(trigger); })) << other_->Output();
  ASSERT_EQ(Ada("DELETE", Triggers(own_, rule) + "/" + S(trigger)).ret(), 200);
  EXPECT_TRUE(Eventually([&] { return !triggers_there().contains(trigger); }));

  // A job due in a few seconds is scheduled on both servers and runs once.
  FakeHttp hook([](const FakeHttpRequest&) { return FakeHttpReply{200, "application/json", "{}"}; });
  const std::string action = boost::json::serialize(boost::json::value{
      {"type", "HttpRequest"}, {"params", {{"url", hook.BaseUrl() + "/run"}, {"method", "POST"}}}});
  // Three seconds ahead leaves time for the notice to reach the second server, so that both
  // schedulers hold the job when the moment comes.
  const std::int64_t first = utils::GetUnixTime() + 3;
  const std::uint64_t job = AddJob(own_, {{"enable", 1}, {"schedule", 1}, {"start_time", first}, {"action", action}});
  EXPECT_TRUE(Eventually([&] { return hook.Requests().size() >= 1; }, std::chrono::seconds(20))) << other_->Output();
  // Gives the slower server time to make its own attempt; counting right after the first request
  // would miss a second run.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(hook.Requests().size(), 1u);
  EXPECT_EQ(Count("project_autorun_log", "autorun_id = " + S(job)), "1");

  // With this server's scheduler stopped, a new moment set here is run by
  // the other server, which heard of the change.
  service::StopProjectJobs();
  const std::int64_t second = utils::GetUnixTime() + 3;
  // The new moment is written as local text in the scheduler's zone, the form the schedule column
  // holds. Since a claim is tied to a moment, the job that already ran can run again at this one.
  ApiResponse moved = Ada("PATCH", Jobs(own_) + "/" + S(job),
                          {{"schedule_only_one_time", service::JobDateTimeText(second, service::JobZone())}});
  ASSERT_EQ(moved.ret(), 200) << moved.body;
  EXPECT_TRUE(Eventually([&] { return hook.Requests().size() >= 2; }, std::chrono::seconds(20))) << other_->Output();
  // The run's log row is finished after the target answered.
  EXPECT_TRUE(Eventually([&] {
    return Count("project_autorun_log", "autorun_id = " + S(job) + " AND status = 3") == "2";
  })) << Count("project_autorun_log", "autorun_id = " + S(job) + " AND status = 3");
}

}  // namespace
}  // namespace morvane::test
