/*
 * Checks the objects for activities, operation records, announcements, queued mails, attachments
 * and notification templates. They differ in ways a caller must know: a missing row is an error
 * for some calls, while others succeed and only log it or hand back an id of zero. The order of
 * rows when none is asked for differs too, newest first for activities and oldest first for
 * announcements and mails. Only the template lookup is checked against Redis.
 */
#include <gtest/gtest.h>

#include "dao/system_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class SystemRecords : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&MainActivity::Meta(),         &MainAnnouncement::Meta(),        &MainAutorunLog::Meta(),
            &MainFileAttachment::Meta(),   &MainMailQueue::Meta(),           &MainNotifySchemeData::Meta(),
            &MainNotifySchemeDataTpl::Meta(), &MiddleOperationRecord::Meta()};
  }
};

TEST_P(SystemRecords, ActivityAndOperationPages) {
  auto dao = GetMainActivityDao();
  for (int i = 0; i < 2; ++i) {
    MainActivity a;
    a.Title = "t" + std::to_string(i);
    ASSERT_FALSE(dao.Insert(a));
  }
  std::vector<MainActivity> page;
  ASSERT_FALSE(dao.GetsByFilter(orm::From<MainActivity>(*GlobalDB), 10, 0, "", "", page));
  EXPECT_EQ(test::Pluck(page, &MainActivity::Title), (std::vector<std::string>{"t1", "t0"}));
  // An offset past the last row is no error: the page is emptied of its two rows and the miss is
  // only logged.
  std::string log = Logged([&] {
    EXPECT_FALSE(dao.GetsByFilter(orm::From<MainActivity>(*GlobalDB), 10, 10, "", "", page));
  });
  EXPECT_TRUE(page.empty());
  EXPECT_NE(log.find("get main_activity failed"), std::string::npos);

  MiddleOperationRecord op;
  op.Path = "/api/x";
  op.Body = "secret body";
  op.RequestHeader = "Cookie: a";
  op.Status = 200;
  ASSERT_FALSE(GlobalDB->Insert(op));
  std::vector<MiddleOperationRecord> ops;
  // The listing leaves the body and the request header out, though both were stored; path and
  // status come through.
  ASSERT_FALSE(GetMiddleApiLogDao().GetsByFilter(orm::From<MiddleOperationRecord>(*GlobalDB), 10, 0, "", "body",
                                                 ops));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].Path, "/api/x");
  EXPECT_EQ(ops[0].Status, 200);
  EXPECT_TRUE(ops[0].Body.empty());
  EXPECT_TRUE(ops[0].RequestHeader.empty());
}

TEST_P(SystemRecords, AnnouncementsAndMailsOrderedAscByDefault) {
  auto dao = GetMainAnnouncementDao();
  const char* contents[] = {"b", "c", "a"};
  for (int i = 0; i < 3; ++i) {
    MainAnnouncement a;
    a.Content = contents[i];
    // Status 2 for b and c, 1 for a; the counts below build on this.
    a.Status = i == 2 ? 1 : 2;
    ASSERT_FALSE(dao.Insert(a));
  }
  // The third name is no column, so the id decides, and desc still holds: a, c, b. Here the column
  // is passed before the direction.
  struct Case {
    std::string column, direction;
    std::vector<std::string> contents;
  } cases[] = {{"", "", {"b", "c", "a"}}, {"content", "DESC", {"c", "b", "a"}}, {"contents", "desc", {"a", "c", "b"}}};
  for (const auto& c : cases) {
    std::vector<MainAnnouncement> page;
    ASSERT_FALSE(dao.GetsByFilter({}, 10, 0, c.column, c.direction, page));
    EXPECT_EQ(test::Pluck(page, &MainAnnouncement::Content), c.contents) << c.column << " " << c.direction;
  }
  MainAnnouncement published;
  published.Status = 2;
  EXPECT_EQ(dao.GetCountByFilter(published), 2);
  std::vector<MainAnnouncement> list;
  // Status 0 adds no condition.
  ASSERT_FALSE(dao.GetsByStatus(0, list));
  EXPECT_EQ(list.size(), 3u);
  ASSERT_FALSE(dao.GetsByStatus(1, list));
  EXPECT_EQ(list.size(), 1u);

  auto mails = GetMainMailQueueDao();
  for (const char* status : {"error", "ok", "error", "wait"}) {
    MainMailQueue m;
    m.Status = status;
    ASSERT_FALSE(mails.Insert(m));
  }
  MainMailQueue got;
  // A missing mail is still a success; the zero id is what tells the caller.
  EXPECT_FALSE(mails.Get(999, got));
  EXPECT_EQ(got.ID, 0u);
  // Removes both mails with status error, while ok and wait stay.
  ASSERT_FALSE(mails.ClearError());
  std::vector<MainMailQueue> left;
  ASSERT_FALSE(mails.GetsByFilter(10, 0, "", "", {}, left));
  EXPECT_EQ(test::Pluck(left, &MainMailQueue::Status), (std::vector<std::string>{"ok", "wait"}));
  EXPECT_EQ(mails.GetCountByFilter({}), 2);
}

