// Validation of bound records: the rules, the messages in the three languages,
// and the answers of the handler base's validation step.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "model/binding/bind.hpp"
#include "model/binding/validate.hpp"
#include "model/response/envelope.hpp"
#include "support/texts.hpp"
#include "schema_shapes.hpp"

using namespace morvane;
using namespace morvane::binding;
using morvane::test::Shapes;
namespace json = boost::json;

namespace {

// Binds the body against the declared shape as a JSON POST. A binding error is recorded as a test
// failure but does not stop the test, so the value is returned in either case.
json::object BindJson(const char* record, const char* body) {
  StaticRequest r;
  r.method = "POST";
  r.content_type = "application/json";
  r.body = body;
  Bound b = BindBody(Shapes().Get(record), r);
  EXPECT_TRUE(b.ok()) << b.error;
  return b.value;
}

// Binds, validates and serializes the messages to one string, so a case compares keys, texts and
// their order at once; "{}" means the record passed. The default Translator supplies no texts
// here, which leaves the validator's own wording.
std::string Messages(const char* record, const char* body, ValidatorLocale locale = ValidatorLocale::En) {
  return json::serialize(Validate(Shapes().Get(record), BindJson(record, body), locale, response::Translator()).messages);
}

// The texts for fr exist although the validator has no fr messages; that lets a test reach the
// missing-locale answer and still get a translated "server error" in front of it.
const test::MapTexts& FakeTexts() {
  static const test::MapTexts texts({
      {"en", {{"FormValidError", "form invalid"}, {"ServerError", "server error"}}},
      {"zh_cn", {{"FormValidError", "form invalid"}, {"ServerError", "server error"}}},
      {"fr", {{"FormValidError", "form invalid"}, {"ServerError", "server error"}}},
  });
  return texts;
}

// The envelope that the validation step's failure answers with.
std::string Answered(const morvane::utils::Error& err, const response::Translator& t) {
  return response::Failure(err, t).Json();
}

}  // namespace

// A required list passes as [] and fails when absent or null; a required map
// needs a key.
TEST(Validation, RequiredListsAndRules) {
  // For a required number or string the zero value counts as missing: project_id 0 and summary ""
  // both fail, while an empty list that is present passes. Bounds are inclusive, so page_size 1000
  // passes and 1001 fails. The sort rule takes "DESC" and "Asc" as well as the lower-case words it
  // lists.
  struct Case {
    const char* record;
    const char* body;
    const char* messages;
  } cases[] = {
      {"ProjectMemberAdd", R"({"project_id":1,"user_id_arr":[],"role_id_arr":[2]})", "{}"},
      {"ProjectMemberAdd", R"({"project_id":1,"user_id_arr":null,"role_id_arr":[2]})",
       R"({"user_id_arr":"UserIdArr is a required field"})"},
      {"ProjectMemberAdd", R"({"project_id":0,"role_id_arr":[]})",
       R"({"project_id":"ProjectID is a required field","user_id_arr":"UserIdArr is a required field"})"},
      {"BatchChange", R"({"id_arr":[1],"data":{"status_key":"done","sprint_id":3}})", "{}"},
      {"BatchChange", R"({"id_arr":[1],"data":{}})", R"({"data":"Data is a required field"})"},
      {"BatchChange", R"({"id_arr":[1],"data":null})", R"({"data":"Data is a required field"})"},
      {"BatchChange", R"({"id_arr":[]})", R"({"data":"Data is a required field"})"},
      {"IssueAdd", R"({"summary":"","project_id":3,"type_key":"bug"})", R"({"summary":"Summary is a required field"})"},
      {"IssueImport", R"({})", R"({"summary":"Summary is a required field"})"},
      {"IssueQuery", R"({"page":1,"page_size":1000,"sort":"DESC"})", "{}"},
      {"IssueQuery", R"({"page":0,"page_size":0})",
       R"({"page":"Page must be 1 or greater","page_size":"PageSize must be 1 or greater"})"},
      {"IssueQuery", R"({"page":1,"page_size":1001,"sort":"up"})",
       R"({"page_size":"PageSize must be 1000 or less","sort":"Sort must be one of [asc desc]"})"},
      {"IssueGroupViewQuery", R"({"sort":"Asc"})", "{}"},
      {"ProjectBoardColumnIssueMove", R"({"column_id":1,"issue_id":2,"params":[]})", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Messages(c.record, c.body), c.messages) << c.record << " " << c.body;
}

TEST(Validation, MessagesInThreeLanguages) {
  // Breaks one bound on each side: page 0 is under the minimum of 1 and page_size 5000 is over the
  // maximum of 1000, so a single body shows both wordings.
  const char* body = R"({"page":0,"page_size":5000})";
  EXPECT_EQ(Messages("IssueQuery", body, ValidatorLocale::Zh),
            R"({"page":"Page最小只能为1","page_size":"PageSize必须小于或等于1000"})");
  EXPECT_EQ(Messages("IssueQuery", body, ValidatorLocale::ZhTw),
            R"({"page":"Page最小只能為1","page_size":"PageSize必須小於或等於1000"})");
  // Only the name is missing from this body. The two Chinese locales differ in the word used for
  // "field", not just in the script, so neither text can be derived from the other by converting
  // characters.
  EXPECT_EQ(Messages("ProjectRoleAdd", R"({"project_id":1,"perms_arr":["a"]})", ValidatorLocale::ZhTw),
            R"({"name":"Name為必填欄位"})");
  EXPECT_EQ(Messages("ProjectRoleAdd", R"({"project_id":1,"perms_arr":["a"]})", ValidatorLocale::Zh),
            R"({"name":"Name为必填字段"})");

  // Text lengths count characters, not bytes; list sizes count items.
  RecordShape named{"Named", {}};
  // A shape built by hand, independent of the schema files. The name and the JSON key are both
  // "Title", yet the message comes back under "title".
  FieldShape text;
  text.name = text.json = "Title";
  text.validate = "min=2,max=3";
  named.fields.push_back(text);
  auto check = [&](const char* value, ValidatorLocale locale) {
    return json::serialize(Validate(named, json::object{{"Title", value}}, locale, response::Translator()).messages);
  };
  // One character but three bytes in UTF-8: a byte count of 3 would satisfy min=2,max=3, so the
  // failure shows that characters are counted. The next value has two characters in six bytes and
  // passes, where a byte count would break the maximum.
  EXPECT_EQ(check("中", ValidatorLocale::Zh), R"({"title":"Title长度必须至少为2个字符"})");
  EXPECT_EQ(check("中文", ValidatorLocale::Zh), "{}");
  EXPECT_EQ(check("abcd", ValidatorLocale::En), R"({"title":"Title must be a maximum of 3 characters in length"})");

  // A language file's text, when it has the key, comes before the validator's own.
  const test::MapTexts from_file({{"en", {{"ValidatorRequired", "need {{.field}}"}}}});
  // The body leaves out name and project_id, and both messages use the file's template with
  // {{.field}} replaced by the field name. The empty perms_arr is present and so adds no message.
  auto v = Validate(Shapes().Get("ProjectRoleAdd"), BindJson("ProjectRoleAdd", R"({"perms_arr":[]})"),
                    ValidatorLocale::En, from_file.For("en"));
  EXPECT_EQ(json::serialize(v.messages), R"({"name":"need Name","project_id":"need ProjectID"})");
}

TEST(Validation, LanguageOfTheMessages) {
  struct Case {
    const char* language;
    std::optional<ValidatorLocale> locale;
  } cases[] = {
      {"", ValidatorLocale::En},       {"en", ValidatorLocale::En},        {"zh_cn", ValidatorLocale::Zh},
      {"zh", ValidatorLocale::Zh},     {"zh_tw", ValidatorLocale::ZhTw},   {"zh_Hant_TW", ValidatorLocale::ZhTw},
      {"ZH", ValidatorLocale::En},     {"EN", ValidatorLocale::En},        {"zh_hant_tw", ValidatorLocale::En},
      {"zh_CN", std::nullopt},         {"fr", std::nullopt},
  };
  // The lookup depends on exact spelling: zh_cn gives Zh but zh_CN gives no locale, and zh_Hant_TW
  // gives ZhTw while zh_hant_tw gives English. An empty language is English too.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ResolveValidatorLocale(c.language, error), c.locale) << c.language;
  }
  std::string error;
  ResolveValidatorLocale("fr", error);
  // The same text turns up again after "server error:" in the answer for fr in the next test.
  EXPECT_EQ(error, "translator lookup: frnot found");
}

