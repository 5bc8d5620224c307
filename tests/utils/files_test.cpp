/*
 * Runs the file, size and memory helpers against real files, mostly inside a temporary directory
 * that each test makes for itself. The helpers report trouble through an error value, alone or
 * paired with a result, so the tests check both the error and the empty or zero result beside it.
 * Figures of the machine itself cannot be known in advance and are checked only for how they
 * relate to each other.
 */
#include "utils/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "temp_dir.hpp"
#include "utils/runtime.hpp"

namespace morvane::utils {
namespace {

// Masks off the file type bits, so the result compares directly with an octal literal such as
// 0600. The path must exist, because only a successful stat fills st.
mode_t Mode(const std::string& path) {
  struct stat st;
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Files, WriteFileAppendsAndKeepsTheFilePrivate) {
  test::TempDir dir;
  const std::string path = dir.path() + "/account.log";
  ASSERT_FALSE(WriteFile(path, "first\n"));
  ASSERT_FALSE(WriteFile(path, "second\n"));
  EXPECT_EQ(GetFileContent(path).first, "first\nsecond\n");
  EXPECT_EQ(Mode(path), 0600u);
  // Unlike SaveFileContent, WriteFile does not create missing folders but returns an error.
  EXPECT_TRUE(WriteFile(dir.path() + "/missing/x.log", "x"));
}

TEST(Files, SaveFileContentReplacesAndCreatesFolders) {
  test::TempDir dir;
  const std::string path = dir.path() + "/a/b/doc.md";
  ASSERT_FALSE(SaveFileContent(path, "old content"));
  // The second text is shorter on purpose: written over the first without truncation it would
  // leave "new content".
  ASSERT_FALSE(SaveFileContent(path, "new"));
  EXPECT_EQ(GetFileContent(path).first, "new");
  EXPECT_EQ(Mode(dir.path() + "/a/b"), 0755u);
  auto [content, err] = GetFileContent(dir.path() + "/none");
  EXPECT_TRUE(err);
  EXPECT_EQ(content, "");
}

TEST(Files, CreateDirAndSizes) {
  test::TempDir dir;
  std::vector<std::string> logs;
  // The sink holds a reference to logs, so it has to be removed before logs goes out of scope.
  SetLogSink([&](LogLevel, std::string_view message, const std::vector<LogField>&) { logs.emplace_back(message); });
  dir.Write("blocker", "a file");
  std::filesystem::create_symlink(dir.path() + "/nothing", dir.path() + "/dangling");
  // Paths below a dangling link or a file cannot be created: logged, and
  // still no error; the paths after them are handled.
  EXPECT_FALSE(CreateDir({dir.path() + "/dangling/sub", dir.path() + "/blocker/sub", dir.path() + "/x/y"}));
  SetLogSink(nullptr);
  EXPECT_EQ(Mode(dir.path() + "/x"), 0755u);
  EXPECT_EQ(Mode(dir.path() + "/x/y"), 0755u);
  // Entries 0 to 3 come from the two paths that fail; entry 4 is the last path, which succeeds and
  // adds nothing after its creation line.
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_EQ(logs[0], "create directory" + dir.path() + "/dangling/sub");
  EXPECT_EQ(logs[4], "create directory" + dir.path() + "/x/y");

  dir.Write("x/y/one.bin", std::string(100, 'a'));
  dir.Write("x/two.bin", std::string(23, 'b'));
  // The sum covers nested folders: 23 bytes in x plus 100 in x/y give 123.
  auto [size, err] = DirSizeB(dir.path() + "/x");
  EXPECT_FALSE(err);
  EXPECT_EQ(size, 123u);
  auto [missing, missing_err] = DirSizeB(dir.path() + "/nothing");
  EXPECT_TRUE(missing_err);
  EXPECT_EQ(missing, 0u);

  EXPECT_TRUE(FileExist(dir.path() + "/blocker"));
  EXPECT_FALSE(FileExist(dir.path() + "/nothing"));
  // A link counts as existing even when its target does not.
  EXPECT_TRUE(FileExist(dir.path() + "/dangling"));
}

TEST(Files, IsFilePath) {
  struct Case {
    const char* path;
    bool want;
  };
  // The text alone decides, as none of these paths is created. The last component needs a dot that
  // is neither its first nor its last character; the dot in the folder "a.b" does not count.
  const Case cases[] = {{"a/b/report.pdf", true}, {"report.tar.gz", true}, {"a/b/", false},
                        {"a/.hidden", false},     {"a/name.", false},      {"a.b/plain", false},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsFilePath(c.path), c.want) << c.path;
}

TEST(Files, ConvertFileSizeToKB) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // A bare number is taken as megabytes, and so is one with an unknown suffix: "3X" gives 3 * 1024
  // = 3072. "2G" gives 2 * 1024 * 1024 = 2097152. Outer blanks and the case of the suffix do not
  // matter.
  const Case cases[] = {{"10", 10240}, {"10K", 10}, {"10k", 10},     {"10M", 10240},
                        {"2G", 2097152}, {" 2g\n", 2097152}, {"3X", 3072}, {"-1", -1024}};
  for (const Case& c : cases) {
    auto [kb, err] = ConvertFileSizeToKB(c.text);
    EXPECT_FALSE(err) << c.text << ": " << err.message();
    EXPECT_EQ(kb, c.want) << c.text;
  }
  for (const char* bad : {"1.5M", "", "  ", "M", "ten", "1 0"}) {
    auto [kb, err] = ConvertFileSizeToKB(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.message().rfind("invalid size: ", 0), 0u) << bad;
  }
}

TEST(Files, MemoryAndDiskFigures) {
  test::TempDir dir;
  // Used memory is the total less MemAvailable, not MemFree: (8192000 - 2048000) / 1024 = 6000 MB,
  // which is 75 percent of 8000.
  const std::string meminfo = dir.Write("meminfo",
                                        "MemTotal:        8192000 kB\n"
                                        "MemFree:         1000000 kB\n"
                                        "MemAvailable:    2048000 kB\n"
                                        "Buffers:          100000 kB\n");
  auto [ram, err] = InitRAM(meminfo);
  ASSERT_FALSE(err);
  EXPECT_EQ(ram.total_mb, 8000u);
  EXPECT_EQ(ram.used_mb, 6000u);
  EXPECT_EQ(ram.percent, 75u);
  EXPECT_TRUE(InitRAM(dir.path() + "/none").second);

  auto [real, real_err] = InitRAM();
  ASSERT_FALSE(real_err);
  EXPECT_GT(real.total_mb, 0u);
  EXPECT_LE(real.percent, 100u);
  auto [disk, disk_err] = InitDisk();
  ASSERT_FALSE(disk_err);
  EXPECT_GT(disk.total_mb, 0u);
  EXPECT_EQ(disk.total_gb, disk.total_mb / 1024);
  EXPECT_LE(disk.used_mb, disk.total_mb);
  EXPECT_LE(disk.percent, 100u);
  EXPECT_TRUE(InitDisk(dir.path() + "/none").second);
}

}  // namespace
}  // namespace morvane::utils
