/*
 * Delivers an HTML mail over one SMTP connection, or walks the same steps without a mail to test a
 * server's settings. Both paths connect, start TLS at once if asked, read the greeting, send EHLO,
 * upgrade by STARTTLS when it is offered, and then authenticate. The order matters: each reply
 * must be read before the next command, and the extension list is taken again after an upgrade.
 * The connection object owns the socket, the TLS state and the received bytes not yet consumed.
 * Failures travel up as Error values and have the password masked before they leave.
 */
#include "utils/mail.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "utils/digest.hpp"
#include "web/template.hpp"

namespace morvane::utils {
namespace {

std::string Setting(const MailSettings& settings, const char* key) {
  // operator[] would insert a missing key and cannot be used on a const map, hence find.
  auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

std::string OpenSslError(std::string_view what) {
  std::string text(what);
  // Only the oldest queued error is reported. The clearing below drops the rest, so that a later
  // failure does not show a leftover of this one.
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

std::string Base64(std::string_view data) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes: 20 bytes need 4 * 7 + 1 = 29, and the resize below leaves 28.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool IsAtext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 in addresses (RFC 6532)
  if (std::isalnum(c)) return true;
  // strchr also finds the terminating NUL of its string, so a zero byte has to be ruled out
  // separately.
  return std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr && c != '\0';
}

bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '.') {
      // Reading i + 1 stays in range because a text that ends in a dot was refused above.
      if (text[i + 1] == '.') return false;
      continue;
    }
    if (!IsAtext(c)) return false;
  }
  return true;
}

// Splits at the last "@"; an earlier one lands in the local part, where IsDotAtom refuses it.
// Neither form of domain lets a space, CR or LF through, so an accepted address stays on one line
// in commands and headers.
bool IsAddrSpec(std::string_view addr) {
  size_t at = addr.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = addr.substr(0, at);
  std::string_view domain = addr.substr(at + 1);
  if (!IsDotAtom(local)) return false;
  // A domain in square brackets is checked by its characters only, not parsed as an IP address.
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    for (char c : domain.substr(1, domain.size() - 2)) {
      if (c == '[' || c == ']' || c == '\\' || static_cast<unsigned char>(c) <= ' ') return false;
    }
    return true;
  }
  return IsDotAtom(domain);
}

bool IsAsciiPrintable(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// A header value in RFC 2047 form when it is not plain printable ASCII, so
// that neither line breaks nor other bytes of the value reach the header block.
std::string EncodeWord(std::string_view text) {
  if (IsAsciiPrintable(text)) return std::string(text);
  return "=?UTF-8?B?" + Base64(text) + "?=";
}

// Printable text becomes a quoted string, with quotes and backslashes escaped: A "B" turns into "A
// \"B\"". Other text is left unquoted as an encoded word, because mail readers do not decode
// encoded words inside quotes.
std::string DisplayName(std::string_view name) {
  if (!IsAsciiPrintable(name)) return EncodeWord(name);
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string DateHeader() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The names are spelled out here because strftime would take them from the process locale, while
  // mail headers need the English ones.
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // In minutes, with the sign split off before the division so that it is printed once: -12600
  // seconds become -210 minutes and print as -0330.
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday], local.tm_mday,
                kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                offset / 60, offset % 60);
  return buf;
}

