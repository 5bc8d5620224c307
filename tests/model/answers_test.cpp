// Golden JSON of the answer records: embedded records flattened with the
// answer's own keys shadowing theirs, null lists apart from empty ones, the
// fixed camel-case and capital keys, and secrets never written.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <algorithm>
#include <map>
#include <type_traits>

#include "orm/json.hpp"
#include "records/response/account.hpp"
#include "records/response/ai.hpp"
#include "records/response/common.hpp"
#include "records/response/issue.hpp"
#include "records/response/project.hpp"

namespace morvane::test {
namespace {

using namespace morvane::response;
using orm::json::Encode;

// The keys of a JSON object, in order.
std::vector<std::string> Keys(const std::string& text) {
  // Boost.JSON objects keep the order of insertion, so the result follows the order of the text.
  // The parsed value needs a name of its own, because as_object refers into it and the loop would
  // not keep a temporary alive.
  std::vector<std::string> out;
  boost::json::value v = orm::json::Parse(text);
  for (const auto& kv : v.as_object()) out.emplace_back(kv.key());
  return out;
}

// Counts exact, case-sensitive matches, so "Children" and "children" are different keys; 0 means
// the key is not written.
long Count(const std::vector<std::string>& keys, const std::string& k) { return std::count(keys.begin(), keys.end(), k); }

// Both secrets hold recognisable text, so an answer that lets one through differs from what the
// tests expect.
UserFormatted Formatted() {
  UserFormatted u;
  u.ID = 7;
  u.Username = "ada";
  u.Password = "$scrypt$digest";
  u.Jwt = "eyJhbGciOiJIUzI1NiJ9.e30.sig";
  // The answer declares an AvatarForeground of its own that hides the one of the embedded user,
  // which only the qualified name reaches. The two get different values, so the JSON shows which
  // was written.
  u.model::User::AvatarForeground = "#stored";
  u.AvatarForeground = "#fff";
  u.AvatarBackground = "#07c";
  u.CreateTimeText = "2026-12-15 08:00:00";
  return u;
}

TEST(SharedAnswers, FormattedUserShadowsItsAvatarColoursAndHidesItsSecrets) {
  // The two secrets are treated differently: "password" stays as a key with an empty value, while
  // "jwt" has no key at all. The colours appear once, with the answer's values and at the answer's
  // place after the user's columns.
  UserFormatted u = Formatted();
  EXPECT_EQ(Encode(u),
            R"({"id":7,"phone":"","phone_verified":0,"username":"ada","openid":"","status":0,)"
            R"("first_name":"","last_name":"","display_name":"","email":"","email_verified":0,)"
            R"("password":"","sex":0,"birthday":"","avatar":"","avatar_type":"","tag":"","source":"",)"
            R"("ios_token":"","android_token":"","version":"","last_login_at":0,"is_system":0,)"
            R"("login_counter":0,"title":"","sign":"","language":"","created_at":0,"updated_at":0,)"
            R"("order_weight":0,"is_del":0,"create_time_text":"2026-12-15 08:00:00",)"
            R"("avatar_exist":false,"avatar_foreground":"#fff","avatar_background":"#07c",)"
            R"("global_perms":null})");
  // The list was unset before and gave null; a list that is set but empty gives []. Clients can
  // tell the two apart.
  u.GlobalPerms = std::vector<std::string>{};
  EXPECT_NE(Encode(u).find(R"("global_perms":[])"), std::string::npos);
}

TEST(SharedAnswers, DictionaryCacheMasksModelKeys) {
  Dict d;
  // Both model secrets are filled in, so their empty values in the JSON come from the encoder and
  // not from an empty record.
  model::AiModel m;
  m.ID = 3;
  m.Name = "chat";
  m.ApiKey = "sk-live-123";
  m.SecretKey = "sec-456";
  d.DictAiModels = std::vector<model::AiModel>{m};
  d.Users = std::vector<UserFormatted>{Formatted()};
  std::string text = Encode(d);
  EXPECT_EQ(text.find("sk-live"), std::string::npos) << text;
  EXPECT_EQ(text.find("sec-456"), std::string::npos) << text;
  EXPECT_EQ(text.find("scrypt"), std::string::npos) << text;
  EXPECT_EQ(text.find("jwt"), std::string::npos) << text;
  // The whole text also fixes the order of the lists and null for those not set. "has_api_key" is
  // 0 although a key was given: encoding writes that field as it stands and does not derive it.
  EXPECT_EQ(text,
            R"({"plugins":null,"orgs":null,"projects":null,"users":[{"id":7,"phone":"",)"
            R"("phone_verified":0,"username":"ada","openid":"","status":0,"first_name":"",)"
            R"("last_name":"","display_name":"","email":"","email_verified":0,"password":"","sex":0,)"
            R"("birthday":"","avatar":"","avatar_type":"","tag":"","source":"","ios_token":"",)"
            R"("android_token":"","version":"","last_login_at":0,"is_system":0,"login_counter":0,)"
            R"("title":"","sign":"","language":"","created_at":0,"updated_at":0,"order_weight":0,)"
            R"("is_del":0,"create_time_text":"2026-12-15 08:00:00","avatar_exist":false,)"
            R"("avatar_foreground":"#fff","avatar_background":"#07c","global_perms":null}],)"
            R"("fields":null,"field_types":null,"description_templates":null,)"
            R"("project_progress_descriptions":null,"complexs":null,"priority":null,"resolves":null,)"
            R"("statuses":null,"types":null,"layouts":null,"tabs":null,"project_templates":null,)"
            R"("project_template_display_category":null,"widgets":null,"global_perms":null,)"
            R"("global_perm_roles":null,"project_permissions":null,"ai_models":[{"id":3,)"
            R"("provider_id":0,"name":"chat","protocol":"","base_url":"","api_key":"","secret_key":"",)"
            R"("description":"","order_weight":0,"created_at":0,"updated_at":0,"generate_type":"",)"
            R"("provider_info":{"id":0,"name":"","base_url":"","secret_key_required":0,"protocol":"",)"
            R"("description":"","models":null,"created_at":0},"created_at_text":"",)"
            R"("is_text_model_default":0,"is_image_model_default":0,"has_api_key":0,"has_secret_key":0}]})");
}

// The answer DictFieldMain embeds the persistent record of the same name; the
// in-memory maps are keyed by id and write nothing.
TEST(SharedAnswers, SameNamedAnswerEmbedsThePersistentRecordAndMapsStayInMemory) {
  // These are checked when the test is compiled. The namespaces are written out because both have
  // a DictFieldMain, and the answer has to derive from the stored one to flatten its fields.
  static_assert(std::is_base_of_v<model::DictFieldMain, response::DictFieldMain>);
  static_assert(std::is_same_v<decltype(DictMap::Users), std::map<std::uint64_t, UserFormatted>>);
  static_assert(std::is_same_v<decltype(DictMap::GlobalPerms), std::map<std::uint64_t, std::string>>);
  response::DictFieldMain f;
  f.ID = 5;
  f.OptionsObj = boost::json::array{"a", "b"};
  std::string text = Encode(f);
  auto keys = Keys(text);
  EXPECT_EQ(keys.front(), "id") << text;
  const auto& stored = model::DictFieldMain::Meta().fields;
  // The expected number is counted from the record's description instead of written down, so a new
  // stored column does not break the test. Fields with an empty JSON name are not written, and the
  // answer adds three keys of its own.
  auto with_key = std::count_if(stored.begin(), stored.end(), [](const auto& x) { return !x.json.empty(); });
  EXPECT_EQ(static_cast<long>(keys.size()), with_key + 3) << text;
  // The closing brace belongs to the searched text, which puts the three added keys at the very
  // end, after the stored ones.
  EXPECT_NE(text.find(R"("options_obj":["a","b"],"convert_default_value":null,"field_type":null})"),
            std::string::npos)
      << text;

  ProjectDictMap m;
  // The map gets an entry so that "{}" means a filled map was left out, not that there was nothing
  // to write.
  m.Members[7] = Formatted();
  EXPECT_EQ(Encode(m), "{}");
  // The reason for the empty object: the fields are described, but without a JSON name.
  for (const auto& field : ProjectDictMap::Meta().fields) EXPECT_TRUE(field.json.empty()) << field.name;
}

// An answer embedding a table record reads that record's columns: the embedded
// fields keep their column types and associations, named in their own namespace.
TEST(SharedAnswers, EmbeddedColumnsKeepTheirTypesAndAssociations) {
  // Looks a field up by name and gives a pointer into the description's own list, not to a copy,
  // or null when the name is unknown. The callers assert on null before they use it.
  auto find = [](const orm::RecordMeta& meta, std::string_view name) -> const orm::FieldMeta* {
    for (const auto& f : meta.fields)
      if (f.name == name) return &f;
    return nullptr;
  };
  const orm::FieldMeta* labels = find(IssueInfo::Meta(), "LabelIdArr");
  ASSERT_NE(labels, nullptr);
  // LabelIdArr comes from the embedded record. It must still be a column with its codec, and be
  // marked as embedded, or reading the answer from the table would lose the list.
  EXPECT_EQ(labels->type, orm::Type::kColumn);
  EXPECT_NE(labels->codec, nullptr);
  EXPECT_TRUE(labels->IsColumn() && labels->Has(orm::kFromEmbed));
  const orm::FieldMeta* roles = find(ProjectMainBasicResponse::Meta(), "ProjectRoles");
  ASSERT_NE(roles, nullptr);
  ASSERT_TRUE(roles->Has(orm::kAssociation));
  // The addresses are compared, so the association has to lead to the very description that Meta()
  // returns for the role record.
  EXPECT_EQ(roles->child(), &model::ProjectRole::Meta());
  // The counterpart: a text that exists for the answer only and must not be taken for a column.
  const orm::FieldMeta* text = find(IssueInfo::Meta(), "CreatedAtText");
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->IsColumn());
}

TEST(AiAnswers, ImageQueryKeysAndLeftOutEmptyFields) {
  AliWxQuery q;
  q.Code = "";
  q.RequestId = "r1";
  q.Output.TaskId = "t1";
  // The member name is no guide to the key here: OrigPrompt is written as "TOTAL", so its 2
  // appears under that name in the result below.
  q.Output.Results = std::vector<AliWxQueryResults>{{.OrigPrompt = 2, .ActualPrompt = 1, .Url = "https://img/1.png"}};
  q.Output.TaskMetrics = {.TOTAL = 2, .SUCCEEDED = 1, .FAILED = 1};
  q.Usage.ImageCount = 1;
  EXPECT_EQ(Encode(q),
            R"({"code":"","message":"","output":{"task_status":"","task_id":"t1","submit_time":"",)"
            R"("scheduled_time":"","end_time":"","results":[{"TOTAL":2,"actual_prompt":1,)"
            R"("url":"https://img/1.png"}],"task_metrics":{"TOTAL":2,"SUCCEEDED":1,"FAILED":1},)"
            R"("code":"","message":""},"request_id":"r1","usage":{"image_count":1}})");

  // "documents" and "question" are left out while empty, but a zero number or a false flag is
  // still written.
  AskResponse a;
  a.Answer = "yes";
  EXPECT_EQ(Encode(a),
            R"({"answer":"yes","used_documents":false,"confidence":0,"reason":"",)"
            R"("processing_time_ms":0,"document_count":0,"timestamp":0,"success":false})");
  // Once filled, both keys appear at their own places, between "document_count" and "timestamp",
  // and not at the end.
  a.Documents = {{.Source = "doc", .Content = "text", .Similarity = 0.5}};
  a.Question = "why";
  EXPECT_EQ(Encode(a),
            R"({"answer":"yes","used_documents":false,"confidence":0,"reason":"",)"
            R"("processing_time_ms":0,"document_count":0,"documents":[{"source":"doc","content":"text",)"
            R"("similarity":0.5}],"question":"why","timestamp":0,"success":false})");
}

TEST(IssueAnswers, PagedListsAndGroupsKeepTheirKeys) {
  Comments c;
  c.Total = 0;
  c.Page = 1;
  c.PageSize = 20;
  // An unset list is null and an empty one [], with the same total of 0. The page size is in camel
  // case, unlike most keys of the answers.
  EXPECT_EQ(Encode(c), R"({"list":null,"total":0,"page":1,"pageSize":20})");
  c.List = std::vector<CommentInfo>{};
  EXPECT_EQ(Encode(c), R"({"list":[],"total":0,"page":1,"pageSize":20})");

  IssueGroup g;
  g.Type = "sprint";
  g.ID = "4";
  g.Children = std::vector<IssueInfo>{};
  std::string text = Encode(g);
  // The capital letter is part of the format, so both spellings are counted: one must be there and
  // the other must not.
  auto keys = Keys(text);
  EXPECT_EQ(Count(keys, "Children"), 1) << text;
  EXPECT_EQ(Count(keys, "children"), 0) << text;
  EXPECT_NE(text.find(R"("Children":[])"), std::string::npos) << text;

  IssueInfo info;
  // Nested records and lists differ when nothing was loaded: "master_info" is still written as an
  // object, while the list of assistants is null.
  info.Key = "MV-1";
  text = Encode(info);
  EXPECT_NE(text.find(R"("master_info":{)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("assistants_user_arr_info":null)"), std::string::npos) << text;
}

TEST(ProjectAnswers, CamelKeysAndShadowedCounts) {
  EXPECT_EQ(Encode(ProjectDelayIssue{.XField = "late", .YField = 3, .ColorField = 1}),
            R"({"xField":"late","yField":3,"colorField":1})");
  // Both ends of the connector are unset and come out as null, and only "zIndex" is in camel case.
  StatusFlowConnector e;
  e.ID = "e1";
  e.ZIndex = 2;
  EXPECT_EQ(Encode(e), R"({"id":"e1","source":null,"source_status_key":"","target":null,"zIndex":2})");
  StatusFlowNode n;
  // Position and ZIndex are given values that do not show up in the JSON. The "x" written is the
  // node's own field and stays 0 although Position holds an x of 1. Ports is set but empty and
  // gives {}, while the unset attributes give null.
  n.ID = "n1";
  n.ZIndex = 5;
  n.Position = {{"x", boost::json::value(1)}};
  n.Ports = std::map<std::string, boost::json::value>{};
  EXPECT_EQ(Encode(n),
            R"({"id":"n1","status":{"id":0,"name":"","key":"","description":"","is_system":0,)"
            R"("is_un_done":0,"is_done":0,"color":"","bg_color":"","border_color":"","order_weight":0},)"
            R"("status_key":"","label":"","shape":"","x":0,"y":0,"width":0,"height":0,"attrs":null,)"
            R"("ports":{}})");
  GanttTask t;
  t.ParentId = 9;
  EXPECT_NE(Encode(t).find(R"("parentId":9)"), std::string::npos);

  ProjectInfoResponse p;
  // The embedded project has a Count of its own, reached by its qualified name. With 10 there and
  // 12 in the answer, the expected 12 shows that the outer value wins.
  p.model::Project::Count = 10;
  p.Count = 12;
  p.DoneCount = 4;
  std::string text = Encode(p);
  auto keys = Keys(text);
  EXPECT_EQ(Count(keys, "count"), 1) << text;
  EXPECT_EQ(Count(keys, "done_count"), 1) << text;
  EXPECT_NE(text.find(R"("count":12)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("done_count":4)"), std::string::npos) << text;

  IssueFormItem2 item;
  // The same shadowing for another record: 1 in the stored field, 30 in the answer, and 30 is what
  // must be written.
  item.model::DictFieldMain::OrderWeight = 1;
  item.OrderWeight = 30;
  text = Encode(item);
  keys = Keys(text);
  EXPECT_EQ(Count(keys, "order_weight"), 1) << text;
  EXPECT_NE(text.find(R"("order_weight":30)"), std::string::npos) << text;

  ProjectTemplateRuleResponse r;
  r.Selected = true;
  // Key order and the capital in "Rule" are both fixed by this comparison.
  EXPECT_EQ(Keys(Encode(r)), (std::vector<std::string>{"selected", "Rule", "rule_triggers"}));
}

TEST(AccountAnswers, NoPasswordsAndNestedSystemInformation) {
  // Here the password has no key in the answer, in contrast to the user and storage records, where
  // the key of the secret stays with an empty value.
  RedisConfig rc{.EnableCache = 1, .RedisAddr = "127.0.0.1:6379", .RedisPassword = "hunter2", .RedisDB = 2};
  EXPECT_EQ(Encode(rc), R"({"enable_cache":1,"redis_addr":"127.0.0.1:6379","redis_db":2})");

  SystemInfo s;
  // One value in each of two nested records shows that they are written as objects of their own
  // and not flattened. DBType goes under the key "type".
  s.ProgramInfo.Port = 8080;
  s.DBInfo.DBType = "mysql";
  EXPECT_EQ(Encode(s),
            R"({"cpu_used_percent":0,"mem_total":0,"mem_used":0,"mem_used_percent":0,"disk_total":0,)"
            R"("disk_used":0,"disk_used_percent":0,"program_info":{"version":"","actual_version":"",)"
            R"("domain":"","base_url":"","port":8080,"ws_port":0,"work_path":"","program_disk_used":"",)"
            R"("time_zone":"","upload_limit":"","attachment_disk_used":""},)"
            R"("host_info":{"operating_system":"","host_name":"","system_time":"","system_user":""},)"
            R"("db_info":{"type":"mysql","version":"","path":"","db_name":"","user":""}})");

  OssInfo o;
  // The secret is given and still comes out empty, and "has_secret_key" stays 0 because encoding
  // does not set it from the secret.
  o.SecretKey = "oss-secret";
  o.DocumentIsUsing = 1;
  EXPECT_EQ(Encode(o),
            R"({"id":0,"name":"","type":"","access_key":"","secret_key":"","bucket":"","domain":"",)"
            R"("endpoint":"","is_public_bucket":0,"is_system":0,"client_token":"","expired_at":0,)"
            R"("order_weight":0,"description":"","created_at":0,"updated_at":0,"document_is_using":1,)"
            R"("attachment_is_using":0,"has_access_key":0,"has_secret_key":0})");

  // The upload's fields come first, with "thumbUrl" in camel case, and the wrapper's message last.
  // An attachment that was not filled in is written in full with zero and empty values, not as
  // null.
  WrapAntdUpload w;
  w.Msg = "too large";
  EXPECT_EQ(Encode(w),
            R"({"percent":0,"uid":"","status":"","name":"","url":"","thumbUrl":"","attachment":{"id":0,)"
            R"("source":"","module":"","uuid":"","project_id":0,"issue_id":0,"tmp_issue_id":"",)"
            R"("mime_type":"","origin_name":"","file_name":"","relate_path":"","url":"",)"
            R"("url_expired_at":0,"file_size":0,"user_id":0,"file_ext":"","context_type":"",)"
            R"("created_at":0,"updated_at":0},"msg":"too large"})");
}

}  // namespace
}  // namespace morvane::test
