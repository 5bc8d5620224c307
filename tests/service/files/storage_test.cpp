// The object-store clients against the fake store on 127.0.0.1, which checks
// every request's signature; S3's signer against AWS's published examples.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/store/fake_object_store.hpp"
#include "service/shared/clock.hpp"
#include "service/files/storage.hpp"
#include "service/files/storage_sign.hpp"
#include "utils/http_client.hpp"

namespace morvane::test {
namespace {

namespace sign = service::storage_sign;

constexpr const char* kAk = "AKFAKEACCESS0001";
constexpr const char* kSk = "fake/secret+key=0123456789";

// The examples of AWS's S3 documentation for Signature Version 4 (GET Object
// with a range, PUT Object, and a presigned GET), with their published keys,
// dates and signatures.
TEST(S3SignatureV4, PublishedExamples) {
  const sign::SigV4Key key{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", "s3"};
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  sign::SigV4Request get{"GET", "/test.txt", {},
                         {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"},
                          {"x-amz-content-sha256", empty}, {"x-amz-date", "20130524T000000Z"}},
                         empty};
  EXPECT_EQ(sign::SigV4Signature(get, key, "20130524T000000Z"),
            "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(sign::SigV4Authorization(get, key, "20130524T000000Z"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

  const std::string body_hash = sign::Sha256Hex("Welcome to Amazon S3.");
  EXPECT_EQ(body_hash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  sign::SigV4Request put{"PUT", "/" + sign::UriEncode("test$file.text", true), {},
                         {{"Host", "examplebucket.s3.amazonaws.com"}, {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                          {"x-amz-date", "20130524T000000Z"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                          {"x-amz-content-sha256", body_hash}},
                         body_hash};
  EXPECT_EQ(sign::SigV4Signature(put, key, "20130524T000000Z"),
            "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");

  sign::SigV4Request presign{"GET", "/test.txt", {}, {{"host", "examplebucket.s3.amazonaws.com"}}, ""};
  const std::string query = sign::SigV4PresignQuery(presign, key, "20130524T000000Z", 86400);
  EXPECT_EQ(query,
            "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2F"
            "aws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host&"
            "X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-store-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    file_ = dir_ + "/report.pdf";
    std::ofstream(file_, std::ios::binary) << bytes_;
  }
  void TearDown() override {
    service::SetQiniuQueryHost("https://uc.qbox.me");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  model::MainOss Row(const std::string& type, bool is_public, std::string endpoint = "") const {
    model::MainOss r;
    r.ID = 5;
    r.Type = type;
    r.AccessKey = kAk;
    r.SecretKey = kSk;
    r.Bucket = "docs-1250000000";
    r.Endpoint = endpoint.empty() ? store_.base() : endpoint;
    r.Domain = store_.base();
    r.IsPublicBucket = is_public ? 1 : 0;
    return r;
  }
  // Fetches an address from the fake store (a signed URL is checked there).
  utils::HttpResponse Fetch(const std::string& url) const {
    utils::HttpClient c;
    c.URL = url;
    c.Method = "GET";
    return c.Request().first;
  }

  FakeObjectStore store_{kAk, kSk};
  std::string dir_;
  std::string file_;
  const std::string bytes_ = std::string(70000, 'p').append("end");
};

// Each store: a put lands with a valid signature, a private row's signed URL
// and the store's own signed read give the object back, a public row's plain
// URL is the domain's, and a delete (signed too) removes the object.
TEST_F(StorageTest, EveryStorePutsReadsAndDeletesWithValidSignatures) {
  struct Case {
    std::string type;
    std::string scheme;       // of the put as the fake saw it
    std::string url_scheme;   // of the private URL's read
  };
  const std::vector<Case> cases = {
      {"amazon", "s3", "s3-presigned"},
      {"aliyun", "oss", "oss-signed-url"},
      {"huawei_cloud", "obs", "obs-signed-url"},
      {"tencent_cloud", "cos", "cos-presigned"},
      {"qiniu", "qiniu-upload", "qiniu-download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string key = "k-" + c.type + ".pdf";
    service::StoredObject out;
    ASSERT_FALSE(service::PutObject(file_, key, Row(c.type, false), out));
    EXPECT_EQ(out.key, key);
    EXPECT_EQ(store_.Object("docs-1250000000", key), bytes_);
    ASSERT_FALSE(store_.seen().empty());
    EXPECT_EQ(store_.seen().back().scheme, c.scheme);
    EXPECT_TRUE(store_.seen().back().signature_ok);

    auto fetched = Fetch(out.url);
    EXPECT_EQ(fetched.StatusCode, 200) << out.url;
    EXPECT_EQ(fetched.Body, bytes_);
    EXPECT_EQ(store_.seen().back().scheme, c.url_scheme);

    // The store's own signed read gives the object back as it arrives; a sink
    // that stops ends the read as a failure.
    std::string read;
    ASSERT_FALSE(service::ReadObject(key, Row(c.type, false), [&](std::string_view piece) {
      read += piece;
      return true;
    }));
    EXPECT_EQ(read, bytes_);
    EXPECT_TRUE(store_.seen().back().signature_ok);
    EXPECT_TRUE(service::ReadObject(key, Row(c.type, false), [](std::string_view) { return false; }));
    EXPECT_TRUE(service::ReadObject("missing-" + key, Row(c.type, false), [](std::string_view) { return true; }));

    service::StoredObject pub;
    ASSERT_FALSE(service::PutObject(file_, key, Row(c.type, true), pub));
    if (c.type == "amazon") {
      EXPECT_EQ(pub.url, store_.base() + "/docs-1250000000/" + key);
      EXPECT_EQ(store_.seen().back().headers["x-amz-acl"], "public-read");
    } else {
      EXPECT_EQ(pub.url, store_.base() + "/" + key);
    }

    EXPECT_FALSE(service::DeleteObject(key, Row(c.type, false)));
    EXPECT_FALSE(store_.Object("docs-1250000000", key));
    EXPECT_TRUE(store_.seen().back().signature_ok);
  }
  EXPECT_EQ(store_.refused(), 0);
}

TEST_F(StorageTest, AWrongSecretOrAFailingStoreIsAnError) {
  for (const std::string type : {"amazon", "aliyun", "huawei_cloud", "tencent_cloud", "qiniu"}) {
    SCOPED_TRACE(type);
    model::MainOss row = Row(type, false);
    row.SecretKey = "not-the-secret";
    service::StoredObject out;
    EXPECT_TRUE(service::PutObject(file_, "x.pdf", row, out));
    EXPECT_TRUE(out.url.empty());
    EXPECT_FALSE(store_.Object("docs-1250000000", "x.pdf"));
    EXPECT_FALSE(store_.seen().back().signature_ok);
    EXPECT_TRUE(service::DeleteObject("x.pdf", row));

    store_.FailNext(500);
    EXPECT_TRUE(service::PutObject(file_, "y.pdf", Row(type, false), out));
  }
  model::MainOss bad = Row("aliyun", false);
  bad.Bucket = "Bad/Bucket";
  service::StoredObject out;
  EXPECT_TRUE(service::PutObject(file_, "z.pdf", bad, out));
  EXPECT_TRUE(service::PutObject(file_, "z.pdf", Row("local", false), out));
}

TEST_F(StorageTest, QiniuFindsAnUnnamedZoneAndGivesNoUrlWithoutADomain) {
  service::SetQiniuQueryHost(store_.base());
  model::MainOss row = Row("qiniu", true, "SomewhereElse");
  row.Domain = "";
  service::StoredObject out;
  ASSERT_FALSE(service::PutObject(file_, "q.pdf", row, out));
  EXPECT_EQ(out.key, "q.pdf");
  EXPECT_EQ(out.url, "");
  EXPECT_EQ(store_.Object("docs-1250000000", "q.pdf"), bytes_);
  bool asked = false;
  for (const auto& s : store_.seen()) asked = asked || s.scheme == "qiniu-query";
  EXPECT_TRUE(asked);
  EXPECT_FALSE(service::DeleteObject("q.pdf", row));
  EXPECT_FALSE(store_.Object("docs-1250000000", "q.pdf"));
}

TEST(StorageAddress, EndpointsOfTheirOwnArePathStyleOthersVirtualHosts) {
  const auto own = sign::AddressOf("http://127.0.0.1:9000", "b-1", "ignored");
  EXPECT_EQ(own.ObjectUrl("b-1", "a b.png"), "http://127.0.0.1:9000/b-1/a%20b.png");
  const auto oss = sign::AddressOf("https://oss-cn-hangzhou.aliyuncs.com", "b-1", "https://oss-cn-hangzhou.aliyuncs.com");
  EXPECT_EQ(oss.ObjectUrl("b-1", "k.png"), "https://b-1.oss-cn-hangzhou.aliyuncs.com/k.png");
  EXPECT_TRUE(sign::ValidBucket("docs-1250000000"));
  for (const char* bad : {"", "ab", "Upper", "a/b", "-ab", "ab-", "a b"}) EXPECT_FALSE(sign::ValidBucket(bad)) << bad;
}

}  // namespace
}  // namespace morvane::test