TEST(Validation, AnswersOfTheValidationStep) {
  const auto& shape = Shapes().Get("ProjectLabelAdd");
  // project_id is left out, so exactly one required field fails.
  json::object bad = BindJson("ProjectLabelAdd", R"({"name":"n"})");

  auto answer = ValidationAnswer(shape, bad, FakeTexts().For("zh_cn"));
  ASSERT_TRUE(answer);
  // Field failures answer with ret 104 inside an HTTP 200 response, so a client has to read ret
  // and not the status. The messages by field travel in data.
  EXPECT_EQ(answer.ret(), 104);
  EXPECT_EQ(response::Failure(answer, FakeTexts().For("zh_cn")).http_status, 200);
  EXPECT_EQ(Answered(answer, FakeTexts().For("zh_cn")),
            R"({"ret":104,"data":{"project_id":"ProjectID为必填字段"},"msg":"form invalid"})");

  // An answer that converts to false means the record passed.
  EXPECT_FALSE(ValidationAnswer(shape, BindJson("ProjectLabelAdd", R"({"name":"n","project_id":4})"),
                                FakeTexts().For("en")));

  // No messages for the language: a server error, also for a record that would pass.
  auto unknown = ValidationAnswer(shape, BindJson("ProjectLabelAdd", R"({"name":"n","project_id":4})"),
                                  FakeTexts().For("fr"));
  // The locale is settled regardless of the record's content: this body passes under en and still
  // fails under fr. The data is empty and the reason follows the translated text after a colon.
  ASSERT_TRUE(unknown);
  EXPECT_EQ(Answered(unknown, FakeTexts().For("fr")),
            R"({"ret":500,"data":{},"msg":"server error:translator lookup: frnot found"})");

  // A broken rule text is a fault of the record, answered as a server error.
  RecordShape broken{"Broken", {}};
  FieldShape f;
  f.name = f.json = "X";
  // A misspelled rule name. The object validated below lacks X as well, but the result is the 500
  // for the rule and not a 104 with a field message.
  f.validate = "requird";
  broken.fields.push_back(f);
  auto fault = ValidationAnswer(broken, json::object{}, FakeTexts().For("en"));
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault.ret(), 500);
  // The detail names the record and the field, which is what locates the bad declaration.
  EXPECT_EQ(FakeTexts().For("en").Message(fault), "server error:Broken.X: unknown rule 'requird'");
}
