#pragma once

// The actions of project rule flows: an action box names one of the thirteen
// actions and gives its arguments as JSON text. Issue actions run as the user
// whose change fired the rule (whatever "user_id" the text gives), only on
// issues of the rule's own project and only as far as that user's project keys
// go; "SendMail" mails through the installation's mail settings; "HttpRequest"
// refuses loopback, link-local and private addresses unless the configuration
// allows them (worker.rule_allow_private_hosts). Actions publish no events.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

struct sockaddr;

namespace morvane::service {

// Who acts, and for which rule.
struct RuleActor {
  std::uint64_t UserID = 0;     // the user whose change fired the rule
  std::uint64_t ProjectID = 0;  // the rule's project
  std::string Lang = "en";
};

// The names of the actions, in the order of their table.
const std::vector<std::string_view>& RuleActionNames();
bool IsRuleAction(std::string_view type);

// Decodes the argument text into the action's record (absent keys, a value of
// the wrong kind and a text that is not JSON leave zero values) and runs it.
// The line "Command <type> <arguments>" goes to standard output first, with
// passwords and secret-looking header values and form fields left out. An
// unknown type does nothing and answers no error.
utils::Error RunRuleAction(std::string_view type, std::string_view arguments, const RuleActor& actor);

// The argument text as the log lines show it: the password, and the values of
// headers, form fields and data keys whose names look like secrets, emptied.
std::string RuleActionLogText(std::string_view type, std::string_view arguments);

// Whether a name (header, form field, key) looks like it holds a secret.
bool LooksSecret(std::string_view name);

// Whether the HTTP request action may connect to the address: false for
// loopback, link-local, private, unique-local, unspecified and multicast
// addresses unless `allow_private`.
bool RuleHttpAddressAllowed(const struct sockaddr* address, bool allow_private);

}  // namespace morvane::service
