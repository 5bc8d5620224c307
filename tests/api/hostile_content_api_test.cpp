// Requests of a signed-in user with an ordinary account that try to turn the
// server against its other users or against itself, one row each: uploaded
// pages, invitations that hand out more than their sender holds, workbooks
// and folder chains built to exhaust memory or the stack, page sizes and
// unpaged lists of any length, and issues that claim other users' uploads.
// Each row sends the hostile request over HTTP and checks the refusal or the
// safe answer, and that nothing was written or leaked.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "api/files_fixture.hpp"
#include "dao/near_cache.hpp"
#include "service/shared/permission_keys.hpp"
#include "support/zip_maker.hpp"
#include "utils/digest.hpp"

namespace morvane::test {
namespace {

class HostileApi;
struct HostileRow {
  const char* name;
  void (HostileApi::*run)();
};
void PrintTo(const HostileRow& row, std::ostream* out) { *out << row.name; }

class HostileApi : public FilesApi, public ::testing::WithParamInterface<HostileRow> {
 public:
  void UploadedPagesAreDownloads();
  void InvitationsGrantOnlyWhatTheSenderHolds();
  void WideWorkbooksAreReadSparse();
  void FoldersNestBoundedAndDeepChainsEnd();
  void FinalDeleteKeepsAChildRestoredByItself();
  void PagedListsCapThePageSize();
  void UnpagedListsAreStreamed();
  void IssuesClaimOnlyTheCallersUploads();

 protected:
  static std::string Text(const boost::json::value& v) { return std::string(v.as_string()); }
  std::string Count(const std::string& table, const std::string& where = "1") {
    return Query("SELECT COUNT(*) FROM `" + table + "` WHERE " + where);
  }
  // The most memory the test process has held so far, in KiB.
  static long PeakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
  }
  // A list answer's rows: its "list" (null when empty) or the data itself.
  static std::size_t Rows(const ApiResponse& r) {
    const boost::json::value& d = r.data();
    const boost::json::value* list = d.is_object() ? d.as_object().if_contains("list") : &d;
    return list && list->is_array() ? list->as_array().size() : 0;
  }

  // Documents over HTTP, as ada makes them.
  ApiResponse NewDir(const std::string& name, const std::string& parent = "") {
    boost::json::object body{{"name", name}};
    if (!parent.empty()) body["dir_uuid"] = parent;
    return Ada("POST", "/api/v2/document/project/" + S(own_) + "/dir", body);
  }
  std::string Dir(const std::string& name, const std::string& parent = "") {
    ApiResponse r = NewDir(name, parent);
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? Text(r.data().at("uuid")) : "";
  }
  ApiResponse Documents(const std::string& method, const std::string& what, const std::vector<std::string>& uuids,
                        const std::string& dir = "") {
    boost::json::array list;
    for (const auto& u : uuids) list.emplace_back(u);
    boost::json::object body{{"project_id", own_}, {"uuid_arr", list}};
    if (!dir.empty()) body["dir_uuid"] = dir;
    return Ada(method, "/api/v2/document/project/files" + what, body);
  }
  std::string DocumentPath(const std::string& uuid) {
    return FieldWhere("project_file", "path", "uuid = '" + uuid + "'");
  }

