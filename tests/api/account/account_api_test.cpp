// The public account routes: existence checks, the registration code and the
// self-registration, the activation link and the password recovery, each
// through the mails a fake SMTP server received.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <regex>

#include "global/config.hpp"
#include "api/mail_api_fixture.hpp"
#include "service/account/captcha.hpp"
#include "utils/digest.hpp"

namespace morvane::test {
namespace {

// Shared helpers for the account route tests. They post JSON, then read the code or link back out
// of the last captured mail, so a test holds just what a real user would receive. Waiting times
// are not slept through: tests shift created_at or window_start backwards in the database instead.
class AccountApi : public MailApiTest {
 protected:
  // Environment variables belong to the whole process, so one set by a test would still be there
  // for the next. Clearing it here also covers a test that left early through a failed ASSERT. The
  // base class teardown runs last.
  void TearDown() override {
    ::unsetenv("Morvane-Debug");
    MailApiTest::TearDown();
  }

  ApiResponse PostJson(const std::string& target, const boost::json::object& body) {
    return Call("POST", target, "", boost::json::serialize(body));
  }
  ApiResponse AskCode(const std::string& email) {
    return PostJson("/api/v2/passport/send/email/vcode", {{"email", email}});
  }
  // The registration code of the last mail.
  std::string LastCode() { return FromLastMail("<strong>([A-Z]{6})</strong>"); }
  // Sends a complete registration. The password is the MD5V digest of "typed-" plus the name,
  // which is why Login("grace", "typed-grace") can sign in afterwards.
  ApiResponse Register(const std::string& name, const std::string& email, const std::string& code,
                       boost::json::object more = {}) {
    boost::json::object body{{"username", name},
                             {"password", utils::MD5V("typed-" + name)},
                             {"display_name", "Display " + name},
                             {"email", email},
                             {"verify_code", code}};
    // Merged last, so a field in more replaces the default of the same name or adds a new one,
    // such as avatar_type or the captcha pair.
    for (auto& kv : more) body[kv.key()] = kv.value();
    return PostJson("/api/v2/passport/register", body);
  }
  // Gives the count as text, because Query answers with strings; compare it with "0", not 0. The
  // where part is pasted in unescaped, and "1" counts the whole table.
  std::string Count(const std::string& table, const std::string& where) {
    return Query("SELECT COUNT(*) FROM " + table + " WHERE " + where);
  }
  // The link of the last mail.
  std::string LastLink() { return FromLastMail("href=\"([^\"]*verify_code=[^\"]*)\""); }
};

TEST_F(AccountApi, AddressesAndUserNamesAreCheckedForBeingTaken) {
  AddUser("ada");
  struct Case {
    std::string target;
    std::int64_t ret;
    std::string msg;
    bool taken;
  } cases[] = {
      {"/api/v2/passport/check/email/exist?email=ada@example.test", 200, "Success", true},
      {"/api/v2/passport/check/email/exist?email=nobody@example.test", 200, "Success", false},
      {"/api/v2/passport/check/email/exist", 500, "The parameter email is missing", false},
      {"/api/v2/passport/check/username/exist?username=ada", 200, "Success", true},
      {"/api/v2/passport/check/username/exist?username=nobody", 200, "Success", false},
      {"/api/v2/passport/check/username/exist?username=", 500, "The parameter username is missing", false},
  };
  for (const Case& c : cases) {
    ApiResponse r = Get(c.target);
    EXPECT_EQ(r.ret(), c.ret) << c.target << r.body;
    EXPECT_EQ(r.msg(), c.msg) << c.target;
    // The error rows carry taken = false only to fill the field; data is compared for successful
    // answers alone.
    if (c.ret == 200) {
      EXPECT_EQ(r.data(), boost::json::value(c.taken)) << c.target;
    }
  }
}

TEST_F(AccountApi, ASelfRegistrationUsesTheMailedCodeOnce) {
  ApiResponse asked = AskCode("grace@example.test");
  ASSERT_EQ(asked.ret(), 200) << asked.body;
  // Stops the test here if no mail came, since the next line indexes the first one.
  ASSERT_EQ(Mails().size(), 1u);
  EXPECT_EQ(Mails()[0].recipients, std::vector<std::string>{"grace@example.test"});
  const std::string code = LastCode();
  ASSERT_EQ(code.size(), 6u) << Body(Mails()[0]);

  ApiResponse r = Register("grace", "grace@example.test", code);
  ASSERT_EQ(r.ret(), 200) << r.body;
  const auto& user = r.data().at("user");
  EXPECT_GT(user.at("id").as_int64(), 0);
  EXPECT_EQ(user.at("openid").as_string().size(), 32u);
  EXPECT_EQ(user.at("password"), "");
  EXPECT_EQ(user.at("avatar_type"), "text") << "a missing avatar kind is text";
  const std::string id = std::to_string(user.at("id").as_int64());
  // Both columns are joined into one text, so "1,1" means status 1 and a verified address. The
  // mailed code proved the address, so no activation step follows.
  EXPECT_EQ(Query("SELECT CONCAT(status, ',', email_verified) FROM user WHERE id = " + id), "1,1");
  EXPECT_EQ(Count("user_setting", "user_id = " + id), "15");
  EXPECT_EQ(Count("user_dashboard", "user_id = " + id + " AND is_index = 1"), "1");
  // The row is gone after success. That is why the second registration below hears of a wrong code
  // and not of a taken address: the code is looked at first.
  EXPECT_EQ(Count("passport_email_active", "email = 'grace@example.test'"), "0") << "the code is used up";
  EXPECT_EQ(Login("grace", "typed-grace").ret(), 200) << "the new account signs in";

  // The same code serves no second registration.
  EXPECT_EQ(Register("grace2", "grace@example.test", code).msg(), "The verification code is wrong");
}

TEST_F(AccountApi, RegistrationRefusals) {
  AddUser("ada");
  ASSERT_EQ(AskCode("hopper@example.test").ret(), 200);
  const std::string code = LastCode();
  // Each row spoils one thing in an otherwise valid registration: no code, an address the code was
  // not mailed to, a taken user name, and an avatar_type value that is refused. The rows share one
  // mailed code, so a refusal must not use it up before the user name row is reached.
  struct Case {
    std::string name, email, code;
    boost::json::object more;
    std::string msg;
  } cases[] = {
      {"hopper", "hopper@example.test", "", {}, "The verification code is wrong"},
      {"hopper", "other@example.test", code, {}, "The verification code is wrong"},
      {"ada", "hopper@example.test", code, {}, "This user name is already taken"},
      {"hopper", "hopper@example.test", code, {{"avatar_type", "URL"}}, "Invalid parameter"},
  };
  for (const Case& c : cases) {
    ApiResponse r = Register(c.name, c.email, c.code, c.more);
    EXPECT_EQ(r.ret(), 500) << r.body;
    EXPECT_EQ(r.msg(), c.msg) << c.name << " " << c.email;
  }
  // A body without the required fields fails validation.
  EXPECT_EQ(PostJson("/api/v2/passport/register", {{"username", "x"}}).ret(), 104);
  // A text that is no address gets no code and no mail.
  EXPECT_EQ(AskCode("not-an-address").msg(), "Invalid parameter:email");
  // The address of a verified user gets no code.
  EXPECT_EQ(AskCode("ada@example.test").msg(), "This e-mail address is already registered");
  // Just the first request mailed anything; the two refused ones above sent nothing.
  EXPECT_EQ(Mails().size(), 1u);
  EXPECT_EQ(Count("user", "username = 'hopper'"), "0");

  // Closed registration refuses before the code is looked at.
  SetSetting("allow_reg", "2");
  EXPECT_EQ(Register("hopper", "hopper@example.test", code).msg(), "No permission");
  // Registration has to be open again, or the last check would stop at "No permission" before
  // reaching the address.
  SetSetting("allow_reg", "1");
  // An unverified user's address gets a code, and the registration then finds it taken.
  Sql("UPDATE user SET email = 'hopper@example.test', email_verified = 0 WHERE username = 'ada'");
  // Ages the earlier code by a minute so that the wait between two codes for one address does not
  // refuse the next request.
  Sql("UPDATE passport_email_active SET created_at = created_at - 60");
  ASSERT_EQ(AskCode("hopper@example.test").ret(), 200);
  // The code is right here, so this answer shows that the address is compared with existing users
  // even when theirs is unverified.
  EXPECT_EQ(Register("hopper", "hopper@example.test", LastCode()).msg(), "This e-mail address is already registered");
}

TEST_F(AccountApi, ACodeExpiresAfterFourteenDays) {
  ASSERT_EQ(AskCode("late@example.test").ret(), 200);
  const std::string code = LastCode();
  // Fourteen days are 14 * 86400 = 1209600 seconds; one more puts the code just past its life.
  Sql("UPDATE passport_email_active SET created_at = created_at - 1209601");
  EXPECT_EQ(Register("late", "late@example.test", code).msg(), "The verification code has expired");
  // The net shift is now 1209601 - 2 = 1209599 seconds, one below the limit. The registration
  // succeeding also shows that the refusal for expiry left the code in place.
  Sql("UPDATE passport_email_active SET created_at = created_at + 2");
  EXPECT_EQ(Register("late", "late@example.test", code).ret(), 200) << "still valid a second before";
}

TEST_F(AccountApi, FiveWrongCodesVoidTheCodeOfTheAddress) {
  ASSERT_EQ(AskCode("guess@example.test").ret(), 200);
  const std::string code = LastCode();
  // Codes are random, so a fixed wrong guess could happen to be the right one. Switching to BBBBBB
  // in that case keeps the guess wrong.
  const std::string wrong = code == "AAAAAA" ? "BBBBBB" : "AAAAAA";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Register("guess", "guess@example.test", wrong).msg(), "The verification code is wrong");
  }
  EXPECT_EQ(Register("guess", "guess@example.test", code).msg(), "The verification code is wrong")
      << "the right code no longer serves";
  // A new code brings no new guesses; the guesses come back when their
  // quarter of an hour has passed.
  Sql("UPDATE passport_email_active SET created_at = created_at - 60");
  // Asking again is allowed, yet the fresh code is refused below with the usual wrong-code text.
  // The count of guesses belongs to the address, not to one code.
  ASSERT_EQ(AskCode("guess@example.test").ret(), 200);
  const std::string fresh = LastCode();
  EXPECT_EQ(Register("guess", "guess@example.test", fresh).msg(), "The verification code is wrong");
  // 900 seconds are the quarter of an hour. Moving the start of the window back ends it without
  // waiting, and the same fresh code then works.
  Sql("UPDATE middle_code_budget SET window_start = window_start - 900");
  EXPECT_EQ(Register("guess", "guess@example.test", fresh).ret(), 200);
}

