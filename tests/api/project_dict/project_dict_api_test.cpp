// A project's small dictionaries over HTTP: labels, label categories and
// modules listed, read, added, changed, deleted and reordered within their
// project, a category naming only labels of its project, and the project's
// cache in step after every write.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "records/response/common.hpp"
#include "service/shared/project_cache.hpp"
#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Runs the dictionary routes against two fresh projects, own_ and other_, whose dictionary tables
// start empty. ada is a member of both with the full set of keys, so her refusals come from what a
// request names, while vic may only view own_. A sends a request as ada, and New builds on it to
// create a row and return its id. The tests then read the outcome back through the routes, by SQL,
// or from the cached dictionary through the service. SetUp has to empty the tables before it
// reloads the caches, and do both before the first request.
class ProjectDictApi : public ApiTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp returns only from that function, so the macro is
    // needed to stop this one as well.
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    ada_ = AddUser("ada");
    own_ = AddProject("Own", "OWN").ID;
    other_ = AddProject("Other", "OTH").ID;
    AddMember(ada_, own_, AllProjectKeys());
    AddMember(ada_, other_, AllProjectKeys());
    // The projects start without the rows their template gave them.
    for (const char* table : {"project_label", "project_category_label", "project_module", "project_milestone",
                              "project_version"})
      Sql(std::string("DELETE FROM ") + table);
    // The deletes above go straight to the database and past the routes, so the caches are
    // reloaded to agree with the emptied tables. The exact comparisons of cached names further
    // down rely on this.
    ReloadCaches();
    token_ = SignIn("ada");
    model::User vic = AddUser("vic");
    AddMember(vic, own_, {"PermProjectView"});
    viewer_ = SignIn("vic");
  }
  static std::string S(std::uint64_t id) { return std::to_string(id); }
  ApiResponse A(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/project/" + path, token_, body);
  }
  // Posts a row and returns its id. The project goes into both the path and the body, because a
  // create whose two ids differ is refused. more is raw JSON members without a leading comma, and
  // name is pasted in unescaped, so it must hold no quotes. For project 7, New("labels", 7, "A")
  // posts {"name":"A","project_id":7}. A refusal is recorded without ending the test, and 0 is
  // returned.
  std::uint64_t New(const std::string& kind, std::uint64_t project, const std::string& name, const std::string& more = "") {
    ApiResponse r = A("POST", kind + "/" + S(project),
                      R"({"name":")" + name + R"(","project_id":)" + S(project) + (more.empty() ? "" : "," + more) + "}");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }
  // Asks the service directly instead of a route, so it shows what the last write left in the
  // cache. A false result means no error, and a dictionary without a module list reads as an empty
  // one.
  std::vector<std::string> CachedModules(std::uint64_t project) {
    response::ProjectDictArr dict;
    EXPECT_FALSE(service::GetProjectDict(project, dict));
    std::vector<std::string> names;
    for (const auto& m : dict.Modules.value_or(std::vector<model::ProjectModule>{})) names.push_back(m.Name);
    return names;
  }

  model::User ada_;
  std::uint64_t own_ = 0, other_ = 0;
  // token_ is ada's session and viewer_ is vic's.
  std::string token_, viewer_;
};

