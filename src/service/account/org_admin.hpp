#pragma once

// Organisations: the list and one organisation with the projects and people
// that a caller may see in them, the tests of a taken path or name, and the
// writes. Deleting an organisation hands its projects to the default one in
// the same transaction. After every write the cached organisation list is
// rebuilt and pushed to every connected browser.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "records/project.hpp"
#include "records/response/common.hpp"
#include "records/system.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// Who looks at the organisations: every project is shown to an open-API
// caller and to a holder of "perm_global_manage_org", else the user's own.
struct OrgViewer {
  std::uint64_t user_id = 0;
  bool all_projects = false;
};

Error GetOrgsFor(const OrgViewer& viewer, std::vector<response::MainOrgResponse>& out);
response::MainOrgResponse GetOrgFor(const OrgViewer& viewer, const model::Org& org);

// Whether the path is reserved (compared without regard to case) or held;
// whether an organisation holds exactly the name. A failed read counts as no.
bool OrgPathTaken(const std::string& path);
bool OrgNameTaken(const std::string& name);

// The organisation's projects; empty when they cannot be read.
std::vector<model::Project> OrgProjects(std::uint64_t org_id, Error* err = nullptr);

// A new organisation. A taken name or path, or a reserved path, is refused
// with "ParamError" and the messages by key ("name", "path") as data, in the
// language given. An empty path gets one made of eight random lower-case
// letters and the creator's id.
struct NewOrg {
  std::string name, path, description, avatar, icon, icon_background;
};
Error AddOrg(std::uint64_t create_by, const std::string& lang, NewOrg in, model::Org& out);

// The accepted keys of a change (name, description, avatar, icon,
// icon_background) written to the organisation. A name held by another
// organisation is "Org.OrgNameExist"; a posted "path" other than the
// organisation's own is refused ("ParamError"), as paths never change.
Error UpdateOrg(const model::Org& org, const boost::json::object& posted, boost::json::object& written);

// Deletes the organisation and moves its projects to the default one, in one
// transaction; the default organisation is "OrgDefaultNotDelete".
Error DeleteOrg(const model::Org& org);

}  // namespace morvane::service
