// Binding of the request records of reports and documents, accounts, global
// dictionaries, administration and project templates: the keys that differ from
// the field names, the rules checked at binding or at validation, lists that
// keep absent apart from [], values of any JSON type, and the key filter of the
// PATCH routes. One table per group of records.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <string>

#include "model/binding/records.hpp"
#include "static_requests.hpp"
#include "records/request/account.hpp"
#include "records/request/admin.hpp"
#include "records/request/dict.hpp"
#include "records/request/report.hpp"
#include "records/request/template.hpp"

using namespace morvane::binding;
namespace req = morvane::model::request;
namespace json = boost::json;
using morvane::test::JsonRequest;
using morvane::test::FormRequest;
using morvane::test::QueryRequest;

namespace {

// Selects the binder under test. The cases below give kBody JSON bodies, some of them on a GET
// request, and kQuery query strings, while kEngine gets forms, JSON bodies and query strings
// alike.
enum class Way { kBody, kEngine, kQuery };

// Binds a fresh record; "error: <text>" when binding fails, else what `show` makes of it.
template <class T, class Show>
std::string Bind(Way way, const StaticRequest& request, Show show) {
  // A new record for each call, so a key missing from the request shows the member's initial value
  // and never something left by an earlier case.
  T record;
  // All three binders return an error text, and an empty one means the record is bound. The cases
  // rely on that to tell a rule checked at binding, which ends here, from one checked at
  // validation.
  std::string error = way == Way::kBody     ? BindBodyInto(request, record)
                      : way == Way::kEngine ? BindEngineInto(request, record)
                                            : BindQueryInto(request, record);
  // The prefix is what Check looks for. Since show is not called after a failure, it may assume a
  // bound record, though optional members can still be unset.
  if (!error.empty()) return "error: " + error;
  return show(record);
}

// The keys that the validation step refuses, joined by commas; "valid" when it passes.
template <class T>
std::string Refused(const T& record) {
  // An answer without a value means that validation passed. Otherwise its data is an object with
  // one entry per refused key, named by the request key (uuid_arr) and not by the field (UuidArr).
  auto answer = ValidationAnswerFor(record, morvane::response::Translator("en", nullptr));
  if (!answer) return "valid";
  std::string keys;
  // A boost::json object iterates in insertion order, so the joined text shows the order in which
  // validation added the keys. The cases compare it whole: "project_id,uuid_arr" would not match
  // the same keys turned round.
  for (const auto& kv : answer.data()->as_object()) keys += (keys.empty() ? "" : ",") + std::string(kv.key());
  return keys;
}

// Binds the JSON body, then validates.
template <class T>
std::string BodyThenValidate(const std::string& body) {
  // Both steps share one result. A body that does not bind gives "error: ...", one that binds but
  // breaks a rule gives the refused keys, and one that passes gives "valid", so a case cannot pass
  // because the wrong step refused it.
  return Bind<T>(Way::kBody, JsonRequest(body), [](const T& r) { return Refused(r); });
}

// The PATCH key filter of a record over a JSON body.
template <class T>
std::string Kept(const std::string& body) {
  // The kept values are serialized and not bound, so a case sees them with their JSON types: a
  // layout posted as 2 stays a number. The comparison is on text, which makes the order of the
  // keys count as well.
  PostMap kept = PostedKeysOf<T>(JsonRequest(body, "PATCH"));
  return kept.ok() ? json::serialize(kept.values) : "error: " + kept.error;
}

// Shows an absent list as "null" and an empty one as "[]", the difference many cases are about.
// Elements are put in without quotes, so the texts "1" and "2" show as [1,2]. The comma is added
// once out is longer than its opening bracket.
std::string Text(const std::optional<std::vector<std::string>>& list) {
  if (!list) return "null";
  std::string out = "[";
  for (const auto& s : *list) out += (out.size() > 1 ? "," : "") + s;
  return out + "]";
}

// One row of a table. got is computed while the table is being built, so every binding of a table
// has run before Check compares the first row.
struct Case {
  const char* what;
  std::string got;
  std::string expect;  // an expectation that starts with "error: " matches the start of the error text
};

// Uses EXPECT and not ASSERT, so one wrong row does not hide the rows after it. The label in what
// tells which row failed.
void Check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // rfind with position 0 can match only at the start, so an expected text that merely contains
    // "error: " further on is still compared whole.
    if (c.expect.rfind("error: ", 0) == 0) {
      // got is cut to the length of the expected text. The bare expectation "error: " therefore
      // accepts any failure, while a longer one pins the record and field: "bound" cut to 7
      // characters is still "bound" and does not match. The full text goes into the message
      // because the comparison shows only the cut one.
      EXPECT_EQ(c.got.substr(0, c.expect.size()), c.expect) << c.what << ": " << c.got;
    } else {
      EXPECT_EQ(c.got, c.expect) << c.what;
    }
  }
}

}  // namespace

