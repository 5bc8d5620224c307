// Organisations over HTTP: the list and one organisation with what the caller
// may see, the path and name tests (reserved paths in any case), creating,
// changing (a path never changes) and deleting, which hands the projects to
// the default organisation.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// The tests act as olga, who holds only the organisation key and joins no project, so what she
// sees and may write comes from that key. Tests that need a caller without it add their own user
// and sign in separately.
class OrgApi : public ApiTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, and a fatal failure in it ends this set-up here, before users
    // are added to a fixture that is not ready.
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    olga_ = AddUser("olga");
    GrantGlobalKeys(olga_, {"perm_global_manage_org"});
    token_ = SignIn("olga");
  }
  // Sends the request with olga's token. The path is given without a leading slash, because the
  // prefix already ends in one.
  ApiResponse O(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/" + path, token_, body);
  }
  static std::string S(std::uint64_t id) { return std::to_string(id); }
  // Both values are pasted into the JSON unescaped, so they must hold no quotes or backslashes. A
  // refused creation is recorded as a failure and gives 0; the fatal ASSERT macros cannot be used
  // in a function that returns a value.
  std::uint64_t NewOrg(const std::string& name, const std::string& path) {
    ApiResponse r = O("POST", "orgs", R"({"name":")" + name + R"(","path":")" + path + R"("})");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }

  model::User olga_;
  std::string token_;
};

TEST_F(OrgApi, CreateWithPathsAndNames) {
  const std::uint64_t org = NewOrg("Acme", "acme");
  // Joining both columns checks them in one query: for a creator id of 7 the row must read
  // "acme|7".
  EXPECT_EQ(Query("SELECT CONCAT(path, '|', create_by) FROM org WHERE id = " + S(org)), "acme|" + S(olga_.ID));
  // Reserved paths in any case; a taken name and path in one answer.
  for (const std::string path : {"admin", "Admin", "INDEX"}) {
    // The name is built as "N " plus the path, for example "N admin", so it differs from the path
    // and the refusal can be read under "path" alone.
    ApiResponse r = O("POST", "orgs", R"({"name":"N )" + path + R"(","path":")" + path + R"("})");
    EXPECT_EQ(r.ret(), 500) << path;
    EXPECT_EQ(r.data().at("path").as_string(), "This path is reserved by the system") << r.body;
  }
  // Both values belong to the organisation made above. The answer is keyed by field, so a caller
  // gets the two messages from one request.
  ApiResponse both = O("POST", "orgs", R"({"name":"Acme","path":"acme"})");
  EXPECT_EQ(both.ret(), 500);
  EXPECT_EQ(both.data().at("name").as_string(), "An organisation with this name already exists");
  EXPECT_EQ(both.data().at("path").as_string(), "An organisation with this path already exists");
  // A missing name is answered with code 104, unlike the 500 of a name that is present but taken.
  EXPECT_EQ(O("POST", "orgs", R"({"path":"x"})").ret(), 104);

  // Without a path: eight lower-case letters and the creator's id.
  ApiResponse made = O("POST", "orgs", R"({"name":"Auto"})");
  ASSERT_EQ(made.ret(), 200) << made.body;
  const std::string path(made.data().at("path").as_string());
  // With a creator id of 12 the generated path has 8 + 2 = 10 characters and ends in "12".
  EXPECT_EQ(path.size(), 8 + S(olga_.ID).size());
  EXPECT_TRUE(path.ends_with(S(olga_.ID)));

  // No organisation was created with this path; it counts as existing because it is reserved, so
  // the check agrees with what creation would refuse.
  EXPECT_EQ(O("GET", "orgs/path/exist/Admin").data().as_bool(), true);
  EXPECT_EQ(O("GET", "orgs/path/exist/acme").data().as_bool(), true);
  EXPECT_EQ(O("GET", "orgs/path/exist/free").data().as_bool(), false);
  EXPECT_EQ(O("GET", "orgs/name/exist/Acme").data().as_bool(), true);
  EXPECT_EQ(O("GET", "orgs/name/exist/Nobody").data().as_bool(), false);
  // Writes need the global key.
  AddUser("pat");
  EXPECT_EQ(Call("POST", "/api/v2/orgs", SignIn("pat"), R"({"name":"P"})").status, 401);
}

