// JSON form of the global dictionary and system records.
#include <gtest/gtest.h>

#include "orm/json.hpp"
#include "records/dict.hpp"
#include "records/system.hpp"

namespace morvane::test {
namespace {

using namespace morvane::model;

// Encodes records built in memory, without a database, and checks the text. Comparing a whole
// string also pins the order of the keys, while a search for a fragment pins just that part.
// Members that must stay hidden are first given a non-zero value, so a missing key cannot be
// explained by an empty member.
TEST(DictRecordJson, RuleCarriesItsLoadedTriggersAndFieldsHideTheDeleteFlag) {
  DictRule rule;
  rule.ID = 3;
  rule.Name = "close";
  rule.IsSystem = 1;
  rule.CreatedAt = 10;
  EXPECT_EQ(orm::json::Encode(rule),
            R"({"id":3,"name":"close","description":"","create_by_id":0,"modifier_id":0,"is_system":1,)"
            R"("created_at":10,"updated_at":0,"DictRuleTriggers":[]})");
  // emplace_back returns a reference into the vector, so the assignments below fill the trigger in
  // place; adding another trigger could invalidate t.
  DictRuleTrigger& t = rule.DictRuleTriggers.emplace_back();
  t.ID = 8;
  t.DictRuleID = 3;
  t.Enable = 1;
  t.TriggerEvents = "IssueAdd,IssueUpdate";
  EXPECT_EQ(orm::json::Encode(rule),
            R"({"id":3,"name":"close","description":"","create_by_id":0,"modifier_id":0,"is_system":1,)"
            R"("created_at":10,"updated_at":0,"DictRuleTriggers":[{"id":8,"dict_rule_id":3,"name":"",)"
            R"("editor":"","enable":1,"trigger_events":"IssueAdd,IssueUpdate","content":"","created_at":0,)"
            R"("updated_at":0}]})");

  DictFieldMain field;
  field.ID = 5;
  field.Name = "priority";
  field.IsDel = 1;
  field.Width = 180;
  field.TypeInfo.Type = "select";
  std::string text = orm::json::Encode(field);
  EXPECT_EQ(text.find("is_del"), std::string::npos) << text;
  // The closing braces pin type_info as the last key. default_length stays 0 because encoding
  // applies no defaults; those are filled in by an insert.
  EXPECT_NE(text.find(R"("width":180,"default_length":0,"type_info":{"id":0,"name":"","icon":"",)"
                      R"("description":"","type":"select","is_custom":0,"section":""}})"),
            std::string::npos)
      << text;

  DictStateFlowConnector edge;
  edge.ZIndex = 4;
  // The key is camel case, and the brace after the value shows that it comes last.
  EXPECT_NE(orm::json::Encode(edge).find(R"("zIndex":4)"), std::string::npos);
}

TEST(SystemRecordJson, FlagsEmbeddedStampsSecretsAndFieldNameKeys) {
  MainPlugin plugin;
  plugin.ID = 1;
  plugin.Name = "gitlab";
  plugin.Status = true;
  plugin.IconType = "text";
  plugin.DeletedAt = 99;
  std::string text = orm::json::Encode(plugin);
  EXPECT_NE(text.find(R"("status":true,)"), std::string::npos) << text;
  EXPECT_EQ(text.find("deleted_at"), std::string::npos) << text;

  MainOss oss;
  oss.ID = 2;
  oss.Type = "aliyun";
  // The three credentials are set here, yet their keys are expected below with empty values: the
  // encoder keeps the key and blanks the content. DeletedAt, in contrast, loses its key
  // altogether.
  oss.AccessKey = "AKID";
  oss.SecretKey = "very-secret";
  oss.ClientToken = "sts-token";
  oss.CreatedAt = 100;
  oss.UpdatedAt = 200;
  oss.DeletedAt = 300;
  EXPECT_EQ(orm::json::Encode(oss),
            R"({"id":2,"name":"","type":"aliyun","access_key":"","secret_key":"","bucket":"","domain":"",)"
            R"("endpoint":"","is_public_bucket":0,"is_system":0,"client_token":"","expired_at":0,"order_weight":0,)"
            R"("description":"","created_at":100,"updated_at":200})");

  MainNotifySchemeData data;
  data.Event = "IssueAdd";
  // items() exposes the list inside the wrapper, which is encoded as a plain JSON array.
  data.UserTypeArr.items() = {"assignee", "reporter"};
  data.Title = "New issue";
  EXPECT_EQ(orm::json::Encode(data),
            R"({"id":0,"tpl_id":0,"event":"IssueAdd","user_type_arr":["assignee","reporter"],"title":"New issue"})");

  MainEventType event;
  event.ID = 4;
  event.TemplateID = 12;
  event.EventType = "issue";
  // This record's keys are the member names themselves, such as TemplateID, not the snake case of
  // the other records.
  EXPECT_EQ(orm::json::Encode(event),
            R"({"ID":4,"TemplateID":12,"Name":"","Description":"","EventType":"issue"})");
}

}  // namespace
}  // namespace morvane::test
