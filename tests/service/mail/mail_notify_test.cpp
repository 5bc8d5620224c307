/*
 * Checks who is mailed about an issue event, what the mail says and what is recorded of it. An
 * event selects a scheme row with kinds of recipients and a template per language; the rendered
 * mail goes to a local SMTP sink, and each attempt leaves a queue row with its result. Sending
 * runs in the background, so a test has to call WaitNotifySends before it looks at the sink or the
 * queue. The last tests cover the template language, delivery to a file and the choice of the
 * event from two states of an issue.
 */
#include "service/mail/mail_notify.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/mail_fixture.hpp"
#include "service/activity/activity.hpp"
#include "service/activity/activity_dict.hpp"
#include "utils/runtime.hpp"

namespace morvane::test {
namespace {

using service::IssueNotification;

class MailNotifyTest : public MailDbTest {
 protected:
  // Sets up three kinds of project: 1 sends mails, 2 has them disabled, and 3 has no options row
  // at all. The users are inserted before LoadDictUsers so that the dictionary includes them.
  // Dora's address is unverified, which makes her the user who must never be mailed.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MailDbTest::SetUp());
    ann_ = AddUser("ann");
    bob_ = AddUser("bob");
    carl_ = AddUser("carl");
    dora_ = AddUser("dora", /*verified=*/false);
    eve_ = AddUser("eve");
    service::LoadDictUsers();
    AddOption(1, 0);
    AddOption(2, 1);
    AddScheme("IssueAdd", {"follower", "reporter", "assigner"});
    AddScheme("IssueLeaderAssign", {"assigner"});
    AddScheme("IssueDelete", {"project_members", "assistants"});
    AddScheme("IssueUpdate", {"reporter"});
    // Only members of an issue's project are mailed about it; eve is none.
    for (const model::User* u : {&ann_, &bob_, &carl_, &dora_}) Member(1, *u, 3);
  }

  void AddOption(std::uint64_t project, int disabled) {
    model::ProjectOption o;
    o.ProjectID = static_cast<decltype(o.ProjectID)>(project);
    o.IsDisablePushNotify = static_cast<decltype(o.IsDisablePushNotify)>(disabled);
    ASSERT_FALSE(GlobalDB->Insert(o));
  }
  // The scheme row goes in first because the template row refers to it by the id that the insert
  // fills in. The event name is written into the subject as plain text, so a queued title shows
  // which scheme was used, as in "Ann IssueAdd: MV-7 Printer on fire".
  void AddScheme(const std::string& event, const std::vector<std::string>& kinds,
                 const std::string& lang = "en") {
    model::MainNotifySchemeData d;
    d.TplID = 1;
    d.Event = event;
    for (const auto& k : kinds) d.UserTypeArr.push_back(k);
    ASSERT_FALSE(GlobalDB->Insert(d));
    model::MainNotifySchemeDataTpl t;
    t.NotifyDataID = static_cast<decltype(t.NotifyDataID)>(d.ID);
    t.Lang = lang;
    t.Subject = "{{.DisplayName}} " + event + ": {{.IssueNo}} {{.IssueTitle}}";
    t.Body = "<p>{{.DisplayName}} on {{.ProjectTitle}}</p><ul>{{range .FieldsUpdate}}<li>{{.FieldText}}</li>{{end}}</ul>";
    ASSERT_FALSE(GlobalDB->Insert(t));
  }
  void Follow(std::uint64_t issue, const model::User& u) {
    model::IssueFollow f;
    f.IssueID = static_cast<decltype(f.IssueID)>(issue);
    f.UserID = static_cast<decltype(f.UserID)>(u.ID);
    ASSERT_FALSE(GlobalDB->Insert(f));
  }
  void Assist(std::uint64_t issue, const model::User& u) {
    model::IssueAssistant a;
    a.IssueID = static_cast<decltype(a.IssueID)>(issue);
    a.UserID = static_cast<decltype(a.UserID)>(u.ID);
    ASSERT_FALSE(GlobalDB->Insert(a));
  }
  void Member(std::uint64_t project, const model::User& u, std::uint64_t role) {
    model::ProjectUserRole r;
    r.ProjectID = static_cast<decltype(r.ProjectID)>(project);
    r.UserID = static_cast<decltype(r.UserID)>(u.ID);
    r.RoleID = static_cast<decltype(r.RoleID)>(role);
    ASSERT_FALSE(GlobalDB->Insert(r));
  }
  // Builds the issue in memory without inserting it. Followers and assistants are found through
  // their own rows, which need only the issue id.
  model::Issue MakeIssue(std::uint64_t id, std::int64_t project, const model::User& assignee,
                         const model::User& reporter) {
    model::Issue i;
    i.ID = id;
    i.ProjectId = project;
    i.AssigneeId = static_cast<std::int64_t>(assignee.ID);
    i.ReporterId = static_cast<std::int64_t>(reporter.ID);
    i.NO = "MV-" + std::to_string(id);
    i.Summary = "Printer on fire";
    i.StatusKey = "open";
    return i;
  }
  // The texts of a mail come from here and not from the issue, so a mail about issue 9 still says
  // MV-7.
  response::IssueNotify Data(const std::string& who = "Ann") {
    response::IssueNotify d;
    d.DisplayName = who;
    d.IssueNo = "MV-7";
    d.IssueTitle = "Printer on fire";
    d.ProjectTitle = "Office";
    return d;
  }