// Each flow counts the guesses at an address's codes over a quarter of an
// hour, whatever codes are mailed meanwhile; the answers stay those of a
// wrong code, and other addresses guess on.
TEST_F(AccountApi, GuessesAtTheCodesOfAnAddressOutliveItsNewCodes) {
  AddUser("ada");
  // Puts ada into the state that the activation flow ends; activating sets the status to 1.
  Sql("UPDATE user SET status = 2 WHERE username = 'ada'");
  AddUser("bob");
  // One row per flow: the route that mails a code, the route that spends it, the table that holds
  // it, and the text of a refusal. Every flow uses its own address, so the guesses of one row do
  // not weigh on the next.
  struct Flow {
    std::string name, ask, use, email, code_table, refusal;
    bool by_link;  // the code comes as a link, else as the mail's bold text
  } flows[] = {
      {"registration", "/api/v2/passport/send/email/vcode", "/api/v2/passport/register", "new@example.test",
       "passport_email_active", "The verification code is wrong", false},
      {"activation", "/api/v2/passport/resend/active/email", "/api/v2/passport/active/email", "ada@example.test",
       "passport_email_active", "The link is not valid", true},
      {"recovery", "/api/v2/passport/send/find/password/email", "/api/v2/passport/reset/password", "bob@example.test",
       "passport_email_find_password", "The verification code is wrong", true},
  };
  for (const Flow& f : flows) {
    // Requests a code and returns it as mailed. The codes in the flow's table are aged by a minute
    // first, so that the second call is not refused for coming too soon.
    auto ask = [&] {
      Sql("UPDATE " + f.code_table + " SET created_at = created_at - 60");
      ApiResponse r = PostJson(f.ask, {{"email", f.email}});
      EXPECT_EQ(r.ret(), 200) << f.name << r.body;
      return f.by_link ? LinkValue(LastLink(), "verify_code") : LastCode();
    };
    // One body serves the three routes: it holds the fields registration needs, and the activation
    // and recovery routes are sent the same superset.
    auto use = [&](const std::string& code) {
      return PostJson(f.use, {{"username", "newcomer"},
                              {"password", utils::MD5V("typed-newcomer")},
                              {"display_name", "Newcomer"},
                              {"email", f.email},
                              {"verify_code", code}});
    };
    const std::string first = ask();
    const std::string wrong = first == "AAAAAA" ? "BBBBBB" : "AAAAAA";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(use(wrong).msg(), f.refusal) << f.name << " guess " << i;
    // The right code gets the same text as a wrong one, so the answer does not reveal that the
    // guesses have run out.
    EXPECT_EQ(use(first).msg(), f.refusal) << f.name << ": no guess left";
    const std::string second = ask();
    EXPECT_EQ(use(second).msg(), f.refusal) << f.name << ": the new code brings none";
    // Shifts every window in the table, not just this flow's. The second code was refused a moment
    // ago and must now succeed, so the refusal did not destroy it.
    Sql("UPDATE middle_code_budget SET window_start = window_start - 900");
    EXPECT_EQ(use(second).ret(), 200) << f.name << ": the quarter of an hour has passed";
  }
}

