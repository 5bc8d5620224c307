// dictApi's issue dictionaries, their status-flow diagrams and the permission
// keys: reads from the dictionary snapshot, and the keys of one user readable
// by that user and by the holders of the right to manage users.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

class DictFamilyApi : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // rest would run on a half-built fixture.
    if (HasFatalFailure()) return;
    ada_ = AddUser("ada");
    ada_token_ = SignIn("ada");
  }

  // The ids of a list's rows, in the answer's order.
  static std::vector<std::string> Ids(const ApiResponse& r) {
    // Ids are handled as text: serialize turns the number 12 into "12", the form that QueryIds
    // gets from the database. An answer that is no array gives an empty list, so callers have to
    // check for emptiness themselves.
    std::vector<std::string> ids;
    if (!r.data().is_array()) return ids;
    for (const auto& row : r.data().as_array()) ids.push_back(boost::json::serialize(row.at("id")));
    return ids;
  }
  // The ids of a query's rows as texts, in its order.
  std::vector<std::string> QueryIds(const std::string& sql) {
    std::vector<std::string> ids;
    for (const auto& row : tdb_.QueryRows(sql)) ids.push_back(row[0]);
    return ids;
  }

  model::User ada_;
  std::string ada_token_;
};

// The path serves two routes: as it stands it answers the list, and with a slash and an id
// appended it answers one entry.
struct Listed {
  const char* path;
  const char* rows;  // the table's rows in the list's order
};

// Priority is the one list sorted by falling weight, and the fields query leaves out rows marked
// is_del. The test sorts both sides before comparing, so these ORDER BY clauses do not decide its
// result.
const Listed kLists[] = {
    {"/api/v2/dict/types", "SELECT id FROM dict_issue_type ORDER BY order_weight ASC, id"},
    {"/api/v2/dict/description/templates", "SELECT id FROM dict_issue_description_template ORDER BY id"},
    {"/api/v2/dict/status", "SELECT id FROM dict_issue_status ORDER BY order_weight ASC, id"},
    {"/api/v2/dict/priority", "SELECT id FROM dict_issue_priority ORDER BY order_weight DESC, id"},
    {"/api/v2/dict/resolves", "SELECT id FROM dict_issue_resolve ORDER BY order_weight ASC, id"},
    {"/api/v2/dict/fields", "SELECT id FROM dict_field_main WHERE is_del = 0 ORDER BY order_weight ASC, id"},
    {"/api/v2/dict/field/types", "SELECT id FROM dict_field_type ORDER BY id"},
    {"/api/v2/dict/complex", "SELECT id FROM dict_issue_complex ORDER BY order_weight ASC, id"},
};

TEST_F(DictFamilyApi, EveryListAndEntryComesFromTheSnapshot) {
  // This guarantees the templates list a row, since the loop below asserts that no list is empty.
  Sql("INSERT INTO dict_issue_description_template (name, content, created, updated) VALUES ('bug report', 'x', 1, 1)");
  ReloadCaches();
  for (const Listed& list : kLists) {
    SCOPED_TRACE(list.path);
    ApiResponse all = Get(list.path, ada_token_);
    ASSERT_EQ(all.ret(), 200) << all.body;
    EXPECT_EQ(all.msg(), "Success");
    const std::vector<std::string> ids = Ids(all);
    ASSERT_FALSE(ids.empty());
    // Ties of weight keep the database's order; the set and its sorted part agree.
    std::vector<std::string> sorted = ids, rows = QueryIds(list.rows);
    // Both sides are sorted as text, so "10" comes before "9" in both and the comparison still
    // holds.
    std::sort(sorted.begin(), sorted.end());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(sorted, rows);

    const boost::json::value& first = all.data().as_array().front();
    ApiResponse one = Get(std::string(list.path) + "/" + ids.front(), ada_token_);
    ASSERT_EQ(one.ret(), 200) << one.body;
    // The entry route must answer the same object as the list's row, with no field more or less.
    EXPECT_EQ(one.data(), first);

    // Two failures are told apart here: an id that is zero, negative or no number is an invalid
    // parameter, while a well-formed id without a row, such as 999999, is data that was not found.
    for (const char* bad : {"0", "abc", "-3"}) {
      ApiResponse r = Get(std::string(list.path) + "/" + bad, ada_token_);
      EXPECT_EQ(r.ret(), 500) << bad;
      EXPECT_EQ(r.msg(), "Invalid parameter") << bad;
    }
    ApiResponse missing = Get(std::string(list.path) + "/999999", ada_token_);
    EXPECT_EQ(missing.ret(), 500) << missing.body;
    EXPECT_EQ(missing.msg(), "The data was not found");
  }

  // The lists are the snapshot's: a row written past the server shows after a reload.
  Sql("INSERT INTO dict_issue_status (name, `key`, order_weight) VALUES ('Parked', 'parked', 0)");
  const std::string parked = Query("SELECT id FROM dict_issue_status WHERE `key` = 'parked'");
  // The row is in the table but not yet in the snapshot, so the request fails now and succeeds
  // unchanged after ReloadCaches.
  EXPECT_EQ(Get("/api/v2/dict/status/" + parked, ada_token_).ret(), 500);
  ReloadCaches();
  const std::vector<std::string> statuses = Ids(Get("/api/v2/dict/status", ada_token_));
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), parked), statuses.end());
  ApiResponse parked_one = Get("/api/v2/dict/status/" + parked, ada_token_);
  ASSERT_EQ(parked_one.ret(), 200) << parked_one.body;
  EXPECT_EQ(parked_one.data().at("key"), "parked");

  // Fields carry their type; priorities come highest weight first.
  const ApiResponse fields = Get("/api/v2/dict/fields", ada_token_);
  for (const auto& field : fields.data().as_array()) {
    // if_contains gives a null pointer for a missing key, so a field without type_info fails the
    // assertion and prints itself instead of throwing.
    const boost::json::value* info = field.as_object().if_contains("type_info");
    ASSERT_TRUE(info && info->is_object() && info->as_object().contains("type")) << field;
    EXPECT_EQ(info->at("type"), field.at("type")) << field;
  }
  std::vector<std::string> priorities = Ids(Get("/api/v2/dict/priority", ada_token_));
  // Unlike the sorted comparison in the loop, this checks the order itself, though only for the
  // first entry.
  EXPECT_EQ(priorities.front(), Query("SELECT id FROM dict_issue_priority ORDER BY order_weight DESC, id LIMIT 1"));
}