  model::User ann_, bob_, carl_, dora_, eve_;
};

std::string Addr(const model::User& u) { return u.Email; }

// The sink and the queue are never emptied between the steps, so each step checks the entries
// after those of the steps before: 3 mails, then 4, 7 and 12.
TEST_F(MailNotifyTest, RecipientsPerSchemeForCreateUpdateAndDelete) {
  SmtpSink sink({.offer_starttls = false}, cert_);
  UseSink(sink);

  // Create: the kinds in their fixed order, whatever the row says; the
  // assignee who reported the issue is mailed once per kind; an unverified
  // follower is nobody.
  model::Issue created = MakeIssue(7, 1, ann_, ann_);
  Follow(7, bob_);
  Follow(7, dora_);
  ASSERT_FALSE(service::IssueNotify("en", "IssueAdd", IssueNotification{created, Data()}));
  service::WaitNotifySends();
  // Ann comes first, as assignee and again as reporter, and Bob last as follower, although the
  // scheme row lists the follower first.
  EXPECT_EQ(Recipients(sink), (std::vector<std::string>{Addr(ann_), Addr(ann_), Addr(bob_)}));
  auto rows = Queue();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.Status, "success");
    EXPECT_EQ(r.Title, "Ann IssueAdd: MV-7 Printer on fire");
    EXPECT_EQ(r.Error, "");
    // Each mail gets its own sequence of 32 capital letters, even when two mails go to the same
    // address.
    ASSERT_EQ(r.Seq.size(), 32u);
    EXPECT_EQ(r.Seq.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << r.Seq;
  }
  EXPECT_EQ(rows[0].Address, Addr(ann_));
  EXPECT_EQ(rows[2].Address, Addr(bob_));
  EXPECT_NE(rows[0].Seq, rows[1].Seq);
  for (const auto& m : sink.mails()) EXPECT_EQ(m.recipients.size(), 1u) << "one mail per recipient";

  // Update with a new assignee: the assignment goes to the person assigned now.
  model::Issue before = created;
  model::Issue after = created;
  // Only the assignee differs between the two states, so the update is sent as IssueLeaderAssign,
  // whose scheme names the assignee alone. Carl is mailed and Ann, who held the issue before, is
  // not.
  after.AssigneeId = static_cast<std::int64_t>(carl_.ID);
  ASSERT_FALSE(service::NotifyIssueUpdated("en", before, after, Data()));
  service::WaitNotifySends();
  auto all = Recipients(sink);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3], Addr(carl_));
  ASSERT_EQ(Queue().size(), 4u);
  EXPECT_EQ(Queue()[3].Title, "Ann IssueLeaderAssign: MV-7 Printer on fire");

  // Delete: assistants before project members; members are distinct, the
  // unverified one is skipped, and an assistant outside the project (a
  // member of another one) is mailed nothing.
  Assist(7, eve_);
  // These rows give Bob, Dora and Carl further roles in project 1 beside the one from SetUp, so a
  // member list that is not made distinct would mail Bob three times.
  Member(1, bob_, 1);
  Member(1, dora_, 1);
  Member(1, carl_, 2);
  Member(1, bob_, 2);
  Member(2, eve_, 1);
  ASSERT_FALSE(service::IssueNotify("en", "IssueDelete", IssueNotification{created, Data()}));
  service::WaitNotifySends();
  all = Recipients(sink);
  ASSERT_EQ(all.size(), 7u);
  // The first four mails belong to the steps above. Ann is included through her membership from
  // SetUp.
  EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()),
            (std::vector<std::string>{Addr(ann_), Addr(bob_), Addr(carl_)}));
  EXPECT_EQ(Queue().size(), 7u);

  // Once she is a member, the assistant is mailed, first.
  Member(1, eve_, 1);
  ASSERT_FALSE(service::IssueNotify("en", "IssueDelete", IssueNotification{created, Data()}));
  service::WaitNotifySends();
  all = Recipients(sink);
  ASSERT_EQ(all.size(), 12u);
  // Eve is mailed twice, first as assistant and last as project member, because repeats are
  // removed within the member list but not across kinds.
  EXPECT_EQ(std::vector<std::string>(all.begin() + 7, all.end()),
            (std::vector<std::string>{Addr(eve_), Addr(ann_), Addr(bob_), Addr(carl_), Addr(eve_)}));
}

