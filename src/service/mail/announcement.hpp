#pragma once

// Announcements of the administrators, listed page by page and presented with
// readable times.

#include <cstdint>
#include <string>
#include <vector>

#include "records/response/account.hpp"
#include "records/system.hpp"
#include "service/error.hpp"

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

// The record with its expiry, creation and change times as text ("" for a
// stamp below 1000).
response::AnnouncementResponse FormatAnnouncement(const model::MainAnnouncement& announcement);

}  // namespace morvane::service
