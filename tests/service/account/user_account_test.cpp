/*
 * Exercises the account service against a test database: registering users, changing passwords,
 * filling in per-user defaults and listing users for administrators. Several tests act through the
 * service and then read the rows back through the orm or a dao, so that what was stored is checked
 * and not only what was returned. Batch lookups go through a dictionary cache instead, which is
 * loaded once the rows exist. Settings and that cache live outside the database, so the fixture
 * clears them after each of its tests.
 */
#include "service/account/user_account.hpp"

#include <gtest/gtest.h>

#include "dao/user_pref_dao.hpp"
#include "orm/json.hpp"
#include "service/global_db_fixture.hpp"
#include "records/project_dict.hpp"
#include "records/user.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/account/password.hpp"
#include "service/shared/setting.hpp"
#include "utils/digest.hpp"

namespace morvane::test {
namespace {

class UserAccountTest : public GlobalDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside OpenWith would only return from OpenWith; the wrapper makes it end
    // the setup too.
    ASSERT_NO_FATAL_FAILURE(OpenWith({&model::User::Meta(), &model::UserSetting::Meta(),
                                      &model::UserProjectOption::Meta(), &model::UserDashboard::Meta(),
                                      &model::ProjectUserRole::Meta(), &model::MainSetting::Meta()}));
    service::SetSettings({{"language", "zh_cn"}, {"datetime_format", "Y-m-d H:i:s"}});
  }
  void TearDown() override {
    service::SetSettings({});
    service::ResetDictCache();
    GlobalDbTest::TearDown();
  }

  // Inserts the row directly, without Register, so the password is stored as given and is no real
  // hash. The insert fills in the ID, which callers rely on.
  model::User AddUser(const std::string& name, const std::string& email, std::int64_t status = 1) {
    model::User u;
    u.Username = name;
    u.Openid = "openid-" + name;
    u.DisplayName = "Display " + name;
    u.Email = email;
    u.Status = static_cast<decltype(u.Status)>(status);
    u.Password = "stored-hash";
    // ASSERT cannot be used here, because it returns without a value and this function must return
    // a user.
    EXPECT_FALSE(GlobalDB->Insert(u));
    return u;
  }

  std::map<std::string, std::string> Settings(std::uint64_t user_id) {
    std::vector<model::UserSetting> rows;
    EXPECT_FALSE(orm::From<model::UserSetting>(*GlobalDB).Where("user_id = ?", user_id).Order("id").Find(rows));
    std::map<std::string, std::string> out;
    // Rows with the same key collapse into one, the highest id winning, so the size of the result
    // counts distinct keys, not rows.
    for (const auto& r : rows) out[r.Key] = r.Value;
    return out;
  }
};

TEST_F(UserAccountTest, RegisterHashesThePasswordAndRefusesATakenName) {
  model::User u;
  u.Username = "ada";
  u.Email = "ada@example.test";
  u.DisplayName = "Ada";
  // Kept aside because Register replaces u.Password with the hash, and the check below needs the
  // digest that was hashed.
  const std::string typed = utils::MD5V("secret");
  u.Password = typed;
  ASSERT_FALSE(service::Register(u));
  EXPECT_NE(u.ID, 0u);
  ASSERT_EQ(u.Openid.size(), 32u);
  EXPECT_EQ(u.Openid.find_first_not_of("0123456789abcdef"), std::string::npos) << u.Openid;
  EXPECT_TRUE(service::CheckPassword(typed, u.Password).match);

  // Only the name is taken; the address is new. The refusal overwrites the passed user with the
  // stored row, so the caller's own address is gone afterwards.
  model::User again;
  again.Username = "ada";
  again.Email = "other@example.test";
  again.Password = typed;
  service::Error e = service::Register(again);
  EXPECT_EQ(e.key(), "UserExist");
  EXPECT_EQ(again.ID, u.ID) << "the stored row comes back";
  EXPECT_EQ(again.Email, "ada@example.test");
}

TEST_F(UserAccountTest, PasswordChanges) {
  model::User u;
  u.Username = "bea";
  u.Email = "bea@example.test";
  u.Password = utils::MD5V("one");
  ASSERT_FALSE(service::Register(u));
  EXPECT_EQ(service::ChangePassword(u, utils::MD5V("wrong"), utils::MD5V("two")).key(), "PasswordError");
  ASSERT_FALSE(service::ChangePassword(u, utils::MD5V("one"), utils::MD5V("two")));
  // Read back from the table, since u alone could not prove that the new hash was saved.
  model::User stored;
  ASSERT_FALSE(orm::From<model::User>(*GlobalDB).Where("id = ?", u.ID).First(stored));
  EXPECT_TRUE(service::CheckPassword(utils::MD5V("two"), stored.Password).match);
  // This variant takes no current password.
  ASSERT_FALSE(service::ChangePasswordByDirect(u, utils::MD5V("three")));
  ASSERT_FALSE(orm::From<model::User>(*GlobalDB).Where("id = ?", u.ID).First(stored));
  EXPECT_TRUE(service::CheckPassword(utils::MD5V("three"), stored.Password).match);
}

