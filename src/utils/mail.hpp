#pragma once

// Outgoing mail over SMTP with the settings of module "mail", read by the
// caller just before sending, and the rendering of the mails' templates.

#include <boost/json/fwd.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace morvane::utils {

// Setting key to value: "mail_mailer", "mail_prefix", "smtp_account",
// "smtp_password", "smtp_host", "mail_port", "is_ssl"; a missing key reads "".
using MailSettings = std::map<std::string, std::string>;

// Connection options that are not settings.
struct SmtpOptions {
  // A PEM file of further trusted certificates (beside the system's).
  std::string extra_ca_file;
  // Limit of each connect, read and write, in seconds.
  int timeout_seconds = 60;
};

// Sends one HTML mail to the comma-separated addresses of to, each exact piece
// once (first occurrences in order).
Error EmailBySettings(std::string_view to, std::string_view subject, std::string_view content,
                      const MailSettings& settings, const SmtpOptions& options = {});

// The same with the recipients as a list: "is_ssl" "1" is TLS from the start,
// anything else a plain connection upgraded by STARTTLS when offered; PLAIN
// authentication, never in the clear except to the local host.
Error SendBySettings(const std::vector<std::string>& recipients, std::string_view subject, std::string_view content,
                     const MailSettings& settings, const SmtpOptions& options = {});

// The result of a connection check of an SMTP server.
struct SmtpCheckResult {
  bool success = false;
  std::string message;
  Error error;
};

// "host:port", or "[host]:port" when the host contains ":".
std::string SmtpAddress(std::string_view host, std::string_view port);

// Tries the server: connects (TLS from the start when use_tls, else plain and
// upgraded by STARTTLS when offered, certificates checked for the host),
// authenticates with PLAIN when offered (credentials only over TLS or to the
// local host) and sends NOOP; no mail and no QUIT. A time-out of 0 is 15
// seconds; options.timeout_seconds is not used.
SmtpCheckResult CheckSMTPConnection(const std::string& host, const std::string& port, const std::string& account,
                                    const std::string& password, bool use_tls, int timeout_seconds,
                                    const SmtpOptions& options = {});

// Whether the whole text has the shape of an e-mail address.
bool IsEmailValid(std::string_view text);

// The address of one mailbox as the envelope uses it: the text with blanks
// around it removed, or the part in angle brackets of "Name <address>". Empty
// when it is not a valid address.
std::string ParseMailbox(std::string_view text);

// Renders a mail's template text (mustache syntax): values are HTML-escaped
// in "{{name}}" and inserted as they are in "{{&name}}"; objects give names,
// arrays give sections that repeat. Throws std::runtime_error with the
// parser's message when the template does not parse.
std::string RenderTemplate(std::string_view text, const boost::json::value& data, std::string_view open = "{{",
                           std::string_view close = "}}");

}  // namespace morvane::utils
