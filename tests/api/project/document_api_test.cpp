// A project's documents over HTTP: folders, text documents and uploads with
// their listings and tree, renames and rewrites, moves and copies, the
// recycle bin with restore and final delete (stored files and objects
// included), and downloads from the disk or, when the local copy is gone,
// streamed from the object store.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "api/files_fixture.hpp"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

// Sends document requests as a signed-in user and checks the result in up to three places: the
// HTTP answer, the rows of project_file, and the stored bytes on disk or in the object store. The
// request helpers return a uuid or the whole answer, and the tests chain those uuids into later
// calls, while Path and Count read the table directly to confirm what was really written. Entries
// go through a fixed life: made live, put in the recycle bin by a first delete, then restored or
// removed for good. Order matters throughout, since a store has to be in use before the upload
// that should reach it and a stored path has to be read while its row still exists.
class DocumentApi : public FilesApi {
 protected:
  // Zero stands for the test's own project, so plain InProject() addresses own_ and only calls
  // about another project pass an id.
  std::string InProject(std::uint64_t project = 0) { return "?project_id=" + S(project ? project : own_); }

  // A folder made over HTTP by ada (in the folder when given).
  std::string Dir(const std::string& name, const std::string& parent = "") {
    boost::json::object body{{"name", name}};
    // For a top-level folder the key is left out altogether, whereas Text sends an empty dir_uuid
    // for the same place.
    if (!parent.empty()) body["dir_uuid"] = parent;
    ApiResponse r = Ada("POST", "/api/v2/document/project/" + S(own_) + "/dir", body);
    // EXPECT rather than ASSERT, because gtest's fatal checks work only in functions returning
    // void. The caller gets an empty uuid after a failure and has to cope with it.
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? std::string(r.data().at("uuid").as_string()) : "";
  }
  // A text document made over HTTP by ada.
  std::string Text(const std::string& name, const std::string& content, const std::string& dir = "") {
    ApiResponse r = Ada("POST", "/api/v2/document/project/" + S(own_),
                        {{"name", name}, {"content", content}, {"dir_uuid", dir}});
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? std::string(r.data().at("uuid").as_string()) : "";
  }
  // An uploaded file (in the folder when given); its answer.
  ApiResponse Put(const std::string& name, const std::string& content, const std::string& dir = "",
                  const std::string& token = "") {
    std::string target = "/api/v2/document/project/file/upload" + InProject();
    // The folder travels in the query string here, not in a JSON body as for Dir and Text. It is
    // appended unescaped, so it must be URL-ready as it stands.
    if (!dir.empty()) target += "&dir_uuid=" + dir;
    return Upload(token.empty() ? ada_token_ : token, target, name, content);
  }
  // Reports no failure of its own: a refused upload just gives an empty uuid, so tests that care
  // check ret() on the answer first.
  std::string Uuid(const ApiResponse& r) { return r.ret() == 200 ? std::string(r.data().at("uuid").as_string()) : ""; }
  // The path is relative to documents_, so callers put that directory in front. It is read from
  // the row and needs the row to be there still.
  std::string Path(const std::string& uuid) { return FieldWhere("project_file", "path", "uuid = '" + uuid + "'"); }
  // The condition is pasted into the SQL as it is; "1" is true for every row and so counts the
  // whole table, across projects. The count comes back as text, hence the quoted numbers in the
  // checks.
  std::string Count(const std::string& where) { return Query("SELECT COUNT(*) FROM project_file WHERE " + where); }