  // Copies of the issue, `n` of them, written by one statement.
  void CopyIssue(std::uint64_t issue, std::size_t n, const std::string& assignee) {
    std::string columns;
    for (const auto& f : model::Issue::Meta().fields) {
      if (!f.IsColumn() || std::string_view(f.column) == "id") continue;
      if (!columns.empty()) columns += ", ";
      columns += "`" + std::string(f.column) + "`";
    }
    std::string selected = columns;
    const std::string quoted = "`assignee_id`";
    selected.replace(selected.find(quoted), quoted.size(), assignee);
    Sql("INSERT INTO issue (" + columns + ") SELECT " + selected + " FROM issue JOIN seq_1_to_" + std::to_string(n) +
        " WHERE issue.id = " + S(issue));
  }
};

// ---------------------------------------------------------------- uploaded pages

void HostileApi::UploadedPagesAreDownloads() {
  Sql("UPDATE main_setting SET value = 'html,htm,swf,svg,png,txt' WHERE `key` IN "
      "('allow_upload_attachment_ext', 'allow_document_ext')");
  RestartServer();  // serves the test's upload folders
  const std::string script = "<html><body><script>fetch('/api/v2/user/info')</script></body></html>";
  struct Case {
    std::string file, content;
    std::string type;  // the start of the answer's Content-Type
    bool shown;        // shown in the browser rather than downloaded
  } cases[] = {
      {"report.html", script, "text/html", false},
      // An extension without a type of its own is never sniffed to a page.
      {"movie.swf", "<!doctype html>" + script, "application/octet-stream", false},
      {"logo.svg", "<svg xmlns='http://www.w3.org/2000/svg' onload='alert(1)'/>", "image/svg+xml", false},
      {"photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "pixels", "image/png", true},
      {"notes.txt", script, "text/plain", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    ApiResponse up = Upload(ada_token_, "/api/v2/upload?project_id=" + S(own_), k.file, k.content);
    ASSERT_EQ(up.ret(), 200) << up.body;
    ApiResponse got = Get("/attachment/" + Text(up.data().at("relate_path")));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, k.content);
    EXPECT_EQ(got.headers.Get("Content-Type").substr(0, k.type.size()), k.type);
    EXPECT_EQ(got.headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(got.headers.Get("Content-Security-Policy"), "sandbox");
    const std::string disposition(got.headers.Get("Content-Disposition"));
    EXPECT_EQ(disposition.rfind("attachment", 0) == 0, !k.shown) << disposition;
  }
  // A document is served the same way under "/document".
  ApiResponse doc = Upload(ada_token_, "/api/v2/document/project/file/upload?project_id=" + S(own_), "page.htm", script);
  ASSERT_EQ(doc.ret(), 200) << doc.body;
  ApiResponse page = Get("/document/" + Text(doc.data().at("path")));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.Get("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(std::string(page.headers.Get("Content-Disposition")).rfind("attachment", 0), 0u);
}

// ---------------------------------------------------------------- invitations

void HostileApi::InvitationsGrantOnlyWhatTheSenderHolds() {
  const std::string own_role = Query("SELECT id FROM project_role WHERE project_id = " + S(own_) + " LIMIT 1");
  const std::string other_role = Query("SELECT id FROM project_role WHERE project_id = " + S(other_) + " LIMIT 1");
  auto roles = [](std::uint64_t project, const std::string& role) {
    return "[{\"project_id\":" + S(project) + ",\"role_id\":" + role + "}]";
  };
  // Every sender manages projects (or calls the open API). Carol does not
  // manage users; dan does, but lacks keys of the administrator role; eve
  // holds every key of it.
  const model::User carol = AddUser("carol"), dan = AddUser("dan"), eve = AddUser("eve");
  GrantGlobalKeys(carol, {"perm_global_manage_project"});
  GrantGlobalKeys(dan, {"perm_global_manage_project", "perm_global_manage_user"});
  std::vector<std::string> admin_keys(service::kGlobalAdminRoleKeys.begin(), service::kGlobalAdminRoleKeys.end());
  GrantGlobalKeys(eve, admin_keys);
  struct Case {
    std::string who, body, msg;
  } refused[] = {
      {"carol", R"({"email_arr":["x1@example.com"],"global_role_id":1})",
       "An invitation can only grant roles that you may give yourself"},
      {"dan", R"({"email_arr":["x2@example.com"],"global_role_id":1})",
       "An invitation can only grant roles that you may give yourself"},
      {"eve", R"({"email_arr":["x3@example.com"],"global_role_id":999999})", "Invalid parameter:global_role_id"},
      // An open-API caller may invite, with the rights of the "api" account.
      {"api", R"({"email_arr":["x4@example.com"],"global_role_id":1})",
       "An invitation can only grant roles that you may give yourself"},
      {"api", R"({"email_arr":["x5@example.com"],"project_roles":)" +
                  boost::json::serialize(boost::json::value(roles(own_, own_role))) + "}",
       "An invitation can only grant roles that you may give yourself"},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.who);
    ApiResponse r = Post("/api/v2/invite", SignIn(k.who), k.body);
    EXPECT_EQ(r.ret(), 500) << r.body;
    EXPECT_EQ(r.msg(), k.msg);
  }
  EXPECT_EQ(Count("passport_invite"), "0");

  // What the sender holds is granted, and kept with the sender.
  ApiResponse sent = Post("/api/v2/invite", SignIn("eve"),
                          R"({"email_arr":["new@example.com"],"global_role_id":1,"project_roles":)" +
                              boost::json::serialize(boost::json::value(roles(own_, own_role))) + "}");
  ASSERT_EQ(sent.ret(), 200) << sent.body;
  EXPECT_EQ(FieldWhere("passport_invite", "inviter_id", "email = 'new@example.com'"), S(eve.ID));

  // Eve loses her rights before the invitation is used: the account comes
  // without the role and the membership that she can no longer give.
  Sql("DELETE FROM permission_global_user_role WHERE user_id = " + S(eve.ID));
  dao::NearDropAll();
  ReloadCaches();
  auto register_through = [&](const std::string& email, const std::string& name) {
    const std::string token = FieldWhere("passport_invite", "token", "email = '" + email + "'");
    return Post("/api/v2/invite/register", "",
                R"({"username":")" + name + R"(","password":")" + utils::MD5V("typed") +
                    R"(","display_name":")" + name + R"(","invite_code":")" + token + R"("})");
  };
  ApiResponse joined = register_through("new@example.com", "newbie");
  ASSERT_EQ(joined.ret(), 200) << joined.body;
  const std::string newbie = Query("SELECT id FROM user WHERE username = 'newbie'");
  EXPECT_EQ(Count("permission_global_user_role", "user_id = " + newbie), "0");
  EXPECT_EQ(Count("project_user_role", "user_id = " + newbie), "0");

  // The administrator may give both, at sending and at the registration.
  ApiResponse by_admin = Post("/api/v2/invite", SignIn(kAdminName),
                              R"({"email_arr":["boss@example.com"],"global_role_id":1,"project_roles":)" +
                                  boost::json::serialize(boost::json::value(roles(other_, other_role))) + "}");
  ASSERT_EQ(by_admin.ret(), 200) << by_admin.body;
  ASSERT_EQ(register_through("boss@example.com", "boss").ret(), 200);
  const std::string boss = Query("SELECT id FROM user WHERE username = 'boss'");
  EXPECT_EQ(Count("permission_global_user_role", "role_id = 1 AND user_id = " + boss), "1");
  EXPECT_EQ(Count("project_user_role", "project_id = " + S(other_) + " AND user_id = " + boss), "1");

}

// ---------------------------------------------------------------- workbooks

void HostileApi::WideWorkbooksAreReadSparse() {
  // One cell at the last column (XFD) of each of 10,000 rows: about 100 KB
  // packed, 160 million cells if every row ran to its last cell.
  std::string rows;
  for (int r = 1; r <= 10000; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"XFD" + n + "\" t=\"inlineStr\"><is><t>" + (r == 1 ? "Title" : "v" + n) +
            "</t></is></c></row>";
  }
  const std::string workbook = MakeXlsx({{"Sheet1", rows}});
  ASSERT_LT(workbook.size(), 200u * 1024);
  const long before = PeakKb();

  ApiResponse source = Upload(ada_token_, "/api/v2/project/datasource/upload/" + S(own_) + "/0?module=report",
                              "wide.xlsx", workbook);
  ASSERT_EQ(source.ret(), 200) << source.body.substr(0, 300);
  ASSERT_EQ(source.data().at("columns").as_array().size(), 1u);
  EXPECT_EQ(source.data().at("rows").as_array().size(), 9999u);
  EXPECT_EQ(source.data().at("rows_arr").as_array().back().as_array().front(), "v10000");

  const std::string issues = Count("issue");
  ApiResponse import = Upload(ada_token_, "/api/v2/import/issues/" + S(own_), "wide.xlsx", workbook);
  EXPECT_EQ(import.status, 200);
  EXPECT_EQ(Count("issue"), issues) << "rows without a summary create nothing";
  EXPECT_LT(PeakKb() - before, 256L * 1024) << "KiB held for reading the workbooks";
}

// ---------------------------------------------------------------- folders

void HostileApi::FoldersNestBoundedAndDeepChainsEnd() {
  // 32 levels are made; the 33rd is refused and nothing is written.
  std::vector<std::string> chain;
  for (int level = 1; level <= 32; ++level) chain.push_back(Dir("L" + std::to_string(level), chain.empty() ? "" : chain.back()));
  ASSERT_EQ(chain.size(), 32u);
  const std::string folders = Count("project_file", "is_dir = 1");
  ApiResponse deeper = NewDir("L33", chain.back());
  EXPECT_EQ(deeper.ret(), 500);
  EXPECT_EQ(deeper.msg(), "Folders nest at most 32 levels deep");
  // A folder holding one more folder fits below level 30, not below 31; a
  // folder's copy (without its content) not below level 32.
  const std::string two = Dir("Two"), inside = Dir("Inside", two);
  EXPECT_EQ(Documents("POST", "/move", {two}, chain[30]).msg(), "Folders nest at most 32 levels deep");
  EXPECT_EQ(Documents("POST", "/copy", {inside}, chain[31]).msg(), "Folders nest at most 32 levels deep");
  EXPECT_EQ(Count("project_file", "is_dir = 1"), S(std::stoull(folders) + 2));
  EXPECT_EQ(FieldWhere("project_file", "dir_uuid", "uuid = '" + two + "'"), "");
  ASSERT_EQ(Documents("POST", "/move", {two}, chain[29]).ret(), 200);

  // 50,000 folders nested in one chain, made before folders had a limit. Their
  // tree and final delete take seconds in a debug build on a loaded machine.
  SetClientTimeout(std::chrono::seconds(120));
  Sql("INSERT INTO project_file (project_id, is_root, name, file_name, uuid, dir_uuid, is_dir, create_by_id, "
      "modifier_id, deleted_at) SELECT " + S(own_) + ", IF(seq = 1, 1, 2), CONCAT('deep', seq), CONCAT('deep', seq), "
      "CONCAT('DEEP', seq), IF(seq = 1, '', CONCAT('DEEP', seq - 1)), 1, " + S(ada_.ID) + ", 0, 0 FROM seq_1_to_50000");
  ApiResponse tree = Ada("GET", "/api/v2/document/project/dir/tree?project_id=" + S(own_));
  ASSERT_EQ(tree.status, 200);
  ASSERT_EQ(tree.body.rfind(R"({"ret":200,"data":[{"title":"All documents")", 0), 0u) << tree.body.substr(0, 200);
  // Every folder shows once, nested as deep as it lies.
  std::size_t deep = 0, depth = 0, deepest = 0;
  for (std::size_t at = tree.body.find("\"key\":\"DEEP"); at != std::string::npos;
       at = tree.body.find("\"key\":\"DEEP", at + 1))
    ++deep;
  for (char ch : tree.body) {
    if (ch == '[') deepest = std::max(deepest, ++depth);
    if (ch == ']') --depth;
  }
  EXPECT_EQ(deep, 50000u);
  EXPECT_EQ(depth, 0u);
  EXPECT_GT(deepest, 50000u);
  // Moving such a chain anywhere is refused; its final delete removes it all.
  EXPECT_EQ(Documents("POST", "/move", {"DEEP1"}, two).msg(), "Folders nest at most 32 levels deep");
  Sql("UPDATE project_file SET deleted_at = 1, is_deleted_dir_child = IF(uuid = 'DEEP1', 0, 1) "
      "WHERE uuid LIKE 'DEEP%'");
  ASSERT_EQ(Documents("DELETE", "/from/disk", {"DEEP1"}).ret(), 200);
  EXPECT_EQ(Count("project_file", "uuid LIKE 'DEEP%'"), "0");
  EXPECT_EQ(Count("project_file", "is_dir = 1"), S(std::stoull(folders) + 2));
}

void HostileApi::FinalDeleteKeepsAChildRestoredByItself() {
  const std::string folder = Dir("Folder");
  const std::string target = "/api/v2/document/project/file/upload?project_id=" + S(own_) + "&dir_uuid=" + folder;
  ApiResponse kept = Upload(ada_token_, target, "kept.txt", "restored by itself");
  ApiResponse gone = Upload(ada_token_, target, "gone.txt", "binned with its folder");
  ASSERT_EQ(kept.ret(), 200) << kept.body;
  ASSERT_EQ(gone.ret(), 200) << gone.body;
  const std::string kept_uuid = Text(kept.data().at("uuid")), gone_uuid = Text(gone.data().at("uuid"));
  const std::string kept_file = documents_ + "/" + DocumentPath(kept_uuid);
  const std::string gone_file = documents_ + "/" + DocumentPath(gone_uuid);

  ASSERT_EQ(Documents("DELETE", "", {folder}).ret(), 200);
  ASSERT_EQ(Documents("POST", "/restore", {kept_uuid}).ret(), 200);
  ASSERT_EQ(FieldWhere("project_file", "deleted_at", "uuid = '" + kept_uuid + "'"), "0");
  ASSERT_EQ(Documents("DELETE", "/from/disk", {folder}).ret(), 200);

  EXPECT_EQ(Count("project_file", "uuid IN ('" + folder + "', '" + gone_uuid + "')"), "0");
  EXPECT_FALSE(std::filesystem::exists(gone_file));
  EXPECT_EQ(Count("project_file", "deleted_at = 0 AND uuid = '" + kept_uuid + "'"), "1");
  EXPECT_EQ(Read(kept_file), "restored by itself");
}

// ---------------------------------------------------------------- lists

void HostileApi::PagedListsCapThePageSize() {
  const std::uint64_t issue = Issue(own_, "commented");
  const std::string a = S(ada_.ID), own = S(own_);
  Sql("INSERT INTO issue_comment (project_id, issue_id, create_by_id, content, reply_id, reply_count) VALUES (" + own +
      ", " + S(issue) + ", " + a + ", 'parent', 0, 1001)");
  const std::string parent = Query("SELECT MAX(id) FROM issue_comment");
  Sql("INSERT INTO issue_comment (project_id, issue_id, create_by_id, content, reply_id) SELECT " + own + ", " +
      S(issue) + ", " + a + ", 'c', IF(seq % 2 = 0, 0, " + parent + ") FROM seq_1_to_2002");
  Sql("INSERT INTO main_activity (user_id, project_id, title, module, catalog, obj_id, date) SELECT " + a + ", " + own +
      ", 't', 'issue', 'issue_add', " + S(issue) + ", '2024-01-01' FROM seq_1_to_1001");
  Sql("INSERT INTO user_message (sender_user_id, sender_name, direction, receiver_user_id, title, prefix, content, "
      "detail_url, `read`, type) SELECT 1, 's', 1, " + a + ", 't', '', 'c', '', 1, 2 FROM seq_1_to_1001");
  Sql("INSERT INTO main_announcement (content, status, flag, expired_at) SELECT 'a', 2, 1, 0 FROM seq_1_to_1001");
  Sql("INSERT INTO main_mail_queue (seq, title, address, status, error) SELECT seq, 't', 'x@example.com', 'done', '' "
      "FROM seq_1_to_1001");
  const std::uint64_t mine = Issue(own_, "assigned");
  Sql("UPDATE issue SET assignee_id = " + a + " WHERE id = " + S(mine));
  CopyIssue(mine, 1000, a);

  const std::string admin = SignIn(kAdminName);
  struct Case {
    std::string route;  // with its query, to which the paging keys are added
    std::string token;
    std::size_t far;  // rows of a page far beyond the list: none, or the last page where pages are clamped
  } lists[] = {
      {"/api/v2/activities?", ada_token_, 0},
      {"/api/v2/members/" + a + "/activity?", ada_token_, 0},
      {"/api/v2/members/" + a + "/comments?", ada_token_, 3},                             // 2,003 comments
      {"/api/v2/issue/" + S(issue) + "/comments?project_id=" + own + "&", ada_token_, 2},  // 1,002 at the top
      {"/api/v2/issue/" + parent + "/sub/comments?project_id=" + own + "&", ada_token_, 0},
      {"/api/v2/user/messages?", ada_token_, 0},
      {"/api/v2/announcement/list?", ada_token_, 0},
      {"/api/v2/admin/mail/queues?", admin, 0},
      {"/api/v2/user/assigned/me/issues?", ada_token_, 0},
  };
  for (const Case& k : lists) {
    SCOPED_TRACE(k.route);
    ApiResponse all = Call("GET", k.route + "page_size=100000000", k.token);
    ASSERT_EQ(all.ret(), 200) << all.body.substr(0, 300);
    EXPECT_EQ(Rows(all), 1000u);
    // A page far beyond the list: no overflowing offset.
    ApiResponse far = Call("GET", k.route + "page=9223372036854775807&page_size=1000", k.token);
    EXPECT_EQ(far.ret(), 200) << far.body.substr(0, 300);
    EXPECT_EQ(Rows(far), k.far);
  }
}

void HostileApi::UnpagedListsAreStreamed() {
  AddMember(bob_, own_, {"PermProjectView"});
  const std::uint64_t first = Issue(own_, "for bob");
  Sql("UPDATE issue SET assignee_id = " + S(bob_.ID) + " WHERE id = " + S(first));
  CopyIssue(first, 2499, S(bob_.ID));

  ApiResponse r = Ada("GET", "/api/v2/members/" + S(bob_.ID) + "/assigned/issues");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.Get("Transfer-Encoding"), "chunked") << "written as it is read";
  ASSERT_EQ(r.ret(), 200) << r.body.substr(0, 300);
  EXPECT_EQ(r.msg(), "Success");
  const boost::json::array& list = r.data().as_array();
  ASSERT_EQ(list.size(), 2500u);
  std::uint64_t last = 0;
  for (const auto& issue : list) {
    const std::uint64_t id = issue.at("id").to_number<std::uint64_t>();
    if (last != 0) {
      EXPECT_LT(id, last);
    }
    last = id;
    EXPECT_EQ(issue.at("project_id").to_number<std::uint64_t>(), own_);
  }
  // A person with no assigned issue: the empty list.
  ApiResponse none = Ada("GET", "/api/v2/members/" + S(ada_.ID) + "/assigned/issues");
  ASSERT_EQ(none.ret(), 200) << none.body;
  EXPECT_TRUE(none.data().is_array() && none.data().as_array().empty()) << none.body;
}

