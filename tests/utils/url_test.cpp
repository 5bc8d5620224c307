/*
 * Checks how web addresses are built from a site's domain, port and TLS flag, how stored paths
 * become absolute URLs, and the digest and random-letter helpers. Address functions for stored
 * files return a flag with the text, and the test writes real files under a temporary program
 * folder to steer that flag. These are plain tests without a fixture, so each one that changes
 * GlobalConfig or the program folder hook must restore it at its end.
 */
#include "utils/url.hpp"

#include <gtest/gtest.h>

#include <set>

#include "global/config.hpp"
#include "temp_dir.hpp"
#include "utils/digest.hpp"
#include "utils/runtime.hpp"

namespace morvane::utils {
namespace {

TEST(Url, RootAndBase) {
  SiteAddress site{"pm.example.com", 8080, false};
  EXPECT_EQ(GetRootUrl(site), "http://pm.example.com:8080");
  EXPECT_EQ(GetBaseUrl(site), "http://pm.example.com:8080");
  // Port 0 separates the two functions: the root URL leaves the port out, the base URL still
  // writes ":0".
  site.port = 0;
  site.enable_ssl = true;
  EXPECT_EQ(GetRootUrl(site), "https://pm.example.com");
  EXPECT_EQ(GetBaseUrl(site), "https://pm.example.com:0");

  // The overload without arguments takes domain, port and TLS flag from GlobalConfig.
  GlobalConfig.System.Domain = "cfg.example.com";
  GlobalConfig.System.Port = 8888;
  GlobalConfig.SSL.EnableSSL = true;
  EXPECT_EQ(GetRootUrl(), "https://cfg.example.com:8888");
  GlobalConfig = Server{};
}

TEST(Url, FixHttpsUrl) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"http://cdn.example.com/a.png", "http://cdn.example.com/a.png"},
      {"  https://cdn.example.com/a.png", "https://cdn.example.com/a.png"},
      {"httpbin", "httpbin"},
      {"cdn.example.com/a.png", "https://cdn.example.com/a.png"},
      {"x.example.com/https://", "x.example.com/https://"},
      {"", "https://"},
  };
  for (const Case& c : cases) EXPECT_EQ(FixHttpsUrl(c.in), c.want) << c.in;
}

TEST(Url, StoredFileAddresses) {
  test::TempDir dir;
  SetProgramDirProvider([root = dir.path() + "/"] { return root; });
  dir.Write("public/attachment/2024/a.png", "png");
  SiteAddress site{"pm.example.com", 8080, false};

  // The query is not part of the file name: a.png is found on disk, and "?v=2" is still kept in
  // the address.
  EXPECT_EQ(ConvertRelateUrl2Abs("2024/a.png?v=2", site),
            std::make_pair(true, std::string("http://pm.example.com:8080/attachment/2024/a.png?v=2")));
  // No b.png was written, so the flag is false, yet the full address is built. The leading slash
  // does not produce a double one.
  EXPECT_EQ(ConvertRelateUrl2Abs("/2024/b.png", site),
            std::make_pair(false, std::string("http://pm.example.com:8080/attachment/2024/b.png")));
  // An absolute address comes back unchanged with true, although no such file exists in the
  // folder.
  EXPECT_EQ(ConvertRelateUrl2Abs("https://oss.example.com/a.png", site),
            std::make_pair(true, std::string("https://oss.example.com/a.png")));
  EXPECT_EQ(ConvertRelateUrl2Abs("", site), std::make_pair(false, std::string()));
  // Text that does not parse as a URL, here a bad percent escape, is handed back as it came with
  // false.
  EXPECT_EQ(ConvertRelateUrl2Abs("bad%zz", site), std::make_pair(false, std::string("bad%zz")));
  EXPECT_EQ(ConvertRelateUrl2Abs(":nothing", site), std::make_pair(false, std::string(":nothing")));
  EXPECT_EQ(GetDocumentUrl("7/md/x.md", site).second, "http://pm.example.com:8080/document/7/md/x.md");
  // The other two look below "public" itself.
  dir.Write("public/2024/a.png", "png");
  EXPECT_EQ(GetAttachmentUrl("2024/a.png", site),
            std::make_pair(true, std::string("http://pm.example.com:8080/attachment/2024/a.png")));

  // A domain written as a URL gives its host; the scheme follows the TLS flag.
  SiteAddress url_domain{"https://pm.example.com:9443/", 80, false};
  // Only the host survives from the domain: its https and 9443 give way to the flag (false, so
  // http) and the port field (80).
  EXPECT_EQ(GetDocumentUrl("a.md", url_domain).second, "http://pm.example.com:80/document/a.md");
  SiteAddress no_domain{"", 80, false};
  EXPECT_EQ(GetDocumentUrl("a.md", no_domain), std::make_pair(false, std::string("a.md")));
  SetProgramDirProvider(nullptr);
}

TEST(Digest, Md5AndRandomLetters) {
  EXPECT_EQ(MD5V(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5V("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(RandString(0), "");
  std::set<char> seen;
  for (int i = 0; i < 50; ++i) {
    std::string code = RandString(6);
    ASSERT_EQ(code.size(), 6u);
    for (char c : code) {
      // Stops at the first wrong letter and prints the whole code.
      ASSERT_TRUE(c >= 'A' && c <= 'Z') << code;
      seen.insert(c);
    }
  }
  // 300 draws cover nearly all 26 letters; a generator stuck on a few would not.
  EXPECT_GT(seen.size(), 20u);
  // With 26 letters in 32 places, an equal pair by chance is practically impossible.
  EXPECT_NE(RandString(32), RandString(32));
}

}  // namespace
}  // namespace morvane::utils
