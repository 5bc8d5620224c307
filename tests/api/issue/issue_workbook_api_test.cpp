// The issue workbook over HTTP: the export's download, imports from xlsx and
// JSON files, what a bad file is answered, and an export imported into
// another project.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "service/issue/issue_workbook.hpp"
#include "support/api/api_test.hpp"
#include "support/zip_maker.hpp"
#include "utils/xlsx/reader.hpp"

namespace morvane::test {
namespace {

// A fixture with two projects and one user, ada, who holds all keys in both, so one token can
// export from the first and import into the second. Create makes issues through the API, Export
// downloads and parses a project's workbook, and Upload posts a file to the import. Export also
// leaves the raw download in exported_, which the round trip test uploads again.
class IssueWorkbook : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A fatal failure in the base SetUp ends only that function, so without this check the setup
    // would go on with a server that may not be ready.
    if (HasFatalFailure()) return;
    one_ = AddProject("One", "ONE").ID;
    two_ = AddProject("Two", "TWO").ID;
    ada_ = AddUser("ada");
    AddMember(ada_, one_, AllProjectKeys());
    AddMember(ada_, two_, AllProjectKeys());
    ReloadCaches();  // the import finds people by name in the users' dictionary
    token_ = SignIn("ada");
  }

  static std::string S(std::uint64_t id) { return std::to_string(id); }

  // The fields are spliced in as JSON text without the outer braces. ASSERT macros need a void
  // function, so a refused request is recorded with EXPECT and gives 0 as the id.
  std::uint64_t Create(std::uint64_t project, const std::string& fields) {
    ApiResponse r = Post("/api/v2/issue", token_, R"({"project_id":)" + S(project) + "," + fields + "}");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.data().is_object() ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }

  // The upload of one file as the browser sends it.
  ApiResponse Upload(std::uint64_t project, const std::string& filename, const std::string& content) {
    // The header names the boundary as it stands here, while in the body each delimiter carries
    // two more dashes in front and the last one two behind. The content goes in unescaped, so it
    // must not contain the boundary itself.
    const std::string boundary = "----morvane-test-boundary";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary +
                       "--\r\n";
    return Call("POST", "/api/v2/import/issues/" + S(project), token_, body,
                "multipart/form-data; boundary=" + boundary);
  }

  std::vector<utils::xlsx::Row> Export(std::uint64_t project) {
    ApiResponse r = Get("/api/v2/export/issues/" + S(project), token_);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.Get("Content-Disposition"), "attachment; filename=issues_export.xlsx");
    EXPECT_EQ(r.headers.Get("Content-Type"), "application/octet-stream");
    // Kept before the parsing, byte for byte as the server sent it, so a later Upload sends the
    // very file that was downloaded.
    exported_ = r.body;
    utils::xlsx::Workbook book;
    EXPECT_EQ(book.Open(exported_), "");
    EXPECT_EQ(book.FindSheet("Sheet1"), 0u);
    std::vector<utils::xlsx::Row> rows;
    EXPECT_EQ(book.ReadRows(0, rows), "");
    return rows;
  }

  // A semicolon follows every summary, so one comparison checks the count, the order and the
  // texts: two issues give "From JSON;Second;".
  static std::string Summaries(const boost::json::value& list) {
    std::string out;
    for (const auto& i : list.as_array()) out += std::string(i.at("summary").as_string()) + ";";
    return out;
  }

  std::uint64_t one_ = 0, two_ = 0;
  model::User ada_;
  std::string token_;
  std::string exported_;
};

