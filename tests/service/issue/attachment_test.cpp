// Removing issue attachments with their records and local files.

#include <filesystem>

#include "dao/issue.hpp"
#include "dao/system_dao.hpp"
#include "service/issue/attachment.hpp"
#include "service/upload_fixture.hpp"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

// Uploads real files through the upload service and then removes them by three routes: the ID
// lists of an issue update, an issue with a UUID, and a bare list of IDs. A removal touches a
// database row and a file on disk, so the tests look at both through Exists and FileOf. Removal
// through an issue also has to take the ID out of the issue's stored attachment list.
class AttachmentTest : public UploadTest {
 protected:
  model::MainFileAttachment Upload(const std::string& name) {
    auto c = Request("/api/v2/upload", name, "data of " + name);
    auto u = AttachmentUpload(*c);
    model::MainFileAttachment a;
    EXPECT_EQ(u.PutAttachment(a), "");
    return a;
  }
  model::Issue AddIssue(std::vector<std::uint64_t> ids) {
    model::Issue i;
    i.ProjectId = 5;
    i.Summary = "issue";
    i.AttachmentIdArr = model::JsonUintArr(std::move(ids));
    EXPECT_FALSE(GlobalDB->Insert(i));
    return i;
  }
  // A read that fails for another reason also counts as absent, because the error of Get is simply
  // negated.
  bool Exists(const model::MainFileAttachment& a) {
    model::MainFileAttachment out;
    return !dao::GetMainFileAttachmentDao().Get(a.ID, out);
  }
  bool FileOf(const model::MainFileAttachment& a) { return fs::exists(attachments_ + "/" + a.RelatePath); }
};

TEST_F(AttachmentTest, AnUpdateThatDropsTwoRemovesThem) {
  auto a = Upload("a.png"), b = Upload("b.png"), c = Upload("c.png");
  // The second list is what the issue keeps: {a, b, c} against {b} removes a and c.
  service::DeleteAttachmentByIssueUpdate({a.ID, b.ID, c.ID}, {b.ID});
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(FileOf(a));
  EXPECT_TRUE(Exists(b));
  EXPECT_TRUE(FileOf(b));
  EXPECT_FALSE(Exists(c));
  EXPECT_FALSE(FileOf(c));
}

TEST_F(AttachmentTest, ByUuidOnlyWhenTheIssueNamesIt) {
  auto a = Upload("a.png"), b = Upload("b.png");
  // a is listed twice so that its removal has to drop both entries: {a, a, 99} becomes {99}.
  model::Issue mine = AddIssue({a.ID, a.ID, 99});
  model::Issue other = AddIssue({b.ID});
  model::MainFileAttachment removed;
  EXPECT_TRUE(service::DeleteAttachmentByIssueAndUuid(b.UUID, mine.ID, removed));
  EXPECT_EQ(removed.ID, 0u);
  EXPECT_TRUE(Exists(b));
  EXPECT_TRUE(service::DeleteAttachmentByIssueAndUuid("NO-SUCH-UUID", mine.ID, removed));
  // Issue 0 gives no error, yet removes nothing: the next call still finds a, where an unknown
  // UUID would be an error.
  EXPECT_FALSE(service::DeleteAttachmentByIssueAndUuid(a.UUID, 0, removed));

  ASSERT_FALSE(service::DeleteAttachmentByIssueAndUuid(a.UUID, mine.ID, removed));
  EXPECT_EQ(removed.ID, a.ID);
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(FileOf(a));
  model::Issue reread;
  ASSERT_FALSE(dao::GetIssueDao().Get(mine.ID, reread));
  EXPECT_EQ(reread.AttachmentIdArr.items(), (std::vector<std::uint64_t>{99}));
  ASSERT_FALSE(dao::GetIssueDao().Get(other.ID, reread));
  EXPECT_EQ(reread.AttachmentIdArr.items(), (std::vector<std::uint64_t>{b.ID}));
}

TEST_F(AttachmentTest, BadIdsAreSkippedAndMissingFilesOnlyLogged) {
  auto a = Upload("a.png"), b = Upload("b.png"), c = Upload("c.png");
  fs::remove(attachments_ + "/" + b.RelatePath);
  // A record that would reach outside the folder loses its row, never a file.
  const std::string outside = root_ + "/keep.png";
  std::ofstream(outside) << "keep";
  ASSERT_FALSE(dao::GetMainFileAttachmentDao().UpdateByMap(c.ID, {{"relate_path", "../keep.png"}}));
  // The unknown ID comes first, so stopping there would leave the other three rows behind.
  service::DeleteAttachmentByIdArr({424242, a.ID, b.ID, c.ID});
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(FileOf(a));
  EXPECT_FALSE(Exists(b));
  EXPECT_FALSE(Exists(c));
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace morvane::test