// Covers all three binders and the key filter. The chart cases show that the same record is named
// differently by a form and by JSON: the form gives both datasource_sample_data=x and
// DatasourceSampleData=y, and y is the one taken.
TEST(RequestPayloadsMore, ReportsAndDocuments) {
  // The separators make empty members visible: a chart with only a name and sample data shows as
  // "c||x|", where the second and fourth places are empty.
  auto chart = [](const req::ProjectChartAdd& r) {
    return r.Name + "|" + r.DatasourceType + "|" + r.DatasourceSampleData + "|" + r.DatasourceApi;
  };
  // Adds the refused keys after the last separator. For project_id=x the number does not parse,
  // yet binding succeeds with 0, and it is validation that refuses it: "0", five separators with
  // nothing between them, then "project_id".
  auto document_query = [](const req::DocumentQuery& r) {
    return std::to_string(r.ProjectID) + "|" + r.DirUuid + "|" + r.Keyword + "|" + r.OrderBy + "|" + r.Sort + "|" +
           Refused(r);
  };
  // Shows the list and the validation result side by side. With {"uuid_arr":null} the list is
  // "null" and both project_id and uuid_arr are refused, whereas [] is a given list and passes.
  auto uuids = [](const req::DocumentBatchDelete& r) { return Text(r.UuidArr) + " " + Refused(r); };
  Check({
      // The three data fields of a chart have no form key: a form names them by their field names.
      {"chart form by field names",
       Bind<req::ProjectChartAdd>(Way::kEngine,
                                  FormRequest("name=c&datasource_type=db&datasource_sample_data=x&DatasourceSampleData=y"
                                       "&DatasourceApi=http%3A%2F%2Fh"),
                                  chart),
       "c|db|y|http://h"},
      {"chart JSON by keys",
       Bind<req::ProjectChartAdd>(Way::kEngine, JsonRequest(R"({"name":"c","datasource_sample_data":"x"})"), chart), "c||x|"},
      // A new report's layout is text; the change takes it as a number, unchecked by the key filter.
      {"report layout as text",
       Bind<req::ProjectReportAdd>(Way::kEngine, JsonRequest(R"({"name":"r","project_id":1,"layout":"2"})"),
                                   [](const req::ProjectReportAdd& r) { return r.Layout + " " + Refused(r); }),
       "2 valid"},
      {"report layout as a number",
       Bind<req::ProjectReportAdd>(Way::kEngine, JsonRequest(R"({"layout":2})"), [](const auto&) { return "bound"; }),
       "error: "},
      {"report change keeps its keys",
       Kept<req::ProjectReportUpdate>(R"({"layout":2,"project_id":3,"background_image":"b","id":1})"),
       R"({"layout":2,"background_image":"b"})"},
      {"document change keeps uuid, name and content",
       Kept<req::DocumentUpdate>(R"({"uuid":"u","name":"n","dir_uuid":"d","content":""})"),
       R"({"uuid":"u","name":"n","content":""})"},
      {"category change", Kept<req::ProjectDocumentCategoryUpdate>(R"({"value":["md"],"is_display":1,"project_id":2})"),
       R"({"value":["md"],"is_display":1})"},
      // A list required at validation: [] passes, absent and null fail.
      {"delete with []", Bind<req::DocumentBatchDelete>(Way::kEngine, JsonRequest(R"({"project_id":1,"uuid_arr":[]})"), uuids),
       "[] valid"},
      {"delete without the list", Bind<req::DocumentBatchDelete>(Way::kEngine, JsonRequest(R"({"project_id":1})"), uuids),
       "null uuid_arr"},
      {"delete with null", Bind<req::DocumentBatchDelete>(Way::kEngine, JsonRequest(R"({"uuid_arr":null})"), uuids),
       "null project_id,uuid_arr"},
      {"document list query",
       Bind<req::DocumentQuery>(Way::kQuery, QueryRequest("project_id=5&dir_uuid=u&keyword=k&order_by=name&sort=asc"),
                                document_query),
       "5|u|k|name|asc|valid"},
      {"document list without a project", Bind<req::DocumentQuery>(Way::kQuery, QueryRequest("project_id=x"), document_query),
       "0|||||project_id"},
      {"day statistic query",
       Bind<req::ProjectDayStat>(Way::kQuery, QueryRequest("project_id=4&start_date_time=2026-01-01&due_date_time=2026-01-31"),
                                 [](const req::ProjectDayStat& r) {
                                   // Both dates are plain texts in the record and come out just as
                                   // they stood in the query.
                                   return std::to_string(r.ProjectID) + " " + r.StartDateTime + " " + r.DueDateTime;
                                 }),
       "4 2026-01-01 2026-01-31"},
      {"category extensions",
       Bind<req::ProjectDocumentCategoryAdd>(
           Way::kEngine, JsonRequest(R"({"name":"docs","project_id":1,"value":["md","txt"],"is_display":-1})"),
           [](const req::ProjectDocumentCategoryAdd& r) {
             // The value -1 for is_display is accepted, as the field is signed. The one key
             // refused in this case is the missing icon.
             return Text(r.Value) + " " + std::to_string(r.IsDisplay) + " " + Refused(r);
           }),
       "[md,txt] -1 icon"},
      {"preview statement", BodyThenValidate<req::ProjectDatasourceQuerySql>(R"({"project_id":1,"args":"[]"})"), "sql"},
  });
}

