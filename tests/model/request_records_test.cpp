// Binding and validation of the generated request records: the shapes made
// from their descriptors agree with the declarations, and the typed binding
// ways fill the records.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "model/binding/records.hpp"
#include "model/response/envelope.hpp"
#include "support/texts.hpp"
#include "static_requests.hpp"
#include "records/request/issue.hpp"
#include "records/request/issue_query.hpp"
#include "records/request/project.hpp"
#include "records/request/workflow.hpp"
#include "schema_shapes.hpp"

using namespace morvane;
using namespace morvane::binding;
using morvane::test::Shapes;
namespace json = boost::json;
using morvane::test::JsonRequest;
using morvane::test::QueryRequest;

namespace {

// Flattens a shape to one text per field, so that two shapes compare as plain vectors and a
// mismatch prints the field at fault. Order counts: the same fields in another sequence compare
// unequal.
std::vector<std::string> TopLevel(const RecordShape& shape) {
  std::vector<std::string> out;
  ForEachTopLevelField(shape, [&](const FieldShape& f) {
    out.push_back(f.name + " " + f.json + " " + f.form + " " + f.type.Name() + " [" + f.binding + "|" + f.validate +
                  "]");
  });
  return out;
}

// Texts that are their own keys, and no validator texts.
const test::MapTexts& KeyTexts() {
  // Built on the first call and then shared by reference. Only "en" has an entry, which matters
  // where a test asks for another language.
  static const test::MapTexts texts({{"en", {{"FormValidError", "FormValidError"}}}});
  return texts;
}

}  // namespace

// The descriptor-made shapes hold what the declarations say.
TEST(RequestRecords, ShapesAgreeWithTheDeclarations) {
  // The text in each pair is the key given to Shapes().Get and the label of a failure, so it must
  // be the record's declared name.
  const std::pair<const char*, const RecordShape*> records[] = {
      {"IssueAdd", &ShapeOf<model::IssueAdd>()},
      {"IssueImport", &ShapeOf<model::IssueImport>()},
      {"CommentQuery", &ShapeOf<model::CommentQuery>()},
      {"ActivitiesQuery", &ShapeOf<model::ActivitiesQuery>()},
      {"IssueQuery", &ShapeOf<model::IssueQuery>()},
      {"UserFilter", &ShapeOf<model::UserFilter>()},
      {"ProjectNotifyDataUpdate", &ShapeOf<model::ProjectNotifyDataUpdate>()},
      {"ProjectStateFlow", &ShapeOf<model::ProjectStateFlow>()},
      {"StateFlowNode", &ShapeOf<model::StateFlowNode>()},
      {"BatchChange", &ShapeOf<model::BatchChange>()},
  };
  for (const auto& [name, shape] : records) {
    EXPECT_EQ(TopLevel(*shape), TopLevel(Shapes().Get(name))) << name;
  }
  // Embedded fields stand in place but are not the record's own keys.
  json::object posted{{"sort", "id"}, {"project_id", 3}};
  // The object is edited in place: "sort" goes and "project_id" stays.
  KeepRecordKeys(ShapeOf<model::CommentQuery>(), posted);
  EXPECT_EQ(json::serialize(posted), R"({"project_id":3})");
}