// Codes mailed: six an hour per address (its flows together) and twenty
// requests an hour per client, those for addresses that no account has too.
TEST_F(AccountApi, CodesMailedAreLimitedPerAddressAndPerClient) {
  ::setenv("Morvane-Debug", "true", 1);
  // With the debug variable set, the dev environment lifts the ten second wait, leaving the hourly
  // limits as the ones under test.
  GlobalConfig.System.Env = "dev";
  // Sends a request in the name of a chosen client through the X-Forwarded-For header. Recovery
  // codes are aged first because that flow's short wait is got round through the table.
  auto ask = [&](const std::string& target, const std::string& email, const std::string& client) {
    Sql("UPDATE passport_email_find_password SET created_at = created_at - 60");
    return Call("POST", target, "", boost::json::serialize(boost::json::object{{"email", email}}),
                "application/json", {{"X-Forwarded-For", client}});
  };
  const std::string vcode = "/api/v2/passport/send/email/vcode";
  const std::string recovery = "/api/v2/passport/send/find/password/email";
  const std::string activation = "/api/v2/passport/resend/active/email";
  AddUser("ada");
  // Six codes for one address, each from a different client, so that the address reaches its limit
  // while no client comes near twenty requests.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(ask(vcode, "much@example.test", "203.0.113." + std::to_string(i)).ret(), 200);
  // Three recoveries and three activations make six for ada, which fills the allowance the two
  // flows share.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ask(recovery, "ada@example.test", "203.0.113.9").ret(), 200);
    ASSERT_EQ(ask(activation, "ada@example.test", "203.0.113.9").ret(), 200);
  }
  // 6 for the first address plus 3 * 2 for ada.
  EXPECT_EQ(Mails().size(), 12u);

  // The first three rows are at the address limit although their clients are fresh. The last two
  // show that neither another address nor an unknown one is held back by it.
  struct Case {
    std::string name, target, email, client;
    std::int64_t ret;
    std::string msg;  // its start
  } cases[] = {
      {"a seventh code of the address", vcode, "much@example.test", "203.0.113.50", 500, "Please wait "},
      {"the recovery of an address at its limit", recovery, "ada@example.test", "203.0.113.51", 500,
       "Please wait a moment"},
      {"the activation of an address at its limit", activation, "ada@example.test", "203.0.113.51", 500,
       "Please wait "},
      {"another address", vcode, "other@example.test", "203.0.113.50", 200, "Success"},
      {"an address without an account", recovery, "nobody@example.test", "203.0.113.50", 500,
       "No account uses this e-mail address"},
  };
  for (const Case& c : cases) {
    ApiResponse r = ask(c.target, c.email, c.client);
    EXPECT_EQ(r.ret(), c.ret) << c.name << r.body;
    // rfind with position 0 can match only at the start, so this is a prefix test. The wait
    // messages of some rows go on with a number of seconds that varies.
    EXPECT_EQ(r.msg().rfind(c.msg, 0), 0u) << c.name << ": " << r.msg();
  }
  ApiResponse seconds = ask(vcode, "much@example.test", "203.0.113.52");
  std::smatch m;
  // The match results point into this string, so it needs a name and must outlive m; a temporary
  // would leave them dangling.
  const std::string msg = seconds.msg();
  // Has to be an ASSERT: without a match m[1] is empty and std::stoi would throw.
  ASSERT_TRUE(std::regex_match(msg, m, std::regex("Please wait ([0-9]+) seconds before requesting another code")))
      << msg;
  // The window opened moments ago, so nearly the full hour of 3600 seconds remains. The lower
  // bound leaves 100 seconds for a slow run and rules out the ten second wait.
  EXPECT_GT(std::stoi(m[1]), 3500);
  EXPECT_LE(std::stoi(m[1]), 3600);

  // One client: twenty requests an hour, the unknown addresses among them.
  const std::string client = "198.51.100.7";
  // 18 mailed codes here and the two refused recoveries below make 20, so the next request is the
  // first over the limit. A new address each time keeps the address limit out of play.
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(ask(vcode, "reader" + std::to_string(i) + "@example.test", client).ret(), 200) << i;
  }
  EXPECT_EQ(ask(recovery, "nobody@example.test", client).msg(), "No account uses this e-mail address");
  EXPECT_EQ(ask(recovery, "nobody2@example.test", client).msg(), "No account uses this e-mail address");
  EXPECT_EQ(ask(vcode, "reader99@example.test", client).msg().rfind("Please wait ", 0), 0u);
  // This address has no account either, yet the answer is the wait and not the missing account:
  // the client limit is checked before the user is looked up.
  EXPECT_EQ(ask(recovery, "ada2@example.test", client).msg(), "Please wait a moment before trying again");
  // The same address was refused two steps earlier, so that refusal belonged to the client and not
  // to the address.
  EXPECT_EQ(ask(vcode, "reader99@example.test", "198.51.100.8").ret(), 200) << "another client";
  // 12 from the start, 1 for the other address in the table, 18 readers and 1 from the second
  // client make 32. Refused requests mailed nothing.
  EXPECT_EQ(Mails().size(), 12u + 1u + 18u + 1u);
}