// Several records here look alike but fail at different steps: invitation addresses are refused
// while binding, sign-in and registration keys only at validation. A rule moved from one step to
// the other changes the result from "error: ..." to a list of keys, or back.
TEST(RequestPayloadsMore, Accounts) {
  auto password = [](const req::ChangePassword& r) { return r.Username + "|" + r.Password + "|" + r.NewPassword; };
  // ProjectRoles is a text that itself holds JSON. Binding removes the escapes of the outer string
  // and goes no further, so the inner list is compared as text.
  auto invite = [](const req::InviteForm& r) { return Text(r.EmailArr) + " " + r.ProjectRoles; };
  // Numbers that were not sent show as 0 and texts as nothing: the body with page 3, read -1 and
  // sort created_at gives "3|0||created_at|-1".
  auto messages = [](const req::UserMessageQuery& r) {
    return std::to_string(r.Page) + "|" + std::to_string(r.PageSize) + "|" + r.Order + "|" + r.Sort + "|" +
           std::to_string(r.Read);
  };
  // Each column is optional, so an absent one must be told from an empty one. First shows its
  // number of ids, the others only whether they are present. For {"first":[3,1,2],"second":[]} the
  // result is "3 [] null layout": third may be missing, layout may not.
  auto widgets = [](const req::UserPutWidgets& r) {
    return (r.First ? std::to_string(r.First->size()) : "null") + " " + (r.Second ? "[]" : "null") + " " +
           (r.Third ? "[]" : "null") + " " + Refused(r);
  };
  Check({
      // The new password's key is camel case; the snake-case key is not read.
      {"new password key",
       Bind<req::ChangePassword>(
           Way::kBody, JsonRequest(R"({"username":"u","password":"p","newPassword":"n","new_password":"x"})"), password),
       "u|p|n"},
      {"new password in snake case", Bind<req::ChangePassword>(Way::kBody, JsonRequest(R"({"new_password":"x"})"), password),
       "||"},
      // The invitation's addresses are required at binding: [] passes, absent fails before validation.
      {"invite with []",
       Bind<req::InviteForm>(Way::kBody, JsonRequest(R"({"email_arr":[],"project_roles":"[{\"project_id\":1}]"})"), invite),
       R"([] [{"project_id":1}])"},
      {"invite without addresses", Bind<req::InviteForm>(Way::kBody, JsonRequest(R"({"global_role_id":1})"), invite),
       "error: Key: 'InviteForm.EmailArr'"},
      {"invite addresses are texts", Bind<req::InviteForm>(Way::kBody, JsonRequest(R"({"email_arr":[1]})"), invite),
       "error: "},
      // The message list reads the embedded paging and order keys from the query and from a body.
      {"messages from the query",
       Bind<req::UserMessageQuery>(Way::kEngine, QueryRequest("page=2&page_size=10&order=asc&sort=id&read=1"), messages),
       "2|10|asc|id|1"},
      {"messages from a body",
       Bind<req::UserMessageQuery>(Way::kBody, JsonRequest(R"({"page":3,"read":-1,"sort":"created_at"})", "GET"), messages),
       "3|0||created_at|-1"},
      {"profile change keeps only profile keys",
       Kept<req::Profile>(R"({"first_name":"a","sex":1,"password":"x","username":"u","sign":"s"})"),
       R"({"first_name":"a","sex":1,"sign":"s"})"},
      {"storage change keeps its keys",
       Kept<req::Oss>(R"({"type":"local","secret_key":"k","id":3,"is_public_bucket":1})"),
       R"({"type":"local","secret_key":"k","is_public_bucket":1})"},
      {"widget columns", Bind<req::UserPutWidgets>(Way::kBody, JsonRequest(R"({"first":[3,1,2],"second":[]})"), widgets),
       "3 [] null layout"},
      {"widget column ids are unsigned", Bind<req::UserPutWidgets>(Way::kBody, JsonRequest(R"({"first":[-1]})"), widgets),
       "error: "},
      {"sign-in needs a name and a password", BodyThenValidate<req::Login>(R"({"captcha":"c"})"), "username,password"},
      {"registration", BodyThenValidate<req::Register>(R"({"username":"u","password":"p","email":"e"})"),
       "display_name"},
      {"organisation", BodyThenValidate<req::Org>(R"({"path":"p","icon_background":"#fff"})"), "name"},
      {"message to a user", BodyThenValidate<req::UserPutMessage>(R"({"receiver_user_id":2,"title":"t"})"), "valid"},
      {"dashboard", BodyThenValidate<req::UserDashboard>(R"({"layout":"col2","is_index":1})"), "name"},
  });
}

// The key length is tested on both sides of its limit, with one-byte and with three-byte
// characters, followed by members that hold nested records or any JSON value.
TEST(RequestPayloadsMore, GlobalDictionaries) {
  auto key = [](const req::DictIssueTypeStruct& r) { return r.Key; };
  // Exactly the longest key allowed. The case for 33 puts one more k in front of it inside the
  // JSON text, so the two bodies differ by a single character.
  const std::string k32(32, 'k');
  std::string wide32;
  // Each turn adds one character of three UTF-8 bytes, giving 32 characters in 96 bytes. A check
  // that counted bytes would refuse this key, and the case that adds one more character shows that
  // the limit still holds for such text.
  for (int i = 0; i < 32; ++i) wide32 += "\xe7\x8a\xb6";
  auto flow = [](const req::SaveDictStateFlow& r) {
    // Both lists are optional and have to be tested before they are dereferenced. An empty body
    // binds without error and ends here.
    if (!r.Cells || !r.Edges) return std::string("no lists");
    // at(0) throws on an empty list, so a case that uses this function has to give at least one
    // cell and one edge, or no list at all.
    const auto& cell = r.Cells->at(0);
    const auto& edge = r.Edges->at(0);
    // Puts the cell before the bar and the edge after it. The drawing below gives 7, its data,
    // -5,9 and 2, then 7right>8 and 3. The position may be negative, and the data is kept as the
    // JSON it was sent as.
    return std::to_string(cell.ID) + " " + json::serialize(cell.Data) + " " + std::to_string(cell.Position.X) + "," +
           std::to_string(cell.Position.Y) + " " + std::to_string(cell.ZIndex) + " | " +
           std::to_string(edge.Source.CellID) + edge.Source.Port + ">" + std::to_string(edge.Target.CellID) + " " +
           std::to_string(edge.ZIndex);
  };
  // Serializing keeps the JSON type visible: 3 stays a number and an object stays an object. When
  // the key is absent the member is a JSON null, so the result is "null".
  auto default_value = [](const req::DictIssueFieldStruct& r) { return json::serialize(r.DefaultValue); };
  Check({
      // A key has 1 to 32 characters, checked whenever the record is bound.
      {"key of 32", Bind<req::DictIssueTypeStruct>(Way::kBody, JsonRequest(R"({"name":"n","key":")" + k32 + "\"}"), key), k32},
      {"key of 33", Bind<req::DictIssueTypeStruct>(Way::kBody, JsonRequest(R"({"name":"n","key":"k)" + k32 + "\"}"), key),
       "error: Key: 'DictIssueTypeStruct.Key' Error:Field validation for 'Key' failed on the 'max' tag"},
      {"empty key", Bind<req::DictIssueTypeStruct>(Way::kBody, JsonRequest(R"({"name":"n","key":""})"), key),
       "error: Key: 'DictIssueTypeStruct.Key' Error:Field validation for 'Key' failed on the 'required' tag"},
      // The length counts characters, not bytes.
      {"32 characters of 3 bytes",
       Bind<req::DictIssueStatusStruct>(Way::kBody, JsonRequest(R"({"name":"n","key":")" + wide32 + "\"}"),
                                        [](const auto& r) { return std::to_string(r.Key.size()); }),
       "96"},
      {"33 characters of 3 bytes",
       Bind<req::DictIssueStatusStruct>(Way::kBody, JsonRequest(R"({"name":"n","key":")" + wide32 + "\xe7\x8a\xb6\"}"),
                                        [](const auto& r) { return std::to_string(r.Key.size()); }),
       "error: Key: 'DictIssueStatusStruct.Key' Error:Field validation for 'Key' failed on the 'max' tag"},
      {"priority without a name",
       Bind<req::DictIssuePriorityStruct>(Way::kBody, JsonRequest(R"({"key":"p"})"), [](const auto&) { return "bound"; }),
       "error: Key: 'DictIssuePriorityStruct.Name'"},
      // The change records leave the key out; the creation record keeps it.
      {"type change drops the key", Kept<req::DictIssueTypeUpdateStruct>(R"({"name":"n","key":"k","icon":"i"})"),
       R"({"name":"n","icon":"i"})"},
      {"type creation keeps the key", Kept<req::DictIssueTypeStruct>(R"({"name":"n","key":"k","form_desc_tpl_id":2})"),
       R"({"name":"n","key":"k","form_desc_tpl_id":2})"},
      {"status flow drawing",
       Bind<req::SaveDictStateFlow>(
           Way::kBody,
           JsonRequest(R"({"cells":[{"id":7,"data":{"key":"open","name":"Open"},"position":{"x":-5,"y":9},"zIndex":2}],
                    "edges":[{"id":1,"source":{"cell":7,"port":"right"},"target":{"cell":8},"zIndex":3}]})"),
           flow),
       R"(7 {"key":"open","name":"Open"} -5,9 2 | 7right>8 3)"},
      {"status flow without lists", Bind<req::SaveDictStateFlow>(Way::kBody, JsonRequest("{}"), flow), "no lists"},
      {"default value number",
       Bind<req::DictIssueFieldStruct>(Way::kBody, JsonRequest(R"({"title":"t","default_value":3})"), default_value), "3"},
      {"default value object",
       Bind<req::DictIssueFieldStruct>(Way::kBody, JsonRequest(R"({"title":"t","default_value":{"a":[1]}})"), default_value),
       R"({"a":[1]})"},
      {"default value absent", Bind<req::DictIssueFieldStruct>(Way::kBody, JsonRequest(R"({"title":"t"})"), default_value),
       "null"},
      {"form tab needs its form",
       Bind<req::IssueFormUiTab>(Way::kBody, JsonRequest(R"({"name":"n","issue_type_key":"bug"})"),
                                 [](const auto&) { return "bound"; }),
       "error: Key: 'IssueFormUiTab.UiType'"},
  });

  // The handler decodes a form field itself: its binding rules are not applied.
  req::IssueFormUiItem2 item;
  // DecodeInto also returns an error text, empty on success. The missing field id is no error here
  // and leaves FieldID at 0.
  EXPECT_EQ(DecodeInto(R"({"required":1})", item), "");
  EXPECT_EQ(item.FieldID, 0u);
  EXPECT_EQ(item.Required, 1);
  // 256 is one more than an unsigned byte can hold. It must be refused, not wrapped to 0, which
  // would read as "not required".
  EXPECT_NE(DecodeInto(R"({"required":256})", item), "");
}