  // A set ignores the order of the listing and folds equal names together. An answer whose data is
  // no array gives an empty set, the same as an empty listing.
  std::set<std::string> Names(const ApiResponse& r) {
    std::set<std::string> out;
    if (r.data().is_array())
      for (const auto& f : r.data().as_array()) out.emplace(f.at("name").as_string());
    return out;
  }
  // The extra part goes straight onto the query, so it starts with its own ampersand and is
  // already percent-encoded.
  ApiResponse Listing(const std::string& dir = "", const std::string& extra = "") {
    return Ada("GET", "/api/v2/document/project/files" + InProject() + (dir.empty() ? "" : "&dir_uuid=" + dir) + extra);
  }
  // The last part of the route picks the action: empty for the list itself, or for example
  // "/restore" or "/move". Without a folder, dir_uuid is not sent, and a move or copy then lands
  // at the top level.
  ApiResponse Batch(const std::string& method, const std::string& what, const std::vector<std::string>& uuids,
                    const std::string& dir = "") {
    boost::json::array list;
    for (const auto& u : uuids) list.emplace_back(u);
    boost::json::object body{{"project_id", own_}, {"uuid_arr", list}};
    if (!dir.empty()) body["dir_uuid"] = dir;
    return Ada(method, "/api/v2/document/project/files" + what, body);
  }
};

TEST_F(DocumentApi, FoldersTextDocumentsAndTheirListings) {
  const std::string top = Dir("Specs");
  const std::string sub = Dir("Drafts", top);
  const std::string note = Text("readme", "# Hello", sub);
  ASSERT_FALSE(note.empty());

  // A listing covers one level only: Drafts and readme lie deeper and must not show up here.
  EXPECT_EQ(Names(Listing()), (std::set<std::string>{"Specs"}));
  EXPECT_EQ(Names(Listing(top)), (std::set<std::string>{"Drafts"}));
  EXPECT_EQ(Names(Listing(sub)), (std::set<std::string>{"readme"}));
  EXPECT_EQ(Names(Listing(sub, "&keyword=ead")), (std::set<std::string>{"readme"}));
  // %25 decodes to a lone percent sign. Used as an SQL wildcard it would match readme, so the
  // empty result shows that the keyword is taken literally.
  EXPECT_EQ(Names(Listing(sub, "&keyword=%25")), (std::set<std::string>{}));

  ApiResponse tree = Ada("GET", "/api/v2/document/project/dir/tree" + InProject());
  ASSERT_EQ(tree.ret(), 200) << tree.body;
  // The tree has one root node that is no stored folder; its empty key is the same value that
  // top-level entries carry as their dir_uuid.
  const auto& root = tree.data().at(0);
  EXPECT_EQ(root.at("title"), "All documents");
  EXPECT_EQ(root.at("key"), "");
  EXPECT_EQ(root.at("children").at(0).at("key"), top.c_str());
  EXPECT_EQ(root.at("children").at(0).at("children").at(0).at("title"), "Drafts");

  ApiResponse info = Ada("GET", "/api/v2/document/project/file/info" + InProject() + "&uuid=" + note);
  ASSERT_EQ(info.ret(), 200) << info.body;
  EXPECT_EQ(info.data().at("ext"), "md");
  // The flags use 1 for yes and 2 for no. The note lies in Drafts, so it is not at the root.
  EXPECT_EQ(info.data().at("is_root"), 2);
  EXPECT_EQ(info.data().at("dir_uuid"), sub.c_str());
  // "# Hello" is seven bytes long.
  EXPECT_EQ(info.data().at("size_text"), "7.00B");
  EXPECT_EQ(info.data().at("create_by_user").at("username"), "ada");
  EXPECT_EQ(Read(documents_ + "/" + Path(note)), "# Hello");
  // rfind with start position 0 can match only at the very beginning, so this is a prefix check:
  // the project id, then the extension as a directory.
  EXPECT_EQ(Path(note).rfind(S(own_) + "/md/", 0), 0u) << Path(note);
  ApiResponse content = Ada("GET", "/api/v2/document/project/content" + InProject() + "&uuid=" + note);
  EXPECT_EQ(content.data(), "# Hello");
  EXPECT_EQ(Names(Ada("GET", "/api/v2/document/project/myself" + InProject())), (std::set<std::string>{"readme"}));

  // Refusals: no uuid, an unknown one and one of another project alike, a
  // parent folder of another project, no name.
  EXPECT_EQ(Ada("GET", "/api/v2/document/project/file/info" + InProject()).msg(), "Invalid parameter");
  // Inserted by SQL so that the uuid is a known word. The row is a folder (is_dir 1), so only its
  // project can be the reason to refuse it as a parent.
  Sql("INSERT INTO project_file (project_id, is_root, name, file_name, uuid, dir_uuid, is_dir, create_by_id, "
      "modifier_id) VALUES (" + S(other_) + ", 1, 'Theirs', 'Theirs', 'THEIRS', '', 1, 0, 0)");
  for (const std::string& uuid : {std::string("NOSUCHUUID"), std::string("THEIRS")}) {
    EXPECT_EQ(Ada("GET", "/api/v2/document/project/file/info" + InProject() + "&uuid=" + uuid).msg(),
              "The data was not found")
        << uuid;
    EXPECT_EQ(Ada("POST", "/api/v2/document/project/" + S(own_) + "/dir", {{"name", "x"}, {"dir_uuid", uuid}}).msg(),
              "The data was not found");
  }
  // The listing answers a foreign folder with another message than the info and create routes do.
  EXPECT_EQ(Listing("THEIRS").msg(), "Invalid parameter");
  EXPECT_EQ(Ada("POST", "/api/v2/document/project/" + S(own_) + "/dir", {{"dir_uuid", top}}).ret(), 104);
  // Both refused creations above used the name x, so a row of that name would mean one was written
  // in spite of its error.
  EXPECT_EQ(Count("name = 'x'"), "0");
}

