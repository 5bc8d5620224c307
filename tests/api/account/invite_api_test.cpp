// Invitations: sending by a user who manages projects, the mailed link with a
// token of its own per address, registration through it with its memberships
// and global role, and withdrawal.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/mail_api_fixture.hpp"
#include "service/shared/permission_keys.hpp"
#include "utils/digest.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"

namespace morvane::test {
namespace {

// Drives the invitation endpoints over HTTP and checks the outcome both in the answers and in the
// database tables behind them. SetUp makes a project and a fresh global role, so that Send can
// attach one project role and one global role to each invitation. TokenOf then reads the stored
// token, which takes the place of following the mailed link, and Register spends it. An invitation
// therefore has to be sent before there is a token to register with. Several counts read
// passport_invite without a WHERE clause and rely on the test's own invitations being the only
// rows.
class InviteApi : public MailApiTest {
 protected:
  void SetUp() override {
    // A fatal assertion in the base SetUp only returns from that function; without this wrapper
    // the lines below would carry on with a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(MailApiTest::SetUp());
    admin_ = SignIn(kAdminName);
    project_ = AddProject("Invited", "INV");
    // Needs AddProject to have left at least one role in the project, since std::stoull throws on
    // text that does not start with a number.
    role_ = std::stoull(Query("SELECT MIN(id) FROM project_role WHERE project_id = " + std::to_string(project_.ID)));
    Sql("INSERT INTO permission_global_role (name, description, is_system) VALUES ('Invitees', '', 0)");
    global_role_ = std::stoull(Query("SELECT MAX(id) FROM permission_global_role"));
  }

  ApiResponse Send(const std::string& token, boost::json::array emails) {
    boost::json::array roles{{{"project_id", project_.ID}, {"role_id", role_}}};
    // project_roles travels as JSON text inside the JSON body, so the array is serialized once by
    // itself and again as a string of the outer object.
    boost::json::object body{{"email_arr", std::move(emails)},
                             {"project_roles", boost::json::serialize(roles)},
                             {"global_role_id", global_role_}};
    return Call("POST", "/api/v2/invite", token, boost::json::serialize(body));
  }
  std::string TokenOf(const std::string& email) {
    return Query("SELECT token FROM passport_invite WHERE email = '" + email + "'");
  }
  ApiResponse Register(const std::string& token, const std::string& name) {
    // For the name lin the password sent is the MD5V digest of "typed-lin". The test that signs in
    // afterwards passes Login the plain "typed-lin", so the prefix must stay the same in both
    // places.
    boost::json::object body{{"username", name},
                             {"password", utils::MD5V("typed-" + name)},
                             {"display_name", "Display " + name},
                             {"invite_code", token}};
    return Call("POST", "/api/v2/invite/register", "", boost::json::serialize(body));
  }

  std::string admin_;
  model::Project project_;
  std::uint64_t role_ = 0, global_role_ = 0;
};

TEST_F(InviteApi, EachInvitedAddressGetsItsOwnLinkOnce) {
  ApiResponse r = Send(admin_, {"lin@example.test", "kay@example.test", "lin@example.test"});
  ASSERT_EQ(r.ret(), 200) << r.body;
  std::vector<ReceivedMail> mails = Mails();
  ASSERT_EQ(mails.size(), 2u) << "an address listed twice gets one mail";
  const std::string lin = TokenOf("lin@example.test"), kay = TokenOf("kay@example.test");
  EXPECT_EQ(lin.size(), 32u);
  EXPECT_NE(lin, kay) << "one token per address";
  // The mails are expected in the order of the list, which is why the first one is matched with
  // lin's token.
  EXPECT_NE(Body(mails[0]).find("/invite/register/" + lin), std::string::npos) << Body(mails[0]);
  EXPECT_EQ(Body(mails[0]).find(kay), std::string::npos) << "a mail carries only its own link";
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_mail_queue WHERE status = 'success'"), "2");

  // A valid invitation is neither changed nor mailed again; an expired one is renewed.
  ASSERT_EQ(Send(admin_, {"lin@example.test"}).ret(), 200);
  // Mails() gives a running total, so an unchanged 2 means that the second Send mailed nobody, and
  // the 3 further down means exactly one renewed link.
  EXPECT_EQ(Mails().size(), 2u);
  EXPECT_EQ(TokenOf("lin@example.test"), lin);
  // Second 100 of the Unix epoch is long past, so the next Send meets an expired invitation. The
  // later check for more than 100 then shows that the renewal wrote a new time.
  Sql("UPDATE passport_invite SET expire_time = 100 WHERE email = 'lin@example.test'");
  ASSERT_EQ(Send(admin_, {"lin@example.test"}).ret(), 200);
  EXPECT_EQ(Mails().size(), 3u);
  EXPECT_NE(TokenOf("lin@example.test"), lin);
  EXPECT_GT(std::stoll(Query("SELECT expire_time FROM passport_invite WHERE email = 'lin@example.test'")), 100);

  // The invitation read by its token; a token of no invitation is the empty one.
  ApiResponse read = Get("/api/v2/invite/" + kay);
  ASSERT_EQ(read.ret(), 200) << read.body;
  EXPECT_EQ(read.data().at("email"), "kay@example.test");
  // This read is made without signing in, and its answer leaves out the project roles that the
  // invitation carries.
  EXPECT_FALSE(read.data().as_object().contains("project_roles"));
  EXPECT_EQ(Get("/api/v2/invite/nothing").data().at("id"), 0);
}

TEST_F(InviteApi, RegisteringThroughTheLinkJoinsTheProjectsAndTheGlobalRole) {
  ASSERT_EQ(Send(admin_, {"lin@example.test"}).ret(), 200);
  const std::string token = TokenOf("lin@example.test");
  ApiResponse r = Register(token, "lin");
  ASSERT_EQ(r.ret(), 200) << r.body;
  const auto& user = r.data().at("user");
  EXPECT_EQ(user.at("email"), "lin@example.test");
  EXPECT_EQ(user.at("password"), "");
  const std::string id = std::to_string(user.at("id").as_int64());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_user_role WHERE user_id = " + id + " AND project_id = " +
                  std::to_string(project_.ID) + " AND role_id = " + std::to_string(role_)),
            "1");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM permission_global_user_role WHERE user_id = " + id + " AND role_id = " +
                  std::to_string(global_role_)),
            "1")
      << "the invitation's global role is granted";
  // Registration uses up the invitation row, which is why the same token is refused further down.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM passport_invite"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM user_setting WHERE user_id = " + id), "15");
  EXPECT_EQ(Login("lin", "typed-lin").ret(), 200);

  // The link serves once; a forged one, an expired one and an empty one serve nobody.
  EXPECT_EQ(Register(token, "lin2").msg(), "The verification code is wrong");
  // This has the length of a real token, 32 characters, so its refusal cannot be put down to a
  // wrong length.
  EXPECT_EQ(Register("0123456789abcdef0123456789abcdef", "lin2").msg(), "The verification code is wrong");
  EXPECT_EQ(Register("", "lin2").msg(), "The verification code is wrong");
  ASSERT_EQ(Send(admin_, {"kay@example.test"}).ret(), 200);
  // No WHERE is needed, because lin's invitation is used up and kay's is the only row left. One
  // second in the past is enough for the expired message, which differs from the one for a wrong
  // code.
  Sql("UPDATE passport_invite SET expire_time = UNIX_TIMESTAMP() - 1");
  EXPECT_EQ(Register(TokenOf("kay@example.test"), "kay").msg(), "The verification code has expired");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM user WHERE username IN ('lin2', 'kay')"), "0");
}

