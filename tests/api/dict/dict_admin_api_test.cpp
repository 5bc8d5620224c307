// adminApi's issue dictionaries and the status-flow diagrams of the issue
// types: adds weighed last, changes that never touch the key, deletes that
// keep built-in entries, reorders read back in the saved order, a new type
// with its start block and form layout, and diagrams saved whole or not at all.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "support/api/api_test.hpp"
#include "support/http_client.hpp"

namespace morvane::test {
namespace {

// Runs the administration's dictionary routes as the administrator and compares the replies with
// the rows in the database. The five issue dictionaries share one test, which takes their paths,
// tables and push names from a table and also listens on a WebSocket for the push after each
// successful change. The other tests cover what only some dictionaries have: the diagram and form
// layout of an issue type, and columns that one table lacks.
class DictAdminApi : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A fatal failure in the base set-up returns only from that function, so it has to be checked
    // here before signing in.
    if (HasFatalFailure()) return;
    admin_ = SignIn(kAdminName);
  }
  ApiResponse Send(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/admin/dict/" + path, admin_, body);
  }
  // Keeps the order of the reply, which is what the reorder check compares. A reply whose data is
  // no array gives an empty list, so the comparison fails instead of throwing.
  static std::vector<std::string> Ids(const ApiResponse& r) {
    std::vector<std::string> ids;
    if (!r.data().is_array()) return ids;
    for (const auto& row : r.data().as_array()) ids.push_back(boost::json::serialize(row.at("id")));
    return ids;
  }
  std::string admin_;
};

// What sets one dictionary apart from the others, so that the same steps can run for each. The
// paths are those that Send takes, after admin/dict/.
struct Family {
  const char* list;
  const char* one;      // the path of one entry, before its id
  const char* add;      // the add's path
  const char* reorder;
  const char* table;
  // The action of the push expected after a change, compared exactly, so its spelling must be the
  // one the server sends.
  const char* sync;
};

// The paths are spelled out because they follow no single pattern: only the types are added under
// a plural path, and only issue_complex is reordered under a singular one.
const Family kFamilies[] = {
    {"issue_types", "issue_type/", "issue_types", "issue_types/weight", "dict_issue_type", "types"},
    {"issue_statuses", "issue_status/", "issue_status", "issue_statuses/weight", "dict_issue_status", "statues"},
    {"issue_complexes", "issue_complex/", "issue_complex", "issue_complex/weight", "dict_issue_complex", "complex"},
    {"issue_priorities", "issue_priority/", "issue_priority", "issue_priorities/weight", "dict_issue_priority",
     "priority"},
    {"issue_resolves", "issue_resolve/", "issue_resolve", "issue_resolves/weight", "dict_issue_resolve", "resolves"},
};