TEST_F(DocumentApi, UploadsAreCheckedClassifiedAndDownloaded) {
  const std::string dir = Dir("Pictures");
  // The hex escape ends at P, which is no hex digit, so the content starts with the single byte
  // 0x89.
  ApiResponse up = Put("photo.png", "\x89PNG-bytes", dir);
  ASSERT_EQ(up.ret(), 200) << up.body;
  EXPECT_EQ(up.data().at("category"), "picture");
  EXPECT_EQ(up.data().at("context_type"), "image/png");
  EXPECT_EQ(up.data().at("dir_uuid"), dir.c_str());
  EXPECT_EQ(up.data().at("is_dir"), 2);
  const std::string photo = Uuid(up);
  EXPECT_EQ(photo.size(), 32u);

  // A refused upload stores no row and no file.
  const std::string rows = Count("1");
  EXPECT_EQ(Put("run.exe", "MZ").msg(), "This file type is not allowed");
  EXPECT_EQ(Put("x.txt", "x", "NOSUCHDIR").msg(), "The folder was not found");
  // The uuid of a file is no valid folder and gets the same answer as one that does not exist.
  EXPECT_EQ(Put("x.txt", "x", photo).msg(), "The folder was not found");
  EXPECT_EQ(Count("1"), rows);

  ApiResponse got = Ada("GET", "/api/v2/document/project/download" + InProject() + "&uuid=" + photo);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "\x89PNG-bytes");
  EXPECT_EQ(got.headers.Get("Content-Disposition"), "attachment; filename=\"photo.png\"");
  EXPECT_EQ(got.headers.Get("Content-Type"), "image/png");
  // A name beyond ASCII is sent in its encoded form.
  ApiResponse named = Put("计划 v1.txt", "plan");
  ApiResponse plan = Ada("GET", "/api/v2/document/project/download" + InProject() + "&uuid=" + Uuid(named));
  // The two Chinese characters take three UTF-8 bytes each, which gives six percent groups, and
  // the space becomes %20. This is the filename* parameter of the header, used in place of the
  // quoted filename.
  EXPECT_EQ(plan.headers.Get("Content-Disposition"), "attachment; filename*=UTF-8''%E8%AE%A1%E5%88%92%20v1.txt");

  // The download's refusals are plain text with their status.
  struct Case {
    std::string query;
    int status;
    std::string text;
  };
  // The last case passes a folder, which exists in this project but has no content to send, so it
  // answers like an unknown uuid.
  for (const Case& k : std::vector<Case>{{InProject(), 400, "Invalid parameter"},
                                         {InProject() + "&uuid=NOSUCHUUID", 404, "The data was not found"},
                                         {InProject() + "&uuid=" + dir, 404, "The data was not found"}}) {
    ApiResponse r = Ada("GET", "/api/v2/document/project/download" + k.query);
    EXPECT_EQ(r.status, k.status) << k.query;
    EXPECT_EQ(r.body, k.text) << k.query;
    EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  }
  // Bob is no member of this project: the permission step refuses him.
  EXPECT_EQ(Call("GET", "/api/v2/document/project/download" + InProject() + "&uuid=" + photo, bob_token_).status, 401);
}

