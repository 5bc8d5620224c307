// Importing issues from rows: names and keys resolved against the
// dictionaries and the project's lists, every refused row named with its
// reasons, and nothing written unless every row is created.

#include <gtest/gtest.h>

#include <functional>

#include "service/issue/issue_import.hpp"
#include "service/issue_more_fixture.hpp"

namespace morvane::test {
namespace {

using namespace service;

// Runs IssueImport against a project seeded with users, dictionary entries, modules, a sprint,
// versions and labels, and compares its result object and the tables with exact expectations.
// SetUp puts the rows first and then loads the dictionaries, so names such as "alice" or "Bug" can
// be resolved by the time a test starts. Each test begins with a minimal valid row from Row and
// changes single fields. One test follows accepted rows into the stored issues; the other checks
// that a refusal names the right line and leaves the issue count as it was.
class IssueImportTest : public IssueMoreTest {
 protected:
  void SetUp() override {
    // The base fixture must succeed first: the rows below need its database, and a fatal failure
    // there ends this SetUp too.
    ASSERT_NO_FATAL_FAILURE(IssueMoreTest::SetUp());
    AddUser(4, "alice");
    AddUser(5, "bob");
    Named<model::DictIssueType>("Task", "task");
    Named<model::DictIssueType>("Bug", "bug");
    Named<model::DictIssuePriority>("High", "high");
    Named<model::DictIssueStatus>("Doing", "doing");
    InProject<model::ProjectModule>(11, kProject, "Core");
    // Id 12 exists but under another project, so a row naming it is refused because of the
    // project, not because the id is unknown.
    InProject<model::ProjectModule>(12, kOtherProject, "Elsewhere");
    InProject<model::ProjectSprint>(21, kProject, "Sprint 1");
    InProject<model::ProjectVersion>(31, kProject, "v1");
    InProject<model::ProjectVersion>(32, kProject, "v2");
    InProject<model::ProjectLabel>(4, kProject, "ui");
    InProject<model::ProjectLabel>(6, kProject, "api");
    LoadDictUsers();
    LoadDictIssueTypes();
    LoadDictIssuePriority();
    LoadDictIssueStatuses();
  }

  // Leaves the id unset, since the tests refer to dictionary rows by name or key.
  template <class T>
  void Named(const std::string& name, const std::string& key) {
    T row;
    row.Name = name;
    row.Key = key;
    Put(row);
  }
  // Takes a fixed id because import rows carry ids as text, such as "4,6" for labels.
  template <class T>
  void InProject(std::uint64_t id, std::uint64_t project, const std::string& name) {
    T row;
    row.ID = id;
    row.ProjectID = project;
    row.Name = name;
    Put(row);
  }