// Compares the text only, without resolving it: any other name for this machine counts as remote,
// and credentials then need TLS.
bool IsLocalHost(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

bool IsIpAddress(const std::string& host) {
  // Sized for the larger IPv6 form; the parsed bytes are not used, only whether parsing succeeded.
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// One SMTP connection: a TCP socket, optionally wrapped in TLS.
class SmtpConnection {
 public:
  explicit SmtpConnection(const SmtpOptions& options) : options_(options) {}
  // SSL_shutdown still writes to the socket, so the descriptor is closed last. SSL_set_fd does not
  // hand over ownership of it, which leaves the close to this class.
  ~SmtpConnection() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
  }
  // A copy would free the TLS objects and close the descriptor a second time.
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  // StartTls resets ssl_ to null when the handshake fails, so once it has returned, a non-null
  // pointer means the handshake succeeded.
  bool encrypted() const { return ssl_ != nullptr; }

  // Tries the resolved addresses in order and keeps the first that accepts. If none does, the
  // error carries the reason of the last attempt.
  Error Connect(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) return Error("dial tcp " + host + ":" + port + ": " + gai_strerror(rc));
    std::string last = "no address";
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) {
        last = std::strerror(errno);
        continue;
      }
      if (ConnectWithin(fd, ai->ai_addr, ai->ai_addrlen, last)) {
        fd_ = fd;
        break;
      }
      close(fd);
    }
    freeaddrinfo(found);
    if (fd_ < 0) return Error("dial tcp " + host + ":" + port + ": " + last);
    // These limits work only on a blocking socket, which is why ConnectWithin restores the flags.
    // Each one bounds a single call, not the whole exchange.
    timeval tv{options_.timeout_seconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return {};
  }

  // TLS over the open socket; the certificate must be trusted and carry host.
  Error StartTls(const std::string& host) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) return Error(OpenSslError("tls"));
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(ctx_);
    if (!options_.extra_ca_file.empty() &&
        SSL_CTX_load_verify_locations(ctx_, options_.extra_ca_file.c_str(), nullptr) != 1) {
      return Error(OpenSslError("tls: cannot load " + options_.extra_ca_file));
    }
    // Without this a client handshake would succeed even with a certificate that fails
    // verification.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr) return Error(OpenSslError("tls"));
    SSL_set_fd(ssl_, fd_);
    // An IP address is matched against the certificate's IP entries and sent without a server
    // name, since that TLS extension carries only DNS names.
    if (IsIpAddress(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, host.c_str());
      SSL_set1_host(ssl_, host.c_str());
    }
    if (SSL_connect(ssl_) != 1) {
      // Has to be read before SSL_free. A certificate problem gives a clearer message than the
      // general handshake error, so it is preferred.
      long verify = SSL_get_verify_result(ssl_);
      std::string why = verify != X509_V_OK ? std::string(X509_verify_cert_error_string(verify)) : "";
      SSL_free(ssl_);
      // Keeps the destructor from shutting down and freeing the object again, and encrypted() from
      // reporting true.
      ssl_ = nullptr;
      return Error(why.empty() ? OpenSslError("tls: handshake failed") : "tls: " + why);
    }
    return {};
  }

  // One call may take only part of the data, so the loop drops what was accepted and sends the
  // remainder.
  Error Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n;
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      } else {
        // MSG_NOSIGNAL makes a connection closed by the server an error return instead of a
        // SIGPIPE that could end the process.
        n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      }
      if (n <= 0) return Error(ssl_ != nullptr ? OpenSslError("write") : std::string("write: ") + std::strerror(errno));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  // Reads one reply (all its lines) and its code.
  Error ReadReply(int& code, std::vector<std::string>& lines) {
    lines.clear();
    for (;;) {
      std::string line;
      if (auto err = ReadLine(line)) return err;
      // Three leading digits are required before std::stoi runs, so the conversion cannot throw.
      if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
          !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2]))) {
        return Error("short response: " + line);
      }
      code = std::stoi(line.substr(0, 3));
      lines.push_back(line.size() > 4 ? line.substr(4) : "");
      // A "-" after the code announces another line, a space or nothing ends the reply:
      // "250-STARTTLS" then "250 OK" gives code 250 and the lines "STARTTLS" and "OK".
      if (line.size() == 3 || line[3] == ' ') return {};
      if (line[3] != '-') return Error("malformed response: " + line);
    }
  }

  // Sends a command line (when not empty) and expects a reply of the given
  // class (2 for 2xx, 3 for 3xx).
  Error Command(const std::string& line, int expect_class, std::vector<std::string>* reply = nullptr) {
    // An empty line sends nothing and only waits for a reply, as needed for the greeting and after
    // the message body.
    if (!line.empty()) {
      if (auto err = Write(line + "\r\n")) return err;
    }
    int code = 0;
    std::vector<std::string> lines;
    if (auto err = ReadReply(code, lines)) return err;
    // Only the first digit counts: 250 and 235 both pass for class 2, and 354 passes for class 3.
    if (code / 100 != expect_class) {
      std::string text = std::to_string(code);
      for (size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? " " : "\n") + lines[i];
      return Error(text);
    }
    // Filled only on success; after a refusal the caller's vector is unchanged.
    if (reply != nullptr) *reply = std::move(lines);
    return {};
  }

 private:
  // Connects in non-blocking mode so that poll can bound the wait, then restores the old flags. On
  // failure why is set and the descriptor stays open for the caller to close.
  bool ConnectWithin(int fd, const sockaddr* addr, socklen_t len, std::string& why) {
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, addr, len);
    if (rc != 0 && errno != EINPROGRESS) {
      why = std::strerror(errno);
      return false;
    }
    if (rc != 0) {
      pollfd p{fd, POLLOUT, 0};
      rc = poll(&p, 1, options_.timeout_seconds * 1000);
      if (rc <= 0) {
        why = rc == 0 ? "i/o timeout" : std::strerror(errno);
        return false;
      }
      // poll reports the socket as writable after a refused attempt too, so the actual outcome is
      // fetched from SO_ERROR.
      int soerr = 0;
      socklen_t soerr_len = sizeof soerr;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &soerr_len);
      if (soerr != 0) {
        why = std::strerror(soerr);
        return false;
      }
    }
    fcntl(fd, F_SETFL, flags);
    return true;
  }

  // Hands out one line from buffer_ and reads more only when no complete line is there. One read
  // may bring several lines or part of one; the remainder waits for the next call. A line may end
  // in CRLF or a bare LF.
  Error ReadLine(std::string& line) {
    for (;;) {
      size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return {};
      }
      // Bounds the memory used for a server that sends no line break. The test comes before each
      // read, so the buffer can reach 64 KiB plus one chunk.
      if (buffer_.size() > 64 * 1024) return Error("response line too long");
      char chunk[4096];
      ssize_t n;
      if (ssl_ != nullptr) {
        n = SSL_read(ssl_, chunk, sizeof chunk);
      } else {
        n = recv(fd_, chunk, sizeof chunk, 0);
      }
      if (n == 0) return Error("EOF");
      if (n < 0) return Error(ssl_ != nullptr ? OpenSslError("read") : std::string("read: ") + std::strerror(errno));
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Held by reference: the options must outlive the connection.
  const SmtpOptions& options_;
  // Stays -1 until Connect succeeds, which tells the destructor whether there is anything to
  // close.
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  // OpenSSL's type, not the SSL settings of our configuration.
  ::SSL* ssl_ = nullptr;
  // Bytes received but not yet returned as a line.
  std::string buffer_;
};