TEST_F(OrgApi, ChangeKeepsThePath) {
  const std::uint64_t org = NewOrg("Beta", "beta");
  NewOrg("Gamma", "gamma");
  // The organisation's own name is posted again and accepted, so the uniqueness test must leave
  // out the row being changed.
  ApiResponse r = O("PATCH", "orgs/" + S(org), R"({"name":"Beta","description":"d","scope":3})");
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_FALSE(r.data().as_object().contains("scope"));
  EXPECT_EQ(Query("SELECT description FROM org WHERE id = " + S(org)), "d");
  EXPECT_EQ(O("PATCH", "orgs/" + S(org), R"({"name":"Gamma"})").msg(), "An organisation with this name already exists");
  // A path other than its own is refused, not dropped; its own is harmless.
  EXPECT_EQ(O("PATCH", "orgs/" + S(org), R"({"path":"elsewhere","description":"e"})").ret(), 500);
  // The description is still "d" although the refused request carried "e": a refusal writes none
  // of the fields sent along with the bad path.
  EXPECT_EQ(Query("SELECT CONCAT(path, '|', description) FROM org WHERE id = " + S(org)), "beta|d");
  EXPECT_EQ(O("PATCH", "orgs/" + S(org), R"({"path":"beta"})").ret(), 200);
  EXPECT_EQ(O("PATCH", "orgs/999999", R"({"name":"x"})").msg(), "The data was not found");
}

TEST_F(OrgApi, ListOneAndDelete) {
  const std::uint64_t org = NewOrg("Delta", "delta");
  model::Project a = AddProject("Alpha", "ALPHA");
  model::Project b = AddProject("Bravo", "BRAVO");
  // A project stores both the id and the path of its organisation, so the two are moved together
  // here, as the deletion must do below.
  Sql("UPDATE project SET org_id = " + S(org) + ", org_path = 'delta' WHERE id IN (" + S(a.ID) + "," + S(b.ID) + ")");

  // A user without the global key sees only the projects they are a member of.
  model::User quinn = AddUser("quinn");
  AddMember(quinn, a.ID, {"PermProjectView"});
  ApiResponse one = Get("/api/v2/orgs/" + S(org), SignIn("quinn"));
  ASSERT_EQ(one.ret(), 200) << one.body;
  ASSERT_EQ(one.data().at("projects").as_array().size(), 1u);
  EXPECT_EQ(one.data().at("projects").as_array()[0].at("id").to_number<std::uint64_t>(), a.ID);
  // Olga is a member of neither project, yet gets both where quinn got one; the global key lifts
  // the membership filter.
  EXPECT_EQ(O("GET", "orgs/" + S(org)).data().at("projects").as_array().size(), 2u);
  EXPECT_EQ(O("GET", "orgs/abc").msg(), "The data was not found");
  ApiResponse list = Get("/api/v2/orgs", SignIn("quinn"));
  ASSERT_EQ(list.ret(), 200);
  for (const auto& o : list.data().as_array()) {
    EXPECT_TRUE(o.at("projects").is_array());
    EXPECT_TRUE(o.at("users").is_array());
  }

  // Asks what a deletion would involve before it is done: the organisation is still there, and the
  // two projects are the ones that would have to move.
  ApiResponse check = O("GET", "orgs/deleted/" + S(org));
  ASSERT_EQ(check.ret(), 200);
  EXPECT_FALSE(check.data().at("is_delete").as_bool());
  EXPECT_EQ(check.data().at("need_delete_projects").as_array().size(), 2u);

  EXPECT_EQ(O("DELETE", "orgs/1").msg(), "The default organisation cannot be deleted");
  ASSERT_EQ(O("DELETE", "orgs/" + S(org)).ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM org WHERE id = " + S(org)), "0");
  // DISTINCT folds equal rows, so one value proves that both projects moved and that id and path
  // changed together. A project left behind would add a second entry ending in "|delta".
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(DISTINCT CONCAT(org_id, '|', org_path)) FROM project WHERE id IN (" + S(a.ID) +
                  "," + S(b.ID) + ")"),
            "1|default");
  ApiResponse empty = O("GET", "orgs/deleted/1");
  EXPECT_EQ(empty.ret(), 200);
}

}  // namespace
}  // namespace morvane::test
