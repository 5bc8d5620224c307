/*
 * Sends mail to a fake SMTP server and compares what arrives with what the database holds. Mails
 * sent through the queue log leave a row with their outcome; account mails are built from language
 * templates and leave none. Tests that deliver mail first store the sink's address in the mail
 * settings, then send, then read the captured mails or the queue rows. A returned error converts
 * to true on failure, so EXPECT_FALSE around a call means it succeeded.
 */
#include "service/mail/mail_queue.hpp"

#include <gtest/gtest.h>

#include "service/mail_fixture.hpp"
#include "support/source_root.hpp"
#include "utils/runtime.hpp"

namespace morvane::test {
namespace {

class MailQueueTest : public MailDbTest {};

TEST_F(MailQueueTest, SingleMailsLeaveTheirOutcomeInTheQueue) {
  // One recipient is refused, so the same server yields both a success and an error row.
  SmtpSink sink({.offer_starttls = false, .refused_recipients = {"gone@example.test"}}, cert_);
  UseSink(sink);
  EXPECT_FALSE(service::SendWithQueueLog("ann@example.test", "Welcome", "<p>hi</p>"));
  utils::Error failed = service::SendWithQueueLog("gone@example.test", "Welcome", "<p>hi</p>");
  EXPECT_TRUE(failed);
  // A subject longer than its column still leaves its row.
  EXPECT_FALSE(service::SendWithQueueLog("ann@example.test", std::string(150, 'x'), "<p>hi</p>"));
  auto rows = Queue();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Status, "success");
  EXPECT_EQ(rows[0].Address, "ann@example.test");
  EXPECT_EQ(rows[0].Title, "Welcome");
  // Its own sequence text, which its final update names.
  EXPECT_EQ(rows[0].Seq.size(), 32u);
  EXPECT_EQ(rows[0].Seq.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_NE(rows[0].Seq, rows[1].Seq);
  EXPECT_EQ(rows[1].Status, "error");
  // The row keeps at most the first 500 characters of the error the caller received.
  EXPECT_EQ(rows[1].Error, failed.message().substr(0, 500));
  EXPECT_FALSE(rows[1].Error.empty());
  EXPECT_EQ(rows[2].Status, "success");
  EXPECT_EQ(rows[2].Title, std::string(100, 'x'));
  // Three rows but two mails: the refused one is recorded in the queue and never captured by the
  // sink.
  ASSERT_EQ(sink.mails().size(), 2u);
}

TEST_F(MailQueueTest, GetQueuesPagesFiltersAndOrders) {
  for (int i = 1; i <= 60; ++i) {
    model::MainMailQueue row;
    row.Title = "mail " + std::to_string(i);
    // Adding 100 keeps the numbers at three digits, a101 to a160, so ordering the addresses as
    // text matches ordering by number.
    row.Address = "a" + std::to_string(100 + i) + "@example.test";
    row.Status = i % 3 == 0 ? "error" : "success";
    row.CreatedAt = 1800000000;
    ASSERT_FALSE(GlobalDB->Insert(row));
  }
  service::MailQueues q;
  ASSERT_FALSE(service::GetQueues(1, 0, "", "", "", q));
  ASSERT_EQ(q.list.size(), 50u) << "page size 0 means 50";
  EXPECT_EQ(q.total, 60);
  EXPECT_EQ(q.list.front().Title, "mail 1") << "ascending by id";
  EXPECT_EQ(q.list.front().CreatedAtText.size(), 19u) << q.list.front().CreatedAtText;

  // The 20 error rows are mails 3, 6 up to 60. Descending, page one holds 60 down to 18, so page
  // two starts at 15 and has the five left over.
  ASSERT_FALSE(service::GetQueues(2, 15, "desc", "address", "error", q));
  EXPECT_EQ(q.total, 20);
  ASSERT_EQ(q.list.size(), 5u);
  EXPECT_EQ(q.list.front().Title, "mail 15");

  // Ordering text that names no column, or no direction, falls back.
  ASSERT_FALSE(service::GetQueues(1, 3, "desc; drop table x", "title desc, (select 1)", "", q));
  ASSERT_EQ(q.list.size(), 3u);
  EXPECT_EQ(q.list.front().Title, "mail 1");
}

class AccountMailTest : public MailDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function; this check stops here
    // too, before the insert below uses a database that did not open.
    ASSERT_NO_FATAL_FAILURE(MailDbTest::SetUp());
    utils::SetProgramDirProvider([root = SourceRoot().string() + "/"] { return root; });
    model::MainSetting title;
    title.Key = "title";
    title.Value = "Morvane <Site>";
    title.Module = "basic";
    title.Title = "title";
    title.Format = "string";
    ASSERT_FALSE(GlobalDB->Insert(title));
  }
  void TearDown() override {
    // The provider is global, so it is cleared before the next test can pick up this one's
    // directory.
    utils::SetProgramDirProvider(nullptr);
    MailDbTest::TearDown();
  }
};

