/*
 * Tests the DAOs behind project documents: files and folders, file categories, datasources,
 * reports and daily statistics, in both cache modes. Files and folders share one table and are
 * told apart by IsDir, and a file refers to its folder by uuid. Much of the checking is about
 * scope, that is, which project, folder, creator or deletion state a query takes in. Rows are
 * created through File or a DAO first, then altered by column updates so that each query has
 * something to leave out.
 */
#include <gtest/gtest.h>

#include "dao/document_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class Documents : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&ProjectFileCategory::Meta(), &ProjectFile::Meta(), &ProjectDatasource::Meta(), &ProjectReport::Meta(),
            &ProjectDayStatistic::Meta()};
  }
  // The callers pass 1 for a folder, and the default 2 makes a plain file. An empty dir puts the
  // entry at the top of the project, which also sets IsRoot to 1 instead of 2. Every entry belongs
  // to user 7, whom DocumentsOfAUser asks for.
  ProjectFile File(std::uint64_t project, const std::string& dir, const std::string& name, std::uint64_t is_dir = 2) {
    ProjectFile f;
    f.ProjectID = project;
    f.DirUuid = dir;
    f.Name = name;
    f.Uuid = "u" + std::to_string(++seq_);
    f.IsDir = is_dir;
    f.IsRoot = dir.empty() ? 1 : 2;
    f.CreateById = 7;
    EXPECT_FALSE(GetProjectFileDao().Insert(f));
    return f;
  }
  // GoogleTest builds a new fixture object for each test, so the uuids start again at "u1" and
  // stay unique within a test.
  int seq_ = 0;
};

