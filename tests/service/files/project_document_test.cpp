// The document area of a project: listings, the folder tree, the recycle bin
// round trip and the answer form.

#include "dao/document_dao.hpp"
#include "service/files/project_document.hpp"
#include "utils/datetime.hpp"
#include "service/upload_fixture.hpp"

namespace morvane::test {
namespace {

class DocumentTest : public UploadTest {
 protected:
  model::ProjectFile Add(const std::string& name, std::uint64_t is_dir, const std::string& dir_uuid = "",
                         std::uint64_t project = 5, const std::string& ext = "txt") {
    model::ProjectFile f;
    f.ProjectID = project;
    f.Name = name;
    f.Uuid = "U" + std::to_string(++serial_) + name;
    f.IsDir = is_dir;
    f.IsRoot = dir_uuid.empty() ? 1 : 2;
    f.DirUuid = dir_uuid;
    f.Ext = is_dir == 1 ? "" : ext;
    f.CreateById = 7;
    EXPECT_FALSE(dao::GetProjectFileDao().Insert(f));
    return f;
  }
  model::ProjectFile Reload(const model::ProjectFile& f) {
    model::ProjectFile out;
    EXPECT_FALSE(dao::GetProjectFileDao().GetByUuid(f.Uuid, out));
    return out;
  }
  std::vector<std::string> Names(const std::vector<response::ProjectFileInfo>& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f.Name);
    return out;
  }
  service::DocumentLogic logic_{"en", 7};
  int serial_ = 0;
};

TEST_F(DocumentTest, RecycleBinRoundTripWithAFolder) {
  const model::ProjectFile folder = Add("folder", 1);
  std::vector<model::ProjectFile> inside;
  for (int i = 0; i < 12; ++i) inside.push_back(Add(std::string("f").append(std::to_string(i)), 2, folder.Uuid));
  const model::ProjectFile sub = Add("sub", 1, folder.Uuid);  // the 13th entry, a folder of its own
  const model::ProjectFile deep = Add("deep", 2, sub.Uuid);
  // One file is deleted on its own before its folder.
  const model::ProjectFile alone = inside[0];
  ASSERT_EQ(logic_.SoftDelete(false, alone), "");
  now_ += 10;
  ASSERT_EQ(logic_.SoftDelete(false, folder), "");

  std::vector<response::ProjectFileInfo> bin;
  ASSERT_FALSE(logic_.GetsByRecycle(5, bin));
  EXPECT_EQ(Names(bin), (std::vector<std::string>{"folder", "f0"}));
  for (const auto& f : inside) EXPECT_NE(Reload(f).DeletedAt, 0u);
  EXPECT_EQ(Reload(alone).IsDeletedDirChild, 0u);
  EXPECT_EQ(Reload(inside[5]).IsDeletedDirChild, 1u);
  EXPECT_EQ(Reload(deep).IsDeletedDirChild, 1u);

  // Restoring the folder, the file deleted on its own not chosen, brings back
  // the rest as live entries never deleted with a folder.
  std::vector<std::uint64_t> excluded{alone.ID};
  ASSERT_EQ(logic_.Restore(excluded, Reload(folder)), "");
  for (const auto& f : std::vector<model::ProjectFile>{folder, inside[5], inside[11], sub, deep}) {
    EXPECT_EQ(Reload(f).DeletedAt, 0u) << f.Name;
    EXPECT_EQ(Reload(f).IsDeletedDirChild, 0u) << f.Name;
  }
  ASSERT_FALSE(logic_.GetsByRecycle(5, bin));
  EXPECT_EQ(Names(bin), (std::vector<std::string>{"f0"}));
}

TEST_F(DocumentTest, FolderListingFiltersAndOrder) {
  const model::ProjectFile folder = Add("dir", 1);
  Add("in-folder.txt", 2, folder.Uuid);
  Add("b.png", 2, "", 5, "png");
  Add("a 100%.txt", 2);
  Add("other-project.txt", 2, "", 6);
  model::ProjectFileCategory pictures;
  pictures.ProjectID = 5;
  pictures.Key = "picture";
  pictures.Value = model::JsonStrArr({"png"});
  ASSERT_FALSE(GlobalDB->Insert(pictures));

  std::vector<response::ProjectFileInfo> list;
  ASSERT_FALSE(logic_.Gets(5, "", "", "", "name", "ASC", list));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"dir", "a 100%.txt", "b.png"}));
  EXPECT_EQ(list[0].SizeText, "");
  EXPECT_EQ(list[1].IsDir, 2u);
  EXPECT_EQ(list[1].SizeText, "0.00B");
  ASSERT_FALSE(logic_.Gets(5, "", "picture", "", "", "", list));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b.png"}));
  ASSERT_FALSE(logic_.Gets(5, "", "no-such-category", "", "name; drop table x", "sideways", list));
  EXPECT_EQ(list.size(), 3u);
  ASSERT_FALSE(logic_.Gets(5, "", "", "%", "", "", list));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a 100%.txt"}));
  ASSERT_FALSE(logic_.Gets(5, folder.Uuid, "", "", "", "", list));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"in-folder.txt"}));
  EXPECT_TRUE(logic_.Gets(0, "", "", "", "", "", list));
  EXPECT_TRUE(logic_.Gets(5, "NO-SUCH-DIR", "", "", "", "", list));

  // The own list matches "%" as a wildcard.
  ASSERT_FALSE(logic_.GetsByMyCreate(5, "%", "", "", list));
  EXPECT_EQ(list.size(), 3u);
}

