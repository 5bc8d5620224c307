// The request record declarations are well formed: every type parses, every
// rule is known, every top-level JSON key is unique, and records used as types
// are declared (the persistent-side IssueCondition and IssueOrderBy excepted).
#include <gtest/gtest.h>

#include <set>

#include "model/binding/rules.hpp"
#include "schema_shapes.hpp"

using namespace morvane;
using morvane::test::Shapes;

TEST(RequestSchema, DeclarationsAreWellFormed) {
  const auto& shapes = Shapes();
  for (const auto& e : shapes.errors()) ADD_FAILURE() << e;
  EXPECT_GT(shapes.records().size(), 90u);
  for (const auto& name : shapes.unresolved()) {
    EXPECT_TRUE(name == "IssueCondition" || name == "IssueOrderBy") << "undeclared record " << name;
  }
  for (const auto& rec : shapes.records()) {
    std::set<std::string> keys;
    binding::ForEachTopLevelField(rec, [&](const binding::FieldShape& f) {
      EXPECT_TRUE(keys.insert(f.json).second) << rec.name << ": key " << f.json << " twice";
      for (const std::string* rules : {&f.binding, &f.validate}) {
        std::vector<binding::Rule> parsed;
        std::string error;
        EXPECT_TRUE(binding::ParseRules(*rules, parsed, error)) << rec.name << "." << f.name << ": " << error;
      }
    });
    for (const auto& f : rec.fields) {
      if (f.embed) {
        EXPECT_NE(f.type.record, nullptr) << rec.name << " embeds an undeclared " << f.type.record_name;
      }
    }
  }
}

// Keys that do not follow the snake case of the field name, and records that
// carry the column-name operation.
TEST(RequestSchema, KeysThatDifferFromTheFieldName) {
  struct Case {
    const char* record;
    const char* field;
    const char* json;
  } cases[] = {
      {"IssueImport", "Status", "StrictStatusRows"},
      {"IssueImport", "StartDate", "StartDateTime"},
      {"IssueImport", "NO", "NO"},
      {"IssueUpdate", "PlanDateTime", "plan_start_date_time"},
      {"NodeObject", "NodeId", "cell"},
      {"StateFlowNode", "ZIndex", "zIndex"},
      {"ProjectStateFlowConnector", "ZIndex", "zIndex"},
  };
  for (const auto& c : cases) {
    const auto& rec = Shapes().Get(c.record);
    auto it = std::find_if(rec.fields.begin(), rec.fields.end(), [&](const auto& f) { return f.name == c.field; });
    ASSERT_NE(it, rec.fields.end()) << c.record << "." << c.field;
    EXPECT_EQ(it->json, c.json) << c.record << "." << c.field;
    EXPECT_EQ(it->form, c.json) << c.record << "." << c.field;
  }
  for (const char* name : {"IssueAdd", "IssueUpdate", "IssueQuery", "ProjectSprintsWeight", "GanttSetting",
                           "ProjectBoardColumnIssueMove", "UserProjectSetting", "ProjectAutorunUpdate"}) {
    EXPECT_TRUE(Shapes().HasN(name)) << name;
  }
  EXPECT_FALSE(Shapes().HasN("IssueImport"));
}
