/*
 * Sends mail to an SMTP server inside the test and compares what it recorded with what was asked
 * for. The fixture supplies the settings, which point at the sink's own port, and the options that
 * make the client accept the test certificate. The sink's switches bring about each situation: TLS
 * from the start, no STARTTLS, no authentication, refused recipients or a refusal that quotes the
 * credentials. Failing sends are checked on both sides, for the error returned and for no mail
 * recorded.
 */
#include "utils/mail.hpp"

#include <gtest/gtest.h>

#include "support/smtp_sink.hpp"
#include "temp_dir.hpp"

namespace morvane::utils {
namespace {

class MailTest : public ::testing::Test {
 protected:
  MailTest() : cert_(dir_.path() + "/ca.pem") {}

  // Only the port and is_ssl vary between tests. A test that needs another value changes the
  // returned map before sending.
  MailSettings Settings(const test::SmtpSink& sink, const std::string& is_ssl) const {
    return {{"mail_mailer", "noreply@example.com"}, {"mail_prefix", "Morvane"},     {"smtp_account", "robot"},
            {"smtp_password", "s3cret"},            {"smtp_host", "127.0.0.1"},     {"mail_port", std::to_string(sink.port())},
            {"is_ssl", is_ssl}};
  }
  // Names the test's own certificate as the one to trust; without it the TLS handshake with the
  // sink fails.
  SmtpOptions Trusting() const { return {cert_.pem_path(), 10}; }

  // The header value of a name in the message's header block.
  static std::string Header(const std::string& data, const std::string& name) {
    // Matches the name only at the start of a line, so "From" is not found inside a longer header
    // name. The first header has no line break before it and is tested separately. A missing
    // header gives an empty text.
    size_t at = data.find("\r\n" + name + ": ");
    if (data.rfind(name + ": ", 0) == 0) at = 0;
    else if (at != std::string::npos) at += 2;
    else return "";
    // Skips the name and the ": " behind it. The value ends at the first line break, so a folded
    // header would give only its first line.
    size_t start = at + name.size() + 2;
    return data.substr(start, data.find("\r\n", start) - start);
  }
  static std::string Body(const std::string& data) {
    // The offset 4 skips the empty line between headers and body. The body is expected to be
    // Base64 throughout.
    return test::DecodeBase64(data.substr(data.find("\r\n\r\n") + 4));
  }

