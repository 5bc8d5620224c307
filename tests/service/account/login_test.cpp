/*
 * Checks CheckLogin against real user rows: who is let in, how refusals read, how an older
 * password hash is replaced and how failures are counted for each address. The tests mostly go
 * through the Login helper, which turns the result into an error text that is empty on success.
 * Failure counts belong to the peer address and not to the user, so a test that needs a clean
 * count uses another address, moves now_ on or signs in successfully.
 */
#include "service/account/login.hpp"

#include <gtest/gtest.h>

#include "service/fixture.hpp"
#include "service/account/login_limit.hpp"
#include "service/account/password.hpp"
#include "utils/digest.hpp"

using namespace morvane::service;
namespace model = morvane::model;
using morvane::GlobalConfig;

namespace {

// The password in the form these tests hand to CheckLogin: the MD5V digest of the text, not the
// text itself. The stored hash is made from this digest.
const std::string kTyped = morvane::utils::MD5V("correct horse");

}  // namespace

class LoginTest : public morvane::test::ServiceDbTest {
 protected:
  // The error text of a sign-in by user name from the address, "" on success.
  std::string Login(const std::string& name, const std::string& password, const std::string& peer = "127.0.0.9") {
    model::User u;
    Error err = CheckLogin(LoginColumn::kUsername, name, password, "en", peer, u);
    if (!err) {
      EXPECT_EQ(u.Username, name);
    }
    return err ? err.message() : "";
  }
};

TEST_F(LoginTest, UnknownUserAndWrongPasswordAnswerAlike) {
  AddUser("ada", Hash(kTyped));
  AddUser("api", Hash(kTyped));
  // The text for an ordinary wrong password is the yardstick. Any row below that answered
  // differently would tell the caller something about the account.
  const std::string refused = Login("ada", morvane::utils::MD5V("wrong"));
  EXPECT_FALSE(refused.empty());
  // The rows cover an unknown name, an empty password, one a single byte over the limit and names
  // that are empty or very long. The user "api" exists and its password is right, but it may not
  // sign in here in either letter case.
  struct Case {
    std::string name, password;
  } cases[] = {
      {"nobody", kTyped},
      {"ada", ""},
      {"ada", std::string(kMaxPasswordBytes + 1, 'a')},
      {"", kTyped},
      {std::string(300, 'a'), kTyped},
      {"api", kTyped},
      {"API", kTyped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20) + "/" + c.password.substr(0, 8));
    EXPECT_EQ(Login(c.name, c.password), refused);
  }
  EXPECT_EQ(Login("ada", kTyped), "");

  // By e-mail address: only the e-mail column is read.
  model::User u;
  EXPECT_FALSE(CheckLogin(LoginColumn::kEmail, "ada@example.test", kTyped, "en", "127.0.0.9", u));
  EXPECT_EQ(u.Username, "ada");
  EXPECT_TRUE(CheckLogin(LoginColumn::kEmail, "ada", kTyped, "en", "127.0.0.9", u));
  // The same object held ada a moment ago, so a zero ID shows that a refused sign-in clears it.
  EXPECT_EQ(u.ID, 0u);
}

TEST_F(LoginTest, OlderHashIsRewrittenAtSignIn) {
  std::string old;
  ASSERT_FALSE(GenerateInstallationPassword(kTyped, GlobalConfig.System.EncryptKey, old));
  model::User ada = AddUser("ada", old);
  EXPECT_EQ(Login("ada", morvane::utils::MD5V("wrong")).empty(), false);
  EXPECT_EQ(Reload(ada.ID).Password, old) << "a failed sign-in changes nothing";
  EXPECT_EQ(Login("ada", kTyped), "");
  // A sign-in is the moment when the password is at hand and proven right, so the older hash can
  // be replaced then.
  std::string now_stored = Reload(ada.ID).Password;
  EXPECT_EQ(now_stored.rfind("scrypt$", 0), 0u) << now_stored;
  EXPECT_EQ(Login("ada", kTyped), "");
  // A hash already in the current form is left alone.
  EXPECT_EQ(Reload(ada.ID).Password, now_stored);
}

TEST_F(LoginTest, FailedSignInsAreLimitedPerAddress) {
  AddUser("ada", Hash(kTyped));
  const std::string wrong = morvane::utils::MD5V("wrong");
  SetSettings({{"max_login_error", "2"}});
  EXPECT_FALSE(Login("ada", wrong).empty());
  EXPECT_FALSE(Login("nobody", wrong).empty()) << "unknown users count as well";
  // With a limit of 2, the two failures above lock the address, and even the right password gets
  // the same answer as a wrong one.
  std::string refused = Login("ada", kTyped);
  EXPECT_FALSE(refused.empty()) << "the address has used up its attempts";
  EXPECT_EQ(refused, Login("ada", wrong));
  EXPECT_EQ(Login("ada", kTyped, "127.0.0.10"), "") << "other addresses are not affected";

  // The lock is over once exactly this many seconds have passed.
  now_ += kLoginLockSeconds;
  EXPECT_EQ(Login("ada", kTyped), "") << "the lock ends";
  EXPECT_FALSE(Login("ada", wrong).empty());
  EXPECT_EQ(Login("ada", kTyped), "") << "a success cleared the count";

  // Long addresses fit the column; no limit without the setting.
  EXPECT_EQ(LoginAddressKey("2001:0db8:85a3:0000:0000:8a2e:0370:7334").size(), 20u);
  EXPECT_NE(LoginAddressKey("2001:0db8:85a3:0000:0000:8a2e:0370:7334"),
            LoginAddressKey("2001:0db8:85a3:0000:0000:8a2e:0370:7335"));
  const std::string v6 = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
  EXPECT_FALSE(Login("ada", wrong, v6).empty());
  EXPECT_FALSE(Login("ada", wrong, v6).empty());
  EXPECT_FALSE(Login("ada", kTyped, v6).empty());
  // An empty, zero, negative or non-numeric setting turns the limit off. The first pass also shows
  // that an address locked by its earlier failures gets in again without waiting.
  for (std::string off : {"", "0", "-1", "x"}) {
    SetSettings({{"max_login_error", off}});
    EXPECT_EQ(MaxLoginErrors(), 0);
    EXPECT_EQ(Login("ada", kTyped, v6), "");
  }
}