// Most rows check a rule at binding, so the expected text names the record and the field, not the
// request key. The rows that end in validation or go through the key filter are told apart by the
// helper they call.
TEST(RequestPayloadsMore, Administration) {
  auto company = [](const req::SettingCompany& r) {
    return r.CompanyName + "|" + r.CompanySize + "|" + r.LinkMan + "|" + r.ContactPhone;
  };
  // The value is shown as JSON, so the text "v" keeps its quotes and cannot be mistaken for
  // another type. An empty list passes the required rule and shows as k=[].
  auto setting = [](const req::SettingItemUpdate& r) { return r.Key + "=" + json::serialize(r.Value); };
  // Recipients are checked for presence, not number: [] binds and shows as "[] s", while leaving
  // the key out is refused.
  auto mail = [](const req::MailSend& r) { return Text(r.EmailArr) + " " + r.Subject; };
  // A query number that does not parse leaves 0 and raises no error: is_repeat=x gives the third
  // place of "1|2|0|30|3|desc". Page and Order come from the paging keys of the same query.
  auto autoruns = [](const req::AutorunQuery& r) {
    return std::to_string(r.Enable) + "|" + std::to_string(r.Schedule) + "|" + std::to_string(r.IsRepeat) + "|" +
           std::to_string(r.Timeout) + "|" + std::to_string(r.Page) + "|" + r.Order;
  };
  auto roles = [](const req::SystemAddUser& r) {
    std::string out = r.Username + ":";
    // The role list is optional and must be tested before the loop dereferences it. Without a list
    // the text simply has no pairs after the colon.
    if (r.ProjectRoles)
      for (const auto& pr : *r.ProjectRoles)
        out += " " + std::to_string(pr.ProjectId) + "/" + std::to_string(pr.RoleId);
    // Project and role are joined by a slash, so the two entries of the case show as 1/2 and 3/0,
    // the second having no role_id. The refused keys follow, here display_name.
    return out + " " + Refused(r);
  };
  // Used where just the outcome of binding matters. If a rule were dropped, the row would give
  // "bound" in place of the expected error and fail.
  auto bound = [](const auto&) { return "bound"; };
  Check({
      // The company data has camel-case keys, all but the phone required at binding.
      {"company",
       Bind<req::SettingCompany>(
           Way::kBody, JsonRequest(R"({"companyName":"c","companySize":"10","linkMan":"l","contactPhone":"1"})"), company),
       "c|10|l|1"},
      {"company in snake case", Bind<req::SettingCompany>(Way::kBody, JsonRequest(R"({"company_name":"c"})"), company),
       "error: Key: 'SettingCompany.CompanyName'"},
      {"company without a contact",
       Bind<req::SettingCompany>(Way::kBody, JsonRequest(R"({"companyName":"c","companySize":"10"})"), company),
       "error: Key: 'SettingCompany.LinkMan'"},
      // A setting's value is any JSON value; "required" refuses an absent value, null and a zero value.
      {"setting text", Bind<req::SettingItemUpdate>(Way::kBody, JsonRequest(R"({"key":"k","value":"v"})"), setting),
       R"(k="v")"},
      {"setting object", Bind<req::SettingItemUpdate>(Way::kBody, JsonRequest(R"({"key":"k","value":{"a":1}})"), setting),
       R"(k={"a":1})"},
      {"setting list", Bind<req::SettingItemUpdate>(Way::kBody, JsonRequest(R"({"key":"k","value":[]})"), setting), "k=[]"},
      {"setting null", Bind<req::SettingItemUpdate>(Way::kBody, JsonRequest(R"({"key":"k","value":null})"), setting),
       "error: Key: 'SettingItemUpdate.Value'"},
      {"setting without a value", Bind<req::SettingItemUpdate>(Way::kBody, JsonRequest(R"({"key":"k"})"), setting),
       "error: Key: 'SettingItemUpdate.Value'"},
      {"mail to nobody", Bind<req::MailSend>(Way::kBody, JsonRequest(R"({"email_arr":[],"subject":"s"})"), mail), "[] s"},
      {"mail without recipients", Bind<req::MailSend>(Way::kBody, JsonRequest(R"({"subject":"s"})"), mail),
       "error: Key: 'MailSend.EmailArr'"},
      {"test mail", Bind<req::MailSendTest>(Way::kBody, JsonRequest("{}"), bound), "error: Key: 'MailSendTest.Email'"},
      {"notification recipients",
       Bind<req::PatchMailNotifySchemeData>(Way::kBody, JsonRequest(R"({"user_type_arr":null})"), bound),
       "error: Key: 'PatchMailNotifySchemeData.UserTypeArr'"},
      {"mail template", Bind<req::PatchMailNotifySchemeDataTpl>(Way::kBody, JsonRequest(R"({"subject":"s"})"), bound),
       "error: Key: 'PatchMailNotifySchemeDataTpl.Body'"},
      {"plugin", Bind<req::Plugin>(Way::kBody, JsonRequest(R"({"name":"p","enable":2})"), bound),
       "error: Key: 'Plugin.Title'"},
      {"global role",
       Bind<req::SystemPermissionGlobalRole>(Way::kBody, JsonRequest(R"({"global_perm_key_arr":["a"]})"), bound),
       "error: Key: 'SystemPermissionGlobalRole.Name'"},
      {"job query",
       Bind<req::AutorunQuery>(Way::kQuery, QueryRequest("enable=1&schedule=2&is_repeat=x&timeout=30&page=3&order=desc"),
                               autoruns),
       "1|2|0|30|3|desc"},
      {"mail queue query",
       Bind<req::MailQueueQuery>(
           Way::kEngine, QueryRequest("status=sent&page=2&sort=id"),
           [](const req::MailQueueQuery& r) { return r.Status + "|" + std::to_string(r.Page) + "|" + r.Sort; }),
       "sent|2|id"},
      {"user with project roles",
       Bind<req::SystemAddUser>(
           Way::kBody,
           JsonRequest(
               R"({"username":"u","password":"p","email":"e","project_roles":[{"project_id":1,"role_id":2},{"project_id":3}]})"),
           roles),
       "u: 1/2 3/0 display_name"},
      {"user list from a GET body",
       Bind<req::AdminUserQuery>(
           Way::kBody, JsonRequest(R"({"status":"1","keyword":"k","order":"asc"})", "GET"),
           [](const req::AdminUserQuery& r) { return r.Status + "|" + r.Keyword + "|" + r.Order; }),
       "1|k|asc"},
      {"user dictionary change", Kept<req::AddUser>(R"({"phone":"1","status":2,"id":9,"is_del":1,"avatar":"a"})"),
       R"({"phone":"1","status":2})"},
      {"job change",
       Kept<req::AutorunUpdate>(R"({"name":"n","start_time":5,"action_type":10,"crontab_str":"x","is_system":1})"),
       R"({"name":"n","start_time":5,"action_type":10})"},
      {"announcement",
       BodyThenValidate<req::AnnouncementForm>(R"({"content":"c","expired_time":"2026-12-31 00:00:00"})"), "valid"},
      {"job record", BodyThenValidate<req::AutorunAdd>(R"({"enable":1,"action_type":11})"), "name"},
  });
}