TEST_F(DocumentTest, FolderTreeEndsAndShowsEachFolderOnce) {
  const model::ProjectFile a = Add("A", 1);
  const model::ProjectFile b = Add("B", 1, a.Uuid);
  Add("file", 2, a.Uuid);
  // C and D name each other as their holders, which a move can cause.
  model::ProjectFile c = Add("C", 1, "placeholder");
  model::ProjectFile d = Add("D", 1, c.Uuid);
  ASSERT_FALSE(dao::GetProjectFileDao().UpdateByMap(c.ID, {{"dir_uuid", d.Uuid}}));

  const service::DirTree tree = logic_.GetRootDirTree(5);
  ASSERT_EQ(tree.nodes[0].children.size(), 1u);
  const auto& top = tree.nodes[tree.nodes[0].children[0]];
  EXPECT_EQ(top.title, "A");
  EXPECT_EQ(top.uuid, a.Uuid);
  ASSERT_EQ(top.children.size(), 1u);
  EXPECT_EQ(tree.nodes[top.children[0]].uuid, b.Uuid);
  EXPECT_TRUE(tree.nodes[top.children[0]].children.empty());

  std::vector<model::ProjectFile> dirs;
  ASSERT_FALSE(dao::GetProjectFileDao().GetDirs(5, dirs));
  const service::DirTree cycle = service::BuildDirTree(dirs, c.Uuid, "C");
  ASSERT_EQ(cycle.nodes[0].children.size(), 1u);
  EXPECT_EQ(cycle.nodes[cycle.nodes[0].children[0]].title, "D");
  EXPECT_TRUE(cycle.nodes[cycle.nodes[0].children[0]].children.empty());

  // The recycle bin's moves end on the cycle as well.
  EXPECT_EQ(logic_.SoftDelete(false, Reload(c)), "");
  EXPECT_NE(Reload(d).DeletedAt, 0u);
  EXPECT_EQ(logic_.Restore({}, Reload(c)), "");
  EXPECT_EQ(Reload(d).DeletedAt, 0u);
}

TEST_F(DocumentTest, AnswerFormTextsAndSizes) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  for (const Case& c : {Case{0, "0.00B"}, Case{1023, "1023.00B"}, Case{1024, "1.00KB"}, Case{1536, "1.50KB"},
                        Case{1048576, "1.00MB"}, Case{1ull << 30, "1.00GB"}, Case{1ull << 40, "1.00TB"},
                        Case{1ull << 50, "1.00PB"}})
    EXPECT_EQ(service::FormatFileSize(c.bytes), c.text) << c.bytes;

  service::SetSettings({{"datetime_format", "Ymd"}});
  model::ProjectFile f;
  f.Name = "x";
  f.IsDir = 0;
  f.IsRoot = 0;
  f.Size = 1536;
  f.CreatedAt = 5;  // below 1000: no text
  f.DeletedAt = static_cast<std::uint64_t>(utils::GetDateTimeToUnixStamp("2030-01-01 00:00:00", "YmdHis"));
  auto info = logic_.Format(f);
  EXPECT_EQ(info.IsDir, 2u);
  EXPECT_EQ(info.IsRoot, 2u);
  EXPECT_EQ(info.SizeText, "1.50KB");
  EXPECT_EQ(info.CreatedAtText, "");
  EXPECT_EQ(info.DeletedAtText, utils::GetFormatDateTime(static_cast<std::int64_t>(f.DeletedAt), "Ymd"));
  EXPECT_EQ(info.ExpiredAtText, utils::GetFormatDateTime(static_cast<std::int64_t>(f.DeletedAt) + 7 * 86400, "Ymd"));
  service::SetSettings({{"datetime_format", "Ymd"}, {"document_expire_second", "86400"}});
  EXPECT_EQ(logic_.Format(f).ExpiredAtText, utils::GetFormatDateTime(static_cast<std::int64_t>(f.DeletedAt) + 86400, "Ymd"));
}

TEST_F(DocumentTest, CreateDirAndTheShortLists) {
  const model::ProjectFile top = logic_.CreateDir("top", "", 5);
  const model::ProjectFile child = logic_.CreateDir("child", top.Uuid, 5);
  EXPECT_NE(top.ID, 0u);
  EXPECT_EQ(top.Uuid.size(), 32u);
  EXPECT_EQ(top.IsRoot, 1u);
  EXPECT_EQ(child.IsRoot, 2u);
  EXPECT_EQ(child.DirUuid, top.Uuid);
  for (int i = 0; i < 25; ++i) Add("doc" + std::to_string(i), 2);
  std::vector<response::ProjectFileInfo> list;
  ASSERT_FALSE(logic_.GetsByUpdateLast(5, list));
  EXPECT_EQ(list.size(), 20u);
  ASSERT_FALSE(logic_.GetsByMyCreate(5, "", "", "", list));
  EXPECT_EQ(list.size(), 12u);
}

}  // namespace
}  // namespace morvane::test
