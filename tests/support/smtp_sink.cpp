/*
 * Plays the server side of SMTP for a mail client under test, with a certificate made on the spot
 * for TLS. Serve reads a connection line by line through SinkIo, answers as the options say, and
 * fills a ReceivedMail that is stored when its DATA ends. The stored mails and commands are
 * guarded by mu_, and readers get copies. The sink keeps only a reference to the TestCertificate,
 * which must outlive it.
 */
#include "support/smtp_sink.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace morvane::test {
namespace {

// The sink and the mail client talk TLS inside one test process, and OpenSSL
// writes with write(2): a side that closes first would end the process with
// SIGPIPE. The server ignores SIGPIPE at start; tests that use the sink do too.
[[maybe_unused]] const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // The certificate takes a copy, so the extension is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Line-based reads and writes over a socket, plain or TLS.
class SinkIo {
 public:
  // The descriptor is borrowed: the destructor ends the TLS session but does not close the socket.
  explicit SinkIo(int fd) : fd_(fd) {}
  ~SinkIo() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  // Sets ssl_ before the handshake, so tls() is true even after a failed one; Serve ends the
  // conversation in that case.
  bool Accept(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }
  bool tls() const { return ssl_ != nullptr; }
  bool Write(const std::string& text) {
    if (ssl_ != nullptr) return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // One read may bring several lines or part of one. What follows the first line end stays in
  // buffer_ for the next call; an unfinished line at the end of the stream is not delivered.
  bool ReadLine(std::string& line) {
    for (;;) {
      size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
      }
      char chunk[4096];
      int n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                              : static_cast<int>(recv(fd_, chunk, sizeof chunk, 0));
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string AngleAddress(const std::string& line) {
  size_t open = line.find('<');
  size_t close = line.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

TestCertificate::TestCertificate(const std::string& pem_path) : pem_path_(pem_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // Versions are counted from zero, so 2 means X.509 v3, which the extensions below need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // The start lies an hour back, so the certificate is already valid when a client with a slightly
  // slower clock checks it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // The signature covers the fields and extensions set above, so signing has to come after them.
  X509_sign(cert, key, EVP_sha256());

  FILE* out = std::fopen(pem_path.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot write " + pem_path);
  PEM_write_X509(out, cert);
  std::fclose(out);

  ctx_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx_, cert);
  SSL_CTX_use_PrivateKey(ctx_, key);
  // The context holds its own references to the certificate and the key, so ours can be dropped.
  X509_free(cert);
  EVP_PKEY_free(key);
}

TestCertificate::~TestCertificate() { SSL_CTX_free(ctx_); }

SmtpSink::SmtpSink(SinkOptions options, const TestCertificate& certificate)
    : options_(std::move(options)), certificate_(certificate) {
  // Made last, when the members that Serve uses are ready; as the last declared member it is also
  // destroyed first.
  peer_ = std::make_unique<FakePeer>([this](PeerConnection& conn) { Serve(conn); });
}

std::vector<ReceivedMail> SmtpSink::mails() const {
  std::lock_guard lock(mu_);
  return mails_;
}

std::vector<std::string> SmtpSink::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

void SmtpSink::Serve(PeerConnection& conn) {
  SinkIo io(conn.fd());
  if (options_.implicit_tls && !io.Accept(certificate_.server_context())) return;
  io.Write("220 sink ready\r\n");
  ReceivedMail mail;
  std::string line;
  while (io.ReadLine(line)) {
    {
      // Held only for this append, so a test can read the commands while the conversation waits
      // for the client.
      std::lock_guard lock(mu_);
      commands_.push_back(Upper(line.substr(0, line.find(' '))));
    }
    const std::string verb = Upper(line.substr(0, line.find(' ')));
    if (verb == "EHLO") {
      std::string reply = "250-sink\r\n";
      if (options_.offer_starttls && !io.tls()) reply += "250-STARTTLS\r\n";
      if (options_.offer_auth) reply += "250-AUTH PLAIN LOGIN\r\n";
      io.Write(reply + "250 8BITMIME\r\n");
    } else if (verb == "STARTTLS") {
      // This reply must still go out in plain text; the client starts its handshake after reading
      // it.
      io.Write("220 go ahead\r\n");
      if (!io.Accept(certificate_.server_context())) return;
    } else if (verb == "AUTH") {
      // The credentials are taken from the last word of the command line: "AUTH PLAIN AHUAcA=="
      // decodes to a zero byte, "u", a zero byte and "p".
      mail.auth = DecodeBase64(line.substr(line.rfind(' ') + 1));
      if (options_.refuse_auth_quoting) {
        const std::string password = mail.auth.substr(mail.auth.rfind('\0') + 1);
        io.Write("535 5.7.8 " + line.substr(line.rfind(' ') + 1) + " (password " + password + ") rejected\r\n");
        continue;
      }
      io.Write("235 accepted\r\n");
    } else if (verb == "MAIL") {
      mail.from = AngleAddress(line);
      io.Write("250 ok\r\n");
    } else if (verb == "RCPT") {
      std::string addr = AngleAddress(line);
      if (options_.refused_recipients.count(addr)) {
        io.Write("550 no such user\r\n");
      } else {
        mail.recipients.push_back(addr);
        io.Write("250 ok\r\n");
      }
    } else if (verb == "DATA") {
      io.Write("354 go on\r\n");
      std::string data;
      while (io.ReadLine(line) && line != ".") {
        // The client doubles a leading dot so that no text line looks like the end mark. The loop
        // tests for the lone dot before this, so a sent ".." is kept as ".".
        if (!line.empty() && line[0] == '.') line.erase(0, 1);
        data += line + "\r\n";
      }
      mail.data = data;
      mail.tls = io.tls();
      {
        std::lock_guard lock(mu_);
        mails_.push_back(mail);
      }
      io.Write("250 queued\r\n");
    } else if (verb == "NOOP") {
      io.Write("250 ok\r\n");
    } else if (verb == "QUIT") {
      io.Write("221 bye\r\n");
      return;
    } else {
      io.Write("502 unknown\r\n");
    }
  }
}

std::string DecodeBase64(const std::string& text) {
  std::string clean;
  for (char c : text) {
    if (c != '\r' && c != '\n') clean += c;
  }
  // Decoding turns four characters into three bytes, so the length of the text is room enough.
  std::string out(clean.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return "";
  // EVP_DecodeBlock counts padding as zero bytes. "YQ==" gives three bytes, and the two signs take
  // two off, leaving "a".
  size_t pad = 0;
  if (!clean.empty() && clean.back() == '=') ++pad;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace morvane::test