TEST_F(DictFamilyApi, TheDiagramsOfTheIssueTypes) {
  // The route takes the type's id, while blocks and connectors are stored under its key, so the
  // test needs both.
  const std::string task = Query("SELECT id FROM dict_issue_type WHERE `key` = 'task'");
  // Blocks and connectors already stored for the type are cleared, so that the counts and
  // positions below depend only on the rows inserted here.
  Sql("DELETE FROM dict_state_flow_block WHERE issue_type_key = 'task'");
  Sql("DELETE FROM dict_state_flow_connector WHERE issue_type_key = 'task'");
  // The three blocks cover an empty status key, a known one and one that matches no status. No
  // ReloadCaches follows, so the route has to show rows written straight to these tables.
  Sql("INSERT INTO dict_state_flow_block (block_id, issue_type_key, status_key, z_index, position_x, position_y) "
      "VALUES (-1, 'task', '', 0, 555, 60), (7, 'task', 'doing', 2, 10, 20), (8, 'task', 'gone', 3, 30, 40)");
  Sql("INSERT INTO dict_state_flow_connector (issue_type_key, connector_id, source_id, source_port, target_id, "
      "target_port, z_index) VALUES ('task', 11, -1, 'bottom', 7, 'top', 1)");

  ApiResponse one = Get("/api/v2/dict/state_flow/" + task, ada_token_);
  ASSERT_EQ(one.ret(), 200) << one.body;
  const auto& cells = one.data().at("cells").as_array();
  // The block with the unknown status is not left out. The rows rise by block_id as well as by
  // z_index, so the positions used below fit either order.
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].at("id"), -1);
  EXPECT_EQ(cells[0].at("position"), boost::json::parse(R"({"x":555,"y":60})"));
  EXPECT_EQ(cells[1].at("data").at("key"), "doing");
  EXPECT_EQ(cells[1].at("zIndex"), 2);
  EXPECT_EQ(cells[2].at("data").at("key"), "") << "a key that is no status gives the empty record";
  // A connector row becomes an edge whose ends name block ids: connector 11 runs from the bottom
  // of block -1 to the top of block 7.
  EXPECT_EQ(one.data().at("edges"), boost::json::parse(
      R"([{"id":11,"source":{"cell":-1,"port":"bottom"},"target":{"cell":7,"port":"top"},"zIndex":1}])"));

  ApiResponse all = Get("/api/v2/dict/state_flows", ada_token_);
  ASSERT_EQ(all.ret(), 200) << all.body;
  // The number of diagrams must equal the number of issue types, so a type added to the table
  // needs a diagram in this answer too.
  ASSERT_EQ(all.data().as_array().size(), std::stoul(Query("SELECT COUNT(*) FROM dict_issue_type")));
  bool saw_task = false;
  for (const auto& flow : all.data().as_array()) {
    if (flow.at("issue_type_key") != "task") continue;
    saw_task = true;
    // The id is serialized because task holds it as text from the database, and a JSON number
    // would not equal a string.
    EXPECT_EQ(boost::json::serialize(flow.at("issue_type_id")), task);
    EXPECT_EQ(flow.at("cells"), one.data().at("cells"));
    EXPECT_EQ(flow.at("edges"), one.data().at("edges"));
  }
  EXPECT_TRUE(saw_task);

  EXPECT_EQ(Get("/api/v2/dict/state_flow/999999", ada_token_).msg(), "The data was not found");
  EXPECT_EQ(Get("/api/v2/dict/state_flow/abc", ada_token_).msg(), "Invalid parameter");
}