TEST_F(IssueWorkbook, TheExportWritesOneRowPerIssueUnderTranslatedTitles) {
  // A project without issues still gives a workbook, with the title row alone.
  std::vector<utils::xlsx::Row> empty = Export(one_);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].Dense(), service::WorkbookTitles("en"));
  EXPECT_EQ(empty[0].size(), 44u);
  EXPECT_EQ(empty[0][0], "ID");
  EXPECT_EQ(empty[0][1], "Issue number");

  const std::uint64_t parent = Create(one_, R"("summary":"Parent","type_key":"task","priority_key":"high",)"
                                            R"("description":"Long text","start_date_time":"2024-05-01 09:30:00")");
  const std::uint64_t child = Create(one_, R"("summary":"Child","type_key":"bug","master_id":)" + S(parent));
  // Written straight to the table, so the check of column 25 concerns only how the export turns
  // the stored list [3,7] into the text 3,7.
  Sql("UPDATE issue SET effect_version_id_arr = '[3,7]' WHERE id = " + S(child));
  std::vector<utils::xlsx::Row> rows = Export(one_);
  ASSERT_EQ(rows.size(), 3u);
  // Finds a row by the id in its first cell, so the test does not depend on the order of the rows;
  // the title row has "ID" there and matches no number. If none is found, the empty row returned
  // lets the later comparisons fail instead of reading past the end.
  auto row_of = [&](std::uint64_t id) {
    for (const auto& r : rows) {
      if (!r.empty() && r[0] == S(id)) return r;
    }
    ADD_FAILURE() << "no row for " << id;
    return utils::xlsx::Row{};
  };
  std::vector<std::string> p = row_of(parent).Dense(), c = row_of(child).Dense();
  // Dense may give fewer than 44 cells, and indexing past the end of a vector is undefined; the
  // padding makes absent cells empty strings.
  p.resize(44);
  c.resize(44);
  EXPECT_EQ(p[1], Query("SELECT no FROM issue WHERE id = " + S(parent)));
  EXPECT_EQ(p[2], "Parent");
  EXPECT_EQ(p[3], "Long text");
  EXPECT_EQ(p[5], "One");
  EXPECT_EQ(p[6], "0");
  EXPECT_EQ(p[9], "task");
  EXPECT_EQ(p[11], "high");
  EXPECT_EQ(p[19], "0");  // no module
  EXPECT_EQ(p[18], "");
  EXPECT_EQ(p[36], "2024-05-01 09:30:00");
  EXPECT_EQ(p[37], "");
  // A subtask's row names its parent twice, by id in column 6 and by summary in column 7; the
  // parent's own row has 0 as the id.
  EXPECT_EQ(c[6], S(parent));
  EXPECT_EQ(c[7], "Parent");
  EXPECT_EQ(c[9], "bug");
  EXPECT_EQ(c[25], "3,7");
  EXPECT_EQ(c[41], "ada");
}

