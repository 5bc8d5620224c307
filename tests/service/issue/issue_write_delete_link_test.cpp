// Close, deletion into the recycle table and recovery, and parent and subtask
// links with their counters, against the database.

#include <gtest/gtest.h>

#include <thread>

#include "orm/json.hpp"
#include "service/issue/issue_delete.hpp"
#include "service/issue/issue_link.hpp"
#include "service/issue_write_fixture.hpp"

namespace morvane::test {
namespace {

using namespace service;

// Closing a closed issue is not an error and not a no-op: the second call replaces modifier 4 with
// 5.
TEST_F(IssueWriteTest, CloseWritesStatusAndModifier) {
  const model::Issue issue = Create("close me");
  ASSERT_FALSE(IssueClose(4, issue.ID));
  ASSERT_FALSE(IssueClose(5, issue.ID));  // already closed: written again
  EXPECT_EQ(Read(issue.ID).StatusKey, "close");
  EXPECT_EQ(Read(issue.ID).ModifierId, 5u);
  EXPECT_EQ(IssueClose(4, 999).key(), "DataNotFound");
}

// Builds parent > middle > two children, with a bystander under the same parent and another issue
// that depends on middle. Middle is deleted and recovered, and the neighbours' links and counters
// are checked after both steps.
TEST_F(IssueWriteTest, DeleteAndRecoverRoundTrip) {
  const model::Issue parent = Create("parent");
  auto r = Request("middle");
  r.MasterID = parent.ID;
  r.LabelIdArr = std::vector<std::uint64_t>{4};
  r.FixVersionIdArr = std::vector<std::uint64_t>{6};
  const model::Issue middle = Create(r);
  const model::Issue child1 = Create("child 1", middle.ID);
  const model::Issue child2 = Create("child 2", middle.ID);
  const model::Issue bystander = Create("bystander", parent.ID);
  const model::Issue dependant = Create("dependant");
  // Written by SQL because creation does not store dependencies. The ids 3 and 5 around middle
  // show that deletion takes out just the one entry and keeps the order of the rest.
  Exec("UPDATE issue SET depend_id_arr = '[3," + std::to_string(middle.ID) + ",5]' WHERE id = " +
       std::to_string(dependant.ID));
  ASSERT_EQ(Children(parent.ID), 2u);

  model::Issue deleted;
  ASSERT_FALSE(IssueDelete(middle.ID, &deleted));
  EXPECT_EQ(deleted.ID, middle.ID);
  EXPECT_EQ(Count("issue", "id = " + std::to_string(middle.ID)), 0);
  // Subtasks of a deleted issue become top-level issues; they do not move up to its parent.
  EXPECT_EQ(Master(child1.ID), 0u);
  EXPECT_EQ(Master(child2.ID), 0u);
  EXPECT_EQ(Master(bystander.ID), parent.ID);
  EXPECT_EQ(Read(dependant.ID).DependIdArr.Value(), "[3,5]");
  // Two children less middle leaves the bystander.
  EXPECT_EQ(Children(parent.ID), 1u);
  // The table holds a single copy at this point, so the queries on it need no condition.
  const std::string recycle_id = Value("SELECT id FROM issue_recycle");
  ASSERT_FALSE(recycle_id.empty());
  model::Issue in_copy;
  ASSERT_FALSE(orm::json::Decode(Value("SELECT data FROM issue_recycle"), in_copy));
  // The copy keeps the parent link, which recovery needs to attach the issue again, but its child
  // count is already 0 because the subtasks were detached.
  EXPECT_EQ(in_copy.MasterID, parent.ID);
  EXPECT_EQ(in_copy.HaveChildren, 0u);
  EXPECT_EQ(Value("SELECT CONCAT(issue_id, '/', project_id, '/', summary) FROM issue_recycle"),
            std::to_string(middle.ID) + "/7/middle");

  std::vector<model::Issue> restored;
  const std::uint64_t rid = std::stoull(recycle_id);
  // The repeated id is restored once and the unknown id 31337 is skipped without an error, so one
  // issue comes back.
  ASSERT_FALSE(IssueBatchRecover({rid, rid, 31337}, restored));
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].ID, middle.ID);
  const model::Issue back = Read(middle.ID);
  EXPECT_EQ(back.NO, middle.NO);
  EXPECT_EQ(back.MasterID, parent.ID);
  EXPECT_EQ(back.HaveChildren, 0u);
  // The counter goes from 1 back to 2, so recovery must increment the parent as well as restore
  // the link.
  EXPECT_EQ(Children(parent.ID), 2u);
  EXPECT_EQ(Master(child1.ID), 0u);  // former subtasks stay detached
  EXPECT_EQ(SideIds("issue_label_data", "label_id", middle.ID), "4");
  EXPECT_EQ(SideIds("issue_fix_version", "version_id", middle.ID), "6");
  // A successful recovery uses up the copy.
  EXPECT_EQ(Count("issue_recycle"), 0);