TEST_F(DocumentApi, AnObjectStoreHoldsTheFileAndServesItWhenTheLocalCopyIsGone) {
  // Has to come before the upload: the source and oss_path checked below are those of a file sent
  // while the store is in use.
  UseStore("document_oss_id");
  ApiResponse up = Put("report.pdf", "%PDF-report");
  ASSERT_EQ(up.ret(), 200) << up.body;
  EXPECT_EQ(up.data().at("source"), "amazon");
  const std::string key(up.data().at("oss_path").as_string());
  EXPECT_EQ(store_.Object(kBucket, key), "%PDF-report");

  // Only the disk copy goes; the row stays. The bytes in the next answer can therefore come from
  // nowhere but the store.
  fs::remove(documents_ + "/" + Path(Uuid(up)));
  ApiResponse got = Ada("GET", "/api/v2/document/project/download" + InProject() + "&uuid=" + Uuid(up));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "%PDF-report");
  EXPECT_EQ(got.headers.Get("Content-Disposition"), "attachment; filename=\"report.pdf\"");
  EXPECT_EQ(store_.refused(), 0);
  // A store that cannot give it back is a server error.
  store_.FailNext(404);
  // This needs the local copy to be missing still, so the streamed download above must not have
  // written it back to the disk.
  EXPECT_EQ(Ada("GET", "/api/v2/document/project/download" + InProject() + "&uuid=" + Uuid(up)).status, 500);

  // The final delete removes the object with the row.
  ASSERT_EQ(Batch("DELETE", "", {Uuid(up)}).ret(), 200);
  // The first delete only puts the entry in the bin, and this one ends it. The local file was
  // removed earlier, so the final delete also has to succeed with nothing on the disk.
  ASSERT_EQ(Batch("DELETE", "/from/disk", {Uuid(up)}).ret(), 200);
  EXPECT_FALSE(store_.Object(kBucket, key));
  EXPECT_EQ(Count("uuid = '" + Uuid(up) + "'"), "0");
}