// The extensions of an EHLO reply (first word of each line after the greeting).
std::set<std::string> Extensions(const std::vector<std::string>& lines) {
  std::set<std::string> out;
  // Starts at 1 because the first line is the greeting, not an extension.
  for (size_t i = 1; i < lines.size(); ++i) {
    // Parameters are dropped, so "AUTH PLAIN LOGIN" is stored as "AUTH". Without a space find
    // returns npos and the whole line is kept. Upper-casing lets "starttls" match the callers'
    // lookups.
    std::string word = lines[i].substr(0, lines[i].find(' '));
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.insert(word);
  }
  return out;
}

// Any failure of EHLO leads to HELO, a broken connection included; HELO then fails as well and its
// error is the one returned.
Error Hello(SmtpConnection& conn, std::set<std::string>& extensions) {
  std::vector<std::string> reply;
  if (conn.Command("EHLO localhost", 2, &reply)) {
    // A server without EHLO gets HELO and offers no extension.
    if (auto err = conn.Command("HELO localhost", 2)) return err;
    // Matters on the second call, after STARTTLS, when the set still holds the list from before
    // the upgrade.
    extensions.clear();
    return {};
  }
  extensions = Extensions(reply);
  return {};
}

// The from text goes into its header unchanged, so the caller must have quoted or encoded it
// already. The addresses must have passed ParseMailbox, which keeps line breaks out of the To
// header.
std::string BuildMessage(const std::string& from, const std::vector<std::string>& to, std::string_view subject,
                         std::string_view content) {
  std::string to_header;
  for (const std::string& addr : to) {
    if (!to_header.empty()) to_header += ", ";
    to_header += "<" + addr + ">";
  }
  std::string msg;
  msg += "From: " + from + "\r\n";
  msg += "To: " + to_header + "\r\n";
  msg += "Subject: " + EncodeWord(subject) + "\r\n";
  msg += "Date: " + DateHeader() + "\r\n";
  msg += "Message-Id: <" + RandomHex(16) + "@morvane>\r\n";
  msg += "MIME-Version: 1.0\r\n";
  msg += "Content-Type: text/html; charset=UTF-8\r\n";
  msg += "Content-Transfer-Encoding: base64\r\n\r\n";
  std::string body = Base64(content);
  // MIME allows at most 76 characters in an encoded line: 100 characters of base64 become lines of
  // 76 and 24.
  for (size_t i = 0; i < body.size(); i += 76) msg += body.substr(i, 76) + "\r\n";
  return msg;
}

}  // namespace

