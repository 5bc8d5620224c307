// The mail administration over HTTP against a fake SMTP server: the
// notification scheme and its templates, the test mail (sent within the
// request), the free mail (queued within it, sent after), and the queue.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <regex>
#include <string>

#include "api/mail_api_fixture.hpp"
#include "global/database.hpp"
#include "records/system.hpp"

namespace morvane::test {
namespace {

// Drives the admin mail routes over HTTP and checks each step twice, in the JSON answer and in the
// database rows or mails it leaves behind. SetUp signs the administrator in, and the helpers turn
// a short path into a call with that token, a queue selection into one comparable string and a
// received mail into its subject. A typical test sets the site title, posts, collects what the
// fake server received through Mails() and then reads the queue table. The server's behaviour is
// switched in mid-test with UseSink, so the order of statements matters: a send meets whichever
// sink was set last.
class AdminMailApi : public MailApiTest {
 protected:
  // A fatal assertion only returns from the function it stands in, so the macro is needed to stop
  // here when the base SetUp fails. Without it SignIn would run on a half-built fixture.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MailApiTest::SetUp());
    admin_ = SignIn(kAdminName);
  }
  // The path is given without a leading slash, because the prefix already ends in one. Query
  // strings may be part of it, as the queue test does.
  ApiResponse A(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/admin/" + path, admin_, body);
  }
  std::string Queue(const std::string& columns, const std::string& where = "1") {
    return Query("SELECT GROUP_CONCAT(CONCAT_WS('|', " + columns + ") ORDER BY id SEPARATOR ';') FROM main_mail_queue WHERE " +
                 where);
  }
  // Takes the text from the first "Subject: " up to the carriage return. When nothing matches, the
  // unmatched group converts to an empty string, so the caller's comparison fails instead of the
  // helper.
  static std::string Subject(const ReceivedMail& mail) {
    std::smatch m;
    std::regex_search(mail.data, m, std::regex("Subject: ([^\r]*)\r\n"));
    return m[1];
  }