TEST_F(IssueWorkbook, ImportsFromJsonAndXlsxFiles) {
  // JSON: keys without regard to case, values as texts.
  ApiResponse json = Upload(one_, "rows.v2.json",
                            R"([{"line":1,"summary":"From JSON","TypeKey":"task","PriorityKey":"high"},)"
                            R"({"Summary":"Second","typekey":"bug","Weight":"5"}])");
  ASSERT_EQ(json.ret(), 200) << json.body;
  EXPECT_EQ(json.data().at("err_msg"), "");
  EXPECT_EQ(Summaries(json.data().at("list")), "From JSON;Second;");
  // The weight came as the text "5" and is stored as a number; a bare JSON number in its place is
  // refused, as the test of bad files shows.
  EXPECT_EQ(Query("SELECT weight FROM issue WHERE summary = 'Second'"), "5");

  // xlsx: "Sheet1" in any case; the start date is a serial day; the first row
  // under the titles is line 3.
  const std::string titles = XlsxRow(1, {"Summary", "Issue type", "Start date", "Planned start date", "Unknown"});
  // Row 3 is spelled out so that C3 can hold a bare number: an xlsx cell without a "t" attribute
  // is numeric. Row 2 gives its planned start as text and leaves the start date blank, so both
  // ways of writing a date are read.
  const std::string sheet = titles + XlsxRow(2, {"From xlsx", "Task", "", "2024-02-03 04:05:06", "ignored"}) +
                            "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>Dated</t></is></c><c r=\"B3\" "
                            "t=\"inlineStr\"><is><t>Task</t></is></c><c r=\"C3\"><v>45292</v></c></row>";
  // "Notes" stands first, so the sheet must be found by its name and not by its position. The dot
  // in the folder name b.c must not be taken for the start of the extension.
  ApiResponse xlsx = Upload(one_, "a/b.c/issues.xlsx", MakeXlsx({{"Notes", ""}, {"SHEET1", sheet}}));
  ASSERT_EQ(xlsx.ret(), 200) << xlsx.body;
  EXPECT_EQ(xlsx.data().at("err_msg"), "") << xlsx.body;
  EXPECT_EQ(Summaries(xlsx.data().at("list")), "From xlsx;Dated;");
  // Serial day 45292 is 2024-01-01, and without a fraction the time is midnight.
  EXPECT_EQ(Query("SELECT start_date_time FROM issue WHERE summary = 'Dated'"), "2024-01-01 00:00:00");
  EXPECT_EQ(Query("SELECT plan_start_date_time FROM issue WHERE summary = 'From xlsx'"), "2024-02-03 04:05:06");
  // A blank date cell is stored as NULL, not as a zero date.
  EXPECT_EQ(Query("SELECT start_date_time IS NULL FROM issue WHERE summary = 'From xlsx'"), "1");
  // Without "Sheet1" the active sheet is read.
  ApiResponse active = Upload(one_, "x.xlsx", MakeXlsx({{"A", titles}, {"B", titles + XlsxRow(2, {"Active", "Task"})}}, 1));
  // Sheet A holds only titles, so reading the first sheet instead of the active one would give an
  // empty list.
  EXPECT_EQ(Summaries(active.data().at("list")), "Active;") << active.body;

  // Faulty rows: nothing is created, each row is named by its line.
  const std::string faulty = titles + XlsxRow(2, {"", "Task"}) + XlsxRow(3, {"Bad date", "Task", "next tuesday"}) +
                             XlsxRow(4, {"Fine", "Task"});
  ApiResponse refused = Upload(one_, "faulty.xlsx", MakeXlsx({{"Sheet1", faulty}}));
  // Faults in the rows are answered with ret 200 and listed in the data; a file that cannot be
  // read at all is answered with ret 500.
  ASSERT_EQ(refused.ret(), 200) << refused.body;
  EXPECT_EQ(refused.data().at("err_msg"), "import data error");
  const auto& errors = refused.data().at("err_list").as_array();
  ASSERT_EQ(errors.size(), 2u) << refused.body;
  EXPECT_EQ(errors[0].at("line"), 3);
  EXPECT_NE(std::string(errors[0].at("msg").as_string()).find("Summary is empty"), std::string::npos);
  EXPECT_EQ(errors[1].at("line"), 4);
  EXPECT_NE(std::string(errors[1].at("msg").as_string()).find("next tuesday is not a date"), std::string::npos);
  // The row "Fine" has no fault of its own, yet it is not created either: one faulty row holds
  // back the whole file.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue WHERE summary = 'Fine'"), "0");
  // Two rows of one number are one issue twice.
  const std::string numbered = XlsxRow(1, {"Issue number", "Summary", "Issue type"}) +
                               XlsxRow(2, {"N-1", "One", "Task"}) + XlsxRow(3, {"N-1", "Two", "Task"});
  ApiResponse twice = Upload(one_, "twice.xlsx", MakeXlsx({{"Sheet1", numbered}}));
  EXPECT_NE(twice.body.find("No repeated"), std::string::npos) << twice.body;
  // A file without issue rows creates nothing and is no failure: empty lists and an empty "err_msg".
  const std::string issues = Query("SELECT COUNT(*) FROM issue");
  const struct {
    std::string name, content;
  } nothing[] = {{"empty.xlsx", MakeXlsx({{"Sheet1", ""}})},
                 {"titles.xlsx", MakeXlsx({{"Sheet1", titles}})},
                 {"empty.json", "[]"}};
  for (const auto& file : nothing) {
    ApiResponse r = Upload(one_, file.name, file.content);
    ASSERT_EQ(r.ret(), 200) << file.name << ": " << r.body;
    EXPECT_EQ(r.data().at("err_msg"), "") << file.name;
    // Compared with an empty array, so a null in its place would fail.
    EXPECT_EQ(r.data().at("list"), boost::json::array()) << file.name;
    EXPECT_EQ(r.data().at("err_list"), boost::json::array()) << file.name;
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue"), issues);
}

TEST_F(IssueWorkbook, BadFilesAreRefusedWithAReason) {
  struct Case {
    std::string filename, content, msg;
  };
  std::string million;
  million.reserve(30u << 20);
  // A million rows of 26 bytes each make 26 million bytes, which fit in the reserved 30 MiB
  // without the string growing again.
  for (int i = 1; i <= 1000000; ++i) million += "<row><c><v>1</v></c></row>";
  // 80 MiB of spaces pack into less than 1 MiB, which the assertion below makes sure of, so the
  // refusal as too large concerns the unpacked sheet and not the size of the upload.
  const std::string bomb = MakeXlsx({{"Sheet1", std::string(80u << 20, ' ')}});
  ASSERT_LT(bomb.size(), 1u << 20);
  // The extension is compared with regard to case, so XLSX is refused although the sheet name may
  // be in any case. The expected text is searched anywhere in the message; where only "Server
  // error: " is given, the wording after it is left open.
  for (const Case& k : std::vector<Case>{
           {"issues.csv", "a,b", "Server error: file type is invalid"},
           {"issues.XLSX", "x", "Server error: file type is invalid"},
           {"issues", "x", "Server error: file type is invalid"},
           {"issues.xlsx", "not a zip archive", "Server error:the file is not a zip archive"},
           {"issues.xlsx", bomb, "too large"},
           {"issues.xlsx", MakeXlsx({{"Sheet1", million}}), "Server error:the file holds more than 10000 issues"},
           {"issues.json", R"({"Summary":"x"})", "Server error: json: cannot unmarshal object"},
           {"issues.json", R"([{"Summary":"x","Weight":5}])", "Server error: "},
           {"issues.json", R"([{"Summary":"x","line":-1}])", "Server error: "},
           {"issues.json", "[{", "Server error: "},
       }) {
    ApiResponse r = Upload(one_, k.filename, k.content);
    EXPECT_EQ(r.ret(), 500) << k.filename << " " << r.body;
    EXPECT_NE(r.msg().find(k.msg), std::string::npos) << k.filename << " " << r.msg();
  }
  // A body that is no multipart form brings no file, and is refused with the same prefix.
  ApiResponse none = Call("POST", "/api/v2/import/issues/" + S(one_), token_, "{}");
  EXPECT_EQ(none.ret(), 500);
  EXPECT_EQ(none.msg().find("Server error:"), 0u) << none.body;
  // This counts the whole table, which works because the test creates no issue of its own.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue"), "0");
}

TEST_F(IssueWorkbook, AnExportImportedIntoAnotherProjectGivesTheSameIssues) {
  Create(one_, R"("summary":"Alpha","type_key":"bug","priority_key":"high","description":"First",)"
               R"("start_date_time":"2024-05-01 09:30:00","due_date_time":"2024-06-01 18:00:00",)"
               R"("plan_start_date_time":"2024-04-01 08:00:00","environment":"prod")");
  // The ampersand and angle brackets must be escaped in the sheet's XML, and the umlaut takes two
  // bytes in UTF-8; all must come back unchanged.
  Create(one_, R"("summary":"Beta & <Gamma>","type_key":"task","description":"Zwölf")");
  // Called for the file it leaves in exported_; the rows it returns are not needed.
  Export(one_);
  // The id and project_id are left out, as they differ between the original and the imported
  // issue.
  const std::string columns =
      "summary, type_key, priority_key, status_key, description, environment, start_date_time, due_date_time, "
      "plan_start_date_time, plan_due_date_time, duration, weight";
  // CONCAT_WS skips NULL values, where CONCAT would turn the whole row into NULL and GROUP_CONCAT
  // would then drop it. The order by summary makes the text independent of the order in which the
  // issues were created.
  const std::string before = tdb_.QueryValue("SELECT GROUP_CONCAT(CONCAT_WS('|', " + columns +
                                             ") ORDER BY summary SEPARATOR '\\n') FROM issue WHERE project_id = " +
                                             S(one_));
  // The numbers of the exported issues exist as long as the issues do: the
  // import would refuse them as issues of the file already there.
  ApiResponse again = Upload(two_, "issues_export.xlsx", exported_);
  EXPECT_EQ(again.data().at("err_msg"), "import data error") << again.body;
  // GROUP_CONCAT joins the ids with commas, so ids 1 and 2 become the JSON list [1,2]. The
  // deletion has to come after the query for "before", which reads these same rows.
  ASSERT_EQ(Call("DELETE", "/api/v2/issues/batch/delete/" + S(one_), token_,
                 "[" + Query("SELECT GROUP_CONCAT(id) FROM issue WHERE project_id = " + S(one_)) + "]")
                .ret(),
            200);

  ApiResponse imported = Upload(two_, "issues_export.xlsx", exported_);
  ASSERT_EQ(imported.ret(), 200) << imported.body;
  EXPECT_EQ(imported.data().at("err_msg"), "") << imported.body;
  EXPECT_EQ(imported.data().at("list").as_array().size(), 2u);
  const std::string after = tdb_.QueryValue("SELECT GROUP_CONCAT(CONCAT_WS('|', " + columns +
                                            ") ORDER BY summary SEPARATOR '\\n') FROM issue WHERE project_id = " +
                                            S(two_));
  EXPECT_EQ(after, before);
  // Two empty results would be equal as well, so this and the next check make sure that real
  // values were compared.
  EXPECT_NE(before.find("Alpha|bug|high"), std::string::npos) << before;
  EXPECT_NE(before.find("2024-05-01 09:30:00"), std::string::npos) << before;
}

}  // namespace
}  // namespace morvane::test
