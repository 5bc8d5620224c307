// dictApi's writes of the issue dictionaries: each add, change and delete
// reaches the dictionary snapshot and every browser at once; a change cannot
// empty a required text or name what is no column, a delete of a missing or
// used entry is refused, and the status-flow diagrams are saved and reset.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "service/shared/change_feed.hpp"
#include "service/project/dict_sync.hpp"
#include "support/api/api_test.hpp"
#include "support/api/second_server.hpp"
#include "support/http_client.hpp"

namespace morvane::test {
namespace {

class DictWriteApi : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    admin_ = SignIn(kAdminName);
  }

  ApiResponse Send(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, path, admin_, body);
  }

  // The key of an object, or null with a failure that shows the value.
  static const boost::json::value& At(const boost::json::value& v, std::string_view key) {
    // The null is static so that the returned reference stays valid after a failure. On success
    // the reference points into v, so the value passed in must outlive it.
    static const boost::json::value none;
    const auto* o = v.if_object();
    const boost::json::value* x = o ? o->if_contains(key) : nullptr;
    if (x == nullptr) {
      // The failure does not end the test, and the value is cut at 300 characters to keep a long
      // list from flooding the output.
      ADD_FAILURE() << "no " << key << " in " << boost::json::serialize(v).substr(0, 300);
      return none;
    }
    return *x;
  }

  // The next push of the action (others are skipped); null when none came.
  static boost::json::value PushOf(webtest::WsClient& ws, const std::string& action) {
    // At most six messages are read, so a stream of other pushes cannot keep the test here.
    // Whatever is read is used up, and the next call goes on after it, so callers have to collect
    // the pushes in the order of their writes.
    for (int i = 0; i < 6; ++i) {
      const std::string text = ws.Next();
      if (text.empty()) return nullptr;
      boost::json::value push = boost::json::parse(text);
      if (At(push, "type") == "SyncDict" && At(push, "action") == action.c_str()) return push;
    }
    return nullptr;
  }
  static bool Lists(const boost::json::value& list, std::uint64_t id) {
    // A value that is no array lists nothing, so a caller that expects the id gets false rather
    // than an exception.
    if (!list.is_array()) return false;
    for (const auto& row : list.as_array()) {
      if (At(row, "id").to_number<std::uint64_t>() == id) return true;
    }
    return false;
  }

  std::string admin_;
};

// One dictionary's data for the shared test below, which sends add, change and emptied in that
// order and compares the answers with kept and the pushes with sync.
struct Member {
  const char* base;
  const char* table;
  const char* add;
  const char* change;       // with a key that the change drops
  const char* kept;         // what the change answers
  const char* emptied;      // a required text set to ""
  const char* sync;         // the pushed action ("" for none)
};

// The answer to a change holds only the keys that were taken: for types, catalog is dropped and
// just the new name comes back. Other rows, such as resolves and complex, send nothing that is
// dropped. The sync texts must match the pushed action letter for letter, "statues" included. The
// flows row has an empty one, so its push checks and the reads tied to them are skipped.
const Member kMembers[] = {
    {"/api/v2/dict/types", "dict_issue_type", R"({"name":"Spike","key":"spike","color":"red","is_system":1})",
     R"({"name":"Spike 2","catalog":"Scrum"})", R"({"name":"Spike 2"})", R"({"key":""})", "types"},
    {"/api/v2/dict/description/templates", "dict_issue_description_template", R"({"name":"Bug","content":"Steps"})",
     R"({"content":"More steps","extra":1})", R"({"content":"More steps"})", R"({"name":""})",
     "description_templates"},
    {"/api/v2/dict/status", "dict_issue_status", R"({"name":"Parked","key":"parked"})",
     R"({"color":"grey","is_done":1})", R"({"color":"grey"})", R"({"name":""})", "statues"},
    {"/api/v2/dict/flows", "dict_rule", R"({"name":"Escalate","description":"d"})",
     R"({"description":"e","name":"Escalate 2"})", R"({"description":"e","name":"Escalate 2"})", R"({"name":""})", ""},
    {"/api/v2/dict/priority", "dict_issue_priority", R"({"name":"Blazing","key":"blazing","icon_url":"x"})",
     R"({"order_weight":77,"is_system":1})", R"({"order_weight":77})", R"({"key":""})", "priority"},
    {"/api/v2/dict/resolves", "dict_issue_resolve", R"({"name":"Wontfix","key":"wontfix"})",
     R"({"description":"no"})", R"({"description":"no"})", R"({"name":""})", "resolves"},
    {"/api/v2/dict/fields", "dict_field_main", R"({"title":"Budget","type":"Number","default_value":"5"})",
     R"({"title":"Budget 2","is_system":1})", R"({"title":"Budget 2"})", R"({"title":""})", "fields"},
    {"/api/v2/dict/field/types", "dict_field_type", R"({"name":"Money","type":"Money"})",
     R"({"description":"cash"})", R"({"description":"cash"})", R"({"name":""})", "field_types"},
    {"/api/v2/dict/complex", "dict_issue_complex", R"({"name":"Huge","key":"huge"})", R"({"color":"blue"})",
     R"({"color":"blue"})", R"({"key":""})", "complex"},
};

