// The declared defaults, unique keys and soft deletes of the dictionary, system,
// user, AI and log tables, on the test server.
#include <gtest/gtest.h>

#include "orm/migrate.hpp"
#include "records/ai.hpp"
#include "records/dict.hpp"
#include "records/log.hpp"
#include "records/system.hpp"
#include "records/user.hpp"
#include "support/orm_db.hpp"

namespace morvane::test {
namespace {

using namespace morvane::model;

// Migrates the listed tables before each test, then inserts records through the mapper and checks
// the outcome in two places: in the record object, which an insert fills with the declared
// defaults, and in the stored row, which Cell reads by plain SQL past the mapper's own filters.
// Many of the queries have no WHERE, so they count on a single row in the table. A record used by
// a test needs its table in the SetUp list.
class RecordTables : public OrmDatabaseTest {
 protected:
  void SetUp() override {
    OrmDatabaseTest::SetUp();
    // A failed ASSERT leaves only the function it stands in, so a failure in the base SetUp has to
    // be noticed here, before db_ is dereferenced.
    if (HasFatalFailure()) return;
    const orm::RecordMeta* const tables[] = {
        &DictFieldMain::Meta(), &DictIssueType::Meta(),  &MainSetting::Meta(), &MainPlugin::Meta(),
        &UserWidget::Meta(),    &UserDashboard::Meta(),  &User::Meta(),        &AiModel::Meta(),
        &AiProvider::Meta(),    &AiText2Image::Meta(),   &PassportInvite::Meta(), &LogRuntimeError::Meta(),
        &UserSetting::Meta(),   &PassportEmailFindPassword::Meta(),
    };
    orm::Error err = orm::Migrate(*db_, tables);
    ASSERT_FALSE(err) << err.message();
  }
  std::string Cell(const std::string& sql) { return tdb_.QueryValue(sql); }
};

TEST_F(RecordTables, ZeroFieldsTakeTheDeclaredDefaults) {
  DictFieldMain field;
  field.Name = "f";
  field.Title = "F";
  ASSERT_FALSE(db().Insert(field));
  // The record is not read again: these values show that Insert wrote the defaults back into the
  // object.
  EXPECT_EQ(field.Width, 180u);
  EXPECT_EQ(field.DefaultLength, 180u);
  EXPECT_EQ(field.IsBoardColumnQuery, 2u);

  MainSetting setting;
  setting.Key = "title";
  ASSERT_FALSE(db().Insert(setting));
  EXPECT_EQ(Cell("SELECT hidden FROM main_setting"), "2");

  MainPlugin plugin;
  plugin.Name = "p";
  ASSERT_FALSE(db().Insert(plugin));
  EXPECT_EQ(plugin.IconType, "text");
  EXPECT_EQ(Cell("SELECT icon_type FROM main_plugin"), "text");

  UserWidget widget;
  widget.UserID = 1;
  ASSERT_FALSE(db().Insert(widget));
  // CONCAT gives NULL as soon as one argument is NULL, so this one comparison also proves that
  // both columns hold a value.
  EXPECT_EQ(Cell("SELECT CONCAT(parameter, '|', is_saved_parameter) FROM user_widget"), "{}|2");
  UserDashboard dash;
  dash.Name = "d";
  ASSERT_FALSE(db().Insert(dash));
  EXPECT_EQ(Cell("SELECT CONCAT(is_system, '|', is_index) FROM user_dashboard"), "2|2");

  AiModel model;
  ASSERT_FALSE(db().Insert(model));
  EXPECT_EQ(model.GenerateType, "text");
  AiProvider provider;
  ASSERT_FALSE(db().Insert(provider));
  // The brackets make an empty protocol visible: '[' + '' + ']' + 0 gives "[]0".
  EXPECT_EQ(Cell("SELECT CONCAT('[', protocol, ']', secret_key_required) FROM ai_provider"), "[]0");
  EXPECT_EQ(Cell("SELECT models IS NULL OR models = '[]' FROM ai_provider"), "1");

  AiText2Image image;
  ASSERT_FALSE(db().Insert(image));
  // All five columns must be empty strings; a single NULL would turn the whole text into NULL.
  EXPECT_EQ(Cell("SELECT CONCAT('[', request_json, response_json, prompt, image_url, image_path, ']') "
                 "FROM ai_text2_image"),
            "[]");
}

TEST_F(RecordTables, UniqueKeysRefuseASecondRowAlsoOfASoftDeletedOne) {
  // Calls make twice so that both records start without an ID. A copy taken after the first insert
  // could carry its ID, and the primary key would then raise the same error 1062 (duplicate
  // entry).
  auto twice = [](auto make, auto& db) {
    auto a = make();
    auto b = make();
    EXPECT_FALSE(db.Insert(a));
    orm::Error e = db.Insert(b);
    EXPECT_EQ(e.server_errno(), 1062u) << e.message();
  };
  twice([] { DictIssueType t; t.Key = "bug"; return t; }, db());
  twice([] { PassportInvite i; i.Email = "a@b.c"; i.Token = "t"; return i; }, db());
  twice([] { LogRuntimeError r; r.Md5 = "0123456789abcdef0123456789abcdef"; r.Date = "2026-01-02"; return r; }, db());
  twice([] { UserSetting s; s.UserID = 1; s.Key = "theme"; return s; }, db());

  // Several recovery rows may share an e-mail address.
  PassportEmailFindPassword p1, p2;
  p1.Email = p2.Email = "a@b.c";
  EXPECT_FALSE(db().Insert(p1));
  EXPECT_FALSE(db().Insert(p2));

  User u;
  u.Username = "ann";
  u.Openid = "o1";
  u.Email = "ann@x";
  ASSERT_FALSE(db().Insert(u));
  ASSERT_FALSE(db().Delete(u));
  EXPECT_EQ(Cell("SELECT is_del FROM user"), "1");
  User read;
  // The row is still there with is_del = 1, but a read through the mapper skips it.
  EXPECT_TRUE(orm::From<User>(db()).Where("id = ?", u.ID).First(read).IsNotFound());
  User again;
  again.Username = "ann";
  // Openid and Email differ from the first user, so only the username can cause the 1062: the
  // deleted row still occupies it.
  again.Openid = "o2";
  again.Email = "other@x";
  EXPECT_EQ(db().Insert(again).server_errno(), 1062u);

  DictFieldMain f;
  f.Name = "gone";
  f.Title = "Gone";
  ASSERT_FALSE(db().Insert(f));
  ASSERT_FALSE(db().Delete(f));
  EXPECT_EQ(Cell("SELECT is_del FROM dict_field_main WHERE name = 'gone'"), "1");
  DictFieldMain seen;
  EXPECT_TRUE(orm::From<DictFieldMain>(db()).Where("name = ?", "gone").First(seen).IsNotFound());
}

}  // namespace
}  // namespace morvane::test
