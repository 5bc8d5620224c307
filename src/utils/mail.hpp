#pragma once

// Outgoing mail over SMTP with the settings of module "mail", read by the
// caller just before sending.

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

// Whether the whole text has the shape of an e-mail address.
bool IsEmailValid(std::string_view text);

// The address of one mailbox as the envelope uses it: the text with blanks
// around it removed, or the part in angle brackets of "Name <address>". Empty
// when it is not a valid address.
std::string ParseMailbox(std::string_view text);

}  // namespace morvane::utils
