/*
 * Lists organisations as a viewer may see them and carries out their creation, change and
 * deletion. Reads format each organisation and attach its projects and people from a map of the
 * viewer's projects grouped by organisation. Writes validate first, then change the database, and
 * finally call SyncOrgs, which rebuilds the cached list and broadcasts it. That order matters: a
 * refused or failed write returns before the broadcast, and the browsers are sent the list as
 * reloaded after the write.
 */
#include "service/account/org_admin.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "dao/member_dao.hpp"
#include "dao/org_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/transaction.hpp"
#include "global/database.hpp"
#include "global/hub.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "service/shared/org_format.hpp"
#include "service/account/user_account.hpp"
#include "service/shared/column_changes.hpp"
#include "service/mail/message.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/project_read.hpp"
#include "utils/digest.hpp"
#include "utils/translate.hpp"
#include "utils/convert.hpp"

namespace morvane::service {

using model::Org;
using model::Project;

namespace org_admin {
namespace {

// The first path segments of the browser client that no organisation path may take.
constexpr std::array<std::string_view, 10> kReservedPaths = {"passport", "projects", "project", "user",   "dict",
                                                             "dashboard", "help",    "admin",   "invite", "index"};

// DeleteOrg protects the organisation with this id or the path below, and moves the projects of
// deleted organisations to this id.
constexpr std::uint64_t kDefaultOrgId = 1;
constexpr std::string_view kDefaultOrgPath = "default";

bool Reserved(const std::string& path) {
  // The reserved names are written in lower case, so "Admin" has to be lowered before it can match
  // "admin".
  const std::string lower = utils::LowerAscii(path);
  return std::find(kReservedPaths.begin(), kReservedPaths.end(), lower) != kReservedPaths.end();
}

// Fills the organisation's projects and the people of those projects.
void FillProjects(response::MainOrgResponse& org,
                  const std::map<std::uint64_t, std::vector<response::ProjectMainResponse>>& by_org) {
  // Both fields are given an empty list first, so an organisation without visible projects shows
  // empty lists and not absent ones.
  org.Projects.emplace();
  org.Users.emplace();
  auto it = by_org.find(org.ID);
  if (it == by_org.end()) return;
  org.Projects = it->second;
  std::vector<std::uint64_t> ids;
  for (const auto& p : it->second) {
    // Somebody who works in two of the projects is collected twice; the ids go to GetBatchUser as
    // they are.
    for (std::uint64_t id : dao::GetProjectUserRoleDao().GetUserIdArrByProjectID(p.ID)) ids.push_back(id);
  }
  if (!ids.empty()) org.Users = GetBatchUser(ids);
}

std::map<std::uint64_t, std::vector<response::ProjectMainResponse>> VisibleByOrg(const OrgViewer& viewer) {
  return GetMapProjectByOrg(GetProjectsNewestFirst(viewer.all_projects, viewer.user_id));
}

// Rebuilds the cached organisations and pushes them to every browser.
void SyncOrgs() {
  // The reload has to come first, because the list pushed below is taken from the dictionary it
  // refreshes. Without a hub the reload still happens and only the push is left out.
  ReloadDictData("orgs");
  if (!GlobalHub) return;
  boost::json::value list = nullptr;
  if (auto orgs = GetDict().Orgs) list = orm::json::Put(*orgs);
  GlobalHub->Broadcast(boost::json::object{{"type", "SyncDict"}, {"action", "orgs"}, {"param", std::move(list)}});
}

}  // namespace
}  // namespace org_admin

Error GetOrgsFor(const OrgViewer& viewer, std::vector<response::MainOrgResponse>& out) {
  out.clear();
  std::vector<Org> orgs;
  if (orm::Error e = dao::GetMainOrgDao().Gets(orgs)) return e;
  // Built once before the loop, so the viewer's projects are not read again for each organisation.
  const auto by_org = org_admin::VisibleByOrg(viewer);
  for (const auto& org : orgs) {
    response::MainOrgResponse shown = FormatOrg(org);
    org_admin::FillProjects(shown, by_org);
    out.push_back(std::move(shown));
  }
  return {};
}

response::MainOrgResponse GetOrgFor(const OrgViewer& viewer, const Org& org) {
  response::MainOrgResponse shown = FormatOrg(org);
  org_admin::FillProjects(shown, org_admin::VisibleByOrg(viewer));
  return shown;
}

bool OrgPathTaken(const std::string& path) {
  if (org_admin::Reserved(path)) return true;
  Org found;
  // The DAO call returns an error that is true on failure, so a path counts as taken only after a
  // successful read that found a row.
  return !dao::GetMainOrgDao().GetByPath(path, found) && found.ID != 0;
}

bool OrgNameTaken(const std::string& name) {
  Org found;
  return !dao::GetMainOrgDao().GetByName(name, found) && found.ID != 0;
}

std::vector<Project> OrgProjects(std::uint64_t org_id, Error* err) {
  std::vector<Project> rows;
  orm::Error e = GetOrgProjects(org_id, rows);
  if (err) *err = e;
  // Rows read before a failure are dropped, so the caller gets the full list or an empty one. The
  // error goes to err when the caller passed one, which tells a failed read from an organisation
  // without projects.
  if (e) rows.clear();
  return rows;
}

Error AddOrg(std::uint64_t create_by, const std::string& lang, NewOrg in, Org& out) {
  // Problems are gathered by field and returned together, so a form can show a bad name and a bad
  // path in one answer.
  boost::json::object messages;
  if (OrgNameTaken(in.name)) messages["name"] = utils::Translate2("ApiOrg.NameExist", lang);
  // The path is made before the tests below, so a generated path is checked like a typed one. For
  // creator 42 it ends in "42".
  if (in.path.empty()) in.path = utils::LowerAscii(utils::RandString(8)) + std::to_string(create_by);
  if (org_admin::Reserved(in.path)) {
    GlobalLogger->Error("org path is reserved: " + in.path);
    messages["path"] = utils::Translate2("ApiOrg.PathSystemUsed", lang);
  }
  Org held;
  // A path that is both reserved and held ends up with this message, as it replaces the one set
  // above.
  if (!dao::GetMainOrgDao().GetByPath(in.path, held) && held.ID != 0)
    messages["path"] = utils::Translate2("ApiOrg.PathExist", lang);
  if (!messages.empty())
    return Error::Key("ParamError").WithData(std::make_shared<const boost::json::value>(std::move(messages)));
  Org row;
  row.Name = in.name;
  row.Path = in.path;
  row.Description = in.description;
  row.Avatar = in.avatar;
  row.Icon = in.icon;
  row.IconBackground = in.icon_background;
  row.CreateBy = static_cast<decltype(row.CreateBy)>(create_by);
  // Checked before the insert, so a value that does not fit is reported as such and not as
  // "ServerError".
  if (Error e = CheckColumnsFit(Org::Meta(), &row)) return e;
  if (orm::Error e = GlobalDB->Insert(row)) {
    GlobalLogger->Error("org insert failed", {{"err", e.message()}});
    return Error::Key("ServerError");
  }
  // The table's caches are cleared before SyncOrgs reloads the list; otherwise the reload could be
  // served rows from before the insert.
  dao::ClearTableCaches({dao::GetTableNameByStruct<Org>()});
  out = row;
  org_admin::SyncOrgs();
  return {};
}

Error UpdateOrg(const Org& org, const boost::json::object& posted, boost::json::object& written) {
  if (const auto* path = posted.if_contains("path")) {
    // A form may post the path back unchanged; it is accepted here and not written, as the loop
    // below does not take that key.
    if (!path->is_string() || std::string_view(path->as_string()) != org.Path)
      return Error::Key("ParamError").Detail("path: an organisation's path does not change");
  }
  written = {};
  orm::Map columns;
  for (std::string_view key : {"name", "description", "avatar", "icon", "icon_background"}) {
    const auto* v = posted.if_contains(key);
    if (v == nullptr) continue;
    // A JSON null is not a string and is refused as well; a field is emptied by posting "". Keys
    // posted outside the list are ignored. As earlier keys may already be in written by now, it is
    // meaningful only when no error is returned.
    if (!v->is_string()) return Error::Key("ParamError").Detail(std::string(key));
    written[key] = *v;
    columns[std::string(key)] = std::string(v->as_string());
  }
  if (const auto* name = written.if_contains("name")) {
    Org other;
    // Finding the organisation itself is no conflict, so its present name may be posted again.
    if (!dao::GetMainOrgDao().GetByName(std::string(name->as_string()), other) && other.ID != 0 && other.ID != org.ID)
      return Error::Key("Org.OrgNameExist");
  }
  // With no accepted key there is nothing to write, and the caches and browsers are left alone.
  if (columns.empty()) return {};
  // The check needs a whole record, so the new name is laid over a copy and org itself stays as it
  // was.
  Org changed = org;
  if (const auto* name = written.if_contains("name")) changed.Name = std::string(name->as_string());
  if (Error e = CheckColumnsFit(Org::Meta(), &changed, {"name"})) return e;
  if (orm::Error e = orm::From<Org>(*GlobalDB).Where("id = ?", org.ID).Update(columns)) {
    GlobalLogger->Error("org update failed", {{"id", org.ID}, {"err", e.message()}});
    return Error::Key("ServerError");
  }
  dao::ClearTableCaches({dao::GetTableNameByStruct<Org>()});
  org_admin::SyncOrgs();
  return {};
}

Error DeleteOrg(const Org& org) {
  // Either mark is enough, so the organisation with id 1 stays protected even if its path is not
  // "default".
  if (org.ID == org_admin::kDefaultOrgId || org.Path == org_admin::kDefaultOrgPath)
    return Error::Key("OrgDefaultNotDelete");
  std::uint64_t target_id = org_admin::kDefaultOrgId;
  std::string target_path(org_admin::kDefaultOrgPath);
  Org target;
  // The projects take the default organisation's actual path; "default" is used when that row
  // cannot be read.
  if (!dao::GetMainOrgDao().Get(org_admin::kDefaultOrgId, target) && target.ID != 0) target_path = target.Path;
  orm::Error e = dao::WriteTransaction(
      {dao::GetTableNameByStruct<Org>(), dao::GetTableNameByStruct<Project>()}, [&](orm::Session& s) -> orm::Error {
        if (orm::Error del = s.Model<Org>().Where("id = ?", org.ID).Delete()) return del;
        // An error from either step is returned out of the transaction, so the organisation is not
        // deleted without its projects being moved.
        return MoveOrgProjects(s, org.ID, target_id, target_path);
      });
  if (e) {
    GlobalLogger->Error("org delete failed, the organisation stays", {{"id", org.ID}, {"err", e.message()}});
    return Error::Key("ServerError");
  }
  org_admin::SyncOrgs();
  // The moved projects now belong to another organisation, so their dictionary is out of date as
  // well.
  ReloadDictData("projects");
  return {};
}

}  // namespace morvane::service
