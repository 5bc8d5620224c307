// The refusals that every bound route shares, over the whole route table: no
// token, no key, an id that is no id, and a record of another project or of
// another user, which must be answered exactly as a missing record is and
// change nothing. The rows of the last are registered by each handler area
// (support/api/route_access.hpp).

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "records/issue.hpp"
#include "router/route_table.hpp"
#include "router/router.hpp"
#include "service/shared/permission_keys.hpp"
#include "support/api/api_test.hpp"
#include "support/api/route_access.hpp"
#include "support/route_checks.hpp"

namespace morvane::test {
namespace {

// Walks the route table and the registered foreign rows over HTTP and checks that the refusals
// look the same and leave no trace. SetUp builds two projects and three users, then lets each area
// insert its records and file their ids by name in ids_. The foreign-record test sends each row
// twice, once with the other project's ids and once with the missing id, and compares the answers
// after both kinds of id are replaced by one mark. Table checksums taken before and after show
// whether a refused request wrote.
class RouteAccess : public ApiTest, public ForeignRecords {
 protected:
  // The users differ in rights: ada is a member of Own with all project keys, bob gets no
  // membership and no key, and cleo gets the global keys but no membership.
  void SetUp() override {
    ApiTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the code below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    own_ = AddProject("Own", "OWN");
    other_ = AddProject("Other", "OTH");
    ada_ = AddUser("ada");
    AddMember(ada_, own_.ID, AllProjectKeys());
    ada_token_ = SignIn("ada");
    bob_ = AddUser("bob");
    bob_token_ = SignIn("bob");
    model::User cleo = AddUser("cleo");
    std::vector<std::string> global_keys;
    for (const auto& key : service::kGlobalPermissionKeys) global_keys.emplace_back(key.key);
    GrantGlobalKeys(cleo, global_keys);
    cleo_token_ = SignIn("cleo");
    ids_["own"] = own_.ID;
    ids_["missing"] = 999999999;
    // The areas come last because their setup callbacks may ask for the projects and users made
    // above.
    for (const ForeignArea& area : ForeignAreas()) {
      SCOPED_TRACE(area.name);
      area.setup(*this);
    }
  }

  std::uint64_t Own() override { return own_.ID; }
  std::uint64_t Other() override { return other_.ID; }
  const model::User& Ada() override { return ada_; }
  const model::User& Bob() override { return bob_; }
  void Name(const std::string& name, std::uint64_t id) override { ids_[name] = id; }
  // An unknown name fails the test but does not stop it: the lookup then inserts the name with id
  // 0 and returns that.
  std::uint64_t Named(const std::string& name) override {
    EXPECT_TRUE(ids_.contains(name)) << name;
    return ids_[name];
  }
  void Sql(const std::string& statement) override { ApiTest::Sql(statement); }
  std::string Query(const std::string& sql) override { return ApiTest::Query(sql); }

  std::uint64_t AddIssue(std::uint64_t project) override {
    model::Issue issue;
    issue.ProjectId = static_cast<std::int64_t>(project);
    issue.Summary = "an issue";
    issue.TypeKey = "task";
    issue.StatusKey = "todo";
    // Insert gives a value that is false on success, and the new id is read from the record
    // afterwards.
    EXPECT_FALSE(GlobalDB->Insert(issue));
    return issue.ID;
  }

  // The placeholders of a row filled; `foreign` chooses whether the named
  // records are the other project's or missing ones.
  std::string Fill(std::string text, bool foreign) {
    // Only lower-case letters and underscores between braces match, so the braces of a JSON body
    // stay. With own = 7, {"project_id":{own}} becomes {"project_id":7}.
    static const std::regex placeholder(R"(\{([a-z_]+)\})");
    std::string out;
    std::sregex_iterator it(text.begin(), text.end(), placeholder), end;
    std::size_t last = 0;
    for (; it != end; ++it) {
      const std::string name = (*it)[1];
      out += text.substr(last, it->position() - last);
      auto found = ids_.find(name);
      EXPECT_NE(found, ids_.end()) << "no record is named " << name;
      // Names that begin with "own" keep their real id in both passes, so the two requests differ
      // in nothing but the foreign record.
      const bool kept = name == "missing" || name.starts_with("own");
      out += std::to_string(kept || foreign ? found->second : ids_["missing"]);
      last = it->position() + it->length();
    }
    return out + text.substr(last);
  }

  // The text with the ids of the named records (foreign) or the missing id
  // replaced by one mark.
  std::string WithoutNamedIds(std::string text, bool foreign) {
    for (const auto& [name, id] : ids_) {
      // With foreign set, the ids of the other names are replaced and "missing" is skipped;
      // without it, only "missing" is replaced. "no 12" and "no 999999999" both become "no <id>",
      // and the word boundaries keep 12 from matching inside 112.
      if (name.starts_with("own") || (foreign ? name == "missing" : name != "missing")) continue;
      text = std::regex_replace(text, std::regex("\\b" + std::to_string(id) + "\\b"), "<id>");
    }
    return text;
  }

