// User messages: the own inbox, the message routes across inboxes (own ones
// for everyone, every inbox for the administrator), the plugin routes that
// serve the same messages, and announcements.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Runs the message and announcement routes against a real database. Before each test the fixture
// adds two ordinary users and signs in one of them and the administrator. The message tests mostly
// seed rows by SQL, send requests under one of the tokens, then compare the answer with what the
// table holds, so a refusal must also leave the row as it was. In the read column 1 stands for
// unread and 2 for read. Steps within a test build on each other: counts expected later depend on
// which messages were opened, marked or deleted before.
class MessageApi : public ApiTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base set-up returns from that function alone; the wrapper ends
    // this one too, so no user is added to a half-built environment.
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    ada_ = AddUser("ada");
    bob_ = AddUser("bob");
    ada_token_ = SignIn("ada");
    admin_ = SignIn(kAdminName);
  }
  std::uint64_t AddMessage(const model::User& to, const std::string& title, int read = 1) {
    Sql("INSERT INTO user_message (sender_user_id, sender_name, direction, receiver_user_id, title, prefix, content, "
        "detail_url, `read`, type) VALUES (0, '', 0, " +
        std::to_string(to.ID) + ", '" + title + "', '', 'text', '', " + std::to_string(read) + ", 2)");
    // The highest id is the row just inserted as long as nothing else adds messages in between.
    return std::stoull(Query("SELECT MAX(id) FROM user_message"));
  }
  // Reads the row directly because opening a message through its route would mark it read and
  // change the very state being checked. The result is text, hence the comparisons with "1" and
  // "2".
  std::string ReadOf(std::uint64_t id) { return Query("SELECT `read` FROM user_message WHERE id = " + std::to_string(id)); }
  ApiResponse Json(const std::string& method, const std::string& target, const std::string& token,
                   const boost::json::value& body) {
    return Call(method, target, token, boost::json::serialize(body));
  }

  model::User ada_, bob_;
  std::string ada_token_, admin_;
};

TEST_F(MessageApi, TheInboxListsCountsAndMarksTheOwnMessages) {
  // Insertion order and title order differ on purpose, so "a-second" coming first proves the sort.
  // The third message is already read, which gives a total of 3 with 2 unread.
  const std::uint64_t a1 = AddMessage(ada_, "b-first"), a2 = AddMessage(ada_, "a-second"), a3 = AddMessage(ada_, "c", 2);
  const std::uint64_t b1 = AddMessage(bob_, "bobs");
  ApiResponse list = Get("/api/v2/user/messages?page=1&page_size=10&order=title&sort=asc", ada_token_);
  ASSERT_EQ(list.ret(), 200) << list.body;
  EXPECT_EQ(list.data().at("total"), 3);
  EXPECT_EQ(list.data().at("un_read_total"), 2);
  EXPECT_EQ(list.data().at("list").at(0).at("title"), "a-second");
  ApiResponse unread = Get("/api/v2/user/messages?page=1&page_size=10&read=1", ada_token_);
  EXPECT_EQ(unread.data().at("total"), 2);
  // Bob's one message is unread, so nothing matches read=2, and the list is then null instead of
  // an empty array.
  EXPECT_EQ(Get("/api/v2/user/messages?page=1&page_size=10&read=2", SignIn("bob")).data().at("list"), nullptr);

  // Opening answers the message as it was and marks it read.
  ApiResponse opened = Get("/api/v2/user/messages/" + std::to_string(a1), ada_token_);
  ASSERT_EQ(opened.ret(), 200) << opened.body;
  EXPECT_EQ(opened.data().at("read"), 1);
  // Of Ada's three messages one was seeded as read and one was just opened, which leaves 1.
  EXPECT_EQ(Get("/api/v2/user/messages/unread/amount", ada_token_).data(), 1);
  EXPECT_EQ(Get("/api/v2/user/messages/" + std::to_string(a1), ada_token_).data().at("read"), 2);
  // Another user's message answers as a missing one and stays unread.
  EXPECT_EQ(Get("/api/v2/user/messages/" + std::to_string(b1), ada_token_).msg(), "The data was not found");
  EXPECT_EQ(ReadOf(b1), "1");

  // Marking: another user's id refuses the list and changes nothing.
  ApiResponse foreign = Json("POST", "/api/v2/user/messages/read", ada_token_, {{"id_arr", {a2, b1}}});
  EXPECT_EQ(foreign.msg(), "The data was not found") << foreign.body;
  // a2 is Ada's own and would have been marked by itself: one foreign id holds back the whole
  // list.
  EXPECT_EQ(ReadOf(a2), "1");
  EXPECT_EQ(ReadOf(b1), "1");
  EXPECT_EQ(Json("POST", "/api/v2/user/messages/read", ada_token_, {{"id_arr", boost::json::array()}}).msg(),
            "Invalid parameter");
  // a3 is already read; marking it again is no error.
  ASSERT_EQ(Json("POST", "/api/v2/user/messages/read", ada_token_, {{"id_arr", {a2, a3}}}).ret(), 200);
  EXPECT_EQ(ReadOf(a2), "2");
  // Every earlier message of Ada's is read by now. Without a new unread one, the zero below would
  // hold even if the route did nothing.
  AddMessage(ada_, "late");
  ASSERT_EQ(Call("PUT", "/api/v2/user/messages/all/read", ada_token_).ret(), 200);
  EXPECT_EQ(Get("/api/v2/user/messages/unread/amount", ada_token_).data(), 0);
  EXPECT_EQ(ReadOf(b1), "1") << "all of one's own, nobody else's";
}

