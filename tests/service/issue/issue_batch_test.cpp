// Work on many issues at once: a move that is whole or nothing, a change
// that reports each issue, refusals of foreign and missing issues, and the
// mail of issue links as test mode writes it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/issue/issue_batch.hpp"
#include "service/issue_more_fixture.hpp"
#include "utils/runtime.hpp"

namespace morvane::test {
namespace {

using namespace service;

// Runs batch moves, batch changes and batch mail on stored issues and reads the rows back to see
// what was written. The three treat trouble differently. A move checks the whole list first and
// writes nothing if one issue is refused. A change also refuses foreign or missing issues up
// front, but a status that the flow forbids fails only its own issue and is listed in the report.
// Mail refuses foreign issues and passes over missing ones.
class IssueBatchTest : public IssueMoreTest {
 protected:
  model::Issue Rich(const std::string& summary) {
    auto r = Request(summary);
    r.AssigneeId = 21;
    r.SprintID = 22;
    r.ModuleID = 23;
    r.LabelIdArr = std::vector<std::uint64_t>{4, 5};
    r.AssistantsIdArr = std::vector<std::uint64_t>{31};
    r.EffectVersionIdArr = std::vector<std::uint64_t>{6};
    return Create(r);
  }
  // The check of the user's right in the target project is off here, so a test that needs it must
  // set CheckTargetRight itself.
  IssueMoveArg Move(std::vector<std::uint64_t> ids, std::uint64_t target = kOtherProject) {
    IssueMoveArg arg;
    arg.UserID = 9;
    arg.ProjectID = target;
    arg.IssueIDArr = std::move(ids);
    arg.CheckTargetRight = false;
    return arg;
  }
  // Joins the project of each issue in ID order into one text, so a single comparison shows
  // whether some issue changed project.
  std::string Projects() {
    return Value("SELECT GROUP_CONCAT(project_id ORDER BY id SEPARATOR ',') FROM issue");
  }
};

TEST_F(IssueBatchTest, MoveIsWholeOrNothing) {
  const model::Issue a = Rich("a");
  const model::Issue b = Rich("b");
  const model::Issue foreign = Create("foreign", 0, kOtherProject);
  // Sets an attachment and an old creation time directly in the row, because the move is expected
  // to clear the first and renew the second.
  Exec("UPDATE issue SET attachment_id_arr = '[77]', created_at = 1000 WHERE id = " + std::to_string(a.ID));
  const std::string before = Projects();

  // Refused before anything is written: one foreign or missing issue, a missing target, no right there.
  EXPECT_EQ(IssueBatchMoveProject(Move({a.ID, foreign.ID, b.ID}), kProject).key(), "NoProjectPermission");
  EXPECT_EQ(IssueBatchMoveProject(Move({a.ID, 999}), kProject).key(), "DataNotFound");
  EXPECT_EQ(IssueBatchMoveProject(Move({a.ID}, 404), kProject).key(), "DataNotFound");
  // An empty list is an error for a move, unlike for the mail further down.
  EXPECT_EQ(IssueBatchMoveProject(Move({}), kProject).key(), "ParamError");
  IssueMoveArg checked = Move({a.ID});
  // User 9 has been granted nothing in the target project yet, so turning the check on is enough
  // for a refusal.
  checked.CheckTargetRight = true;
  EXPECT_EQ(IssueBatchMoveProject(checked, kProject).key(), "NoPermission");
  EXPECT_EQ(Projects(), before);

  // The very argument refused above passes once user 9 holds these two permissions in the target
  // project.
  Grant(9, kOtherProject, {"PermProjectView", "PermAddIssue"});
  std::vector<model::Issue> moved;
  ASSERT_FALSE(IssueBatchMoveProject(checked, kProject, &moved));
  ASSERT_EQ(moved.size(), 1u);
  const model::Issue now = Read(a.ID);
  EXPECT_EQ(now.ProjectId, static_cast<std::int64_t>(kOtherProject));
  // The number is rebuilt from the target project's key and the unchanged issue ID: ID 1 would
  // give "P81".
  EXPECT_EQ(now.NO, "P8" + std::to_string(a.ID));
  EXPECT_EQ(now.AssigneeId, 21u);
  EXPECT_EQ(now.SprintID, 22);
  EXPECT_EQ(now.ModuleID, 23);
  EXPECT_EQ(now.LabelIdArr.items(), (std::vector<std::uint64_t>{4, 5}));
  // Attachment 77 does not come along, although assignee, sprint, module and labels do. The mover
  // also becomes creator and modifier.
  EXPECT_EQ(now.AttachmentIdArr.items(), std::vector<std::uint64_t>{});
  EXPECT_EQ(now.CreateById, 9u);
  EXPECT_EQ(now.ModifierId, 9u);
  EXPECT_GT(now.CreatedAt, 1000u);
  // Labels are stored twice, as a list in the issue row and as rows of issue_label_data, and both
  // have to agree after a move.
  EXPECT_EQ(SideIds("issue_label_data", "label_id", a.ID), "4,5");

  // Given values and lists replace the stored ones, in the row and beside it.
  IssueMoveArg back = Move({a.ID, b.ID}, kProject);
  back.AssigneeId = 41;
  back.LabelIdArr = std::vector<std::uint64_t>{8};
  back.AssistantsIdArr = std::vector<std::uint64_t>{};
  // By now a is in the other project and b still in the target. Source project 0 lets such a mixed
  // list through, and b gets the new values although it does not change project.
  ASSERT_FALSE(IssueBatchMoveProject(back, 0));
  for (const auto& id : {a.ID, b.ID}) {
    EXPECT_EQ(Read(id).ProjectId, static_cast<std::int64_t>(kProject));
    EXPECT_EQ(Read(id).AssigneeId, 41u);
    EXPECT_EQ(Read(id).LabelIdArr.items(), std::vector<std::uint64_t>{8});
    EXPECT_EQ(SideIds("issue_label_data", "label_id", id), "8");
    // The assistants were given as an empty list, which clears them. The versions were not given
    // at all, so 6 stays.
    EXPECT_EQ(SideIds("issue_assistant", "user_id", id), "");
    EXPECT_EQ(SideIds("issue_effect_version", "version_id", id), "6");
  }
}

TEST_F(IssueBatchTest, AMovedIssueLeavesAParentThatStaysBehind) {
  const model::Issue parent = Create("parent");
  const model::Issue child = Create("child");
  const model::Issue grandchild = Create("grandchild");
  const std::string p = std::to_string(parent.ID), c = std::to_string(child.ID);
  // Builds the chain parent, child, grandchild directly in the table, including the have_children
  // flags that the move has to correct.
  Exec("UPDATE issue SET master_id = " + p + " WHERE id = " + c);
  Exec("UPDATE issue SET master_id = " + c + " WHERE id = " + std::to_string(grandchild.ID));
  Exec("UPDATE issue SET have_children = 1 WHERE id IN (" + p + "," + c + ")");

  ASSERT_FALSE(IssueBatchMoveProject(Move({child.ID, grandchild.ID}), kProject));
  const model::Issue moved = Read(child.ID);
  EXPECT_EQ(moved.MasterID, 0u) << "its parent stays in the old project";
  EXPECT_EQ(moved.Pkey, "P8");
  // The child that left was the parent's only one, so its flag falls back to 0.
  EXPECT_EQ(Read(parent.ID).HaveChildren, 0u);
  EXPECT_EQ(Read(grandchild.ID).MasterID, child.ID) << "moved together, the link stays";
}

TEST(IssueMoveArgs, AbsentListsKeepAndGivenListsReplace) {
  model::BatchMoveProject body;
  body.TargetProjectID = 8;
  body.IdArr = std::vector<std::uint64_t>{1, 2};
  body.LabelIdArr = std::vector<std::uint64_t>{};
  IssueMoveArg arg = MoveArgOf(5, body);
  EXPECT_EQ(arg.UserID, 5u);
  // An argument made from a client's body asks for the right check, while one made from a rule's
  // argument, further down, does not.
  EXPECT_TRUE(arg.CheckTargetRight);
  ASSERT_TRUE(arg.LabelIdArr);
  EXPECT_TRUE(arg.LabelIdArr->empty());
  EXPECT_FALSE(arg.FixVersionIdArr);
  // A rule's argument cannot tell an empty list from an absent one: it keeps.
  event::BatchMoveProjectArg rule = EventArgOf(arg);
  EXPECT_EQ(rule.IssueIDArr, (std::vector<std::uint64_t>{1, 2}));
  rule.FixVersionIdArr = {3};
  IssueMoveArg back = MoveArgOf(rule);
  EXPECT_FALSE(back.CheckTargetRight);
  // The empty label list was lost on the way through the rule's argument and comes back as absent,
  // so labels would now be kept instead of cleared.
  EXPECT_FALSE(back.LabelIdArr);
  EXPECT_EQ(back.FixVersionIdArr, (std::vector<std::uint64_t>{3}));
}

TEST_F(IssueBatchTest, ChangeReportsEachIssue) {
  StrictFlow();
  const model::Issue a = Create("a");
  const model::Issue b = Create("b");
  const model::Issue c = Create("c");
  const model::Issue foreign = Create("foreign", 0, kOtherProject);
  // Only a and b reach "doing". c keeps its first status, "not_start", from which "done" is not
  // allowed.
  Exec("UPDATE issue SET status_key = 'doing' WHERE id IN (" + std::to_string(a.ID) + "," + std::to_string(b.ID) +
       ")");
  BatchChangeReport report;
  IssueChangeMap labels{{"label_id_arr", boost::json::array{3, 9}}};
  EXPECT_EQ(IssueBatchChange(4, {a.ID, foreign.ID}, labels, kProject, report).key(), "NoProjectPermission");
  EXPECT_EQ(IssueBatchChange(4, {a.ID, 999}, labels, kProject, report).key(), "DataNotFound");
  // a stands first in both refused lists, so a label here would mean that writing began before the
  // whole list was checked.
  EXPECT_EQ(SideIds("issue_label_data", "label_id", a.ID), "");

  ASSERT_FALSE(IssueBatchChange(4, {a.ID, b.ID, c.ID}, labels, kProject, report));
  EXPECT_EQ(report.changed, (std::vector<std::uint64_t>{a.ID, b.ID, c.ID}));
  for (const auto& id : {a.ID, b.ID, c.ID}) EXPECT_EQ(SideIds("issue_label_data", "label_id", id), "3,9");

  // "done" may follow "doing" only: c stays, and the batch is no success.
  IssueChangeMap done{{"status_key", "done"}};
  // c stands between the two valid issues, which shows that the batch goes on after a failure: b
  // is still changed.
  utils::Error e = IssueBatchChange(4, {a.ID, c.ID, b.ID}, done, kProject, report);
  EXPECT_EQ(e.key(), "ServerErrorWithMsg");
  EXPECT_NE(e.params().at("msg").find(std::to_string(c.ID)), std::string::npos);
  EXPECT_EQ(report.changed, (std::vector<std::uint64_t>{a.ID, b.ID}));
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].id, c.ID);
  EXPECT_EQ(report.failed[0].reason, "StrictStatusFlowEnabledNotAllowed");
  EXPECT_EQ(Read(a.ID).StatusKey, "done");
  EXPECT_EQ(Read(c.ID).StatusKey, "not_start");
  // The error carries the report as data too, so a caller that sees only the error can still tell
  // which issues failed.
  ASSERT_NE(e.data(), nullptr);
  EXPECT_EQ(e.data()->at("failed").as_array().size(), 1u);
}

