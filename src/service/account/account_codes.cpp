/*
 * Issues one-time codes by mail for registration, account activation and password recovery, and
 * later trades a matching code for the new account, the active status or the new password. A
 * sender spends the client's mail budget, looks the user up, stores the code row and mails the
 * code. A consumer reads the address's rows newest first, matches the posted code against a guess
 * budget, checks its age, and deletes the row together with the change it pays for. Registration
 * and activation share the PassportEmailActive table, while recovery has its own.
 */
#include "service/account/account_codes.hpp"

#include <cstdlib>
#include <vector>

#include "dao/transaction.hpp"
#include "dao/user.hpp"
#include "global/config.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "service/account/captcha.hpp"
#include "service/shared/clock.hpp"
#include "service/account/code_budget.hpp"
#include "service/account/open_auth.hpp"
#include "service/account/password.hpp"
#include "service/account/user_account.hpp"
#include "service/account/user_session.hpp"
#include "service/mail/mail_queue.hpp"
#include "service/shared/setting.hpp"
#include "utils/digest.hpp"

namespace morvane::service {
namespace {

using model::PassportEmailActive;
using model::PassportEmailFindPassword;
using model::User;

// The default argument is evaluated where this function is called, and passing it on makes the log
// name that place instead of this wrapper.
void LogCodeFailure(std::string_view message, const Fields& fields = {}, std::source_location l = std::source_location::current()) {
  LogError(message, fields, l);
}

// A truthy result from FetchSettingValue leaves an empty string, so callers comparing with "1"
// treat such a setting as switched off.
std::string SettingValue(std::string_view key) {
  std::string value;
  if (FetchSettingValue(key, value)) value.clear();
  return value;
}

// The present user of the address; the zero user when there is none.
orm::Error UserOfEmail(const std::string& email, User& out) {
  out = User{};
  // An empty address skips the query and counts as "no user", with no error.
  if (email.empty()) return {};
  orm::Error e = dao::GetUserMainDao().GetFromEmail(email, out);
  // Not found becomes success with a zero user. Callers therefore tell a failed read (an error)
  // from an absent user (ID 0).
  if (e && e.IsNotFound()) {
    out = User{};
    return {};
  }
  return e;
}

// Every code row of exactly this address (the column compares without case).
template <class Row>
std::vector<Row> CodeRows(orm::Session& db, const std::string& email) {
  std::vector<Row> rows, exact;
  if (email.empty()) return exact;
  // The newest row comes first. PutEmailCode and the recovery functions rely on this when they
  // take the first row as the current code.
  if (orm::Error e = orm::From<Row>(db).Where("email = ?", email).Order("id desc").Find(rows)) {
    LogCodeFailure(std::string(Row::Meta().table) + " read failed", {{"err", e.message()}});
    return exact;
  }
  for (Row& r : rows)
    if (r.Email == email) exact.push_back(std::move(r));
  return exact;
}

// The live row whose code is the posted one (constant-time comparisons, every
// row compared); null when none is, or when the address has no guess left in
// the budget (the guess is spent before the codes are compared).
template <class Row>
const Row* MatchingCode(const std::vector<Row>& rows, const std::string& code, const CodeBudget& guesses,
                        const std::string& email) {
  // The result points into the given rows, so the caller must keep that vector alive and unchanged
  // while using it.
  if (!SpendBudget(guesses, email).allowed) return nullptr;
  const Row* found = nullptr;
  for (const Row& r : rows) {
    // Computed before the other conditions, and in a loop without a break, so that no short
    // circuit skips the comparison for a row.
    const bool equal = SecretEqual(r.VerifyCode, code);
    // An empty code matches nothing, a row that has reached kMaxCodeGuesses is dead even for the
    // right code, and among equal codes the first row, the newest, wins.
    if (equal && !code.empty() && r.FailedGuesses < kMaxCodeGuesses && found == nullptr) found = &r;
  }
  return found;
}

// Spends one use of a mail budget; the refusal ("ResendAfter" with the
// seconds left, or the recovery's "WaitOneMinute") when none is left.
Error SpendMail(const CodeBudget& budget, std::string_view subject, std::string_view refusal_key) {
  BudgetUse use = SpendBudget(budget, subject);
  if (use.allowed) return {};
  Error refused = Error::Key(std::string(refusal_key));
  // Only this key carries a number: with retry_after 40, "num" becomes "40". "WaitOneMinute" goes
  // out without a parameter.
  if (refusal_key == "ResendAfter") refused.WithParam("num", std::to_string(use.retry_after));
  return refused;
}

// One more wrong code for the address.
template <class Row>
void CountWrongCode(const std::string& email) {
  if (email.empty()) return;
  if (orm::Error e = dao::CountWrongCode<Row>(email)) {
    LogCodeFailure(std::string(Row::Meta().table) + " guess count failed", {{"err", e.message()}});
  }
}

// The shared rule of the registration and activation codes: a first row is
// inserted, a row younger than the block refuses, an older one is rewritten
// with the new code and a fresh guess count.
Error PutEmailCode(const std::string& email, const std::string& code, const User* user) {
  // The user is null for a registration, where no account exists yet, and set for an activation,
  // whose row then also records the username and user id.
  std::vector<PassportEmailActive> rows = CodeRows<PassportEmailActive>(*GlobalDB, email);
  const std::int64_t now = Now();
  if (rows.empty()) {
    if (Error refused = SpendMail(kCodesPerAddress, email, "ResendAfter")) return refused;
    PassportEmailActive row;
    row.Email = email;
    row.VerifyCode = code;
    row.CreatedAt = now;
    if (user != nullptr) {
      row.Username = user->Username;
      row.UserID = static_cast<decltype(row.UserID)>(user->ID);
    }
    if (orm::Error e = GlobalDB->Insert(row)) LogCodeFailure("passport_email_active insert failed", {{"err", e.message()}});
    return {};
  }
  const PassportEmailActive& newest = rows.front();
  // The block ends when the row's age equals kEmailCodeBlock. It is tested before the address
  // budget is spent, so a request refused here costs the address nothing.
  if (now - newest.CreatedAt < kEmailCodeBlock && !CodeBlockLifted()) {
    return Error::Key("ResendAfter").WithParam("num", std::to_string(kEmailCodeBlock));
  }
  if (Error refused = SpendMail(kCodesPerAddress, email, "ResendAfter")) return refused;
  // The new created_at restarts both the block and the lifetime. Without the reset of
  // failed_guesses, a row that had used up its guesses would refuse the new code as well.
  orm::Map values{{"verify_code", code}, {"created_at", now}, {"failed_guesses", 0}};
  if (user != nullptr) {
    values["username"] = user->Username;
    values["user_id"] = user->ID;
  }
  if (orm::Error e = dao::GetUserEmailActiveDao().UpdateByMap(newest.ID, values)) {
    LogCodeFailure("passport_email_active update failed", {{"err", e.message()}});
  }
  return {};
}

std::string NewCode() { return utils::RandString(kEmailCodeLength); }

}  // namespace

bool EmailTaken(const std::string& email) {
  User user;
  return !UserOfEmail(email, user) && user.ID != 0 && !user.Email.empty();
}

bool UsernameTaken(const std::string& username) {
  User user;
  if (username.empty()) return false;
  orm::Error e = dao::GetUserMainDao().GetFromUsername(username, user);
  return !e && user.ID != 0 && !user.Username.empty();
}

// Two conditions must hold: the environment variable is exactly "true" and the configured
// environment is "dev" or "test". The null test comes first because a string_view must not be
// built from a null pointer.
bool CodeBlockLifted() {
  const char* value = std::getenv("Morvane-Debug");
  if (value == nullptr || std::string_view(value) != "true") return false;
  const std::string& env = GlobalConfig.System.Env;
  return env == "dev" || env == "test";
}

// Rewrites an empty type to "text" in place, so callers store the argument after the check. The
// comparison is exact: "icon" passes, "Icon" gives "ParamError".
Error CheckAvatarType(std::string& avatar_type) {
  if (avatar_type.empty()) avatar_type = "text";
  for (const char* kind : {"url", "icon", "emoji", "text"})
    if (avatar_type == kind) return {};
  return Error::Key("ParamError");
}

Error SendRegistrationCode(std::string_view lang, const std::string& email, std::string_view client) {
  if (email.empty()) {
    LogCodeFailure("ActiveEmail param_error");
    return Error::Key("ParamError");
  }
  // Spent before the user lookup, so requests for an address that is already registered also use
  // up the client's budget.
  if (Error refused = SpendMail(kCodesPerClient, client, "ResendAfter")) return refused;
  User user;
  if (orm::Error e = UserOfEmail(email, user)) {
    LogCodeFailure("ActiveEmail:" + email + " ErrRecordNotFound");
    return Error::Key("ServerError").Detail(e.message(), ":");
  }
  // An account whose address is not verified does not stop the code from being sent here.
  if (user.ID != 0 && user.Email == email && user.EmailVerified == 1) {
    LogCodeFailure("Email already exist");
    return Error::Key("EmailExist");
  }
  const std::string code = NewCode();
  // The row is stored before the mail leaves, and a refusal returns before anything is sent.
  if (Error refused = PutEmailCode(email, code, nullptr)) return refused;
  if (Error e = SendVCodeEmail(lang, email, code)) {
    return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  }
  return {};
}

Error RegisterWithCode(const model::request::Register& in, User& out) {
  out = User{};
  if (SettingValue("allow_reg") != "1") return Error::Key("NoPermission");
  // The captcha is judged before the code, so a failed captcha spends no guess of the address.
  if (SettingValue("reg_require_captcha") == "1" && !VerifyCaptcha(in.CaptchaId, in.Captcha)) {
    return Error::Key("VerifyCodeError");
  }
  std::vector<PassportEmailActive> rows = CodeRows<PassportEmailActive>(*GlobalDB, in.Email);
  const PassportEmailActive* row = MatchingCode(rows, in.VerifyCode, kRegistrationGuesses, in.Email);
  if (row == nullptr) {
    LogCodeFailure("Email VerifyCode: ErrRecordNotFound");
    CountWrongCode<PassportEmailActive>(in.Email);
    return Error::Key("VerifyCodeError");
  }
  // A code whose age equals the lifetime still works. An expired one is refused without being
  // counted as a wrong guess, and its row stays.
  if (Now() - row->CreatedAt > kEmailCodeLifetime) return Error::Key("VerifyCodeExpired");
  if (EmailTaken(in.Email)) return Error::Key("EmailExist");
  if (UsernameTaken(in.Username)) return Error::Key("UsernameExist");
  std::string avatar_type = in.AvatarType;
  if (Error e = CheckAvatarType(avatar_type)) return e;

  User user;
  user.Status = 1;
  user.EmailVerified = 1;
  user.Username = in.Username;
  user.DisplayName = in.DisplayName;
  user.Password = in.Password;
  user.Email = in.Email;
  user.Avatar = in.Avatar;
  user.AvatarType = avatar_type;
  user.Language = Setting("language");
  const std::uint64_t used = row->ID;
  // Deleting the row is what claims the code. If two requests both matched row 7, one delete
  // reports 1 and the other 0, and the second gets "VerifyCodeError".
  Error created = RegisterAccount(user, [used](orm::Session& s, const User&) -> Error {
    std::int64_t deleted = 0;
    if (orm::Error e = s.Model<PassportEmailActive>().Where("id = ?", used).Delete(&deleted)) return e;
    // A code that another registration consumed meanwhile serves no second one.
    if (deleted != 1) return Error::Key("VerifyCodeError");
    return {};
  });
  if (created) {
    // The lost claim is passed on to the user as it is; other failures are logged in detail and
    // answered with a plain "ServerError".
    if (created.key() == "VerifyCodeError") return created;
    LogCodeFailure("service.Register err:" + created.message(), {{"username", user.Username}, {"email", user.Email}});
    return Error::Key("ServerError");
  }
  out = user;
  return {};
}

Error ResendActivation(std::string_view lang, const std::string& email, std::string_view client) {
  if (email.empty()) {
    LogCodeFailure("ActiveEmail param_error");
    return Error::Key("ParamError");
  }
  if (Error refused = SpendMail(kCodesPerClient, client, "ResendAfter")) return refused;
  User user;
  if (UserOfEmail(email, user) || user.ID == 0) {
    LogCodeFailure("ActiveEmail:" + email + " ErrRecordNotFound");
    return Error::Key("EmailNotExist");
  }
  const std::string code = NewCode();
  // Passing the user makes the stored row carry the account's name and id.
  if (Error refused = PutEmailCode(email, code, &user)) return refused;
  if (Error e = InnerSendActiveEmail(lang, code, user)) {
    LogCodeFailure("InnerSendActiveEmail err:" + e.message());
    return Error::Key("ServerError");
  }
  return {};
}

Error ActivateWithCode(const std::string& email, const std::string& code, User& out) {
  out = User{};
  User user;
  if (UserOfEmail(email, user) || user.ID == 0) {
    LogCodeFailure("ActiveEmail:" + email + " ErrRecordNotFound");
    return Error::Key("EmailNotExist");
  }
  std::vector<PassportEmailActive> rows = CodeRows<PassportEmailActive>(*GlobalDB, email);
  const PassportEmailActive* row = MatchingCode(rows, code, kActivationGuesses, email);
  if (row == nullptr) {
    LogCodeFailure("ActiveEmail ErrRecordNotFound");
    CountWrongCode<PassportEmailActive>(email);
    return Error::Key("LinkInvalid");
  }
  if (Now() - row->CreatedAt > kEmailCodeLifetime) return Error::Key("LinkExpired");
  const std::uint64_t used = row->ID;
  const std::uint64_t user_id = user.ID;
  // The transaction body can return only an orm::Error, so the answer meant for the user leaves
  // through this variable. It has to be tested before e, which is set in that case too.
  Error refused;
  orm::Error e = dao::WriteTransaction(
      {dao::GetTableNameByStruct<User>(), dao::GetTableNameByStruct<PassportEmailActive>()},
      [&](orm::Session& s) -> orm::Error {
        std::int64_t deleted = 0;
        if (orm::Error del = s.Model<PassportEmailActive>().Where("id = ?", used).Delete(&deleted)) return del;
        // Another request has already used the row; returning here keeps the status update below
        // from running.
        if (deleted != 1) {
          refused = Error::Key("LinkInvalid");
          return orm::Error::Invalid("code used meanwhile");
        }
        return s.Model<User>().Where("id = ?", user_id).Update({{"status", 1}});
      });
  if (refused) return refused;
  if (e) {
    LogCodeFailure("ActiveEmail update failed:" + e.message(), {{"user_id", user_id}});
    return Error::Key("ServerError");
  }
  // The user was read before the transaction, so the copy handed out needs the new status set by
  // hand.
  user.Status = 1;
  out = user;
  return {};
}

Error SendRecoveryMail(std::string_view lang, const std::string& email, std::string_view client) {
  if (email.empty()) {
    LogCodeFailure("ActiveEmail param_error");
    return Error::Key("ParamError");
  }
  if (Error refused = SpendMail(kCodesPerClient, client, "WaitOneMinute")) return refused;
  User user;
  if (UserOfEmail(email, user) || user.ID == 0 || user.Email.empty()) return Error::Key("EmailNotExist");
  std::vector<PassportEmailFindPassword> rows = CodeRows<PassportEmailFindPassword>(*GlobalDB, email);
  const std::int64_t now = Now();
  // The age of the newest row decides, and the address budget is spent only after this test.
  // CodeBlockLifted has no effect on recovery.
  if (!rows.empty() && now - rows.front().CreatedAt < kRecoveryCodeBlock) return Error::Key("WaitOneMinute");
  if (Error refused = SpendMail(kCodesPerAddress, email, "WaitOneMinute")) return refused;
  const std::string code = NewCode();
  PassportEmailFindPassword row;
  row.Email = email;
  row.VerifyCode = code;
  row.UserID = static_cast<decltype(row.UserID)>(user.ID);
  row.CreatedAt = now;
  // Old codes are deleted and the new one inserted in one transaction, so a new request replaces
  // the earlier codes of the address.
  orm::Error e = dao::WriteTransaction({dao::GetTableNameByStruct<PassportEmailFindPassword>()},
                                       [&](orm::Session& s) -> orm::Error {
                                         if (orm::Error del = s.Model<PassportEmailFindPassword>()
                                                                  .Where("email = ?", email)
                                                                  .Delete())
                                           return del;
                                         return s.Insert(row);
                                       });
  if (e) {
    LogCodeFailure("findPasswordEmailDao.Insert err:" + e.message(), {{"email", email}});
    return Error::Key("ServerError");
  }
  if (Error sent = InnerSendFindPasswordEmail(lang, code, user)) {
    LogCodeFailure("a.innerSendFindPasswordEmail err:" + sent.message());
    return Error::Key("SendMailFailed");
  }
  return {};
}

Error ResetPasswordWithCode(const std::string& email, const std::string& password, const std::string& code) {
  User user;
  if (UserOfEmail(email, user) || user.ID == 0) {
    LogCodeFailure("Users email " + email + " ErrRecordNotFound");
    return Error::Key("EmailNotExist");
  }
  std::vector<PassportEmailFindPassword> rows = CodeRows<PassportEmailFindPassword>(*GlobalDB, email);
  // With no code on record the request ends here, before MatchingCode would spend a guess.
  if (rows.empty()) {
    LogCodeFailure("EmailFindPassword email " + email + " ErrRecordNotFound");
    return Error::Key("VerifyCodeError");
  }
  // Only the newest code counts.
  rows.resize(1);
  const PassportEmailFindPassword* row = MatchingCode(rows, code, kRecoveryGuesses, email);
  if (row == nullptr) {
    CountWrongCode<PassportEmailFindPassword>(email);
    return Error::Key("VerifyCodeError");
  }
  if (Now() - row->CreatedAt > kRecoveryCodeLifetime) return Error::Key("VerifyCodeExpired");
  std::string hash;
  // Hashing comes before the transaction, so a failure leaves the code row unused and the write
  // does not wait for the hash.
  if (Error e = GeneratePassword(password, hash)) {
    LogCodeFailure("service.ChangePassword err:" + e.message());
    return Error::Key("ServerError");
  }
  orm::Map columns{{std::string(User::Col::Password), hash}};
  // The map is extended before the update, so whatever is added is written by the same statement
  // as the hash.
  AddSessionEnd(columns, user.LogoutAt);
  const std::uint64_t used = row->ID;
  Error refused;
  orm::Error e = dao::WriteTransaction(
      {dao::GetTableNameByStruct<User>(), dao::GetTableNameByStruct<PassportEmailFindPassword>()},
      [&](orm::Session& s) -> orm::Error {
        std::int64_t deleted = 0;
        // The matched row is deleted by id first because its count must be exactly 1; a delete by
        // address could report 3 for three rows and prove nothing about this code.
        if (orm::Error del = s.Model<PassportEmailFindPassword>().Where("id = ?", used).Delete(&deleted)) return del;
        if (deleted != 1) {
          refused = Error::Key("VerifyCodeError");
          return orm::Error::Invalid("code used meanwhile");
        }
        // Removes the address's remaining codes, so that no older one outlives the password
        // change.
        if (orm::Error del = s.Model<PassportEmailFindPassword>().Where("email = ?", email).Delete()) return del;
        return s.Model<User>().Where("id = ?", user.ID).Update(columns);
      });
  if (refused) return refused;
  if (e) {
    LogCodeFailure("service.ChangePassword err:" + e.message());
    return Error::Key("ServerError");
  }
  // Reached only after the transaction succeeded; each failure above returns without an
  // announcement.
  AnnounceUserChange(user.ID);
  return {};
}

}  // namespace morvane::service