TEST_F(DictWriteApi, EveryMemberAddsChangesAndDeletesThroughTheSnapshot) {
  webtest::WsClient ws(port(), "/ws?jwt=" + admin_);
  // The socket must be counted as a client before the first write, or the push of that write could
  // go out without reaching it.
  ASSERT_TRUE(WaitForClients(1));
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.base);
    const std::string list_path = m.base;
    ApiResponse added = Send("POST", m.base, m.add);
    ASSERT_EQ(added.ret(), 200) << added.body;
    const std::uint64_t id = At(added.data(), "id").to_number<std::uint64_t>();
    ASSERT_NE(id, 0u);
    const std::string one = list_path + "/" + std::to_string(id);
    // The table itself is asked, which tells a stored row from one that exists only in the answer.
    EXPECT_EQ(Query(std::string("SELECT COUNT(*) FROM ") + m.table + " WHERE id = " + std::to_string(id)), "1");
    if (*m.sync) {
      // The push of the add has to be taken here. Left unread, it would be the first match after
      // the PATCH, and the old values in it would fail the comparison.
      boost::json::value push = PushOf(ws, m.sync);
      ASSERT_FALSE(push.is_null()) << "no push of " << m.sync;
      EXPECT_TRUE(Lists(At(push, "param"), id)) << push;
      // The read routes answer it at once, from the reloaded snapshot.
      EXPECT_EQ(Get(one, admin_).ret(), 200);
      EXPECT_TRUE(Lists(Get(list_path, admin_).data(), id));
    }

    ApiResponse changed = Send("PATCH", one, m.change);
    ASSERT_EQ(changed.ret(), 200) << changed.body;
    EXPECT_EQ(changed.data(), boost::json::parse(m.kept));
    if (*m.sync) {
      boost::json::value push = PushOf(ws, m.sync);
      ASSERT_FALSE(push.is_null());
      // The parsed value needs a name because kept refers into it. Calling as_object() on a
      // temporary would leave that reference dangling in the loop.
      const boost::json::value kept_value = boost::json::parse(m.kept);
      const boost::json::object& kept = kept_value.as_object();
      for (const auto& row : At(push, "param").as_array()) {
        // The push carries the whole list, so the rows of other entries are passed over.
        if (At(row, "id").to_number<std::uint64_t>() != id) continue;
        for (const auto& [key, value] : kept) EXPECT_EQ(At(row, key), value) << key;
        // An entry without is_system counts as 0. The types row sends is_system 1 with its add,
        // and the priority and fields rows send it with their change, but none of them may turn a
        // custom entry into a built-in one.
        EXPECT_EQ(row.as_object().if_contains("is_system") ? At(row, "is_system") : boost::json::value(0),
                  boost::json::value(0));
      }
    }
    // A required text cannot be emptied; a key that names no column refuses the change.
    ApiResponse emptied = Send("PATCH", one, m.emptied);
    EXPECT_EQ(emptied.ret(), 500);
    // Only the start of the message is compared, so text may follow "Invalid parameter".
    EXPECT_EQ(emptied.msg().rfind("Invalid parameter", 0), 0u) << emptied.body;

    // The change is the one that was accepted above, so the missing id is the only reason left to
    // refuse it.
    EXPECT_EQ(Send("PATCH", list_path + "/999999", m.change).msg(), "The data was not found");
    ApiResponse removed = Send("DELETE", one);
    EXPECT_EQ(removed.ret(), 200) << removed.body;
    // The second delete finds nothing. That holds for fields too, although the first delete leaves
    // their row in the table.
    EXPECT_EQ(Send("DELETE", one).msg(), "The data was not found");
    EXPECT_EQ(Send("DELETE", list_path + "/abc").msg(), "Invalid parameter");
    if (*m.sync) {
      // The refused requests since the PATCH must not have pushed this list. Such a push would be
      // found first here and would still hold the id.
      boost::json::value push = PushOf(ws, m.sync);
      ASSERT_FALSE(push.is_null());
      EXPECT_FALSE(Lists(At(push, "param"), id));
      EXPECT_EQ(Get(one, admin_).msg(), "The data was not found");
    }
  }
  // A field is only marked deleted.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_field_main WHERE title = 'Budget 2' AND is_del <> 0"), "1");
}