TEST_F(DocumentApi, RenamesAndRewritesKeepTheRulesOfTheirFolder) {
  const std::string dir = Dir("Notes");
  const std::string a = Text("alpha", "one", dir);
  const std::string b = Text("beta", "two", dir);
  Text("gamma", "top level");
  // Both routes take the same body, so the lambda takes the route as an argument. It copies the
  // given fields because the uuid is added to them.
  auto rename = [&](const std::string& route, const std::string& uuid, const boost::json::object& extra) {
    boost::json::object body = extra;
    body["uuid"] = uuid;
    return Ada("PATCH", route, body);
  };
  const std::string by_project = "/api/v2/document/project/" + S(own_);
  const std::string by_name = "/api/v2/document/project/file/rename" + InProject();

  // Inside a folder only a live sibling of that name counts.
  EXPECT_EQ(rename(by_project, a, {{"name", "beta"}}).msg(), "The name already exists");
  // The document gamma sits at the top level and alpha inside Notes, so the two names do not
  // clash.
  EXPECT_EQ(rename(by_project, a, {{"name", "gamma"}}).ret(), 200);
  // An entry may be given the name it already has; it must not count as its own duplicate.
  ApiResponse same = rename(by_name, a, {{"name", "gamma"}});
  EXPECT_EQ(same.ret(), 200);
  EXPECT_EQ(same.data().at("name"), "gamma");
  // At the top level the top's entries count.
  EXPECT_EQ(rename(by_name, dir, {{"name", "gamma"}}).msg(), "The name already exists");

  // Only content keeps the name; an empty name changes nothing; the size follows the text.
  ApiResponse rewritten = rename(by_name, b, {{"content", "a longer text"}, {"name", ""}});
  ASSERT_EQ(rewritten.ret(), 200) << rewritten.body;
  EXPECT_EQ(rewritten.data().at("name"), "beta");
  EXPECT_EQ(rewritten.data().at("modifier_id"), ada_.ID);
  EXPECT_EQ(Read(documents_ + "/" + Path(b)), "a longer text");
  // "a longer text" has 13 characters, one byte each, where the old content "two" had 3.
  EXPECT_EQ(FieldWhere("project_file", "size", "uuid = '" + b + "'"), "13");
  EXPECT_EQ(rename(by_name, "", {{"name", "x"}}).msg(), "Invalid parameter");
  EXPECT_EQ(rename(by_name, "NOSUCHUUID", {{"name", "x"}}).msg(), "The data was not found");
  ApiResponse last = Ada("GET", "/api/v2/document/project/last" + InProject());
  EXPECT_TRUE(Names(last).contains("beta"));
}

TEST_F(DocumentApi, TheRecycleBinKeepsAFolderWholeUntilItsRestoreOrFinalDelete) {
  const std::string folder = Dir("Folder");
  const std::string sub = Dir("Sub", folder);
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    files.push_back(Uuid(Put(name + ".txt", "file", folder)));
  }
  // Together with f0 to f11 this makes 13 files, one of them a level deeper, so the delete and
  // restore have to reach below the direct children.
  files.push_back(Uuid(Put("deep.txt", "deep", sub)));
  const std::string alone = files[0];

  // A file deleted on its own first stays in the bin when only the folder is restored.
  ASSERT_EQ(Batch("DELETE", "", {alone}).ret(), 200);
  ASSERT_EQ(Batch("DELETE", "", {folder}).ret(), 200);
  EXPECT_EQ(Names(Ada("GET", "/api/v2/document/project/recycle" + InProject())),
            (std::set<std::string>{"Folder", "f0.txt"}));
  // All 13 files and the two folders make 15.
  EXPECT_EQ(Count("deleted_at > 0"), "15");
  // The flag marks what went into the bin along with a folder: Sub, f1 to f11 and deep.txt, 1 + 11
  // + 1 = 13. Folder and f0.txt were deleted by name, stay unflagged and are the two the bin
  // lists.
  EXPECT_EQ(Count("is_deleted_dir_child = 1"), "13");
  EXPECT_EQ(Names(Listing()), (std::set<std::string>{}));

  // In the bin an entry is reached only by restore and final delete.
  const std::string info = "/api/v2/document/project/file/info" + InProject() + "&uuid=" + files[3];
  EXPECT_EQ(Ada("GET", info).msg(), "The item is in the recycle bin");
  EXPECT_EQ(Ada("GET", "/api/v2/document/project/content" + InProject() + "&uuid=" + files[3]).msg(),
            "The item is in the recycle bin");
  EXPECT_EQ(Ada("PATCH", "/api/v2/document/project/file/rename" + InProject(), {{"uuid", files[3]}, {"name", "n"}}).msg(),
            "The item is in the recycle bin");
  ApiResponse download = Ada("GET", "/api/v2/document/project/download" + InProject() + "&uuid=" + files[3]);
  EXPECT_EQ(download.status, 404);
  EXPECT_EQ(download.body, "The item is in the recycle bin");
  EXPECT_EQ(Batch("DELETE", "", {files[3]}).msg(), "The item is in the recycle bin");

  ASSERT_EQ(Batch("POST", "/restore", {folder}).ret(), 200);
  EXPECT_EQ(Count("deleted_at > 0"), "1");
  EXPECT_EQ(Count("is_deleted_dir_child = 1"), "0");
  // The second argument is an SQL expression, not just a column, so a true comparison comes back
  // as "1".
  EXPECT_EQ(FieldWhere("project_file", "deleted_at > 0", "uuid = '" + alone + "'"), "1");
  EXPECT_EQ(Ada("GET", info).ret(), 200);

  // The final delete takes the folder with everything inside and the stored files.
  std::vector<std::string> paths;
  // The paths are collected first because Path reads the rows, which the final delete removes.
  for (const auto& f : files) paths.push_back(documents_ + "/" + Path(f));
  ASSERT_EQ(Batch("DELETE", "", {folder}).ret(), 200);
  // f0.txt is still in the bin from its own delete, so it is named beside the folder.
  ASSERT_EQ(Batch("DELETE", "/from/disk", {folder, alone}).ret(), 200);
  EXPECT_EQ(Count("1"), "0");
  for (const auto& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
}