  // Every row of every table, as one text per table.
  std::map<std::string, std::string> Contents() {
    std::map<std::string, std::string> out;
    for (const auto& table : tdb_.QueryRows("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                                            "DATABASE() AND table_type = 'BASE TABLE'")) {
      // The second column is the table's checksum, so a mismatch tells which table changed but not
      // which row.
      for (const auto& row : tdb_.QueryRows("CHECKSUM TABLE `" + table[0] + "`")) out[table[0]] = row[1];
    }
    return out;
  }

  static std::set<std::string> Bound() {
    std::set<std::string> out;
    const std::vector<std::string> unbound = router::UnboundHandlerIds();
    for (const router::RouteRow& row : router::RouteTable()) {
      // The binary search needs UnboundHandlerIds() to be sorted; in an unsorted list an unbound
      // handler could be missed and count as bound.
      if (!std::binary_search(unbound.begin(), unbound.end(), std::string(row.handler))) out.emplace(row.handler);
    }
    return out;
  }

  model::Project own_, other_;
  model::User ada_, bob_;
  std::string ada_token_, bob_token_, cleo_token_;
  std::map<std::string, std::uint64_t> ids_;
};

TEST_F(RouteAccess, WithoutATokenOrAKeyNoBoundRouteAnswers) {
  const std::set<std::string> bound = Bound();
  for (const router::RouteRow& row : router::RouteTable()) {
    if (!bound.contains(std::string(row.handler))) continue;
    const Check check = CheckOf(row);
    if (check == Check::kPublic) continue;
    const std::string target = Concrete(row) + "?project_id=" + std::to_string(own_.ID);
    SCOPED_TRACE(std::string(row.method) + " " + target);
    EXPECT_EQ(Call(std::string(row.method), target).status, 401);
    // Bob's token is valid but he holds no key, so routes that ask for a project or global key
    // must refuse him too. Routes with another check are tried only without a token.
    if (check == Check::kProject || check == Check::kGlobal) {
      ApiResponse r = Call(std::string(row.method), target, bob_token_);
      EXPECT_EQ(r.status, 401) << r.body;
    }
  }
}

TEST_F(RouteAccess, AnIdThatIsNoIdIsRefusedAndWritesNothing) {
  const std::set<std::string> bound = Bound();
  const auto before = Contents();
  for (const router::RouteRow& row : router::RouteTable()) {
    if (!bound.contains(std::string(row.handler)) || CheckOf(row) == Check::kPublic) continue;
    const std::string path = WithIds(row, "abc");
    if (path.empty()) continue;
    const std::string target = path + "?project_id=" + std::to_string(own_.ID);
    SCOPED_TRACE(std::string(row.method) + " " + target);
    // Ada holds every project key for Own, so on project routes the refusal has to come from the
    // id and not from a lacking right.
    ApiResponse r = Call(std::string(row.method), target, ada_token_, "{}");
    EXPECT_NE(r.ret(), 200) << r.body;
  }
  EXPECT_EQ(Contents(), before);
}

TEST_F(RouteAccess, ARecordOfAnotherProjectOrUserAnswersAsAMissingOne) {
  const auto before = Contents();
  for (const ForeignArea& area : ForeignAreas()) {
    for (const ForeignRow& row : area.rows) {
      SCOPED_TRACE(area.name + ": " + row.method + " " + row.target);
      const std::string& token = row.global ? cleo_token_ : ada_token_;
      ApiResponse foreign = Call(row.method, Fill(row.target, true), token, Fill(row.body, true));
      ApiResponse missing = Call(row.method, Fill(row.target, false), token, Fill(row.body, false));
      // Cleo's rows are for routes that her global keys open.
      if (row.global) {
        // A 401 would mean that cleo was turned away before any lookup, and the two answers would
        // then agree without proving anything.
        EXPECT_NE(missing.status, 401) << missing.body;
      }
      EXPECT_EQ(foreign.status, missing.status);
      // An answer may name the id it refused.
      EXPECT_EQ(WithoutNamedIds(foreign.body, true), WithoutNamedIds(missing.body, false));
      // A GET may answer success for both ids as long as the answers agree; a change that reports
      // success for a record it did not find is an error.
      if (row.method != "GET") {
        EXPECT_NE(foreign.ret(), 200) << "nothing was found, yet it answered success: " << foreign.body;
      }
    }
  }
  EXPECT_EQ(Contents(), before) << "a refused request wrote";
}

TEST_F(RouteAccess, ListsOfIdsAreCapped) {
  // 100,000 repeats of one id, or 1,001 ids: refused before anything is read.
  std::string repeats = "[", distinct = "[";
  // The test relies on an area's setup having named own_issue.
  const std::string own_issue = std::to_string(ids_["own_issue"]);
  for (int i = 0; i < 100000; ++i) {
    if (i > 0) repeats += ',';
    repeats += own_issue;
  }
  for (int i = 1; i <= 1001; ++i) {
    if (i > 1) distinct += ',';
    distinct += std::to_string(i);
  }
  // The first list holds a single distinct id, so the cap must count entries and not distinct ids.
  // The second is one entry over the limit of 1000.
  for (const std::string& body : {repeats + "]", distinct + "]"}) {
    ApiResponse r = Call("DELETE", "/api/v2/issues/batch/delete/" + std::to_string(own_.ID), ada_token_, body);
    EXPECT_EQ(r.msg(), "Invalid parameter:more than 1000 entries") << r.body.substr(0, 200);
  }
  // The issue was named in the refused list of repeats, so its survival shows that no part of that
  // list was carried out.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue WHERE id = " + std::to_string(ids_["own_issue"])), "1");
}

// Every handler that is bound serves a route of the table.
TEST(RouteBinding, EveryBoundHandlerNamesARouteOfTheTable) {
  std::set<std::string> table;
  for (const router::RouteRow& row : router::RouteTable()) table.emplace(row.handler);
  // The tests above start from the table and would pass over a handler bound under an id that the
  // table lacks.
  for (const std::string& id : router::BoundHandlerIds()) EXPECT_TRUE(table.contains(id)) << id;
}

}  // namespace
}  // namespace morvane::test