bool IsEmailValid(std::string_view text) {
  // Compiled once, on the first call. This test is separate from ParseMailbox and differs from it:
  // it wants a final label of two or more letters and takes no display name, but lets consecutive
  // dots pass.
  static const re2::RE2 kPattern("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$");
  return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), kPattern);
}

std::string ParseMailbox(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string_view addr = text;
  if (!text.empty() && text.back() == '>') {
    size_t open = text.rfind('<');
    if (open == std::string_view::npos) return "";
    // The name before the bracket is not returned, yet a line break or another angle bracket in it
    // makes the whole mailbox invalid.
    for (char c : text.substr(0, open)) {
      if (c == '\r' || c == '\n' || c == '<' || c == '>') return "";
    }
    // Leaves out both brackets: for "N <x>" the size is 5 and open is 2, so one character from
    // position 3 is taken.
    addr = text.substr(open + 1, text.size() - open - 2);
  }
  return IsAddrSpec(addr) ? std::string(addr) : std::string();
}

Error EmailBySettings(std::string_view to, std::string_view subject, std::string_view content,
                      const MailSettings& settings, const SmtpOptions& options) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = to.find(',', start);
    // Pieces keep their blanks, which ParseMailbox strips later. An empty to yields one empty
    // piece, which SendOnce refuses as an invalid recipient.
    pieces.emplace_back(to.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (pieces.size() >= 2) {
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (std::string& piece : pieces) {
      // The set stores a copy before the piece is moved, and its answer decides whether this is
      // the first occurrence: "a,b,a" leaves "a" and "b".
      if (seen.insert(piece).second) unique.push_back(std::move(piece));
    }
    pieces = std::move(unique);
  }
  return SendBySettings(pieces, subject, content, settings, options);
}

namespace {

// The failure with every form of the password in its text masked: a server's
// reply may quote what it was sent, and the text reaches answers, the mail
// queue and log lines.
Error WithoutPassword(Error err, const std::string& account, const std::string& password) {
  // An empty password has to leave here, since an empty search text would match at every position
  // below.
  if (!err || password.empty()) return err;
  std::string text = err.message();
  const std::string credentials = std::string(1, '\0') + account + std::string(1, '\0') + password;
  // The encoded forms go first. Masking the plain password earlier could alter an encoded form
  // that happens to contain it, which would then no longer be found.
  for (const std::string& secret : {Base64(credentials), Base64(password), password}) {
    // The search resumes after the six mask characters, so a password made of asterisks cannot
    // match its own mask forever.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 6)) {
      text.replace(at, secret.size(), "******");
    }
  }
  if (text == err.message()) return err;
  return Error(text);
}

