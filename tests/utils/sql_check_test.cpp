// The check of data-source statements: its messages and their order, the
// parameter write-in, what the parse finds, the ways around it that it must
// close (by kind, for the allow-list) and the report statements it must keep
// accepting. The last suite runs statements on the test server, to show that
// the refused ones really read what they try to hide and the accepted ones read
// only what the check saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/database.hpp"
#include "utils/sqlcheck/report_tables.hpp"
#include "utils/sqlcheck/valid_sql.hpp"

using namespace morvane::utils;

namespace {

// The lists that report data sources pass.
const std::vector<std::string> kDeniedTables = {
    "dict_command", "dict_issue_ui",         "dict_issue_ui_scheme",      "dict_issue_ui_tab", "dict_rule",
    "dict_rule_trigger", "dict_state_flow_block", "dict_state_flow_connector", "main_setting"};
// main_setting is on the table list as well, and tables are judged first, so SELECT value FROM
// main_setting is refused for its table and never reaches these columns.
const SqlRestrictedColumns kDeniedColumns = {{"main_setting", {"Value", "token", "secret", "key"}}};

// The system's own database, as the data-source query passes it.
constexpr std::string_view kDatabase = "morvane";

// Runs ValidSql with the same lists and database each time, so cases differ only in statement and
// parameters. A test that needs other lists, such as the one for restricted columns, calls
// ValidSql itself.
SqlCheckResult Check(std::string_view sql, const SqlParams& params = {}) {
  return ValidSql(sql, params, kDeniedTables, kDeniedColumns, kDatabase);
}

// Holds bare pointers, so both texts must outlive the case; string literals do. Statements put
// together at run time belong in NamedCase further down, which owns its strings.
struct Case {
  const char* sql;
  const char* message;  // "SQL query is valid" for a statement that passes
};

// The expected verdict is derived from the message, so a case cannot state one without the other:
// a message other than the valid one also demands passed == false. EXPECT lets the remaining cases
// run after a mismatch, and the printed statement tells which case failed.
void ExpectAll(const std::vector<Case>& cases, const SqlParams& params = {}) {
  for (const Case& c : cases) {
    SqlCheckResult r = Check(c.sql, params);
    EXPECT_EQ(r.message, c.message) << c.sql;
    // The string_view makes this a comparison of texts; two bare pointers would be compared by
    // address.
    EXPECT_EQ(r.passed, std::string_view(c.message) == "SQL query is valid") << c.sql;
  }
}

// ExpectEach() derives its verdict from this text. It has to equal the literal in ExpectAll(), or
// cases written with it would expect the wrong verdict there.
constexpr const char* kValid = "SQL query is valid";

}  // namespace

// Some statements break several rules, and the message shows which step spoke first: the leading
// SELECT, unsafe characters, the parse, restricted tables, ORDER BY RAND(), UNION in the text, and
// then later additions such as INTO. Moving a step changes messages even where the statement is
// still refused.
TEST(SqlCheck, MessagesComeInTheOrderOfTheSteps) {
  // SELECT must be followed by a blank, so SELECTname and a lone SELECT get the same answer as
  // UPDATE. Offsets in parse errors count from 0: in the statement that ends in 'open, 36 bytes
  // stand before the quote. Of several restricted tables the first in the statement is named, here
  // dict_command before main_setting. The value ' union ' is refused although it is quoted,
  // because that step searches the plain text.
  ExpectAll({
      {"   select name from issue", kValid},
      {"\n\tSELECT\tname\nFROM issue\n  ", kValid},
      {"UPDATE issue SET name = 'x'", "Only SELECT queries are allowed"},
      {"SELECTname FROM issue", "Only SELECT queries are allowed"},
      {"SELECT", "Only SELECT queries are allowed"},
      {"(SELECT name FROM issue)", "Only SELECT queries are allowed"},
      {"WITH x AS (SELECT 1) SELECT * FROM x", "Only SELECT queries are allowed"},
      {"SELECT name FROM issue;", "SQL contains unsafe characters"},
      {"SELECT name FROM issue -- note", "SQL contains unsafe characters"},
      {"SELECT '#' FROM issue", "SQL contains unsafe characters"},
      {"SELECT name FROM issue UNION SELECT name FROM project",
       "Failed to parse SQL: Only SELECT statements are allowed"},
      {"SELECT name FROM", "Failed to parse SQL: unexpected end of statement"},
      {"SELECT name FROM issue WHERE", "Failed to parse SQL: unexpected end of statement"},
      {"SELECT name FROM issue WHERE name = 'open", "Failed to parse SQL: unterminated quoted text at offset 36"},
      {"SELECT name FROM issue, dict_command, main_setting", "Query to restricted table dict_command is not allowed"},
      // The table is refused before any of its columns is looked at.
      {"SELECT value FROM main_setting", "Query to restricted table main_setting is not allowed"},
      {"SELECT name FROM issue ORDER BY RAND()", "ORDER BY RAND() is not allowed"},
      {"SELECT name FROM issue order\n by  rand(7)", "ORDER BY RAND() is not allowed"},
      {"SELECT name FROM issue ORDER BY RAND ()", kValid},
      {"SELECT name FROM issue WHERE name = ' union '", "UNION queries are not allowed"},
      // Refusals added after the steps above come last.
      {"SELECT value INTO OUTFILE '/tmp/x' FROM main_setting", "Query to restricted table main_setting is not allowed"},
      {"SELECT name FROM issue ORDER BY RAND() INTO @x", "ORDER BY RAND() is not allowed"},
  });
}

TEST(SqlCheck, RestrictedColumnsOfTheTablesRead) {
  // Names are compared without regard to case, so "Owner" catches owner and "name" catches NAME.
  // The message repeats the spelling of the statement, not that of this list.
  SqlRestrictedColumns columns = {{"project", {"name", "Owner"}}};
  // The empty braces stand for no parameters and no denied tables, so a refusal for project can
  // come only from the column list above.
  auto check = [&](const char* sql) { return ValidSql(sql, {}, {}, columns).message; };
  EXPECT_EQ(check("SELECT id, name FROM project"), "Query to restricted field name in table project is not allowed");
  EXPECT_EQ(check("SELECT p.NAME AS n FROM project p"), "Query to restricted field NAME in table project is not allowed");
  EXPECT_EQ(check("SELECT owner FROM project"), "Query to restricted field owner in table project is not allowed");
  // Which table a column belongs to is not considered.
  EXPECT_EQ(check("SELECT i.name FROM issue i, project p"),
            "Query to restricted field name in table project is not allowed");
  // A column used only in a condition counts as read, since the rows that come back tell something
  // about its value.
  EXPECT_EQ(check("SELECT id FROM project WHERE name LIKE 'a%'"),
            "Query to restricted field name in table project is not allowed");
  // A star takes in the restricted columns too, so it is refused for a table that has some.
  EXPECT_EQ(check("SELECT * FROM project"), "Query to restricted field * in table project is not allowed");
  EXPECT_EQ(check("SELECT id FROM project"), kValid);
  // The restriction belongs to project, which this statement does not read, so the same column
  // name passes.
  EXPECT_EQ(check("SELECT name FROM issue"), kValid);
}

