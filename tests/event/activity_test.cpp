/*
 * Publishes events with hand-built payloads and checks the activity rows that the handlers write
 * to the database. Publish() goes through Trigger and returns the log text, while Invoke() calls
 * the activity family by name and returns its error. The fixture forces dispatch on the calling
 * thread, so Rows() can be read as soon as either returns; the pool test switches that off and
 * waits for a worker instead. Two tests expand the event list macro, so their counts change when
 * an event is added or moved between families.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "event/activity.hpp"
#include "orm/json.hpp"
#include "event/event.hpp"
#include "global/worker_pool.hpp"
#include "service/activity/activity.hpp"
#include "service/activity_fixture.hpp"
#include "utils/translate.hpp"

namespace morvane::event {
namespace {

using model::MainActivity;

// The columns of an activity row that a test can state in one literal. Detail, Date and CreatedAt
// are left out and asserted separately, because Detail may be long and CreatedAt is not known
// beforehand.
struct RowView {
  std::uint64_t user, project;
  std::string title, description, module, catalog;
  std::uint64_t obj;
  bool operator==(const RowView&) const = default;
};
// GoogleTest picks this up to print both rows when an EXPECT_EQ on views fails.
std::ostream& operator<<(std::ostream& os, const RowView& r) {
  return os << "{" << r.user << "," << r.project << ",'" << r.title << "','" << r.description << "','" << r.module
            << "','" << r.catalog << "'," << r.obj << "}";
}
RowView View(const MainActivity& r) {
  return {r.UserID, r.ProjectID, r.Title, r.Description, r.Module, r.Catalog, r.ObjID};
}

// Builds the column-to-value map that update payloads carry as posted data. The parsed value is
// kept in a local because as_object() returns a reference into it, which the loop walks.
std::map<std::string, boost::json::value> Map(const char* json) {
  std::map<std::string, boost::json::value> out;
  const boost::json::value parsed = boost::json::parse(json);
  for (const auto& [k, v] : parsed.as_object()) out.emplace(std::string(k), v);
  return out;
}

// Two issues made here with the same project differ at most in ID and summary, so an update
// between them yields a detail for the summary alone.
model::Issue Issue(std::uint64_t id, const std::string& summary, std::int64_t project = 3) {
  model::Issue i;
  i.ID = id;
  i.Summary = summary;
  i.ProjectId = project;
  i.TypeKey = "task";
  return i;
}

// Runs handlers on the publishing thread, so a row is in the table once the call returns. The mode
// is global, hence the reset to kAuto in TearDown.
class ActivityHandlersTest : public test::ActivityDbTest {
 protected:
  void SetUp() override {
    test::ActivityDbTest::SetUp();
    SetDispatchMode(DispatchMode::kDirect);
  }
  void TearDown() override {
    SetDispatchMode(DispatchMode::kAuto);
    test::ActivityDbTest::TearDown();
  }
  // Publishes quietly on this thread; returns what was written.
  template <class Marker>
  std::string Publish(Marker m, typename Marker::Payload p) {
    // The snapshot is empty on purpose: the user and project that end up in a row must then come
    // from the payload or its records.
    return Captured([&] { Trigger(m, std::move(p), RequestSnapshot{}); });
  }
  // Returns the handler's error, which Publish() has no way to hand back. The log output is
  // captured and dropped.
  utils::Error Invoke(std::string_view name, const Payload& p) {
    utils::Error err;
    Captured([&] { err = InvokeMethod(ActivityFamily(), RequestSnapshot{}, name, p); });
    return err;
  }
};

TEST_F(ActivityHandlersTest, IssueRowsForCreateUpdateAndDelete) {
  IssuePayload add;
  add.CurrentUserId = 1;
  add.ProjectId = 3;
  add.IssueId = 20;
  add.Issue = Issue(20, "Fix login");
  Publish(IssueAdd{}, add);

  IssueUpdatePayload update;
  update.CurrentUserId = 2;
  update.ProjectId = 3;
  update.IssueId = 20;
  update.UpdatePreIssue = Issue(20, "Fix login");
  update.UpdatedIssue = Issue(20, "Fix the login");
  // The posted summary differs from the one in UpdatedIssue, so the title and detail expected
  // below show which of the two is used.
  update.RequestData = Map(R"({"summary":"ignored: the updated issue is after"})");
  Publish(IssueUpdate{}, update);

  IssueDeletePayload del;
  del.CurrentUserId = 1;
  del.ProjectId = 3;
  del.IssueId = 20;
  del.DeletePreIssue = Issue(20, "Fix the login");
  Publish(IssueDelete{}, del);

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(View(rows[0]), (RowView{1, 3, "Fix login", "", "issue", "IssueAdd", 20}));
  EXPECT_EQ(View(rows[1]), (RowView{2, 3, "Fix the login", "", "issue", "IssueUpdate", 20}));
  EXPECT_EQ(View(rows[2]), (RowView{1, 3, "Fix the login", "", "issue", "IssueDelete", 20}));
  // A creation has no earlier state to compare with, so its detail stays empty.
  EXPECT_EQ(rows[0].Detail, "");
  // The whole JSON is compared here, which pins the key order and the empty field_text as well as
  // the single changed field.
  EXPECT_EQ(rows[1].Detail,
            R"([{"id":0,"field":"summary","field_text":"","before":[{"id":0,"text":"Fix login","color":"","bg_color":"","link":""}],)"
            R"("after":[{"id":0,"text":"Fix the login","color":"","bg_color":"","link":""}]}])");
  for (const auto& r : rows) {
    // Date is stored empty; the time of the change is in CreatedAt, which the payload does not
    // supply.
    EXPECT_EQ(r.Date, "");
    EXPECT_GT(r.CreatedAt, 0);
  }
}

TEST_F(ActivityHandlersTest, ProjectRowsForCreateUpdateAndDelete) {
  model::Project beta;
  beta.ID = 5;
  beta.Name = "Beta";
  beta.Archived = 2;
  ProjectPayload add;
  add.CurrentUserId = 1;
  add.ProjectId = 5;
  add.Project = beta;
  Publish(ProjectAdd{}, add);

  ProjectUpdatePayload update;
  update.CurrentUserId = 1;
  update.ProjectId = 5;
  // The state before the change. The handler gets no updated project, so it has to lay the posted
  // values over this one: Beta becomes Gamma and archived goes from 2 to 1.
  update.UpdatePreProject = beta;
  // "key" of another JSON kind than the record's is not copied.
  update.RequestData = Map(R"({"name":"Gamma","archived":1,"key":7})");
  // The detail text arrives in this second map, not in the posted data. The editor type beside it
  // yields no change entry of its own.
  update.CurrExtraMap = Map(R"({"detail":"Intro","detail_editor_type":"markdown"})");
  Publish(ProjectUpdate{}, update);

  ProjectDeletePayload del;
  del.CurrentUserId = 1;
  del.ProjectId = 5;
  del.DeletePreProject = beta;
  Publish(ProjectDelete{}, del);

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(View(rows[0]), (RowView{1, 5, "Beta", "", "project", "ProjectAdd", 5}));
  EXPECT_EQ(View(rows[1]), (RowView{1, 5, "Gamma", "", "project", "ProjectUpdate", 5}));
  EXPECT_EQ(View(rows[2]), (RowView{1, 5, "Beta", "", "project", "ProjectDelete", 5}));
  std::vector<response::ActivityDetail> details;
  ASSERT_FALSE(orm::json::Decode(rows[1].Detail, details));
  std::vector<std::string> fields;
  for (const auto& d : details) fields.push_back(d.Field);
  // The order is the handler's own: the posted map, sorted by key, would put archived before name.
  EXPECT_EQ(fields, (std::vector<std::string>{"name", "detail", "archived"}));
}

TEST_F(ActivityHandlersTest, BatchUpdateSkipsAMapThatCannotBeCopied) {
  IssueBatchUpdatePayload batch;
  batch.CurrentUserId = 1;
  batch.ProjectId = 3;
  batch.IssueUpdateObjs = {Issue(1, "One"), Issue(2, "Two"), Issue(3, "Three")};
  // Entry i of UpdateData belongs to entry i of IssueUpdateObjs. The second map fails to copy,
  // which is logged, and the loop goes on: issues 1 and 3 get rows, issue 2 gets none.
  batch.UpdateData = {Map(R"({"summary":"Uno"})"), Map(R"({"duration":-1})"),
                      Map(R"({"duration":4})")};
  std::string out = Publish(IssueBatchUpdate{}, batch);
  EXPECT_NE(out.find("utils.CopyFieldsByJson Error"), std::string::npos) << out;
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  // The title is the summary before the change; the change shows the posted value.
  EXPECT_EQ(View(rows[0]), (RowView{1, 3, "One", ":", "issue", "IssueUpdate", 1}));
  EXPECT_NE(rows[0].Detail.find(R"("after":[{"id":0,"text":"Uno")"), std::string::npos);
  EXPECT_EQ(View(rows[1]), (RowView{1, 3, "Three", ":", "issue", "IssueUpdate", 3}));
  EXPECT_NE(rows[1].Detail.find(R"("field":"duration")"), std::string::npos);

  // Lists of different lengths are walked as far as the shorter one.
  batch.UpdateData = {Map("{}")};
  Publish(IssueBatchUpdate{}, batch);
  EXPECT_EQ(Rows().size(), 3u);
  EXPECT_EQ(Rows().back().Detail, "");
}

TEST_F(ActivityHandlersTest, BatchDeleteSetMasterAndComments) {
  // An empty batch is no error and writes nothing.
  IssueBatchDeletePayload none;
  EXPECT_FALSE(Invoke("IssueBatchDelete", Payload::Of(none)));
  EXPECT_TRUE(Rows().empty());

  IssueBatchDeletePayload batch;
  batch.CurrentUserId = 2;
  batch.ProjectId = 3;
  batch.IssueIdArr = {99};  // not read
  batch.DeletePreIssues = {Issue(1, "One"), Issue(2, "Two")};
  Publish(IssueBatchDelete{}, batch);

  // The master issue must be in the database: the payload carries just its ID, and the expected
  // detail shows its summary, "Parent".
  Put(Issue(9, "Parent"));
  IssueSetMasterPayload master;
  master.CurrentUserId = 2;
  master.IssueId = 4;
  // ProjectId of the payload stays unset; the 6 expected in the row comes from the issue itself.
  master.Issue = Issue(4, "Child", 6);
  master.IssueMasterId = 9;
  Publish(IssueSetMaster{}, master);

  IssueCommentPayload comment;
  comment.CurrentUserId = 1;
  comment.ProjectId = 3;
  comment.Issue = Issue(4, "Child");
  comment.Comment.ID = 77;
  comment.Comment.Content = "Looks **good**";
  Publish(IssueCommentAdd{}, comment);
  Publish(IssueCommentDelete{}, comment);

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 5u);
  // A batch writes one row per deleted issue, under the catalog of a single delete. Setting a
  // master is likewise filed as IssueUpdate.
  EXPECT_EQ(View(rows[0]), (RowView{2, 3, "One", "", "issue", "IssueDelete", 1}));
  EXPECT_EQ(View(rows[1]), (RowView{2, 3, "Two", "", "issue", "IssueDelete", 2}));
  EXPECT_EQ(View(rows[2]), (RowView{2, 6, "Child", ":", "issue", "IssueUpdate", 4}));
  EXPECT_NE(rows[2].Detail.find(R"("field":"master_id","field_text":"","before":[],"after":[{"id":9,"text":"Parent")"),
            std::string::npos)
      << rows[2].Detail;
  // The row points to issue 4, not to comment 77. Its detail is the raw comment text, not the JSON
  // list that updates store.
  EXPECT_EQ(View(rows[3]), (RowView{1, 3, "Child", "", "issue", "IssueComment", 4}));
  EXPECT_EQ(rows[3].Detail, "Looks **good**");
  EXPECT_EQ(View(rows[4]), (RowView{1, 3, "Child", "", "issue", "IssueCommentDelete", 4}));
}

TEST_F(ActivityHandlersTest, ProjectRecordRows) {
  ModulePayload module;
  module.CurrentUserID = 1;
  module.ProjectID = 3;
  module.Module.ID = 8;
  module.Module.Name = "Core";
  Publish(ModuleAdd{}, module);

  // No posted data is set, so the label before and after the update is the same.
  LabelUpdatePayload unchanged;
  unchanged.CurrentUserID = 1;
  unchanged.ProjectID = 3;
  unchanged.UpdatePreLabel.ID = 2;
  unchanged.UpdatePreLabel.Name = "ui";
  Publish(LabelUpdate{}, unchanged);

  CategoryLabelUpdatePayload renamed;
  renamed.CurrentUserID = 1;
  renamed.ProjectID = 3;
  renamed.UpdatePreCategoryLabel.ID = 4;
  renamed.UpdatePreCategoryLabel.Name = "Old";
  // The title takes the new name here, whereas a batch issue update keeps the summary from before
  // the change.
  renamed.RequestData = Map(R"({"name":"New"})");
  Publish(CategoryLabelUpdate{}, renamed);

  ProjectRuleDeletePayload rule;
  rule.CurrentUserID = 2;
  rule.ProjectID = 3;
  rule.ProjectRule.ID = 6;
  rule.ProjectRule.Name = "Close on merge";
  Publish(ProjectRuleDelete{}, rule);

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(View(rows[0]), (RowView{1, 3, "Core", "", "ProjectModule ", "ModuleAdd", 8}));
  // An update that changes nothing still writes its row, without a detail.
  EXPECT_EQ(View(rows[1]), (RowView{1, 3, "ui", ":", "ProjectLabel", "LabelUpdate", 2}));
  EXPECT_EQ(rows[1].Detail, "");
  EXPECT_EQ(View(rows[2]), (RowView{1, 3, "New", ":", "ProjectCategoryLabel", "CategoryLabelUpdate", 4}));
  EXPECT_NE(rows[2].Detail.find(R"("field":"name")"), std::string::npos);
  EXPECT_EQ(View(rows[3]), (RowView{2, 3, "Close on merge", "", "ProjectRule", "ProjectRuleDelete", 6}));
}

TEST_F(ActivityHandlersTest, MemberRows) {
  model::User carol;
  carol.ID = 12;
  carol.Username = "carol";
  ProjectMemberPayload add;
  add.CurrentUserID = 1;
  add.ProjectID = 3;
  add.Member = carol;
  Publish(ProjectMemberAdd{}, add);

  // Without roles on either side the handler returns an error and writes no row, so the count
  // stays at the one row from the add.
  ProjectMemberUpdatePayload empty;
  empty.Member = carol;
  utils::Error err = Invoke("ProjectMemberUpdate", Payload::Of(empty));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "preRoles and currRoles is empty");
  EXPECT_EQ(Rows().size(), 1u);

  model::ProjectRole dev;
  dev.ID = 2;
  dev.Name = "Developer";
  // The copy keeps Member. The roles before and after are equal, yet a role_id detail is still
  // expected: the handler lists the roles without comparing them.
  ProjectMemberUpdatePayload same = empty;
  same.CurrentUserID = 1;
  same.ProjectID = 3;
  same.UpdatePreRoles = {dev};
  same.UpdateRoles = {dev};
  Publish(ProjectMemberUpdate{}, same);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(View(rows[1]), (RowView{1, 3, "carol", "", "ProjectMember", "ProjectMemberUpdate", 12}));
  std::vector<response::ActivityDetail> details;
  ASSERT_FALSE(orm::json::Decode(rows[1].Detail, details));
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].Field, "role_id");
}

TEST_F(ActivityHandlersTest, APayloadOfAnotherKindWritesNoRow) {
  // A handler checks the payload type before it writes. The issue and project handlers word the
  // error differently, so each is matched on its own; rfind(..., 0) == 0 is a starts-with test.
  utils::Error err = Invoke("IssueAdd", Payload::Of(ProjectPayload{}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("can not convert {", 0), 0u) << err.message();
  err = Invoke("ProjectAdd", Payload::Of(IssuePayload{}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "args can not convert");
  EXPECT_TRUE(Rows().empty());
}

TEST_F(ActivityHandlersTest, LongTextsAreShortenedToTheirColumns) {
  std::string summary;
  // Each of these letters takes two bytes in UTF-8, so the summary is 200 code points in 400
  // bytes.
  for (int i = 0; i < 200; ++i) summary += "é";
  IssueUpdatePayload update;
  update.CurrentUserId = 1;
  update.ProjectId = 3;
  update.IssueId = 5;
  update.UpdatePreIssue = Issue(5, "short");
  update.UpdatedIssue = Issue(5, summary);
  // Two texts of 60000 bytes make a detail of over 120000 bytes before shortening.
  update.UpdatePreIssue.Description = std::string(60000, 'a');
  update.UpdatedIssue.Description = std::string(60000, 'b');
  Publish(IssueUpdate{}, update);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The title is cut at 128 code points, which are 128 * 2 = 256 bytes here. A cut at 128 bytes
  // would keep only 64 letters.
  EXPECT_EQ(rows[0].Title, summary.substr(0, 128 * 2));
  EXPECT_LE(rows[0].Detail.size(), kActivityDetailBytes);
  std::vector<response::ActivityDetail> details;
  // Shortening must leave valid JSON with both changes in it, so cutting the encoded string at the
  // limit would fail here.
  ASSERT_FALSE(orm::json::Decode(rows[0].Detail, details));
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[1].Field, "description");
}

TEST_F(ActivityHandlersTest, AFailedInsertIsLoggedAndReturned) {
  // With the table gone the insert fails. The handler has to log that under the event's name and
  // also return it, so that a direct caller sees it.
  ASSERT_FALSE(GlobalDB->Exec("DROP TABLE main_activity"));
  IssuePayload add;
  add.Issue = Issue(1, "x");
  std::string out = Captured([&] { EXPECT_TRUE(InvokeMethod(ActivityFamily(), {}, "IssueAdd", Payload::Of(add))); });
  EXPECT_NE(out.find("IssueAdd dao.GetMainActivityDao().Insert Error"), std::string::npos) << out;
  ProjectPayload project;
  out = Captured([&] { EXPECT_TRUE(InvokeMethod(ActivityFamily(), {}, "ProjectAdd", Payload::Of(project))); });
  EXPECT_NE(out.find("ProjectAdd dao.GetMainActivityDao().Insert err"), std::string::npos) << out;
}

TEST_F(ActivityHandlersTest, EventsWithoutARowAndTheAccountEvents) {
  std::string out;
// MORVANE_EVENTS calls this macro once per event. An 'A' in Families marks the activity family, so
// the events published here are those it has no operation for.
#define PUBLISH_WITHOUT_ACTIVITY(Name, PayloadType, Families) \
  if (std::string_view(Families).find('A') == std::string_view::npos) out += Publish(Name{}, PayloadType{});
  MORVANE_EVENTS(PUBLISH_WITHOUT_ACTIVITY)
#undef PUBLISH_WITHOUT_ACTIVITY
  std::size_t reported = 0;
  for (auto at = out.find(" InvokeMethod Activity{"); at != std::string::npos; at = out.find(" InvokeMethod Activity{", at + 1))
    ++reported;
  // Of the 61 events 41 carry the 'A', which leaves 20, each reported once by the activity family.
  EXPECT_EQ(reported, 20u);

  // The login is answered by the family but merely logged: its payload appears in the output and
  // no row follows.
  UserPayload login;
  login.CurrentUserId = 4;
  out = Publish(PassportLogin{}, login);
  EXPECT_NE(out.find("Activities PassportLogin {\"CurrentUserId\":4"), std::string::npos) << out;
  Publish(PassportRegister{}, login);
  Publish(PassportRegisterActive{}, login);
  // No event publishes this name, so it is called directly, with an empty payload that it must
  // accept.
  EXPECT_FALSE(Invoke("ReloadAllDictData", Payload()));
  EXPECT_TRUE(Rows().empty());
}

TEST_F(ActivityHandlersTest, EveryModuleCatalogAndFieldHasATranslation) {
  // One default payload for each event of the activity family.
#define PUBLISH_WITH_ACTIVITY(Name, PayloadType, Families) \
  if (std::string_view(Families).find('A') != std::string_view::npos) Publish(Name{}, PayloadType{});
  MORVANE_EVENTS(PUBLISH_WITH_ACTIVITY)
#undef PUBLISH_WITH_ACTIVITY
  model::ProjectRole role;
  // The default payloads of these two events leave no row: a member update without roles is an
  // error and an empty batch has nothing to walk. One role and one issue make them write.
  ProjectMemberUpdatePayload member;
  member.UpdateRoles = {role};
  Publish(ProjectMemberUpdate{}, member);
  IssueBatchUpdatePayload batch;
  batch.UpdateData = {{}};
  batch.IssueUpdateObjs = {model::Issue{}};
  Publish(IssueBatchUpdate{}, batch);

  std::set<std::string> modules, catalogs;
  for (const auto& r : Rows()) {
    modules.insert(r.Module);
    catalogs.insert(r.Catalog);
  }
  // Fewer catalogs than events, since the account events write no row and the batch events and
  // IssueSetMaster share IssueUpdate or IssueDelete. A new module or catalog must raise these
  // counts and needs its text in all three languages below.
  EXPECT_EQ(modules.size(), 11u);
  EXPECT_EQ(catalogs.size(), 35u);
  // Kept by hand, unlike the modules and catalogs, which are collected from the rows. A field
  // newly written to a detail has to be added here to be checked.
  const char* fields[] = {"no", "summary", "project_id", "org_id", "type_key", "module_id", "priority_key",
                          "label_id_arr", "status_key", "assignee_id", "reporter_id", "assistants_id_arr",
                          "start_date_time", "resolve_date", "due_date_time", "description", "resolve_key",
                          "fix_version_id_arr", "effect_version_id_arr", "complex_key", "duration", "master_id",
                          "name", "url", "leader_id", "key", "avatar", "detail", "default_assignee_id", "archived",
                          "is_system", "role_id", "order_weight", "color", "status", "is_running", "end_date_time",
                          "target", "inspect", "review", "share_obj", "share_scope", "conditions"};
  for (const char* lang : {"en", "zh_cn", "zh_tw"}) {
    for (const auto& m : modules) EXPECT_FALSE(utils::Translate2("ActivityModule." + m, lang).empty()) << lang << m;
    for (const auto& c : catalogs) EXPECT_FALSE(utils::Translate2("ActivityCatalog." + c, lang).empty()) << lang << c;
    for (const char* f : fields) EXPECT_FALSE(service::GetFieldText("", f, lang).empty()) << lang << f;
    for (const char* label : {"StatusArchived", "StatusNormal", "StatusReady", "StatusCompleted"})
      EXPECT_FALSE(utils::Translate2(std::string("Field.") + label, lang).empty()) << lang << label;
  }
}

TEST_F(ActivityHandlersTest, OnThePoolsTheRowIsWrittenByAWorker) {
  SetDispatchMode(DispatchMode::kPools);
  auto made = WorkerPool::New(2);
  // The pool is handed over before it is started, so the queued state can be checked without
  // racing a worker.
  ActivityPool = std::move(made.pool);
  IssuePayload add;
  add.CurrentUserId = 1;
  add.ProjectId = 3;
  add.IssueId = 21;
  add.Issue = Issue(21, "Queued");
  // Not started yet: publishing only queues the task.
  Publish(IssueAdd{}, add);
  EXPECT_EQ(ActivityPool->pending(), 1u);
  EXPECT_TRUE(Rows().empty());
  ActivityPool->Start();
  std::vector<MainActivity> rows;
  // Polls for at most 200 * 50 ms = 10 s and stops at the first row.
  for (int i = 0; i < 200 && rows.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rows = Rows();
  }
  // The pool is stopped and cleared before the ASSERT, which would otherwise return early and
  // leave it running.
  ActivityPool->Stop(false);
  ActivityPool.reset();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(View(rows[0]), (RowView{1, 3, "Queued", "", "issue", "IssueAdd", 21}));
}

TEST_F(ActivityHandlersTest, ASnapshotPresentsItsUser) {
  PutUser(1, "alice");
  // An empty language becomes "en", and the user's record is looked up by ID, which is why alice
  // is stored first.
  RequestSnapshot s = MakeSnapshot(1, "", 3);
  EXPECT_EQ(s.Lang, "en");
  EXPECT_EQ(s.CurrentUser.Username, "alice");
  // The password key stays in the JSON, with an empty value.
  EXPECT_EQ(morvane::orm::json::Put(s.CurrentUser).at("password"), "");
  EXPECT_EQ(s.CurrentProjectID, 3u);
  // User 0 stands for nobody: the snapshot then holds a user whose ID is 0.
  EXPECT_EQ(MakeSnapshot(0, "zh_cn", 0).CurrentUser.ID, 0u);
}

}  // namespace
}  // namespace morvane::event