Error SendOnce(const std::vector<std::string>& recipients, std::string_view subject, std::string_view content,
               const MailSettings& settings, const SmtpOptions& options) {
  const std::string mailer = Setting(settings, "mail_mailer");
  const std::string prefix = Setting(settings, "mail_prefix");
  const std::string account = Setting(settings, "smtp_account");
  const std::string password = Setting(settings, "smtp_password");
  const std::string host = Setting(settings, "smtp_host");
  const std::string port = Setting(settings, "mail_port");
  const bool implicit_tls = Setting(settings, "is_ssl") == "1";

  // Every address is checked before any connection is made.
  if (mailer.empty()) return Error("mail: empty sender address");
  const std::string sender = ParseMailbox(mailer);
  if (sender.empty()) return Error("mail: invalid sender address: " + mailer);
  if (recipients.empty()) return Error("mail: no recipient");
  std::vector<std::string> envelope;
  for (const std::string& recipient : recipients) {
    std::string addr = ParseMailbox(recipient);
    if (addr.empty()) return Error("mail: invalid recipient address: " + recipient);
    envelope.push_back(std::move(addr));
  }
  // Without a prefix the complete sender setting serves as the display name.
  const std::string display = prefix.empty() ? mailer : prefix;
  const std::string from = DisplayName(display) + " <" + sender + ">";

  SmtpConnection conn(options);
  if (auto err = conn.Connect(host, port)) return err;
  if (implicit_tls) {
    // With TLS from the start the server sends its greeting inside the encrypted stream, so the
    // handshake precedes the first read.
    if (auto err = conn.StartTls(host)) return err;
  }
  if (auto err = conn.Command("", 2)) return err;  // greeting
  std::set<std::string> extensions;
  if (auto err = Hello(conn, extensions)) return err;
  if (!implicit_tls && extensions.count("STARTTLS")) {
    if (auto err = conn.Command("STARTTLS", 2)) return err;
    if (auto err = conn.StartTls(host)) return err;
    // The server may offer other extensions once encrypted, often AUTH only then, so the earlier
    // list must not decide what follows.
    if (auto err = Hello(conn, extensions)) return err;
  }
  if (extensions.count("AUTH")) {
    // Stands before the credentials are built, so nothing secret is sent over a plain connection
    // to another host.
    if (!conn.encrypted() && !IsLocalHost(host)) return Error("unencrypted connection");
    // PLAIN is an authorization identity, left empty here, then account and password, each after a
    // NUL. The NULs are built by count because a "\0" literal would convert to an empty string.
    std::string credentials = std::string(1, '\0') + account + std::string(1, '\0') + password;
    if (auto err = conn.Command("AUTH PLAIN " + Base64(credentials), 2)) return err;
  } else if (!implicit_tls) {
    // With TLS from the start, a server that offers no AUTH is sent the mail without a login; on
    // the other path that ends the attempt, even after an upgrade.
    return Error("smtp: server doesn't support AUTH");
  }
  if (auto err = conn.Command("MAIL FROM:<" + sender + ">", 2)) return err;
  for (const std::string& addr : envelope) {
    // One refused recipient ends the attempt before DATA, so none of the others gets the mail
    // either.
    if (auto err = conn.Command("RCPT TO:<" + addr + ">", 2)) return err;
  }
  if (auto err = conn.Command("DATA", 3)) return err;
  std::string message = BuildMessage(from, envelope, subject, content);
  // Dot-stuffing: a line that begins with "." gets a second one.
  std::string stuffed;
  // A lone dot ends the message in SMTP, and the server removes the extra dot: ".x" travels as
  // "..x". Each line is written back with CRLF, which puts the final "." on a line of its own.
  size_t line_start = 0;
  while (line_start < message.size()) {
    size_t end = message.find("\r\n", line_start);
    std::string_view line(message.data() + line_start, (end == std::string::npos ? message.size() : end) - line_start);
    if (!line.empty() && line.front() == '.') stuffed += '.';
    stuffed.append(line);
    stuffed += "\r\n";
    line_start = end == std::string::npos ? message.size() : end + 2;
  }
  if (auto err = conn.Write(stuffed + ".\r\n")) return err;
  // This reply is the server's acceptance of the message; until it arrives the mail does not count
  // as sent.
  if (auto err = conn.Command("", 2)) return err;
  // The result is ignored: the mail is already accepted, and an error here could make a caller
  // send it twice.
  conn.Command("QUIT", 2);
  return {};
}

}  // namespace