TEST_F(IssueBatchTest, MailLinksInTestMode) {
  // The copy is written into the test's own program folder.
  const std::filesystem::path dir = program_.path();
  AddUser(9, "sender");
  Exec("UPDATE user SET display_name = '<b>Bo</b>' WHERE id = 9");
  AddUser(10, "verified");
  // The third argument 0 leaves this address unverified. User 11 has the project permission, so
  // that alone keeps the address out of the mail.
  AddUser(11, "unverified", 0);
  AddUser(12, "outsider");
  Grant(10, kProject, {"PermProjectView"});
  Grant(11, kProject, {"PermProjectView"});
  Exec("UPDATE project SET name = 'Apps & <Web>' WHERE id = 7");
  const model::Issue a = Create("first <script>");
  const model::Issue b = Create("second");
  const model::Issue foreign = Create("foreign", 0, kOtherProject);

  EXPECT_EQ(IssueBatchSendmail({a.ID, foreign.ID}, "", {}, 9, "en", kProject).key(), "NoProjectPermission");
  // The line break would start a header line of its own in the mail, so the address is refused as
  // a parameter error.
  EXPECT_EQ(IssueBatchSendmail({a.ID}, "x@example.com\r\nBcc: y@example.com", {}, 9, "en").key(), "ParamError");
  // The missing issue 999 is skipped without an error. The language is no known one and looks like
  // a path, and the mail must still be written.
  ASSERT_FALSE(IssueBatchSendmail({999, a.ID, b.ID}, "out@example.com", {10, 11, 12}, 9, "../../etc", kProject));

  std::ifstream in(dir / "resource" / "test" / "9@issue_batch_sendmail.txt");
  std::stringstream text;
  text << in.rdbuf();
  const std::string mail = text.str();
  // rfind from position 0 matches only at the very start. The recipients are the address given by
  // hand, then user 10, the only listed user who is both verified and in the project.
  EXPECT_EQ(mail.rfind("#out@example.com,verified@example.com\n#[", 0), 0u) << mail;
  EXPECT_NE(mail.find(" #" + a.NO + " , #" + b.NO + "\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("/p//3/P7/issues/detail/" + std::to_string(a.ID)), std::string::npos) << mail;
  EXPECT_NE(mail.find("first &lt;script&gt;"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Apps &amp; &lt;Web&gt;"), std::string::npos) << mail;
  EXPECT_NE(mail.find("&lt;b&gt;Bo&lt;/b&gt;"), std::string::npos) << mail;
  EXPECT_EQ(mail.find("<script>"), std::string::npos);
  EXPECT_EQ(mail.find("unverified@"), std::string::npos);
  EXPECT_EQ(mail.find("outsider@"), std::string::npos) << "no mail of the project to someone outside it";

  // Nothing to send counts as success.
  EXPECT_FALSE(IssueBatchSendmail({}, "", {}, 9, "en"));
}

}  // namespace
}  // namespace morvane::test