TEST_F(MessageApi, EveryoneReachesTheOwnMessagesAndTheAdministratorEveryInbox) {
  const std::uint64_t a1 = AddMessage(ada_, "for ada"), b1 = AddMessage(bob_, "for bob");
  ApiResponse mine = Get("/api/v2/message/list?page=1&page_size=10", ada_token_);
  ASSERT_EQ(mine.ret(), 200) << mine.body;
  EXPECT_EQ(mine.data().at("total"), 1) << "only the own inbox";
  // a1 is unread, yet this route is expected to answer 0 here, unlike the inbox list, which counts
  // unread messages.
  EXPECT_EQ(mine.data().at("un_read_total"), 0);
  EXPECT_EQ(Get("/api/v2/message/list?page=1&page_size=10", admin_).data().at("total"), 2);
  // The plugin list is the same list; a path id must be an id.
  EXPECT_EQ(Call("POST", "/api/v2/plugin", ada_token_, "{}").data().at("total"), 1);
  // The 7 has to parse as an id but does not narrow the list: both messages are still counted.
  EXPECT_EQ(Get("/api/v2/plugin/7?page=1&page_size=10", admin_).data().at("total"), 2);
  EXPECT_EQ(Get("/api/v2/plugin/x", admin_).ret(), 500);

  const std::string bobs = "/api/v2/message/list/" + std::to_string(bob_.ID) + "?page=1&page_size=10";
  // A foreign inbox gets the same answer as an id that is no number, further down.
  EXPECT_EQ(Get(bobs, ada_token_).msg(), "Server error: user_id The data was not found");
  EXPECT_EQ(Get(bobs, admin_).data().at("total"), 1);
  EXPECT_EQ(Get("/api/v2/message/list/" + std::to_string(ada_.ID) + "?page=1&page_size=10", ada_token_)
                .data()
                .at("total"),
            1);
  EXPECT_EQ(Get("/api/v2/message/list/abc", admin_).msg(), "Server error: user_id The data was not found");

  // Read state and deletion: the own message, or any for the administrator.
  const std::string bob_read = "/api/v2/message/" + std::to_string(b1) + "/read";
  EXPECT_EQ(Json("PATCH", bob_read, ada_token_, {{"read", 2}}).msg(), "The data was not found");
  EXPECT_EQ(ReadOf(b1), "1");
  ApiResponse patched = Json("PATCH", bob_read, admin_, {{"read", 2}});
  ASSERT_EQ(patched.ret(), 200) << patched.body;
  // The answer holds just the changed field, not the whole message.
  EXPECT_EQ(patched.data(), (boost::json::object{{"read", 2}}));
  EXPECT_EQ(ReadOf(b1), "2");
  EXPECT_EQ(Json("PATCH", "/api/v2/message/" + std::to_string(a1) + "/read", ada_token_, {{"read", 9}}).ret(), 500);
  // a1 starts unread, so it is first set to read; otherwise the return to 1 would prove nothing.
  // The second request sends the state as a string, which is accepted like a number.
  ASSERT_EQ(Json("PATCH", "/api/v2/message/" + std::to_string(a1) + "/read", ada_token_, {{"read", 2}}).ret(), 200);
  ASSERT_EQ(Json("PATCH", "/api/v2/message/" + std::to_string(a1) + "/read", ada_token_, {{"read", "1"}}).ret(), 200);
  EXPECT_EQ(ReadOf(a1), "1") << "read again unread";

  // Has to come before the administrator's delete, while the row still exists, so that the answer
  // shows a refusal and not a missing message.
  EXPECT_EQ(Call("DELETE", "/api/v2/plugin/" + std::to_string(b1), ada_token_).msg(), "The data was not found");
  EXPECT_EQ(Call("DELETE", "/api/v2/message/" + std::to_string(a1), ada_token_).ret(), 200);
  EXPECT_EQ(Call("DELETE", "/api/v2/message/" + std::to_string(a1), ada_token_).msg(), "The data was not found");
  EXPECT_EQ(Call("DELETE", "/api/v2/plugin/" + std::to_string(b1), admin_).ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM user_message"), "0");
}

TEST_F(MessageApi, PublishingToOthersNeedsTheAdministrator) {
  ApiResponse refused = Json("POST", "/api/v2/message", ada_token_,
                             {{"receiver_user_id", bob_.ID}, {"title", "hi"}, {"content", "there"}});
  EXPECT_EQ(refused.msg(), "No permission") << refused.body;
  // Without a receiver the message is not addressed to the caller by default; the request fails
  // with its own code.
  EXPECT_EQ(Json("POST", "/api/v2/message", ada_token_, {{"title", "hi"}}).ret(), 104);
  ApiResponse own = Json("POST", "/api/v2/message", ada_token_, {{"receiver_user_id", ada_.ID}, {"title", "note"}});
  ASSERT_EQ(own.ret(), 200) << own.body;
  ApiResponse sent =
      Json("POST", "/api/v2/message", admin_, {{"receiver_user_id", bob_.ID}, {"title", "hi"}, {"content", "there"}});
  ASSERT_EQ(sent.ret(), 200) << sent.body;
  EXPECT_EQ(sent.data().at("read"), 1);
  EXPECT_EQ(sent.data().at("sender_user_id"), 1) << "the message names its sender";
  // Exactly one unread message also shows that Ada's refused attempt stored nothing for Bob.
  EXPECT_EQ(Get("/api/v2/user/messages?page=1&page_size=10", SignIn("bob")).data().at("un_read_total"), 1);
}

TEST_F(MessageApi, AnnouncementsAreReadByAllAndWrittenByTheAdministrator) {
  ApiResponse refused = Json("POST", "/api/v2/announcement", ada_token_,
                             {{"content", "x"}, {"status", 2}, {"expired_time", "2030-01-31 18:00:00"}});
  // Here the refusal is in the HTTP status, while the message routes are checked by the text of
  // their answer.
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_announcement"), "0");

  ApiResponse made = Json("POST", "/api/v2/announcement", admin_,
                          {{"content", "Maintenance"}, {"status", 2}, {"expired_time", "2030-01-31 18:00:00"}});
  ASSERT_EQ(made.ret(), 200) << made.body;
  EXPECT_EQ(made.data().at("flag"), 1);
  // 18:00 on that day is about 1896112800 in Unix seconds, far enough above the bound that the
  // server's time zone does not matter.
  EXPECT_GT(made.data().at("expired_at").to_number<std::int64_t>(), 1800000000);
  const std::string id = std::to_string(made.data().at("id").as_int64());
  // An empty text, a word, and a text of the right shape whose day and hour do not exist.
  for (const char* bad : {"", "tomorrow", "2030-02-31 25:00:00"}) {
    EXPECT_EQ(Json("POST", "/api/v2/announcement", admin_, {{"content", "x"}, {"expired_time", bad}}).msg(),
              "Invalid parameter:expired_time")
        << bad;
  }
  EXPECT_EQ(Json("POST", "/api/v2/announcement", admin_, {{"expired_time", "2030-01-31 18:00:00"}}).ret(), 500)
      << "content is required";
  ASSERT_EQ(Json("POST", "/api/v2/announcement", admin_,
                 {{"content", "Draft"}, {"status", 1}, {"expired_time", "2030-01-31 18:00:00"}})
                .ret(),
            200);
  // Maintenance and Draft: none of the refused requests above left a row.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_announcement"), "2");

  EXPECT_EQ(Get("/api/v2/announcement/list/2", ada_token_).data().as_array().size(), 1u);
  // A status that is no number drops the filter and gives both rows, whereas 7 is a valid filter
  // that matches nothing and answers null, not an empty array.
  EXPECT_EQ(Get("/api/v2/announcement/list/abc", ada_token_).data().as_array().size(), 2u);
  EXPECT_EQ(Get("/api/v2/announcement/list/7", ada_token_).data(), nullptr);
  // Here sort names the column and order the direction, the reverse of the inbox request. The
  // sequence of the rows is not checked.
  ApiResponse page = Get("/api/v2/announcement/list?page=1&page_size=10&sort=created_at&order=desc", ada_token_);
  ASSERT_EQ(page.ret(), 200) << page.body;
  EXPECT_EQ(page.data().at("total"), 2);
  EXPECT_EQ(page.data().at("per_page"), 10);

  ApiResponse patched = Json("PATCH", "/api/v2/announcement/" + id, admin_, {{"content", "Changed"}});
  ASSERT_EQ(patched.ret(), 200) << patched.body;
  EXPECT_EQ(patched.data(), (boost::json::object{{"content", "Changed"}, {"flag", 1}}));
  EXPECT_EQ(Json("PATCH", "/api/v2/announcement/" + id, admin_, {{"expired_time", "soon"}}).msg(),
            "Invalid parameter:expired_time");
  // The refused expiry date left the earlier change of content in place.
  EXPECT_EQ(Query("SELECT content FROM main_announcement WHERE id = " + id), "Changed");
  EXPECT_EQ(Json("PATCH", "/api/v2/announcement/" + id, ada_token_, {{"content", "mine"}}).status, 401);
  EXPECT_EQ(Call("DELETE", "/api/v2/announcement/" + id, admin_).ret(), 200);
  EXPECT_EQ(Call("DELETE", "/api/v2/announcement/" + id, admin_).msg(), "The data was not found");
}

}  // namespace
}  // namespace morvane::test
