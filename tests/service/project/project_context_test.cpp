/*
 * Checks how a stored project becomes the records sent to a client, and how the project id of a
 * request is found. The first test stores rows, loads the dictionaries, formats the project and
 * compares its JSON with a fixed text. Two tests run without the database fixture: one on the done
 * percentage, one on the column names kept in the field name records. The last group sends
 * requests through a web engine and has the handler report what ReadNamedProject returned, so
 * route matching is exercised too.
 */
#include "service/project/project_context.hpp"
#include "service/project/project_id.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "service/cache_fixture.hpp"
#include "orm/json.hpp"
#include "records/project.hpp"
#include "records/project_template.hpp"
#include "web/engine.hpp"

namespace morvane::service {
namespace {

class ProjectContextTest : public test::CacheDbTest {};

TEST_F(ProjectContextTest, FormatsAProjectAgainstTheGoldenAnswer) {
  model::User ada = PutUser("ada");
  model::ProjectTemplate tpl;
  tpl.Name = "Kanban";
  tpl = Put(tpl);
  model::Project p;
  p.Name = "Écluse";
  p.Key = "ECL";
  p.LeaderID = ada.ID;
  p.CreateBy = 99;  // no such user
  p.TplID = tpl.ID;
  p.CategoryID = 5;  // no such category
  p.Archived = 2;
  p.DoneCount = 1;
  p.UnDoneCount = 2;
  p.StartAt = 1700000000;
  p.EndAt = 1700086400;
  p.CreatedAt = 1600000000;
  p.UpdatedAt = 1600000000;
  p = Put(p);
  // Has to follow the inserts, so that what it loads can include the template and the user;
  // FormatProjectBasic is handed p alone, which holds their ids but not their names.
  LoadAllDictData();

  response::ProjectMainBasicResponse basic = FormatProjectBasic(p);
  // É takes two bytes in UTF-8, so the first word must be cut by character; a cut after one byte
  // would give invalid text.
  EXPECT_EQ(basic.FirstWord, "É");
  // One done of 1 + 2 = 3 issues is 33.3 percent, cut to 33.
  EXPECT_EQ(basic.DonePercent, 33u);
  EXPECT_EQ(basic.TplName, "Kanban");
  EXPECT_EQ(basic.CategoryName, "");
  EXPECT_EQ(basic.LeaderUser.Username, "ada");
  EXPECT_EQ(basic.CreateByUser.ID, 0u);
  // The expected texts are UTC: 1700000000 is 22:13:20 on 14 November 2023, and the end, 86400
  // seconds later, is the same time the next day.
  EXPECT_EQ(basic.StartAtText, "2023-11-14 22:13:20");
  EXPECT_EQ(basic.EndAtText, "2023-11-15 22:13:20");
  basic.LeaderUser = {};  // its stamps are the insert's
  // A prefix, not the whole answer: it stops after done_percent. It also fixes the key order and
  // the ids 1, so the user and the template must be the first rows of their tables.
  const std::string golden =
      R"({"id":1,"org_id":0,"org_path":"","name":"Écluse","url":"","leader_id":1,"description":"","key":"ECL",)"
      R"("avatar":"","avatar_type":"text","avatar_foreground":"","avatar_background":"","default_assignee_id":0,)"
      R"("create_by":99,"archived":2,"tpl_id":1,"category_id":5,"issue_update_time":0,"progress_rate":0,)"
      R"("progress_description":"","progress_description_id":0,"count":0,"un_done_count":2,"done_count":1,)"
      R"("closed_count":0,"start_at":1700000000,"end_at":1700086400,"created_at":1600000000,)"
      R"("updated_at":1600000000,"status":"","order_weight":0,"project_roles":[],"tpl_name":"Kanban",)"
      R"("category_name":"","first_word":"É","created_at_text":"2020-09-13 12:26:40",)"
      R"("start_at_text":"2023-11-14 22:13:20","end_at_text":"2023-11-15 22:13:20","avatar_exist":false,)"
      R"("done_percent":33,)";
  std::string json = orm::json::Encode(basic);
  EXPECT_EQ(json.substr(0, golden.size()), golden) << json;

  // The full answer and the project information.
  model::ProjectOption option;
  option.ProjectID = p.ID;
  Put(option);
  // Set by SQL to put a real NULL in the column; the answer must still carry an empty list, not
  // null.
  Sql("UPDATE project_option SET summary_blocks_json = NULL");
  response::ProjectInfoResponse info = PerfectProjectInfo(FormatProject(p));
  std::string info_json = orm::json::Encode(info);
  EXPECT_NE(info_json.find("\"summary_blocks_json\":[]"), std::string::npos) << info_json;
  // One search text spanning two keys also proves that they are neighbours in this order. The zero
  // stands although p.UnDoneCount is 2, so that count is not what fills not_done_count.
  EXPECT_NE(info_json.find("\"not_done_count\":0,\"sprint_count\":0"), std::string::npos);
  EXPECT_NE(info_json.find("\"dict_arr\":{\"members\":[]"), std::string::npos) << info_json;
  EXPECT_EQ(info.DoneCount, 1u);
}

TEST(ProjectDonePercent, Table) {
  struct Case {
    std::uint64_t done, undone, percent;
  };
  // 0/0 must give 0 and not divide by zero; 2 of 3 is 66.7 percent and gives 66, so the result is
  // cut, not rounded.
  for (Case c : {Case{0, 0, 0}, Case{5, 0, 100}, Case{1, 2, 33}, Case{2, 1, 66}}) {
    model::Project p;
    p.DoneCount = c.done;
    p.UnDoneCount = c.undone;
    EXPECT_EQ(FormatProjectBasic(p).DonePercent, c.percent) << c.done << "/" << c.undone;
    EXPECT_EQ(FormatProjectBasic(p).EndAtText, "") << "a stamp of 0 has no text";
  }
}

TEST(ColumnNames, FilledFromTheTables) {
  EXPECT_EQ(ProjectFieldNames().DefaultAssigneeID, "default_assignee_id");
  // A member without a column name reads as an empty string. The next check shows that a column
  // name need not follow the member name: ExtraDetail gives "detail".
  EXPECT_EQ(ProjectFieldNames().Icon, "");
  EXPECT_EQ(ProjectFieldNames().ExtraDetail, "detail");
  EXPECT_EQ(FilterFieldNames().Filter, "conditions");
  EXPECT_EQ(SprintFieldNames().IsRunning, "is_running");
  EXPECT_EQ(LabelFieldNames().BackgroundColor, "");
  EXPECT_EQ(ProjectUserRoleFieldNames().RoleID, "role_id");
  // N finds a member by its address inside the record passed first and returns the member's name,
  // not the column's. An address in another record, as in the next check, gives an empty string.
  EXPECT_EQ(N(SprintFieldNames(), &SprintFieldNames().Name), "Name");
  EXPECT_EQ(N(SprintFieldNames(), &ProjectFieldNames().Name), "");
}

// The project a request names, served through an engine so that path
// parameters are those of a matched route.
class ProjectIdTest : public test::CacheDbTest {
 protected:
  struct Seen {
    NamedProject named;
    std::string body;
  };
  Seen Serve(const std::string& source, const std::string& method, const std::string& route, const std::string& target,
             const std::string& content_type = "", const std::string& body = "") {
    web::Engine engine;
    Seen seen;
    // The handler captures seen by reference and fills it while engine.Serve runs, so seen may be
    // read only after that call.
    engine.Handle(method, route, web::Step("h", [&](web::Context& c) {
                    seen.named = ReadNamedProject(c, source);
                    NamedProject again = ReadNamedProject(c, source);
                    EXPECT_EQ(again.id, seen.named.id) << "a second reading gives the same";
                    // Copied into a string because the request and its context end with Serve,
                    // while the result is used by the caller.
                    seen.body = std::string(c.Body());
                  }));
    web::Request r;
    r.method = method;
    r.target = target;
    if (!content_type.empty()) r.headers.Set("Content-Type", content_type);
    r.body = body;
    web::Context c(&engine, std::move(r));
    engine.Serve(c);
    return seen;
  }
};

TEST_F(ProjectIdTest, ResolutionMatrix) {
  // kOk expects both flags clear, the other two exactly one flag set. The id is compared in each
  // outcome: a conflict of path 12 and query 15 still reports 12.
  enum Outcome { kOk, kConflict, kMalformed };
  struct Case {
    const char* name;
    const char* source;
    const char* method;
    const char* route;
    const char* target;
    const char* type;
    const char* body;
    std::uint64_t id;
    Outcome outcome;
  };
  // The path goes before the query and the query before the body. A malformed path value still
  // lets the query supply the id (abc and 15 give 15, flagged malformed), while a body that
  // differs from the query raises no conflict (3 and 7 give 3).
  const Case cases[] = {
      {"query not a number", "project_id", "GET", "/x", "/x?project_id=abc", "", "", 0, kMalformed},
      {"path and query agree", "project_id", "GET", "/p/:project_id", "/p/12?project_id=12", "", "", 12, kOk},
      {"path and query differ", "project_id", "GET", "/p/:project_id", "/p/12?project_id=15", "", "", 12, kConflict},
      {"path not a number", "project_id", "GET", "/p/:project_id", "/p/abc?project_id=15", "", "", 15, kMalformed},
      {"a record's id is no project", "project_id", "GET", "/issue/:id", "/issue/42", "", "", 0, kOk},
      {"the route's id is the project", "id", "GET", "/projects/:id", "/projects/42", "", "", 42, kOk},
      {"the route's id and another query", "id", "GET", "/projects/:id", "/projects/42?project_id=7", "", "", 42,
       kConflict},
      {"the route's id not a number", "id", "GET", "/projects/:id", "/projects/x", "", "", 0, kMalformed},
      {"zero names none", "project_id", "GET", "/x", "/x?project_id=0", "", "", 0, kOk},
      {"json body", "project_id", "POST", "/x", "/x", "application/json", R"({"project_id": 7})", 7, kOk},
      {"json text", "project_id", "POST", "/x", "/x", "application/json", R"({"project_id": "7"})", 7, kOk},
      {"json fraction", "project_id", "POST", "/x", "/x", "application/json", R"({"project_id": 7.5})", 0, kMalformed},
      {"json with a charset", "project_id", "POST", "/x", "/x", "application/json; charset=utf-8",
       R"({"project_id": 7})", 7, kOk},
      {"body and query agree", "project_id", "POST", "/x", "/x?project_id=7", "application/json", R"({"project_id": 7})",
       7, kOk},
      {"the query before the body", "project_id", "POST", "/x", "/x?project_id=3", "application/json",
       R"({"project_id": 7})", 3, kOk},
      {"null names none", "project_id", "PUT", "/x", "/x", "application/json", R"({"project_id": null})", 0, kOk},
      {"GET never reads body", "project_id", "GET", "/x", "/x", "application/json", R"({"project_id": 7})", 0, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen = Serve(c.source, c.method, c.route, c.target, c.type, c.body);
    EXPECT_EQ(seen.named.id, c.id);
    EXPECT_EQ(seen.named.conflict, c.outcome == kConflict);
    EXPECT_EQ(seen.named.malformed, c.outcome == kMalformed);
    EXPECT_EQ(seen.body, c.body) << "the body stays for the handler";
  }
}

}  // namespace
}  // namespace morvane::service
