#pragma once

// Access to the system tables: activities, announcements, scheduled jobs and
// their logs, file attachments, the mail queue, the notification scheme with
// its message templates, and the record of API operations. Only the templates
// of an event are cached.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/log.hpp"
#include "records/system.hpp"

namespace morvane::dao {

class MainActivityDao : public BaseDao<model::MainActivity> {
 public:
  // A page of the prepared query (column else id, direction else desc); an
  // empty page or a failure is logged "get main_activity failed".
  orm::Error GetsByFilter(orm::From<model::MainActivity> query, std::int64_t limit, std::int64_t offset,
                          const std::string& direction, const std::string& column,
                          std::vector<model::MainActivity>& out) const;
  orm::Error Insert(model::MainActivity& r) const { return InsertNoCache(r); }

  // A form of rows: their module and catalog, and the beginnings of their
  // title and description, all compared byte for byte (letter case counts).
  struct Form {
    std::string module, catalog, title_prefix, description_prefix;
  };
  // Deletes, in one statement, the rows of any of the forms that belong to
  // the project (project 0: to any project). No form deletes nothing.
  orm::Error DeleteByForms(const std::vector<Form>& forms, std::uint64_t project_id,
                           std::int64_t* rows = nullptr) const;
};

class MainAnnouncementDao : public BaseDao<model::MainAnnouncement> {
 public:
  // The announcements matching the filter (column else id, direction else asc).
  orm::Error GetsByFilter(const model::MainAnnouncement& filter, std::int64_t limit, std::int64_t offset,
                          const std::string& column, const std::string& direction,
                          std::vector<model::MainAnnouncement>& out) const;
  std::int64_t GetCountByFilter(const model::MainAnnouncement& filter) const { return CountMatch(filter); }
  // Status 0 adds no condition.
  orm::Error GetsByStatus(std::uint32_t status, std::vector<model::MainAnnouncement>& out) const;
  orm::Error Insert(model::MainAnnouncement& r) const { return InsertNoCache(r); }
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& v, std::int64_t* rows = nullptr) const {
    return UpdateByMapNoCache(id, v, rows);
  }
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const { return DeleteNoCache(id, rows); }
};

class MainAutorunDao : public BaseDao<model::MainAutorun> {
 public:
  using BaseDao::Get;
  // The jobs matching the filter's non-zero fields.
  orm::Error GetsByWhere(const model::MainAutorun& filter, std::vector<model::MainAutorun>& out) const {
    return Q().Match(filter).Find(out);
  }
  orm::Error Insert(model::MainAutorun& r) const { return InsertNoCache(r); }
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& v, std::int64_t* rows = nullptr) const {
    return UpdateByMapNoCache(id, v, rows);
  }
};

class MainAutorunLogDao : public BaseDao<model::MainAutorunLog> {
 public:
  orm::Error DeleteByAutorunIdArr(const std::vector<std::uint64_t>& ids, std::int64_t* rows = nullptr) const;
};

class MainFileAttachmentDao : public BaseDao<model::MainFileAttachment> {
 public:
  using BaseDao::Get;
  orm::Error GetByUUID(const std::string& uuid, model::MainFileAttachment& out) const;
  // An empty list sends the statement too and finds nothing.
  orm::Error GetsByIdArr(const std::vector<std::uint64_t>& ids, std::vector<model::MainFileAttachment>& out) const {
    return Q().Where("id IN (?)", orm::In(ids)).Find(out);
  }
  orm::Error GetsByIssueIdArr(const std::vector<std::uint64_t>& issue_ids,
                              std::vector<model::MainFileAttachment>& out) const {
    return Q().Where("issue_id IN ?", orm::In(issue_ids)).Find(out);
  }
  orm::Error GetsByProjectAndModule(std::uint64_t project_id, const std::string& module,
                                    std::vector<model::MainFileAttachment>& out) const;
  orm::Error Insert(model::MainFileAttachment& r) const { return InsertNoCache(r); }
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const;
  // 0 rows and the not-found error when the attachment does not exist.
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const;
};