Error SendBySettings(const std::vector<std::string>& recipients, std::string_view subject, std::string_view content,
                     const MailSettings& settings, const SmtpOptions& options) {
  // EmailBySettings ends here as well, so failures of both public send functions pass through the
  // masking.
  return WithoutPassword(SendOnce(recipients, subject, content, settings, options), Setting(settings, "smtp_account"),
                         Setting(settings, "smtp_password"));
}

std::string SmtpAddress(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

SmtpCheckResult CheckSMTPConnection(const std::string& host, const std::string& port, const std::string& account,
                                    const std::string& password, bool use_tls, int timeout_seconds,
                                    const SmtpOptions& options) {
  // Every failure below is returned through this helper, so none of them skips the masking.
  auto fail = [&](std::string message, Error error) {
    return SmtpCheckResult{false, std::move(message), WithoutPassword(std::move(error), account, password)};
  };
  if (host.empty() || port.empty() || account.empty() || password.empty())
    return fail("缺少必要的SMTP配置参数", Error("missing required parameters"));
  // A copy with its own time limit that keeps the caller's extra certificates. It is declared
  // before conn because the connection refers to it. A negative limit also becomes 15.
  SmtpOptions within = options;
  within.timeout_seconds = timeout_seconds > 0 ? timeout_seconds : 15;
  SmtpConnection conn(within);
  if (auto err = conn.Connect(host, port)) return fail(use_tls ? "SSL/TLS连接失败" : "TCP连接失败", err);
  if (use_tls) {
    if (auto err = conn.StartTls(host)) return fail("SSL/TLS连接失败", err);
  }
  std::set<std::string> extensions;
  if (auto err = conn.Command("", 2)) return fail("创建SMTP客户端失败", err);
  if (auto err = Hello(conn, extensions)) return fail("创建SMTP客户端失败", err);
  if (!use_tls && extensions.count("STARTTLS")) {
    if (auto err = conn.Command("STARTTLS", 2)) return fail("STARTTLS失败", err);
    if (auto err = conn.StartTls(host)) return fail("STARTTLS失败", err);
    if (auto err = Hello(conn, extensions)) return fail("STARTTLS失败", err);
  }
  // Stricter than SendOnce: a server without AUTH fails the check even with TLS from the start,
  // since the account could not be tested.
  if (!extensions.count("AUTH"))
    return fail("SMTP服务器不支持认证", Error("SMTP server does not support authentication"));
  if (!conn.encrypted() && !IsLocalHost(host)) return fail("SMTP认证失败", Error("unencrypted connection"));
  std::string credentials = std::string(1, '\0') + account + std::string(1, '\0') + password;
  if (auto err = conn.Command("AUTH PLAIN " + Base64(credentials), 2)) return fail("SMTP认证失败", err);
  // Shows that the session still answers commands after the login, without starting a mail.
  if (auto err = conn.Command("NOOP", 2)) return fail("连接状态检查失败", err);
  return {true, "SMTP服务连接和认证成功", {}};
}

std::string RenderTemplate(std::string_view text, const boost::json::value& data, std::string_view open,
                           std::string_view close) {
  return web::RenderTemplate(text, data, open, close);
}

}  // namespace morvane::utils