// The same steps run for each of the five kinds, and the branches on kind mark where their answers
// differ. Beta has to live until the delete near the end, since both name conflicts are tested
// against it.
TEST_F(ProjectDictApi, EveryKindIsListedReadChangedAndDeletedInItsProject) {
  for (const std::string kind : {"labels", "categories", "modules", "milestones", "versions"}) {
    SCOPED_TRACE(kind);
    const std::string more = kind == "categories" ? R"("label_id_arr":[])" : "";
    const std::uint64_t a = New(kind, own_, "Alpha", more);
    const std::uint64_t b = New(kind, own_, "Beta", more);
    // Gamma lives in the other project, so it must be missing from the list of two and from the
    // exist check below.
    New(kind, other_, "Gamma", more);
    const std::string base = kind + "/" + S(own_);

    ApiResponse list = A("GET", base);
    ASSERT_EQ(list.ret(), 200) << list.body;
    ASSERT_EQ(list.data().as_array().size(), 2u);
    if (kind == "labels") {
      EXPECT_EQ(list.data().as_array()[0].at("name"), "Beta");  // newest first
    }
    if (kind != "categories") {
      EXPECT_NE(list.data().as_array()[0].at("created_at_text"), "");
    }
    EXPECT_EQ(A("GET", kind + "/exist/" + S(own_) + "/Alpha").data(), true);
    EXPECT_EQ(A("GET", kind + "/exist/" + S(own_) + "/Gamma").data(), false);

    ApiResponse one = A("GET", base + "/" + S(a));
    ASSERT_EQ(one.ret(), 200) << one.body;
    EXPECT_EQ(one.data().at("name"), "Alpha");
    EXPECT_EQ(A("GET", base + "/abc").msg(), "Invalid parameter");
    // Reading an id without a row answers a server error, while deleting one, further down,
    // answers that the data was not found.
    EXPECT_EQ(A("GET", base + "/999999").msg(), "Server error");

    // A create that names another project, a name in use, and a body without a name.
    ApiResponse foreign = A("POST", base, R"({"name":"X","project_id":)" + S(other_) + (more.empty() ? "" : "," + more) + "}");
    // ada is signed in and a member of both projects, so this answer comes from the body naming a
    // different project than the path.
    EXPECT_EQ(foreign.msg(), "You are not signed in or your session has expired");
    EXPECT_EQ(A("POST", base, R"({"name":"Beta","project_id":)" + S(own_) + (more.empty() ? "" : "," + more) + "}").msg(),
              "The name already exists");
    EXPECT_EQ(A("POST", base, R"({"project_id":)" + S(own_) + "}").ret(), 104);
    EXPECT_NE(Call("POST", "/api/v2/project/" + base, viewer_, R"({"name":"V","project_id":)" + S(own_) + "}").ret(), 200);

    // Changes: own name passes, another row's refuses, unknown keys write nothing, too long refuses.
    ApiResponse same = A("PATCH", base + "/" + S(a), R"({"name":"Alpha","description":"first"})");
    ASSERT_EQ(same.ret(), 200) << same.body;
    // The parsed id is signed and a is unsigned; Boost.JSON compares the two by value.
    EXPECT_EQ(same.data().at("id"), a);
    EXPECT_EQ(same.data().at("description"), "first");
    EXPECT_EQ(A("PATCH", base + "/" + S(a), R"({"name":"Beta"})").msg(), "The name already exists");
    // Neither key can be changed here, so the answer is a success with an empty object. Alpha
    // stays in its project, which the final count of one confirms, and the create_by of 9 never
    // reaches the columns read after the loop.
    ApiResponse none = A("PATCH", base + "/" + S(a), R"({"project_id":)" + S(other_) + R"(,"create_by":9})");
    EXPECT_EQ(none.ret(), 200);
    EXPECT_TRUE(none.data().as_object().empty());
    // rfind with position 0 finds the text only at the very start, so this tests a prefix and
    // leaves room for details after it.
    EXPECT_EQ(A("PATCH", base + "/" + S(a), R"({"name":")" + std::string(300, 'x') + "\"}").msg().rfind("Invalid parameter", 0), 0u);

    ApiResponse gone = A("DELETE", base + "/" + S(b));
    EXPECT_EQ(gone.msg(), "ok");
    EXPECT_EQ(A("DELETE", base + "/" + S(b)).msg(), "The data was not found");
    EXPECT_EQ(A("GET", base).data().as_array().size(), 1u);
  }
  // Only Beta was deleted, so one Alpha per table is left to read. Labels and versions record the
  // user who created them, while a module keeps 0.
  EXPECT_EQ(Query("SELECT create_by FROM project_label WHERE name = 'Alpha'"), S(ada_.ID));
  EXPECT_EQ(Query("SELECT create_by FROM project_module WHERE name = 'Alpha'"), "0");
  EXPECT_EQ(Query("SELECT create_by FROM project_version WHERE name = 'Alpha'"), S(ada_.ID));
}

