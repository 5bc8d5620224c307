/*
 * Finds the project a request names by reading each place into a Place and merging these with
 * Join, which records conflicts and malformed values instead of stopping. The body's id is kept in
 * the context between calls. The two getters at the end start from the access entry of the
 * permission step, so they give a checked project only after it.
 */
#include "request_context/project.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>

#include "utils/convert.hpp"

namespace morvane::request {

namespace {

// One place's value: an id, none (absent, empty or "0"), or malformed.
struct Place {
  std::uint64_t id = 0;
  bool malformed = false;
};

Place FromText(std::string_view text) {
  if (text.empty()) return {};
  std::uint64_t id = utils::ParseId(text);
  // An id of 0 from ParseId has two meanings: "000" holds only zeros and names no project, while a
  // text with another character in it is malformed.
  if (id == 0 && text.find_first_not_of('0') != std::string_view::npos) return {0, true};
  return {id, false};
}

Place FromJsonBody(std::string_view body) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  // A body that does not parse, or is no object, names no project; it is not malformed in the
  // sense of Place.
  if (ec || !v.is_object()) return {};
  const boost::json::value* id = v.as_object().if_contains("project_id");
  if (id == nullptr || id->is_null()) return {};
  if (id->is_uint64()) return {id->as_uint64(), false};
  // Boost.JSON stores 7 as int64 and uses uint64 only above that range, so both kinds are handled;
  // -1 is malformed.
  if (id->is_int64()) return id->as_int64() >= 0 ? Place{static_cast<std::uint64_t>(id->as_int64()), false} : Place{0, true};
  if (id->is_string()) return FromText(id->as_string());
  return {0, true};
}

// The body's member, read once per request.
Place FromBody(web::Context& c) {
  if (const std::uint64_t* stored = c.Get(kCtxBodyProjectId)) return {*stored, false};
  Place place;
  if (c.Method() != "GET" && c.BodySize() <= kProjectIdBodyLimit) {
    const std::string type = c.ContentType();
    if (type == "application/json") {
      place = FromJsonBody(c.Body());
    } else if (type == "application/x-www-form-urlencoded") {
      std::optional<std::string> v = c.PostForm("project_id");
      if (v) place = FromText(*v);
    }
  }
  // A malformed value is not stored: its id is 0, which a later call would take for "names none".
  if (!place.malformed) c.Set(kCtxBodyProjectId, place.id);
  return place;
}

void Join(NamedProject& named, const Place& place) {
  if (place.malformed) named.malformed = true;
  if (place.id == 0) return;
  // The first id stays: 5 and then 7 leaves 5 with conflict set, while 5 and 5 agree.
  if (named.id != 0 && named.id != place.id) named.conflict = true;
  if (named.id == 0) named.id = place.id;
}

}  // namespace

NamedProject ReadNamedProject(web::Context& c, std::string_view source) {
  NamedProject named;
  if (source == "id") {
    Place path = FromText(c.Param("id"));
    // With "id" the path must name a project, so even an absent value or "0" is malformed here.
    if (path.id == 0) path.malformed = true;
    Join(named, path);
  } else {
    Join(named, FromText(c.Param("project_id")));
  }
  if (std::optional<std::string> query = c.Query("project_id")) Join(named, FromText(*query));
  // The body is read only when the path and the query name none: a change
  // that carries a record's own "project_id" names no second project.
  if (source != "id" && named.id == 0) Join(named, FromBody(c));
  return named;
}

std::uint64_t CheckedProjectId(const web::Context& c) {
  const RequestAccess* access = c.Get(kCtxAccess);
  return access != nullptr ? access->project_id : 0;
}

std::uint64_t GetProjectIDByContext(const web::Context& c) {
  if (std::uint64_t checked = CheckedProjectId(c)) return checked;
  if (!c.Param("project_id").empty()) return utils::ParseId(c.Param("project_id"));
  std::optional<std::string> query = c.Query("project_id");
  return query ? utils::ParseId(*query) : 0;
}

}  // namespace morvane::request