TEST_F(AccountApi, ANewCodeWaitsTenSecondsUnlessDebuggingInDevelopment) {
  ASSERT_EQ(AskCode("wait@example.test").ret(), 200);
  const std::string first = LastCode();
  // The text names the full ten seconds, so this request has to follow the first one at once.
  EXPECT_EQ(AskCode("wait@example.test").msg(), "Please wait 10 seconds before requesting another code");

  ::setenv("Morvane-Debug", "true", 1);
  GlobalConfig.System.Env = "production";
  EXPECT_EQ(AskCode("wait@example.test").msg(), "Please wait 10 seconds before requesting another code")
      << "the debug variable counts only in development";
  GlobalConfig.System.Env = "dev";
  ASSERT_EQ(AskCode("wait@example.test").ret(), 200);
  const std::string second = LastCode();
  // Two mails for four requests: the two refused ones sent none.
  ASSERT_EQ(Mails().size(), 2u);
  // Two random codes can be equal, and then the first would rightly work. The check that a new
  // code replaces the old one is skipped in that case.
  if (first != second) {
    EXPECT_EQ(Register("wait", "wait@example.test", first).msg(), "The verification code is wrong");
  }
  EXPECT_EQ(Register("wait", "wait@example.test", second).ret(), 200);
}

TEST_F(AccountApi, ACaptchaServesOneRegistrationAttempt) {
  SetSetting("reg_require_captcha", "1");
  ASSERT_EQ(AskCode("cap@example.test").ret(), 200);
  const std::string code = LastCode();
  ApiResponse captcha = Get("/api/v2/passport/captcha");
  ASSERT_EQ(captcha.ret(), 200) << captcha.body;
  const std::string id(captcha.data().at("captcha_id").as_string());
  // A client would read the answer from the picture; the test takes it from the store, which lives
  // in the same process. The answer must stay there after this look, as the first registration
  // still needs it.
  const std::string answer = service::DefaultCaptchaStore().Get(id, false).value_or("");
  ASSERT_FALSE(answer.empty());
  boost::json::object with{{"captcha_id", id}, {"captcha", answer}};
  // The first attempt uses the captcha up, even though it fails for the user name.
  AddUser("taken");
  // Reaching the user name check shows that the captcha and the code were both accepted.
  EXPECT_EQ(Register("taken", "cap@example.test", code, with).msg(), "This user name is already taken");
  // The name is free this time, so the spent captcha is what refuses the attempt. It shares its
  // text with a wrong code.
  EXPECT_EQ(Register("cap2", "cap@example.test", code, with).msg(), "The verification code is wrong");
  EXPECT_EQ(Count("user", "username = 'cap2'"), "0");
}