TEST_F(ProjectDictApi, ACategoryNamesLabelsOfItsProject) {
  const std::uint64_t mine = New("labels", own_, "Mine");
  const std::uint64_t theirs = New("labels", other_, "Theirs");
  EXPECT_EQ(A("POST", "categories/" + S(own_), R"({"name":"C","project_id":)" + S(own_) + R"(,"label_id_arr":[)" + S(theirs) + "]}").msg(),
            "The data was not found");
  // The label is checked before the category is inserted, so the refusal leaves no row behind.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_category_label WHERE project_id = " + S(own_)), "0");
  const std::uint64_t c = New("categories", own_, "C", R"("label_id_arr":[)" + S(mine) + "]");
  const std::string one = "categories/" + S(own_) + "/" + S(c);
  EXPECT_EQ(A("PATCH", one, R"({"label_id_arr":[)" + S(theirs) + "]}").msg(), "The data was not found");
  EXPECT_EQ(Query("SELECT label_id_arr FROM project_category_label WHERE id = " + S(c)), "[" + S(mine) + "]");

  ApiResponse listed = A("PATCH", one, R"({"label_id_arr":[)" + S(mine) + "," + S(mine) + "]}");
  ASSERT_EQ(listed.ret(), 200) << listed.body;
  // A repeated label is kept once: with id 7, [7,7] is stored as [7]. The answer carries the list
  // as a JSON string, "[7]", and not as an array, hence the comparison with a string value.
  EXPECT_EQ(listed.data().at("label_id_arr"), boost::json::value("[" + S(mine) + "]"));
  ApiResponse cleared = A("PATCH", one, R"({"label_id_arr":null})");
  ASSERT_EQ(cleared.ret(), 200) << cleared.body;
  // After a null the answer holds a real empty array, unlike the string above, and the column gets
  // "[]" instead of NULL.
  EXPECT_TRUE(cleared.data().at("label_id_arr").as_array().empty());
  EXPECT_EQ(Query("SELECT label_id_arr FROM project_category_label WHERE id = " + S(c)), "[]");
}

