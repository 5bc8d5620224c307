/*
 * Finds the project id a request means by trying its sources in a fixed order and stopping at the
 * first that yields a non-zero number. GetProjectID asks GetProjectIDByContext first and reaches
 * the body last, leaving that result in the context for later calls on the same request. Zero
 * stands for "none" throughout.
 */
#include "service/project/project_id.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>

#include "dao/project_dao.hpp"

namespace morvane::service {

std::uint64_t ParseId(std::string_view text) {
  // Nineteen nines still fit in 64 bits, so this length limit keeps the loop below from
  // overflowing.
  if (text.empty() || text.size() > 19) return 0;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

namespace {

std::uint64_t FromQuery(const web::Context& c, std::string_view key) {
  std::optional<std::string> v = c.Query(key);
  return v ? ParseId(*v) : 0;
}

std::uint64_t FromJsonBody(std::string_view body) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return 0;
  const boost::json::value* id = v.as_object().if_contains("project_id");
  if (id == nullptr) return 0;
  // Boost.JSON yields an int64 for a number that fits one, so ordinary ids take the next branch.
  if (id->is_uint64()) return id->as_uint64();
  if (id->is_int64()) return id->as_int64() > 0 ? static_cast<std::uint64_t>(id->as_int64()) : 0;
  if (id->is_string()) return ParseId(id->as_string());
  return 0;
}

}  // namespace

std::uint64_t GetProjectIDByContext(const web::Context& c) {
  if (const std::uint64_t* stored = c.Get(kCtxProjectId)) return *stored;
  // A path parameter that is present but not a number gives 0 here; the query is not tried.
  if (!c.Param("project_id").empty()) return ParseId(c.Param("project_id"));
  return FromQuery(c, "project_id");
}

std::uint64_t GetProjectID(web::Context& c) {
  if (std::uint64_t id = GetProjectIDByContext(c)) return id;
  if (std::uint64_t id = ParseId(c.Param("id"))) return id;
  if (std::uint64_t id = FromQuery(c, "id")) return id;
  if (std::string_view key = c.Param("project_key"); !key.empty()) {
    model::Project project;
    if (!dao::GetProjectMainDao().GetByKey(std::string(key), project) && project.ID != 0) return project.ID;
  }
  // A stored value, even 0, shows that the body step has already run, so it is not repeated.
  if (c.Method() == "GET" || c.Has(kCtxProjectId)) return 0;
  std::uint64_t id = 0;
  const std::string type = c.ContentType();
  if (c.Body().size() <= kProjectIdBodyLimit) {
    if (type == "application/json") {
      id = FromJsonBody(c.Body());
    } else if (type == "application/x-www-form-urlencoded") {
      std::optional<std::string> v = c.PostForm("project_id");
      id = v ? ParseId(*v) : 0;
    }
  }
  c.Set(kCtxProjectId, id);
  return id;
}

}  // namespace morvane::service
