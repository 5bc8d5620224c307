/*
 * Reads, stores and presents announcements through their table's data access object. The listing
 * functions pass each row through FormatAnnouncement, which adds the time texts, and drop the rows
 * when the read fails. AnnouncementExpiry turns a posted text into the stamp that publishing and
 * updating take, so it has to run before them.
 */
#include "service/mail/announcement.hpp"

#include <cstdint>

#include "dao/system_dao.hpp"
#include "model/paginator/paginator.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {

namespace {

// A stamp of 999 gives an empty text and one of 1000 a formatted time, so an unset 0 shows no
// date.
std::string StampText(std::int64_t stamp, const std::string& format) {
  return stamp < 1000 ? std::string() : utils::GetFormatDateTime(stamp, format);
}

}  // namespace

Error GetAnnouncements(std::int64_t page, std::int64_t page_size, const std::string& order, const std::string& sort,
                       std::uint32_t status, Announcements& out) {
  out = {};
  model::MainAnnouncement filter;
  filter.Status = static_cast<decltype(filter.Status)>(status);
  // The size is capped before the offset is computed, so that both use the same size and pages
  // neither overlap nor leave gaps.
  page_size = paginator::CappedPageSize(page_size);
  const std::int64_t offset = paginator::PageOffset(page, page_size);
  const auto announcements = dao::GetMainAnnouncementDao();
  std::vector<model::MainAnnouncement> rows;
  orm::Error e = announcements.GetsByFilter(filter, page_size, offset, sort, order, rows);
  // After a failed read the list stays empty, the total is still asked for, and the read's error
  // is what the caller gets.
  if (e) rows.clear();
  for (const auto& a : rows) out.list.push_back(FormatAnnouncement(a));
  out.total = announcements.GetCountByFilter(filter);
  return e;
}

std::vector<response::AnnouncementResponse> GetAnnouncementsByStatus(std::uint32_t status) {
  std::vector<model::MainAnnouncement> rows;
  if (dao::GetMainAnnouncementDao().GetsByStatus(status, rows)) rows.clear();
  std::vector<response::AnnouncementResponse> out;
  for (const auto& a : rows) out.push_back(FormatAnnouncement(a));
  return out;
}

std::optional<std::int64_t> AnnouncementExpiry(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::optional<std::int64_t> stamp = utils::ParseDateTime(text, "YmdHis");
  // 4294967295 is the last stamp accepted; 4294967296 gives nothing.
  if (!stamp || *stamp < 0 || *stamp > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
  return stamp;
}

Error PublishAnnouncement(const std::string& content, std::uint32_t status, std::int64_t expired_at,
                          model::MainAnnouncement& out) {
  out = model::MainAnnouncement{};
  out.Content = content;
  out.Status = static_cast<decltype(out.Status)>(status);
  out.Flag = 1;
  out.ExpiredAt = static_cast<decltype(out.ExpiredAt)>(expired_at);
  return dao::GetMainAnnouncementDao().Insert(out);
}

Error UpdateAnnouncement(std::uint64_t id, const AnnouncementChange& change) {
  if (id == 0) return Error::Key("ParamError");
  // The flag is written whatever else was posted, so the map is never empty; an absent change
  // keeps its stored value.
  orm::Map values{{"flag", 1}};
  if (change.content) values["content"] = *change.content;
  if (change.status) values["status"] = *change.status;
  if (change.expired_at) values["expired_at"] = *change.expired_at;
  return dao::GetMainAnnouncementDao().UpdateByMap(id, values);
}

Error DeleteAnnouncement(std::uint64_t id) {
  if (id == 0) return Error::Key("ParamError");
  return dao::GetMainAnnouncementDao().Delete(id);
}

response::AnnouncementResponse FormatAnnouncement(const model::MainAnnouncement& announcement) {
  response::AnnouncementResponse out;
  // Assigning through the base class copies the record's own columns and leaves the response's
  // text members to be filled below.
  static_cast<model::MainAnnouncement&>(out) = announcement;
  const std::string format = Setting("datetime_format");
  out.ExpiredTimeText = StampText(static_cast<std::int64_t>(announcement.ExpiredAt), format);
  out.CreateTimeText = StampText(announcement.CreatedAt, format);
  out.UpdateTimeText = StampText(announcement.UpdatedAt, format);
  return out;
}

}  // namespace morvane::service