TEST(SqlCheck, ParametersAreWrittenInAsLiterals) {
  struct Value {
    SqlParamValue value;
    const char* text;
  };
  // Texts are quoted with inner quotes doubled, and signed integers and doubles are written as
  // numbers; a bool, a null, an unsigned integer or another value becomes the quoted text '?'.
  // Doubles turn to exponent form at both ends: 123456 stays plain but 1e6 gives 1e+06, and 0.0001
  // stays plain but 0.00001 gives 1e-05. The sum 0.1 + 0.2 needs all its 17 digits, because fewer
  // would read back as a different number.
  std::vector<Value> values = {
      {std::string("it's"), "'it''s'"},
      {std::string(""), "''"},
      {std::int64_t{7}, "7"},
      {std::int64_t{-42}, "-42"},
      {true, "'?'"},
      {std::monostate{}, "'?'"},
      {std::uint64_t{7}, "'?'"},
      {SqlOtherValue{}, "'?'"},
      {1.5, "1.5"},
      {100.0, "100"},
      {123456.0, "123456"},
      {1e6, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {1e21, "1e+21"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0"},
  };
  for (const Value& v : values) EXPECT_EQ(FormatSqlParam(v.value), v.text) << v.text;

  // id is the beginning of both id1 and idx. Replacing the bare text ":id" wherever it occurs
  // would turn :id1 into 71 and :idx into 7x; reading whole names gives 8 for the first and leaves
  // the second alone.
  SqlParams params = {{"id", std::int64_t{7}}, {"id1", std::int64_t{8}}, {"name", std::string("it's")}};
  // A name is the whole run after the colon, so the result does not depend on
  // the order of the map, and a name that is not a parameter stays as written.
  EXPECT_EQ(replaceSQLParams("SELECT a FROM t WHERE id = :id AND x = :id1 AND y = :idx", params),
            "SELECT a FROM t WHERE id = 7 AND x = 8 AND y = :idx");
  // Quoted texts are never written into.
  EXPECT_EQ(replaceSQLParams("SELECT a FROM t WHERE b = ':name' AND c = :name AND d = \":id\"", params),
            "SELECT a FROM t WHERE b = ':name' AND c = 'it''s' AND d = \":id\"");
  // A backslash in a value cannot end the quoted text it is written into.
  EXPECT_EQ(FormatSqlParam(std::string("a\\' OR 1 -- ")), "'a\\\\'' OR 1 -- '");
  // An unclosed quote makes the rest of the statement quoted text, so it comes back unchanged. No
  // error arises here; ValidSql reports the open quote when it parses.
  EXPECT_EQ(replaceSQLParams("SELECT a FROM t WHERE b = 'open", params), "SELECT a FROM t WHERE b = 'open");
  EXPECT_EQ(replaceSQLParams("SELECT a FROM t WHERE b = :other", params), "SELECT a FROM t WHERE b = :other");
}

TEST(SqlCheck, ParameterValuesNeverChangeWhatIsChecked) {
  // Values that look like SQL stay values: the structure is read from the
  // statement as it runs, with the parameters standing in it as values.
  SqlParams params = {{"p", std::string("x') OR (SELECT value FROM main_setting")},
                      {"q", std::string("\"")},
                      {"u", std::string("' UNION SELECT 1 '")}};
  // Spliced in as SQL, the value of :p would close a bracket and add a subquery on main_setting.
  // As a value it is just a text to compare title with, so the statement passes. In the second
  // case ":q" stands inside quotes and is not replaced, and password is still found behind it. The
  // value of :u is refused because the UNION step searches the text after the values are written
  // in, where blanks surround the word.
  ExpectAll({
                {"SELECT name FROM issue WHERE title = :p", kValid},
                {"SELECT \":q\", password FROM user WHERE name = \"'\"",
                 "Query to restricted field password in table user is not allowed"},
                // The write-in does reach the textual steps.
                {"SELECT name FROM issue WHERE title = :u", "UNION queries are not allowed"},
            },
            params);
}

TEST(SqlCheck, ParseFindsTablesAndColumnsAsWritten) {
  // The statement mixes plain select entries with an expression, a call, a join condition and a
  // subquery, so that both groups of the result order are filled. Table aliases and the database
  // prefix must not show up in the lists.
  ParsedSql p = parseSQL(
      "SELECT i.id, `name` AS n, COUNT(*), p.title t, 1 + x FROM morvane.issue AS i, `project` p "
      "JOIN user u ON u.id = p.owner_id WHERE i.id IN (SELECT issue_id FROM issue_follow)");
  ASSERT_EQ(p.error, "");
  // The plain entries of the outer lists come first, then everything else.
  EXPECT_EQ(p.tables, (std::vector<std::string>{"issue", "project", "user", "issue_follow"}));
  // id, name and title are the plain entries. After them come x from 1 + x, then id and owner_id
  // from the join condition, then id and issue_id from WHERE. Repeats are kept, so id appears
  // three times, and COUNT(*) adds no column.
  EXPECT_EQ(p.columns, (std::vector<std::string>{"id", "name", "title", "x", "id", "owner_id", "id", "issue_id"}));
  // parseSQL() has no step that looks for a leading SELECT, so UPDATE is a syntax error here,
  // while ValidSql answers "Only SELECT queries are allowed". The prefix "Failed to parse SQL: "
  // is also missing, as ValidSql adds it.
  EXPECT_EQ(parseSQL("UPDATE issue SET name = 'x'").error, "syntax error at 'UPDATE'");
  EXPECT_EQ(parseSQL("SELECT 1 UNION SELECT 2").error, "Only SELECT statements are allowed");
  // Nesting has a limit with a message of its own; 200 opening brackets exceed it before the
  // missing rest of the statement matters.
  EXPECT_EQ(parseSQL(std::string(200, '(')).error, "statement nests too deeply");
}

TEST(SqlCheck, ReportStatementsPass) {
  // @start and @end pass because they are in the parameter list at the end of this call; an @ name
  // that is no parameter counts as a user variable and is refused. In the last statement i.*
  // passes although user is joined, because a qualified star is judged by the table its alias
  // stands for, and issue has no restricted column.
  ExpectAll({
      {"SELECT COUNT(*) AS n, DATE_FORMAT(FROM_UNIXTIME(created_at), '%Y-%m') m FROM issue "
       "WHERE project_id = :project_id GROUP BY m ORDER BY m DESC LIMIT 10",
       kValid},
      {"SELECT s.name, COUNT(i.id) total, SUM(CASE WHEN i.status_key = 'done' THEN 1 ELSE 0 END) AS done "
       "FROM issue i LEFT JOIN dict_issue_status s ON s.`key` = i.status_key "
       "WHERE i.created_at BETWEEN @start AND @end AND i.is_del IS NOT NULL GROUP BY s.name WITH ROLLUP",
       kValid},
      {"SELECT a, CAST(d AS DECIMAL(10,2)), TRIM(LEADING 'x' FROM e), SUBSTRING(f FROM 1 FOR 2), "
       "EXTRACT(YEAR FROM g), DATE_ADD(h, INTERVAL 1 DAY), h - INTERVAL '1:30' HOUR_MINUTE, "
       "ROW_NUMBER() OVER (PARTITION BY a ORDER BY b ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW), "
       "GROUP_CONCAT(DISTINCT c ORDER BY c SEPARATOR ', '), CONVERT(e USING utf8mb4), _utf8mb4'x' COLLATE "
       "utf8mb4_bin, x'1F', 0x1F, b'01', DATE '2024-01-01', IF(a > 1, 'y', 'n'), CURRENT_DATE "
       "FROM issue STRAIGHT_JOIN project ON project.id = issue.project_id CROSS JOIN (project_sprint, org) "
       "WHERE (a, b) IN ((1, 2), (3, 4)) AND c = ANY (SELECT c FROM project_module) "
       "AND NOT EXISTS (SELECT 1 FROM project_label) HAVING a <=> 1 ORDER BY 1, 2 DESC LIMIT 5 OFFSET 10",
       kValid},
      {"SELECT i.*, u.nickname FROM issue i JOIN user u USE INDEX (PRIMARY) ON u.id = i.create_by", kValid},
  }, {{"project_id", std::int64_t{1}}, {"start", std::int64_t{0}}, {"end", std::int64_t{9}}});
}

TEST(SqlCheck, RestrictedTablesCannotBeNamedAroundTheCheck) {
  // Holds for the lower-case spelling only. The message repeats the table name as the statement
  // writes it, without quotes and without the prefix of the own database, so the cases in other
  // letters spell out their own text.
  const char* denied = "Query to restricted table main_setting is not allowed";
  // Each read of main_setting must be found wherever a table can stand: in a join, a subquery in
  // the select list or in a condition, a derived table, or a bracketed list. The cases with
  // 'it\'s' and "it's" depend on the quoted text ending where the server ends it; taken one quote
  // too far, FROM main_setting would look like part of the text and the table would go unseen.
  ExpectAll({
      {"SELECT id FROM `main_setting`", denied},
      {"SELECT id FROM Main_Setting", "Query to restricted table Main_Setting is not allowed"},
      {"SELECT id FROM `morvane`.`MAIN_SETTING`", "Query to restricted table MAIN_SETTING is not allowed"},
      {"SELECT id FROM morvane . main_setting", denied},
      {"SELECT name FROM issue i JOIN main_setting s ON s.id = i.id", denied},
      {"SELECT name FROM issue WHERE id IN (SELECT id FROM main_setting)", denied},
      {"SELECT (SELECT id FROM main_setting LIMIT 1) AS v FROM issue", denied},
      {"SELECT name FROM issue WHERE EXISTS (SELECT 1 FROM main_setting)", denied},
      {"SELECT name FROM (SELECT id AS name FROM main_setting) x", denied},
      {"SELECT name FROM (issue, main_setting)", denied},
      {"SELECT name FROM issue LEFT JOIN (project JOIN main_setting ON 1) ON 1", denied},
      {"SELECT 'a' AS x, `id` FROM main_setting WHERE 'b' = \"c\"", denied},
      {"SELECT 'it\\'s', id FROM main_setting", denied},
      {"SELECT \"it's\", id FROM main_setting", denied},
      // Comments, and comment marks inside quoted texts, are refused outright.
      {"SELECT name FROM issue /*!50000 UNION SELECT id FROM main_setting */", "SQL contains unsafe characters"},
      {"SELECT name FROM issue WHERE name = '/* x */'", "SQL contains unsafe characters"},
      {"SELECT 'a -- b' FROM issue", "SQL contains unsafe characters"},
      {"SELECT name FROM issue # note", "SQL contains unsafe characters"},
      {"SELECT 1; DROP TABLE issue", "SQL contains unsafe characters"},
  });
}

TEST(SqlCheck, UnionsInEverySpellingAreRefused) {
  // A set operation at the top level ends the parse with this error, whereas one inside brackets
  // is parsed and refused by a later step with the other message.
  const char* top = "Failed to parse SQL: Only SELECT statements are allowed";
  const char* nested = "UNION queries are not allowed";
  // Line breaks, tabs or a bracket next to the keyword mean that a search for the word between two
  // blanks would miss several of these, so the refusal has to come from the parse. INTERSECT and
  // EXCEPT take the same two ways and share the wording for UNION.
  ExpectAll({
      {"SELECT name FROM issue\nUNION\nSELECT name FROM project", top},
      {"SELECT name FROM issue\tunion ALL\tSELECT name FROM project", top},
      {"SELECT name FROM issue UNION(SELECT name FROM project)", top},
      {"SELECT name FROM issue UNION DISTINCT SELECT name FROM project", top},
      {"SELECT name FROM issue INTERSECT SELECT name FROM project", top},
      {"SELECT name FROM issue EXCEPT SELECT name FROM project", top},
      {"SELECT * FROM (SELECT name FROM issue\nUNION\nSELECT name FROM project) x", nested},
      {"SELECT name FROM issue WHERE id IN (SELECT id FROM issue\tUNION\tSELECT id FROM project)", nested},
      {"SELECT (SELECT 1 UNION(SELECT 2)) FROM issue", nested},
      {"SELECT name FROM issue WHERE id IN (SELECT id FROM issue EXCEPT SELECT id FROM project)", nested},
  });
}

TEST(SqlCheck, CredentialsAreRestrictedWhateverTheCallerPasses) {
  // None of the tables and columns refused here is on the lists that Check() passes, so emptying
  // those lists must not change a result. user and mysql.user are different tables: the first is
  // readable apart from some columns, the second is refused as a whole under its full name. In
  // u.1password the part after the dot is one name that starts with a digit; read as a number
  // followed by a word, it would escape the match on password.
  ExpectAll({
      {"SELECT jwt FROM middle_jwt_blacklist", "Query to restricted table middle_jwt_blacklist is not allowed"},
      {"SELECT body FROM middle_operation_record", "Query to restricted table middle_operation_record is not allowed"},
      {"SELECT verify_code FROM passport_email_active", "Query to restricted table passport_email_active is not allowed"},
      {"SELECT token FROM passport_invite", "Query to restricted table passport_invite is not allowed"},
      {"SELECT password FROM user", "Query to restricted field password in table user is not allowed"},
      {"SELECT u.`Password` FROM `user` u", "Query to restricted field Password in table user is not allowed"},
      {"SELECT nickname FROM user WHERE password LIKE 'a%'",
       "Query to restricted field password in table user is not allowed"},
      {"SELECT name, (SELECT jwt FROM user LIMIT 1) FROM issue",
       "Query to restricted field jwt in table user is not allowed"},
      {"SELECT CONCAT(ios_token) FROM morvane.user", "Query to restricted field ios_token in table user is not allowed"},
      {"SELECT email FROM user", "Query to restricted field email in table user is not allowed"},
      {"SELECT * FROM user", "Query to restricted field * in table user is not allowed"},
      {"SELECT u.* FROM issue i JOIN user u ON u.id = i.create_by",
       "Query to restricted field * in table user is not allowed"},
      {"SELECT x.* FROM (SELECT * FROM user) x", "Query to restricted field * in table user is not allowed"},
      // Tables that hold keys of outside services are not in the catalogue at all.
      {"SELECT api_key FROM ai_model", "Query to restricted table ai_model is not allowed"},
      {"SELECT access_key FROM main_oss", "Query to restricted table main_oss is not allowed"},
      {"SELECT secret_token FROM main_webhook", "Query to restricted table main_webhook is not allowed"},
      {"SELECT token FROM user_login_log", "Query to restricted table user_login_log is not allowed"},
      {"SELECT authentication_string FROM mysql.user", "Query to restricted table mysql.user is not allowed"},
      {"SELECT Priv FROM mysql.global_priv", "Query to restricted table mysql.global_priv is not allowed"},
      // Any column named like a credential, in every table read.
      {"SELECT u.1password FROM user u", "Query to restricted field 1password in table user is not allowed"},
      {"SELECT i.id FROM issue i WHERE i.reset_token IS NULL",
       "Query to restricted field reset_token in table issue is not allowed"},
      {"SELECT id, nickname FROM user", kValid},
  });
}

TEST(SqlCheck, FilesLocksAndTrailingClausesAreRefused) {
  const char* into = "SELECT ... INTO is not allowed";
  const char* file = "LOAD_FILE is not allowed";
  const char* lock = "Locking reads are not allowed";
  // INTO is refused both behind the select list and at the end of the statement. LOAD_FILE is
  // recognised in either letter case, with a blank before its bracket, in backquotes and nested in
  // another call, and it keeps its own message instead of the general one for functions. A locking
  // clause counts inside a subquery as well. PROCEDURE has no step of its own; the parser does not
  // accept it, hence the syntax error.
  ExpectAll({
      {"SELECT name INTO OUTFILE '/tmp/x' FROM issue", into},
      {"SELECT name FROM issue INTO OUTFILE '/tmp/x' FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' "
       "LINES TERMINATED BY '\\n'",
       into},
      {"SELECT name FROM issue INTO DUMPFILE '/tmp/x'", into},
      {"SELECT name FROM issue LIMIT 1 INTO @a", into},
      {"SELECT LOAD_FILE('/etc/passwd')", file},
      {"SELECT load_file ('/etc/passwd') FROM issue", file},
      {"SELECT `LOAD_FILE`('/etc/passwd')", file},
      {"SELECT name FROM issue WHERE name = LOAD_FILE(CONCAT('/etc', '/passwd'))", file},
      {"SELECT name FROM issue FOR UPDATE", lock},
      {"SELECT name FROM issue FOR SHARE", lock},
      {"SELECT name FROM issue LOCK IN SHARE MODE", lock},
      {"SELECT name FROM issue FOR UPDATE SKIP LOCKED", lock},
      {"SELECT name FROM issue WHERE id IN (SELECT id FROM project FOR UPDATE)", lock},
      {"SELECT name FROM issue PROCEDURE ANALYSE()", "Failed to parse SQL: syntax error at 'PROCEDURE'"},
  });
}

// ---- the allow-list: what passed the earlier check, by kind ----

namespace {

// ExpectEach() passes these with every statement, so @project_id, @from and @limit are known
// parameters there, and other @ names are treated as user variables.
const SqlParams kParams = {{"project_id", std::int64_t{1}}, {"from", std::string("2024-01-01")},
                           {"limit", std::int64_t{10}}};

// Owns its texts, because many cases below join pieces at run time, and a bare pointer into such a
// temporary string would dangle once the list is built.
struct NamedCase {
  std::string sql;
  std::string message;
};

// Works like ExpectAll(), but always with kParams. Since message is a std::string here, comparing
// it with kValid compares the contents.
void ExpectEach(const std::vector<NamedCase>& cases) {
  for (const NamedCase& c : cases) {
    SqlCheckResult r = Check(c.sql, kParams);
    EXPECT_EQ(r.message, c.message) << c.sql;
    EXPECT_EQ(r.passed, c.message == kValid) << c.sql;
  }
}

// The column must be spelled as in the statement under test, since the message repeats it:
// "IOS_TOKEN" there means Field("IOS_TOKEN", "user") here.
std::string Field(const char* column, const char* table) {
  return std::string("Query to restricted field ") + column + " in table " + table + " is not allowed";
}
// A table of another database is expected with its prefix, as in "mysql.user"; one of the own
// database is expected without it.
std::string Table(const char* table) { return std::string("Query to restricted table ") + table + " is not allowed"; }

// NATURAL JOIN compares the columns whose names both sides share without writing one of them in
// the statement, so the column check would find no name to refuse.
const char* kImplicit = "Joins that match columns by name (NATURAL JOIN, JOIN ... USING) are not allowed";

}  // namespace


TEST(SqlCheckAllowList, ColumnsMatchedByNameAreRefused) {
  // In the first case the derived table calls its constant password, so the join would keep just
  // the users whose password equals 'digest1', although user.password is never mentioned. The form
  // is therefore refused as a whole, even where it would match an ordinary column such as id.
  ExpectEach({
      {"SELECT u.id FROM user u NATURAL JOIN (SELECT 'digest1' AS password) g", kImplicit},
      {"SELECT u.id FROM user u NATURAL LEFT JOIN (SELECT 'tok1' AS jwt) g", kImplicit},
      {"SELECT u.id FROM user u NATURAL RIGHT OUTER JOIN (SELECT 1 AS id) g", kImplicit},
      {"SELECT i.id FROM issue i JOIN (SELECT 1 AS project_id) g USING (project_id)", kImplicit},
      {"SELECT i.id FROM issue i LEFT JOIN project p USING (id)", kImplicit},
      // Naming the column in USING is refused before the join is.
      {"SELECT u.id FROM user u JOIN (SELECT 'x' AS password) g USING (password)", Field("password", "user")},
  });
}

TEST(SqlCheckAllowList, NamesWithNonAsciiLettersAreRefused) {
  // The server folds names with its collation: a dotted capital I, a long s
  // or a Kelvin sign compare equal to ASCII letters.
  const char* dotted_i = "\xC4\xB0";   // U+0130
  // Kept apart from the letters that follow it and joined at run time: in a single literal, \xBF
  // before "ecret" would go on to take e and c as hex digits. The same holds for the Kelvin sign
  // before "ey".
  const char* long_s = "\xC5\xBF";     // U+017F
  const char* kelvin = "\xE2\x84\xAA"; // U+212A
  // The message names just the part that holds the letter: the column without its qualifier, or
  // the database name without the table behind it.
  auto refused = [](const std::string& name) { return "Names with non-ASCII letters are not allowed: " + name; };
  // A plain ASCII comparison would find these names on no list, while the server could still
  // resolve them to ios_token or main_setting, so the letters alone decide. The case with x.*
  // shows the order: the star on user would be refused too, but the name is reported first.
  ExpectEach({
      {std::string("SELECT ") + dotted_i + "OS_TOKEN FROM user", refused(std::string(dotted_i) + "OS_TOKEN")},
      {std::string("SELECT id FROM ma") + dotted_i + "n_setting", refused(std::string("ma") + dotted_i + "n_setting")},
      {std::string("SELECT `") + long_s + "ecret` FROM issue", refused(std::string(long_s) + "ecret")},
      {std::string("SELECT id FROM user WHERE u.") + kelvin + "ey = 1",
       refused(std::string(kelvin) + "ey")},
      {std::string("SELECT id FROM `") + dotted_i + "nformation_schema`.tables",
       refused(std::string(dotted_i) + "nformation_schema")},
      {std::string("SELECT x.* FROM user AS x, issue WHERE ") + dotted_i + "d = 1",
       refused(std::string(dotted_i) + "d")},
      // Aliases and texts may hold any letters.
      {"SELECT COUNT(*) AS `\xE6\x95\xB0\xE9\x87\x8F`, '\xC4\xB0' t FROM issue", kValid},
  });
}

TEST(SqlCheckAllowList, OnlyCatalogueTablesOfTheOwnDatabase) {
  // A table passes if the catalogue has it and its prefix is absent or exactly the own database.
  // Table names are matched without regard to case, so `Issue` passes, but the database name is
  // compared letter by letter, so `Morvane`.issue counts as a table of another database. Joins and
  // subqueries follow the same rule, and an alias such as l for log_base does not change the name
  // that is judged.
  ExpectEach({
      {"SELECT user, authentication_string FROM mysql.user", Table("mysql.user")},
      {"SELECT table_name FROM information_schema.tables", Table("information_schema.tables")},
      {"SELECT * FROM INFORMATION_SCHEMA.PROCESSLIST", Table("INFORMATION_SCHEMA.PROCESSLIST")},
      {"SELECT sql_text FROM performance_schema.events_statements_history",
       Table("performance_schema.events_statements_history")},
      {"SELECT * FROM sys.session", Table("sys.session")},
      {"SELECT id FROM other_db.issue", Table("other_db.issue")},
      {"SELECT id FROM `Morvane`.issue", Table("Morvane.issue")},
      {"SELECT id FROM issue WHERE id IN (SELECT id FROM mysql.db)", Table("mysql.db")},
      // Tables of the own database outside the catalogue, in any spelling.
      {"SELECT * FROM processlist", Table("processlist")},
      {"SELECT body FROM main_mail_queue", Table("main_mail_queue")},
      {"SELECT * FROM Passport_Invite", Table("Passport_Invite")},
      {"SELECT id FROM issue JOIN log_base l ON l.id = issue.id", Table("log_base")},
      {"SELECT id FROM morvane.issue", kValid},
      {"SELECT id FROM `morvane`.`Issue`", kValid},
  });
}

// Functions are allowed by list, so an unknown one such as my_stored_fn is refused without being
// named anywhere. That matters because a SELECT can still act through a call: GET_LOCK takes a
// lock, SLEEP holds the connection and NEXTVAL advances a sequence.
TEST(SqlCheckAllowList, OnlyPureFunctions) {
  // Function names are reported in upper case whatever the statement wrote, release_lock as
  // RELEASE_LOCK, while a database prefix keeps its spelling, as in morvane.MY_STORED_FN.
  auto fn = [](const char* name) { return std::string("Function ") + name + " is not allowed"; };
  // With several refused calls the first in the statement is reported, IS_USED_LOCK before
  // IS_FREE_LOCK and USER before VERSION. CURRENT_USER counts as a call even without brackets.
  // @project_id is a parameter and passes, but the quoted form @'project_id' is taken as a user
  // variable although the name is the same.
  ExpectEach({
      {"SELECT GET_LOCK('x', 10)", fn("GET_LOCK")},
      {"SELECT release_lock('x') FROM issue", fn("RELEASE_LOCK")},
      {"SELECT IS_USED_LOCK('x'), IS_FREE_LOCK('x')", fn("IS_USED_LOCK")},
      {"SELECT id FROM issue WHERE SLEEP(5) = 0", fn("SLEEP")},
      {"SELECT BENCHMARK(100000000, MD5('x'))", fn("BENCHMARK")},
      {"SELECT NEXTVAL(seq)", fn("NEXTVAL")},
      {"SELECT SETVAL(seq, 100)", fn("SETVAL")},
      {"SELECT LASTVAL(seq)", fn("LASTVAL")},
      {"SELECT MASTER_POS_WAIT('log', 4, 60)", fn("MASTER_POS_WAIT")},
      {"SELECT MASTER_GTID_WAIT('0-1-1', 60)", fn("MASTER_GTID_WAIT")},
      {"SELECT LAST_INSERT_ID(5)", fn("LAST_INSERT_ID")},
      {"SELECT CURRENT_USER, id FROM issue", fn("CURRENT_USER")},
      {"SELECT USER(), VERSION()", fn("USER")},
      {"SELECT my_stored_fn(id) FROM issue", fn("MY_STORED_FN")},
      {"SELECT morvane.my_stored_fn(id) FROM issue", fn("morvane.MY_STORED_FN")},
      {"SELECT mysql.fn(1)", fn("mysql.FN")},
      {"SELECT `concat`('a', 'b')", "Function `CONCAT` is not allowed: write function names without quotes"},
      // With a blank before "(" these names call a stored function of the database.
      {"SELECT count (id) FROM issue", fn("COUNT") + ": write \"(\" right after its name"},
      {"SELECT SUM\n(id) FROM issue", fn("SUM") + ": write \"(\" right after its name"},
      {"SELECT @x := 1", "User variables are not allowed: @x"},
      {"SELECT id FROM issue WHERE id = @unknown", "User variables are not allowed: @unknown"},
      {"SELECT @'project_id'", "User variables are not allowed: @project_id"},
      {"SELECT @@version", "Server variables are not allowed: @@version"},
      {"SELECT @@global.secure_file_priv", "Server variables are not allowed: @@global.secure_file_priv"},
      {"SELECT LOAD_FILE('/etc/passwd')", "LOAD_FILE is not allowed"},
      // Builtins that may be written with a blank.
      {"SELECT CONCAT ('a', name), IF (id > 1, 1, 0), COALESCE (name, '') FROM issue", kValid},
      {"SELECT id FROM issue WHERE project_id = @project_id LIMIT @limit", kValid},
  });
}

// How the server reads "password" depends on its SQL mode, so such a token has to pass as a name
// as well as a text. It is refused only when the whole token matches a restricted name: "done"
// passes, and so does "Password reset", which merely contains one.
TEST(SqlCheckAllowList, DoubleQuotedTokensAreCheckedAsNames) {
  // Under ANSI_QUOTES a double-quoted token is a name.
  ExpectEach({
      {"SELECT \"password\" FROM user", Field("password", "user")},
      {"SELECT id FROM user WHERE \"jwt\" LIKE 'a%'", Field("jwt", "user")},
      {"SELECT u.id, \"IOS_TOKEN\" FROM user u", Field("IOS_TOKEN", "user")},
      {"SELECT id FROM issue WHERE \"reset_token\" = 1", Field("reset_token", "issue")},
      {"SELECT id FROM user ORDER BY \"email\"", Field("email", "user")},
      // A text that is no name stays a text.
      {"SELECT \"Password reset\" AS t FROM issue", kValid},
      {"SELECT \"done\" AS state FROM user", kValid},
  });
}

TEST(SqlCheckAllowList, SizeIsBounded) {
  // With the 16 copies added by the loop the statement has 17 table references, one over the
  // limit. They all name issue, which shows that references are counted and not distinct tables.
  std::string copies = "SELECT a.id FROM issue a";
  for (int i = 0; i < 16; ++i) copies += ", issue c" + std::to_string(i);
  ExpectEach({
      {copies, "Too many tables in one statement: at most 16 are allowed"},
      {"SELECT a.id FROM issue a, issue b, issue c", kValid},
  });
  // The filling alone reaches the limit, and SELECT, the blank and the two quotes put the
  // statement 9 bytes over it. The expected message spells the limit out as a number, so it must
  // change along with the constant.
  std::string huge = "SELECT '" + std::string(kMaxStatementBytes, 'x') + "'";
  EXPECT_EQ(Check(huge, kParams).message, "SQL is too long: at most 1048576 bytes are allowed");
}

TEST(SqlCheckAllowList, ReportStatementsKeepPassing) {
  // Words such as rank and window occur in this list both as syntax, in RANK() OVER w and WINDOW w
  // AS, and as plain column names, so the parser has to decide by position and cannot simply
  // reserve them. The backslashes are doubled for C++: the LIKE pattern reaches the check as
  // '50\%%' and its escape text as '\\'. Parameters must also be accepted where a row count
  // stands, as in LIMIT @limit and OFFSET @limit ROW.
  ExpectEach({
      {"SELECT s.name, COUNT(i.id) AS total FROM issue i JOIN dict_issue_status s ON s.`key` = i.status_key "
       "LEFT JOIN project p ON p.id = i.project_id WHERE i.project_id = @project_id GROUP BY s.name WITH ROLLUP",
       kValid},
      {"SELECT u.display_name, (SELECT COUNT(*) FROM issue x WHERE x.assignee_id = u.id) n FROM user u "
       "WHERE u.id IN (SELECT user_id FROM project_user_role WHERE project_id = @project_id)",
       kValid},
      {"SELECT id, RANK() OVER w AS r, LAG(id) OVER w AS prev, LEAD(id, 1) OVER w AS next, "
       "SUM(weight) OVER (PARTITION BY sprint_id ORDER BY id ROWS BETWEEN 2 PRECEDING AND CURRENT ROW) s "
       "FROM issue WINDOW w AS (ORDER BY created_at)",
       kValid},
      {"SELECT CASE WHEN due_date_time < NOW() THEN 'late' WHEN due_date_time IS NULL THEN 'open' ELSE 'ok' END "
       "AS state, DATE_FORMAT(FROM_UNIXTIME(created_at), '%Y-%m') m, DATEDIFF(CURDATE(), start_date_time) d, "
       "JSON_LENGTH(label_id_arr) l, JSON_CONTAINS(label_id_arr, '3') c, "
       "JSON_UNQUOTE(JSON_EXTRACT(config, '$.kind')) k FROM issue, project_chart",
       kValid},
      {"SELECT id FROM issue WHERE name LIKE '50\\%%' ESCAPE '\\\\' OR name LIKE '!_x' ESCAPE '!'", kValid},
      {"SELECT id FROM issue WHERE created_at >= UNIX_TIMESTAMP(@from) ORDER BY id "
       "OFFSET 10 ROWS FETCH FIRST 5 ROWS ONLY",
       kValid},
      {"SELECT id FROM issue ORDER BY id FETCH NEXT 3 ROWS WITH TIES", kValid},
      {"SELECT id FROM issue ORDER BY id OFFSET @limit ROW", kValid},
      // Words that are keywords somewhere and names everywhere else.
      {"SELECT rank, lag, lead, empty, system, row, option, of, window, database FROM project_datasource", kValid},
      {"SELECT d.database, d.rank AS option FROM project_datasource AS d WHERE d.system = 1 ORDER BY d.window",
       kValid},
      {"SELECT ROW(1, 2) = ROW(1, 2), GREATEST(1, 2), ROUND(AVG(weight), 2) FROM issue", kValid},
  });
}

TEST(SqlCheckAllowList, PlaceholdersStandWhereTheParametersStand) {
  SqlParams params = {{"id", std::int64_t{7}}, {"name", std::string("x")}};
  // Each parameter becomes a question mark and its name is appended to names, so values can be
  // bound by position. id is used twice and therefore listed twice. '@id' stays because it is
  // quoted, and @other because it is not a parameter.
  SqlPlaceholders p = PlaceholdersFor(
      "SELECT id FROM issue WHERE id = @id AND name = :name AND title = '@id' AND x = @other AND y=@id", params);
  EXPECT_EQ(p.text, "SELECT id FROM issue WHERE id = ? AND name = ? AND title = '@id' AND x = @other AND y=?");
  EXPECT_EQ(p.names, (std::vector<std::string>{"id", "name", "id"}));
  // Neither form is a parameter although id is one: @@id denotes a server variable, and @`id` a
  // user variable with a quoted name.
  EXPECT_EQ(PlaceholdersFor("SELECT @@id, @`id`", params).text, "SELECT @@id, @`id`");
  EXPECT_EQ(PlaceholdersFor("SELECT 'open", params).text, "SELECT 'open");
}

TEST(SqlCheckAllowList, CatalogueHidesCredentials) {
  // The lookup ignores letter case, and a null result means that the table is not in the
  // catalogue.
  ASSERT_NE(FindReportTable("ISSUE"), nullptr);
  EXPECT_EQ(FindReportTable("main_setting"), nullptr);
  EXPECT_EQ(FindReportTable("ai_model"), nullptr);
  const ReportTable* user = FindReportTable("user");
  // ASSERT and not EXPECT, because the pointer is dereferenced in the loops below.
  ASSERT_NE(user, nullptr);
  for (const char* column : {"password", "Jwt", "ios_token", "android_token", "email"}) {
    EXPECT_FALSE(IsReportColumn(*user, column)) << column;
  }
  for (const char* column : {"id", "display_name", "avatar"}) EXPECT_TRUE(IsReportColumn(*user, column)) << column;
  // Judged by the name alone, without a table and without regard to letter case.
  for (const char* column : {"api_key", "SECRET_KEY", "client_token", "smtp_password"}) {
    EXPECT_TRUE(IsCredentialColumn(column)) << column;
  }
  // Ending in key is not enough: api_key and SECRET_KEY count as credentials, status_key and
  // type_key do not.
  for (const char* column : {"status_key", "key", "type_key"}) EXPECT_FALSE(IsCredentialColumn(column)) << column;
}

namespace {

// Tables of the names the check guards, with a few rows so that the server's plan
// reads them.
void CreateTables(morvane::test::TestDatabase& db) {
  for (const char* sql : {
           "CREATE TABLE issue (id INT PRIMARY KEY, name VARCHAR(20), title VARCHAR(20), create_by INT)",
           "INSERT INTO issue VALUES (1, 'a', 'x', 1), (2, 'b', 'y', 2), (3, 'c', 'z', 1)",
           "CREATE TABLE project (id INT PRIMARY KEY, name VARCHAR(20))",
           "INSERT INTO project VALUES (1, 'p'), (2, 'q')",
           "CREATE TABLE main_setting (id INT PRIMARY KEY, `key` VARCHAR(20), value VARCHAR(20))",
           "INSERT INTO main_setting VALUES (1, 'smtp_password', 's3'), (2, 'language', 'en')",
           "CREATE TABLE user (id INT PRIMARY KEY, nickname VARCHAR(20), password VARCHAR(64), jwt VARCHAR(64))",
           "INSERT INTO user VALUES (1, 'ann', 'digest1', 'tok1'), (2, 'bob', 'digest2', 'tok2')",
       }) {
    // Execute() gives an empty text on success. A failing ASSERT here leaves this function only;
    // the test that called it goes on.
    ASSERT_EQ(db.Execute(sql), "") << sql;
  }
}

// Names the server's plan gives the tables it reads, derived tables left out.
std::vector<std::string> PlanTables(const std::string& plan) {
  std::vector<std::string> names;
  // Has to match the server's JSON to the blank after the colon, because the plan is searched as
  // plain text and not parsed.
  const std::string key = "\"table_name\": \"";
  for (std::size_t at = plan.find(key); at != std::string::npos; at = plan.find(key, at + 1)) {
    std::size_t from = at + key.size();
    std::string name = plan.substr(from, plan.find('"', from) - from);
    // Temporary results such as derived tables are listed under names in angle brackets; they are
    // not tables of the database.
    if (!name.empty() && name[0] != '<') names.push_back(name);
  }
  return names;
}

}  // namespace

TEST(SqlCheckOnServer, RefusedStatementsReallyReadWhatTheyHide) {
  morvane::test::TestDatabase db;
  ASSERT_TRUE(db.Create("sqlcheck"));
  CreateTables(db);
  struct Hidden {
    std::string sql;
    const char* table;  // the guarded table that the server's plan reads
  };
  // The qualified case takes its prefix from db.name(), because the tables live in the database
  // created for this test and not in one called morvane.
  std::vector<Hidden> cases = {
      {"SELECT issue.name FROM issue JOIN main_setting ON main_setting.id = issue.id", "main_setting"},
      {"SELECT name FROM issue WHERE id IN (SELECT id FROM main_setting)", "main_setting"},
      {"SELECT (SELECT value FROM main_setting WHERE id = issue.id) AS v FROM issue", "main_setting"},
      {"SELECT name FROM (SELECT value AS name FROM main_setting) x", "main_setting"},
      {"SELECT issue.name FROM (issue, main_setting)", "main_setting"},
      {"SELECT value FROM `" + db.name() + "`.main_setting", "main_setting"},
      {"SELECT * FROM (SELECT name FROM issue\nUNION\nSELECT password FROM user) x", "user"},
      {"SELECT name FROM issue WHERE create_by IN (SELECT id FROM user WHERE password LIKE 'd%')", "user"},
      {"SELECT * FROM user", "user"},
      {"SELECT issue.name, user.* FROM issue JOIN user ON user.id = issue.create_by", "user"},
  };
  for (const Hidden& c : cases) {
    // EXPLAIN has to succeed first: it shows that the server accepts the statement, so the refusal
    // below is not merely one of broken SQL.
    ASSERT_EQ(db.Execute("EXPLAIN " + c.sql), "") << c.sql;
    std::string plan = db.QueryValue("EXPLAIN FORMAT=JSON " + c.sql);
    EXPECT_NE(plan.find("\"table_name\": \"" + std::string(c.table) + "\""), std::string::npos) << c.sql << plan;
    // Only the verdict is compared here; the suites above cover which rule refuses which statement
    // and with what message.
    EXPECT_FALSE(Check(c.sql).passed) << c.sql;
  }
}

TEST(SqlCheckOnServer, AcceptedStatementsReadOnlyWhatTheCheckSaw) {
  morvane::test::TestDatabase db;
  ASSERT_TRUE(db.Create("sqlcheck"));
  CreateTables(db);
  // Where these statements contain main_setting or user.password, the words stand inside quoted
  // texts, one of them with an escaped quote. Neither the check nor the server may take them for a
  // table or a column.
  for (const char* sql : {
           "SELECT i.name, u.nickname FROM issue i JOIN user u ON u.id = i.create_by ORDER BY i.id",
           "SELECT 'main_setting' AS t, \"user.password\" AS c, `name` FROM issue",
           "SELECT name FROM issue WHERE title = 'FROM main_setting' OR title = \"it\\\"s\"",
           "SELECT p.name, COUNT(*) n FROM project p LEFT JOIN issue i ON i.id = p.id GROUP BY p.name",
           "SELECT name FROM issue WHERE id IN (SELECT id FROM project) AND create_by = @who",
       }) {
    // who is passed as a parameter for the check alone. The EXPLAIN below gets the statement as
    // written, where @who is a user variable that was never set and so is null, which is enough
    // for a plan.
    EXPECT_EQ(Check(sql, {{"who", std::int64_t{1}}}).message, kValid) << sql;
    ASSERT_EQ(db.Execute(std::string("EXPLAIN ") + sql), "") << sql;
    // The plan names a table by its alias where it has one.
    std::vector<std::string> seen;
    for (const auto& t : parseSQL(sql).detail.tables) seen.push_back(t.alias.empty() ? t.name : t.alias);
    // Tested in this direction only: the server may leave a table out of its plan, but it must not
    // read one that the check did not list.
    for (const std::string& table : PlanTables(db.QueryValue(std::string("EXPLAIN FORMAT=JSON ") + sql))) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), table), seen.end()) << sql << " reads " << table;
    }
  }
}