TEST_F(MailNotifyTest, DisabledProjectAndMissingPiecesSendNothing) {
  SmtpSink sink({.offer_starttls = false}, cert_);
  UseSink(sink);
  // A disabled project is a normal outcome and returns no error, unlike the missing pieces below.
  EXPECT_FALSE(service::IssueNotify("en", "IssueAdd", IssueNotification{MakeIssue(8, 2, ann_, bob_), Data()}));
  // No options row, no scheme row, no template of the language, nobody to mail.
  auto no_option = service::IssueNotify("en", "IssueAdd", IssueNotification{MakeIssue(8, 3, ann_, bob_), Data()});
  EXPECT_TRUE(no_option.IsNotFound());
  EXPECT_TRUE(service::IssueNotify("en", "IssueStatusUpdate", IssueNotification{MakeIssue(8, 1, ann_, bob_), Data()}));
  EXPECT_TRUE(service::IssueNotify("zh_cn", "IssueAdd", IssueNotification{MakeIssue(8, 1, ann_, bob_), Data()}));
  // The IssueUpdate scheme names only the reporter, and Dora is unverified, so no address is left.
  auto nobody = service::IssueNotify("en", "IssueUpdate", IssueNotification{MakeIssue(8, 1, ann_, dora_), Data()});
  EXPECT_EQ(nobody.message(), "toEmails empty");
  service::WaitNotifySends();
  EXPECT_TRUE(sink.mails().empty());
  EXPECT_TRUE(Queue().empty());
}

TEST_F(MailNotifyTest, FailedMailsAreQueuedAsErrorsAndTheOthersGoOut) {
  // The sink rejects Ann's address alone. As assignee she comes ahead of Bob, the reporter, so
  // this also shows that a failure does not stop the mails after it.
  SmtpSink sink({.offer_starttls = false, .refused_recipients = {Addr(ann_)}}, cert_);
  UseSink(sink);
  model::Issue issue = MakeIssue(9, 1, ann_, bob_);
  ASSERT_FALSE(service::IssueNotify("en", "IssueAdd", IssueNotification{issue, Data()}));
  service::WaitNotifySends();
  auto rows = Queue();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Address, Addr(ann_));
  // The failed mail keeps its row, with the status "error" and the reason, while IssueNotify
  // itself has already returned without an error.
  EXPECT_EQ(rows[0].Status, "error");
  EXPECT_FALSE(rows[0].Error.empty());
  EXPECT_EQ(rows[1].Address, Addr(bob_));
  EXPECT_EQ(rows[1].Status, "success");
  EXPECT_EQ(Recipients(sink), (std::vector<std::string>{Addr(bob_)}));
}

TEST_F(MailNotifyTest, UnreachableServerLeavesErrorRows) {
  unsigned closed_port = 0;
  {
    // The sink lives only inside this block, so its port is known but has no listener left by the
    // time the mails are sent.
    SmtpSink gone({}, cert_);
    closed_port = gone.port();
  }
  UseSmtpPort(closed_port);
  // An unreachable server is no error for the caller either; it shows only in the two queue rows,
  // one for the assignee and one for the reporter.
  ASSERT_FALSE(service::IssueNotify("en", "IssueAdd", IssueNotification{MakeIssue(9, 1, ann_, bob_), Data()}));
  service::WaitNotifySends();
  auto rows = Queue();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.Status, "error");
    EXPECT_FALSE(r.Error.empty());
  }
}