TEST_F(AccountApi, TheActivationLinkActivatesTheAccountOnce) {
  model::User ada = AddUser("ada");
  Sql("UPDATE user SET status = 2 WHERE id = " + std::to_string(ada.ID));
  ApiResponse sent = PostJson("/api/v2/passport/resend/active/email", {{"email", "ada@example.test"}});
  ASSERT_EQ(sent.ret(), 200) << sent.body;
  const std::string link = LastLink();
  ASSERT_NE(link.find("/passport/active_email?"), std::string::npos) << link;
  // The link carries both values the activation route needs, so they are taken from it and not
  // from the test's own data.
  const std::string email = LinkValue(link, "email"), code = LinkValue(link, "verify_code");
  EXPECT_EQ(email, "ada@example.test");

  boost::json::object wrong{{"email", email}, {"verify_code", code == "AAAAAA" ? "BBBBBB" : "AAAAAA"}};
  // One wrong guess leaves the link usable, as the next request shows.
  EXPECT_EQ(PostJson("/api/v2/passport/active/email", wrong).msg(), "The link is not valid");
  ApiResponse r = PostJson("/api/v2/passport/active/email", {{"email", email}, {"verify_code", code}});
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_EQ(Query("SELECT status FROM user WHERE id = " + std::to_string(ada.ID)), "1");
  EXPECT_EQ(PostJson("/api/v2/passport/active/email", {{"email", email}, {"verify_code", code}}).msg(),
            "The link is not valid")
      << "used once";

  // An expired link, and an address that no user has.
  Sql("UPDATE passport_email_active SET created_at = 1");
  ::setenv("Morvane-Debug", "true", 1);
  // A code can be asked for again although ada is active by now; the expiry check below needs a
  // fresh one.
  ASSERT_EQ(PostJson("/api/v2/passport/resend/active/email", {{"email", "ada@example.test"}}).ret(), 200);
  const std::string again = LinkValue(LastLink(), "verify_code");
  // One second past the fourteen days, the same life as a registration code has; both are kept in
  // this table.
  Sql("UPDATE passport_email_active SET created_at = created_at - 1209601");
  EXPECT_EQ(PostJson("/api/v2/passport/active/email", {{"email", email}, {"verify_code", again}}).msg(),
            "The link has expired");
  // Counts all rows, to show further down that requests for an unknown address neither add nor
  // remove a code.
  const std::string before = Count("passport_email_active", "1");
  for (const char* route : {"/api/v2/passport/resend/active/email", "/api/v2/passport/active/email"}) {
    EXPECT_EQ(PostJson(route, {{"email", "nobody@example.test"}, {"verify_code", again}}).msg(),
              "No account uses this e-mail address")
        << route;
  }
  EXPECT_EQ(Count("passport_email_active", "1"), before);
}