TEST_F(InviteApi, OnlyProjectManagersInviteAndWithdraw) {
  model::User ada = AddUser("ada");
  // Ada signs in before she is granted the key, and the same token is used afterwards, so the
  // DELETE that succeeds shows that the grant counts without a new sign-in.
  const std::string token = SignIn("ada");
  ApiResponse r = Send(token, {"lin@example.test"});
  EXPECT_EQ(r.msg(), "You do not have permission to send or withdraw invitations") << r.body;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM passport_invite"), "0");

  ASSERT_EQ(Send(admin_, {"lin@example.test"}).ret(), 200);
  const std::string id = Query("SELECT id FROM passport_invite");
  EXPECT_EQ(Call("DELETE", "/api/v2/invite/" + id, token).msg(),
            "You do not have permission to send or withdraw invitations");
  GrantGlobalKeys(ada, {std::string(service::kPermGlobalManageProject)});
  EXPECT_EQ(Call("DELETE", "/api/v2/invite/" + id, token).ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM passport_invite"), "0");
  EXPECT_EQ(Call("DELETE", "/api/v2/invite/" + id, token).msg(), "The data was not found");
}

TEST_F(InviteApi, BadListsAndAMissingTemplateWriteNothing) {
  EXPECT_EQ(Send(admin_, {}).ret(), 500) << "an empty list";
  // One bad entry refuses the whole list: the good address in front of it must not be stored
  // either, as the count at the end of the test confirms.
  EXPECT_EQ(Send(admin_, {"lin@example.test", "no address"}).msg(), "Invalid parameter:email_arr: no address");

  // A program folder whose language has no invitation template.
  TempDir program;
  std::filesystem::create_directories(program.path() + "/resource/lang/en/mail_tpl");
  std::filesystem::copy_file(utils::ProgramDir() + "resource/lang/en.toml", program.path() + "/resource/lang/en.toml");
  // The program folder is global to the process, so the real one is remembered here and put back
  // right after the call, before any check. Otherwise later tests would look for their resources
  // in a deleted temporary folder.
  const std::string saved = utils::ProgramDir();
  utils::SetProgramDirProvider([root = program.path() + "/"] { return root; });
  ApiResponse r = Send(admin_, {"lin@example.test"});
  utils::SetProgramDirProvider([saved] { return saved; });
  EXPECT_EQ(r.ret(), 500) << r.body;
  EXPECT_NE(r.msg().find("resource/lang/en/mail_tpl/invite_register_email.html"), std::string::npos) << r.msg();
  EXPECT_EQ(r.msg().find(program.path()), std::string::npos) << "no server path is shown";
  // A mail that cannot be built must not leave an invitation behind whose link nobody received.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM passport_invite"), "0");
  EXPECT_TRUE(Mails().empty());
}

}  // namespace
}  // namespace morvane::test