TEST_F(AccountMailTest, PlaceholdersAreEscapedAndUrlValuesEncoded) {
  SmtpSink sink({.offer_starttls = false}, cert_);
  UseSink(sink);
  model::User u;
  u.Email = "a.b+c@example.test";
  u.DisplayName = "<img src=x onerror=alert(1)>";
  ASSERT_FALSE(service::InnerSendActiveEmail("en", "12&34", u));
  ASSERT_FALSE(service::InnerSendFindPasswordEmail("zh_cn", "5678", u));
  ASSERT_FALSE(service::SendVCodeEmail("en", "ann@example.test", "<code>"));
  auto mails = sink.mails();
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"a.b+c@example.test"}));

  const std::string active = Body(mails[0]);
  EXPECT_EQ(active.find("<img"), std::string::npos) << active;
  EXPECT_NE(active.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << active;
  EXPECT_NE(active.find("Morvane &lt;Site&gt;"), std::string::npos) << active;
  // Two encodings are stacked. The values are percent-encoded, turning + into %2B and & into %26,
  // so the code cannot split the query; then the separator between the parameters becomes &amp;
  // for HTML. The closing quote shows that nothing follows the code.
  EXPECT_NE(active.find("/passport/active_email?email=a.b%2Bc%40example.test&amp;verify_code=12%2634\""),
            std::string::npos)
      << active;
  // The subject is plain text, not HTML, so the site name keeps its angle brackets.
  EXPECT_EQ(Subject(mails[0]), "Morvane <Site> Activate your account");

  const std::string reset = Body(mails[1]);
  EXPECT_NE(reset.find("/passport/reset/password?email=a.b%2Bc%40example.test&amp;verify_code=5678\""),
            std::string::npos)
      << reset;
  EXPECT_NE(reset.find("lang=\"zh-CN\""), std::string::npos) << "the zh_cn template";

  EXPECT_NE(Body(mails[2]).find("<strong>&lt;code&gt;</strong>"), std::string::npos) << Body(mails[2]);
}

TEST_F(AccountMailTest, TemplateLanguageComesOnlyFromInstalledLanguages) {
  service::SetSettings({{"language", "zh_cn"}});
  EXPECT_EQ(service::MailTemplateLanguage("en"), "en");
  EXPECT_EQ(service::MailTemplateLanguage("zh_cn"), "zh_cn");
  // Only an exact match counts: wrong case, a trailing newline or a mere prefix falls back to the
  // configured language, just as a path does.
  for (const char* text : {"", "../en", "en/../../x", "EN", "xx", "zh_tw", "en\n", "e"}) {
    EXPECT_EQ(service::MailTemplateLanguage(text), "zh_cn") << text;
  }
  // The configured language is checked as well; when it is not installed either, the last resort
  // is en.
  service::SetSettings({{"language", "../../etc"}});
  EXPECT_EQ(service::MailTemplateLanguage("../../etc"), "en");

  SmtpSink sink({.offer_starttls = false}, cert_);
  UseSink(sink);
  ASSERT_FALSE(service::SendVCodeEmail("../../../../etc", "ann@example.test", "1234"));
  ASSERT_EQ(sink.mails().size(), 1u);
  EXPECT_NE(Body(sink.mails()[0]).find("lang=\"en\""), std::string::npos);
  EXPECT_TRUE(Queue().empty()) << "account mails leave no queue row";
}

TEST_F(AccountMailTest, MissingTemplateFileIsReported) {
  TempDir program;
  std::filesystem::create_directories(program.path() + "/resource/lang/en/mail_tpl");
  // The lambda owns a copy of the path, so it stays valid after the temporary directory object is
  // gone and until TearDown clears it.
  utils::SetProgramDirProvider([root = program.path() + "/"] { return root; });
  utils::Error e = service::SendVCodeEmail("en", "ann@example.test", "1234");
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("resource/lang/en/mail_tpl/email_vcode.html"), std::string::npos) << e.text();
}

}  // namespace
}  // namespace morvane::test
