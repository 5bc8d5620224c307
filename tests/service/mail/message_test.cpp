/*
 * Covers user messages, projects grouped by organisation, and announcements, each read back
 * through the service functions from rows the test inserts itself. The list calls fill an output
 * object with one page and a total that counts all matching rows, not just that page. The fixture
 * opens the tables and fixes the date format first, since the formatted times are checked by
 * length. Mind the argument order: GetMessages takes the column before the direction,
 * GetAnnouncements the direction before the column.
 */
#include "service/mail/message.hpp"

#include <gtest/gtest.h>

#include "service/global_db_fixture.hpp"
#include "orm/json.hpp"
#include "records/project_dict.hpp"
#include "records/system.hpp"
#include "records/user.hpp"
#include "service/mail/announcement.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/setting.hpp"

namespace morvane::test {
namespace {

class MessageTest : public GlobalDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenWith({&model::User::Meta(), &model::UserMessage::Meta(),
                                      &model::MainAnnouncement::Meta(), &model::ProjectUserRole::Meta()}));
    // This format gives 19 characters, as in 2024-03-04 09:00:00, which is the length the tests
    // expect of a time text.
    service::SetSettings({{"datetime_format", "Y-m-d H:i:s"}});
  }
  void TearDown() override {
    // Settings and the dictionary cache outlive a test, so both are emptied to keep its users and
    // format out of the next one.
    service::SetSettings({});
    service::ResetDictCache();
    GlobalDbTest::TearDown();
  }
  model::User AddUser(const std::string& name) {
    model::User u;
    u.Username = name;
    u.Openid = "openid-" + name;
    u.DisplayName = "Display " + name;
    u.Email = name + "@example.test";
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return the user. The insert fills in the ID that the tests go on to use.
    EXPECT_FALSE(GlobalDB->Insert(u));
    return u;
  }
  void AddMessage(std::uint64_t from, std::uint64_t to, int read, const std::string& title) {
    model::UserMessage m;
    m.SenderUserID = static_cast<decltype(m.SenderUserID)>(from);
    m.ReceiverUserID = static_cast<decltype(m.ReceiverUserID)>(to);
    m.Read = static_cast<decltype(m.Read)>(read);
    m.Type = 1;
    m.Title = title;
    ASSERT_FALSE(GlobalDB->Insert(m));
  }
};

TEST_F(MessageTest, PagesOfMessagesWithTheirUsers) {
  model::User ann = AddUser("ann");
  model::User bob = AddUser("bob");
  model::User gone = AddUser("gone");
  AddMessage(ann.ID, bob.ID, 1, "m1");
  AddMessage(bob.ID, ann.ID, 2, "m2");
  AddMessage(gone.ID, bob.ID, 1, "m3");
  AddMessage(ann.ID, bob.ID, 2, "m4");
  // Marks the row as deleted instead of removing it, after the message from this user was stored,
  // so m3 still points at an existing ID.
  ASSERT_FALSE(orm::From<model::User>(*GlobalDB).Where("id = ?", gone.ID).Update({{"is_del", 1}}));

  service::UserMessages out;
  ASSERT_FALSE(service::GetMessages(0, 1, 10, "", "", 0, out));
  ASSERT_EQ(out.list.size(), 4u) << "every receiver, read or not";
  EXPECT_EQ(out.total, 4);
  EXPECT_EQ(out.list[0].Title, "m4") << "id descending";
  EXPECT_EQ(out.list[0].SenderUser.ID, ann.ID);
  EXPECT_EQ(out.list[0].ReceiverUser.Username, "bob");
  EXPECT_EQ(morvane::orm::json::Put(out.list[0].SenderUser).at("password"), "");
  EXPECT_EQ(out.list[0].CreateTimeText.size(), 19u);
  EXPECT_EQ(out.list[1].Title, "m3");
  EXPECT_EQ(out.list[1].SenderUser, response::UserFormatted{}) << "a deleted sender is the zero user";

  // Bob received m1, m3 and m4; the last argument keeps those whose Read is 1, which drops m4.
  ASSERT_FALSE(service::GetMessages(bob.ID, 1, 10, "title", "asc", 1, out));
  ASSERT_EQ(out.list.size(), 2u);
  EXPECT_EQ(out.list[0].Title, "m1");
  EXPECT_EQ(out.list[1].Title, "m3");
  EXPECT_EQ(out.total, 2);

  // In descending order the first page of three is m4, m3, m2, which leaves m1 for the second.
  ASSERT_FALSE(service::GetMessages(0, 2, 3, "", "", 0, out));
  ASSERT_EQ(out.list.size(), 1u);
  EXPECT_EQ(out.list[0].Title, "m1");

  ASSERT_FALSE(service::GetMessages(0, 1, 0, "", "", 0, out));
  EXPECT_TRUE(out.list.empty()) << "page size 0 is an empty page";
  EXPECT_EQ(out.total, 4);

  EXPECT_EQ(service::FormatUserMessage(model::UserMessage{}), response::UserMessageResponse{});
}