TEST_F(DictAdminApi, EveryFamilyAddsChangesDeletesAndReorders) {
  // The socket must be connected and counted before the first change, or the push for that change
  // would be missed.
  webtest::WsClient ws(port(), "/ws?jwt=" + admin_);
  ASSERT_TRUE(WaitForClients(1));
  // Skips pushes with other actions and gives null when no text arrives or six messages have
  // passed, so a missing push fails the test instead of hanging it.
  auto push_of = [&ws](const std::string& action) -> boost::json::value {
    for (int i = 0; i < 6; ++i) {
      const std::string text = ws.Next();
      if (text.empty()) return nullptr;
      boost::json::value push = boost::json::parse(text);
      if (push.at("action") == action.c_str()) return push;
    }
    return nullptr;
  };
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.list);
    const std::string table = f.table;
    const std::string max = Query("SELECT MAX(order_weight) FROM " + table);
    ApiResponse added = Send("POST", f.add, R"({"name":"Extra","key":"extra","color":"red","order_weight":3})");
    ASSERT_EQ(added.ret(), 200) << added.body;
    const std::string id = boost::json::serialize(added.data().at("id"));
    // The sent weight of 3 is ignored and the entry goes last: with a highest weight of 5 before
    // the add, it gets 6.
    EXPECT_EQ(Query("SELECT order_weight FROM " + table + " WHERE id = " + id), std::to_string(std::stoull(max) + 1));
    // Each successful change below is followed by one such read. Leaving one out would let a later
    // check pass on the push of an earlier change.
    boost::json::value push = push_of(f.sync);
    ASSERT_FALSE(push.is_null()) << f.sync;
    // The push carries the whole dictionary, not just the entry that changed.
    EXPECT_EQ(push.at("param").as_array().size(), std::stoul(Query("SELECT COUNT(*) FROM " + table)));

    // The key never changes; a name cannot be emptied; a missing entry is not found.
    ApiResponse changed = Send("PATCH", f.one + id, R"({"name":"Extra 2","key":"other","is_system":1})");
    ASSERT_EQ(changed.ret(), 200) << changed.body;
    // Only the name is reported as changed; key and is_system are dropped without an error.
    EXPECT_EQ(changed.data(), boost::json::parse(R"({"name":"Extra 2"})"));
    EXPECT_EQ(Query("SELECT CONCAT(name, '/', `key`, '/', is_system) FROM " + table + " WHERE id = " + id),
              "Extra 2/extra/0");
    ASSERT_FALSE(push_of(f.sync).is_null());
    EXPECT_EQ(Send("PATCH", f.one + id, R"({"name":""})").msg().rfind("Invalid parameter", 0), 0u);
    EXPECT_EQ(Send("PATCH", std::string(f.one) + "999999", R"({"name":"x"})").msg(), "The data was not found");

    // Reorders read back as saved; an id that is no entry writes nothing.
    ApiResponse before = Send("GET", f.list);
    ASSERT_EQ(before.ret(), 200) << before.body;
    std::vector<std::string> order = Ids(before);
    ASSERT_GE(order.size(), 3u);
    // Swapping the ends gives an order that differs from the saved one, so reading it back proves
    // that the reorder was stored.
    std::swap(order.front(), order.back());
    std::string arr = "[";
    // The text is longer than 1 once an id follows the bracket, so the comma is left out only
    // before the first: ids 4, 2 and 1 give [4,2,1].
    for (const auto& i : order) arr += (arr.size() > 1 ? "," : "") + i;
    arr += "]";
    ApiResponse bad = Send("PUT", f.reorder, R"({"id_arr":[)" + order.front() + ",999999]}");
    EXPECT_EQ(bad.msg(), "Invalid parameter") << bad.body;
    ApiResponse moved = Send("PUT", f.reorder, R"({"id_arr":)" + arr + "}");
    ASSERT_EQ(moved.ret(), 200) << moved.body;
    EXPECT_EQ(Ids(Send("GET", f.list)), order);
    ASSERT_FALSE(push_of(f.sync).is_null());

    // Built-in entries stay; the added one goes.
    const std::string builtin = Query("SELECT id FROM " + table + " WHERE is_system = 1 LIMIT 1");
    // A dictionary without built-in entries has nothing to refuse here, so the check is passed
    // over.
    if (!builtin.empty()) {
      EXPECT_EQ(Send("DELETE", f.one + builtin).msg(), "Built-in data cannot be changed or deleted");
    }
    ApiResponse removed = Send("DELETE", f.one + id);
    EXPECT_EQ(removed.ret(), 200) << removed.body;
    EXPECT_EQ(Send("DELETE", f.one + id).msg(), "The data was not found");
    EXPECT_EQ(Send("DELETE", std::string(f.one) + "abc").msg(), "Invalid parameter");
    ASSERT_FALSE(push_of(f.sync).is_null());
  }
}

