#pragma once

// Access to the user accounts (soft-deleted through is_del; system users are
// never deleted) and to the e-mail activation, password-reset and invitation
// rows. None of these reads is cached in Redis; GetNear is held in this
// process for a moment.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/log.hpp"
#include "records/user.hpp"

namespace morvane::dao {

class UserMainDao : public BaseDao<model::User> {
 public:
  // The present user with the id; the zero record and no error when there is none.
  orm::Error Get(std::uint64_t id, model::User& out) const;
  // Get through the near cache (near_cache.hpp): the signed-in user of a request.
  orm::Error GetNear(std::uint64_t id, model::User& out) const;
  // GetNear without a copy: the cached row itself, shared (null when the read failed).
  orm::Error GetNearShared(std::uint64_t id, std::shared_ptr<const model::User>& out) const;
  // The present user with the user name; an empty name finds nobody.
  orm::Error GetByUsername(const std::string& name, model::User& out) const;
  // The present user matching the text exactly (an empty text included).
  orm::Error GetFromUsername(const std::string& name, model::User& out) const;
  orm::Error GetFromEmail(const std::string& email, model::User& out) const;
  // Every user, deleted ones included.
  orm::Error Gets(std::vector<model::User>& out) const;
  // The present users equal to the filter's non-zero fields, in `order` ("col dir").
  orm::Error GetsByFilterAndOrder(const model::User& filter, const std::string& order,
                                  std::vector<model::User>& out) const;
  // Users, deleted ones included, whose id is in the list.
  orm::Error GetsByUserIDArr(const std::vector<std::uint64_t>& ids, std::vector<model::User>& out) const;
  // Every row of a prepared query of present users, ordered by the checked
  // column (else id) and direction (else desc).
  orm::Error GetsByFilter(orm::From<model::User> query, const std::string& direction, const std::string& column,
                          std::vector<model::User>& out) const;
  // At most `limit` present users under a condition on their columns, in a
  // checked order (an empty column: the database's order).
  orm::Error GetsWhere(const orm::Cond& where, std::int64_t limit, const orm::Sort& ordering,
                       std::vector<model::User>& out) const;
  // The present users whose id is in the list.
  orm::Error GetBatchFromID(const std::vector<std::uint64_t>& ids, std::vector<model::User>& out) const;
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const {
    return UpdateByMapNoCache(id, values, rows);
  }
  // The non-zero fields of the user on the present user with the id.
  orm::Error Update(std::uint64_t id, const model::User& user, std::int64_t* rows = nullptr) const {
    return UpdateByObjNoCache(id, user, rows);
  }
  // Marks deleted the present, non-system users whose id is in the list.
  orm::Error DeleteByIdArr(const std::vector<std::uint64_t>& ids, std::int64_t* rows = nullptr) const;
  // Makes the user present again, deleted or not.
  orm::Error Recover(std::uint64_t id, std::int64_t* rows = nullptr) const;

 private:
  orm::Error FindOne(orm::From<model::User> q, model::User& out) const;
};

class UserEmailActiveDao : public BaseDao<model::PassportEmailActive> {
 public:
  // The newest activation row of the address.
  orm::Error GetByEmail(const std::string& email, model::PassportEmailActive& out) const;
  orm::Error GetByEmailVerifyCode(const std::string& email, const std::string& code,
                                  model::PassportEmailActive& out) const;
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const {
    return UpdateByMapNoCache(id, values, rows);
  }
};

class UserEmailFindPasswordDao : public BaseDao<model::PassportEmailFindPassword> {
 public:
  orm::Error GetByEmail(const std::string& email, model::PassportEmailFindPassword& out) const;
  // Deletes every reset row of the address (an empty address is refused).
  orm::Error Delete(const std::string& email, std::int64_t* rows = nullptr) const;
};

class UserInviteDao : public BaseDao<model::PassportInvite> {
 public:
  orm::Error GetByEmail(const std::string& email, model::PassportInvite& out) const;
  orm::Error GetByToken(const std::string& token, model::PassportInvite& out) const;
  // Writes every column to the row with the invitation's id, or inserts it
  // (with that id, or a new one for id 0) when there is no such row.
  orm::Error Update(model::PassportInvite& invite) const;
};

// One more wrong guess of the address's code on Row's table (one of the
// e-mail code tables).
template <class Row>
orm::Error CountWrongCode(const std::string& email) {
  return GlobalDB->Exec("UPDATE " + orm::Quote(Row::Meta().table) +
                            " SET `failed_guesses` = `failed_guesses` + 1 WHERE `email` = ?",
                        {email});
}

inline UserMainDao GetUserMainDao() { return {}; }
inline UserEmailActiveDao GetUserEmailActiveDao() { return {}; }
inline UserEmailFindPasswordDao GetUserEmailFindPasswordDao() { return {}; }
inline UserInviteDao GetUserInviteDao() { return {}; }

}  // namespace morvane::dao