TEST_F(DictWriteApi, AddsAreCheckedAndFieldsGetNamesOfTheirOwn) {
  // The bodies lack a key, lack a name in turn, or carry a key of 33 letters. The last one is two
  // literals joined by the preprocessor's successor phase: the raw part stops inside the open key
  // string, and the plain part adds the letters and the closing quote and brace.
  for (const char* body : {R"({"key":"nameless"})", R"({"name":"Keyless"})", R"({"name":"Long","key":")"
                                                                              "abcdefghijabcdefghijabcdefghijabc\"}"}) {
    ApiResponse r = Send("POST", "/api/v2/dict/status", body);
    EXPECT_EQ(r.ret(), 500) << body;
    EXPECT_EQ(r.msg().rfind("Invalid parameter", 0), 0u) << r.body;
  }
  // The refused adds must leave no row behind, whichever of the two texts they carried.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_issue_status WHERE `key` = 'nameless' OR name IN ('Keyless', 'Long')"),
            "0");
  // A key that is taken fails at the unique column.
  EXPECT_EQ(Send("POST", "/api/v2/dict/status", R"({"name":"Again","key":"doing"})").ret(), 500);

  // Two fields of one type, added at once, each get a name no other field has.
  ApiResponse a = Send("POST", "/api/v2/dict/fields", R"({"title":"A","type":"Text","default_value":7})");
  ApiResponse b = Send("POST", "/api/v2/dict/fields", R"({"title":"B","type":"Text"})");
  ASSERT_EQ(a.ret(), 200) << a.body;
  ASSERT_EQ(b.ret(), 200) << b.body;
  // Both names are derived from the same type, so the part after "Text-" has to tell them apart.
  EXPECT_NE(At(a.data(), "name"), At(b.data(), "name"));
  EXPECT_EQ(At(a.data(), "name").as_string().rfind("Text-", 0), 0u) << a.body;
  // The number 7 does not fail the add: the field is stored, but its default value stays empty.
  EXPECT_EQ(At(a.data(), "default_value"), "") << "a number is no text";
}

