/*
 * Checks what is stored per user: view settings for calendar, gantt and timeline, dashboards,
 * widgets, key-value settings, project options and messages. Many steps depend on what the cache
 * holds at that moment, so their order matters: a read fills it, a row written past the objects
 * can stay unseen with Redis, and an insert, update or delete through the object lets the next
 * read see the table again. Expectations that differ between the modes are chosen with redis_on().
 * Messages are checked for order, counts and how far a filtered write reaches.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "dao/user_pref_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;
using Ids = std::vector<std::uint64_t>;
using test::Pluck;

class UserPrefs : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&UserCalendarSetting::Meta(), &UserGanttSetting::Meta(), &UserTimelineSetting::Meta(),
            &UserDashboard::Meta(),       &UserWidget::Meta(),       &UserSetting::Meta(),
            &UserProjectOption::Meta(),   &UserMessage::Meta()};
  }
  // Writes a row behind the objects' back, so a cached read does not see it.
  template <class T>
  void Raw(T& r) {
    ASSERT_FALSE(GlobalDB->Insert(r));
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The returned
  // message carries the id set by the insert, which the tests compare with.
  UserMessage Message(std::uint64_t receiver, std::uint64_t read, std::int64_t created) {
    UserMessage m;
    m.ReceiverUserID = receiver;
    m.Read = read;
    m.Title = "t" + std::to_string(created);
    m.CreatedAt = created;
    EXPECT_FALSE(GetUserMessageDao().Insert(m));
    return m;
  }
};

TEST_P(UserPrefs, AbsentViewSettingIsCachedUntilAnyInsert) {
  auto dao = GetUserCalendarSettingDao();
  UserCalendarSetting s;
  // The 99 must be gone after the lookup: no row means success with id 0, not an untouched object.
  s.ID = 99;
  ASSERT_FALSE(dao.GetByUserID(1, 2, s));
  EXPECT_EQ(s.ID, 0u);
  EXPECT_EQ(HasKey("user_calendar_setting/GetByUserID/1/2"), redis_on());

  UserCalendarSetting row;
  row.UserID = 1;
  row.ProjectID = 2;
  row.GroupBy = "status";
  Raw(row);
  // With Redis the cached absence hides the new row; without it the row is found at once.
  ASSERT_FALSE(dao.GetByUserID(1, 2, s));
  EXPECT_EQ(s.ID, redis_on() ? 0u : row.ID);

  UserCalendarSetting other;  // another user's insert clears the whole module
  other.UserID = 5;
  other.ProjectID = 2;
  ASSERT_FALSE(dao.Insert(other));
  ASSERT_FALSE(dao.GetByUserID(1, 2, s));
  EXPECT_EQ(s.ID, row.ID);
  EXPECT_EQ(s.GroupBy, "status");
}

TEST_P(UserPrefs, ViewSettingUpdateWritesOnlyNonZeroFields) {
  auto dao = GetUserGanttSettingDao();
  UserGanttSetting g;
  g.UserID = 1;
  g.ProjectID = 2;
  g.GroupBy = "sprint";
  g.ColorType = "status";
  g.RangeSprintId = 4;
  ASSERT_FALSE(dao.Insert(g));
  UserGanttSetting read;
  ASSERT_FALSE(dao.GetByUserID(1, 2, read));  // cached before the update

  // Just the color type is filled, so the update leaves the grouping, the sprint id and the user
  // as they were.
  UserGanttSetting change;
  change.ColorType = "priority";
  std::int64_t rows = 0;
  ASSERT_FALSE(dao.Update(g.ID, change, &rows));
  EXPECT_EQ(rows, 1);
  ASSERT_FALSE(dao.GetByUserID(1, 2, read));
  EXPECT_EQ(read.ColorType, "priority");
  EXPECT_EQ(read.GroupBy, "sprint");
  EXPECT_EQ(read.RangeSprintId, 4u);
  EXPECT_EQ(read.UserID, 1u);

  EXPECT_TRUE(dao.Update(0, change, &rows));  // no condition: refused
  EXPECT_EQ(rows, 0);

  UserGanttSetting twin;  // the unique index over user and project
  twin.UserID = 1;
  twin.ProjectID = 2;
  std::string log = Logged([&] { EXPECT_TRUE(dao.Insert(twin)); });
  EXPECT_NE(log.find("insert user_gantt_setting failed err:"), std::string::npos) << log;
}

TEST_P(UserPrefs, TimelineSettingIsReadByUserAlone) {
  auto dao = GetUserTimelineSettingDao();
  // Two rows for one user, told apart by the project. The lookup takes no project, so either row
  // may come back.
  for (std::uint64_t project : {3u, 4u}) {
    UserTimelineSetting t;
    t.UserID = 7;
    t.ProjectID = project;
    ASSERT_FALSE(dao.Insert(t));
  }
  UserTimelineSetting t;
  ASSERT_FALSE(dao.GetByUserID(7, t));
  EXPECT_EQ(t.UserID, 7u);
  EXPECT_TRUE(t.ProjectID == 3 || t.ProjectID == 4);
  EXPECT_EQ(HasKey("user_timeline_setting/GetByUserID/7"), redis_on());
  // A user without a row gives success and id 0, and the id held from the lookup before is gone.
  ASSERT_FALSE(dao.GetByUserID(8, t));
  EXPECT_EQ(t.ID, 0u);
}

TEST_P(UserPrefs, Dashboards) {
  auto dao = GetUserDashboardDao();
  UserDashboard found;
  // Unlike the view settings, a missing index dashboard is an error.
  EXPECT_TRUE(dao.GetByIndex(1, found).IsNotFound());
  // Each pair is a weight and an is_index value; only the dashboard with weight 5 has index 1.
  for (auto [weight, index] : {std::pair{1u, 2u}, std::pair{5u, 1u}, std::pair{3u, 2u}}) {
    UserDashboard d;
    d.UserID = 1;
    d.OrderWeight = weight;
    d.IsIndex = index;
    d.Name = "d" + std::to_string(weight);
    d.Layout = "column";
    d.Data = "[1]";
    d.Description = "about";
    d.Background = "red";
    ASSERT_FALSE(dao.Insert(d));
  }
  ASSERT_FALSE(dao.GetByIndex(1, found));
  EXPECT_EQ(found.Name, "d5");

  std::vector<UserDashboard> list;
  // Sorted by falling weight. Data, description and background were stored, but the list does not
  // carry them.
  ASSERT_FALSE(dao.GetListByUserID(1, list));
  EXPECT_EQ(Pluck(list, &UserDashboard::OrderWeight), (std::vector<std::uint64_t>{5, 3, 1}));
  EXPECT_EQ(list[0].Name, "d5");
  EXPECT_EQ(list[0].Layout, "column");
  EXPECT_NE(list[0].CreatedAt, 0);
  EXPECT_EQ(list[0].Data, "");
  EXPECT_EQ(list[0].Description, "");
  EXPECT_EQ(list[0].Background, "");
  EXPECT_EQ(HasKey("user_dashboard/GetListByUserID/1"), redis_on());

  // The update stamps updated_at too, so a row counts as changed whenever
  // its stamp moves: give every row an old stamp first, so that the count
  // does not depend on whether a second passed since the inserts.
  ASSERT_FALSE(GlobalDB->Exec("UPDATE user_dashboard SET updated_at = 1 WHERE user_id = 1", {}));
  std::int64_t rows = 0;
  // Two of the rows had is_index 2 already and count all the same because their stamp moves.
  ASSERT_FALSE(dao.UpdateByUserId(1, {{"is_index", 2}}, &rows));
  EXPECT_EQ(rows, 3);
  EXPECT_FALSE(HasKey("user_dashboard/GetListByUserID/1"));
  ASSERT_FALSE(dao.GetListByUserID(1, list));
  EXPECT_EQ(Pluck(list, &UserDashboard::IsIndex), (std::vector<std::uint64_t>{2, 2, 2}));

  ASSERT_FALSE(dao.Delete(list[0].ID, &rows));
  EXPECT_EQ(rows, 1);
  ASSERT_FALSE(dao.GetListByUserID(1, list));
  EXPECT_EQ(list.size(), 2u);
  // An id of zero deletes nothing and is no error.
  ASSERT_FALSE(dao.Delete(0, &rows));
  EXPECT_EQ(rows, 0);
}

TEST_P(UserPrefs, Widgets) {
  auto dao = GetUserWidgetDao();
  std::vector<UserWidget> list;
  ASSERT_FALSE(dao.GetsByUserID(2, list));
  EXPECT_TRUE(list.empty());
  for (std::uint64_t weight : {1u, 9u}) {
    UserWidget w;
    w.UserID = 2;
    w.WidgetID = 10 + weight;
    w.OrderWeight = weight;
    w.Panel = "first";
    ASSERT_FALSE(dao.Insert(w));  // clears the cached empty list
  }
  ASSERT_FALSE(dao.GetsByUserID(2, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].OrderWeight, 9u);

  UserWidget change;
  change.Panel = "second";
  std::int64_t rows = 0;
  // The second entry is the lighter widget, weight 1 with widget id 10 + 1 = 11, and the update
  // keeps that id.
  ASSERT_FALSE(dao.Update(list[1].ID, change, &rows));
  EXPECT_EQ(rows, 1);
  ASSERT_FALSE(dao.GetsByUserID(2, list));
  EXPECT_EQ(list[1].Panel, "second");
  EXPECT_EQ(list[1].WidgetID, 11);
}

TEST_P(UserPrefs, KeyValueSettings) {
  auto dao = GetUserSettingDao();
  UserSetting s;
  s.UserID = 1;
  s.Key = "lang";
  s.Value = "en";
  ASSERT_FALSE(dao.Replace(s));
  s.Value = "de";
  // The second call meets the same user and key and overwrites the value, so one row is left with
  // de.
  ASSERT_FALSE(dao.Replace(s));
  std::vector<UserSetting> list;
  ASSERT_FALSE(dao.GetByUserID(1, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Value, "de");

  // A key without a row changes nothing and creates nothing.
  ASSERT_FALSE(dao.UpdateByUserIdKey(1, {{"lang", "fr"}, {"theme", "dark"}}));
  ASSERT_FALSE(dao.GetByUserID(1, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Value, "fr");

  // Replace leaves the cache alone; an update of any user, even of a missing
  // key, clears it.
  UserSetting theme{0, 1, "theme", "dark"};
  ASSERT_FALSE(dao.Replace(theme));
  // With Redis the list read before the Replace is still cached with one row, while the table has
  // two.
  ASSERT_FALSE(dao.GetByUserID(1, list));
  EXPECT_EQ(list.size(), redis_on() ? 1u : 2u);
  ASSERT_FALSE(dao.UpdateByKeyValue(9, "nothing", "x"));
  ASSERT_FALSE(dao.GetByUserID(1, list));
  EXPECT_EQ(list.size(), 2u);
}

TEST_P(UserPrefs, ProjectOptions) {
  auto dao = GetUserProjectOptionDao();
  UserProjectOption o;
  EXPECT_TRUE(dao.GetByUserIDProjectID(1, 2, o).IsNotFound());
  UserProjectOption row;
  row.UserID = 1;
  row.ProjectID = 2;
  row.RememberLastIssueField = "title";
  Raw(row);
  ASSERT_FALSE(dao.GetByUserIDProjectID(1, 0, o));  // zero project: any project
  EXPECT_EQ(o.ID, row.ID);
  std::int64_t rows = 0;
  ASSERT_FALSE(dao.UpdateByMap(row.ID, {{"is_remember_last_issue", 1}}, &rows));
  EXPECT_EQ(rows, 1);
  // The pair that was not found at the start is found now, with the cache on as well.
  ASSERT_FALSE(dao.GetByUserIDProjectID(1, 2, o));
  EXPECT_EQ(o.IsRememberLastIssue, 1u);
}

TEST_P(UserPrefs, MessagePagesAndCounts) {
  auto dao = GetUserMessageDao();
  // The initializers run from left to right, so the ids rise from a to b to c while the creation
  // times are 300, 100, 200.
  UserMessage a = Message(1, 1, 300), b = Message(1, 2, 100), c = Message(1, 1, 200);
  Message(2, 1, 50);
  UserMessage mine;
  mine.ReceiverUserID = 1;
  std::vector<UserMessage> page;
  struct Case {
    std::string column, direction;
    Ids want;
  };
  // Ordered by time the rows are b, c, a. An empty or unknown column falls back to falling ids, c,
  // b, a. The two zeros set no limit: all three rows come.
  for (const Case& k : {Case{"created_at", "ASC", {b.ID, c.ID, a.ID}}, Case{"", "", {c.ID, b.ID, a.ID}},
                        Case{"created_at; drop table user_message", "up", {c.ID, b.ID, a.ID}}}) {
    ASSERT_FALSE(dao.GetsByFilter(0, 0, k.direction, k.column, mine, page)) << k.column;
    EXPECT_EQ(Pluck(page, &UserMessage::ID), k.want) << k.column;
  }
  // One row after skipping one: from b, c, a that is c.
  ASSERT_FALSE(dao.GetsByFilter(1, 1, "asc", "created_at", mine, page));
  EXPECT_EQ(Pluck(page, &UserMessage::ID), (Ids{c.ID}));

  EXPECT_EQ(dao.GetCountByFilter(mine), 3);
  UserMessage unread = mine;
  // A read value of 1 means unread: a and c have it, b has 2.
  unread.Read = 1;
  EXPECT_EQ(dao.GetUnreadCountByFilter(unread), 2);
  EXPECT_EQ(dao.GetCountByFilter(unread), 2);
}

TEST_P(UserPrefs, MessageWritesKeepToTheFilter) {
  auto dao = GetUserMessageDao();
  UserMessage a = Message(1, 1, 1), b = Message(1, 2, 2), other = Message(2, 1, 3);
  UserMessage unread;
  unread.ReceiverUserID = 1;
  unread.Read = 1;
  // A row must be in the id list and match the filter: b is read already and the third belongs to
  // user 2, so only a changes.
  EXPECT_EQ(dao.BatchUpdate({a.ID, b.ID, other.ID}, {{"read", 2}}, unread), 1);
  EXPECT_EQ(dao.BatchUpdate({}, {{"read", 2}}, unread), 0);
  UserMessage theirs;
  theirs.ReceiverUserID = 2;
  theirs.Read = 1;
  EXPECT_EQ(dao.GetCountByFilter(theirs), 1);

  std::int64_t rows = 0;
  EXPECT_TRUE(dao.UpdatesByMap({{"read", 2}}, UserMessage{}, &rows));  // no condition: refused
  // The unchanged count shows that the refused update touched nothing of user 2.
  EXPECT_EQ(dao.GetCountByFilter(theirs), 1);
  ASSERT_FALSE(dao.UpdatesByMap({{"read", 2}}, theirs, &rows));
  EXPECT_EQ(rows, 1);
  ASSERT_FALSE(dao.Delete(other.ID, &rows));
  EXPECT_EQ(rows, 1);
  UserMessage gone;
  EXPECT_TRUE(dao.Get(other.ID, gone).IsNotFound());
}

MORVANE_DAO_SUITE(UserPrefs);

}  // namespace
}  // namespace morvane::dao
