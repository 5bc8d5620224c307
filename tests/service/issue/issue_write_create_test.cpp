// Issue creation against the database: the number, the counters and side
// rows, the status under and outside the strict flow, the refused inputs,
// concurrent creators and a creation that fails halfway.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "service/issue/issue_create.hpp"
#include "service/issue_write_fixture.hpp"

namespace morvane::test {
namespace {

using service::IssueAdd;
using service::IssueAddByImport;

// Fills the lists of one creation request, then reads the result back from the issue row, the
// parent's counter, the side tables and the attachment table. Values that creation must override
// or drop are mixed in with values it must keep.
TEST_F(IssueWriteTest, CreationWritesNumberCounterAndSideRows) {
  const model::Issue parent = Create("parent");
  AddAttachment(41);
  // The last argument here is the issue the file already belongs to. Creation must leave that
  // binding alone, so 999 is expected again at the end.
  AddAttachment(42, 7, 999);
  AddAttachment(43, 8);
  AddAttachment(44, 0, 0, 2);  // another user's

  auto r = Request("child");
  r.MasterID = parent.ID;
  // The same label is sent twice on purpose. Creation does not merge duplicates: the JSON column
  // holds [3,3] and issue_label_data gets two rows.
  r.LabelIdArr = std::vector<std::uint64_t>{3, 3};
  r.EffectVersionIdArr = std::vector<std::uint64_t>{11};
  r.FixVersionIdArr = std::vector<std::uint64_t>{12, 13};
  r.AssistantsIdArr = std::vector<std::uint64_t>{5};
  r.AttachmentIdArr = std::vector<std::uint64_t>{41, 42, 43, 44};
  r.DependIssueIdArr = std::vector<std::uint64_t>{parent.ID};
  // The second field has an empty value and still gets its row, which is why the side table is
  // expected to list both 9 and 10.
  r.CustomFieldArr = std::vector<model::IssueCustomField>{{9, "red"}, {10, ""}};
  r.StartDateTime = "2024-05-01 09:30:00";
  // A date without a time of day is not accepted as a due time. The creation still succeeds and
  // the column stays NULL.
  r.DueDateTime = "2024-05-01";
  // A number sent by the caller is ignored; the issue's number is its own id written as text.
  r.No = "999";
  const model::Issue child = Create(r);
  ASSERT_NE(child.ID, 0u);

  // The returned object must carry the number too, not just the stored row, since callers use it
  // without reading the issue again.
  EXPECT_EQ(child.NO, std::to_string(child.ID));
  const model::Issue stored = Read(child.ID);
  EXPECT_EQ(stored.NO, std::to_string(child.ID));
  EXPECT_EQ(stored.OrgId, 3);
  EXPECT_EQ(stored.CreateById, 1u);
  EXPECT_EQ(stored.StatusKey, "not_start");
  EXPECT_EQ(stored.MasterID, parent.ID);
  EXPECT_EQ(stored.LabelIdArr.Value(), "[3,3]");
  // The request named the parent as a dependency, yet creation leaves this column an empty list.
  EXPECT_EQ(stored.DependIdArr.Value(), "[]");
  EXPECT_EQ(stored.StartDateTime.Rfc3339(), "2024-05-01T09:30:00Z");
  EXPECT_TRUE(stored.DueDateTime.IsNull());
  EXPECT_EQ(Children(parent.ID), 1u);

  EXPECT_EQ(SideIds("issue_label_data", "label_id", child.ID), "3,3");
  EXPECT_EQ(SideIds("issue_effect_version", "version_id", child.ID), "11");
  EXPECT_EQ(SideIds("issue_fix_version", "version_id", child.ID), "12,13");
  EXPECT_EQ(SideIds("issue_assistant", "user_id", child.ID), "5");
  EXPECT_EQ(SideIds("issue_field_custom_value", "field_id", child.ID), "9,10");
  EXPECT_EQ(Value("SELECT value FROM issue_field_custom_value WHERE field_id = 9"), "red");
  EXPECT_EQ(Value("SELECT project_id FROM issue_field_custom_value WHERE field_id = 9"), "7");
  // The free upload is bound; another issue's file, another project's and another user's are not.
  EXPECT_EQ(Value("SELECT CONCAT(project_id, '/', issue_id) FROM main_file_attachment WHERE id = 41"),
            "7/" + std::to_string(child.ID));
  EXPECT_EQ(Value("SELECT issue_id FROM main_file_attachment WHERE id = 42"), "999");
  EXPECT_EQ(Value("SELECT issue_id FROM main_file_attachment WHERE id = 43"), "0");
  EXPECT_EQ(Value("SELECT issue_id FROM main_file_attachment WHERE id = 44"), "0");
}

// Each case sets the project's flow option, asks for a status and compares it with the stored one.
// Under the strict flow "doing" is accepted as a first status while "done" falls back to
// "not_start"; outside it even an unknown key is stored as sent. An import skips the flow check,
// so "done" survives there, and its default is "pending" instead of "not_start".
TEST_F(IssueWriteTest, CreationStatusUnderAndOutsideTheStrictFlow) {
  struct Case {
    bool strict;
    bool import;
    std::string asked;
    std::string stored;
  } cases[] = {
      {true, false, "doing", "doing"},          {true, false, "done", "not_start"},
      {true, false, "", "not_start"},           {false, false, "", "not_start"},
      {false, false, "no_such_status", "no_such_status"}, {false, true, "", "pending"},
      {true, true, "done", "done"},
  };
  StrictFlow();
  for (const auto& c : cases) {
    // The option is stored as 1 for strict and 2 for not strict. It is rewritten before each
    // creation, so the cases do not depend on their order.
    Exec(std::string("UPDATE project_option SET is_strict_status_flow = ").append(c.strict ? "1" : "2"));
    auto r = Request("status " + c.asked);
    r.StatusKey = c.asked;
    model::Issue out;
    utils::Error e = c.import ? IssueAddByImport(1, kOrg, "en", r, out) : IssueAdd(1, "en", r, out);
    // A status the flow does not allow is replaced, not refused, so the call succeeds in all the
    // cases.
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(Read(out.ID).StatusKey, c.stored) << c.asked << (c.strict ? " strict" : "") << (c.import ? " import" : "");
  }
}

TEST_F(IssueWriteTest, CreationRefusalsWriteNothing) {
  const model::Issue foreign = Create("in project 8", 0, kOtherProject);
  AddProject(9, "P9", 77);  // its organisation does not exist
  // Counted after the foreign issue is in place, so the later comparisons show only what the
  // refused calls left behind.
  const std::int64_t before = Count("issue");

  model::Issue out;
  utils::Error e = IssueAdd(1, "en", Request("orphan org", 9), out);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find(":77 not found"), std::string::npos) << e.text();
  // A refused creation must not hand back an id, or the caller would take the issue for a stored
  // one.
  EXPECT_EQ(out.ID, 0u);

