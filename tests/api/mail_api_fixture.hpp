#pragma once

// The HTTP fixture with a fake SMTP server on 127.0.0.1 that the mail
// settings point at: tests read the mails the server sent, follow their links
// and read their codes.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "service/mail/mail_notify.hpp"
#include "service/mail/mail_queue.hpp"
#include "support/api/api_test.hpp"
#include "support/smtp_sink.hpp"
#include "utils/temp_dir.hpp"

namespace morvane::test {

class MailApiTest : public ApiTest {
 protected:
  MailApiTest() : cert_(dir_.path() + "/ca.pem") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    service::SetSmtpOptions({"", 10});
    UseSink({});
  }
  void TearDown() override {
    service::WaitNotifySends();
    service::SetSmtpOptions({});
    sink_.reset();
    ApiTest::TearDown();
  }

  // A new sink with the options; the mail settings point at it.
  void UseSink(SinkOptions options) {
    options.offer_starttls = false;
    sink_ = std::make_unique<SmtpSink>(options, cert_);
    for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"mail_mailer", "noreply@example.test"},
             {"smtp_account", "robot"},
             {"smtp_password", "s3cret"},
             {"smtp_host", "127.0.0.1"},
             {"mail_port", std::to_string(sink_->port())},
             {"is_ssl", "0"}}) {
      Sql("UPDATE main_setting SET value = '" + value + "' WHERE `key` = '" + key + "'");
    }
  }

  // The mails received so far (after the sending tasks finished).
  std::vector<ReceivedMail> Mails() {
    service::WaitNotifySends();
    return sink_->mails();
  }
  static std::string Body(const ReceivedMail& mail) {
    return DecodeBase64(mail.data.substr(mail.data.find("\r\n\r\n") + 4));
  }
  // The first match of the pattern's group 1 in the body of the last mail.
  std::string FromLastMail(const std::string& pattern) {
    std::vector<ReceivedMail> mails = Mails();
    if (mails.empty()) return "";
    const std::string body = Body(mails.back());
    std::smatch m;
    if (!std::regex_search(body, m, std::regex(pattern))) return "";
    return m[1];
  }
  // A query value of a link as the browser reads it (percent-decoding, "&amp;" in HTML).
  static std::string LinkValue(std::string link, const std::string& key) {
    link = std::regex_replace(link, std::regex("&amp;"), "&");
    std::smatch m;
    if (!std::regex_search(link, m, std::regex("[?&]" + key + "=([^&\"]*)"))) return "";
    std::string raw = m[1], out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size()) {
        out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += raw[i];
      }
    }
    return out;
  }
  void SetSetting(const std::string& key, const std::string& value) {
    Sql("UPDATE main_setting SET value = '" + value + "' WHERE `key` = '" + key + "'");
  }

  TempDir dir_;
  TestCertificate cert_;
  std::unique_ptr<SmtpSink> sink_;
};

}  // namespace morvane::test