TEST_F(DocumentApi, BatchesAreCheckedWholeBeforeAnythingIsWritten) {
  const std::string mine = Text("mine", "text");
  Sql("INSERT INTO project_file (project_id, is_root, name, file_name, uuid, dir_uuid, is_dir, create_by_id, "
      "modifier_id) VALUES (" + S(other_) + ", 1, 'Theirs', 'Theirs', 'THEIRS', '', 2, 0, 0)");
  for (const std::string& what : {std::string(""), std::string("/restore"), std::string("/from/disk")}) {
    const std::string method = what == "/restore" ? "POST" : "DELETE";
    // The valid uuid stands first in the batch, so code that wrote entry by entry would already
    // have changed it on reaching the bad one.
    for (const std::string& stranger : {std::string("THEIRS"), std::string("NOSUCHUUID")})
      EXPECT_EQ(Batch(method, what, {mine, stranger}).msg(), "The data was not found") << what << stranger;
  }
  EXPECT_EQ(Batch("POST", "/move", {mine, "THEIRS"}).msg(), "The data was not found");
  EXPECT_EQ(Batch("POST", "/copy", {mine, "THEIRS"}).msg(), "The data was not found");
  EXPECT_EQ(Batch("DELETE", "", {mine, ""}).msg(), "Invalid parameter:an empty entry");
  EXPECT_EQ(Count("deleted_at > 0"), "0");
  // The two rows are mine and THEIRS; a third would be a copy written before the refusal.
  EXPECT_EQ(Count("1"), "2");
}