  std::string admin_;
};

TEST_F(AdminMailApi, TheSchemeAndItsTemplatesAreEditedInPlace) {
  ApiResponse rows = A("GET", "mail/notify_scheme_data");
  ASSERT_EQ(rows.ret(), 200) << rows.body;
  std::string issue_add;
  for (const auto& row : rows.data().as_array()) {
    if (row.at("event") == "IssueAdd") {
      // The id depends on the seeded rows, so the test finds it by event name and keeps it as text
      // for the paths and SQL below.
      issue_add = std::to_string(row.at("id").to_number<std::uint64_t>());
      EXPECT_EQ(row.at("title"), "created the issue");
    }
  }
  // Every later path is built from this id, so the test stops here if the event is not listed.
  ASSERT_FALSE(issue_add.empty()) << rows.body;
  bool translated = false;
  ApiResponse in_chinese = Get("/api/v2/admin/mail/notify_scheme_data?lang=zh_cn", admin_);
  for (const auto& row : in_chinese.data().as_array()) {
    // The test does not pin the Chinese wording. It only asks that the title is neither the
    // English one nor empty.
    if (row.at("event") == "IssueAdd") translated = row.at("title") != "created the issue" && row.at("title") != "";
  }
  EXPECT_TRUE(translated) << "the title is in the request's language";

  ApiResponse kinds = A("PATCH", "mail/notify_scheme_data/" + issue_add, R"({"user_type_arr":["assigner","follower"]})");
  ASSERT_EQ(kinds.ret(), 200) << kinds.body;
  // The list is posted as a JSON array but answered as a string that holds JSON, which is also the
  // exact text in the column. A client has to parse it a second time.
  EXPECT_EQ(kinds.data(), boost::json::parse(R"({"user_type_arr":"[\"assigner\",\"follower\"]"})"));
  EXPECT_EQ(Query("SELECT user_type_arr FROM main_notify_scheme_data WHERE id = " + issue_add), R"(["assigner","follower"])");
  // rfind with position 0 can only match at the start, so this is a prefix test. The rest of the
  // message is left open.
  EXPECT_EQ(A("PATCH", "mail/notify_scheme_data/" + issue_add, "{}").msg().rfind("Invalid parameter:", 0), 0u);
  EXPECT_EQ(A("PATCH", "mail/notify_scheme_data/999999", R"({"user_type_arr":[]})").msg(), "The data was not found");

  // GET takes the id of the scheme row, while the PATCH below takes the id of the template itself.
  // Mixing up the two would address another row.
  ApiResponse tpls = A("GET", "mail/notify_scheme_data_tpl/" + issue_add);
  ASSERT_EQ(tpls.ret(), 200) << tpls.body;
  ASSERT_FALSE(tpls.data().as_array().empty());
  const boost::json::value& tpl = tpls.data().at(0);
  const std::string tpl_id = std::to_string(tpl.at("id").to_number<std::uint64_t>());
  // Ties the template back to the scheme row it was asked for, so a list that ignored the id in
  // the path would be noticed.
  EXPECT_EQ(tpl.at("notify_data_id").to_number<std::uint64_t>(), std::stoull(issue_add));

  ApiResponse changed = A("PATCH", "mail/notify_scheme_data_tpl/" + tpl_id,
                          R"({"subject":"{{.IssueNo}} changed","body":"<p>{{.IssueTitle}}</p>"})");
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  EXPECT_EQ(changed.data(), boost::json::parse(R"({"subject":"{{.IssueNo}} changed","body":"<p>{{.IssueTitle}}</p>"})"));
  // The placeholders are stored as typed. They are not filled in when the template is saved.
  EXPECT_EQ(Query("SELECT subject FROM main_notify_scheme_data_tpl WHERE id = " + tpl_id), "{{.IssueNo}} changed");
  // The list shows the change (its cached copy is dropped by the write).
  EXPECT_EQ(A("GET", "mail/notify_scheme_data_tpl/" + issue_add).data().at(0).at("subject"), "{{.IssueNo}} changed");

  // Only templates that the notification mails render, every value escaped,
  // are stored: no other action, no unbalanced block, nothing too long.
  for (const std::string& body :
       {std::string(R"({"subject":"s","body":"{{printf \"%s\" .IssueTitle}}"})"),
        std::string(R"({"subject":"{{if .IssueNo}}x","body":"b"})"),
        std::string(R"({"subject":")") + std::string(257, 's') + R"(","body":"b"})", std::string(R"({"subject":"s"})")}) {
    // The four bodies are an action other than a plain field, an "if" without its end, a subject
    // of 257 characters and a missing body. Each must be refused with the same prefix.
    ApiResponse r = A("PATCH", "mail/notify_scheme_data_tpl/" + tpl_id, body);
    EXPECT_EQ(r.msg().rfind("Invalid parameter:", 0), 0u) << body << r.body;
  }
  // Still the body from the accepted change above, so none of the refused requests, three of which
  // carry a body of their own, wrote it.
  EXPECT_EQ(Query("SELECT body FROM main_notify_scheme_data_tpl WHERE id = " + tpl_id), "<p>{{.IssueTitle}}</p>");
  EXPECT_EQ(A("PATCH", "mail/notify_scheme_data_tpl/999999", R"({"subject":"s","body":"b"})").msg(),
            "The data was not found");
}

TEST_F(AdminMailApi, TheTestMailIsSentWithinTheRequest) {
  SetSetting("title", "Acme");
  // ann is listed twice on purpose: the assertions below tell the list used for sending from the
  // list written to the queue.
  ApiResponse r = A("POST", "mail/send/test", R"({"email":"ann@example.test,bob@example.test,ann@example.test"})");
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_EQ(r.data(), "success");
  std::vector<ReceivedMail> mails = Mails();
  // One mail goes out for the whole list, not one for each address.
  ASSERT_EQ(mails.size(), 1u);
  // The repeated address is dropped and the order of first appearance kept.
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"ann@example.test", "bob@example.test"}));
  // The time of sending is part of the subject, so only its shape can be checked. regex_match must
  // cover the whole string, so extra text on either side would fail.
  EXPECT_TRUE(std::regex_match(Subject(mails[0]), std::regex(R"(\[Acme\] Mail Test - \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << Subject(mails[0]);
  EXPECT_TRUE(std::regex_match(Body(mails[0]), std::regex(R"(mail Connection test [A-Z]{12} \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << Body(mails[0]);
  // The row keeps the address list as it was typed, repeat included. The closing bar shows that
  // error is an empty string and not NULL, since CONCAT_WS would have left a NULL out together
  // with its bar.
  EXPECT_EQ(Queue("status, address, title, error"),
            "success|ann@example.test,bob@example.test,ann@example.test|" + Subject(mails[0]) + "|");
  EXPECT_TRUE(std::regex_match(Queue("seq"), std::regex("[A-Z]{32}")));

  // Without a title the subject starts "[]"; a refused address fails the
  // request with the server's text and leaves an "error" row.
  SetSetting("title", "");
  // From here on the server turns this one recipient away.
  UseSink({.refused_recipients = {"nobody@example.test"}});
  ApiResponse refused = A("POST", "mail/send/test", R"({"email":"nobody@example.test"})");
  EXPECT_EQ(refused.ret(), 500);
  EXPECT_EQ(refused.msg().rfind("Server error:", 0), 0u) << refused.body;
  // 550 is the SMTP reply code for a refused mailbox. Finding it shows that the server's own
  // answer reaches the caller.
  EXPECT_NE(refused.msg().find("550"), std::string::npos) << refused.body;
  // The condition is needed because the successful row from the first send is still in the table.
  EXPECT_EQ(Queue("status", "address = 'nobody@example.test'"), "error");
  // "[] Mail Test - " is exactly 15 characters, so LEFT cuts the title just before its changing
  // timestamp.
  EXPECT_EQ(Query("SELECT LEFT(title, 15) FROM main_mail_queue WHERE address = 'nobody@example.test'"), "[] Mail Test - ");
  EXPECT_NE(Queue("error", "address = 'nobody@example.test'").find("550"), std::string::npos);

  // A server whose refusal quotes the credentials: the password stays out of
  // the answer and the queue.
  UseSink({.refuse_auth_quoting = true});
  ApiResponse quoted = A("POST", "mail/send/test", R"({"email":"ann@example.test"})");
  EXPECT_EQ(quoted.ret(), 500);
  // 535 is the SMTP reply for failed authentication. It must survive, so dropping the whole server
  // text would not be an acceptable way to hide the password.
  EXPECT_NE(quoted.msg().find("535"), std::string::npos) << quoted.body;
  // Searches the complete response body, not just the message, so the password cannot slip out
  // through another field.
  EXPECT_EQ(quoted.body.find("s3cret"), std::string::npos) << quoted.body;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_mail_queue WHERE error LIKE '%s3cret%' OR error LIKE '%AHJvYm90AHMzY3JldA%'"),
            "0");
  EXPECT_EQ(A("POST", "mail/send/test", "{}").msg().rfind("Invalid parameter:", 0), 0u);
}

TEST_F(AdminMailApi, AFreeMailAnswersWithItsQueuedRowsAndIsSentAfter) {
  SetSetting("title", "Acme");
  ApiResponse r = A("POST", "mail/send",
                    R"({"email_arr":["ann@example.test","","bob@example.test"],"subject":"Hello","content":"<p>Hi</p>"})");
  ASSERT_EQ(r.ret(), 200) << r.body;
  // Three addresses were posted, one of them empty. The empty one is skipped without failing the
  // request, which leaves two rows.
  ASSERT_EQ(r.data().as_array().size(), 2u) << r.body;
  for (const auto& row : r.data().as_array()) {
    EXPECT_EQ(row.at("status"), "ready") << "the answer never says the mail went out";
    // The title is put straight before the subject with no space, unlike the test mail, whose
    // subject begins "[Acme] ".
    EXPECT_EQ(row.at("title"), "[Acme]Hello");
  }
  const std::string first = std::to_string(r.data().at(0).at("id").to_number<std::uint64_t>());
  // The mails are collected before the queue is read, because the rows are expected in their final
  // state below and not as the "ready" the answer showed.
  std::vector<ReceivedMail> mails = Mails();
  // Here each address gets a mail of its own, whereas the test mail put both recipients on one.
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(Body(mails[0]), "<p>Hi</p>");
  EXPECT_EQ(Queue("status, address"), "success|ann@example.test;success|bob@example.test");
  // The first row of the answer belongs to the first address posted, so a client can match rows to
  // addresses by position.
  EXPECT_EQ(Queue("address", "id = " + first), "ann@example.test");

  // One refused address fails alone; no address at all queues nothing.
  UseSink({.refused_recipients = {"bob@example.test"}});
  // This body has no "content" and is still accepted. The answer is 200 although one address will
  // be refused, because delivery is not part of the request.
  ASSERT_EQ(A("POST", "mail/send", R"({"email_arr":["bob@example.test","cy@example.test"],"subject":"s"})").ret(), 200);
  // The mails themselves are not looked at. The call stands here so that the queue is read after
  // it.
  Mails();
  EXPECT_EQ(Queue("status, address", "title = '[Acme]s'"), "error|bob@example.test;success|cy@example.test");
  const std::string rows = Query("SELECT COUNT(*) FROM main_mail_queue");
  for (const char* body : {R"({"email_arr":[],"subject":"s"})", R"({"email_arr":["",""],"subject":"s"})",
                           R"({"subject":"s"})", R"({"email_arr":["a@example.test"]})"}) {
    // Covers an empty list, a list of nothing but empty addresses, no list at all and a missing
    // subject.
    EXPECT_EQ(A("POST", "mail/send", body).msg().rfind("Invalid parameter", 0), 0u) << body;
  }
  // Compared with the count taken before the loop, so a refusal that still left a row behind would
  // show.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_mail_queue"), rows);
}

TEST_F(AdminMailApi, TheQueueIsListedAndCleared) {
  for (int i = 0; i < 60; ++i) {
    // Gives rows 0 to 4 "error", 5 to 9 "ready" and 10 to 59 "success". The address carries the
    // row number, so a page can be recognised by its first entry.
    const char* status = i < 5 ? "error" : (i < 10 ? "ready" : "success");
    Sql(std::string("INSERT INTO main_mail_queue (seq, title, address, status, error, created_at) VALUES ('S', 't', ") +
        "'a" + std::to_string(i) + "@example.test', '" + status + "', '', 1704135845)");
  }
  // Total counts the rows that match the filter, not those on the page. With status=ready the
  // matches are a5 to a9, so page 2 with 3 to a page holds a8 and a9: 2 rows, total 5, first a8.
  // The case without parameters shows a default page of 50.
  const struct {
    const char* query;
    std::size_t rows;
    std::int64_t total;
    const char* first;
  } cases[] = {
      {"", 50, 60, "a0@example.test"},
      {"?status=error", 5, 5, "a0@example.test"},
      {"?status=ready&page=2&page_size=3", 2, 5, "a8@example.test"},
      {"?sort=id&order=desc&page_size=1", 1, 60, "a59@example.test"},
  };
  for (const auto& c : cases) {
    ApiResponse r = A("GET", std::string("mail/queues") + c.query);
    ASSERT_EQ(r.ret(), 200) << r.body;
    EXPECT_EQ(r.data().at("list").as_array().size(), c.rows) << c.query;
    EXPECT_EQ(r.data().at("total"), c.total) << c.query;
    EXPECT_EQ(r.data().at("list").at(0).at("address"), c.first) << c.query;
    EXPECT_FALSE(r.data().at("list").at(0).at("created_at_text").as_string().empty());
  }
  EXPECT_EQ(A("GET", "mail/queues?page_size=3&page=2").data().at("per_page"), 3);

  // The smallest id belongs to a0, an "error" row. Deleting it below therefore changes the
  // arithmetic for the errors as well.
  const std::string id = Query("SELECT MIN(id) FROM main_mail_queue");
  ApiResponse one = A("GET", "mail/queue/" + id);
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("address"), "a0@example.test");
  EXPECT_EQ(A("GET", "mail/queue/999999").msg(), "The data was not found");
  EXPECT_EQ(A("DELETE", "mail/queue/999999").msg(), "The data was not found");
  ASSERT_EQ(A("DELETE", "mail/queue/" + id).ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_mail_queue"), "59");

  ASSERT_EQ(A("DELETE", "mail/queue/clear/error").ret(), 200);
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(DISTINCT status ORDER BY status) FROM main_mail_queue"), "ready,success");
  // 60 rows less a0 leaves 59, and the four remaining errors a1 to a4 bring it to 55.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_mail_queue"), "55");

  // Clearing the queue starts the ids again; a send that finishes after it
  // leaves the new row that got its old id alone.
  model::MainMailQueue sending = service::ReadyQueueRow("before", "x@example.test");
  // Insert returns a value that is false on success. It also has to fill in sending.ID, which the
  // end of the test uses.
  ASSERT_FALSE(GlobalDB->Insert(sending));
  ASSERT_EQ(A("DELETE", "mail/queue/clear").ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_mail_queue"), "0");
  ASSERT_EQ(A("POST", "mail/send/test", R"({"email":"ann@example.test"})").ret(), 200);
  // Id 1 proves that the counter was reset, since deleting the rows alone would have let the
  // numbering run on.
  EXPECT_EQ(Queue("id, status"), "1|success");
  // Gives the new row the id the cleared row had, staging the collision directly instead of
  // sending mails until the counter gets there.
  Sql("UPDATE main_mail_queue SET id = " + std::to_string(sending.ID));
  // Reports a failure for the cleared row. If the row were looked up by id alone, the new row
  // would turn to "error" here.
  service::FinishQueueRow(sending, utils::Error("late failure"));
  EXPECT_EQ(Queue("status"), "success");
}

}  // namespace
}  // namespace morvane::test
