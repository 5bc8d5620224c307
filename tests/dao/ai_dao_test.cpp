/*
 * Checks the data-access objects of the assistant's sessions, messages, images, models and
 * providers against real tables. The usual pattern is to read a list, change a row and read the
 * list again, so that a cached list which a write failed to drop shows up as a wrong result. Where
 * a cache key is checked, it must exist exactly when redis_on() is true, so the same test body
 * holds with and without the cache.
 */
#include <gtest/gtest.h>

#include "dao/ai_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class AiRecords : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&AiChatSession::Meta(), &AiChatMessage::Meta(), &AiText2Image::Meta(), &AiModel::Meta(),
            &AiProvider::Meta()};
  }
};

TEST_P(AiRecords, SessionsOfAUser) {
  auto dao = GetAiChatSessionDao();
  AiChatSession a, b, other;
  a.UserId = b.UserId = 7;
  other.UserId = 8;
  a.SessionID = "s-a";
  b.SessionID = "s-b";
  for (AiChatSession* s : {&a, &b, &other}) ASSERT_FALSE(dao.Insert(*s));
  std::vector<AiChatSession> list;
  ASSERT_FALSE(dao.GetsByUserID(7, list));
  // Session b was inserted last and comes first: a user's sessions are listed newest first, and
  // user 8's session stays out.
  EXPECT_EQ(test::Pluck(list, &AiChatSession::SessionID), (std::vector<std::string>{"s-b", "s-a"}));
  EXPECT_EQ(HasKey("ai_chat_session/GetsByUserID/7"), redis_on());
  AiChatSession got;
  ASSERT_FALSE(dao.GetBySessionId("s-a", got));
  EXPECT_EQ(got.ID, a.ID);
  EXPECT_TRUE(dao.GetBySessionId("none", got).IsNotFound());

  // The update names only the row's id, yet the list cached under user 7 has to be dropped as
  // well, or the next read would still show "s-a".
  ASSERT_FALSE(dao.UpdateByMap(a.ID, {{"session_id", "s-a2"}}));
  ASSERT_FALSE(dao.GetsByUserID(7, list));
  EXPECT_EQ(list[1].SessionID, "s-a2");
  std::int64_t n = 0;
  ASSERT_FALSE(dao.Delete(b.ID, &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(dao.GetsByUserID(7, list));
  EXPECT_EQ(test::Pluck(list, &AiChatSession::ID), (std::vector<std::uint64_t>{a.ID}));
}

TEST_P(AiRecords, MessagesAndImages) {
  auto dao = GetAiChatMessageDao();
  std::vector<AiChatMessage> list;
  // A session without messages is an empty list and no error, unlike the lookup of an unknown
  // session above, which reports not found.
  ASSERT_FALSE(dao.GetBySessionId("s", list));
  EXPECT_TRUE(list.empty());
  ASSERT_FALSE(dao.GetsBySessionID("s", list));
  EXPECT_TRUE(list.empty());
  AiChatMessage m1, m2;
  m1.SessionID = m2.SessionID = "s";
  ASSERT_FALSE(dao.Insert(m1));
  // This read between the two inserts can fill the cache with one message; the second insert must
  // drop it for the next read to return both, oldest first.
  ASSERT_FALSE(dao.GetsBySessionID("s", list));
  ASSERT_FALSE(dao.Insert(m2));
  ASSERT_FALSE(dao.GetsBySessionID("s", list));
  EXPECT_EQ(test::Pluck(list, &AiChatMessage::ID), (std::vector<std::uint64_t>{m1.ID, m2.ID}));
  AiChatMessage by_session;
  by_session.SessionID = "s";
  std::int64_t n = 0;
  ASSERT_FALSE(dao.DeleteByWhere(by_session, &n));
  EXPECT_EQ(n, 2);
  ASSERT_FALSE(dao.GetsBySessionID("s", list));
  EXPECT_TRUE(list.empty());

  // The image object keys its cache by the record name, not by its table.
  auto images = GetAiText2ImageDao();
  AiText2Image i1, i2;
  i1.UserID = i2.UserID = 3;
  ASSERT_FALSE(images.Insert(i1));
  ASSERT_FALSE(images.Insert(i2));
  std::vector<AiText2Image> imgs;
  ASSERT_FALSE(images.GetsByUserId(3, imgs));
  EXPECT_EQ(test::Pluck(imgs, &AiText2Image::ID), (std::vector<std::uint64_t>{i2.ID, i1.ID}));
  EXPECT_EQ(HasKey("ai_text_2_image/GetsByUserId/3"), redis_on());
  // Moves the first image from user 3 to user 4. User 3's list was read just before with two
  // entries and must now have one.
  ASSERT_FALSE(images.UpdateByMap(i1.ID, {{"user_id", 4}}));
  ASSERT_FALSE(images.GetsByUserId(3, imgs));
  EXPECT_EQ(imgs.size(), 1u);
}

TEST_P(AiRecords, ModelsInWeightOrderWithTheirKeysKeptInside) {
  auto dao = GetAiModelDao();
  EXPECT_EQ(dao.GetMaxOrderWeight(), 0u);
  // Heavier models come first and equal weights keep the order of their ids: 5, 5, 6 gives the
  // third, the first, then the second.
  std::vector<std::uint32_t> weights{5, 5, 6};
  std::vector<AiModel> made(3);
  for (std::size_t i = 0; i < 3; ++i) {
    made[i].OrderWeight = weights[i];
    made[i].ApiKey = "key-" + std::to_string(i);
    ASSERT_FALSE(dao.Insert(made[i]));
  }
  EXPECT_EQ(dao.GetMaxOrderWeight(), 6u);
  std::vector<AiModel> list;
  for (int pass = 0; pass < 2; ++pass) {  // the miss, then the hit
    ASSERT_FALSE(dao.Gets(list));
    EXPECT_EQ(test::Pluck(list, &AiModel::ID), (std::vector<std::uint64_t>{made[2].ID, made[0].ID, made[1].ID}));
    // The key has to be there on the cached pass too, so the cached form must keep it even though
    // the answer's JSON leaves it out.
    EXPECT_EQ(list[0].ApiKey, "key-2");
  }
  // An answer leaves the keys out.
  const std::string answer = orm::json::Serialize(orm::json::Put(list[0]));
  EXPECT_EQ(answer.find("key-2"), std::string::npos) << answer;

  AiModel got;
  // An unknown id is no error here; the caller can tell it only by the id still being 0.
  EXPECT_FALSE(dao.Get(999, got));
  EXPECT_EQ(got.ID, 0u);
  // Weight 9 beats the 6 that led so far, so the first model moves to the front once the cached
  // list is dropped.
  ASSERT_FALSE(dao.UpdateByMap(made[0].ID, {{"order_weight", 9}}));
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(list[0].ID, made[0].ID);

  std::vector<AiProvider> providers;
  ASSERT_FALSE(GetAiProviderDao().Gets(providers));
  EXPECT_TRUE(providers.empty());
}

MORVANE_DAO_SUITE(AiRecords);

}  // namespace
}  // namespace morvane::dao
