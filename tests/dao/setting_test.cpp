/*
 * Checks the settings store: reads as key-to-value maps or as full rows, for everything or for one
 * module, and a single value that is still found in the table when the cached map lacks it. SetUp
 * stores three settings in two modules before each test. Reads fill Redis entries, and an update
 * through the object clears them only if it changed a row.
 */
#include <gtest/gtest.h>

#include "dao/setting.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using model::MainSetting;

class Settings : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override { return {&MainSetting::Meta()}; }

  // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
  // before rows are inserted.
  void SetUp() override {
    DaoTest::SetUp();
    if (HasFatalFailure()) return;
    for (auto [key, module, weight, value] : {std::tuple{"site_name", "basic", 5, "Morvane"},
                                              std::tuple{"language", "basic", 9, "en"},
                                              std::tuple{"smtp_host", "mail", 1, "127.0.0.1"}}) {
      MainSetting s;
      s.Key = key;
      s.Module = module;
      s.OrderWeight = static_cast<decltype(s.OrderWeight)>(weight);
      s.Value = value;
      s.Title = key;
      s.Format = "string";
      ASSERT_FALSE(GlobalDB->Insert(s));
    }
  }

};

TEST_P(Settings, CachedMapsAndRowsUnderTheirKeys) {
  auto dao = GetMainSettingDao();
  SettingMap all, basic, none;
  ASSERT_FALSE(dao.Gets(all));
  EXPECT_EQ(all, (SettingMap{{"language", "en"}, {"site_name", "Morvane"}, {"smtp_host", "127.0.0.1"}}));
  ASSERT_FALSE(dao.GetsByModule("basic", basic));
  EXPECT_EQ(basic.size(), 2u);
  ASSERT_FALSE(dao.GetsByModule("nothing", none));
  EXPECT_TRUE(none.empty());
  std::vector<MainSetting> rows, mail;
  // The weights along the expected list fall, 9, 5, 1, although site_name was inserted first.
  ASSERT_FALSE(dao.GetRows(rows));
  EXPECT_EQ(test::Pluck(rows, &MainSetting::Key), (std::vector<std::string>{"language", "site_name", "smtp_host"}));
  ASSERT_FALSE(dao.GetRowsByModule("mail", mail));
  EXPECT_EQ(test::Pluck(mail, &MainSetting::Key), std::vector<std::string>{"smtp_host"});
  if (redis_on()) {
    // Five reads, five entries: maps and rows are kept apart, and a module's name is the last part
    // of its key.
    EXPECT_EQ(Members("main_setting"),
              (std::vector<std::string>{"main_setting/gets", "main_setting/gets/basic", "main_setting/gets/nothing",
                                        "main_setting/gets/rows/all", "main_setting/gets/rows/mail"}));
    EXPECT_EQ(redis().Command("GET", "main_setting/gets/nothing"), "{}") << "an empty map is cached";
    EXPECT_EQ(Ttl("main_setting/gets"), kExpiration);
  }

  // A module named "all" never shares the whole list's entry.
  std::vector<MainSetting> module_all;
  ASSERT_FALSE(dao.GetRowsByModule("all", module_all));
  EXPECT_TRUE(module_all.empty());

  // An update that changes nothing clears nothing; one that changes a row clears all.
  std::int64_t changed = -1;
  ASSERT_FALSE(dao.UpdateByKey("missing", {{"value", "x"}}, &changed));
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(HasKey("main_setting/gets"), redis_on());
  ASSERT_FALSE(dao.UpdateByKey("smtp_host", {{"value", "localhost"}}, &changed));
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(HasKey("main_setting"));
  // The basic map is reused here for the mail module; at() throws if the key is missing.
  ASSERT_FALSE(dao.GetsByModule("mail", basic));
  EXPECT_EQ(basic.at("smtp_host"), "localhost");
  ASSERT_FALSE(dao.GetRowsByModule("mail", mail));
  EXPECT_EQ(mail.at(0).Value, "localhost");
}

TEST_P(Settings, ValuesFallBackToTheTable) {
  auto dao = GetMainSettingDao();
  std::string value;
  // With Redis this first lookup also loads the whole map into the cache, which the last check of
  // the map relies on.
  ASSERT_FALSE(dao.GetValue("language", value));
  EXPECT_EQ(value, "en");
  // A setting added behind the object's back: not in the cached map, found in the table.
  tdb().Execute("INSERT INTO main_setting (`key`, title, module, order_weight, value, format) "
                "VALUES ('late', 'late', 'basic', 1, 'yes', 'string')");
  ASSERT_FALSE(dao.GetValue("late", value));
  EXPECT_EQ(value, "yes");
  SettingMap all;
  ASSERT_FALSE(dao.Gets(all));
  EXPECT_EQ(all.count("late"), redis_on() ? 0u : 1u) << "the cached map stays as it was";

  // The variable still holds yes from the lookup above; a failed lookup has to empty it.
  std::string logged = Logged([&] {
    orm::Error e = dao.GetValue("absent", value);
    EXPECT_TRUE(e.IsNotFound());
  });
  EXPECT_EQ(value, "");
  EXPECT_NE(logged.find("query main_setting failed:record not found"), std::string::npos) << logged;
  MainSetting row;
  EXPECT_TRUE(dao.Get("absent", row).IsNotFound());
  ASSERT_FALSE(dao.Get("site_name", row));
  EXPECT_EQ(row.Value, "Morvane");
}

MORVANE_DAO_SUITE(Settings);

}  // namespace
}  // namespace morvane::dao