// ---------------------------------------------------------------- issue creation

void HostileApi::IssuesClaimOnlyTheCallersUploads() {
  ApiResponse theirs = Upload(bob_token_, "/api/v2/upload", "theirs.txt", "bob's pending upload");
  ApiResponse mine = Upload(ada_token_, "/api/v2/upload", "mine.txt", "ada's pending upload");
  ASSERT_EQ(theirs.ret(), 200) << theirs.body;
  ASSERT_EQ(mine.ret(), 200) << mine.body;
  const std::string bobs = S(theirs.data().at("id").to_number<std::uint64_t>());
  const std::string adas = S(mine.data().at("id").to_number<std::uint64_t>());

  ApiResponse created = Post("/api/v2/issue", ada_token_,
                             R"({"project_id":)" + S(own_) + R"(,"summary":"Claims","type_key":"task",)"
                                 R"("attachment_id_arr":[)" + adas + "," + bobs + "]}");
  ASSERT_EQ(created.ret(), 200) << created.body;
  const std::string issue = S(created.data().at("id").to_number<std::uint64_t>());
  EXPECT_EQ(FieldWhere("main_file_attachment", "IFNULL(issue_id, 0)", "id = " + bobs), "0");
  EXPECT_EQ(FieldWhere("main_file_attachment", "IFNULL(project_id, 0)", "id = " + bobs), "0");
  EXPECT_EQ(FieldWhere("main_file_attachment", "issue_id", "id = " + adas), issue);
  // Bob's upload is still his to claim.
  ApiResponse his = Post("/api/v2/issue", SignIn("bob"),
                         R"({"project_id":)" + S(other_) + R"(,"summary":"His","type_key":"task",)"
                             R"("attachment_id_arr":[)" + bobs + "]}");
  ASSERT_EQ(his.ret(), 200) << his.body;
  EXPECT_EQ(FieldWhere("main_file_attachment", "issue_id", "id = " + bobs),
            S(his.data().at("id").to_number<std::uint64_t>()));
}

