// The text that runs for a checked report statement: each table it reads is
// its view under the name the statement gave it, hints are left out, and the
// rest is the statement as written; what no view scopes is refused by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/sqlcheck/report_tables.hpp"
#include "utils/sqlcheck/scoped_sql.hpp"
#include "utils/sqlcheck/sql_parser.hpp"

using namespace morvane::utils;

namespace {

constexpr std::string_view kScopedDatabase = "morvane";

ScopedStatement ScopedIn(std::string_view sql) {
  sqlcheck::SqlParse parse = sqlcheck::ParseSelect(sql);
  EXPECT_EQ(parse.error, "") << sql;
  return ScopeStatement(sql, parse, kScopedDatabase);
}

// The view that a table is read through.
std::string Own(const std::string& table) { return "`report_view_" + table + "`"; }

TEST(ScopedSql, EveryTableReadIsItsViewUnderTheStatementsName) {
  const std::string issue = Own("issue"), project = Own("project");
  struct Case {
    const char* sql;
    std::string scoped;
  } cases[] = {
      {"SELECT id FROM issue", "SELECT id FROM " + issue + " AS `issue`"},
      {"SELECT issue.id FROM issue WHERE issue.id > :n", "SELECT issue.id FROM " + issue + " AS `issue` WHERE issue.id > :n"},
      {"SELECT i.id FROM issue i", "SELECT i.id FROM " + issue + " i"},
      {"SELECT i.id FROM issue AS i", "SELECT i.id FROM " + issue + " AS i"},
      // Qualified by the own database, quoted, in another letter case.
      {"SELECT morvane.issue.id, morvane . issue.*, other.issue.id FROM morvane.issue",
       "SELECT issue.id, issue.*, other.issue.id FROM " + issue + " AS `issue`"},
      {"SELECT x.id FROM `morvane` . `issue` x", "SELECT x.id FROM " + issue + " x"},
      {"SELECT id FROM `Issue`", "SELECT id FROM " + issue + " AS `Issue`"},
      // Joins, lists, subqueries and derived tables: each table in its place.
      {"SELECT i.id, c.content FROM issue i JOIN issue_comment c ON c.issue_id = i.id",
       "SELECT i.id, c.content FROM " + issue + " i JOIN " + Own("issue_comment") + " c ON c.issue_id = i.id"},
      {"SELECT u.id FROM (user u, project) LEFT JOIN org o ON o.id = project.org_id",
       "SELECT u.id FROM (`report_view_user` u, " + project + " AS `project`) LEFT JOIN `report_view_org` o ON "
       "o.id = project.org_id"},
      {"SELECT n FROM (SELECT COUNT(*) n FROM issue WHERE id IN (SELECT issue_id FROM issue_follow)) t",
       "SELECT n FROM (SELECT COUNT(*) n FROM " + issue + " AS `issue` WHERE id IN (SELECT issue_id FROM "
       "`report_view_issue_follow` AS `issue_follow`)) t"},
      {"SELECT (SELECT name FROM project) AS p", "SELECT (SELECT name FROM " + project + " AS `project`) AS p"},
      // Hints choose a plan; views take none.
      {"SELECT id FROM issue USE INDEX (project_id) FORCE KEY FOR ORDER BY (PRIMARY)JOIN project p ON 1",
       "SELECT id FROM " + issue + " AS `issue`    JOIN " + project + " p ON 1"},
      {"SELECT i.id FROM issue i IGNORE INDEX () WHERE 1", "SELECT i.id FROM " + issue + " i   WHERE 1"},
      // Nothing else is touched: texts, names after dots, parameters, no table.
      {"SELECT 'FROM issue' AS t, @who AS w FROM dict_issue_type WHERE `key` = :k",
       "SELECT 'FROM issue' AS t, @who AS w FROM `report_view_dict_issue_type` AS `dict_issue_type` WHERE `key` = :k"},
      {"SELECT 1 AS one", "SELECT 1 AS one"},
      {"SELECT 1 FROM DUAL", "SELECT 1 FROM DUAL"},
  };
  for (const Case& c : cases) {
    ScopedStatement s = ScopedIn(c.sql);
    EXPECT_EQ(s.error, "") << c.sql;
    EXPECT_EQ(s.text, c.scoped) << c.sql;
  }
  ScopedStatement joined = ScopedIn("SELECT 1 FROM issue a JOIN issue b ON a.id = b.id JOIN user u ON 1");
  ASSERT_EQ(joined.views.size(), 3u);
  EXPECT_EQ(joined.views[1].view, "report_view_issue");
  EXPECT_EQ(joined.views[1].table, "issue");
  EXPECT_EQ(joined.views[2].table, "user");
}

TEST(ScopedSql, WhatNoViewScopesIsRefusedByName) {
  struct Case {
    const char* sql;
    const char* table;
  } cases[] = {
      {"SELECT id FROM main_setting", "main_setting"},
      {"SELECT id FROM report_scope", "report_scope"},
      {"SELECT id FROM report_view_issue", "report_view_issue"},
      {"SELECT id FROM issue WHERE id IN (SELECT id FROM other.issue)", "other.issue"},
      {"SELECT id FROM Morvane.issue", "Morvane.issue"},
  };
  for (const Case& c : cases) {
    ScopedStatement s = ScopedIn(c.sql);
    EXPECT_EQ(s.error, UnscopedTableMessage(c.table)) << c.sql;
    EXPECT_EQ(s.text, "") << c.sql;
  }
  EXPECT_EQ(UnscopedTableMessage("x"), "Table x is not allowed: its rows cannot be limited to the project");
}

TEST(ScopedSql, TheScopedTextReadsOnlyViews) {
  // Every catalogue table, alone and beside another under an alias.
  for (const ReportTable& t : ReportTableCatalogue()) {
    const std::string name(t.name);
    const std::string sql = "SELECT x.id, " + name + ".id FROM " + name + " JOIN issue x ON x.id = " + name +
                            ".id WHERE " + name + ".id IN (SELECT y.id FROM morvane." + name + " y USE INDEX (i))";
    ScopedStatement s = ScopedIn(sql);
    ASSERT_EQ(s.error, "") << sql;
    sqlcheck::SqlParse again = sqlcheck::ParseSelect(s.text);
    ASSERT_EQ(again.error, "") << s.text;
    ASSERT_EQ(again.tables.size(), 3u) << s.text;
    for (const sqlcheck::SqlTableRef& r : again.tables) {
      EXPECT_EQ(r.name.rfind(kReportViewPrefix, 0), 0u) << s.text;
      EXPECT_TRUE(r.hints.empty()) << s.text;
      EXPECT_EQ(r.database, "") << s.text;
    }
  }
}

}  // namespace