  // Type is filled in because a row without a usable type is refused; Line is the number that
  // errors report back.
  static model::IssueImport Row(std::uint64_t line, const std::string& summary) {
    model::IssueImport r;
    r.Line = line;
    r.Summary = summary;
    r.Type = "Task";
    return r;
  }
};

TEST_F(IssueImportTest, GoodRowsAreCreatedResolved) {
  model::IssueImport full = Row(2, "full row");
  full.Type = "Bug";
  full.PriorityKey = "high";
  full.Status = "Doing";
  full.AssigneeUser = "alice";
  // Resolves to bob, id 5: blanks are dropped inside the name as well as around it.
  full.Reporter = " b o b ";
  full.Assistants = "alice, bob";
  full.Weight = "12";
  // Text that is no number is stored as 0 and does not refuse the row.
  full.Duration = "three";
  full.Module = "Core";
  full.SprintId = " 21 ";
  // The unknown version name v9 is left out silently and only 31 is stored, whereas an unknown
  // label id refuses its row.
  full.FixVersion = "v1,v9";
  full.EffectVersionIds = "32";
  full.LabelsIds = "4,6";
  full.StartDate = "2024-05-01 09:30:00";
  full.Environment = "staging";
  model::IssueImport plain = Row(3, "plain row");
  ImportResult out;
  ASSERT_FALSE(IssueImport(9, "en", kProject, {full, plain}, out)) << out.errors.size();
  ASSERT_EQ(out.created.size(), 2u);
  EXPECT_TRUE(out.errors.empty());
  const model::Issue a = Read(out.created[0].ID);
  EXPECT_EQ(a.Summary, "full row");
  EXPECT_EQ(a.TypeKey, "bug");
  EXPECT_EQ(a.PriorityKey, "high");
  EXPECT_EQ(a.StatusKey, "doing");
  EXPECT_EQ(a.AssigneeId, 4u);
  EXPECT_EQ(a.ReporterId, 5u);
  EXPECT_EQ(a.AssistantsIdArr.items(), (std::vector<std::uint64_t>{4, 5}));
  EXPECT_EQ(a.Weight, 12);
  EXPECT_EQ(a.Duration, 0);
  EXPECT_EQ(a.ModuleID, 11);
  EXPECT_EQ(a.SprintID, 21);
  EXPECT_EQ(a.FixVersionIdArr.items(), std::vector<std::uint64_t>{31});
  EXPECT_EQ(a.EffectVersionIdArr.items(), std::vector<std::uint64_t>{32});
  EXPECT_EQ(SideIds("issue_label_data", "label_id", a.ID), "4,6");
  EXPECT_EQ(a.Environment, "staging");
  EXPECT_EQ(a.CreateById, 9u);
  EXPECT_EQ(a.OrgId, static_cast<std::int64_t>(kOrg));
  // A row without a number gets its own id as the number.
  EXPECT_EQ(a.NO, std::to_string(a.ID));
  // The plain row gives no status and ends up as "pending".
  EXPECT_EQ(Read(out.created[1].ID).StatusKey, "pending");

  // An empty import succeeds and creates nothing.
  ImportResult none;
  EXPECT_FALSE(IssueImport(9, "en", kProject, {}, none));
  EXPECT_TRUE(none.created.empty());
  EXPECT_EQ(IssueImport(9, "en", 404, {plain}, none).message(), "Project'id :404 not found");
}

TEST_F(IssueImportTest, RefusedRowsAreNamedAndNothingIsWritten) {
  const model::Issue existing = Create("already there");
  // Each edit spoils one valid row, and msg is the whole expected text, trailing "; " included.
  // Reasons add up: "Epic" alone yields both not found and the missing type, but with TypeKey
  // "bug" only the first remains. Missing list members each follow a comma, as in ",carol".
  struct Case {
    const char* name;
    std::function<void(model::IssueImport&)> edit;
    std::string msg;
  } cases[] = {
      {"summary", [](auto& r) { r.Summary.clear(); }, "Summary is empty; "},
      {"type name", [](auto& r) { r.Type = "Epic"; }, "Type: Epic not found; Type requeried; "},
      {"type name beside a key", [](auto& r) { r.Type = "Epic", r.TypeKey = "bug"; }, "Type: Epic not found; "},
      {"status", [](auto& r) { r.StatusKey = "nope"; }, "StatusKey: nope not found; "},
      {"assignee", [](auto& r) { r.AssigneeUser = "zed"; }, "AssigneeUser: zed not found; "},
      {"assistants", [](auto& r) { r.Assistants = "alice, carol"; }, "Assistants: ,carol not found; "},
      {"labels", [](auto& r) { r.LabelsIds = "4, 9"; }, "LabelsIds: ,9 not found; "},
      {"module of another project", [](auto& r) { r.ModuleId = "12"; }, "ModuleID: 12 not found; "},
      {"number taken", [&](auto& r) { r.NO = existing.NO; }, "No exist; "},
      {"date", [](auto& r) { r.DueDate = "2024-13-01"; }, "DueDateTime: 2024-13-01 is not a date; "},
  };
  for (const auto& c : cases) {
    model::IssueImport bad = Row(3, "middle");
    c.edit(bad);
    ImportResult out;
    utils::Error e = IssueImport(9, "en", kProject, {Row(2, "first"), bad, Row(4, "last")}, out);
    EXPECT_EQ(e.message(), "import data error") << c.name;
    EXPECT_TRUE(out.created.empty()) << c.name;
    ASSERT_EQ(out.errors.size(), 1u) << c.name;
    EXPECT_EQ(out.errors[0].Line, 3u) << c.name;
    EXPECT_EQ(out.errors[0].Msg, c.msg) << c.name;
  }
  // Two rows of one file with one number.
  model::IssueImport one = Row(2, "one");
  one.NO = "X-1";
  model::IssueImport two = Row(5, "two");
  two.NO = "X-1";
  ImportResult out;
  EXPECT_EQ(IssueImport(9, "en", kProject, {one, two}, out).message(), "import data error");
  ASSERT_EQ(out.errors.size(), 1u);
  // The later row is blamed for the repeat; the first holder of the number is not reported.
  EXPECT_EQ(out.errors[0].Line, 5u);
  EXPECT_EQ(out.errors[0].Msg, "No repeated; ");
  // Only the issue made at the start remains after all the refused imports.
  EXPECT_EQ(Count("issue"), 1);

  // A row the database refuses takes the rows before it back with it.
  model::IssueImport too_long = Row(3, "middle");
  // Passes the row checks and fails only on writing, hence "import server error" instead of
  // "import data error".
  too_long.Environment = std::string(300, 'e');
  EXPECT_EQ(IssueImport(9, "en", kProject, {Row(2, "first"), too_long, Row(4, "last")}, out).message(),
            "import server error");
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].Line, 3u);
  EXPECT_TRUE(out.created.empty());
  EXPECT_EQ(Count("issue"), 1);
  EXPECT_EQ(Count("issue_label_data"), 0);
}

}  // namespace
}  // namespace morvane::test