TEST_F(UserAccountTest, DefaultSettingsAreAddedAndReset) {
  model::User u = AddUser("cid", "cid@example.test");
  ASSERT_FALSE(service::InitUserSetting(u.ID));
  auto s = Settings(u.ID);
  // The whole map is compared, so a default added to the service must be added here too, and the
  // count of 15 below raised.
  const std::map<std::string, std::string> defaults{
      {"index_layout", "aa"},          {"initialized_widget", "1"},    {"scheme_style", "light"},
      {"nav_layout", "left"},          {"language", "zh_cn"},          {"project_view", "issues"},
      {"issue_view", "list"},          {"display_fields", "[]"},       {"display_fields_attr", "[]"},
      {"detail_display_style", "float"}, {"is_table_border_side", "1"}, {"default_issue_type", "[]"},
      {"user_avatar_style", "1"},      {"is_remember_recent_data", "0"}, {"remember_fields", "[]"}};
  EXPECT_EQ(s, defaults);
  // The map sorts by key, so the order of the defaults is checked on the service's own list, by
  // its first and last entries.
  std::vector<std::string> order;
  for (const auto& d : service::DefaultUserSettings()) order.push_back(d.key);
  EXPECT_EQ(order.front(), "index_layout");
  EXPECT_EQ(order.back(), "remember_fields");

  // One value is changed and one row removed before the second call: 14 rows remain, nav_layout
  // comes back as the fifteenth and dark survives. ResetUserSetting afterwards turns dark into
  // light again.
  ASSERT_FALSE(dao::GetUserSettingDao().UpdateByKeyValue(u.ID, "scheme_style", "dark"));
  ASSERT_FALSE(orm::From<model::UserSetting>(*GlobalDB).Where("`key` = ?", "nav_layout").Delete());
  ASSERT_FALSE(service::InitUserSetting(u.ID));
  s = Settings(u.ID);
  EXPECT_EQ(s["scheme_style"], "dark") << "an existing value stays";
  EXPECT_EQ(s["nav_layout"], "left") << "a missing key is added";
  EXPECT_EQ(s.size(), 15u);

  ASSERT_FALSE(service::ResetUserSetting(u.ID));
  EXPECT_EQ(Settings(u.ID), defaults);
}

TEST_F(UserAccountTest, ProjectOptionsOncePerProject) {
  ASSERT_FALSE(service::InitUserProjectSetting(4, 9));
  model::UserProjectOption opt;
  ASSERT_FALSE(dao::GetUserProjectOptionDao().GetByUserIDProjectID(4, 9, opt));
  // The list is set but empty, which is distinct from one that was never set.
  EXPECT_FALSE(opt.DisplayFields.IsAbsent());
  EXPECT_TRUE(opt.DisplayFields.empty());
  EXPECT_EQ(opt.IsRememberLastIssue, 0u);
  // The repeated call for user 4 and project 9 returns an error, while another project for the
  // same user is accepted.
  EXPECT_TRUE(service::InitUserProjectSetting(4, 9)) << "the pair is unique";
  EXPECT_FALSE(service::InitUserProjectSetting(4, 10));
}

TEST_F(UserAccountTest, FirstDashboardOnce) {
  service::InitUserDashboard(5);
  service::InitUserDashboard(5);
  std::vector<model::UserDashboard> rows;
  ASSERT_FALSE(orm::From<model::UserDashboard>(*GlobalDB).Where("user_id = ?", 5).Find(rows));
  ASSERT_EQ(rows.size(), 1u);
  const auto& d = rows[0];
  EXPECT_EQ(d.Name, "Index");
  EXPECT_EQ(d.Layout, "free");
  EXPECT_EQ(d.IsSystem, 1u);
  EXPECT_EQ(d.IsIndex, 1u);
  EXPECT_EQ(d.Background, "");
  // Compared as text, so key order and spacing count too. The adjacent literals join into one
  // array of seven widgets, and in each the outer i equals the id inside data.
  EXPECT_EQ(d.Data,
            R"([{"i":"Profile-1-1746694928193","x":0,"y":0,"w":7,"h":2,"lib":"chartjs","shape":"Profile","data":{"width":6,"height":2,"id":"Profile-1-1746694928193"}},)"
            R"({"i":"projects_joined-2-1746694948003","x":0,"y":2,"w":10,"h":7,"lib":"chartjs","shape":"projects_joined","data":{"width":8,"height":6,"id":"projects_joined-2-1746694948003"}},)"
            R"({"i":"assigned_to_me_un_done-4-1746694995870","x":10,"y":2,"w":9,"h":10,"lib":"chartjs","shape":"assigned_to_me_un_done","data":{"width":10,"height":10,"id":"assigned_to_me_un_done-4-1746694995870"}},)"
            R"({"i":"project_issues-5-1746695004492","x":10,"y":0,"w":5,"h":2,"lib":"chartjs","shape":"project_issues","data":{"width":5,"height":2,"id":"project_issues-5-1746695004492"}},)"
            R"({"i":"divider-6-1746696110405","x":0,"y":9,"w":10,"h":1,"lib":"chartjs","shape":"divider","data":{"id":"divider-6-1746696110405","time":"1746697175274","x":0,"y":20,"fontStyle":"normal","font":"Arial","color":"#e6f4ff","borderColor":"#e6f4ff","variant":"dashed"}},)"
            R"({"i":"my_filters-7-1746696167144","x":0,"y":10,"w":10,"h":9,"lib":"chartjs","shape":"my_filters","data":{"width":10,"height":10,"id":"my_filters-7-1746696167144","project_id":1}},)"
            R"({"i":"notebook-8-1746697044542","x":10,"y":12,"w":10,"h":8,"lib":"chartjs","shape":"notebook","data":{"width":8,"height":8,"id":"notebook-8-1746697044542"}}])");
}

