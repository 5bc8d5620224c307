/*
 * Reads and writes user accounts and the e-mail activation, password-reset and invitation rows.
 * User lookups go through FindOne, where a missing user is an empty record without an error, while
 * lookups by e-mail or token report not-found. Q() sees present users only, so methods that must
 * reach deleted ones call Unscoped first. The two near reads share one in-process cache that is
 * filled through Get.
 */
#include "dao/user.hpp"

#include "dao/near_cache.hpp"

namespace morvane::dao {

using model::PassportEmailActive;
using model::PassportEmailFindPassword;
using model::PassportInvite;
using model::User;

namespace {

// The first row of a lookup by a text; an empty text finds no row.
template <class T>
orm::Error FirstByText(orm::Session& db, const char* condition, const std::string& text, T& out,
                       const char* order = nullptr) {
  // The reset comes before the text is read, so text must not refer to a field of out.
  out = T{};
  if (text.empty()) return orm::Error::NotFound();
  orm::From<T> q(db);
  q.Where(condition, text);
  if (order) q.Order(order);
  orm::Error e = order ? q.Take(out) : q.First(out);
  if (e) out = T{};
  return e;
}

}  // namespace

orm::Error UserMainDao::FindOne(orm::From<User> q, User& out) const {
  out = User{};
  orm::Error e = q.FindOne(out);
  // A failed read may have filled some fields; resetting again means callers see either a whole
  // row or an empty user.
  if (e) out = User{};
  return e;
}

orm::Error UserMainDao::Get(std::uint64_t id, User& out) const { return FindOne(Q().Where("id = ?", id), out); }

namespace {

NearCache<std::uint64_t, User>& NearUsers() {
  // Static, because the accessors return a new dao object at each call and the cache has to
  // outlive them. GetNear and GetNearShared use the same instance, so a row loaded by one serves
  // the other.
  static NearCache<std::uint64_t, User> users({User::Meta().table});
  return users;
}

}  // namespace

orm::Error UserMainDao::GetNear(std::uint64_t id, User& out) const {
  return NearUsers().Get(id, out, [&](User& o) { return Get(id, o); });
}

orm::Error UserMainDao::GetNearShared(std::uint64_t id, std::shared_ptr<const User>& out) const {
  return NearUsers().GetShared(id, out, [&](User& o) { return Get(id, o); });
}

orm::Error UserMainDao::GetByUsername(const std::string& name, User& out) const {
  // Without this check an empty name would be sent as a condition and could match a row whose user
  // name is empty, as GetFromUsername allows.
  if (name.empty()) {
    out = User{};
    return {};
  }
  return FindOne(Q().Where("username = ?", name), out);
}

orm::Error UserMainDao::GetFromUsername(const std::string& name, User& out) const {
  return FindOne(Q().Where("username = ?", name), out);
}

orm::Error UserMainDao::GetFromEmail(const std::string& email, User& out) const {
  return FindOne(Q().Where("email = ?", email), out);
}

orm::Error UserMainDao::Gets(std::vector<User>& out) const { return Q().Unscoped().Find(out); }

orm::Error UserMainDao::GetsByFilterAndOrder(const User& filter, const std::string& order,
                                             std::vector<User>& out) const {
  auto q = Q();
  q.Match(filter);
  // An order text that ParseSort does not accept is no error: the rows then come in the database's
  // own order.
  if (auto sorts = orm::ParseSort(User::Meta(), order)) q.OrderBy(*sorts);
  return q.Find(out);
}

orm::Error UserMainDao::GetsByUserIDArr(const std::vector<std::uint64_t>& ids, std::vector<User>& out) const {
  orm::Error e = Q().Unscoped().Where("id IN ?", orm::In(ids)).Find(out);
  if (e) LogQueryFailed(tableName, e);
  return e;
}

orm::Error UserMainDao::GetsByFilter(orm::From<User> query, const std::string& direction, const std::string& column,
                                     std::vector<User>& out) const {
  query.OrderBy(orm::CheckSort(User::Meta(), column, direction));
  return query.Find(out);
}

orm::Error UserMainDao::GetsWhere(const orm::Cond& where, std::int64_t limit, const orm::Sort& ordering,
                                  std::vector<User>& out) const {
  auto q = Q();
  q.Where(where).Limit(limit);
  if (!ordering.column.empty()) q.OrderBy(ordering);
  return q.Find(out);
}

orm::Error UserMainDao::GetBatchFromID(const std::vector<std::uint64_t>& ids, std::vector<User>& out) const {
  return Q().Where("id IN (?)", orm::In(ids)).Find(out);
}

orm::Error UserMainDao::DeleteByIdArr(const std::vector<std::uint64_t>& ids, std::int64_t* rows) const {
  std::int64_t n = 0;
  // The is_system condition is part of the statement, so system users in the list are passed over
  // without an error and the count can be smaller than the list: ids 1, 2 and 3 with 1 a system
  // user give at most 2 rows.
  orm::Error e = Q().Where("id IN ?", orm::In(ids)).Where("is_system=?", 0).Delete(&n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

orm::Error UserMainDao::Recover(std::uint64_t id, std::int64_t* rows) const {
  std::int64_t n = 0;
  // Unscoped is essential here, since the normal query leaves out exactly the deleted rows this is
  // meant to restore.
  orm::Error e = Q().Unscoped().Where("id = ?", id).Update({{"is_del", 0}}, &n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

orm::Error UserEmailActiveDao::GetByEmail(const std::string& email, PassportEmailActive& out) const {
  // Addresses may have several rows; descending id picks the latest, so of rows 7 and 9 the result
  // is 9.
  return FirstByText(*DB, "email = ?", email, out, "id desc");
}

orm::Error UserEmailActiveDao::GetByEmailVerifyCode(const std::string& email, const std::string& code,
                                                    PassportEmailActive& out) const {
  out = PassportEmailActive{};
  if (email.empty() || code.empty()) return orm::Error::NotFound();
  orm::Error e = Q().Where("email = ?", email).Where("verify_code = ?", code).First(out);
  if (e) out = PassportEmailActive{};
  return e;
}

orm::Error UserEmailFindPasswordDao::GetByEmail(const std::string& email, PassportEmailFindPassword& out) const {
  return FirstByText(*DB, "email = ?", email, out, "id desc");
}

orm::Error UserEmailFindPasswordDao::Delete(const std::string& email, std::int64_t* rows) const {
  std::int64_t n = 0;
  auto q = Q();
  // An empty address adds no condition, so its refusal rests on the mapper's Delete rejecting a
  // query without one.
  if (!email.empty()) q.Where("email = ?", email);
  orm::Error e = q.Delete(&n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

orm::Error UserInviteDao::GetByEmail(const std::string& email, PassportInvite& out) const {
  return FirstByText(*DB, "email = ?", email, out);
}

orm::Error UserInviteDao::GetByToken(const std::string& token, PassportInvite& out) const {
  return FirstByText(*DB, "token = ?", token, out);
}

orm::Error UserInviteDao::Update(PassportInvite& invite) const {
  if (invite.ID) {
    // The row is counted first to choose between the two writes. An invitation with id 12 is saved
    // over row 12 if that exists and inserted otherwise; id 0 goes straight to the insert, and a
    // failed count returns before anything is written.
    std::int64_t n = 0;
    if (orm::Error e = Q().Where("id = ?", invite.ID).Count(n)) return e;
    if (n > 0) return DB->Save(invite);
  }
  return DB->Insert(invite);
}

}  // namespace morvane::dao
