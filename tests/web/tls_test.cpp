// The server over TLS with a self-signed certificate made by the test.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "support/http_client.hpp"
#include "support/next_request_table.hpp"
#include "support/raw_connection.hpp"
#include "web/server.hpp"

namespace {

void MakeCertificate(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  FILE* f = std::fopen(cert_path.c_str(), "wb");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(key_path.c_str(), "wb");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// One HTTPS request with the given highest protocol version: the body and the
// frame header, or "" when the handshake failed.
std::string Fetch(unsigned short port, int max_version) {
  auto res = webtest::HttpsGet(port, "/secure", max_version);
  if (!res) return "";
  return res->body + "|" + std::string(res->headers.Get("X-Frame-Options"));
}

// A folder of its own with a self-signed certificate and its key, and the
// engine of the test's server.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("mv-tls-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    MakeCertificate((dir_ / "cert.pem").string(), (dir_ / "key.pem").string());
    web::SetMode(web::Mode::Release);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // A server over TLS on 127.0.0.1 with the folder's certificate.
  web::ServerOptions Options() const {
    web::ServerOptions o;
    o.address = "127.0.0.1";
    o.tls_cert_file = (dir_ / "cert.pem").string();
    o.tls_key_file = (dir_ / "key.pem").string();
    return o;
  }

  std::filesystem::path dir_;
  web::Engine engine;
};

TEST_F(TlsTest, ServesHttpsWithTls12OrLater) {
  engine.AddFixedHeader("X-Frame-Options", "DENY");
  engine.GET("/secure", web::Step("secure", [](web::Context& c) { c.String(200, c.IsTls() ? "tls" : "plain"); }));
  web::Server server(engine, Options());
  ASSERT_EQ(server.Start(), "");
  EXPECT_EQ(Fetch(server.port(), TLS1_3_VERSION), "tls|DENY");
  EXPECT_EQ(Fetch(server.port(), TLS1_2_VERSION), "tls|DENY");
  EXPECT_EQ(Fetch(server.port(), TLS1_1_VERSION), "");  // older protocols are refused
  server.Stop();
  web::Server bad(engine, web::ServerOptions{.address = "127.0.0.1", .tls_cert_file = "/nonexistent.pem",
                                             .tls_key_file = "/nonexistent.pem"});
  EXPECT_NE(bad.Start(), "");
}

// An answer over TLS is encrypted and sent on the thread that made it; what a
// slow reader's socket does not take at once follows asynchronously, whole and
// in order, and the connection goes on serving.
TEST_F(TlsTest, AnAnswerLargerThanTheSocketTakesArrivesWholeAndTheConnectionGoesOn) {
  std::string big;
  for (int i = 0; big.size() < (4u << 20); ++i) big += "line " + std::to_string(i) + "\n";
  big += "END";
  engine.GET("/big", web::Step("big", [&big](web::Context& c) { c.String(200, big); }));
  engine.GET("/secure", web::Step("secure", [](web::Context& c) { c.String(200, c.IsTls() ? "tls" : "plain"); }));
  web::Server server(engine, Options());
  ASSERT_EQ(server.Start(), "");
  webtest::RawConnection conn(server.port(), 4096, true);
  ASSERT_TRUE(conn.connected());
  ASSERT_TRUE(conn.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.ReadUntil("\nEND", std::chrono::seconds(30)));
  const std::size_t body_at = conn.got.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos);
  EXPECT_EQ(conn.got.substr(body_at + 4), big);
  conn.got.clear();
  ASSERT_TRUE(conn.Send("GET /secure HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(conn.ReadUntil("\r\n\r\ntls", std::chrono::seconds(5))) << conn.got;
  server.Stop();
}

// The next request on a keep-alive TLS connection is read as over plain TCP:
// by the thread that answered, while it waits on the connection after a
// handler that took a while, or by the loop, however the request comes.
TEST_F(TlsTest, KeepAliveRequestsAreReadHoweverTheyCome) {
  webtest::ServeSlowly(engine);
  for (const auto wait : {std::chrono::microseconds(1000), webtest::kLongNextRequestWait}) {
    SCOPED_TRACE(wait.count());
    web::ServerOptions o = Options();
    o.header_limit = webtest::kTableHeaderLimit;
    o.next_request_wait = wait;
    web::Server server(engine, o);
    ASSERT_EQ(server.Start(), "");
    webtest::ExpectEveryNextRequestRead(server, true, wait);
  }
}

}  // namespace