TEST_F(MessageTest, ProjectsGroupedByOrganisationInInputOrder) {
  model::User ann = AddUser("ann");
  // Loaded after ann is inserted, so that the cached users can include her.
  service::LoadDictUsers();
  model::ProjectUserRole r;
  r.ProjectID = 12;
  r.UserID = static_cast<decltype(r.UserID)>(ann.ID);
  ASSERT_FALSE(GlobalDB->Insert(r));
  std::vector<response::ProjectMainResponse> projects(5);
  // Pairs of project ID and organisation ID, with the organisations interleaved so that grouping
  // has to gather projects that are not neighbours.
  const std::pair<std::uint64_t, std::int64_t> ids[] = {{10, 3}, {11, 1}, {12, 3}, {13, 2}, {14, 1}};
  for (std::size_t i = 0; i < 5; ++i) {
    projects[i].ID = static_cast<decltype(projects[i].ID)>(ids[i].first);
    projects[i].OrgID = ids[i].second;
  }
  auto map = service::GetMapProjectByOrg(projects);
  ASSERT_EQ(map.size(), 3u);
  auto idsOf = [](const std::vector<response::ProjectMainResponse>& list) {
    std::vector<std::uint64_t> out;
    for (const auto& p : list) out.push_back(p.ID);
    return out;
  };
  EXPECT_EQ(idsOf(map[1]), (std::vector<std::uint64_t>{11, 14}));
  EXPECT_EQ(idsOf(map[2]), (std::vector<std::uint64_t>{13}));
  EXPECT_EQ(idsOf(map[3]), (std::vector<std::uint64_t>{10, 12}));
  // Index 1 under organisation 3 is project 12, the one given a member above. Members may be
  // unset, so it is checked before it is dereferenced.
  ASSERT_TRUE(map[3][1].Members);
  ASSERT_EQ(map[3][1].Members->size(), 1u);
  EXPECT_EQ((*map[3][1].Members)[0].ID, ann.ID);
}

TEST_F(MessageTest, AnnouncementPagesAndTimes) {
  for (int i = 1; i <= 25; ++i) {
    model::MainAnnouncement a;
    // Since 7 and 26 share no factor, the 25 rows get 25 different first letters, starting with h1
    // and o2, and ordering by content differs from ordering by ID.
    a.Content = std::string(1, static_cast<char>('a' + (i * 7) % 26)) + std::to_string(i);
    // Odd rows get status 2, which makes 13 of the 25; the filtered query below counts on that.
    a.Status = static_cast<decltype(a.Status)>(i % 2 ? 2 : 1);
    a.ExpiredAt = i == 1 ? 0 : 1900000000;
    ASSERT_FALSE(GlobalDB->Insert(a));
  }
  service::Announcements out;
  ASSERT_FALSE(service::GetAnnouncements(1, 100, "", "", 0, out));
  ASSERT_EQ(out.list.size(), 25u);
  EXPECT_EQ(out.total, 25) << "status 0 counts them all";
  EXPECT_EQ(out.list[0].ID, 1u) << "id ascending by default";
  EXPECT_EQ(out.list[0].ExpiredTimeText, "") << "no expiry";
  EXPECT_EQ(out.list[1].ExpiredTimeText.size(), 19u);
  EXPECT_EQ(out.list[1].CreateTimeText.size(), 19u);

  ASSERT_FALSE(service::GetAnnouncements(2, 10, "", "", 0, out));
  ASSERT_EQ(out.list.size(), 10u);
  EXPECT_EQ(out.list.front().ID, 11u);
  EXPECT_EQ(out.list.back().ID, 20u);

  ASSERT_FALSE(service::GetAnnouncements(1, 100, "desc", "content", 2, out));
  EXPECT_EQ(out.total, 13);
  ASSERT_EQ(out.list.size(), 13u);
  // Compares each row with the one before it, so it starts at 1.
  for (std::size_t i = 1; i < out.list.size(); ++i) EXPECT_GE(out.list[i - 1].Content, out.list[i].Content);

  ASSERT_FALSE(service::GetAnnouncements(1, 3, "DESC", "no_such_column", 0, out));
  ASSERT_EQ(out.list.size(), 3u);
  EXPECT_EQ(out.list[0].ID, 25u) << "an unknown column orders by id, in the given direction";
}

}  // namespace
}  // namespace morvane::test