class MainMailQueueDao : public BaseDao<model::MainMailQueue> {
 public:
  // The mail with the id; the zero record and no error when absent.
  orm::Error Get(std::uint64_t id, model::MainMailQueue& out) const;
  orm::Error Insert(model::MainMailQueue& r) const { return InsertNoCache(r); }
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& v, std::int64_t* rows = nullptr) const {
    return UpdateByMapNoCache(id, v, rows);
  }
  // The map's columns on the mail with the id and the sequence text: a mail
  // that was cleared meanwhile (its id then given to a new one) stays as it is.
  orm::Error UpdateBySeq(std::uint64_t id, const std::string& seq, const orm::Map& v) const {
    return Q().Where("id = ?", id).Where("seq = ?", seq).Update(v);
  }
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const { return DeleteNoCache(id, rows); }
  // Deletes every mail whose status is "error".
  orm::Error ClearError() const { return Q().Where("status = ?", "error").Delete(nullptr); }
  // Empties the queue in one statement; ids start again at 1.
  orm::Error Truncate() const { return DB->Exec("TRUNCATE TABLE " + SqlTable()); }
  // The mails matching the filter (column else id, direction else asc).
  orm::Error GetsByFilter(std::int64_t limit, std::int64_t offset, const std::string& column,
                          const std::string& direction, const model::MainMailQueue& filter,
                          std::vector<model::MainMailQueue>& out) const;
  std::int64_t GetCountByFilter(const model::MainMailQueue& filter) const { return CountMatch(filter); }
};

class MainNotifySchemeDataDao : public BaseDao<model::MainNotifySchemeData> {
 public:
  orm::Error Gets(std::vector<model::MainNotifySchemeData>& out) const;
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& v, std::int64_t* rows = nullptr) const {
    return UpdateByMapNoCache(id, v, rows);
  }
  orm::Error GetRowByWhere(const model::MainNotifySchemeData& filter, model::MainNotifySchemeData& out) const {
    return FirstMatch(filter, out);
  }
};

class MainNotifySchemeDataTplDao : public BaseDao<model::MainNotifySchemeDataTpl> {
 public:
  // The templates of an event; cached under
  // "main_notify_scheme_data_tpl/GetsByNotifyDataId/<event>", not renewed.
  orm::Error GetsByNotifyDataId(std::uint64_t event_id, std::vector<model::MainNotifySchemeDataTpl>& out) const;
  using BaseDao::UpdateByMap;
  // Any one matching row, read without ordering.
  orm::Error GetRowByWhere(const model::MainNotifySchemeDataTpl& filter, model::MainNotifySchemeDataTpl& out) const;
};

class MiddleApiLogDao : public BaseDao<model::MiddleOperationRecord> {
 public:
  // A page of the prepared query (column else id, direction else desc), each
  // row holding only the columns of the narrow operation view; the query,
  // error message, headers and bodies stay empty.
  orm::Error GetsByFilter(orm::From<model::MiddleOperationRecord> query, std::int64_t limit, std::int64_t offset,
                          const std::string& direction, const std::string& column,
                          std::vector<model::MiddleOperationRecord>& out) const;
};

inline MainActivityDao GetMainActivityDao() { return {}; }
inline MainAnnouncementDao GetMainAnnouncementDao() { return {}; }
inline MainAutorunDao GetMainAutorunDao() { return {}; }
inline MainAutorunLogDao GetMainAutorunLogDao() { return {}; }
inline MainFileAttachmentDao GetMainFileAttachmentDao() { return {}; }
inline MainMailQueueDao GetMainMailQueueDao() { return {}; }
inline MainNotifySchemeDataDao GetMainNotifySchemeDataDao() { return {}; }
inline MainNotifySchemeDataTplDao GetMainNotifySchemeDataTplDao() { return {}; }
inline MiddleApiLogDao GetMiddleApiLogDao() { return {}; }

}  // namespace morvane::dao