TEST_F(AccountApi, ThePasswordIsResetThroughTheMailedLinkOnce) {
  AddUser("ada", "old-password");
  const std::string old_token = SignIn("ada");
  // Proves that the token works before the reset; without this the 401 further down could have
  // another cause.
  ASSERT_EQ(Get("/api/v2/user", old_token).ret(), 200);
  ApiResponse sent = PostJson("/api/v2/passport/send/find/password/email", {{"email", "ada@example.test"}});
  ASSERT_EQ(sent.ret(), 200) << sent.body;
  EXPECT_EQ(sent.msg(), "The mail has been sent. Please check your inbox");
  // The second request comes at once and is refused, so the link read next is the one from the
  // first mail.
  EXPECT_EQ(PostJson("/api/v2/passport/send/find/password/email", {{"email", "ada@example.test"}}).msg(),
            "Please wait a moment before trying again");
  const std::string link = LastLink();
  ASSERT_NE(link.find("/passport/reset/password?"), std::string::npos) << link;
  const std::string code = LinkValue(link, "verify_code");

  boost::json::object reset{{"email", LinkValue(link, "email")},
                            {"password", utils::MD5V("new-password")},
                            {"verify_code", code}};
  ApiResponse r = PostJson("/api/v2/passport/reset/password", reset);
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_EQ(Login("ada", "new-password").ret(), 200);
  EXPECT_NE(Login("ada", "old-password").ret(), 200);
  EXPECT_EQ(Get("/api/v2/user", old_token).status, 401) << "the reset ends the old sessions";
  // A new password with the used code: the refusal must come from the code and not from repeating
  // the same request.
  reset["password"] = utils::MD5V("third-password");
  EXPECT_EQ(PostJson("/api/v2/passport/reset/password", reset).msg(), "The verification code is wrong");
  EXPECT_EQ(PostJson("/api/v2/passport/reset/password",
                     {{"email", "nobody@example.test"}, {"password", "x"}, {"verify_code", code}})
                .msg(),
            "No account uses this e-mail address");
}