  // A restored subtask whose parent is gone comes back without one.
  ASSERT_FALSE(IssueDelete(middle.ID));
  ASSERT_FALSE(IssueDelete(parent.ID));
  // Middle was deleted before its parent, so the smallest recycle id is its copy. The parent's
  // copy stays in the table and does not count as a parent.
  ASSERT_FALSE(IssueBatchRecover({std::stoull(Value("SELECT MIN(id) FROM issue_recycle"))}, restored));
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(Master(middle.ID), 0u);
  EXPECT_EQ(IssueDelete(424242).key(), "DataNotFound");
}

TEST_F(IssueWriteTest, RecoveryThatCannotRestoreKeepsTheCopy) {
  const model::Issue a = Create("a");
  const model::Issue b = Create("b", 0, kOtherProject);
  ASSERT_FALSE(IssueDelete(a.ID));
  ASSERT_FALSE(IssueDelete(b.ID));
  // Two copies are present, so each is looked up by the issue it came from.
  const std::uint64_t ra = std::stoull(Value("SELECT id FROM issue_recycle WHERE issue_id = " + std::to_string(a.ID)));
  const std::uint64_t rb = std::stoull(Value("SELECT id FROM issue_recycle WHERE issue_id = " + std::to_string(b.ID)));

  // The id is taken again: the re-insert fails and the copy stays.
  model::Issue squatter;
  squatter.ID = a.ID;
  squatter.Summary = "squatter";
  squatter.TypeKey = "task";
  ASSERT_FALSE(GlobalDB->Insert(squatter));
  std::vector<model::Issue> restored;
  utils::Error e = IssueBatchRecover({ra}, restored);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.key(), "ServerError");
  EXPECT_EQ(Count("issue_recycle"), 2);
  // The failed recovery must not overwrite the row that now holds the id.
  EXPECT_EQ(Read(a.ID).Summary, "squatter");

  // Its project is gone: refused, the copy stays.
  Exec("DELETE FROM project WHERE id = 8");
  e = IssueBatchRecover({rb}, restored);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.key(), "ServerError");
  EXPECT_TRUE(restored.empty());
  EXPECT_EQ(Count("issue_recycle"), 2);
  EXPECT_EQ(Count("issue", "id = " + std::to_string(b.ID)), 0);

  // Copies of another project are not the caller's to restore.
  Exec("DELETE FROM issue WHERE id = " + std::to_string(a.ID));
  // A copy outside the given project is passed over: the call succeeds and restores nothing. The
  // id was freed just before, so a clash cannot be the reason.
  ASSERT_FALSE(IssueBatchRecover({ra}, restored, kOtherProject));
  EXPECT_TRUE(restored.empty());
  // The same copy is still usable after a failed and a skipped attempt.
  ASSERT_FALSE(IssueBatchRecover({ra}, restored, kProject));
  EXPECT_EQ(restored.size(), 1u);
}

// Without the recycle table the copy cannot be written. The deletion must then fail as a whole,
// leaving the issue, its subtask's link and its counter as they were.
TEST_F(IssueWriteTest, DeleteFailingHalfwayKeepsTheIssue) {
  const model::Issue parent = Create("parent");
  const model::Issue child = Create("child", parent.ID);
  Exec("DROP TABLE issue_recycle");
  utils::Error e = IssueDelete(parent.ID);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.key(), "ServerErrorWithMsg");
  EXPECT_EQ(Read(parent.ID).Summary, "parent");
  EXPECT_EQ(Master(child.ID), parent.ID);
  EXPECT_EQ(Children(parent.ID), 1u);
}