TEST_F(DictFamilyApi, PermissionKeysOfEveryoneAndOfOneUser) {
  ApiResponse global = Get("/api/v2/dict/global_permissions", ada_token_);
  ASSERT_EQ(global.ret(), 200) << global.body;
  // The exact count and the first key pin this list, so adding or removing a global key means
  // changing the number here. The same goes for the project keys below.
  EXPECT_EQ(global.data().as_array().size(), 7u);
  EXPECT_EQ(global.data().as_array().front(), "perm_global_manage_system");
  ApiResponse project = Get("/api/v2/dict/project_permissions", ada_token_);
  ASSERT_EQ(project.ret(), 200) << project.body;
  EXPECT_EQ(project.data().as_array().size(), 19u);
  EXPECT_EQ(project.data().as_array().front(), "PermProjectView");

  // Ada's own keys; one key held through two roles is listed twice.
  const model::Project own = AddProject("Own", "OWN");
  // The two memberships overlap in PermProjectView. Their keys are joined without removing
  // duplicates, so two keys and one key give three entries.
  AddMember(ada_, own.ID, {"PermProjectView", "PermAddIssue"});
  AddMember(ada_, own.ID, {"PermProjectView"});
  GrantGlobalKeys(ada_, {"perm_global_manage_report"});
  const std::string ada = std::to_string(ada_.ID);
  const std::string in_own = "/api/v2/dict/user/" + ada + "/" + std::to_string(own.ID) + "/project_permissions";
  ApiResponse mine = Get("/api/v2/dict/user/" + ada + "/global_permissions", ada_token_);
  ASSERT_EQ(mine.ret(), 200) << mine.body;
  EXPECT_EQ(mine.data(), boost::json::parse(R"(["perm_global_manage_report"])"));
  ApiResponse keys = Get(in_own, ada_token_);
  ASSERT_EQ(keys.ret(), 200) << keys.body;
  std::vector<std::string> held;
  for (const auto& k : keys.data().as_array()) held.emplace_back(k.as_string());
  // The route's order is not part of the check, so the keys are sorted before they are compared.
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{"PermAddIssue", "PermProjectView", "PermProjectView"}));
  // A project that does not exist gives an empty list and no error.
  EXPECT_EQ(Get("/api/v2/dict/user/" + ada + "/999999/project_permissions", ada_token_).data(),
            boost::json::array());

  // Another user's keys are the user managers' to read.
  const model::User bob = AddUser("bob");
  const std::string bob_token = SignIn("bob");
  // The last literal is wrapped in std::string because a braced list in a range-for needs elements
  // of a single type.
  for (const std::string& path : {"/api/v2/dict/user/" + ada + "/global_permissions", in_own,
                                  std::string("/api/v2/dict/user/0/global_permissions")}) {
    ApiResponse refused = Get(path, bob_token);
    // This refusal shows in the HTTP status, while the invalid ids further down are reported
    // through ret in the body.
    EXPECT_EQ(refused.status, 401) << path << refused.body;
    EXPECT_EQ(refused.msg(), "You do not have permission for this operation");
  }
  const std::string admin = SignIn(kAdminName);
  EXPECT_EQ(Get("/api/v2/dict/user/" + ada + "/global_permissions", admin).data(), mine.data());
  EXPECT_EQ(Get(in_own, admin).data().as_array().size(), 3u);
  // Bob was refused this same path, so the right is checked before the user id matters. For the
  // admin, user 0 and the negative id below simply hold no keys.
  EXPECT_EQ(Get("/api/v2/dict/user/0/global_permissions", admin).data(), boost::json::array());
  EXPECT_EQ(Get("/api/v2/dict/user/-4/" + std::to_string(own.ID) + "/project_permissions", admin).data(),
            boost::json::array());

  // A user id is refused only when it is no number, but a project id is also refused when it is 0.
  for (const char* path : {"/api/v2/dict/user/abc/global_permissions", "/api/v2/dict/user/1/0/project_permissions",
                           "/api/v2/dict/user/1/abc/project_permissions"}) {
    ApiResponse r = Get(path, admin);
    EXPECT_EQ(r.ret(), 500) << path;
    EXPECT_EQ(r.msg(), "Invalid parameter") << path;
  }
}

}  // namespace
}  // namespace morvane::test