TEST_F(UserAccountTest, BatchUsersFromTheDictionaryCache) {
  model::User a = AddUser("u1", "u1@example.test");
  model::User b = AddUser("u2", "u2@example.test");
  model::User c = AddUser("u3", "u3@example.test");
  // Called after the inserts, so that the cache the lookup uses holds all three users.
  service::LoadDictUsers();
  // The order of the request is kept, the repeated c is dropped and the unknown id 99 is skipped,
  // which leaves c and a.
  auto list = service::GetBatchUser({c.ID, a.ID, c.ID, 99});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, c.ID);
  EXPECT_EQ(list[1].ID, a.ID);
  EXPECT_TRUE(service::GetBatchUser({}).empty());
  (void)b;
}

TEST_F(UserAccountTest, AdminUsersByKeywordStatusAndOrder) {
  model::User a = AddUser("alpha", "first@example.test", 1);
  model::User b = AddUser("beta", "needle@example.test", 2);
  model::User c = AddUser("gamma", "third@example.test", 1);
  model::ProjectUserRole r;
  r.ProjectID = 3;
  r.UserID = static_cast<decltype(r.UserID)>(b.ID);
  ASSERT_FALSE(GlobalDB->Insert(r));
  service::AdminUsers out;
  // The arguments are sort column, direction, status and keyword. The same out is passed again
  // below, so each call has to replace the earlier list.
  ASSERT_FALSE(service::GetAdminUsers("", "", "", "needle", out));
  ASSERT_EQ(out.list.size(), 1u) << "a keyword only in the e-mail address";
  EXPECT_EQ(out.list[0].ID, b.ID);
  // AddUser stored a password that is not empty, so this shows that it does not reach the JSON
  // form.
  EXPECT_EQ(morvane::orm::json::Put(out.list[0]).at("password"), "");
  EXPECT_EQ(out.total, 1);
  ASSERT_TRUE(out.list[0].JoinedProjectArr);
  EXPECT_TRUE(out.list[0].JoinedProjectArr->empty()) << "project 3 is not in the project map";

  ASSERT_FALSE(service::GetAdminUsers("", "", "1", "", out));
  ASSERT_EQ(out.list.size(), 2u);
  EXPECT_EQ(out.list[0].ID, c.ID) << "id descending by default";
  EXPECT_EQ(out.total, 2);

  // None of these three values filters by status, so beta with status 2 is listed too.
  for (const char* status : {"x", "0", ""}) {
    ASSERT_FALSE(service::GetAdminUsers("username", "asc", status, "", out));
    ASSERT_EQ(out.list.size(), 3u) << status;
    EXPECT_EQ(out.list[0].ID, a.ID) << status;
  }
  // An unknown column and direction give the default order, id descending, just as empty arguments
  // do.
  ASSERT_FALSE(service::GetAdminUsers("id; drop table user", "sideways", "", "", out));
  ASSERT_EQ(out.list.size(), 3u);
  EXPECT_EQ(out.list[0].ID, c.ID);
}

TEST(UserAccount, JoinedProjectsByFirstRow) {
  std::vector<model::ProjectUserRole> rows(5);
  // User 1 has projects 7, 5, 7 and 8 in row order. The second 7 is a repeat and 8 is missing from
  // the map, so 7 and 5 remain. The row of user 2 is ignored.
  const std::pair<unsigned, unsigned> pairs[] = {{1, 7}, {2, 5}, {1, 5}, {1, 7}, {1, 8}};
  for (std::size_t i = 0; i < 5; ++i) {
    rows[i].UserID = pairs[i].first;
    rows[i].ProjectID = pairs[i].second;
  }
  std::map<std::uint64_t, response::ProjectMainBasicResponse> projects;
  projects[5].ID = 5;
  projects[7].ID = 7;
  auto list = service::GetUserJoinedProjects(1, rows, projects);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, 7u);
  EXPECT_EQ(list[1].ID, 5u);
}

}  // namespace
}  // namespace morvane::test