TEST_F(ProjectDictApi, AReorderTakesOnlyRowsOfTheList) {
  const std::uint64_t a = New("labels", own_, "A");
  const std::uint64_t b = New("labels", own_, "B");
  const std::uint64_t theirs = New("labels", other_, "T");
  // Joins the weights in id order, so the first number belongs to A and the second to B however
  // the list is sorted.
  auto weights = [&] { return Query("SELECT GROUP_CONCAT(order_weight ORDER BY id) FROM project_label WHERE project_id = " + S(own_)); };
  const std::string before = weights();
  // One foreign id refuses the whole list, and the own label named before it keeps its weight too.
  EXPECT_EQ(A("PUT", "labels/weight/" + S(own_), "{\"id_arr\":[" + S(a) + "," + S(theirs) + "]}").msg(), "Invalid parameter");
  EXPECT_EQ(weights(), before);
  // Names the ids 1 to 1001 in one body, with a comma before each but the first so that it stays
  // valid JSON.
  std::string many = "{\"id_arr\":[";
  for (int i = 1; i <= 1001; ++i) {
    if (i > 1) many += ',';
    many += std::to_string(i);
  }
  EXPECT_EQ(A("PUT", "labels/weight/" + S(own_), many + "]}").msg().rfind("Invalid parameter", 0), 0u);
  EXPECT_EQ(weights(), before);

  ASSERT_EQ(A("PUT", "labels/weight/" + S(own_), "{\"id_arr\":[" + S(b) + "," + S(a) + "]}").ret(), 200);
  // Weights count down from 10000 in posted order: B was posted first and gets 10000, A gets 9999,
  // and in id order that reads 9999,10000. The list shows the highest weight first.
  EXPECT_EQ(weights(), "9999,10000");
  EXPECT_EQ(A("GET", "labels/" + S(own_)).data().as_array()[0].at("id"), b);
  // The categories' reorder route orders the labels.
  ASSERT_EQ(A("PUT", "categories/weight/" + S(own_), "{\"id_arr\":[" + S(a) + "," + S(b) + "]}").ret(), 200);
  EXPECT_EQ(weights(), "10000,9999");
  // An empty list and a missing one both succeed without writing, while a list of the wrong type
  // and broken JSON are refused. The weights are compared once after all four.
  EXPECT_EQ(A("PUT", "labels/weight/" + S(own_), R"({"id_arr":[]})").ret(), 200);
  EXPECT_EQ(A("PUT", "labels/weight/" + S(own_), "{}").ret(), 200);
  EXPECT_EQ(A("PUT", "labels/weight/" + S(own_), R"({"id_arr":"abc"})").msg().rfind("Invalid parameter", 0), 0u);
  EXPECT_EQ(A("PUT", "labels/weight/" + S(own_), "{not json").msg().rfind("Invalid parameter", 0), 0u);
  EXPECT_EQ(weights(), "10000,9999");

  const std::uint64_t m1 = New("modules", own_, "M1");
  const std::uint64_t m2 = New("modules", own_, "M2");
  ASSERT_EQ(A("PUT", "modules/weight/" + S(own_), "{\"id_arr\":[" + S(m1) + "," + S(m2) + "]}").ret(), 200);
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(order_weight ORDER BY id) FROM project_module WHERE project_id = " + S(own_)),
            "10000,9999");
}

TEST_F(ProjectDictApi, ModuleWritesKeepTheProjectCacheInStep) {
  const std::uint64_t m = New("modules", own_, "Core");
  // An exact match is possible because SetUp removed the template's modules. No reload happens
  // between a write and its check, so a route that left the cache alone would show here as a stale
  // name.
  EXPECT_EQ(CachedModules(own_), std::vector<std::string>{"Core"});
  ASSERT_EQ(A("PATCH", "modules/" + S(own_) + "/" + S(m), R"({"name":"Kernel"})").ret(), 200);
  EXPECT_EQ(CachedModules(own_), std::vector<std::string>{"Kernel"});
  ASSERT_EQ(A("DELETE", "modules/" + S(own_) + "/" + S(m)).msg(), "ok");
  EXPECT_TRUE(CachedModules(own_).empty());
}

TEST_F(ProjectDictApi, MilestoneAndVersionWritesKeepTheProjectCacheInStep) {
  const std::uint64_t m = New("milestones", own_, "M1", R"("status":1,"start_date_time":"2026-01-01")");
  const std::uint64_t v = New("versions", own_, "1.0");
  // Joins the milestone names and then the version names, each closed by a semicolon, so one
  // string shows both lists: M1 and 1.0 give "M1;1.0;".
  auto cached = [&] {
    response::ProjectDictArr dict;
    EXPECT_FALSE(service::GetProjectDict(own_, dict));
    std::string names;
    for (const auto& x : dict.Milestones.value_or(std::vector<model::ProjectMilestone>{})) names += x.Name + ";";
    for (const auto& x : dict.Versions.value_or(std::vector<model::ProjectVersion>{})) names += x.Name + ";";
    return names;
  };
  EXPECT_EQ(cached(), "M1;1.0;");
  ASSERT_EQ(A("PATCH", "milestones/" + S(own_) + "/" + S(m), R"({"name":"M2"})").ret(), 200);
  ASSERT_EQ(A("PATCH", "versions/" + S(own_) + "/" + S(v), R"({"name":"2.0"})").ret(), 200);
  EXPECT_EQ(cached(), "M2;2.0;");
  EXPECT_EQ(A("PATCH", "milestones/" + S(own_) + "/" + S(m), R"({"status":300})").msg().rfind("Invalid parameter", 0), 0u);
  ASSERT_EQ(A("DELETE", "milestones/" + S(own_) + "/" + S(m)).msg(), "ok");
  EXPECT_EQ(cached(), "2.0;");
}

