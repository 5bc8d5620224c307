#pragma once

// Announcements of the administrators, listed page by page and presented with
// readable times.

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "records/response/account.hpp"
#include "records/system.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// A page of announcements of the status (0: every status): `page_size` rows
// from page_size × (page − 1), ordered by the column `sort` (else id) in the
// direction `order` (else asc). The total counts the status's announcements.
struct Announcements {
  std::vector<response::AnnouncementResponse> list;
  std::int64_t total = 0;
};
Error GetAnnouncements(std::int64_t page, std::int64_t page_size, const std::string& order, const std::string& sort,
                       std::uint32_t status, Announcements& out);

// The announcements of the status (0: all), in table order, presented.
std::vector<response::AnnouncementResponse> GetAnnouncementsByStatus(std::uint32_t status);

// The expiry stamp of an "expired_time" text (year-month-day
// hours:minutes:seconds in the zone of the setting "date_timezone"); nothing
// for a text that does not read, an empty one included, or a moment before
// 1970 or past what the column holds.
std::optional<std::int64_t> AnnouncementExpiry(std::string_view text);

// Stores a new announcement (flag 1); `out` is the stored record.
Error PublishAnnouncement(const std::string& content, std::uint32_t status, std::int64_t expired_at,
                          model::MainAnnouncement& out);
// The posted changes of an announcement.
struct AnnouncementChange {
  std::optional<std::string> content;
  std::optional<std::uint32_t> status;
  std::optional<std::int64_t> expired_at;
};
// Writes the changes, flag 1 and the update stamp to the announcement.
Error UpdateAnnouncement(std::uint64_t id, const AnnouncementChange& change);
Error DeleteAnnouncement(std::uint64_t id);

// The record with its expiry, creation and change times as text ("" for a
// stamp below 1000).
response::AnnouncementResponse FormatAnnouncement(const model::MainAnnouncement& announcement);

}  // namespace morvane::service
