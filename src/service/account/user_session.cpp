/*
 * Ends or renews a user's tokens by writing the stored token and the sign-out time to the user's
 * row, then tells the servers through the user topic. EndSessions and UpdateUserColumns share
 * WriteUser, while RestartSessions writes the row itself because it stores a new token instead of
 * an empty one. Each path publishes only after its write has succeeded.
 */
#include "service/account/user_session.hpp"

#include <string>

#include "dao/user.hpp"
#include "global/logger.hpp"
#include "service/shared/change_feed.hpp"

namespace morvane::service {

void AddSessionEnd(orm::Map& columns, std::int64_t logout_at) {
  columns[std::string(model::User::Col::Jwt)] = std::string();
  columns[std::string(model::User::Col::LogoutAt)] = NextSessionSecond(logout_at);
}

void AnnounceUserChange(std::uint64_t user_id) {
  if (Error err = PublishChange(kTopicUser, std::to_string(user_id))) {
    if (auto logger = GlobalLogger) logger->Error("announce user change failed:" + err.message(), {{"user_id", user_id}});
  }
}

namespace {

// One write of the row; when it ends the sessions, with the session end. A
// write that ends sessions or disables the account is told to the servers.
Error WriteUser(std::uint64_t user_id, orm::Map& columns, bool ends_sessions) {
  auto dao = dao::GetUserMainDao();
  if (ends_sessions) {
    model::User user;
    // The row is read first because the new sign-out time is derived from the stored one; a failed
    // read returns before anything is written.
    if (orm::Error err = dao.Get(user_id, user)) return err;
    AddSessionEnd(columns, user.LogoutAt);
  }
  if (orm::Error err = dao.UpdateByMap(user_id, columns)) return err;
  if (ends_sessions || DisablesAccount(columns)) AnnounceUserChange(user_id);
  return {};
}

}  // namespace

bool DisablesAccount(const orm::Map& columns) {
  auto it = columns.find(model::User::Col::Status);
  if (it == columns.end()) return false;
  const auto& v = it->second.v;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 1;
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return *u != 1;
  if (const auto* d = std::get_if<double>(&v)) return *d != 1.0;
  if (const auto* text = std::get_if<std::string>(&v)) return *text != "1";
  if (const auto* view = std::get_if<std::string_view>(&v)) return *view != "1";
  // A status held as any other type counts as disabling, so a notice goes out.
  return true;
}

Error EndSessions(std::uint64_t user_id) {
  orm::Map columns;
  // The map starts empty; WriteUser fills in the two session columns.
  return WriteUser(user_id, columns, true);
}

Error UpdateUserColumns(std::uint64_t user_id, orm::Map columns) {
  return WriteUser(user_id, columns, columns.count(model::User::Col::Password) != 0);
}

Error RestartSessions(const model::User& user, RenewedJwt& out) {
  out = RenewedJwt{};
  // Every token so far was issued by the new sign-out time; the fresh one after it.
  model::User stamped = user;
  stamped.LogoutAt = NextSessionSecond(user.LogoutAt);
  // Signing and parsing come before the write, so a failure in either leaves the row and the old
  // tokens as they were.
  if (Error err = SignJwt(stamped, out.token, out.expires_at)) return err;
  if (Error err = JWT::FromConfig().ParseToken(out.token, out.claims)) return err;
  if (orm::Error err = dao::GetUserMainDao().UpdateByMap(
          user.ID, {{std::string(model::User::Col::Jwt), out.token},
                    {std::string(model::User::Col::LogoutAt), stamped.LogoutAt}}))
    return err;
  AnnounceUserChange(user.ID);
  return {};
}

}  // namespace morvane::service