TEST_F(ProjectDictApi, AVersionNamesAttachmentsOfItsProject) {
  auto attach = [&](std::uint64_t project, const std::string& name) {
    Sql("INSERT INTO main_file_attachment (module, uuid, project_id, tmp_issue_id, origin_name, file_ext) VALUES "
        "('version', '" + name + "', " + S(project) + ", '', '" + name + "', 'txt')");
    // The highest id is that of the row just inserted, as nothing else adds attachments in
    // between.
    return std::stoull(Query("SELECT MAX(id) FROM main_file_attachment"));
  };
  const std::uint64_t a1 = attach(own_, "a1");
  const std::uint64_t a2 = attach(own_, "a2");
  const std::uint64_t theirs = attach(other_, "t");
  EXPECT_EQ(A("POST", "versions/" + S(own_), R"({"name":"V","project_id":)" + S(own_) + R"(,"attachment_id_arr":[)" + S(theirs) + "]}").msg(),
            "The data was not found");
  // The attachments are named in reverse, a2 before a1, so that the order of the answer can be
  // told from the order of the request.
  const std::uint64_t v = New("versions", own_, "V", R"("attachment_id_arr":[)" + S(a2) + "," + S(a1) + "]");
  const std::uint64_t bare = New("versions", own_, "Bare");
  // Written by SQL so that the stored text surely holds the id twice, whatever a route does with
  // repeats.
  Sql("UPDATE project_version SET attachment_id_arr = '[" + S(a1) + "," + S(a1) + "]' WHERE id = " + S(bare));

  ApiResponse list = A("GET", "versions/" + S(own_));
  ASSERT_EQ(list.ret(), 200) << list.body;
  for (const auto& version : list.data().as_array()) {
    const auto& files = version.at("attachments").as_array();
    // The versions are told apart by id, so the test does not depend on their order in the list.
    if (version.at("id") == v) {
      ASSERT_EQ(files.size(), 2u);
      EXPECT_EQ(files[0].at("id"), a1);  // in the order of the attachments
    } else {
      ASSERT_EQ(files.size(), 2u);  // named twice, listed twice
      EXPECT_EQ(files[1].at("id"), a1);
    }
  }
  ApiResponse one = A("GET", "versions/" + S(own_) + "/" + S(v));
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("attachments").as_array().size(), 2u);
  // A single read leaves this text empty, whereas the list fills it in.
  EXPECT_EQ(one.data().at("created_at_text"), "");

  const std::string path = "versions/" + S(own_) + "/" + S(v);
  EXPECT_EQ(A("PATCH", path, R"({"attachment_id_arr":[)" + S(theirs) + "]}").msg(), "The data was not found");
  ApiResponse cleared = A("PATCH", path, R"({"attachment_id_arr":null})");
  ASSERT_EQ(cleared.ret(), 200) << cleared.body;
  // A cleared version list comes back as the string "[]", where a cleared category list comes back
  // as an array.
  EXPECT_EQ(cleared.data().at("attachment_id_arr"), "[]");
  EXPECT_EQ(Query("SELECT attachment_id_arr FROM project_version WHERE id = " + S(v)), "[]");
  ApiResponse one_file = A("PATCH", path, R"({"attachment_id_arr":[)" + S(a2) + "]}");
  EXPECT_EQ(one_file.data().at("attachment_id_arr"), boost::json::value("[" + S(a2) + "]"));
}

}  // namespace
}  // namespace morvane::test