TEST(RequestRecords, TypedBindingWays) {
  model::IssueAdd add;
  EXPECT_EQ(BindEngineInto(JsonRequest(R"({"summary":"s","project_id":7,"label_id_arr":[],
                                     "custom_field_arr":[{"field_id":2,"value":"v"}]})"),
                           add),
            "");
  EXPECT_EQ(add.Summary, "s");
  EXPECT_EQ(add.ProjectId, 7u);
  // A posted empty array gives a set field holding no items, while a key that was not posted
  // leaves its field unset, as FixVersionIdArr shows below.
  ASSERT_TRUE(add.LabelIdArr);
  EXPECT_TRUE(add.LabelIdArr->empty());
  EXPECT_FALSE(add.FixVersionIdArr);
  ASSERT_TRUE(add.CustomFieldArr);
  ASSERT_EQ(add.CustomFieldArr->size(), 1u);
  EXPECT_EQ((*add.CustomFieldArr)[0].FieldID, 2u);
  EXPECT_EQ((*add.CustomFieldArr)[0].Value, "v");
  // A negative id is refused, and the error text names the JSON key, even inside an array item.
  EXPECT_NE(BindEngineInto(JsonRequest(R"({"custom_field_arr":[{"field_id":-2}]})"), add).find("field_id"),
            std::string::npos);

  // A condition tree decodes to any depth.
  model::UserFilter filter;
  ASSERT_EQ(BindBodyInto(JsonRequest(R"({"name":"f","conditions":[{"id":"a","group":[{"id":"b","value":"1"}]}]})"), filter),
            "");
  ASSERT_TRUE(filter.Conditions);
  ASSERT_EQ(filter.Conditions->size(), 1u);
  ASSERT_TRUE((*filter.Conditions)[0].Group);
  EXPECT_EQ((*(*filter.Conditions)[0].Group)[0].Value, "1");

  // The query binding keeps what the record held for keys the query does not name.
  model::IssueQuery query;
  // Set before binding, because the query below has no page_size and the 50 must survive it.
  query.PageSize = 50;
  // Text that is no number does not fail the binding: "abc" leaves Page at 0. Judging the value is
  // left to validation, which wants at least 1.
  EXPECT_EQ(BindQueryInto(QueryRequest("page=abc&sort=DESC&filters_json_raw=%5B%5D"), query), "");
  EXPECT_EQ(query.Page, 0u);
  EXPECT_EQ(query.PageSize, 50u);
  EXPECT_EQ(query.Sort, "DESC");
  EXPECT_EQ(query.FiltersJsonRaw, "[]");

  model::ProjectStateFlow flow;
  ASSERT_EQ(DecodeInto(R"({"nodes":[{"id":"n1","zIndex":3,"position":{"x":1,"y":-2}}],
                          "edges":[{"source":{"cell":"n1","port":"p"}}]})",
                       flow),
            "");
  ASSERT_TRUE(flow.Nodes && flow.Edges);
  EXPECT_EQ((*flow.Nodes)[0].ZIndex, 3);
  EXPECT_EQ((*flow.Nodes)[0].Position.Y, -2);
  // The JSON key "cell" fills NodeId, so the key and the member name differ here.
  EXPECT_EQ((*flow.Edges)[0].Source.NodeId, "n1");

  StaticRequest patch = JsonRequest(R"({"summary":"s","pkey":"p","id":4})", "PATCH");
  // Only posted keys that the record also has are kept: "pkey" is dropped, and no key is added for
  // fields the request left out.
  PostMap kept = PostedKeysOf<model::IssueUpdate>(patch);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(json::serialize(kept.values), R"({"summary":"s","id":4})");
}

TEST(RequestRecords, ValidationOfTypedRecords) {
  model::ProjectMemberAdd members;
  members.ProjectID = 1;
  // An empty list that is set satisfies "required", so the answer below names only user_id_arr.
  // Setting UserIdArr the same way later clears the last failure.
  members.RoleIdArr.emplace();
  auto answer = ValidationAnswerFor(members, KeyTexts().For("en"));
  ASSERT_TRUE(answer);
  // The data is keyed by the JSON name, while the message inside uses the member name.
  EXPECT_EQ(response::Failure(answer, KeyTexts().For("en")).Json(),
            R"({"ret":104,"data":{"user_id_arr":"UserIdArr is a required field"},"msg":"FormValidError"})");
  members.UserIdArr.emplace();
  EXPECT_FALSE(ValidationAnswerFor(members, KeyTexts().For("en")));

  model::IssueQuery query;
  // Binding accepts both bad values. Validation then reports page, as 0 is below 1, and sort, as
  // "sideways" is not in the list; page_size=20 passes and is absent from the answer.
  EXPECT_EQ(BindQueryInto(QueryRequest("page=0&page_size=20&sort=sideways"), query), "");
  // KeyTexts has nothing for zh_tw, so the expected messages do not come from it.
  answer = ValidationAnswerFor(query, KeyTexts().For("zh_tw"));
  ASSERT_TRUE(answer);
  ASSERT_NE(answer.data(), nullptr);
  EXPECT_EQ(json::serialize(*answer.data()),
            R"({"page":"Page最小只能為1","sort":"Sort必須是[asc desc]中的一個"})");
}
