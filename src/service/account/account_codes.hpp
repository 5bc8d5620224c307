#pragma once

// The public account flows that prove an e-mail address with a mailed code:
// the code before a self-registration, the self-registration itself, the
// activation of an account made by an administrator, and the recovery of a
// forgotten password.
//
// Codes are six letters A to Z from the secure random source, compared in
// constant time, used once. A code counts wrong guesses for its address: after
// kMaxCodeGuesses wrong codes posted for an address, its codes are void until a
// new one is made. Beside that, each flow gives an address a budget of guesses
// per window (code_budget.hpp) that a new code does not renew, so that a code
// that lives for days cannot be found by asking for codes and trying; and the
// codes mailed are limited per address and per client (the client that asks:
// empty for none, as when an administrator sends an activation). Every failure
// is a translation key (with its parameters) for the caller's answer.

#include <cstdint>
#include <string>
#include <string_view>

#include "records/request/account.hpp"
#include "records/user.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// A registration or activation code is valid this long after it was made.
inline constexpr std::int64_t kEmailCodeLifetime = 1209600;
// A password-recovery code is valid this long after it was made.
inline constexpr std::int64_t kRecoveryCodeLifetime = 86400;
// A code younger than this blocks a new one for its address.
inline constexpr std::int64_t kEmailCodeBlock = 10;
inline constexpr std::int64_t kRecoveryCodeBlock = 30;
// Wrong codes an address may be sent before its codes are void.
inline constexpr std::uint32_t kMaxCodeGuesses = 5;
inline constexpr std::size_t kEmailCodeLength = 6;

// Whether a user holds the address or the user name (a non-empty one); a
// failed lookup counts as no.
bool EmailTaken(const std::string& email);
bool UsernameTaken(const std::string& username);

// Whether the 10-second block on new codes is lifted: the environment
// variable "Morvane-Debug" is "true" and the system environment is "dev" or
// "test".
bool CodeBlockLifted();

// A new registration code for the address, mailed in the language. Refused
// with "EmailExist" when a verified user holds exactly this address, with
// "ResendAfter" inside the block or when the address or the client has no mail
// left (with the seconds to wait), and with "ServerErrorWithMsg" when the mail
// fails (the code row stays).
Error SendRegistrationCode(std::string_view lang, const std::string& email, std::string_view client);

// The self-registration with a mailed code (the setting "allow_reg", the
// captcha when the setting "reg_require_captcha" asks for one, the code, the
// address and the user name): the new account, active and verified, with its
// default settings and dashboard, written together with the consumption of
// the code in one transaction. `out` is the stored user.
Error RegisterWithCode(const model::request::Register& in, model::User& out);

// A new activation code for the user of the address, mailed as a link (the
// mail limits answer as the registration code's).
Error ResendActivation(std::string_view lang, const std::string& email, std::string_view client);

// Activates the user of the address with the mailed code and consumes the
// code; `out` is the activated user.
Error ActivateWithCode(const std::string& email, const std::string& code, model::User& out);

// A new recovery code for the user of the address (replacing the older ones),
// mailed as a link; "WaitOneMinute" inside the block or when the address or
// the client has no mail left.
Error SendRecoveryMail(std::string_view lang, const std::string& email, std::string_view client);

// Sets the password of the user of the address with the mailed recovery code,
// consumes the code and ends the user's sessions, in one transaction.
Error ResetPasswordWithCode(const std::string& email, const std::string& password, const std::string& code);

// The avatar kind of a new account: empty gives "text"; anything but "url",
// "icon", "emoji" and "text" is refused ("ParamError").
Error CheckAvatarType(std::string& avatar_type);

}  // namespace morvane::service