TEST_F(MailNotifyTest, DisplayNameWithMarkupIsEscapedInSubjectAndBody) {
  SmtpSink sink({.offer_starttls = false}, cert_);
  UseSink(sink);
  ASSERT_FALSE(service::IssueNotify("en", "IssueAdd",
                                    IssueNotification{MakeIssue(9, 1, bob_, bob_), Data("<b>Eve</b> & \"co\"")}));
  service::WaitNotifySends();
  // Bob is both assignee and reporter, hence two mails.
  ASSERT_EQ(sink.mails().size(), 2u);
  const std::string body = Body(sink.mails()[0]);
  // The value is escaped while the template's own <p> stays as markup. The subject gets the same
  // treatment, so the queued title holds the entities too.
  EXPECT_NE(body.find("<p>&lt;b&gt;Eve&lt;/b&gt; &amp; &quot;co&quot; on Office</p>"), std::string::npos) << body;
  EXPECT_EQ(body.find("<b>Eve"), std::string::npos) << body;
  EXPECT_EQ(Queue()[0].Title, "&lt;b&gt;Eve&lt;/b&gt; &amp; &quot;co&quot; IssueAdd: MV-7 Printer on fire");
}

TEST(NotifyTemplate, TheActionLanguage) {
  response::IssueNotify d;
  d.IssueNo = "MV-1";
  d.Description = "<script>x</script>";
  response::ActivityDetail change;
  change.Field = "summary";
  change.FieldText = "Summary";
  response::ActivityDetailBeforeAfter old_text, new_text;
  old_text.Text = "old <i>";
  new_text.Text = "new";
  change.Before = std::vector<response::ActivityDetailBeforeAfter>{old_text};
  change.After = std::vector<response::ActivityDetailBeforeAfter>{new_text};
  d.FieldsUpdate = std::vector<response::ActivityDetail>{change};
  EXPECT_EQ(service::RenderNotifyTemplate("{{.IssueNo}}|{{ .Description }}", d), "MV-1|&lt;script&gt;x&lt;/script&gt;");
  // Inside a range the dot is the current entry, so .Text reads from each Before or After entry
  // and .FieldText from the change around them. The ">" between the two ranges belongs to the
  // template and stays as it is, while the one inside the value becomes &gt;.
  EXPECT_EQ(service::RenderNotifyTemplate(
                "{{range .FieldsUpdate}}{{.FieldText}}:{{range .Before}}{{.Text}}{{end}}>{{range .After}}{{.Text}}"
                "{{end}};{{end}}",
                d),
            "Summary:old &lt;i&gt;>new;");
  // An empty string counts as false, so the else branch is used, and the template comment leaves
  // no output.
  EXPECT_EQ(service::RenderNotifyTemplate("{{if .IssueLink}}link{{else}}none{{end}}{{/* note */}}", d), "none");
  d.IssueLink = "https://example.test/i/1";
  EXPECT_EQ(service::RenderNotifyTemplate("{{if .IssueLink}}link{{else}}none{{end}}", d), "link");
  // Nothing can write a value unescaped or change the delimiters.
  for (const char* bad : {"{{{.Description}}}", "{{&Description}}", "{{=<% %>=}}", "{{> part}}", "{{printf .X}}",
                          "{{range .FieldsUpdate}}", "{{end}}", "{{.Issue"}) {
    // Besides foreign tags and an unknown function, the list holds broken structure: a range
    // without an end, an end without a block and an action that is not closed. All of them must
    // throw instead of giving partial text.
    EXPECT_THROW(service::RenderNotifyTemplate(bad, d), std::runtime_error) << bad;
  }
}

