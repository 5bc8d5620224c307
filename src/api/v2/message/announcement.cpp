// announcementApi. Every signed-in user reads the announcements; the writes
// pass the global check of their routes. An expiry is a date and time that
// reads, or the request is refused.

#include "api/v2/message/announcement.hpp"

#include "records/request/admin.hpp"
#include "records/response/account.hpp"
#include "records/system.hpp"
#include "service/mail/announcement.hpp"

namespace morvane::api {
namespace {

// A posted number, or its decimal text.
std::optional<std::uint64_t> Number(const boost::json::value& value) {
  // A number held as unsigned or as non-negative signed is taken as it is. A negative number, a
  // fraction, a boolean or null falls through every test and gives nullopt.
  if (value.is_uint64()) return value.as_uint64();
  if (value.is_int64() && value.as_int64() >= 0) return static_cast<std::uint64_t>(value.as_int64());
  // ParseId answers 0 for text that is no number as well, so "0" is matched by itself; otherwise a
  // real zero could not be told from unreadable text.
  if (value.is_string() && value.as_string() == "0") return 0;
  if (value.is_string() && ParseId(value.as_string()) != 0) return ParseId(value.as_string());
  return std::nullopt;
}

// A status that is no number is looked up as 0. An empty result is answered as null, not as an
// empty array.
Answer GetsByStatus(web::Context& c) {
  std::vector<response::AnnouncementResponse> list =
      service::GetAnnouncementsByStatus(static_cast<std::uint32_t>(ParseId(c.Param("status"))));
  if (list.empty()) return OkWithValue(nullptr);
  return OkWith(std::move(list));
}

Answer ListPage(web::Context& c) {
  auto query = Bind<model::request::AnnouncementQuery>(c, {From::kEngine, OnBadInput::kKeep});
  if (!query) return query.answer();
  service::Announcements page;
  if (utils::Error err = service::GetAnnouncements(query->Page, query->PageSize, query->Order, query->Sort,
                                                   static_cast<std::uint32_t>(query->Status), page))
    return Failed(err, Cause::kHidden);
  response::AnnouncementsResponse out;
  // List stays unset when the page holds no rows. The total is still answered, so a page past the
  // end can be told from having no announcements.
  if (!page.list.empty()) out.List = std::move(page.list);
  out.Total = page.total;
  out.Page = query->Page;
  out.PerPage = PageSizeOf(query->PageSize);
  return OkWith(std::move(out));
}

Answer Create(web::Context& c) {
  auto form = Bind<model::request::AnnouncementForm>(c);
  if (!form) return form.answer();
  // The expiry is read before anything is stored, so a refused one leaves no announcement behind.
  std::optional<std::int64_t> expired_at = service::AnnouncementExpiry(form->ExpiredTime);
  if (!expired_at) return ParamError("expired_time");
  model::MainAnnouncement stored;
  if (utils::Error err = service::PublishAnnouncement(form->Content, static_cast<std::uint32_t>(form->Status),
                                                      *expired_at, stored)) {
    return Failed(err, Cause::kInMessage);
  }
  return OkWith(std::move(stored));
}

// Only posted fields are set in the change, and the answer repeats what was written, not the whole
// record. Posting just a status of "2" answers status 2 and flag 1.
Answer Patch(web::Context& c) {
  auto announcement = Load<model::MainAnnouncement>(c, PathId(c));
  if (!announcement) return announcement.answer();
  auto posted = Changes<model::request::AnnouncementForm>(c);
  if (!posted) return posted.answer();
  service::AnnouncementChange change;
  boost::json::object written;
  if (const boost::json::value* content = posted->if_contains("content")) {
    if (!content->is_string() || content->as_string().empty()) return ParamError("content");
    change.content = std::string(content->as_string());
    written["content"] = *content;
  }
  if (const boost::json::value* status = posted->if_contains("status")) {
    // UINT64_MAX stands for a value that does not read, so the one range test below refuses it
    // too: 255 and "0" pass, while 256, -1 and "abc" are refused.
    const std::uint64_t value = Number(*status).value_or(UINT64_MAX);
    if (value > 255) return ParamError("status");
    change.status = static_cast<std::uint32_t>(value);
    written["status"] = value;
  }
  // A change without an expiry keeps the stored one; one that does not read is refused.
  if (const boost::json::value* expired = posted->if_contains("expired_time")) {
    // The expiry must be text; a posted number is refused even if it is a valid timestamp. The
    // parsed stamp is answered as "expired_at", not under the posted name.
    std::optional<std::int64_t> stamp =
        expired->is_string() ? service::AnnouncementExpiry(expired->as_string()) : std::nullopt;
    if (!stamp) return ParamError("expired_time");
    change.expired_at = *stamp;
    written["expired_at"] = *stamp;
  }
  // Set whatever was posted, so a change without any known field still reaches UpdateAnnouncement
  // and answers the flag alone.
  written["flag"] = 1;
  if (utils::Error err = service::UpdateAnnouncement(announcement->ID, change)) {
    return Failed(err, Cause::kInMessage);
  }
  return OkWithValue(std::move(written));
}

Answer Remove(web::Context& c) {
  // Loading first means an id without an announcement is answered here and never reaches the
  // delete.
  auto announcement = Load<model::MainAnnouncement>(c, PathId(c));
  if (!announcement) return announcement.answer();
  if (utils::Error err = service::DeleteAnnouncement(announcement->ID)) return Failed(err);
  return Ok();
}

}  // namespace

std::vector<NamedHandler> AnnouncementHandlers() {
  return {
      {"announcementApi.GetsByStatus", GetsByStatus},
      {"announcementApi.Gets", ListPage},
      {"announcementApi.Publish", Create},
      {"announcementApi.Patch", Patch},
      {"announcementApi.Delete", Remove},
  };
}

}  // namespace morvane::api
