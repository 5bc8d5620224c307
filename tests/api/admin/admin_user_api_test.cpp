// User administration over HTTP: the list and its search, creating a user
// with project roles and the activation mail (its password posted as typed),
// changing one, the password an administrator sets (posted as its digest, the
// sign-in's form; earlier sessions end), soft deletion that never touches a
// system account, recovery and the order.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "api/mail_api_fixture.hpp"
#include "utils/digest.hpp"

namespace morvane::test {
namespace {

// Exercises the life of an account as an administrator manages it, checking answers, user rows,
// role rows and the activation mail. SetUp signs in hal, an ordinary user with one global key, and
// the requests through A run as him. Tests create accounts either with AddUser, when they only
// need one to exist, or by posting NewUserBody, when creation itself is under test. Refused
// requests are followed by a read of the rows they could have touched, and passwords are proved by
// signing in.
class AdminUserApi : public MailApiTest {
 protected:
  // The base SetUp must succeed before users can be added. hal is a user of his own, so the
  // password and deletion tests never act on the account that makes the requests.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MailApiTest::SetUp());
    hal_ = AddUser("hal");
    GrantGlobalKeys(hal_, {"perm_global_manage_user"});
    token_ = SignIn("hal");
  }
  ApiResponse A(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/admin/" + path, token_, body);
  }
  static std::string S(std::uint64_t id) { return std::to_string(id); }
  // Gives an empty string when there is no such user, which the tests use as proof that nothing
  // was created.
  std::string UserId(const std::string& name) { return Query("SELECT id FROM user WHERE username = '" + name + "'"); }
  std::string NewUserBody(const std::string& name, const std::string& extra = "") {
    return R"({"username":")" + name + R"(","password":"pw-)" + name + R"(","display_name":"D )" +
           name + R"(","email":")" + name + R"(@example.test")" + extra + "}";
  }

  model::User hal_;
  std::string token_;
};

TEST_F(AdminUserApi, AddUserWithRolesAndActivationMail) {
  model::Project p = AddProject("Team", "TEAM");
  const std::string role = Query("SELECT MIN(id) FROM project_role WHERE project_id = " + S(p.ID));
  ApiResponse r = A("POST", "users",
                    NewUserBody("ivy", R"(,"project_roles":[{"project_id":)" + S(p.ID) + R"(,"role_id":)" + role + "}]"));
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_EQ(r.msg(), "Success");
  // The new user is returned in full, but the password field has to be blank.
  EXPECT_EQ(r.data().at("user").at("password").as_string(), "");
  const std::string ivy = UserId("ivy");
  // The account is active at once although its address is still unverified. The mail confirms the
  // address and is not needed for the sign-in checked below.
  EXPECT_EQ(Query("SELECT CONCAT(status, '|', email_verified, '|', avatar_type) FROM user WHERE id = " + ivy), "1|0|text");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_user_role WHERE user_id = " + ivy + " AND role_id = " + role), "1");
  // Creation also writes settings rows for the user. Their number is left open.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM user_setting WHERE user_id = " + ivy) != "0", true);
  EXPECT_EQ(Mails().size(), 1u);
  // The mail has a matching record in the table, stored under the address.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM passport_email_active WHERE email = 'ivy@example.test'"), "1");
  // The form posts the typed password: ivy signs in with its digest, as the
  // sign-in posts it, and not with the digest of the digest.
  EXPECT_EQ(Login("ivy", "pw-ivy").ret(), 200);
  // Had the server stored the posted text as if it were a digest already, or hashed it once too
  // often, the two sign-in checks would come out differently.
  EXPECT_NE(Call("POST", "/api/v2/passport/login", "",
                 R"({"username":"ivy","password":")" + utils::MD5V(utils::MD5V("pw-ivy")) + R"("})")
                .ret(),
            200);

  // Taken address first, then the name; a role of another project; a bad avatar kind.
  EXPECT_EQ(A("POST", "users", NewUserBody("ivy")).msg(), "This e-mail address is already registered");
  // A fresh address gets past the first check and brings out the one for the name.
  EXPECT_EQ(A("POST", "users", R"({"username":"ivy","password":"x","display_name":"d","email":"new@example.test"})").msg(),
            "This user name is already taken");
  model::Project q = AddProject("Else", "ELSE");
  const std::string other = Query("SELECT MIN(id) FROM project_role WHERE project_id = " + S(q.ID));
  // The role exists but belongs to the other project, so checking the role id alone would let it
  // through.
  EXPECT_EQ(A("POST", "users",
              NewUserBody("joe", R"(,"project_roles":[{"project_id":)" + S(p.ID) + R"(,"role_id":)" + other + "}]"))
                .msg(),
            "The data was not found");
  EXPECT_EQ(A("POST", "users", NewUserBody("joe", R"(,"avatar_type":"URL")")).ret(), 500);
  // Two requests for joe were refused, one for his role and one for the avatar kind. No user row
  // may remain from either.
  EXPECT_EQ(UserId("joe"), "");
  ApiResponse missing = A("POST", "users", R"({"username":"joe"})");
  // Missing fields have a code of their own, 104, while the bad avatar kind above gave 500.
  EXPECT_EQ(missing.ret(), 104) << missing.body;
}

