#pragma once

// The steps of the request chains. Each is a named step of the web engine, so
// that a step attached twice to a group still runs once per request.

#include <set>
#include <string>
#include <string_view>

#include "web/context.hpp"
#include "web/cors.hpp"

namespace morvane::middleware {

// ---- token check ----
// Reads the sign-in token (query "jwt" when present, else the header "x-jwt"),
// has it validated and, when due, renewed ("new-jwt", "new-expires-at"), and
// stores the caller in the context. The open-API user "api" is held to the
// allowed addresses, compared with the connection's peer. Refusals answer 401.
web::Step Jwt();

// ---- request language ----
// The languages that are installed: the names of the "*.toml" files of the
// program folder's "resource/lang/".
std::set<std::string, std::less<>> InstalledLanguages();
// The language of an "Accept-Language" header: "en", "zh_cn" or "zh_tw".
std::string GetAcceptLanguage(std::string_view header);
// Chooses the request language: query "lang", else the signed-in user's
// language, else "Accept-Language", else "en"; a choice that names no installed
// language is skipped. Stores it under "i18n-language" in the context and in
// the request headers.
web::Step I18n(std::set<std::string, std::less<>> installed);
web::Step I18n();

// ---- operation records ----
// Writes one operation record per request when system.log_operation_record is
// true, with every secret masked before it is stored.
web::Step Record();

// ---- permission checks ----
// Both read the project that the request names (see request::ReadNamedProject;
// two different values, or one that is no id, answer "ParamError") and keep
// what they checked in the context (request::kCtxAccess). The global check
// passes by the caller's global keys for the path; the project check by a
// global key for the path, else by the caller's keys in the named project.
// The open-API user passes them as any other user does, by the roles it holds.
web::Step PermissionGlobal();
web::Step PermissionProject();
// Where the requests of a route (method, route pattern as the engine gives
// it) name their project, when that is not "project_id": "id" for the routes
// whose path parameter "id" is the project.
void SetRouteProjectSource(std::string_view method, std::string_view pattern, std::string_view source);

// ---- cross-origin, recovery and security headers ----
// The cross-origin filter of the configuration (system.allow_all_origin,
// system.allow_origins). Returns the refusal of a configuration it cannot
// accept, else "" with the filter in `out`.
std::string SetCors(web::Step& out);
// Stamps "server" and "date", answers every OPTIONS request with 204, and lets
// any origin read media files.
web::Step Cors();
// Whether the path's extension is one of the media extensions (case-sensitive).
bool IsMediaFile(std::string_view path);
// Turns a failure that escapes a later step into the 500 envelope, and logs it
// with a dump of the request whose secrets are masked.
web::Step RecoveryMiddleware();
// The security header of TLS serving.
inline constexpr std::string_view kFrameOptionsHeader = "X-Frame-Options";
inline constexpr std::string_view kFrameOptionsValue = "DENY";
web::Step TlsHandler();

}  // namespace morvane::middleware
