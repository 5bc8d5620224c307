/*
 * Exercises the read routes for the global dictionaries and the rule definitions over HTTP. Rows
 * are prepared through the fixture's helpers or raw SQL. The dictionary test then calls
 * ReloadCaches, because its rows must reach the server's caches before they are read, while the
 * rule test reads its new row without a reload.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "global/database.hpp"
#include "records/ai.hpp"
#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

class DictApi : public ApiTest {};

TEST_F(DictApi, WholeDictionaryWithoutSecretsOrInactiveUsers) {
  AddUser("ada");
  model::User gone = AddUser("gone");
  // Raw SQL goes past the server, so it is the ReloadCaches below that lets the answer leave this
  // user out.
  Sql("UPDATE user SET status = 2 WHERE id = " + std::to_string(gone.ID));
  model::AiModel ai;
  ai.Name = "writer";
  ai.ApiKey = "sk-stored-key";
  ai.SecretKey = "stored-secret";
  ASSERT_FALSE(GlobalDB->Insert(ai));
  ReloadCaches();
  std::string token = SignIn("ada");

  ApiResponse all = Get("/api/v2/dict/global/", token);
  ASSERT_EQ(all.ret(), 200) << all.body;
  EXPECT_EQ(all.data().as_object().size(), 22u);
  // The raw body is searched too, which catches a secret under any field and not just under
  // api_key and secret_key.
  EXPECT_EQ(all.body.find("sk-stored-key"), std::string::npos);
  EXPECT_EQ(all.body.find("stored-secret"), std::string::npos);
  bool saw_model = false;
  for (const auto& m : all.data().at("ai_models").as_array()) {
    EXPECT_EQ(m.at("api_key"), "");
    EXPECT_EQ(m.at("secret_key"), "");
    saw_model = saw_model || m.at("name") == "writer";
  }
  EXPECT_TRUE(saw_model);
  bool saw_ada = false;
  for (const auto& u : all.data().at("users").as_array()) {
    EXPECT_EQ(u.at("status"), 1) << u;
    EXPECT_EQ(u.at("password"), "");
    EXPECT_FALSE(u.as_object().contains("jwt"));
    EXPECT_NE(u.at("username"), "gone");
    saw_ada = saw_ada || u.at("username") == "ada";
  }
  EXPECT_TRUE(saw_ada);

  // A slash inside the name makes no difference: us/ers must answer the same single users entry.
  for (const char* name : {"users", "us/ers"}) {
    ApiResponse one = Get(std::string("/api/v2/dict/global/") + name, token);
    ASSERT_EQ(one.ret(), 200) << one.body;
    ASSERT_EQ(one.data().as_object().size(), 1u) << name;
    EXPECT_EQ(one.data().at("users"), all.data().at("users"));
  }
  ApiResponse unknown = Get("/api/v2/dict/global/nothing", token);
  EXPECT_EQ(unknown.ret(), 200);
  // An unknown name is no error: ret is 200 and the name maps to null.
  EXPECT_TRUE(unknown.data().at("nothing").is_null());
  EXPECT_EQ(Get("/api/v2/dict/global/users").status, 401);
}

TEST_F(DictApi, RuleDefinitions) {
  std::string token = SignIn(kAdminName);
  ApiResponse rules = Get("/api/v2/dict/rules", token);
  ASSERT_EQ(rules.ret(), 200) << rules.body;
  ASSERT_TRUE(rules.data().is_array());
  Sql("INSERT INTO dict_rule (name, description) VALUES ('lonely', 'no triggers')");
  std::string id = Query("SELECT id FROM dict_rule WHERE name = 'lonely'");
  ApiResponse one = Get("/api/v2/dict/rule/" + id, token);
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("name"), "lonely");
  // A rule without triggers answers an empty array, not null.
  EXPECT_EQ(one.data().at("DictRuleTriggers"), boost::json::array());

  for (const char* bad : {"0", "abc"}) {
    ApiResponse r = Get(std::string("/api/v2/dict/rule/") + bad, token);
    EXPECT_EQ(r.ret(), 500) << bad;
    EXPECT_EQ(r.msg(), "Invalid parameter") << r.body;
  }
  EXPECT_EQ(Get("/api/v2/dict/rule/999999", token).ret(), 500);
}

}  // namespace
}  // namespace morvane::test
