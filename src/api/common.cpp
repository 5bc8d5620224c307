/*
 * Reads the ids a request names, loads their records and checks the project they belong to. Each
 * check gives a Result, so a handler can return the failure's answer as it stands and otherwise
 * use the value. InScope runs on a record's project id once that is known, and compares it with
 * the project that the request's own check left in the context.
 */
#include "api/common.hpp"

#include <charconv>
#include <span>

#include "dao/issue.hpp"
#include "dao/permission_global.hpp"
#include "dao/project_dao.hpp"
#include "dao/user.hpp"
#include "global/logger.hpp"
#include "records/request/common.hpp"
#include "service/project/project_id.hpp"
#include "service/account/user_auth.hpp"
#include "utils/translate.hpp"

namespace morvane::api {
namespace {

void LogError(std::string_view message, std::int64_t id) {
  if (auto logger = GlobalLogger) logger->Error(message, {{"id", id}});
}

// A decimal number that fits in 64 bits, with an optional sign.
std::optional<std::int64_t> ParseSigned(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus sign, so "+5" needs its sign dropped to be
  // read as 5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12a" stops at the "a" and is refused, as is a number too
  // large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

Answer NotFoundWithName(std::string_view name, const web::Context& c) {
  return ServerErrorWithMsg(std::string(name) + " " + Lang(c)("DataNotFound"));
}

}  // namespace

// Zero and negative numbers pass here, so a caller that loads a row must rule them out itself.
Result<std::int64_t> CheckPathInt(web::Context& c, std::string_view name) {
  std::optional<std::int64_t> id = ParseSigned(c.Param(name));
  if (!id) return ParamError();
  return *id;
}

Result<std::int64_t> CheckID(web::Context& c) { return CheckPathInt(c, "id"); }

Result<model::Issue> CheckIssueID(web::Context& c, std::string_view param) {
  Result<std::int64_t> id = CheckPathInt(c, param);
  if (!id) return id.answer();
  model::Issue issue;
  // A negative id would wrap in the unsigned cast, -1 becoming 18446744073709551615, so ids below
  // 1 count as not found without a read.
  orm::Error err = *id > 0 ? dao::GetIssueDao().Get(std::uint64_t(*id), issue)
                           : orm::Error(orm::Error::Code::kNotFound, "record not found");
  if (err) {
    LogError("dao.GetIssueDao().Get err:" + err.message(), *id);
    return utils::Error::Key(err.IsNotFound() ? "DataNotFound" : "ServerError");
  }
  return issue;
}

Result<model::User> CheckUserID(web::Context& c) {
  std::string_view text = c.Param("user_id");
  std::optional<std::int64_t> parsed = ParseSigned(text);
  if (!parsed && GlobalLogger) GlobalLogger->Info("user_id is not a number", {{"user_id", std::string(text)}});
  // Text that is no number becomes 0 and is then answered like an id without a user.
  std::int64_t id = parsed.value_or(0);
  model::User user;
  if (id <= 0 || dao::GetUserMainDao().Get(std::uint64_t(id), user) || user.ID == 0) {
    return NotFoundWithName("user_id", c);
  }
  return user;
}

Result<model::Project> CheckProjectID(web::Context& c) {
  std::string text(c.Param("project_id"));
  if (text.empty()) text = c.Query("project_id").value_or("");
  if (text.empty()) {
    model::ProjectIdBody body;
    binding::ContextRequest request(c);
    // The raw header must match exactly, so "application/json; charset=utf-8" goes to the engine's
    // binding.
    if (c.ContentType() == "application/json" && c.GetHeader("Content-Type") == "application/json") {
      binding::BindJsonBodyInto(request, body);
    } else {
      binding::BindEngineInto(request, body);
    }
    // A ProjectID still at 0 becomes "0", which the next check refuses, so the binding's own
    // outcome is not looked at.
    text = std::to_string(body.ProjectID);
  }
  if (text.empty() || text == "0" || !AllDigits(text)) return ParamError();
  std::uint64_t id = service::ParseId(text);
  model::Project project;
  if (orm::Error err = dao::GetProjectMainDao().Get(id, project)) {
    LogError("dao.GetProjectMainDao().Get err:" + err.message(), std::int64_t(id));
    if (err.IsNotFound()) return NotFoundWithName("project_id", c);
    return utils::Error::Key("ServerError");
  }
  return project;
}

namespace {

std::optional<Answer> InScopeOf(web::Context& c, std::span<const std::uint64_t> record_project_ids) {
  // Without project rights in the context there is no project to compare with, and the request is
  // not restricted.
  if (!c.Has(service::kCtxProjectPerms)) return std::nullopt;
  const std::uint64_t project = service::CheckedProjectId(c);
  for (std::uint64_t id : record_project_ids) {
    if (id != project) return Answer(utils::Error::Key("NoProjectPermission", utils::Error::kRetUnAuth));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Answer> InScope(web::Context& c, std::uint64_t record_project_id) {
  // The span points at this function's own parameter, which lives until InScopeOf returns.
  return InScopeOf(c, std::span<const std::uint64_t>(&record_project_id, 1));
}

std::optional<Answer> InScope(web::Context& c, const std::vector<std::uint64_t>& record_project_ids) {
  return InScopeOf(c, std::span<const std::uint64_t>(record_project_ids));
}

binding::PostMap GetPostMapInterface(const web::Context& c) {
  return binding::ReadPostMap(binding::ContextRequest(c));
}

}  // namespace morvane::api
