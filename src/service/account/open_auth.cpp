/*
 * Grants open-API tokens and ends them again. IssueAccessToken runs its checks in a fixed order,
 * stops at the first refusal, and only then lets GetAccessToken sign a token for the built-in API
 * user. Grant and end meet in that user's LogoutAt: GetAccessToken derives NotBefore from it, and
 * EndOpenApiTokens hands it to AddSessionEnd to build the update. EndsOpenApiTokens only decides
 * whether a setting change calls for that end; carrying it out is left to the caller.
 */
#include "service/account/open_auth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>

#include "dao/row_lock.hpp"
#include "dao/user.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/query.hpp"
#include "service/shared/clock.hpp"
#include "service/account/jwt.hpp"
#include "service/account/user_session.hpp"
#include "service/shared/change_feed.hpp"
#include "service/shared/setting.hpp"

namespace morvane::service {
namespace {

// The current value of an open-API setting: read from the table, so that a
// change takes effect without a restart; the map's copy when the table
// cannot be read.
std::string CurrentSetting(std::string_view key) {
  std::string value;
  // A true result from FetchSettingValue is an error, so this is the fallback branch.
  if (FetchSettingValue(key, value)) return Setting(key);
  return value;
}

}  // namespace

bool SecretEqual(std::string_view a, std::string_view b) {
  unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
  unsigned int na = 0, nb = 0;
  EVP_Digest(a.data(), a.size(), da, &na, EVP_sha256(), nullptr);
  EVP_Digest(b.data(), b.size(), db, &nb, EVP_sha256(), nullptr);
  // Both digests are 32 bytes long, so texts of different length can still be compared over the
  // same number of bytes.
  return na == nb && CRYPTO_memcmp(da, db, na) == 0 && a.size() == b.size();
}

Error GetAccessToken(std::string& token, std::int64_t& expires_at) {
  token.clear();
  expires_at = 0;
  model::User api;
  if (orm::Error err = dao::GetUserMainDao().GetFromUsername(std::string(kApiUsername), api);
      err && !err.IsNotFound()) {
    LogError("dao.GetUserMainDao().GetFromUsername api err:" + err.message());
    return Error(err.message());
  }
  // A missing user passes the error test above, as IsNotFound is let through, and is caught here
  // by its zero ID.
  if (api.ID == 0) {
    LogError("api not found");
    return Error("api not found");
  }
  JWT signer = JWT::FromConfig();
  std::int64_t now = Now();
  CustomClaims claims = signer.NewClaims(now);
  // Issued after the grant's last end, also one made in that very second.
  claims.NotBefore = NextSessionSecond(api.LogoutAt) - kNotBeforeLeeway;
  // The claims carry neither the app key nor the secret: a token is readable by whoever holds it.
  claims.UUID = api.Openid;
  claims.ID = api.ID;
  claims.Username = std::string(kApiUsername);
  claims.NickName = api.DisplayName;
  if (signer.CreateNewToken(claims, token)) return Error("tokenMaker.SignedString failed");
  expires_at = claims.ExpiresAt;
  return {};
}

bool CheckApiIPAllow(std::string_view address) {
  std::string list;
  for (char c : Setting("api_whitelist_ip"))
    if (!std::isspace(static_cast<unsigned char>(c))) list += c;
  // The blanks are already gone, so a list of nothing but spaces also counts as empty and allows
  // everyone.
  if (list.empty()) return true;
  std::string_view rest = list;
  while (true) {
    size_t comma = rest.find(',');
    // For the last item comma is npos, and substr then takes the whole rest. The list "a, b" is
    // thus tested as "a" and then "b".
    if (rest.substr(0, comma) == address) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  LogError("IP:" + std::string(address) + "  No Access");
  return false;
}

bool EndsOpenApiTokens(std::string_view key, std::string_view before, std::string_view after) {
  // Going from "1" to "0" ends the tokens, going from "0" to "1" does not. A changed "app_key"
  // ends none.
  if (key == "enable_api") return before == "1" && after != "1";
  if (key == "app_secret") return before != after;
  return false;
}

orm::Error EndOpenApiTokens(orm::Session& s) {
  std::vector<model::User> rows;
  // The user is read through the locking call because the new session end is worked out from its
  // LogoutAt. No such user means no tokens to end, which is a success.
  if (orm::Error e = dao::LockUsersByName(s, std::string(kApiUsername), rows)) return e;
  if (rows.empty()) return {};
  const model::User& api = rows.front();
  orm::Map columns;
  AddSessionEnd(columns, api.LogoutAt);
  if (orm::Error e = s.Model<model::User>().Where("id = ?", api.ID).Update(columns)) return e;
  // Published through the same session as the update, so the notice belongs to the caller's
  // transaction too.
  return PublishChange(s, kTopicUser, std::to_string(api.ID));
}

AccessTokenResult IssueAccessToken(std::string_view app_key, std::string_view app_secret, std::string_view address) {
  AccessTokenResult out;
  if (app_key.empty() || app_secret.empty()) {
    out.refusal = "OpenAuth.AppKeyOrSecretEmpty";
    return out;
  }
  if (CurrentSetting("enable_api") != "1") {
    out.refusal = "OpenAuth.SettingEnableApiEmpty";
    return out;
  }
  if (!CheckApiIPAllow(address)) {
    out.refusal = "BanIPAccess";
    return out;
  }
  std::string key = CurrentSetting("app_key");
  std::string secret = CurrentSetting("app_secret");
  if (key.empty() || secret.empty()) {
    out.refusal = "OpenAuth.SettingAppKeyOrSecretEmpty";
    return out;
  }
  // Both compared, whatever the first gives, so the time tells nothing.
  bool key_ok = SecretEqual(app_key, key);
  bool secret_ok = SecretEqual(app_secret, secret);
  // One refusal serves both cases, so the answer does not say whether the key or the secret was
  // wrong.
  if (!key_ok || !secret_ok) {
    out.refusal = "OpenAuth.AppKeyOrSecretError";
    return out;
  }
  if (Error err = GetAccessToken(out.token, out.expires_at)) {
    out.refusal = "OpenAuth.GetAccessTokenErr";
    out.detail = err.message();
  }
  return out;
}

}  // namespace morvane::service