TEST_F(AccountApi, RecoveryCodesExpireAfterADayAndFallToGuessing) {
  AddUser("ada", "old-password");
  ASSERT_EQ(PostJson("/api/v2/passport/send/find/password/email", {{"email", "ada@example.test"}}).ret(), 200);
  const std::string code = LinkValue(LastLink(), "verify_code");
  boost::json::object reset{{"email", "ada@example.test"}, {"password", utils::MD5V("new")}, {"verify_code", code}};
  // A day is 86400 seconds, so this code is one second too old. The shift is undone below, and the
  // code is usable again because the refusal did not remove it.
  Sql("UPDATE passport_email_find_password SET created_at = created_at - 86401");
  EXPECT_EQ(PostJson("/api/v2/passport/reset/password", reset).msg(), "The verification code has expired");
  Sql("UPDATE passport_email_find_password SET created_at = created_at + 86401");

  // A copy, so that the wrong guesses differ from the valid request in the code alone.
  boost::json::object wrong = reset;
  wrong["verify_code"] = code == "AAAAAA" ? "BBBBBB" : "AAAAAA";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PostJson("/api/v2/passport/reset/password", wrong).ret(), 500);
  // After five wrong guesses the right, unexpired code is refused too, and the old password must
  // still sign in.
  EXPECT_EQ(PostJson("/api/v2/passport/reset/password", reset).msg(), "The verification code is wrong");
  EXPECT_EQ(Login("ada", "old-password").ret(), 200) << "the password stayed";
}

TEST_F(AccountApi, AFailedRecoveryMailIsReported) {
  AddUser("ada");
  // Replaces the mail server with one that turns down ada's address, so the sending fails although
  // the account exists.
  UseSink({.refused_recipients = {"ada@example.test"}});
  EXPECT_EQ(PostJson("/api/v2/passport/send/find/password/email", {{"email", "ada@example.test"}}).msg(),
            "The mail could not be sent");
  // The account is looked up before any mail is tried, so an unknown address keeps its own answer
  // and is not reported as a failed mail.
  EXPECT_EQ(PostJson("/api/v2/passport/send/find/password/email", {{"email", "nobody@example.test"}}).msg(),
            "No account uses this e-mail address");
}

}  // namespace
}  // namespace morvane::test
