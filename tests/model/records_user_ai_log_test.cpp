// JSON form of the user, AI and log records.
#include <gtest/gtest.h>

#include "orm/json.hpp"
#include "records/ai.hpp"
#include "records/log.hpp"
#include "records/user.hpp"

namespace morvane::test {
namespace {

using namespace morvane::model;

// Two ways of hiding a value are told apart here. The password keeps its key with an empty text,
// while the token loses its key altogether. The search for "scrypt" also makes sure that the
// digest does not turn up under some other key.
TEST(UserRecordJson, NeitherDigestNorTokenLeaveTheServer) {
  User u;
  u.ID = 1;
  u.Username = "admin";
  u.Password = "$scrypt$digest";
  u.Jwt = "eyJhbGciOiJIUzI1NiJ9.e30.sig";
  u.IsDel = 1;
  std::string text = orm::json::Encode(u);
  EXPECT_NE(text.find(R"("password":"",)"), std::string::npos) << text;
  EXPECT_EQ(text.find("jwt"), std::string::npos) << text;
  EXPECT_EQ(text.find("scrypt"), std::string::npos) << text;
  // The closing brace is part of the searched text, so is_del has to be the last key of the
  // record.
  EXPECT_NE(text.find(R"("order_weight":0,"is_del":1})"), std::string::npos) << text;
  // The server's own stores keep the digest; the token is never written at all.
  std::string cached = orm::json::Encode(u, {.secrets = true});
  // With secrets on, the digest comes back unchanged, but the token's opening characters must
  // still be missing: the option does not bring back a member that has no JSON form.
  EXPECT_NE(cached.find(R"("password":"$scrypt$digest")"), std::string::npos) << cached;
  EXPECT_EQ(cached.find("eyJ"), std::string::npos) << cached;

  // items() gives access to the list inside a JSON column, so both columns are written as real
  // JSON arrays and not as quoted text. Members left alone appear with their zero values.
  UserGanttSetting g;
  g.DisplayFields.items() = {"summary"};
  g.ColorProgressData.items() = {{{"color", "#f00"}, {"progress", "50"}}};
  EXPECT_EQ(orm::json::Encode(g),
            R"({"id":0,"user_id":0,"project_id":0,"group_by":"","range":"","range_sprint_id":0,)"
            R"("display_fields":["summary"],"color_type":"","color_progress_data":[{"color":"#f00","progress":"50"}]})");
}

// Both keys are filled, yet their texts come out empty. DeletedAt is set to 7 and has no key in
// the expected text. has_api_key stays 0 although ApiKey is set: writing does not derive it, so
// whoever fills the record must set it.
TEST(AiRecordJson, KeysAreBlankedAndAnswerFieldsAreWritten) {
  AiModel m;
  m.ID = 2;
  m.Name = "gpt";
  m.ApiKey = "sk-live";
  m.SecretKey = "sec";
  m.DeletedAt = 7;
  m.GenerateType = "text";
  m.ProviderInfo.Name = "OpenAI";
  m.ProviderInfo.Models.items() = {"gpt-4o"};
  m.IsTextModelDefault = 1;
  EXPECT_EQ(orm::json::Encode(m),
            R"({"id":2,"provider_id":0,"name":"gpt","protocol":"","base_url":"","api_key":"","secret_key":"",)"
            R"("description":"","order_weight":0,"created_at":0,"updated_at":0,"generate_type":"text",)"
            R"("provider_info":{"id":0,"name":"OpenAI","base_url":"","secret_key_required":0,"protocol":"",)"
            R"("description":"","models":["gpt-4o"],"created_at":0},"created_at_text":"",)"
            R"("is_text_model_default":1,"is_image_model_default":0,"has_api_key":0,"has_secret_key":0})");

  // Only the tail of the text is compared. The closing brace in it fixes these four keys as the
  // last ones, in this order.
  AiChatSession s;
  s.SessionID = "abc";
  s.Key = "abc";
  s.Label = "Chat";
  s.Group = "today";
  s.Timestamp = 1700000000;
  std::string text = orm::json::Encode(s);
  EXPECT_NE(text.find(R"("key":"abc","label":"Chat","group":"today","timestamp":1700000000})"), std::string::npos)
      << text;
}

// The records here mix keys taken from the field names, such as "ID", with keys given explicitly.
// DeletedAt is set on the first record so that its absence from the text shows it is hidden, not
// merely left out for being zero.
TEST(LogRecordJson, KeyOverridesFieldNameKeysAndHiddenColumns) {
  MiddleJwtBlacklist b;
  b.ID = 1;
  b.Jwt = "old";
  b.CreatedAt = 2;
  b.UpdatedAt = 3;
  b.DeletedAt = 4;
  // The ended token is a secret: only the server's own stores see it.
  EXPECT_EQ(orm::json::Encode(b), R"({"ID":1,"Jwt":"","CreatedAt":2,"UpdatedAt":3})");
  EXPECT_EQ(orm::json::Encode(b, {.secrets = true}), R"({"ID":1,"Jwt":"old","CreatedAt":2,"UpdatedAt":3})");

  // ProjectRoles and GlobalRoleID are filled but must not appear, and expire_time is written
  // although it was never set.
  PassportInvite inv;
  inv.Email = "a@b.c";
  inv.ProjectRoles = "[1,2]";
  inv.GlobalRoleID = 5;
  inv.Token = "t";
  EXPECT_EQ(orm::json::Encode(inv), R"({"id":0,"email":"a@b.c","token":"t","expire_time":0})");

  // AuthorityId is written as "rolename", a key that cannot be guessed from the field name.
  // Renaming the field must leave the key as it is.
  MiddlePolicyModel p;
  p.ID = 9;
  p.Ptype = "p";
  p.AuthorityId = "admin";
  p.Path = "/api/v2/issue";
  p.Method = "GET";
  EXPECT_EQ(orm::json::Encode(p), R"({"ID":9,"ptype":"p","rolename":"admin","path":"/api/v2/issue","method":"GET"})");

  // One record uses both styles: field names for most keys, but created_at and updated_at in snake
  // case. DeletedAt holds 12 and is not written.
  LogBase l;
  l.UId = 6;
  l.IP = "127.0.0.1";
  l.CreatedAt = 11;
  l.DeletedAt = 12;
  EXPECT_EQ(orm::json::Encode(l),
            R"({"ID":0,"CompanyID":0,"Module":"","ObjID":0,"UId":6,"UserName":"","RealName":"","Page":"",)"
            R"("PreStatus":0,"CurStatus":0,"Action":"","Remark":"","PreData":"","CurData":"","IP":"127.0.0.1",)"
            R"("created_at":11,"updated_at":0})");

  PassportEmailToken tok;
  tok.UId = 3;
  EXPECT_NE(orm::json::Encode(tok).find(R"("UId":3)"), std::string::npos);

  // Latency is signed, so -1 must be written as it is and not wrap to a large number.
  ApiMiddleOperationRecord a;
  a.ID = 1;
  a.Status = 200;
  a.Latency = -1;
  a.UserID = 2;
  EXPECT_EQ(orm::json::Encode(a),
            R"({"id":1,"ip":"","method":"","path":"","status":200,"agent":"","latency":-1,"user_id":2,)"
            R"("project_id":0,"created_at":0})");
}

}  // namespace
}  // namespace morvane::test