TEST_F(DictAdminApi, AnIssueTypeComesWithItsDiagramAndLayout) {
  const std::string layouts = Query("SELECT COUNT(*) FROM dict_issue_ui WHERE issue_type_key = 'task'");
  // The new type is expected to have as many layout rows as task. With none there, the comparison
  // below would pass on 0 and 0.
  ASSERT_NE(layouts, "0");
  ApiResponse added = Send("POST", "issue_types", R"({"name":"Spike","key":"spike"})");
  ASSERT_EQ(added.ret(), 200) << added.body;
  const std::string id = boost::json::serialize(added.data().at("id"));
  // The rows of the new type must all be on tab 0, while the count for task was taken over all its
  // tabs.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_issue_ui WHERE issue_type_key = 'spike' AND tab_id = 0"), layouts);
  ApiResponse flow = Send("GET", "issue_state_flow/issue_type/spike");
  ASSERT_EQ(flow.ret(), 200) << flow.body;
  // A new type starts with a single block, recognised by the id -1 and an empty key, and with no
  // edges.
  ASSERT_EQ(flow.data().at("cells").as_array().size(), 1u);
  const auto& start = flow.data().at("cells").as_array()[0];
  EXPECT_EQ(start.at("id"), -1);
  EXPECT_EQ(start.at("position"), boost::json::parse(R"({"x":555,"y":60})"));
  EXPECT_EQ(start.at("data").at("key"), "");
  EXPECT_EQ(flow.data().at("edges"), boost::json::array());
  ApiResponse one = Send("GET", "issue_type/" + id);
  EXPECT_FALSE(one.data().at("created_at_text").as_string().empty()) << one.body;

  // A key that is taken adds nothing.
  ApiResponse taken = Send("POST", "issue_types", R"({"name":"Again","key":"spike"})");
  EXPECT_EQ(taken.msg(), "Key The data already exists:");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_issue_type WHERE `key` = 'spike'"), "1");

  // A save replaces the diagram whole; one without cells is refused and the stored one stays.
  const std::string diagram =
      R"({"cells":[{"id":-1,"data":{},"position":{"x":1,"y":2},"zIndex":0},)"
      R"({"id":3,"data":{"key":"doing","name":"posted"},"position":{"x":5,"y":6},"zIndex":1}],)"
      R"("edges":[{"id":8,"source":{"cell":-1,"port":"p1"},"target":{"cell":3,"port":"p2"},"zIndex":2}]})";
  ASSERT_EQ(Send("POST", "issue_state_flow/issue_type/spike", diagram).ret(), 200);
  flow = Send("GET", "issue_state_flow/issue_type/spike");
  ASSERT_EQ(flow.data().at("cells").as_array().size(), 2u) << flow.body;
  // The name shown in a block is looked up by its status key, so the sent "posted" does not come
  // back.
  EXPECT_EQ(flow.data().at("cells").as_array()[1].at("data").at("name").as_string(),
            Query("SELECT name FROM dict_issue_status WHERE `key` = 'doing'").c_str());
  EXPECT_EQ(flow.data().at("edges").as_array()[0].at("target"), boost::json::parse(R"({"cell":3,"port":"p2"})"));
  // An empty cell list and a missing one are refused alike.
  for (const char* empty : {R"({"cells":[],"edges":[]})", R"({"edges":[]})"}) {
    ApiResponse r = Send("POST", "issue_state_flow/issue_type/spike", empty);
    EXPECT_EQ(r.msg().rfind("Invalid parameter", 0), 0u) << r.body;
  }
  // The blocks -1 and 3 of the last good save are still there, so the refused saves did not clear
  // the diagram first.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_state_flow_block WHERE issue_type_key = 'spike'"), "2");
  EXPECT_EQ(Send("GET", "issue_state_flow/issue_type/nope").msg(), "The data was not found");

  // Deleting the type closes the gap; the key added again finds the diagram it left.
  const std::string weight = Query("SELECT order_weight FROM dict_issue_type WHERE id = " + id);
  Sql("UPDATE dict_issue_type SET order_weight = order_weight + 1 WHERE order_weight >= " + weight + " AND id <> " + id);
  const std::string above = Query("SELECT COUNT(*) FROM dict_issue_type WHERE order_weight > " + weight);
  // The statement above changed rows behind the server's back, so its caches are reloaded before
  // the delete.
  ReloadCaches();
  ASSERT_EQ(Send("DELETE", "issue_type/" + id).ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_issue_type WHERE order_weight >= " + weight), above);
  ASSERT_EQ(Send("POST", "issue_types", R"({"name":"Spike","key":"spike"})").ret(), 200);
  // Blocks belong to the key and not to the type's id, so they outlive the delete. Adding the key
  // again must not put a third, new start block beside them.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_state_flow_block WHERE issue_type_key = 'spike'"), "2");
}

TEST_F(DictAdminApi, ColumnsThatTheTablesLackAreRefused) {
  // The add must succeed although it sends icon_url, since the id is read from its reply; the same
  // key in a change is refused below.
  const std::string id = boost::json::serialize(
      Send("POST", "issue_priority", R"({"name":"Hot","key":"hot","icon_url":"x"})").data().at("id"));
  for (const char* body : {R"({"icon_url":"x.png"})", R"({"font_awesome":"fa-fire"})"}) {
    ApiResponse r = Send("PATCH", "issue_priority/" + id, body);
    EXPECT_EQ(r.msg().rfind("Invalid parameter", 0), 0u) << r.body;
  }
  // A change may set the weight directly, unlike an add, which ignores the one it is sent.
  ApiResponse weighed = Send("PATCH", "issue_priority/" + id, R"({"order_weight":42})");
  EXPECT_EQ(weighed.ret(), 200) << weighed.body;
  EXPECT_EQ(Query("SELECT order_weight FROM dict_issue_priority WHERE id = " + id), "42");
}

}  // namespace
}  // namespace morvane::test
