// Issue updates against the database: each side table kept in line, parent
// counters, the strict status flow, the dates, refused keys and values, and
// an update that fails halfway.

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <cstdlib>
#include <ctime>

#include "dao/issue.hpp"
#include "service/issue/issue_update.hpp"
#include "service/issue_write_fixture.hpp"

namespace morvane::test {
namespace {

namespace json = boost::json;
using service::IssueChangeMap;

// Updates run as user 2 while the fixture creates issues as user 1, so a stored ModifierId of 2
// shows that an update was written and 0 that none was.
class IssueUpdateTest : public IssueWriteTest {
 protected:
  // Takes the map by value, so whatever the service changes in it is lost with the copy, as is the
  // previous state of the issue. Tests that check the rewritten map or `before` call
  // service::IssueUpdate themselves.
  utils::Error Update(std::uint64_t id, IssueChangeMap map) {
    model::Issue before;
    return service::IssueUpdate(2, id, map, before);
  }
};

// One update carries all the list fields at once, and each side table is then compared with the
// list stored in the issue row.
TEST_F(IssueUpdateTest, SideTablesFollowEachListField) {
  auto r = Request("lists");
  r.LabelIdArr = std::vector<std::uint64_t>{1};
  r.EffectVersionIdArr = std::vector<std::uint64_t>{1};
  r.AttachmentIdArr = std::vector<std::uint64_t>{41, 42};
  r.CustomFieldArr = std::vector<model::IssueCustomField>{{9, "red"}, {10, "big"}};
  AddAttachment(41);
  AddAttachment(42);
  AddAttachment(43);
  const model::Issue issue = Create(r);
  // Attachment 43 gets another owner before the update names it. Going through Exec also drops the
  // near cache, which could otherwise still hold the old row.
  Exec("UPDATE main_file_attachment SET issue_id = 555 WHERE id = 43");

  // The lists mix good and bad entries on purpose: 5 and "6" both count as ids while "x" is
  // dropped, which leaves [5,6]. The empty array clears the versions, whereas "7,8" is a string
  // and not an array.
  IssueChangeMap map{{"label_id_arr", json::array{5, "6", "x"}},
                     {"effect_version_id_arr", json::array{}},
                     {"fix_version_id_arr", "7,8"},
                     {"assistants_id_arr", json::array{4, 4}},
                     {"attachment_id_arr", json::array{42, 43}},
                     {"depend_id_arr", json::array{9}},
                     {"custom_field_arr", json::array{json::object{{"field_id", 9}, {"value", ""}},
                                                      json::object{{"field_id", 10}, {"value", "small"}},
                                                      json::object{{"field_id", 11}, {"value", ""}}}}};
  model::Issue before;
  ASSERT_FALSE(service::IssueUpdate(2, issue.ID, map, before));
  // `before` holds the issue as it was ahead of the write, so it still shows label 1.
  EXPECT_EQ(before.LabelIdArr.Value(), "[1]");
  // The service changes the caller's map in place: the label list becomes the JSON text that is
  // stored, and modifier_id is added from the calling user.
  EXPECT_EQ(map.at("label_id_arr"), json::value("[5,6]"));
  EXPECT_EQ(map.at("modifier_id"), json::value(2));

  const model::Issue now = Read(issue.ID);
  EXPECT_EQ(now.LabelIdArr.Value(), "[5,6]");
  EXPECT_EQ(now.FixVersionIdArr.Value(), "[]");  // a text is not a list
  EXPECT_EQ(now.DependIdArr.Value(), "[9]");
  EXPECT_EQ(now.ModifierId, 2u);
  EXPECT_EQ(SideIds("issue_label_data", "label_id", issue.ID), "5,6");
  EXPECT_EQ(SideIds("issue_effect_version", "version_id", issue.ID), "");
  EXPECT_EQ(SideIds("issue_fix_version", "version_id", issue.ID), "");
  // Repeated ids are not merged, so [4,4] gives two assistant rows.
  EXPECT_EQ(SideIds("issue_assistant", "user_id", issue.ID), "4,4");
  // The dropped attachment of this issue is deleted; nothing is bound or taken from another issue.
  EXPECT_EQ(Count("main_file_attachment", "id = 41"), 0);
  // 42 stays because the new list still names it, and 43 stays because it belongs to issue 555.
  EXPECT_EQ(Count("main_file_attachment", "id IN (42, 43)"), 2);
  EXPECT_EQ(Value("SELECT issue_id FROM main_file_attachment WHERE id = 43"), "555");
  // An empty value keeps the stored one; a new field gets a row even when empty.
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(CONCAT(field_id, '=', value) ORDER BY field_id) FROM issue_field_custom_value"),
            "9=red,10=small,11=");
}

TEST_F(IssueUpdateTest, ParentChangesMoveBothCounters) {
  const model::Issue p10 = Create("p10");
  const model::Issue p20 = Create("p20");
  const model::Issue child = Create("child", p10.ID);
  ASSERT_EQ(Children(p10.ID), 1u);

  // The child moves from p10 to p20, so one counter goes from 1 to 0 and the other from 0 to 1.
  // The id arrives as a double and must still be read as a whole number.
  ASSERT_FALSE(Update(child.ID, {{"master_id", static_cast<double>(p20.ID)}}));  // a JSON body's number
  EXPECT_EQ(Children(p10.ID), 0u);
  EXPECT_EQ(Children(p20.ID), 1u);
  // The id as text equals the stored parent. It must be compared as a number, or the counter would
  // be raised a second time, to 2.
  ASSERT_FALSE(Update(child.ID, {{"master_id", json::string(std::to_string(p20.ID))}, {"summary", "same parent"}}));
  EXPECT_EQ(Children(p20.ID), 1u);
  // Zero detaches the child: the old parent loses one and no other counter changes.
  ASSERT_FALSE(Update(child.ID, {{"master_id", std::int64_t{0}}}));
  EXPECT_EQ(Children(p20.ID), 0u);
  EXPECT_EQ(Master(child.ID), 0u);

  // A parent that is the issue itself or one of its subtasks is refused.
  ASSERT_FALSE(Update(child.ID, {{"master_id", p10.ID}}));
  // The child was just put under p10, so placing p10 under the child would close a loop. The valid
  // summary sent along must not be saved either, which the checks below confirm.
  utils::Error e = Update(p10.ID, {{"master_id", child.ID}, {"summary", "loop"}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.key(), "ServerErrorWithMsg");
  e = Update(p10.ID, {{"master_id", p10.ID}});
  ASSERT_TRUE(e);
  EXPECT_EQ(Read(p10.ID).Summary, "p10");
  EXPECT_EQ(Master(p10.ID), 0u);
  EXPECT_EQ(Children(child.ID), 0u);
  EXPECT_EQ(Children(p10.ID), 1u);
}

// The fixture's flow has the edges start to not_start, start to doing, and doing to done. There is
// none from not_start to done, which is the step tried first.
TEST_F(IssueUpdateTest, StrictFlowRefusesOnlyAStatusAlone) {
  StrictFlow();
  auto r = Request("flow");
  r.StatusKey = "not_start";
  const model::Issue issue = Create(r);

  utils::Error e = Update(issue.ID, {{"status_key", "done"}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.key(), "StrictStatusFlowEnabledNotAllowed");
  EXPECT_EQ(Read(issue.ID).ModifierId, 0u);

  // With a second field beside it, the same forbidden status no longer fails the update. The
  // status is taken out of the caller's map, and the rest is saved.
  IssueChangeMap map{{"status_key", "done"}, {"summary", "renamed"}};
  model::Issue before;
  ASSERT_FALSE(service::IssueUpdate(2, issue.ID, map, before));
  EXPECT_FALSE(map.count("status_key"));
  EXPECT_EQ(Read(issue.ID).Summary, "renamed");
  EXPECT_EQ(Read(issue.ID).StatusKey, "not_start");

  ASSERT_FALSE(Update(issue.ID, {{"status_key", "not_start"}}));  // unchanged: no check
  // Plain SQL puts the issue in "doing", since the flow has no edge there from not_start. From
  // "doing" the edge to "done" exists, so the lone status change passes.
  Exec("UPDATE issue SET status_key = 'doing' WHERE id = " + std::to_string(issue.ID));
  ASSERT_FALSE(Update(issue.ID, {{"status_key", "done"}}));
  EXPECT_EQ(Read(issue.ID).StatusKey, "done");
}

TEST_F(IssueUpdateTest, DatesAreNormalisedOrLeftAlone) {
  const model::Issue issue = Create("dates");
  // A date without a time is stored as midnight.
  ASSERT_FALSE(Update(issue.ID, {{"start_date_time", "2024-05-01"}, {"due_date_time", "2024-06-02 10:11:12"}}));
  EXPECT_EQ(Read(issue.ID).StartDateTime.Rfc3339(), "2024-05-01T00:00:00Z");
  EXPECT_EQ(Read(issue.ID).DueDateTime.Rfc3339(), "2024-06-02T10:11:12Z");

  // An empty date is removed from the map instead of clearing the column.
  IssueChangeMap only_empty{{"start_date_time", ""}};
  model::Issue before;
  ASSERT_FALSE(service::IssueUpdate(2, issue.ID, only_empty, before));
  EXPECT_FALSE(only_empty.count("start_date_time"));
  // The year 1 timestamp counts as no date, just like the empty text, so the start date stays
  // while the summary is saved.
  ASSERT_FALSE(Update(issue.ID, {{"start_date_time", "0001-01-01T00:00:00Z"}, {"summary", "kept start"}}));
  EXPECT_EQ(Read(issue.ID).StartDateTime.Rfc3339(), "2024-05-01T00:00:00Z");
  EXPECT_EQ(Read(issue.ID).ModifierId, 2u);

  // A text that is no date writes nothing.
  EXPECT_TRUE(Update(issue.ID, {{"due_date_time", "soon"}, {"summary", "never"}}));
  EXPECT_EQ(Read(issue.ID).Summary, "kept start");
}

TEST(IssueDate, NormalisedInTheServersZone) {
  const char* saved = std::getenv("TZ");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // run.
  const std::string restore = saved ? saved : "";
  // POSIX TZ values count hours west of UTC as positive, so the minus sign means east.
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  struct Case {
    const char* in;
    const char* out;  // "" for no date
  } cases[] = {
      {"2024-05-01 00:00:00", "2024-05-01 00:00:00"}, {"2024-05-01 09:30", "2024-05-01 09:30:00"},
      {"2024-05-01T09:30:15", "2024-05-01 09:30:15"}, {"2024-05-01T09:30:15Z", "2024-05-01 11:30:15"},
      {"2024-05-01T23:30:00.5+01:00", "2024-05-02 00:30:00"}, {"2024-02-30 00:00:00", ""},
      {"2024-05-01 25:00:00", ""}, {"01.05.2024", ""}, {"2024-05-01 09:30:00 junk", ""},
  };
  // Texts with an offset are converted to local time: 23:30:00.5+01:00 is 22:30 UTC, hence 00:30
  // on the next day, and the fraction is dropped. Texts without an offset are taken as local
  // already. value_or turns a refused text into "".
  for (const auto& c : cases) EXPECT_EQ(service::NormalizeIssueDate(c.in).value_or(""), c.out) << c.in;
  // The zone belongs to the whole process, so it is put back for later tests, or unset if it was
  // not set before.
  if (saved) setenv("TZ", restore.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(IssueUpdateTest, RefusedKeysAndValuesWriteNothing) {
  auto r = Request("guarded");
  r.LabelIdArr = std::vector<std::uint64_t>{1};
  const model::Issue issue = Create(r);
  const model::Issue other = Create("other");
  const IssueChangeMap refused[] = {
      {{"bogus", 1}},
      {{"summary`=1, `summary", "x"}},
      {{"project_id", 8}},
      {{"id", 99}},
      {{"no", "1"}},
      {{"have_children", 9}},
      {{"create_by_id", 5}},
      {{"weight", "heavy"}},
      {{"weight", 1.5}},
      {{"summary", json::array{1}}},
      {{"duration", -3}},
      {{"master_id", "up"}},
  };
  for (const auto& bad : refused) {
    IssueChangeMap map = bad;
    // Valid changes travel with each refused one, so a write made ahead of the check would show up
    // in the label table or the summary.
    map["label_id_arr"] = json::array{2};
    // A case that tests the summary itself keeps its own bad value.
    if (!map.count("summary")) map["summary"] = "changed";
    model::Issue before;
    utils::Error e = service::IssueUpdate(2, issue.ID, map, before);
    ASSERT_TRUE(e) << bad.begin()->first;
    EXPECT_EQ(e.key(), "ServerErrorWithMsg") << bad.begin()->first;
    EXPECT_FALSE(e.params().at("msg").empty());
  }
  const model::Issue now = Read(issue.ID);
  EXPECT_EQ(now.Summary, "guarded");
  EXPECT_EQ(now.ProjectId, 7);
  EXPECT_EQ(now.ModifierId, 0u);
  EXPECT_EQ(SideIds("issue_label_data", "label_id", issue.ID), "1");
  EXPECT_EQ(Read(other.ID).Summary, "other");

  // Id 0 must not be taken as "no condition", which would rename all issues; the count at the end
  // shows that no row got this summary.
  EXPECT_EQ(Update(0, {{"summary", "every issue"}}).key(), "DataNotFound");
  EXPECT_EQ(Update(424242, {{"summary", "nobody"}}).key(), "DataNotFound");
  // The data layer refuses an update of id 0 without a condition too.
  EXPECT_TRUE(dao::GetIssueDao().UpdateByMap(0, {{"summary", "every issue"}}));
  EXPECT_EQ(Count("issue", "summary = 'every issue'"), 0);
}

TEST_F(IssueUpdateTest, UpdateFailingHalfwayLeavesTheIssueAsBefore) {
  const model::Issue p = Create("parent");
  auto r = Request("half");
  r.LabelIdArr = std::vector<std::uint64_t>{1};
  const model::Issue issue = Create(r);
  // With this table gone the custom field write has to fail, while the tables for the issue, its
  // labels and the parent counter are still there to be written.
  Exec("DROP TABLE issue_field_custom_value");
  IssueChangeMap map{{"summary", "changed"},
                     {"master_id", p.ID},
                     {"label_id_arr", json::array{2, 3}},
                     {"custom_field_arr", json::array{json::object{{"field_id", 9}, {"value", "x"}}}}};
  model::Issue before;
  utils::Error e = service::IssueUpdate(2, issue.ID, map, before);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.key(), "ServerErrorWithMsg");
  // The summary, the parent, the parent's counter and the labels must all hold their old values,
  // so the writes stand or fall together.
  EXPECT_EQ(Read(issue.ID).Summary, "half");
  EXPECT_EQ(Master(issue.ID), 0u);
  EXPECT_EQ(Children(p.ID), 0u);
  EXPECT_EQ(SideIds("issue_label_data", "label_id", issue.ID), "1");
}

}  // namespace
}  // namespace morvane::test
