// uploadApi's two upload routes over HTTP: the envelope answer and the upload
// widget's record, stored in the local folder or in an object store, with the
// size and type limits of the settings, random stored names and the content
// type of the checked extension; the widget's route adds the attachment only
// to an issue that the caller may change.

#include <gtest/gtest.h>

#include "api/files_fixture.hpp"

namespace morvane::test {
namespace {

class UploadApi : public FilesApi {
 protected:
  // An issue of the project whose list of attachments is stored as given.
  std::uint64_t AddIssue(std::uint64_t project, const std::string& attachments) {
    const std::uint64_t id = Issue(project, "an issue");
    Sql("UPDATE issue SET attachment_id_arr = '" + attachments + "' WHERE id = " + S(id));
    return id;
  }
  std::string Attachments(std::uint64_t issue) { return FieldWhere("issue", "attachment_id_arr", "id = " + S(issue)); }
};

TEST_F(UploadApi, PutStoresTheFileUnderARandomNameWithTheTypeOfItsExtension) {
  // The client calls the file a picture; its extension says text.
  ApiResponse r = Upload(ada_token_, "/api/v2/upload?module=issue&project_id=" + S(own_), "notes.txt", "hello",
                         "image/png");
  ASSERT_EQ(r.ret(), 200) << r.body;
  const boost::json::value& a = r.data();
  EXPECT_EQ(a.at("origin_name"), "notes.txt");
  EXPECT_EQ(a.at("context_type"), "text/plain; charset=utf-8");
  EXPECT_EQ(a.at("module"), "issue");
  EXPECT_EQ(a.at("project_id"), own_);
  EXPECT_EQ(a.at("user_id"), ada_.ID);
  EXPECT_EQ(a.at("source"), "local");
  const std::string stored(a.at("file_name").as_string());
  EXPECT_NE(stored.find(".txt"), std::string::npos);
  EXPECT_EQ(stored.find("notes"), std::string::npos) << stored;
  EXPECT_EQ(Read(attachments_ + "/" + std::string(a.at("relate_path").as_string())), "hello");
  EXPECT_EQ(FieldWhere("main_file_attachment", "context_type", "id = " + S(a.at("id").to_number<std::uint64_t>())),
            "text/plain; charset=utf-8");

  // The limits come from the settings; a refusal stores nothing.
  const std::string rows = Query("SELECT COUNT(*) FROM main_file_attachment");
  EXPECT_EQ(Upload(ada_token_, "/api/v2/upload", "tool.exe", "MZ").msg(), "This file type is not allowed");
  EXPECT_EQ(Upload(ada_token_, "/api/v2/upload", "NOTES.TXT", "x").msg(), "This file type is not allowed");
  ChangeSetting("max_upload_size", "1K");
  EXPECT_EQ(Upload(ada_token_, "/api/v2/upload", "big.txt", std::string(1025, 'a')).msg(),
            "The file is larger than the upload limit");
  EXPECT_EQ(Upload(ada_token_, "/api/v2/upload", "edge.txt", std::string(1024, 'a')).ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_file_attachment"), S(std::stoull(rows) + 1));
  ApiResponse none = Call("POST", "/api/v2/upload", ada_token_, "{}");
  EXPECT_EQ(none.ret(), 500);
  EXPECT_EQ(none.msg().rfind("Server error:", 0), 0u) << none.body;
}

TEST_F(UploadApi, TheWidgetsRouteStoresInTheObjectStoreAndAddsToAnIssueTheCallerMayChange) {
  UseStore("upload_oss_id");
  const std::uint64_t mine = AddIssue(own_, "[5,3,5]");
  const std::uint64_t theirs = AddIssue(other_, "[5]");

  ApiResponse r = Upload(ada_token_, "/api/v2/upload/antd?module=issue&issue_id=" + S(mine), "plan.pdf", "%PDF-1");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.json.at("status"), "done") << r.body;
  const boost::json::value& a = r.json.at("attachment");
  const std::uint64_t id = a.at("id").to_number<std::uint64_t>();
  EXPECT_EQ(r.json.at("uid"), a.at("uuid"));
  EXPECT_EQ(r.json.at("name"), "plan.pdf");
  EXPECT_EQ(r.json.at("percent"), 100);
  EXPECT_EQ(r.json.at("thumbUrl"), a.at("url"));
  EXPECT_EQ(a.at("source"), "amazon");
  EXPECT_EQ(a.at("context_type"), "application/pdf");
  EXPECT_EQ(store_.Object(kBucket, std::string(a.at("file_name").as_string())), "%PDF-1");
  EXPECT_NE(std::string(a.at("url").as_string()).find(store_.base()), std::string::npos) << a;
  EXPECT_EQ(store_.refused(), 0);
  // Repeated ids are written back once each, in their first order, the new one last.
  EXPECT_EQ(Attachments(mine), "[5,3," + S(id) + "]");

  // An issue of another project, one that is not there, one of another
  // project than the upload names, and one the caller may not change: the
  // file is not added to it, so the upload fails and nothing is stored.
  model::User viewer = AddUser("viewer");
  AddMember(viewer, own_, {"PermProjectView"});
  const std::string viewer_token = SignIn("viewer");
  struct Case {
    std::string token, query, msg;
  };
  const Case refused_issues[] = {
      {ada_token_, "module=issue&issue_id=" + S(theirs), "The data was not found"},
      {ada_token_, "module=issue&issue_id=999999", "The data was not found"},
      {ada_token_, "module=issue&issue_id=" + S(mine) + "&project_id=" + S(other_), "The data was not found"},
      {viewer_token, "module=issue&issue_id=" + S(mine), "You do not have permission for this operation in the project"},
  };
  const std::string rows = Query("SELECT COUNT(*) FROM main_file_attachment");
  for (const Case& c : refused_issues) {
    ApiResponse other = Upload(c.token, "/api/v2/upload/antd?" + c.query, "b.pdf", "%PDF-2");
    EXPECT_EQ(other.status, 400) << c.query;
    EXPECT_EQ(other.json.at("status"), "error") << c.query << ": " << other.body;
    EXPECT_EQ(other.json.at("msg"), boost::json::value(c.msg)) << c.query;
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_file_attachment"), rows);
  // An id that is no number names no issue: the file is stored under none.
  ApiResponse no_issue = Upload(ada_token_, "/api/v2/upload/antd?module=issue&issue_id=x1", "b.pdf", "%PDF-2");
  EXPECT_EQ(no_issue.json.at("status"), "done");
  EXPECT_EQ(no_issue.json.at("attachment").at("issue_id"), 0);
  EXPECT_EQ(Attachments(theirs), "[5]");
  EXPECT_EQ(Attachments(mine), "[5,3," + S(id) + "]");

  // A refused upload is the widget's failure form with a failing HTTP status,
  // so that the widget does not show the file as uploaded.
  ApiResponse refused = Upload(ada_token_, "/api/v2/upload/antd?module=issue&issue_id=" + S(mine), "x.exe", "MZ");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json.at("status"), "error");
  EXPECT_EQ(refused.json.at("msg"), "This file type is not allowed");
  EXPECT_EQ(refused.json.at("thumbUrl"), "");
  EXPECT_EQ(Attachments(mine), "[5,3," + S(id) + "]");
  ApiResponse foreign = Upload(ada_token_, "/api/v2/upload/antd?module=version&project_id=" + S(other_), "d.pdf", "%PDF");
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(foreign.json.at("status"), "error");
  EXPECT_EQ(foreign.json.at("msg"), "The data was not found") << foreign.body;
}

// An attachment is filed only under a project the caller can see and an issue
// of that project: it is listed with the project's versions and removed with
// the project. Anything else is refused as a missing record and stores nothing.
TEST_F(UploadApi, AnAttachmentIsFiledOnlyUnderTheCallersProjectsAndTheirIssues) {
  const std::uint64_t mine = AddIssue(own_, "[]");
  const std::uint64_t theirs = AddIssue(other_, "[]");
  const std::string rows = Query("SELECT COUNT(*) FROM main_file_attachment");
  struct Case {
    std::string query;
    bool stored;
  };
  for (const Case& t : std::vector<Case>{
           {"module=version&project_id=" + S(own_), true},
           {"module=issue&project_id=" + S(own_) + "&issue_id=" + S(mine), true},
           {"module=issue&issue_id=" + S(mine), true},
           {"module=version&project_id=" + S(other_), false},
           {"module=version&project_id=999999", false},
           {"module=issue&issue_id=" + S(theirs), false},
           {"module=issue&issue_id=999999", false},
           {"module=issue&project_id=" + S(own_) + "&issue_id=" + S(theirs), false},
       }) {
    ApiResponse r = Upload(ada_token_, "/api/v2/upload?" + t.query, "v.txt", "v");
    EXPECT_EQ(r.ret(), t.stored ? 200 : 500) << t.query << " " << r.body;
    if (!t.stored) {
      EXPECT_EQ(r.msg(), "The data was not found") << t.query;
    }
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_file_attachment"), S(std::stoull(rows) + 3));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_file_attachment WHERE project_id = " + S(other_)), "0");
}

}  // namespace
}  // namespace morvane::test
