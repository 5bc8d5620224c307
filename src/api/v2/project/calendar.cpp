// calendarApi and timelineApi. Both views are of the request's project, and
// each remembers the user's last choices there.

#include "api/v2/project/calendar.hpp"

#include <utility>

#include "records/request/issue.hpp"
#include "records/request/planning.hpp"
#include "records/response/project.hpp"
#include "service/planning/calendar.hpp"
#include "service/planning/timeline.hpp"

namespace morvane::api {
namespace {

// ---------------------------------------------------------------- calendar

Answer GetCalendar(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto query = Bind<model::CalendarQuery>(c, {From::kQuery});
  if (!query) return query.answer();
  // Set after the bind, so a project id sent in the query string cannot replace the one the
  // request was resolved to.
  query->ProjectID = *project;
  service::CalendarLogic logic = service::GetCalendarLogic(CallerOf(c), *project);
  response::CalendarIssues out;
  if (utils::Error err = service::GetCalendar(logic, *query, out)) return err;
  return OkWith(std::move(out));
}

Answer GetCalendarSetting(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  service::CalendarLogic logic = service::GetCalendarLogic(CallerOf(c), *project);
  return OkWith(service::GetCalendarSetting(logic));
}

// Daily meetings and reminders have no place to be kept: the body is checked,
// and the request is refused rather than answered as if something was stored.
Answer AddCalendarEntry(web::Context& c) {
  // Only the failure of the bind is used: a body that does not bind answers with its own error,
  // and one that does is dropped before the refusal below.
  auto in = Bind<model::IssueAdd>(c, {From::kEngine, OnBadInput::kInvalid, false});
  if (!in) return in.answer();
  return Refusal("Calendar.EntryNotStored");
}

// ---------------------------------------------------------------- timeline

Answer GetTimeline(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto query = Bind<model::TimelineQuery>(c, {From::kQuery});
  if (!query) return query.answer();
  query->ProjectID = *project;
  // Unlike the calendar's logic, this one is built from the caller alone, so the project has to be
  // passed to each call made on it.
  service::TimelineLogic logic = service::GetTimelineLogic(CallerOf(c));
  response::TimelineIssues out;
  if (utils::Error err = service::GetTimeline(logic, *project, *query, out)) return err;
  return OkWith(std::move(out));
}

// Reduces the posted map to the settings a user may change here and hands only those to the
// timeline service.
Answer UpdateTimelineSetting(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto posted = PostedMap(c);
  if (!posted) return posted.answer();
  boost::json::object changes;
  // Other posted keys are dropped without an error: {"group_by": "a", "x": 1} leaves {"group_by":
  // "a"}. The test is for presence, so a key posted as null is still passed on as a change to
  // null.
  for (const char* key : {"group_by", "group_by_id", "range", "range_sprint_id"})
    if (const boost::json::value* value = posted->if_contains(key)) changes[key] = *value;
  // With no known key posted, the request succeeds with an empty object and the service is not
  // called.
  if (changes.empty()) return OkWithValue(boost::json::object());
  if (utils::Error err = service::GetTimelineLogic(CallerOf(c)).UpdatePostedSetting(*project, changes)) {
    // An error that has a key is answered as ServerErrorWithMsg with that key as its "msg"
    // parameter; one without a key goes through Failed instead.
    if (!err.key().empty()) return utils::Error::Key("ServerErrorWithMsg").WithParamKey("msg", "", err.key());
    return Failed(err, Cause::kInMessage);
  }
  return Ok();
}

}  // namespace

std::vector<NamedHandler> CalendarHandlers() {
  return {
      {"calendarApi.Gets", GetCalendar},
      {"calendarApi.GetUserSetting", GetCalendarSetting},
      {"calendarApi.AddDailyMeeting", AddCalendarEntry},
      {"calendarApi.AddReminder", AddCalendarEntry},
  };
}

std::vector<NamedHandler> TimelineHandlers() {
  return {
      {"timelineApi.Gets", GetTimeline},
      {"timelineApi.UpdateSetting", UpdateTimelineSetting},
  };
}

}  // namespace morvane::api
