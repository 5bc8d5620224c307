#pragma once

// The permission keys that the database setup writes into the two catalogues,
// with the translation keys of their visible names, in catalogue order. Which
// key opens which route is decided by the access-policy file alone; the
// server's own code tests only the global keys named below.

#include <array>
#include <string_view>

namespace morvane::service {

struct PermissionKeyDef {
  std::string_view key;
  std::string_view name_key;  // translated into the installation's language
};

// Holders see every project in the project list and the issue table view.
inline constexpr std::string_view kPermGlobalManageProject = "perm_global_manage_project";
// Holders manage every project's issues (the assistant's tools read every
// project for them, as for the holders of kPermGlobalManageProject).
inline constexpr std::string_view kPermGlobalManageIssue = "perm_global_manage_issue";
// Holders reach the user messages of every inbox.
inline constexpr std::string_view kPermGlobalManageSystem = "perm_global_manage_system";
// Holders read every user's e-mail address and phone number.
inline constexpr std::string_view kPermGlobalManageUser = "perm_global_manage_user";
// Holders see every organisation's projects in the organisation lists.
inline constexpr std::string_view kPermGlobalManageOrg = "perm_global_manage_org";

// Ids 1 to 7 of permission_global.
inline constexpr std::array<PermissionKeyDef, 7> kGlobalPermissionKeys{{
    {kPermGlobalManageSystem, "PermGlobalManagerSystem"},
    {kPermGlobalManageUser, "PermGlobalManagerUser"},
    {kPermGlobalManageIssue, "PermGlobalManagerIssue"},
    {kPermGlobalManageProject, "PermGlobalManagerProject"},
    {kPermGlobalManageOrg, "PermGlobalManagerOrg"},
    {"perm_global_manage_report", "PermGlobalManagerReport"},
    {"perm_global_manage_document", "PermGlobalManagerDocument"},
}};

// The keys of the seeded administrator role (id 1), in the order granted;
// "perm_global_manage_report" and "perm_global_manage_document" are granted to
// no seeded role.
inline constexpr std::array<std::string_view, 5> kGlobalAdminRoleKeys{
    kPermGlobalManageSystem, "perm_global_manage_org", kPermGlobalManageProject, "perm_global_manage_user",
    kPermGlobalManageIssue};

// The rows of project_permission, in table order.
inline constexpr std::array<PermissionKeyDef, 19> kProjectPermissionKeys{{
    {"PermProjectView", "Perm.ProjectView"},
    {"PermProjectManage", "Perm.ProjectManage"},
    {"PermAddIssue", "Perm.AddIssue"},
    {"PermUpdateIssue", "Perm.UpdateIssue"},
    {"PermDeleteIssue", "Perm.DeleteIssue"},
    {"PermUpdateIssueStatus", "Perm.UpdateIssueStatus"},
    {"PermUpdateIssueResolve", "Perm.UpdateIssueResolve"},
    {"PermCloseIssue", "Perm.CloseIssue"},
    {"PermAddFilter", "Perm.AddFilter"},
    {"PermDeleteComments", "Perm.DeleteComments"},
    {"PermManageBacklog", "Perm.ManageBacklog"},
    {"PermManageSprint", "Perm.ManageSprint"},
    {"PermManageKanban", "Perm.ManageKanban"},
    {"PermManageGantt", "Perm.ManageGantt"},
    {"PermManageCalendar", "Perm.ManageCalendar"},
    {"PermImportExcel", "Perm.ImportExcel"},
    {"PermExportExcel", "Perm.ExportExcel"},
    {"PermReport", "Perm.PermReport"},
    {"PermDocument", "Perm.PermDocument"},
}};

}  // namespace morvane::service