TEST_P(HostileApi, Row) { (this->*GetParam().run)(); }

INSTANTIATE_TEST_SUITE_P(
    Requests, HostileApi,
    ::testing::Values(HostileRow{"UploadedPagesAreDownloads", &HostileApi::UploadedPagesAreDownloads},
                      HostileRow{"InvitationsGrantOnlyWhatTheSenderHolds",
                                 &HostileApi::InvitationsGrantOnlyWhatTheSenderHolds},
                      HostileRow{"WideWorkbooksAreReadSparse", &HostileApi::WideWorkbooksAreReadSparse},
                      HostileRow{"FoldersNestBoundedAndDeepChainsEnd", &HostileApi::FoldersNestBoundedAndDeepChainsEnd},
                      HostileRow{"FinalDeleteKeepsAChildRestoredByItself",
                                 &HostileApi::FinalDeleteKeepsAChildRestoredByItself},
                      HostileRow{"PagedListsCapThePageSize", &HostileApi::PagedListsCapThePageSize},
                      HostileRow{"UnpagedListsAreStreamed", &HostileApi::UnpagedListsAreStreamed},
                      HostileRow{"IssuesClaimOnlyTheCallersUploads", &HostileApi::IssuesClaimOnlyTheCallersUploads}),
    [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane::test