TEST_P(SystemRecords, Attachments) {
  auto dao = GetMainFileAttachmentDao();
  MainFileAttachment a;
  a.UUID = "u-1";
  a.ProjectId = 3;
  a.Module = "issue";
  a.IssueID = 9;
  ASSERT_FALSE(dao.Insert(a));
  MainFileAttachment got;
  ASSERT_FALSE(dao.GetByUUID("u-1", got));
  EXPECT_EQ(got.ID, a.ID);
  std::vector<MainFileAttachment> list;
  ASSERT_FALSE(dao.GetsByIdArr({}, list));
  EXPECT_TRUE(list.empty());
  // Issue 10 has no attachment and adds nothing.
  ASSERT_FALSE(dao.GetsByIssueIdArr({9, 10}, list));
  EXPECT_EQ(list.size(), 1u);
  ASSERT_FALSE(dao.GetsByProjectAndModule(3, "issue", list));
  EXPECT_EQ(list.size(), 1u);

  // The count starts at 5 to show that the call sets it to zero. The update of a missing row
  // succeeds and logs, while the delete below returns not found.
  std::int64_t n = 5;
  std::string log = Logged([&] { EXPECT_FALSE(dao.UpdateByMap(999, {{"module", "x"}}, &n)); });
  EXPECT_EQ(n, 0);
  EXPECT_NE(log.find("更新 main_file_attachment failed"), std::string::npos);
  n = 5;
  EXPECT_TRUE(dao.Delete(999, &n).IsNotFound());
  EXPECT_EQ(n, 0);
  ASSERT_FALSE(dao.Delete(a.ID, &n));
  EXPECT_EQ(n, 1);
}

TEST_P(SystemRecords, TemplatesOfAnEventAreCached) {
  auto dao = GetMainNotifySchemeDataTplDao();
  MainNotifySchemeDataTpl t;
  t.NotifyDataID = 4;
  t.Lang = "en";
  t.Subject = "Hello";
  ASSERT_FALSE(GlobalDB->Insert(t));
  std::vector<MainNotifySchemeDataTpl> list;
  ASSERT_FALSE(dao.GetsByNotifyDataId(4, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(HasKey("main_notify_scheme_data_tpl/GetsByNotifyDataId/4"), redis_on());
  // With Redis, an update that left the cached list alone would make the next read still say
  // Hello.
  ASSERT_FALSE(dao.UpdateByMap(t.ID, {{"subject", "Hi"}}));
  ASSERT_FALSE(dao.GetsByNotifyDataId(4, list));
  EXPECT_EQ(list[0].Subject, "Hi");
  MainNotifySchemeDataTpl f, got;
  f.Lang = "en";
  ASSERT_FALSE(dao.GetRowByWhere(f, got));
  EXPECT_EQ(got.ID, t.ID);
}

MORVANE_DAO_SUITE(SystemRecords);

}  // namespace
}  // namespace morvane::dao