TEST_F(DictWriteApi, BuiltInAndUsedEntriesAreKept) {
  const std::string task = Query("SELECT id FROM dict_issue_type WHERE `key` = 'task'");
  // The rest of the test relies on this type being built in, so a differing seed stops it here.
  ASSERT_EQ(Query("SELECT is_system FROM dict_issue_type WHERE id = " + task), "1");
  // The change would set the key to the value it already has and is still refused, so is_system
  // decides and not the content of the change.
  EXPECT_EQ(Send("PATCH", "/api/v2/dict/types/" + task, R"({"key":"task"})").msg(),
            "Built-in data cannot be changed or deleted");
  EXPECT_EQ(Send("DELETE", "/api/v2/dict/types/" + task).msg(), "Built-in data cannot be changed or deleted");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_issue_type WHERE id = " + task), "1");

  // Keys and columns that the tables do not have are refused, not sent to the database.
  const std::string blazing =
      Send("POST", "/api/v2/dict/priority", R"({"name":"Blazing","key":"blazing"})").data().at("id").is_number()
          ? Query("SELECT id FROM dict_issue_priority WHERE `key` = 'blazing'")
          : "";
  // The id is read back by key because it is needed as text in the paths and queries below. An
  // answer whose id is no number leaves it empty and ends the test.
  ASSERT_FALSE(blazing.empty());
  // A change with either of these keys is refused as a whole. That differs from keys such as extra
  // in the templates row of kMembers, which are dropped while the rest is applied.
  for (const char* body : {R"({"icon_url":"x.png"})", R"({"font_awesome":"fa-bolt"})"}) {
    ApiResponse r = Send("PATCH", "/api/v2/dict/priority/" + blazing, body);
    EXPECT_EQ(r.msg().rfind("Invalid parameter", 0), 0u) << r.body;
  }

  // An entry that an issue uses stays.
  const model::Project project = AddProject("Dicts", "DCT");
  ApiResponse issue = Post("/api/v2/issue", admin_,
                           R"({"project_id":)" + std::to_string(project.ID) + R"(,"summary":"x","type_key":"task"})");
  ASSERT_EQ(issue.ret(), 200) << issue.body;
  const std::string issue_id = std::to_string(At(issue.data(), "id").to_number<std::uint64_t>());
  // An issue refers to a priority by key, not by id. No ReloadCaches follows, so the refused
  // delete has to notice a use that was written straight to the table.
  Sql("UPDATE issue SET priority_key = 'blazing' WHERE id = " + issue_id);
  ApiResponse used = Send("DELETE", "/api/v2/dict/priority/" + blazing);
  EXPECT_EQ(used.msg(), "This data is in use and cannot be changed") << used.body;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_issue_priority WHERE id = " + blazing), "1");
  // Clearing the reference is enough to make the same delete succeed, which shows that the use was
  // the only obstacle.
  Sql("UPDATE issue SET priority_key = '' WHERE id = " + issue_id);
  EXPECT_EQ(Send("DELETE", "/api/v2/dict/priority/" + blazing).ret(), 200);
}

TEST_F(DictWriteApi, TheDiagramOfATypeIsSavedAndReset) {
  const std::string bug = Query("SELECT id FROM dict_issue_type WHERE `key` = 'bug'");
  ASSERT_FALSE(bug.empty());
  // This is a fragment without outer braces, so that it can be joined to different issue_type_key
  // values: bug for the accepted add and nope for the refused one.
  const std::string diagram = R"("cells":[{"id":-1,"data":{},"position":{"x":1,"y":2},"zIndex":0},)"
                              R"({"id":4,"data":{"key":"doing","name":"ignored"},"position":{"x":3,"y":4},"zIndex":1}],)"
                              R"("edges":[{"id":9,"source":{"cell":-1,"port":"b"},"target":{"cell":4,"port":"t"},"zIndex":2}])";
  ApiResponse added = Send("POST", "/api/v2/dict/state_flow", R"({"issue_type_key":"bug",)" + diagram + "}");
  ASSERT_EQ(added.ret(), 200) << added.body;
  // The diagram was added under the type's key but is read by the type's id.
  ApiResponse read = Get("/api/v2/dict/state_flow/" + bug, admin_);
  ASSERT_EQ(At(read.data(), "cells").as_array().size(), 2u) << read.body;
  EXPECT_EQ(At(read.data(), "cells").as_array()[1].at("data").at("key"), "doing");
  // The name sent with the cell does not come back. The answer takes it from the status whose key
  // the cell names.
  EXPECT_EQ(At(read.data(), "cells").as_array()[1].at("data").at("name").as_string(),
            Query("SELECT name FROM dict_issue_status WHERE `key` = 'doing'").c_str());
  EXPECT_EQ(At(read.data(), "edges").as_array().size(), 1u);

  // A diagram without cells is refused and the stored one stays.
  for (const char* body : {R"({"cells":[],"edges":[]})", "{}"}) {
    ApiResponse r = Send("PATCH", "/api/v2/dict/state_flow/" + bug, body);
    EXPECT_EQ(r.msg().rfind("Invalid parameter", 0), 0u) << r.body;
  }
  // Both blocks of the first save, -1 and 4, are still there after the two refused changes.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_state_flow_block WHERE issue_type_key = 'bug'"), "2");
  ApiResponse patched = Send("PATCH", "/api/v2/dict/state_flow/" + bug,
                             R"({"cells":[{"id":5,"data":{"key":"done"},"position":{"x":0,"y":0},"zIndex":0}]})");
  ASSERT_EQ(patched.ret(), 200) << patched.body;
  // A change replaces the diagram instead of merging into it: blocks -1 and 4 are gone and only 5
  // is left. The body had no edges, and the stored connector goes as well.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(block_id) FROM dict_state_flow_block WHERE issue_type_key = 'bug'"), "5");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_state_flow_connector WHERE issue_type_key = 'bug'"), "0");

  ApiResponse reset = Send("DELETE", "/api/v2/dict/state_flow/" + bug);
  ASSERT_EQ(reset.ret(), 200) << reset.body;
  // A delete does not leave the diagram empty. It puts back a single block with id -1, no status
  // key and position 555, 60, which CONCAT writes as "-1//555/60".
  EXPECT_EQ(Query("SELECT CONCAT(block_id, '/', status_key, '/', position_x, '/', position_y) FROM "
                  "dict_state_flow_block WHERE issue_type_key = 'bug'"),
            "-1//555/60");

  EXPECT_EQ(Send("POST", "/api/v2/dict/state_flow", R"({"issue_type_key":"nope",)" + diagram + "}").msg(),
            "The data was not found");
  EXPECT_EQ(Send("DELETE", "/api/v2/dict/state_flow/999999").msg(), "The data was not found");
  // The diagram was well formed, so it was refused for its type alone, and no block may have been
  // stored before that check.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dict_state_flow_block WHERE issue_type_key = 'nope'"), "0");
}