// Walks one set of links through the single and batch calls, comparing the counters of A and B
// after each step. Each step starts from the state the previous one left, so the order matters.
TEST_F(IssueWriteTest, LinksMoveTheCountersOfBothParents) {
  const model::Issue a = Create("A");
  const model::Issue b = Create("B");
  const model::Issue s1 = Create("s1", a.ID);
  const model::Issue s2 = Create("s2", b.ID);
  const model::Issue s3 = Create("s3");
  const model::Issue s4 = Create("s4");
  using P = std::pair<std::uint64_t, std::uint64_t>;
  // Reads both counters from the database on each call, as the issue objects above keep their
  // values from creation.
  auto counts = [&] { return P(Children(a.ID), Children(b.ID)); };
  ASSERT_EQ(counts(), P(1, 1));

  ASSERT_FALSE(IssueSetMaster(s1.ID, a.ID));  // the parent it has
  EXPECT_EQ(counts(), P(1, 1));
  // Zero is ignored by this call, unlike in SubIssuesSetMaster below, where it detaches the
  // issues.
  ASSERT_FALSE(IssueSetMaster(s1.ID, 0));  // 0: nothing happens
  EXPECT_EQ(Master(s1.ID), a.ID);
  ASSERT_FALSE(IssueSetMaster(s1.ID, b.ID));  // from A to B
  EXPECT_EQ(counts(), P(0, 2));
  ASSERT_FALSE(IssueAddSubtask(a.ID, s1.ID));  // and back
  EXPECT_EQ(counts(), P(1, 1));

  ASSERT_FALSE(IssueAddSubtasks(a.ID, {s1.ID}));  // all there already: adds 0
  EXPECT_EQ(counts(), P(1, 1));
  // A holds s1 and gains three, which makes 4; B loses its only subtask and drops to 0.
  ASSERT_FALSE(IssueAddSubtasks(a.ID, {s2.ID, s3.ID, s4.ID}));  // s2 leaves B
  EXPECT_EQ(counts(), P(4, 0));

  // Removing from a parent that is not the subtask's own changes nothing.
  ASSERT_FALSE(IssueRemoveSubtask(b.ID, s3.ID));
  EXPECT_EQ(counts(), P(4, 0));
  EXPECT_EQ(Master(s3.ID), a.ID);
  ASSERT_FALSE(IssueRemoveSubtask(a.ID, s3.ID));
  EXPECT_EQ(counts(), P(3, 0));
  EXPECT_EQ(Master(s3.ID), 0u);

  // A holds s1, s2 and s4. Two of them move, so A falls from 3 to 1 and B rises from 0 to 2.
  ASSERT_FALSE(SubIssuesSetMaster({s1.ID, s2.ID}, b.ID));
  EXPECT_EQ(counts(), P(1, 2));
  // The batch mixes parents: s1 leaves B (2 to 1), s4 leaves A (1 to 0) and s3 changes nothing.
  // Each old parent must be counted down by its own share.
  ASSERT_FALSE(SubIssuesSetMaster({s1.ID, s4.ID, s3.ID}, 0));  // detaches; s3 has no parent
  EXPECT_EQ(counts(), P(0, 1));

  // Issues that do not exist move no counter.
  ASSERT_FALSE(IssueSetMaster(777777, b.ID));
  ASSERT_FALSE(IssueAddSubtask(b.ID, 777777));
  ASSERT_FALSE(IssueRemoveSubtask(b.ID, 777777));
  EXPECT_EQ(counts(), P(0, 1));
}

// The chain is top > mid > low. Attempts to close it into a loop or to link across projects must
// fail without changing a link or a counter.
TEST_F(IssueWriteTest, CyclesAndOtherProjectsAreRefusedWhole) {
  const model::Issue top = Create("top");
  const model::Issue mid = Create("mid", top.ID);
  const model::Issue low = Create("low", mid.ID);
  const model::Issue free1 = Create("free1");
  const model::Issue foreign = Create("foreign", 0, kOtherProject);

  // The calls run in order while this array is built, all against the same chain, before the first
  // result is checked. A refusal that left something behind would also disturb the later ones.
  const std::pair<const char*, utils::Error> refusals[] = {
      {"self", IssueSetMaster(top.ID, top.ID)},
      {"own grandchild", IssueSetMaster(top.ID, low.ID)},
      {"subtask as parent", IssueAddSubtask(low.ID, top.ID)},
      {"other project", IssueAddSubtask(foreign.ID, free1.ID)},
      {"other project parent", IssueSetMaster(free1.ID, foreign.ID)},
      // The last of the batch closes a cycle: the whole batch is undone.
      {"batch", IssueAddSubtasks(low.ID, {free1.ID, top.ID})},
      {"batch set", SubIssuesSetMaster({free1.ID, mid.ID}, low.ID)},
  };
  for (const auto& [name, e] : refusals) {
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(e.key(), "ServerError") << name;
  }
  EXPECT_EQ(Master(top.ID), 0u);
  EXPECT_EQ(Master(mid.ID), top.ID);
  EXPECT_EQ(Master(low.ID), mid.ID);
  // free1 comes first in both batches and would be a valid subtask of low by itself, so a parent
  // of 0 shows that the accepted part was undone too.
  EXPECT_EQ(Master(free1.ID), 0u);
  EXPECT_EQ(Children(top.ID), 1u);
  EXPECT_EQ(Children(mid.ID), 1u);
  EXPECT_EQ(Children(low.ID), 0u);
  EXPECT_EQ(Children(foreign.ID), 0u);
}

// Sixteen threads each add a different subtask to one parent, so a lost update of the counter
// would leave it below 16.
TEST_F(IssueWriteTest, ParallelSubtasksAllCount) {
  const model::Issue parent = Create("parent");
  std::vector<model::Issue> subs;
  for (int i = 0; i < 16; ++i) subs.push_back(Create(std::string("s").append(std::to_string(i))));
  std::vector<std::thread> threads;
  // The id is copied into the thread's closure, so the thread does not depend on the loop
  // variable, which ends with each pass.
  for (const auto& s : subs) threads.emplace_back([&, id = s.ID] { EXPECT_FALSE(IssueAddSubtask(parent.ID, id)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Children(parent.ID), 16u);
  // Compares the counter with the actual links: both must come to 16.
  EXPECT_EQ(Count("issue", "master_id = " + std::to_string(parent.ID)), 16);
}

}  // namespace
}  // namespace morvane::test
