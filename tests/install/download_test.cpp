// The archive's download from a fake HTTP source on 127.0.0.1, its check and
// its unpacking; the small texts of the installer (confirmation, passwords,
// template, configuration values).
#include "install/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "global/test_util.hpp"
#include "install/archive.hpp"
#include "install/services.hpp"
#include "support/fake_http.hpp"
#include "support/programs.hpp"

namespace morvane::install_test {
namespace {

namespace fs = std::filesystem;
using morvane::testing_util::ScratchDir;
using test::FakeHttp;
using test::FakeHttpReply;
using test::FakeHttpRequest;

// A source of `data`: HEAD gives its length, GET with a Range its part.
// `ignore_ranges` answers every GET with the whole data and status 200.
FakeHttp::Handler Source(const std::string& data, bool ignore_ranges = false) {
  // The handler keeps its own copy of the data, so a temporary string can be passed in while the
  // server thread still answers from it.
  return [data, ignore_ranges](const FakeHttpRequest& req) {
    FakeHttpReply reply;
    reply.content_type = "application/zip";
    if (req.method == "HEAD") {
      reply.content_length = data.size();
      return reply;
    }
    long long start = 0, end = 0;
    // A request without a range, or with one that does not give both numbers, converts fewer than
    // two values and gets the whole data with the reply's default status.
    if (ignore_ranges || std::sscanf(req.Header("Range").c_str(), "bytes=%lld-%lld", &start, &end) != 2) {
      reply.body = data;
      return reply;
    }
    reply.status = 206;
    // Both ends of a range are inclusive, hence the + 1: bytes=0-4095 is 4096 bytes.
    reply.body = data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1));
    reply.headers = {{"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                           std::to_string(data.size())}};
    return reply;
  };
}

FakeHttp::Handler Missing() {
  return [](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.status = 404;
    return reply;
  };
}

std::string Payload(std::size_t size) {
  std::string data(size, '\0');
  // The same size gives the same bytes, so two calls can be compared. The pattern repeats after 7
  // × 251 = 1757 bytes, which does not divide the 4096-byte parts used below, so a part written in
  // another part's place changes the file.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) % 251);
  return data;
}

TEST(ArchiveDownload, RangedPartsInParallelIntoOneFile) {
  ScratchDir dir;
  const std::string data = Payload(100000);
  FakeHttp source(Source(data));
  install::DownloadConfig config;
  config.URLs = {source.BaseUrl() + "/mysql/archive.zip"};
  config.OutputPath = dir.path() + "/archive.zip";
  config.ChunkSize = 4096;
  config.MaxConcurrency = 4;
  std::atomic<int> progress_calls{0};
  config.ProgressInterval = std::chrono::milliseconds(1);
  config.ProgressFunc = [&](double percent) {
    EXPECT_GE(percent, 0.0);
    EXPECT_LE(percent, 100.0);
    ++progress_calls;
  };
  ASSERT_EQ(install::DownloadWithFallback(config), std::nullopt);
  EXPECT_EQ(test::FileText(config.OutputPath), data);
  std::vector<FakeHttpRequest> requests = source.Requests();
  // One HEAD for the size, then one GET for each part: 100000 / 4096 gives 24 full parts (98304
  // bytes) and a last one of 1696.
  ASSERT_EQ(requests.size(), 1u + 25u);
  EXPECT_EQ(requests[0].method, "HEAD");
  std::set<std::string> ranges;
  // Parallel parts arrive in no fixed order, so the ranges are gathered in a set; 25 different
  // ones from 25 requests also show that none was fetched twice.
  for (std::size_t i = 1; i < requests.size(); ++i) ranges.insert(requests[i].Header("Range"));
  EXPECT_EQ(ranges.size(), 25u);
  EXPECT_TRUE(ranges.count("bytes=98304-99999")) << "the last part ends at the last byte";
}

TEST(ArchiveDownload, SourcesAreTriedInTurn) {
  ScratchDir dir;
  const std::string good = Payload(20000);
  FakeHttp missing(Missing());
  FakeHttp whole(Source(good, /*ignore_ranges=*/true));
  // Three bytes replace three, so the length stays 20000 and only the digest can tell this archive
  // from the good one.
  FakeHttp corrupt(Source(Payload(20000).replace(10, 3, "bad")));
  FakeHttp right(Source(good));
  install::DownloadConfig config;
  config.OutputPath = dir.path() + "/archive.zip";
  config.ChunkSize = 8192;
  config.MaxConcurrency = 2;
  const std::string digest = Sha256(good);
  // The lambda refers to the digest by reference; both live to the end of the test, as the same
  // check serves all the runs below.
  config.Verify = [&](const std::string& path) { return install::CheckArchive(path, 20000, digest); };

  // Each failure moves on: the missing archive, a source that ignores the
  // ranges, one whose archive fails the check; the last one succeeds.
  config.URLs = {missing.BaseUrl() + "/a.zip", whole.BaseUrl() + "/a.zip", corrupt.BaseUrl() + "/a.zip",
                 right.BaseUrl() + "/a.zip"};
  ASSERT_EQ(install::DownloadWithFallback(config), std::nullopt);
  EXPECT_EQ(test::FileText(config.OutputPath), good);
  EXPECT_EQ(missing.Requests().size(), 1u) << "only the size query";

  // The message carries the error of the last source tried. With the corrupt one first and the 404
  // last the status is reported; the reversed order below reports the digest.
  config.URLs = {corrupt.BaseUrl() + "/a.zip", missing.BaseUrl() + "/a.zip"};
  EXPECT_EQ(install::DownloadWithFallback(config), "所有下载源尝试失败: 服务器返回非200状态码: 404 Not Found");
  config.URLs = {missing.BaseUrl() + "/a.zip", corrupt.BaseUrl() + "/a.zip"};
  std::optional<std::string> e = install::DownloadWithFallback(config);
  ASSERT_NE(e, std::nullopt);
  EXPECT_NE(e->find("所有下载源尝试失败: the archive's SHA-256 digest is "), std::string::npos) << *e;
  // The size query succeeds here; the download fails at the ranged GET, which is answered with 200
  // where a part needs 206.
  config.URLs = {whole.BaseUrl() + "/a.zip"};
  e = install::DownloadWithFallback(config);
  ASSERT_NE(e, std::nullopt);
  EXPECT_NE(e->find("服务器返回错误状态码: 200 OK (the source ignores ranged requests)"), std::string::npos) << *e;
  // Only the text up to the address is compared, because the reason after it comes from the
  // system.
  config.URLs = {"http://127.0.0.1:1/a.zip"};
  e = install::DownloadWithFallback(config);
  ASSERT_NE(e, std::nullopt);
  EXPECT_NE(e->find("所有下载源尝试失败: Head \"http://127.0.0.1:1/a.zip\": "), std::string::npos) << *e;
  config.URLs = {};
  EXPECT_EQ(install::DownloadWithFallback(config), "至少需要一个下载URL");
}

TEST(ArchiveDownload, ChunksAndTheCheck) {
  EXPECT_EQ(install::Chunks(0, 10).size(), 0u);
  EXPECT_EQ(install::Chunks(30, 10).size(), 3u) << "k × the size: k parts";
  // 21 full parts cover 220200960 bytes, which leaves 222021254 - 220200960 = 1820294 for the
  // 22nd.
  std::vector<install::ChunkTask> chunks = install::Chunks(222021254, 10485760);
  ASSERT_EQ(chunks.size(), 22u);
  EXPECT_EQ(chunks.back().start, 21LL * 10485760);
  EXPECT_EQ(chunks.back().end - chunks.back().start + 1, 1820294);

  ScratchDir dir;
  const std::string path = dir.Write("a.zip", "archive");
  // The text has 7 bytes. The calls after this one spoil one value at a time, so the size and the
  // digest must each be able to refuse the file alone.
  EXPECT_EQ(install::CheckArchive(path, 7, Sha256("archive")), std::nullopt);
  EXPECT_NE(install::CheckArchive(path, 7, ""), std::nullopt) << "no digest set: never taken";
  EXPECT_NE(install::CheckArchive(path, 8, Sha256("archive")), std::nullopt);
  EXPECT_NE(install::CheckArchive(path, 7, Sha256("other")), std::nullopt);
}

TEST(ArchiveUnpacking, EntriesStayInTheFolder) {
  ScratchDir dir;
  const std::string good = dir.Write("good.zip", MakeZip({{"top/", ""}, {"top/bin/tool", "x"}, {"top/README", "r"}}));
  ASSERT_EQ(install::unzip(good, dir.path() + "/out"), std::nullopt);
  EXPECT_EQ(test::FileText(dir.path() + "/out/top/bin/tool"), "x");
  // The pattern takes what is inside top, including the folder bin with its file, and puts it one
  // level higher.
  ASSERT_EQ(install::CopyFiles(dir.path() + "/out/top/*", dir.path() + "/out"), std::nullopt);
  EXPECT_EQ(test::FileText(dir.path() + "/out/bin/tool"), "x");
  EXPECT_EQ(test::FileText(dir.path() + "/out/README"), "r");
  EXPECT_EQ(install::CopyFiles(dir.path() + "/nothing/*", dir.path() + "/out"), "没有找到匹配的文件");

  // One entry per archive, so that each form is refused by itself: parent steps at the front,
  // parent steps after a folder (top/../../x ends one level above the target), an absolute path,
  // backslashes as separators, and an entry whose content is /etc with its third field set.
  const std::vector<ArchiveEntry> escaping[] = {
      {{"../x", "escaped"}},
      {{"top/../../x", "escaped"}},
      {{"/tmp/morvane-absolute-entry", "escaped"}},
      {{"top\\..\\..\\x", "escaped"}},
      {{"top/link", "/etc", true}},
  };
  for (const std::vector<ArchiveEntry>& entries : escaping) {
    const std::string zip = dir.Write("bad.zip", MakeZip(entries));
    std::optional<std::string> e = install::unzip(zip, dir.path() + "/bad");
    ASSERT_NE(e, std::nullopt) << entries.front().name;
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(e->rfind("非法文件路径: ", 0), 0u) << *e;
  }
  // Unpacking into the folder bad would put "../x" here, beside it. An error message alone would
  // not show that nothing was written before it.
  EXPECT_FALSE(fs::exists(dir.path() + "/x"));
  EXPECT_FALSE(fs::exists("/tmp/morvane-absolute-entry"));
  EXPECT_FALSE(fs::exists(dir.path() + "/bad/top/link"));
}

TEST(InstallerTexts, ConfirmationPasswordsTemplateAndConfigValues) {
  // Case and surrounding blanks do not matter, and an empty line or an unknown word asks again.
  // Input that ends without a complete answer counts as no, even "y" without its line break.
  const std::pair<const char*, bool> answers[] = {
      {"y\n", true}, {" YES \n", true}, {"n\n", false}, {"No\n", false}, {"\nmaybe\ny\n", true},
      {"", false},   {"y", false},      {"\n\n", false}};
  for (const auto& [input, yes] : answers) {
    std::istringstream in(input);
    std::ostringstream out;
    EXPECT_EQ(install::askForConfirmation("删除?", in, out), yes) << ::testing::PrintToString(input);
    EXPECT_EQ(out.str().rfind("删除? [y/n]: ", 0), 0u);
  }
  std::istringstream twice("what\nn\n");
  std::ostringstream asked;
  install::askForConfirmation("删除?", twice, asked);
  EXPECT_EQ(asked.str(), "删除? [y/n]: 删除? [y/n]: ") << "asked again after another word";

  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string p = install::generateRandomPassword(12);
    ASSERT_EQ(p.size(), 12u);
    EXPECT_EQ(p.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
    seen.insert(p);
  }
  // With 62 possible characters in 12 places, a repeat among 20 evenly drawn passwords is
  // practically impossible, so one would point to a generator that repeats itself.
  EXPECT_EQ(seen.size(), 20u);

  std::string out;
  bool parse_error = false;
  EXPECT_EQ(install::FillTemplate("datadir={{.Basedir}}/data\nport={{ .Port }}\n", {{"Basedir", "/d"}, {"Port", "1"}},
                                  out, parse_error),
            std::nullopt);
  EXPECT_EQ(out, "datadir=/d/data\nport=1\n");
  EXPECT_NE(install::FillTemplate("x={{.Basedir", {}, out, parse_error), std::nullopt);
  EXPECT_TRUE(parse_error);
  // A well-formed placeholder without a value is an error too, but not a parse error. The flag
  // still holds true from the call before, so the function has to clear it.
  EXPECT_NE(install::FillTemplate("x={{.Other}}", {{"Basedir", "/d"}}, out, parse_error), std::nullopt);
  EXPECT_FALSE(parse_error);

  const std::string config = "system:\n  port: 8888\nmysql:\n  path: old:1\n  # the password\n  password: \"old\"\n"
                             "redis:\n  db: 0\n";
  // Each call works on the result of the one before. An existing key is replaced in its place with
  // the quote escaped, a new key goes directly under its section's name, and an unknown section is
  // added at the end. The comment line and the value old:1, with its own colon, have to come
  // through unchanged.
  std::string set = install::SetYamlValue(config, "mysql", "password", "n\"ew");
  set = install::SetYamlValue(set, "mysql", "dbname", "morvane");
  set = install::SetYamlValue(set, "redis", "addr", "127.0.0.1:1");
  set = install::SetYamlValue(set, "jwt", "signing_key", "k");
  EXPECT_EQ(set, "system:\n  port: 8888\nmysql:\n  dbname: \"morvane\"\n  path: old:1\n  # the password\n"
                 "  password: \"n\\\"ew\"\nredis:\n  addr: \"127.0.0.1:1\"\n  db: 0\njwt:\n  signing_key: \"k\"\n");
}

}  // namespace
}  // namespace morvane::install_test