TEST_F(AdminUserApi, AMailThatFailsIsSaid) {
  // Points the mail settings at port 1, away from the fake server, so that sending fails. "key" is
  // a reserved word in MySQL and needs the backticks.
  Sql("UPDATE main_setting SET value = '1' WHERE `key` = 'mail_port'");
  ApiResponse r = A("POST", "users", NewUserBody("kim"));
  // The request still counts as a success, because the account exists. Only the message tells the
  // administrator about the mail.
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_EQ(r.msg(), "The account was created, but the activation mail could not be sent");
  EXPECT_NE(UserId("kim"), "");
}

TEST_F(AdminUserApi, ListSearchAndOneUser) {
  AddUser("lee_1");
  // The decoy for the search: as a LIKE wildcard, "_" would match the "X" too and two users would
  // be found.
  AddUser("leeX1");
  ApiResponse all = A("GET", "users");
  ASSERT_EQ(all.ret(), 200) << all.body;
  // A lower bound, since the database has accounts of its own: administrator, hal and the two
  // added here already make four.
  EXPECT_GE(all.data().at("total").to_number<std::int64_t>(), 4);
  // "_" matches only itself.
  ApiResponse found = A("GET", "users?keyword=lee_");
  ASSERT_EQ(found.ret(), 200);
  ASSERT_EQ(found.data().at("list").as_array().size(), 1u) << found.body;
  EXPECT_EQ(found.data().at("list").as_array()[0].at("username").as_string(), "lee_1");
  // "%25" is an encoded "%". Taken as a wildcard it would match every user, so a total of 0 shows
  // that it is searched for literally.
  EXPECT_EQ(A("GET", "users?keyword=%25").data().at("total").to_number<std::int64_t>(), 0);
  ApiResponse sorted = A("GET", "users?sort=username&order=asc");
  ASSERT_EQ(sorted.ret(), 200);
  EXPECT_EQ(sorted.data().at("list").as_array()[0].at("username").as_string(), "administrator");

  ApiResponse one = A("GET", "user/" + UserId("lee_1"));
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("password").as_string(), "");
  EXPECT_TRUE(one.data().at("project_roles").is_array());
  EXPECT_EQ(A("GET", "user/999999").msg(), "The data was not found");
}