  // The order matters: the certificate is written into this directory, so the directory has to be
  // constructed first and destroyed last.
  test::TempDir dir_;
  test::TestCertificate cert_;
};

TEST_F(MailTest, StartTlsDeliversOnceToEachAddress) {
  test::SmtpSink sink({}, cert_);
  // The text ends with a line holding a single dot, which in raw form would end an SMTP message
  // early. With the bytes outside ASCII it checks that the encoded body comes back unchanged.
  const std::string html = "<p>Issue <b>ABC-1</b> was assigned to you. \xE4\xBD\xA0\xE5\xA5\xBD</p>\n.\n";
  auto err = EmailBySettings("ann@example.com,bob@example.com,ann@example.com", "Issue ABC-1 assigned", html,
                             Settings(sink, "0"), Trusting());
  ASSERT_FALSE(err) << err.message();
  auto mails = sink.mails();
  // Two recipients share one message; it is not sent once per address.
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_TRUE(mail.tls);
  // The length is given because the text holds NUL bytes: 1 + 5 + 1 + 6 = 13. These are an empty
  // identity, the account and the password, as the PLAIN mechanism sends them.
  EXPECT_EQ(mail.auth, std::string("\0robot\0s3cret", 13));
  EXPECT_EQ(mail.from, "noreply@example.com");
  EXPECT_EQ(mail.recipients, (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
  EXPECT_EQ(Header(mail.data, "Subject"), "Issue ABC-1 assigned");
  EXPECT_EQ(Header(mail.data, "From"), "\"Morvane\" <noreply@example.com>");
  EXPECT_EQ(Header(mail.data, "Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(Body(mail.data), html);
}

TEST_F(MailTest, ImplicitTlsOnlyForTheValueOne) {
  // With STARTTLS switched off, a mail marked as TLS can only have come over a connection
  // encrypted from its first byte.
  test::SmtpSink tls_sink({.implicit_tls = true, .offer_starttls = false}, cert_);
  ASSERT_FALSE(EmailBySettings("ann@example.com", "s", "c", Settings(tls_sink, "1"), Trusting()));
  ASSERT_EQ(tls_sink.mails().size(), 1u);
  EXPECT_TRUE(tls_sink.mails()[0].tls);

  // Every other value is a plain connection, upgraded with STARTTLS.
  for (const char* value : {"true", "01", "", "yes"}) {
    test::SmtpSink sink({}, cert_);
    auto err = EmailBySettings("ann@example.com", "s", "c", Settings(sink, value), Trusting());
    ASSERT_FALSE(err) << value << ": " << err.message();
    ASSERT_EQ(sink.mails().size(), 1u) << value;
    EXPECT_TRUE(sink.mails()[0].tls) << value;
    EXPECT_EQ(sink.commands().front(), "EHLO") << value;
  }
}

TEST_F(MailTest, UntrustedCertificateFailsTheSend) {
  test::SmtpSink sink({}, cert_);
  // The empty path leaves the test certificate untrusted, so the upgrade to TLS fails.
  auto err = EmailBySettings("ann@example.com", "s", "c", Settings(sink, "0"), SmtpOptions{"", 10});
  ASSERT_TRUE(err);
  EXPECT_TRUE(sink.mails().empty());
  // No credentials went over the connection before the upgrade failed.
  for (const std::string& command : sink.commands()) EXPECT_NE(command, "AUTH");
}

TEST_F(MailTest, PlainConnectionRules) {
  // Without STARTTLS the local host still gets the credentials.
  test::SmtpSink plain({.offer_starttls = false}, cert_);
  ASSERT_FALSE(EmailBySettings("ann@example.com", "s", "c", Settings(plain, "0"), Trusting()));
  ASSERT_EQ(plain.mails().size(), 1u);
  EXPECT_FALSE(plain.mails()[0].tls);

  // A server that offers no authentication fails a plain send.
  test::SmtpSink no_auth({.offer_auth = false}, cert_);
  auto err = EmailBySettings("ann@example.com", "s", "c", Settings(no_auth, "0"), Trusting());
  EXPECT_TRUE(err);
  EXPECT_TRUE(no_auth.mails().empty());

  // A refused recipient fails the whole send.
  test::SmtpSink refusing({.refused_recipients = {"bob@example.com"}}, cert_);
  // The sink refuses only bob, yet ann gets nothing either, and the server's code 550 reaches the
  // caller in the error.
  err = EmailBySettings("ann@example.com,bob@example.com", "s", "c", Settings(refusing, "0"), Trusting());
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("550"), std::string::npos);
  EXPECT_TRUE(refusing.mails().empty());
}

TEST_F(MailTest, AFailureNeverCarriesThePassword) {
  // The server's refusal quotes the credentials it was sent, encoded and plain.
  test::SmtpSink quoting({.refuse_auth_quoting = true}, cert_);
  auto err = EmailBySettings("ann@example.com", "s", "c", Settings(quoting, "0"), Trusting());
  ASSERT_TRUE(err);
  // The reply code 535 stays in the message, so the cause can still be read while the password is
  // masked.
  EXPECT_NE(err.message().find("535"), std::string::npos) << err.message();
  EXPECT_EQ(err.message().find("s3cret"), std::string::npos) << err.message();
  // This is the Base64 form of the same 13 bytes that StartTlsDeliversOnceToEachAddress expects,
  // so masking the plain password alone would not be enough.
  EXPECT_EQ(err.message().find("AHJvYm90AHMzY3JldA=="), std::string::npos) << err.message();
  EXPECT_NE(err.message().find("******"), std::string::npos) << err.message();

  // The connection check takes its values as arguments instead of settings, and its errors have to
  // be masked as well.
  SmtpCheckResult check = CheckSMTPConnection("127.0.0.1", std::to_string(quoting.port()), "robot", "s3cret", false, 5,
                                              Trusting());
  ASSERT_FALSE(check.success);
  EXPECT_EQ(check.error.message().find("s3cret"), std::string::npos) << check.error.message();
}

TEST_F(MailTest, AddressesAndHeaders) {
  // An address after a comma and a blank is the same mailbox once parsed, and
  // is sent twice: only exact pieces are merged.
  test::SmtpSink sink({}, cert_);
  MailSettings settings = Settings(sink, "0");
  // With an empty prefix the sender's address also serves as the display name.
  settings["mail_prefix"] = "";
  ASSERT_FALSE(EmailBySettings("ann@example.com, ann@example.com", "Wochenbericht \xC3\xBC", "c", settings, Trusting()));
  ASSERT_EQ(sink.mails().size(), 1u);
  const auto mail = sink.mails()[0];
  EXPECT_EQ(mail.recipients, (std::vector<std::string>{"ann@example.com", "ann@example.com"}));
  EXPECT_EQ(Header(mail.data, "From"), "\"noreply@example.com\" <noreply@example.com>");
  // A subject outside printable ASCII is an encoded word, never raw bytes or line breaks.
  EXPECT_EQ(Header(mail.data, "Subject"), "=?UTF-8?B?V29jaGVuYmVyaWNodCDDvA==?=");
}

TEST_F(MailTest, InvalidAddressesFailBeforeConnecting) {
  test::SmtpSink sink({}, cert_);
  struct Case {
    const char* to;
    const char* mailer;
  };
  // One bad piece fails the whole list, so the empty piece behind a trailing comma is enough. The
  // address with a line break would otherwise add a Bcc header. The last two cases have a good
  // recipient and a bad sender.
  const Case cases[] = {
      {"", "noreply@example.com"},
      {"ann@example.com,", "noreply@example.com"},
      {"not an address", "noreply@example.com"},
      {"ann@example.com\r\nBcc: eve@example.com", "noreply@example.com"},
      {"ann@example.com", ""},
      {"ann@example.com", "noreply"},
  };
  for (const Case& c : cases) {
    MailSettings settings = Settings(sink, "0");
    settings["mail_mailer"] = c.mailer;
    EXPECT_TRUE(EmailBySettings(c.to, "s", "c", settings, Trusting())) << c.to << " / " << c.mailer;
  }
  // No connection in any case shows that both sides are checked before the server is contacted.
  EXPECT_EQ(sink.connections(), 0);
}

TEST(MailAddress, IsEmailValid) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The part behind the last dot needs at least two letters and no digits, so ".cn" passes while
  // ".c" and ".c0m" fail. The whole text has to match, which is why one trailing blank is refused.
  const Case cases[] = {
      {"first.last+tag%x@mail-server.example.io", true},
      {"a_b@example.cn", true},
      {"a@example.c", false},
      {"a@example.c0m", false},
      {"a b@example.com", false},
      {"a@example.com ", false},
      {"a@b@example.com", false},
      {"@example.com", false},
      {"ann@example", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsEmailValid(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace morvane::utils
