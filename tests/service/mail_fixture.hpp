/*
 * Prepares what a mail test needs and takes it down again: open tables, fixed settings, a
 * certificate, and helpers that add users and read back results. A test creates a sink, calls
 * UseSink to store its port in the settings table, triggers a send, then inspects the captured
 * mails or the queue rows. Delivery mode, SMTP options, settings and the dictionary cache are
 * shared by the whole process, so TearDown puts them back.
 */
#pragma once

// A database of its own with the tables of users, settings, issue side rows,
// project members and options, the notification scheme and the mail queue; a
// fake SMTP server on 127.0.0.1 that the mail settings point at.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "global_db_fixture.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/system.hpp"
#include "records/user.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/mail/mail_notify.hpp"
#include "service/mail/mail_queue.hpp"
#include "service/shared/setting.hpp"
#include "support/smtp_sink.hpp"
#include "utils/temp_dir.hpp"

namespace morvane::test {

class MailDbTest : public GlobalDbTest {
 protected:
  MailDbTest() : cert_(dir_.path() + "/ca.pem") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenWith({&model::User::Meta(), &model::MainSetting::Meta(),
                                      &model::ProjectOption::Meta(), &model::MainNotifySchemeData::Meta(),
                                      &model::MainNotifySchemeDataTpl::Meta(), &model::MainMailQueue::Meta(),
                                      &model::IssueFollow::Meta(), &model::IssueAssistant::Meta(),
                                      &model::ProjectUserRole::Meta()}));
    service::SetSettings({{"datetime_format", "Y-m-d H:i:s"}});
    service::SetNotifyDelivery(service::NotifyDelivery::kMail);
    service::SetSmtpOptions({"", 10});
  }
  void TearDown() override {
    // Must come first: a notification still being sent may need the database and the settings that
    // the following lines reset and close.
    service::WaitNotifySends();
    service::SetNotifyDelivery(service::NotifyDelivery::kByMode);
    service::SetSmtpOptions({});
    service::SetSettings({});
    service::ResetDictCache();
    GlobalDbTest::TearDown();
  }

  // Points the mail settings at the sink: a plain connection to the local host.
  void UseSink(const SmtpSink& sink) { UseSmtpPort(sink.port()); }
  void UseSmtpPort(unsigned port) {
    // Numbers the settings 1 to 7 in list order.
    int weight = 0;
    // Plain inserts, not updates, so a second call in one test would try to add the same keys
    // again.
    for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"mail_mailer", "noreply@example.test"},
             {"mail_prefix", "Morvane"},
             {"smtp_account", "robot"},
             {"smtp_password", "s3cret"},
             {"smtp_host", "127.0.0.1"},
             {"mail_port", std::to_string(port)},
             {"is_ssl", "0"}}) {
      model::MainSetting s;
      s.Key = key;
      s.Value = value;
      s.Module = "mail";
      s.Title = key;
      s.Format = "string";
      s.OrderWeight = static_cast<decltype(s.OrderWeight)>(++weight);
      ASSERT_FALSE(GlobalDB->Insert(s));
    }
  }

  // An empty display name means the default one, "Display " plus the name. Pass verified as false
  // for a user whose address is not confirmed.
  model::User AddUser(const std::string& name, bool verified = true, const std::string& display = "") {
    model::User u;
    u.Username = name;
    u.Openid = "openid-" + name;
    u.DisplayName = display.empty() ? "Display " + name : display;
    u.Email = name + "@example.test";
    u.EmailVerified = verified ? 1 : 0;
    u.Status = 1;
    EXPECT_FALSE(GlobalDB->Insert(u));
    return u;
  }

  static std::vector<std::string> Recipients(const SmtpSink& sink) {
    std::vector<std::string> out;
    for (const auto& m : sink.mails())
      for (const auto& r : m.recipients) out.push_back(r);
    return out;
  }

  std::vector<model::MainMailQueue> Queue() {
    std::vector<model::MainMailQueue> rows;
    // Ordered by ID, so index 0 is the row inserted first. A failed query is recorded without
    // ending the test, because this function returns a value.
    EXPECT_FALSE(orm::From<model::MainMailQueue>(*GlobalDB).Order("id").Find(rows));
    return rows;
  }

  // The body of a captured mail.
  static std::string Body(const ReceivedMail& mail) {
    // The body starts after the blank line that ends the headers, and 4 skips the two line breaks.
    // The mail must contain that blank line and a Base64 body.
    return DecodeBase64(mail.data.substr(mail.data.find("\r\n\r\n") + 4));
  }
  static std::string Subject(const ReceivedMail& mail) {
    const std::string& d = mail.data;
    std::size_t at = d.find("Subject: ");
    if (at == std::string::npos) return "";
    // Skips the 9 characters of "Subject: "; the text then runs to the end of that line.
    at += 9;
    return d.substr(at, d.find("\r\n", at) - at);
  }

  // Declared before cert_ because members are built in this order, and the certificate's path
  // comes from this directory.
  TempDir dir_;
  TestCertificate cert_;
};

}  // namespace morvane::test