TEST_F(AdminUserApi, ChangeUserAndProjectRoles) {
  model::Project p = AddProject("Crew", "CREW");
  model::User mo = AddUser("mo");
  AddMember(mo, p.ID, {"PermProjectView"});
  // The lowest role id is one the project came with. It is meant to differ from the role mo holds
  // through AddMember, so the replacement can be seen.
  const std::string role = Query("SELECT MIN(id) FROM project_role WHERE project_id = " + S(p.ID));
  ApiResponse r = A("PUT", "user/" + S(mo.ID),
                    R"({"display_name":"Mo B","status":0,"project_roles":[{"project_id":)" + S(p.ID) +
                        R"(,"role_id":)" + role + "}]}");
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_EQ(r.data().at("display_name").as_string(), "Mo B");
  // A status of 0 was sent and the stored one is still 1, so 0 counts as not given, while the
  // display name from the same request is saved.
  EXPECT_EQ(Query("SELECT CONCAT(display_name, '|', status) FROM user WHERE id = " + S(mo.ID)), "Mo B|1");
  // Exactly one role is left: the posted list replaced the earlier membership and did not add to
  // it.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(role_id) FROM project_user_role WHERE user_id = " + S(mo.ID)), role);
  // A refused role changes nothing.
  EXPECT_EQ(A("PUT", "user/" + S(mo.ID), R"({"display_name":"X","project_roles":[{"project_id":)" + S(p.ID) +
                                             R"(,"role_id":999999}]})")
                .ret(),
            500);
  // The name "X" came with a bad role and was not saved, so the user row and the roles are written
  // together or not at all.
  EXPECT_EQ(Query("SELECT display_name FROM user WHERE id = " + S(mo.ID)), "Mo B");
  ASSERT_EQ(A("PUT", "user/" + S(mo.ID), R"({"display_name":"Mo","status":2,"project_roles":[]})").ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_user_role WHERE user_id = " + S(mo.ID)), "0");
  // Unlike 0, a status of 2 is stored.
  EXPECT_EQ(Query("SELECT status FROM user WHERE id = " + S(mo.ID)), "2");
  EXPECT_EQ(A("PUT", "user/999999", R"({"display_name":"X"})").msg(), "The user does not exist");
}

TEST_F(AdminUserApi, PasswordSetByAnAdministratorEndsSessions) {
  model::User ned = AddUser("ned", "old-one");
  // The session is opened before the change and shown to work, so the 401 further down can only
  // come from the new password.
  const std::string before = SignIn("ned");
  ASSERT_EQ(Get("/api/v2/user/global/permissions", before).ret(), 200);
  // The new password is posted as its digest, unlike in the creation form, which posts it as
  // typed.
  ApiResponse r = A("PATCH", "user/change/password/" + S(ned.ID), R"({"newPassword":")" + utils::MD5V("new-one") + R"("})");
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_EQ(Get("/api/v2/user/global/permissions", before).status, 401);
  EXPECT_EQ(Login("ned", "new-one").ret(), 200);
  // The old password must stop working as well. Checking only the new one would miss a server that
  // accepts both.
  EXPECT_NE(Login("ned", "old-one").ret(), 200);
  // An id that is not a number gets the message for a missing session, whereas an unknown number
  // is answered with a user that does not exist.
  EXPECT_EQ(A("PATCH", "user/change/password/x", R"({"newPassword":"a"})").msg(),
            "You are not signed in or your session has expired");
  EXPECT_EQ(A("PATCH", "user/change/password/999999", R"({"newPassword":"a"})").msg(), "The user does not exist");
  EXPECT_EQ(A("PATCH", "user/change/password/" + S(ned.ID), R"({"newPassword":""})").ret(), 500);
}

TEST_F(AdminUserApi, SoftDeleteRecoverAndOrder) {
  model::Project p = AddProject("Gone", "GONE");
  model::User oz = AddUser("oz");
  model::User pia = AddUser("pia");
  AddMember(oz, p.ID, {"PermProjectView"});
  // A system account in the list refuses the whole list.
  EXPECT_EQ(A("DELETE", "users/" + S(oz.ID) + ",1").ret(), 500);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_user_role WHERE user_id IN (1, " + S(oz.ID) + ")") != "0", true);
  // Kept for the comparison after the real deletion, to show that the administrator's memberships
  // were not caught up in it.
  const std::string admin_rows = Query("SELECT COUNT(*) FROM project_user_role WHERE user_id = 1");
  EXPECT_EQ(A("DELETE", "users/" + S(oz.ID) + ",x").ret(), 500);
  EXPECT_EQ(Query("SELECT is_del FROM user WHERE id = " + S(oz.ID)), "0");

  ASSERT_EQ(A("DELETE", "users/" + S(oz.ID)).ret(), 200);
  // Only says that the mark is set, not which value it has. The row itself stays, which is what
  // makes recovery possible.
  EXPECT_NE(Query("SELECT is_del FROM user WHERE id = " + S(oz.ID)), "0");
  // The user row is only marked, but the project memberships are really deleted.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_user_role WHERE user_id = " + S(oz.ID)), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_user_role WHERE user_id = 1"), admin_rows);

  ASSERT_EQ(A("PATCH", "user/recover/" + S(oz.ID)).ret(), 200);
  EXPECT_EQ(Query("SELECT is_del FROM user WHERE id = " + S(oz.ID)), "0");
  EXPECT_EQ(A("PATCH", "user/recover/999999").ret(), 500);

  ASSERT_EQ(A("PUT", "users/weight", R"({"id_arr":[)" + S(pia.ID) + "," + S(oz.ID) + "]}").ret(), 200);
  // Weights run down from 100000 in the order of the list: pia is first with 100000, oz second
  // with 99999.
  EXPECT_EQ(Query("SELECT order_weight FROM user WHERE id = " + S(pia.ID)), "100000");
  EXPECT_EQ(Query("SELECT order_weight FROM user WHERE id = " + S(oz.ID)), "99999");
  EXPECT_EQ(A("PUT", "users/weight", R"({"id_arr":[)" + S(oz.ID) + ",999999]}").ret(), 500);
  // oz was first in the refused list and would have risen to 100000. The old weight shows that the
  // unknown id stopped the whole write.
  EXPECT_EQ(Query("SELECT order_weight FROM user WHERE id = " + S(oz.ID)), "99999");
  // The body is JSON whatever its content type.
  ASSERT_EQ(Call("PUT", "/api/v2/admin/users/weight", token_, R"({"id_arr":[)" + S(oz.ID) + "]}", "text/plain").ret(),
            200);
  // Alone in the list, oz takes the top weight. The change from 99999 also proves that the body
  // was read despite its content type.
  EXPECT_EQ(Query("SELECT order_weight FROM user WHERE id = " + S(oz.ID)), "100000");
}

}  // namespace
}  // namespace morvane::test
