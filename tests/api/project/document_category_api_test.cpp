// A project's document categories over HTTP: the built-in list made at the
// first read, adds with their keys and name checks, changes, deletes and the
// reorder, each within the request's project.

#include <gtest/gtest.h>

#include <vector>

#include "api/files_fixture.hpp"

namespace morvane::test {
namespace {

// Works through the category routes of one project and compares the answers with the rows of
// project_file_category. One test empties the project's list and lets the first read fill it
// again; the other adds two categories and carries their ids through lookups, changes, the reorder
// and the delete. That second test is a single sequence, so its later checks rely on the names and
// weights set earlier.
class DocumentCategoryApi : public FilesApi {
 protected:
  std::string List(std::uint64_t project) { return "/api/v2/project/modules/categories/" + S(project); }
  std::string One(std::uint64_t id) { return List(own_) + "/" + S(id); }
  // Keeps the order of the answer, so comparing with a list checks the sorting too. The data has
  // to be an array, since as_array throws on anything else.
  std::vector<std::string> Keys(const ApiResponse& r) {
    std::vector<std::string> out;
    for (const auto& c : r.data().as_array()) out.emplace_back(c.at("key").as_string());
    return out;
  }
  std::uint64_t Add(const std::string& name) {
    ApiResponse r = Ada("POST", List(own_), {{"name", name}, {"project_id", own_}, {"icon", "i"}, {"value", {"x"}}});
    EXPECT_EQ(r.ret(), 200) << r.body;
    // Zero marks a failed add; the EXPECT above has already reported it.
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }
};

TEST_F(DocumentCategoryApi, TheBuiltInListIsMadeOnceAndKeptPerProject) {
  // Clears the rows so that the next read finds none and has to make them.
  Sql("DELETE FROM project_file_category WHERE project_id = " + S(own_));
  const std::vector<std::string> seven{"picture", "video", "audio", "doc", "zip", "execute", "other"};
  ApiResponse first = Ada("GET", List(own_));
  ASSERT_EQ(first.ret(), 200) << first.body;
  EXPECT_EQ(Keys(first), seven);
  EXPECT_EQ(first.data().at(0).at("name"), "Pictures");
  EXPECT_EQ(first.data().at(0).at("is_system"), 1);
  EXPECT_NE(first.data().at(0).at("created_at_text"), "");
  EXPECT_EQ(Keys(Ada("GET", List(own_))), seven);
  // Two reads have happened by now; making the list on each would leave 14 rows.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_file_category WHERE project_id = " + S(own_)), "7");
  // The other project reads its own list through the same cache.
  ApiResponse theirs = Call("GET", List(other_), bob_token_);
  EXPECT_EQ(Keys(theirs), seven);
  // Equal keys but different ids: each project has rows of its own, not a shared set.
  EXPECT_NE(theirs.data().at(0).at("id"), first.data().at(0).at("id"));
}

TEST_F(DocumentCategoryApi, AddChangeDeleteAndReorderWithinTheProject) {
  const std::uint64_t specs = Add("Specs");
  const std::uint64_t plans = Add("Plans");
  // The key is made by the server from the project id, a hyphen and a further part. The backticks
  // are needed because KEY is a reserved word in MySQL.
  EXPECT_EQ(FieldWhere("project_file_category", "`key` LIKE CONCAT(project_id, '-%')", "id = " + S(specs)), "1");
  EXPECT_NE(FieldWhere("project_file_category", "`key`", "id = " + S(specs)),
            FieldWhere("project_file_category", "`key`", "id = " + S(plans)));
  EXPECT_EQ(FieldWhere("project_file_category", "is_display", "id = " + S(specs)), "1");
  EXPECT_EQ(Ada("POST", List(own_), {{"name", "Specs"}, {"project_id", own_}, {"icon", "i"}}).msg(),
            "The name already exists");
  // The route names ada's project and the body another one; the mismatch alone is refused.
  EXPECT_EQ(Ada("POST", List(own_), {{"name", "X"}, {"project_id", other_}, {"icon", "i"}}).msg(),
            "You are not signed in or your session has expired");
  EXPECT_EQ(Ada("POST", List(own_), {{"name", "X"}, {"project_id", own_}}).ret(), 104);
  EXPECT_EQ(Ada("GET", "/api/v2/project/modules/categories/exist/" + S(own_) + "/Specs").data(), true);
  EXPECT_EQ(Ada("GET", "/api/v2/project/modules/categories/exist/" + S(own_) + "/Nope").data(), false);
  EXPECT_EQ(Ada("GET", One(specs)).data().at("name"), "Specs");

  // A change keeps only its own keys and answers them with the id.
  EXPECT_EQ(Ada("PATCH", One(specs), {{"key", "k"}, {"project_id", other_}}).data(), boost::json::object());
  EXPECT_EQ(Ada("PATCH", One(specs), {{"name", "Plans"}}).msg(), "The name already exists");
  ApiResponse changed = Ada("PATCH", One(specs), {{"name", "Specs"}, {"value", {"pdf", "md"}}, {"key", "k"}});
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  // The value is sent as a list but answered as JSON text, hence the raw string. The key k is
  // dropped from the answer.
  EXPECT_EQ(changed.data(), (boost::json::value{{"name", "Specs"}, {"value", R"(["pdf","md"])"}, {"id", specs}}));
  // Spaces are removed so that the comparison does not depend on how the stored list is spaced.
  EXPECT_EQ(FieldWhere("project_file_category", "REPLACE(value, ' ', '')", "id = " + S(specs)), R"(["pdf","md"])");
  EXPECT_NE(FieldWhere("project_file_category", "`key`", "id = " + S(specs)), "k");
  EXPECT_EQ(Ada("PATCH", One(specs), {{"value", "pdf"}}).ret(), 500);

  // The reorder gives the listed rows 10000, 9999, ...; a foreign id changes nothing.
  ASSERT_EQ(Ada("PUT", "/api/v2/project/modules/categories/weight/" + S(own_), {{"id_arr", {plans, specs}}}).ret(), 200);
  // Plans comes first in id_arr and gets 10000, then Specs gets 9999.
  EXPECT_EQ(FieldWhere("project_file_category", "order_weight", "id = " + S(plans)), "10000");
  EXPECT_EQ(FieldWhere("project_file_category", "order_weight", "id = " + S(specs)), "9999");
  const std::string theirs = Query("SELECT MIN(id) FROM project_file_category WHERE project_id = " + S(other_));
  EXPECT_EQ(Ada("PUT", "/api/v2/project/modules/categories/weight/" + S(own_),
                {{"id_arr", {specs, std::stoull(theirs)}}}).msg(),
            "Invalid parameter");
  // Specs stood first in the refused list and would have become 10000 if the ids were written one
  // at a time.
  EXPECT_EQ(FieldWhere("project_file_category", "order_weight", "id = " + S(specs)), "9999");

  ApiResponse gone = Ada("DELETE", One(specs));
  EXPECT_EQ(gone.ret(), 200);
  EXPECT_EQ(gone.msg(), "ok");
  EXPECT_EQ(Ada("DELETE", One(specs)).msg(), "The data was not found");
  EXPECT_EQ(Ada("GET", One(specs)).msg(), "The data was not found");
}

}  // namespace
}  // namespace morvane::test