// This test's server and a second one on the same database.
class DictTwoServers : public DictWriteApi {
 protected:
  void SetUp() override {
    DictWriteApi::SetUp();
    if (HasFatalFailure()) return;
    service::WatchDictChanges();
    service::StartChangeFeed();
    // Start answers a text, and anything but an empty one fails the set-up and is shown. The
    // second server gets this fixture's database, which is what lets writes made here concern it.
    ASSERT_EQ(other_->Start(tdb_), "");
  }
  // The order mirrors SetUp: the second server goes first, then the feed, and the base fixture
  // last. GoogleTest calls TearDown even after a failed SetUp, so this can also run when the feed
  // was never started.
  void TearDown() override {
    other_.reset();
    service::StopChangeFeed();
    DictWriteApi::TearDown();
  }
  std::unique_ptr<SecondServer> other_ = std::make_unique<SecondServer>();
};

TEST_F(DictTwoServers, AWriteHereReachesTheOtherServersSnapshotAndBrowsers) {
  // The token comes from the first server and is used on the second one as it is.
  webtest::WsClient there(other_->port(), "/ws?jwt=" + admin_);
  ApiResponse added = Send("POST", "/api/v2/dict/status", R"({"name":"Parked","key":"parked"})");
  ASSERT_EQ(added.ret(), 200) << added.body;
  const std::uint64_t id = At(added.data(), "id").to_number<std::uint64_t>();
  // Waiting for the push also times the read below: once the other server has told its browsers,
  // its snapshot must answer the new status without polling.
  boost::json::value push = PushOf(there, "statues");
  ASSERT_FALSE(push.is_null()) << other_->Output();
  EXPECT_TRUE(Lists(At(push, "param"), id));
  webtest::HttpResponse read = other_->Get("/api/v2/dict/status/" + std::to_string(id), admin_);
  EXPECT_EQ(boost::json::parse(read.body).at("data").at("key"), "parked") << read.body;

  // A delete here leaves the other server's snapshot without the status.
  ASSERT_EQ(Send("DELETE", "/api/v2/dict/status/" + std::to_string(id)).ret(), 200);
  const std::string there_one = "/api/v2/dict/status/" + std::to_string(id);
  // No push is awaited after the delete, so the other server is asked every 50 milliseconds until
  // it stops answering 200 or three seconds have passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto ret_there = [&] { return boost::json::parse(other_->Get(there_one, admin_).body).at("ret"); };
  while (ret_there() == 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // This asks once more, so the result does not depend on which of the two conditions ended the
  // loop.
  EXPECT_EQ(ret_there(), 500) << "the status is gone there too";
}

}  // namespace
}  // namespace morvane::test