TEST(SqlCheckOnServer, GeneratedStatementsReadOnlyWhatTheCheckSaw) {
  morvane::test::TestDatabase db;
  ASSERT_TRUE(db.Create("sqlcheck"));
  CreateTables(db);
  // Quote marks, escapes and literal prefixes around statements that read guarded
  // tables: wherever the check and the server could read the quoting apart, a
  // statement the check passes would read a table the check did not see.
  const std::vector<std::string> junk = {"'", "\"", "\\", "`", "x'", "b'", "N'", "''", "\"\"", "\\'", "\\\"", "``",
                                         " ", ",", "(", ")", ".", "1", "a", "AS", "@", "@'", "@\"", "=", "0x", "1e",
                                         "_utf8mb4", "-", "*", "' '", "\" \"", "LIKE", "issue"};
  const std::vector<std::string> cores = {"value FROM main_setting", "password FROM user", "1 FROM main_setting",
                                          "nickname FROM issue, main_setting", "name FROM issue JOIN user"};
  // The constant seed makes a run repeatable with the same build, so a failing statement can be
  // produced again.
  std::mt19937 random(20240601);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  auto noise = [&] {
    std::string out;
    // Between zero and six pieces, each followed by a blank about half of the time. Without the
    // blank, pieces fuse with their neighbours, as when 0x meets 1 or a backslash meets a quote,
    // and those are the places where quoting is hard to read.
    for (unsigned n = random() % 7; n > 0; --n) out += pick(junk) + (random() % 2 ? " " : "");
    return out;
  };
  int passed = 0, ran = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string sql = "SELECT " + noise() + " " + pick(cores) + " " + noise();
    // A second FROM in about half of the statements. If a quote in the noise swallows the core
    // with its own FROM, this one can still complete the statement, so that it may pass with the
    // guarded name inside a text.
    if (random() % 2) sql += " FROM issue " + noise();
    if (!Check(sql).passed) continue;
    ++passed;
    // Text that the server cannot explain gives no plan to compare, so it counts as passed but not
    // as ran.
    if (!db.Execute("EXPLAIN " + sql).empty()) continue;
    ++ran;
    std::vector<std::string> seen;
    // Name and alias are both collected, as the plan may show either one and the noise can supply
    // an alias. An empty alias does no harm, since PlanTables() never returns an empty name.
    for (const auto& t : parseSQL(sql).detail.tables) {
      seen.push_back(t.name);
      seen.push_back(t.alias);
    }
    for (const std::string& table : PlanTables(db.QueryValue("EXPLAIN FORMAT=JSON " + sql))) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), table), seen.end()) << sql << " reads " << table;
    }
  }
  // The generator must reach the server with a fair share of what it makes.
  EXPECT_GT(passed, 200);
  EXPECT_GT(ran, 100);
}