// Checks mainly keys that cannot be derived from the field names and lists that are required at
// binding. An empty list satisfies such a rule, as the issue types show, while null or a missing
// key does not.
TEST(RequestPayloadsMore, ProjectTemplates) {
  // The body carries both perm_key_arr and project_tpl_perm_key_arr with different contents, so
  // the shown list tells which of the two was read: [a,b] and not [x].
  auto role = [](const req::ProjectTemplateRoleStruct& r) {
    return r.Name + " " + std::to_string(r.ProjectTplID) + " " + Text(r.ProjectTplPermKeyArr);
  };
  // Text leaves out the quotes, so the ids sent as "1" and "2" show as [1,2]. The same list sent
  // as numbers is covered by its own row, which must fail to bind.
  auto rules = [](const req::ProjectTemplateRule& r) { return Text(r.RuleIdArr); };
  // A fixed answer for rows that test a binding rule and have no member worth showing.
  auto bound = [](const auto&) { return "bound"; };
  Check({
      // The permission keys of a template role are read under "perm_key_arr".
      {"role permission keys",
       Bind<req::ProjectTemplateRoleStruct>(
           Way::kBody,
           JsonRequest(R"({"name":"dev","project_tpl_id":3,"perm_key_arr":["a","b"],"project_tpl_perm_key_arr":["x"]})"),
           role),
       "dev 3 [a,b]"},
      {"role without its template", Bind<req::ProjectTemplateRoleStruct>(Way::kBody, JsonRequest(R"({"name":"dev"})"), role),
       "error: Key: 'ProjectTemplateRoleStruct.ProjectTplID'"},
      {"role change keeps perm_key_arr",
       Kept<req::ProjectTemplateRoleStruct>(R"({"perm_key_arr":[],"project_tpl_perm_key_arr":[],"id":1})"),
       R"({"perm_key_arr":[]})"},
      // Rule ids travel as texts.
      {"rule ids as texts", Bind<req::ProjectTemplateRule>(Way::kBody, JsonRequest(R"({"rule_id_arr":["1","2"]})"), rules),
       "[1,2]"},
      {"rule ids as numbers", Bind<req::ProjectTemplateRule>(Way::kBody, JsonRequest(R"({"rule_id_arr":[1]})"), rules),
       "error: "},
      {"rules absent", Bind<req::ProjectTemplateRule>(Way::kBody, JsonRequest("{}"), rules),
       "error: Key: 'ProjectTemplateRule.RuleIdArr'"},
      {"issue types", Bind<req::ProjectTemplateIssueType>(Way::kBody, JsonRequest(R"({"issue_type_arr":[]})"), bound),
       "bound"},
      {"sub-systems absent", Bind<req::ProjectTemplateSubSystem>(Way::kBody, JsonRequest(R"({"sub_system_arr":null})"), bound),
       "error: Key: 'ProjectTemplateSubSystem.SubSystemArr'"},
      {"default issue type", Bind<req::ProjectTemplateDefaultIssueType>(Way::kBody, JsonRequest(R"({"key":"bug"})"), bound),
       "error: Key: 'ProjectTemplateDefaultIssueType.DefaultIssueTypeKey'"},
      {"template needs its category", Bind<req::ProjectTemplateStruct>(Way::kBody, JsonRequest(R"({"name":"t"})"), bound),
       "error: Key: 'ProjectTemplateStruct.CategoryID'"},
      {"category labels",
       Bind<req::ProjectTemplateCategoryStruct>(
           Way::kBody, JsonRequest(R"({"name":"c","project_tpl_id":1,"label_id_arr":[4]})"),
           [](const req::ProjectTemplateCategoryStruct& r) { return std::to_string(r.LabelIDArr.value().at(0)); }),
       "4"},
      {"issue scheme change", Kept<req::ProjectTemplateIssueSchemeStruct>(R"({"issue_type_json":"[]","name":"n"})"),
       R"({"issue_type_json":"[]"})"},
      // One field set by name: both keys are required at validation, the value of any JSON type.
      {"field and value",
       BodyThenValidate<req::UpdateProjectTemplateField>(R"({"field":"avatar","value":{"avatar":"a"}})"), "valid"},
      {"field without a value", BodyThenValidate<req::UpdateProjectTemplateField>(R"({"field":"name"})"), "value"},
      {"value without a field", BodyThenValidate<req::UpdateProjectTemplateField>(R"({"value":["avatar"]})"), "field"},
  });
}

