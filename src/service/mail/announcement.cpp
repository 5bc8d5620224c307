#include "service/mail/announcement.hpp"

#include "dao/system_dao.hpp"
#include "service/setting.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {

namespace {

std::string StampText(std::int64_t stamp, const std::string& format) {
  return stamp < 1000 ? std::string() : utils::GetFormatDateTime(stamp, format);
}

}  // namespace

Error GetAnnouncements(std::int64_t page, std::int64_t page_size, const std::string& order, const std::string& sort,
                       std::uint32_t status, Announcements& out) {
  out = {};
  model::MainAnnouncement filter;
  filter.Status = static_cast<decltype(filter.Status)>(status);
  const std::int64_t offset = page > 1 && page_size > 0 ? page_size * (page - 1) : 0;
  const auto announcements = dao::GetMainAnnouncementDao();
  std::vector<model::MainAnnouncement> rows;
  orm::Error e = announcements.GetsByFilter(filter, page_size, offset, sort, order, rows);
  if (e) rows.clear();
  for (const auto& a : rows) out.list.push_back(FormatAnnouncement(a));
  out.total = announcements.GetCountByFilter(filter);
  return e;
}

response::AnnouncementResponse FormatAnnouncement(const model::MainAnnouncement& announcement) {
  response::AnnouncementResponse out;
  static_cast<model::MainAnnouncement&>(out) = announcement;
  const std::string format = Setting("datetime_format");
  out.ExpiredTimeText = StampText(static_cast<std::int64_t>(announcement.ExpiredAt), format);
  out.CreateTimeText = StampText(announcement.CreatedAt, format);
  out.UpdateTimeText = StampText(announcement.UpdatedAt, format);
  return out;
}

}  // namespace morvane::service