// The name check of a folder sees only that project's folder: at the top, a
// document of the same name in another project or in a subfolder is no clash.
TEST_P(Documents, NameCheckIsScopedToProjectAndFolder) {
  auto dao = GetProjectFileDao();
  ProjectFile dir = File(1, "", "specs", 1);
  File(1, dir.Uuid, "plan.md");
  File(2, "", "notes.md");
  ProjectFile got;
  // plan.md exists only inside the specs folder of project 1. It must therefore be missing at the
  // top of project 1, and also when project 2 asks with that folder's uuid.
  struct Case {
    std::uint64_t project;
    std::string dir, name;
    bool found;
  } cases[] = {
      {1, "", "specs", true},   {1, "", "plan.md", false}, {1, "", "notes.md", false},
      {2, "", "notes.md", true}, {1, dir.Uuid, "plan.md", true}, {2, dir.Uuid, "plan.md", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in project " + std::to_string(c.project) + " folder '" + c.dir + "'");
    // A free name is reported as a not-found error, so other failures cannot pass for "no clash".
    orm::Error e = dao.GetByUuidAndDir(c.project, c.dir, c.name, got);
    EXPECT_EQ(!e, c.found);
    if (!c.found) {
      EXPECT_TRUE(e.IsNotFound());
    }
  }
}

TEST_P(Documents, SoftDeleteRecycleAndFolders) {
  auto dao = GetProjectFileDao();
  ProjectFile dir = File(1, "", "docs", 1);
  std::vector<ProjectFile> kids;
  for (int i = 0; i < 30; ++i) kids.push_back(File(1, dir.Uuid, std::string("f").append(std::to_string(i))));
  ProjectFile alone = File(1, "", "alone.md");
  // The folder is deleted with its entries; one more file by itself.
  ASSERT_FALSE(GlobalDB->Delete(dir));
  for (auto& k : kids) {
    ASSERT_FALSE(GlobalDB->Delete(k));
    // The mark is set after the delete, so UpdateByMap has to reach rows that are already
    // soft-deleted. It is what keeps these entries out of the recycle list.
    ASSERT_FALSE(dao.UpdateByMap(k.ID, {{"is_deleted_dir_child", 1}}));
  }
  ASSERT_FALSE(GlobalDB->Delete(alone));

  std::vector<ProjectFile> list;
  // Listing a folder includes its deleted entries, so all 30 come back. An empty uuid yields an
  // empty list, although docs and alone.md both lie at the top.
  ASSERT_FALSE(dao.GetsByDirUuid(dir.Uuid, list));
  EXPECT_EQ(list.size(), 30u);
  ASSERT_FALSE(dao.GetsByDirUuid("", list));
  EXPECT_TRUE(list.empty());
  ASSERT_FALSE(dao.GetsByRecycle(1, list));
  // There are 32 deleted rows, but the 30 that went with their folder are left out, which leaves
  // docs and alone.md.
  EXPECT_EQ(test::Pluck(list, &ProjectFile::Name).size(), 2u);
  ASSERT_FALSE(dao.GetDirs(1, list));
  EXPECT_TRUE(list.empty());
  ProjectFile got;
  // A lookup by uuid still finds the soft-deleted folder; it fails only after the row is removed
  // for good at the end.
  ASSERT_FALSE(dao.GetByUuid(dir.Uuid, got));
  EXPECT_EQ(got.ID, dir.ID);

  // Restore and removal for good; the scoped removal checks the project.
  ASSERT_FALSE(dao.UpdateByMap(alone.ID, {{"deleted_at", 0}}));
  std::int64_t n = 0;
  // A wrong project matches no row and is no error, whereas project 0 is refused with one.
  ASSERT_FALSE(dao.UnscopedDeleteInProject(2, alone.ID, &n));
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(dao.UnscopedDeleteInProject(0, alone.ID, &n));
  ASSERT_FALSE(dao.UnscopedDeleteInProject(1, alone.ID, &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(dao.UnscopedDelete(dir.ID, &n));
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(dao.GetByUuid(dir.Uuid, got).IsNotFound());
}

TEST_P(Documents, DocumentsOfAUser) {
  auto dao = GetProjectFileDao();
  ProjectFile folder = File(1, "", "folder", 1);
  ASSERT_FALSE(dao.UpdateByMap(folder.ID, {{"updated_at", 0}}));
  ProjectFile a = File(1, "", "alpha.md"), b = File(1, "", "beta.md"), c = File(1, "", "alphabet.md");
  // The times give the order beta, alphabet, alpha, which differs from the order of creation. The
  // folder has the same creator but must appear in none of the user's lists.
  ASSERT_FALSE(dao.UpdateByMap(a.ID, {{"updated_at", 30}}));
  ASSERT_FALSE(dao.UpdateByMap(b.ID, {{"updated_at", 10}}));
  ASSERT_FALSE(dao.UpdateByMap(c.ID, {{"updated_at", 20}}));
  std::vector<ProjectFile> list;
  auto names = [&] { return test::Pluck(list, &ProjectFile::Name); };
  using V = std::vector<std::string>;
  ASSERT_FALSE(dao.GetsByUserCreate(1, 7, "", "id", "DESC", list));
  EXPECT_EQ(names(), (V{"alphabet.md", "beta.md", "alpha.md"}));
  // The search text matches part of a name, so "alpha" also finds alphabet.md. With no column
  // given, the later updated_at comes first, 30 before 20.
  ASSERT_FALSE(dao.GetsByUserCreate(1, 7, "alpha", "", "", list));
  EXPECT_EQ(names(), (V{"alpha.md", "alphabet.md"}));
  ASSERT_FALSE(dao.GetsByUserCreate(1, 7, "", "updated_at", "asc", list));
  EXPECT_EQ(names(), (V{"beta.md", "alphabet.md", "alpha.md"}));
  // Neither an unknown column nor a made-up direction reaches the statement.
  ASSERT_FALSE(dao.GetsByUserCreate(1, 7, "", "id; DROP TABLE project_file", "desc", list));
  EXPECT_EQ(names(), (V{"alpha.md", "alphabet.md", "beta.md"}));
  ASSERT_FALSE(dao.GetsByUserCreate(1, 7, "", "name", "sideways", list));
  EXPECT_EQ(names(), (V{"alpha.md", "alphabet.md", "beta.md"}));
  ASSERT_FALSE(dao.GetsByUpdateLast(1, list));
  EXPECT_EQ(list.size(), 3u);  // the folder was never updated
}

TEST_P(Documents, CategoriesSourcesAndReports) {
  auto cats = GetProjectFileCategoryDao();
  ProjectFileCategory x, y;
  x.ProjectID = 1;
  y.ProjectID = 2;
  x.Key = y.Key = "doc";
  x.Name = y.Name = "Documents";
  ASSERT_FALSE(cats.Insert(x));
  ASSERT_FALSE(cats.Insert(y));
  ProjectFileCategory got;
  ASSERT_FALSE(cats.Get(999, got));
  EXPECT_EQ(got.ID, 0u);
  // The key alone does not tell the projects apart; of the two rows called "doc" the first one is
  // expected.
  ASSERT_FALSE(cats.GetByKey("doc", got));
  EXPECT_EQ(got.ID, x.ID);
  std::vector<ProjectFileCategory> cl;
  ASSERT_FALSE(cats.GetsByProject(2, cl));
  ASSERT_EQ(cl.size(), 1u);
  EXPECT_EQ(cl[0].ID, y.ID);
  std::int64_t n = 0;
  // The id exists but in project 2, so a delete on behalf of project 1 removes nothing.
  ASSERT_FALSE(cats.DeleteInProject(1, y.ID, &n));
  EXPECT_EQ(n, 0);
  ASSERT_FALSE(cats.DeleteInProject(2, y.ID, &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(cats.GetsByProject(2, cl));
  EXPECT_TRUE(cl.empty());

  auto reports = GetProjectReportDao();
  ProjectReport r1, r2;
  r1.ProjectID = r2.ProjectID = 4;
  r1.Name = r2.Name = "weekly";
  ASSERT_FALSE(reports.Insert(r1));
  ASSERT_FALSE(reports.Insert(r2));
  ProjectReport rep;
  // The third argument is an id to pass over. With 0 the first "weekly" is found, and with r1's id
  // the other one, so a report can look for namesakes without meeting itself.
  ASSERT_FALSE(reports.GetByProjectAndName(4, "weekly", 0, rep));
  EXPECT_EQ(rep.ID, r1.ID);
  ASSERT_FALSE(reports.GetByProjectAndName(4, "weekly", r1.ID, rep));
  EXPECT_EQ(rep.ID, r2.ID);
  std::vector<ProjectReport> rl;
  ASSERT_FALSE(reports.GetsByProjectID(4, rl));
  EXPECT_EQ(rl.size(), 2u);
  EXPECT_EQ(HasKey("project_report/GetsByProjectID/4"), redis_on());
  std::vector<ProjectDatasource> dl;
  ASSERT_FALSE(GetProjectDatasourceDao().GetsByProjectID(4, dl));
  // The key says GetsBySprintID although the call goes by project, so it has to be spelled this
  // way here. The list is empty and is cached all the same.
  EXPECT_EQ(HasKey("project_datasource/GetsBySprintID/4"), redis_on());

  auto stats = GetProjectDayStatisticDao();
  ProjectDayStatistic s;
  s.ProjectID = 4;
  s.Date = "2026-12-15";
  s.Count = 3;
  ASSERT_FALSE(stats.Insert(s));
  // Only DoneCount is set. Zero fields are not written, so the stored Count of 3 survives the
  // update.
  ProjectDayStatistic change;
  change.DoneCount = 2;
  ASSERT_FALSE(stats.Update(s.ID, change, &n));
  ProjectDayStatistic one;
  ASSERT_FALSE(stats.GetByProjectAndDate(4, "2026-12-15", one));
  EXPECT_EQ(one.Count, 3u);
  EXPECT_EQ(one.DoneCount, 2u);
}

MORVANE_DAO_SUITE(Documents);

}  // namespace
}  // namespace morvane::dao