  e = IssueAdd(1, "en", Request("no project", 404), out);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.IsNotFound());

  auto r = Request("parent of another project");
  r.MasterID = foreign.ID;
  // The label gives the refused request a side row to write, so that the empty issue_label_data
  // checked below proves something.
  r.LabelIdArr = std::vector<std::uint64_t>{1};
  e = IssueAdd(1, "en", r, out);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("Server error"), std::string::npos) << e.text() << " / " << e.message();

  EXPECT_EQ(Count("issue"), before);
  EXPECT_EQ(Count("issue_label_data"), 0);
  // The foreign parent's counter must not move either, even though the request named it.
  EXPECT_EQ(Children(foreign.ID), 0u);

  // A parent id that names no issue is refused as well.
  r.MasterID = 123456;
  r.Summary = "parent that is not there";
  e = IssueAdd(1, "en", r, out);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("Server error"), std::string::npos) << e.text() << " / " << e.message();
  EXPECT_EQ(Count("issue"), before);
}

// Sixteen threads create five issues each, 80 in all, and with the parent the table ends at 81
// rows. Numbers must stay distinct and the shared parent's counter must not lose an increment.
TEST_F(IssueWriteTest, SixteenConcurrentCreatorsGetDistinctNumbers) {
  const model::Issue parent = Create("parent");
  constexpr int kThreads = 16;
  constexpr int kEach = 5;
  // Sized before the threads start. Each thread appends to its own element only, so the vectors
  // need no lock.
  std::vector<std::vector<model::Issue>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string summary = "c";
        summary += std::to_string(t);
        summary += '-';
        summary += std::to_string(i);
        auto r = Request(summary);
        // Just the first issue of each thread goes under the parent, so 16 creators compete for
        // one counter and it must end at 16, not 80.
        r.MasterID = i == 0 ? parent.ID : 0;
        model::Issue out;
        // A failed creation is not reported here; it shows up after the join as a list shorter
        // than five.
        if (!IssueAdd(1, "en", r, out)) made[t].push_back(out);
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::string> numbers;
  for (const auto& list : made) {
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kEach));
    for (const auto& i : list) {
      EXPECT_EQ(i.NO, std::to_string(i.ID));
      numbers.insert(i.NO);
    }
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(Count("issue", "project_id = 7 AND `no` = CAST(id AS CHAR)"), kThreads * kEach + 1);
  EXPECT_EQ(Value("SELECT COUNT(DISTINCT `no`) FROM issue"), std::to_string(kThreads * kEach + 1));
  EXPECT_EQ(Children(parent.ID), static_cast<std::uint64_t>(kThreads));
}

TEST_F(IssueWriteTest, CreationFailingHalfwayLeavesTheDatabaseAsBefore) {
  const model::Issue parent = Create("parent");
  AddAttachment(41);
  // The custom values are the last write of a creation.
  Exec("DROP TABLE issue_field_custom_value");
  auto r = Request("half");
  r.MasterID = parent.ID;
  r.LabelIdArr = std::vector<std::uint64_t>{3};
  r.AttachmentIdArr = std::vector<std::uint64_t>{41};
  r.CustomFieldArr = std::vector<model::IssueCustomField>{{9, "x"}};
  model::Issue out;
  utils::Error e = IssueAdd(1, "en", r, out);
  ASSERT_TRUE(e);
  // A search from the end limited to position 0 matches only at the start, so this checks that the
  // text begins with "Server error".
  EXPECT_EQ(e.text().rfind("Server error", 0), 0u) << e.text();
  EXPECT_EQ(out.ID, 0u);
  // The one remaining row is the parent. The half-made issue, its label, the counter step and the
  // attachment binding must all be undone together.
  EXPECT_EQ(Count("issue"), 1);
  EXPECT_EQ(Children(parent.ID), 0u);
  EXPECT_EQ(Count("issue_label_data"), 0);
  // COALESCE lets NULL and 0 both count as unbound.
  EXPECT_EQ(Value("SELECT COALESCE(issue_id, 0) FROM main_file_attachment WHERE id = 41"), "0");
}

}  // namespace
}  // namespace morvane::test