TEST_F(DocumentApi, AFolderNeverMovesIntoItselfAndCopiesHaveContentOfTheirOwn) {
  const std::string a = Dir("A");
  const std::string b = Dir("B", a);
  const std::string c = Dir("C", b);
  const std::string file = Uuid(Put("data.txt", "bytes", a));

  // The targets are the folder itself, its child and its grandchild, so the check has to follow
  // the whole chain of parents.
  for (const std::string& into : {a, b, c}) {
    ApiResponse r = Batch("POST", "/move", {file, a}, into);
    EXPECT_EQ(r.msg(), "A folder cannot be moved into itself or into one of its own folders") << into;
  }
  // The file came before A in each refused batch and has still not left A.
  EXPECT_EQ(FieldWhere("project_file", "dir_uuid", "uuid = '" + file + "'"), a);
  EXPECT_EQ(Batch("POST", "/move", {file}, file).msg(), "The folder was not found");

  // Moving C to the top and the file into C; the file moved with nothing else.
  ASSERT_EQ(Batch("POST", "/move", {c}).ret(), 200);
  // CONCAT joins both columns into one value: "1" is the root flag followed by an empty dir_uuid.
  // Inside a folder it reads "2" and then the folder's uuid.
  EXPECT_EQ(FieldWhere("project_file", "CONCAT(is_root, dir_uuid)", "uuid = '" + c + "'"), "1");
  ASSERT_EQ(Batch("POST", "/move", {file}, c).ret(), 200);
  EXPECT_EQ(FieldWhere("project_file", "CONCAT(is_root, dir_uuid)", "uuid = '" + file + "'"), "2" + c);
  ASSERT_EQ(Batch("POST", "/move", {file}, c).ret(), 200);  // already there: nothing changes

  // A copy of a file has its own stored bytes; a folder is copied empty.
  ASSERT_EQ(Batch("POST", "/copy", {file, b}).ret(), 200);
  // The suffix is added after the extension, so the copy is called "data.txt COPY".
  const std::string copy = FieldWhere("project_file", "uuid", "name = 'data.txt COPY'");
  ASSERT_FALSE(copy.empty());
  EXPECT_NE(Path(copy), Path(file));
  EXPECT_EQ(Read(documents_ + "/" + Path(copy)), "bytes");
  ASSERT_EQ(Ada("PATCH", "/api/v2/document/project/file/rename" + InProject(), {{"uuid", copy}, {"content", "changed"}})
                .ret(),
            200);
  // The copy was rewritten just above; the original would now read "changed" if both rows shared
  // one stored file.
  EXPECT_EQ(Read(documents_ + "/" + Path(file)), "bytes");
  // B lies inside A, yet its copy is at the top level, because the batch named no folder.
  EXPECT_EQ(Count("name = 'B COPY' AND is_root = 1"), "1");
  EXPECT_EQ(Count("dir_uuid = (SELECT uuid FROM (SELECT uuid FROM project_file WHERE name = 'B COPY') t)"), "0");
}

// A deleted project takes the stored files of its documents and attachments
// with it, from the disk and from the object store, once its rows are gone;
// another project's files stay.
TEST_F(DocumentApi, ADeletedProjectsStoredFilesGoWithIt) {
  // Uploaded before any store is in use, so this file covers the case of a copy on the disk alone.
  const std::string local = Uuid(Put("local.txt", "on disk"));
  UseStore("document_oss_id");
  UseStore("upload_oss_id");
  ApiResponse stored = Put("stored.pdf", "%PDF-stored");
  ApiResponse attachment = Upload(ada_token_, "/api/v2/upload?project_id=" + S(own_), "shot.png", "png-bytes");
  ASSERT_EQ(attachment.ret(), 200) << attachment.body;
  const std::string stored_key(stored.data().at("oss_path").as_string());
  const std::string attachment_key(attachment.data().at("file_name").as_string());
  // Gathered while the rows exist; after the project is deleted there is nothing left to read the
  // paths from.
  const std::vector<std::string> paths{documents_ + "/" + Path(local), documents_ + "/" + Path(Uuid(stored)),
                                       attachments_ + "/" + std::string(attachment.data().at("relate_path").as_string())};
  // Without these checks the later ones for missing files and objects would also pass if nothing
  // had been stored at all.
  for (const auto& p : paths) ASSERT_TRUE(fs::exists(p)) << p;
  ASSERT_TRUE(store_.Object(kBucket, stored_key));
  ASSERT_TRUE(store_.Object(kBucket, attachment_key));
  // Bob's document in his own project.
  ApiResponse theirs = Upload(bob_token_, "/api/v2/document/project/file/upload" + InProject(other_), "b.txt", "bob");
  ASSERT_EQ(theirs.ret(), 200) << theirs.body;

  ApiResponse gone = Ada("DELETE", "/api/v2/projects/" + S(own_));
  ASSERT_EQ(gone.ret(), 200) << gone.body;
  for (const auto& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_FALSE(store_.Object(kBucket, stored_key));
  EXPECT_FALSE(store_.Object(kBucket, attachment_key));
  EXPECT_EQ(Count("project_id = " + S(own_)), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_file_attachment WHERE project_id = " + S(own_)), "0");
  EXPECT_TRUE(fs::exists(documents_ + "/" + Path(Uuid(theirs))));
  EXPECT_EQ(store_.refused(), 0);
}

}  // namespace
}  // namespace morvane::test
