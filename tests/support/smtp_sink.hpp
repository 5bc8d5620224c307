#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/fake_peer.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace morvane::test {

// A self-signed certificate for 127.0.0.1 with its key, made with OpenSSL when
// the test runs; the certificate is also written to a PEM file that a client
// can trust.
class TestCertificate {
 public:
  explicit TestCertificate(const std::string& pem_path);
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  SSL_CTX* server_context() const { return ctx_; }
  const std::string& pem_path() const { return pem_path_; }

 private:
  std::string pem_path_;
  SSL_CTX* ctx_ = nullptr;
};

struct SinkOptions {
  bool implicit_tls = false;  // TLS from the first byte
  bool offer_starttls = true;
  bool offer_auth = true;
  std::set<std::string> refused_recipients;
  // Refuses the sign-in with a reply that quotes the credentials it was sent.
  bool refuse_auth_quoting = false;
};

struct ReceivedMail {
  bool tls = false;
  std::string auth;  // the decoded PLAIN credentials, "\0user\0password"
  std::string from;
  std::vector<std::string> recipients;
  std::string data;  // the message as sent, dot-stuffing removed
};

// A small SMTP server on 127.0.0.1 that accepts every well-formed mail and
// keeps what it received.
class SmtpSink {
 public:
  SmtpSink(SinkOptions options, const TestCertificate& certificate);

  unsigned port() const { return peer_->port(); }
  int connections() const { return peer_->accepted(); }
  std::vector<ReceivedMail> mails() const;
  // The commands received, in order, over every connection.
  std::vector<std::string> commands() const;

 private:
  void Serve(PeerConnection& conn);

  SinkOptions options_;
  const TestCertificate& certificate_;
  mutable std::mutex mu_;
  std::vector<ReceivedMail> mails_;
  std::vector<std::string> commands_;
  std::unique_ptr<FakePeer> peer_;
};

// The decoded body of a base64 message part.
std::string DecodeBase64(const std::string& text);

}  // namespace morvane::test