TEST_F(MailNotifyTest, TestModeWritesTheMailToAFileOfTheTemplateLanguage) {
  service::SetNotifyDelivery(service::NotifyDelivery::kFile);
  TempDir program;
  std::filesystem::create_directories(program.path() + "/resource/lang/zh_cn/mail_tpl");
  // The program folder is passed on with a trailing slash, and the mail_tpl folder under it has to
  // exist before the mail is written.
  utils::SetProgramDirProvider([root = program.path() + "/"] { return root; });
  AddScheme("IssueUpdate", {"assigner"}, "zh_cn");
  // The template row of zh_cn belongs to the second IssueUpdate row; the
  // lookup takes the first row of the event, so look the language up there.
  model::MainNotifySchemeData scheme;
  // Sorting by id in descending order finds the row added just above, not the one from SetUp for
  // the same event.
  ASSERT_FALSE(orm::From<model::MainNotifySchemeData>(*GlobalDB).Where("event = ?", "IssueUpdate").Order("id desc")
                   .First(scheme));
  model::MainNotifySchemeDataTpl tpl;
  ASSERT_FALSE(orm::From<model::MainNotifySchemeDataTpl>(*GlobalDB).Where("notify_data_id = ?", scheme.ID).First(tpl));
  model::Issue issue = MakeIssue(10, 1, ann_, bob_);
  // Called directly with the chosen rows, which skips the lookup by event. The file is read right
  // afterwards without a wait, so in this mode it must be written before the call returns.
  ASSERT_FALSE(service::ProcessNotifyEmail(scheme, tpl, issue, Data()));
  const std::string path = program.path() + "/resource/lang/zh_cn/mail_tpl/ISSUE_UPDATE_test.html";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  // The address, the subject and the body each follow a "#" on a line of their own. The list is
  // empty because Data() carries no field changes. Text ahead of this tail is allowed, so only the
  // end of the file is compared.
  const std::string expected_tail = "\n#" + Addr(ann_) + "\n#Ann IssueUpdate: MV-7 Printer on fire\n#<p>Ann on Office</p><ul></ul>\n";
  ASSERT_GE(text.str().size(), expected_tail.size());
  EXPECT_EQ(text.str().substr(0, 1), "#");
  EXPECT_EQ(text.str().substr(text.str().size() - expected_tail.size()), expected_tail);
  EXPECT_TRUE(Queue().empty());

  // A template row whose language is no installed language writes nowhere.
  tpl.Lang = "../../zh_cn";
  EXPECT_TRUE(service::ProcessNotifyEmail(scheme, tpl, issue, Data()));
  // The provider points to this test's temporary folder, so it must not stay set for later tests.
  utils::SetProgramDirProvider(nullptr);
}

TEST(NotifyEvent, ProcessIssueFieldsUpdateNamesTheEvent) {
  // The value texts come from the (empty) dictionary cache, not the tables.
  service::InstallActivityDictCache();
  model::Issue base;
  base.ID = 1;
  base.StatusKey = "open";
  base.AssigneeId = 3;
  base.AssistantsIdArr = {1u, 2u};
  base.Summary = "s";
  struct Case {
    const char* name;
    void (*change)(model::Issue&);
    const char* event;
  };
  // The first case changes two fields and shows that the status takes precedence over the
  // assignee. Assistants are compared in order, so {1, 2} against {2, 1} counts as a change. The
  // summary has no event of its own and falls under the general IssueUpdate.
  const Case cases[] = {
      {"status and assignee", [](model::Issue& i) { i.StatusKey = "done"; i.AssigneeId = 4; }, "IssueStatusUpdate"},
      {"assignee", [](model::Issue& i) { i.AssigneeId = 4; }, "IssueLeaderAssign"},
      {"assistant order", [](model::Issue& i) { i.AssistantsIdArr = {2u, 1u}; }, "IssueAssistantAssign"},
      {"summary", [](model::Issue& i) { i.Summary = "t"; }, "IssueUpdate"},
  };
  for (const auto& c : cases) {
    model::Issue after = base;
    c.change(after);
    auto [event, changes] = service::ProcessIssueFieldsUpdate("en", base, after);
    EXPECT_EQ(event, c.event) << c.name;
    EXPECT_FALSE(changes.empty()) << c.name;
  }
  // The name used for the file is split before each inner capital and put in upper case.
  EXPECT_EQ(service::NotifyFileEventName("IssueAdd"), "ISSUE_ADD");
  EXPECT_EQ(service::NotifyFileEventName("IssueStatusUpdate"), "ISSUE_STATUS_UPDATE");
  // Both settings are shared by the whole process, so they are cleared for the tests that run
  // later.
  service::SetActivityDict(nullptr);
  service::SetActivitySettingReader(nullptr);
}

}  // namespace
}  // namespace morvane::test