// The template field change names the column to change: only the listed names may be given.
TEST(RequestPayloadsMore, TemplateFieldNamesAreListed) {
  using req::UpdateProjectTemplateField;
  // These are all the names this test expects to be accepted. A column added to the permitted ones
  // should get its place here, so that the change is a deliberate one.
  for (const char* name :
       {"name", "avatar", "user_avatar_style_2", "user_avatar_style", "issue_view", "rule_id_json", "is_system"}) {
    EXPECT_TRUE(UpdateProjectTemplateField::MayChange(name)) << name;
  }
  // Names must match exactly. Real-looking columns such as id and deleted_at are refused, and so
  // are permitted names with other case, a trailing blank, a table prefix or further text around
  // them, and the empty name.
  for (const char* name :
       {"id", "created_at", "updated_at", "deleted_at", "Name", "name`=1,`id", "name ", "", "project_template.name"}) {
    // The name is streamed into the message because all names share this one line, and without it
    // a failure would not tell which was accepted.
    EXPECT_FALSE(UpdateProjectTemplateField::MayChange(name)) << name;
  }
}

// The update records carry the column-name operation.
TEST(RequestPayloadsMore, ColumnNamesOfTheUpdateRecords) {
  // Each column name is obtained from a member pointer, so removing or renaming a field breaks the
  // build here, while a changed column name fails the comparison. The pairs hold string_views, so
  // the names that N returns must live longer than the call.
  const std::pair<std::string_view, const char*> cases[] = {
      {req::ProjectReportUpdate::N(&req::ProjectReportUpdate::BackgroundImage), "background_image"},
      {req::ProjectChartUpdate::N(&req::ProjectChartUpdate::DatasourceId), "datasource_id"},
      {req::ProjectDatasourceUpdate::N(&req::ProjectDatasourceUpdate::IsStatic), "is_static"},
      {req::ProjectDayStat::N(&req::ProjectDayStat::StartDateTime), "start_date_time"},
      {req::DocumentAdd::N(&req::DocumentAdd::DirUuid), "dir_uuid"},
      {req::DocumentUpdate::N(&req::DocumentUpdate::Uuid), "uuid"},
      {req::ProjectDocumentCategoryUpdate::N(&req::ProjectDocumentCategoryUpdate::IsDisplay), "is_display"},
      {req::DictIssueFieldStruct::N(&req::DictIssueFieldStruct::DefaultValueType), "default_value_type"},
      {req::Oss::N(&req::Oss::IsAttachmentUsing), "is_attachment_using"},
      {req::OrgUpdate::N(&req::OrgUpdate::IconBackground), "icon_background"},
      {req::SystemUpdateUser::N(&req::SystemUpdateUser::DisplayName), "display_name"},
      {req::Profile::N(&req::Profile::FirstName), "first_name"},
  };
  // One side is a string_view, so the characters are compared and not the pointers.
  for (const auto& [got, expect] : cases) EXPECT_EQ(got, expect);
}
