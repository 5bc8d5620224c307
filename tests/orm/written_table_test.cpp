/*
 * Runs a list of SQL statements through WrittenTable and compares the answer with the table the
 * statement writes. Three answers are told apart: no value for a statement that writes no table, a
 * name when one table is certain, and an empty string when the write may touch any table.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orm/write_observer.hpp"

namespace morvane::orm {
namespace {

TEST(WrittenTable, NamesTheTableOfAWriteAndAnyTableWhenUnsure) {
  struct Case {
    const char* sql;
    std::optional<std::string> table;  // "" for any table
  };
  // Quoting and a schema prefix are dropped from the name. TRUNCATE, DROP and ALTER give the empty
  // string although they name one table.
  const Case cases[] = {
      {"SELECT * FROM `user` WHERE id = ?", std::nullopt},
      {"  select 1", std::nullopt},
      {"START TRANSACTION", std::nullopt},
      {"COMMIT", std::nullopt},
      {"SHOW TABLES", std::nullopt},
      {"INSERT INTO `user` (`id`) VALUES (?)", "user"},
      {"insert ignore into project_option (a) values (1)", "project_option"},
      {"REPLACE INTO `db`.`user_project_option` VALUES (1)", "user_project_option"},
      {"UPDATE `user` SET `jwt` = ? WHERE id = ?", "user"},
      {"\n UPDATE LOW_PRIORITY user SET a = 1", "user"},
      {"UPDATE `issue` JOIN `project` ON 1 SET a = 1", ""},
      {"DELETE FROM `project_user_role` WHERE `project_id` = ?", "project_user_role"},
      {"DELETE FROM `user`", "user"},
      {"DELETE QUICK FROM t LIMIT 3", "t"},
      {"DELETE a FROM a JOIN b ON 1", ""},
      {"DELETE FROM a, b USING a", ""},
      {"TRUNCATE TABLE `user`", ""},
      {"DROP TABLE IF EXISTS `user`", ""},
      {"ALTER TABLE `user` ADD COLUMN x INT", ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> got = WrittenTable(c.sql);
    // Fatal, because the comparison below dereferences both optionals.
    ASSERT_EQ(got.has_value(), c.table.has_value()) << c.sql;
    if (got) {
      EXPECT_EQ(std::string(*got), *c.table) << c.sql;
    }
  }
}

}  // namespace
}  // namespace morvane::orm
