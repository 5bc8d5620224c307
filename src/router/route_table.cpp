/*
 * Holds the HTTP API as one constant table, a row for each route with its method, group, path,
 * handler id, registration function and permission keys, and derives from it what other code needs
 * to know about the routes. TableFunction in the registry reads the rows through RouteTable,
 * registers those of one function in written order, and passes the results of FullPath and
 * ProjectSourceOf on to the middleware. PolicyText turns the same rows into policy lines, one for
 * each key that RowKeys splits off. Nothing here changes at run time, so no function needs a lock
 * or a set order of calls.
 */
#include "router/route_table.hpp"

#include <set>

namespace morvane::router {

namespace {

// The key of each checked route follows from what the route does:
// - administration: users and global roles need "perm_global_manage_user", the
//   global issue dictionaries (types, statuses, fields, forms) and their writes
//   below "dict/" "perm_global_manage_issue", projects and project templates
//   "perm_global_manage_project", every other area (system data, settings,
//   storage, mail, AI models, plugins, cache, jobs, logs)
//   "perm_global_manage_system"; organisation writes "perm_global_manage_org";
// - shared data written from the sign-in group: the project template writes
//   (they change what every later project gets, role keys included) need
//   "perm_global_manage_project" like their administration copies, and the
//   reload and clearing of the retrieval index "perm_global_manage_system";
//   the template reads stay open to every signed-in user; the announcement
//   writes (every user reads them) "perm_global_manage_system";
// - project routes: reads "PermProjectView", changes of the project and its
//   structure "PermProjectManage", saved filters "PermAddFilter", planning
//   changes the key of their view, issue changes the issue keys, reports
//   (reads too: they run queries) "PermReport", document changes
//   "PermDocument". Beside it stands the global key that opens the area in
//   every project: "perm_global_manage_issue" for issues,
//   "perm_global_manage_report" for reports, "perm_global_manage_document" for
//   documents, "perm_global_manage_project" for the rest.
// Choices that are not plain: commenting, and deleting one's own comment (the
// handler refuses other authors), need only "PermProjectView"; the
// issue recovery needs "PermDeleteIssue", like the deletion it undoes; DELETE
// "issue/events/:id" needs "PermDeleteIssue" although its handler only lists;
// GET "issue/test" publishes a change, so it needs "PermUpdateIssue"; creating
// several subtasks at once needs "PermAddIssue"; the closed list belongs to the
// backlog ("PermManageBacklog") and the timeline to the Gantt chart
// ("PermManageGantt"); the notification template read (a POST) needs
// "PermProjectManage"; the statistic widgets of the home page read one
// project's issues, so they need "PermProjectView". "PermUpdateIssueStatus", "PermUpdateIssueResolve" and
// "PermCloseIssue" open no route of their own: they are field rights within an
// issue change.
constexpr RouteRow kRoutes[] = {
    // routerCommon
    {"GET", "", "test/validator/i18n", "validatorApi.TestI18n", "routerCommon", ""},
    {"GET", "", "search/autocomplete", "searchApi.AutoComplete", "routerCommon", ""},
    {"GET", "", "activities", "activitiesApi.Gets", "routerCommon", ""},
    {"POST", "", "projects", "projectApi.Add", "routerCommon", "perm_global_manage_project"},

    // InitAdminRouter
    {"GET", "admin", "system/cpu/memory/info", "adminApi.GetCpuMemoryInfo", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "system/info", "adminApi.GetInfo", "InitAdminRouter", "perm_global_manage_system"},
    {"POST", "admin", "system/company", "adminApi.UpdateCompany", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "setting/*module", "adminApi.GetSettings", "InitAdminRouter", "perm_global_manage_system"},
    {"PATCH", "admin", "setting", "adminApi.UpdateSetting", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "storage/list", "adminApi.GetCloudStorageList", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "storage/:id", "adminApi.GetCloudStorage", "InitAdminRouter", "perm_global_manage_system"},
    {"POST", "admin", "storage/add", "adminApi.AddCloudStorage", "InitAdminRouter", "perm_global_manage_system"},
    {"PATCH", "admin", "storage/:id", "adminApi.PatchCloudStorage", "InitAdminRouter", "perm_global_manage_system"},
    {"DELETE", "admin", "storage/:id", "adminApi.DeleteCloudStorage", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "users", "adminApi.GetUsers", "InitAdminRouter", "perm_global_manage_user"},
    {"POST", "admin", "users", "adminApi.AddUser", "InitAdminRouter", "perm_global_manage_user"},
    {"GET", "admin", "user/:id", "adminApi.GetUser", "InitAdminRouter", "perm_global_manage_user"},
    {"PUT", "admin", "user/:id", "adminApi.PutUser", "InitAdminRouter", "perm_global_manage_user"},
    {"PATCH", "admin", "user/change/password/:id", "adminApi.ChangeUserPassword", "InitAdminRouter", "perm_global_manage_user"},
    {"DELETE", "admin", "users/:ids", "adminApi.SoftDeleteUser", "InitAdminRouter", "perm_global_manage_user"},
    {"PATCH", "admin", "user/recover/:id", "adminApi.RecoverUser", "InitAdminRouter", "perm_global_manage_user"},
    {"PUT", "admin", "users/weight", "adminApi.PutUsersWeight", "InitAdminRouter", "perm_global_manage_user"},
    {"GET", "admin", "user/:id/project/:project_id/roles", "adminApi.UserJoinedProjectHasRoles", "InitAdminRouter", "perm_global_manage_user"},
    {"PATCH", "admin", "user/:id/project/:project_id/roles", "adminApi.AssignUserToRoles", "InitAdminRouter", "perm_global_manage_user"},
    {"POST", "admin", "user/project_role/:role_id/add_users", "adminApi.AddUsersToRole", "InitAdminRouter", "perm_global_manage_user"},
    {"POST", "admin", "user/project_role/:role_id/add_user/:user_id", "adminApi.AddUserToRole", "InitAdminRouter", "perm_global_manage_user"},
    {"DELETE", "admin", "user/project_role/:role_id/delete_user/:ids", "adminApi.DeleteUsersForRole", "InitAdminRouter", "perm_global_manage_user"},
    {"GET", "admin", "user/project_role/:role_id/users", "adminApi.GetRoleUsers", "InitAdminRouter", "perm_global_manage_user"},
    {"GET", "admin", "project/tree/roles", "adminApi.GetProjectTreeRoles", "InitAdminRouter", "perm_global_manage_user"},
    {"GET", "admin", "perm/roles/with/detail", "adminApi.GetRolesList", "InitAdminRouter", "perm_global_manage_user"},
    {"GET", "admin", "perm/roles", "adminApi.GetRoles", "InitAdminRouter", "perm_global_manage_user"},
    {"GET", "admin", "perm/role/:id", "adminApi.GetRole", "InitAdminRouter", "perm_global_manage_user"},
    {"POST", "admin", "perm/role", "adminApi.AddRole", "InitAdminRouter", "perm_global_manage_user"},
    {"PATCH", "admin", "perm/role/:id", "adminApi.UpdateRole", "InitAdminRouter", "perm_global_manage_user"},
    {"DELETE", "admin", "perm/role/:id", "adminApi.DeleteRole", "InitAdminRouter", "perm_global_manage_user"},
    {"GET", "admin", "perm/list", "adminApi.GetPerms", "InitAdminRouter", "perm_global_manage_user"},
    {"PATCH", "admin", "perm/role/:id/users", "adminApi.GlobalRoleAddUser", "InitAdminRouter", "perm_global_manage_user"},
    {"POST", "admin", "perm/role/:id/:user_id", "adminApi.AddUserToGlobalRole", "InitAdminRouter", "perm_global_manage_user"},
    {"DELETE", "admin", "perm/role/:id/:ids", "adminApi.DeleteUsersForGlobalRole", "InitAdminRouter", "perm_global_manage_user"},
    {"GET", "admin", "mail/notify_scheme_data", "adminApi.GetMailNotifySchemeData", "InitAdminRouter", "perm_global_manage_system"},
    {"PATCH", "admin", "mail/notify_scheme_data/:id", "adminApi.PatchMailNotifySchemeData", "InitAdminRouter", "perm_global_manage_system"},
    {"POST", "admin", "mail/send/test", "adminApi.EmailSendTest", "InitAdminRouter", "perm_global_manage_system"},
    {"POST", "admin", "mail/send", "adminApi.EmailSend", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "mail/queues", "adminApi.GetMailQueues", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "mail/queue/:id", "adminApi.GetMailQueue", "InitAdminRouter", "perm_global_manage_system"},
    {"DELETE", "admin", "mail/queue/clear", "adminApi.ClearMailQueues", "InitAdminRouter", "perm_global_manage_system"},
    {"DELETE", "admin", "mail/queue/clear/error", "adminApi.ClearErrorMailQueues", "InitAdminRouter", "perm_global_manage_system"},
    {"DELETE", "admin", "mail/queue/:id", "adminApi.DeleteMailQueue", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "mail/notify_scheme_data_tpl/:notify_scheme_data_id", "adminApi.GetMailNotifySchemeDataTpl", "InitAdminRouter", "perm_global_manage_system"},
    {"PATCH", "admin", "mail/notify_scheme_data_tpl/:id", "adminApi.PatchMailNotifySchemeDataTpl", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "dict/issue_types", "adminApi.GetIssueTypes", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_type/:id", "adminApi.GetIssueType", "InitAdminRouter", "perm_global_manage_issue"},
    {"POST", "admin", "dict/issue_types", "adminApi.AddIssueType", "InitAdminRouter", "perm_global_manage_issue"},
    {"PATCH", "admin", "dict/issue_type/:id", "adminApi.PatchIssueType", "InitAdminRouter", "perm_global_manage_issue"},
    {"DELETE", "admin", "dict/issue_type/:id", "adminApi.DeleteIssueType", "InitAdminRouter", "perm_global_manage_issue"},
    {"PUT", "admin", "dict/issue_types/weight", "adminApi.PutIssueTypesWeight", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_statuses", "adminApi.GetIssueStatuses", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_status/:id", "adminApi.GetIssueStatus", "InitAdminRouter", "perm_global_manage_issue"},
    {"POST", "admin", "dict/issue_status", "adminApi.AddIssueStatus", "InitAdminRouter", "perm_global_manage_issue"},
    {"PATCH", "admin", "dict/issue_status/:id", "adminApi.PatchIssueStatus", "InitAdminRouter", "perm_global_manage_issue"},
    {"DELETE", "admin", "dict/issue_status/:id", "adminApi.DeleteIssueStatus", "InitAdminRouter", "perm_global_manage_issue"},
    {"PUT", "admin", "dict/issue_statuses/weight", "adminApi.PutIssueStatusesWeight", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_complexes", "adminApi.GetIssueComplexes", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_complex/:id", "adminApi.GetIssueComplex", "InitAdminRouter", "perm_global_manage_issue"},
    {"POST", "admin", "dict/issue_complex", "adminApi.AddIssueComplex", "InitAdminRouter", "perm_global_manage_issue"},
    {"PATCH", "admin", "dict/issue_complex/:id", "adminApi.PatchIssueComplex", "InitAdminRouter", "perm_global_manage_issue"},
    {"DELETE", "admin", "dict/issue_complex/:id", "adminApi.DeleteIssueComplex", "InitAdminRouter", "perm_global_manage_issue"},
    {"PUT", "admin", "dict/issue_complex/weight", "adminApi.PutIssueComplexesWeight", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_priorities", "adminApi.GetIssuePriorities", "InitAdminRouter", "perm_global_manage_issue"},
    {"POST", "admin", "dict/issue_priority", "adminApi.AddIssuePriority", "InitAdminRouter", "perm_global_manage_issue"},
    {"PATCH", "admin", "dict/issue_priority/:id", "adminApi.PatchIssuePriority", "InitAdminRouter", "perm_global_manage_issue"},
    {"DELETE", "admin", "dict/issue_priority/:id", "adminApi.DeleteIssuePriority", "InitAdminRouter", "perm_global_manage_issue"},
    {"PUT", "admin", "dict/issue_priorities/weight", "adminApi.PutIssuePrioritiesWeight", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_state_flow/issue_type/:issue_type_key", "adminApi.GetIssueStateFlow", "InitAdminRouter", "perm_global_manage_issue"},
    {"POST", "admin", "dict/issue_state_flow/issue_type/:issue_type_key", "adminApi.SaveIssueStateFlow", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_resolves", "adminApi.GetIssueResolves", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_resolve/:id", "adminApi.GetIssueResolve", "InitAdminRouter", "perm_global_manage_issue"},
    {"POST", "admin", "dict/issue_resolve", "adminApi.AddIssueResolve", "InitAdminRouter", "perm_global_manage_issue"},
    {"PATCH", "admin", "dict/issue_resolve/:id", "adminApi.PatchIssueResolve", "InitAdminRouter", "perm_global_manage_issue"},
    {"DELETE", "admin", "dict/issue_resolve/:id", "adminApi.DeleteIssueResolve", "InitAdminRouter", "perm_global_manage_issue"},
    {"PUT", "admin", "dict/issue_resolves/weight", "adminApi.PutIssueResolvesWeight", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_fields", "adminApi.GetIssueFields", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_field/:id", "adminApi.GetIssueField", "InitAdminRouter", "perm_global_manage_issue"},
    {"POST", "admin", "dict/issue_field", "adminApi.AddIssueField", "InitAdminRouter", "perm_global_manage_issue"},
    {"PATCH", "admin", "dict/issue_field/:id", "adminApi.PatchIssueField", "InitAdminRouter", "perm_global_manage_issue"},
    {"DELETE", "admin", "dict/issue_field/:id", "adminApi.DeleteIssueField", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_field_data_preview_get_project_tables/:project_id", "adminApi.PreviewDataIssueFieldGetProjectTables", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_field_data_preview_get_project_table_columns/:table_id", "adminApi.PreviewDataIssueFieldGetProjectTableColumns", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_field_data_preview_get_project_table_data/:table_id/:field", "adminApi.PreviewDataIssueFieldGetProjectTableData", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_field_types", "adminApi.GetIssueFieldTypes", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_field_types_by_section", "adminApi.GetIssueFieldTypesBySection", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_field_type/:id", "adminApi.GetIssueFieldType", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_form_uis/:ui_type/issue_type/:issue_type_key", "adminApi.GetIssueFormUIs", "InitAdminRouter", "perm_global_manage_issue"},
    {"POST", "admin", "dict/issue_form_ui/:ui_type/issue_type/:issue_type_key", "adminApi.SaveIssueFormUI", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/issue_form_tabs/:ui_type/issue_type/:issue_type_key", "adminApi.IssueFormTabs", "InitAdminRouter", "perm_global_manage_issue"},
    {"POST", "admin", "dict/issue_form_tab", "adminApi.AddIssueFormTab", "InitAdminRouter", "perm_global_manage_issue"},
    {"PATCH", "admin", "dict/issue_form_tab/:id", "adminApi.PatchIssueFormTab", "InitAdminRouter", "perm_global_manage_issue"},
    {"DELETE", "admin", "dict/issue_form_tab/:id", "adminApi.DeleteIssueFormTab", "InitAdminRouter", "perm_global_manage_issue"},
    {"GET", "admin", "dict/ai/providers", "adminApi.GetAiProviders", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "dict/ai/models", "adminApi.GetAiModels", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "dict/ai/model/:id", "adminApi.GetAiModel", "InitAdminRouter", "perm_global_manage_system"},
    {"POST", "admin", "dict/ai/models", "adminApi.AddAiModel", "InitAdminRouter", "perm_global_manage_system"},
    {"PATCH", "admin", "dict/ai/model/:id", "adminApi.PatchAiModel", "InitAdminRouter", "perm_global_manage_system"},
    {"DELETE", "admin", "dict/ai/model/:id", "adminApi.DeleteAiModel", "InitAdminRouter", "perm_global_manage_system"},
    {"PUT", "admin", "dict/ai/models/weight", "adminApi.PutAiModelsWeight", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "projects", "adminApi.GetProjects", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "project/:id", "adminApi.GetProject", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "project/key/exist/:key", "adminApi.ProjectKeyExist", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "project/name/exist/:name", "adminApi.ProjectNameExist", "InitAdminRouter", "perm_global_manage_project"},
    {"POST", "admin", "project", "adminApi.AddProject", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "project/:id", "adminApi.PatchProject", "InitAdminRouter", "perm_global_manage_project"},
    {"DELETE", "admin", "project/:id", "adminApi.DeleteProject", "InitAdminRouter", "perm_global_manage_project"},
    {"POST", "admin", "project/:id/clone", "adminApi.CloneProject", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "project/:id/archive", "adminApi.ArchiveProject", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "project/:id/recover", "adminApi.RecoverProject", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "template_display_categories", "adminApi.GetProjectTemplateCategories", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "template_display_category/:id", "adminApi.GetProjectTemplateCategory", "InitAdminRouter", "perm_global_manage_project"},
    {"POST", "admin", "template_display_category", "adminApi.AddProjectTemplateCategory", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "template_display_category/:id", "adminApi.PatchProjectTemplateCategory", "InitAdminRouter", "perm_global_manage_project"},
    {"DELETE", "admin", "template_display_category/:id", "adminApi.DeleteProjectTemplateCategory", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "template_display_category/drag/:id/:target_id", "adminApi.DragProjectTemplateCategoryOrderWeight", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "templates/:template_display_category_id", "adminApi.GetProjectTemplates", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "template/:template_id", "adminApi.GetProjectTemplate", "InitAdminRouter", "perm_global_manage_project"},
    {"POST", "admin", "template", "adminApi.AddProjectTemplate", "InitAdminRouter", "perm_global_manage_project"},
    {"POST", "admin", "template/copy/:template_id", "adminApi.CopyProjectTemplate", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "template/:template_id", "adminApi.PatchProjectTemplate", "InitAdminRouter", "perm_global_manage_project"},
    {"DELETE", "admin", "template/:template_id", "adminApi.DeleteProjectTemplate", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "tpl/rules/:template_id", "adminApi.GetProjectTplRules", "InitAdminRouter", "perm_global_manage_project"},
    {"POST", "admin", "tpl/rule/default/:template_id", "adminApi.SetProjectTplDefaultRule", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "tpl/issue_types/:template_id", "adminApi.GetProjectTplIssueTypes", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "tpl/issue_type/:template_id", "adminApi.PatchProjectTplIssueType", "InitAdminRouter", "perm_global_manage_project"},
    {"POST", "admin", "tpl/issue_type/default/:template_id", "adminApi.SetProjectTplDefaultIssueType", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "tpl/subsystems/:template_id", "adminApi.GetProjectTplSubSystems", "InitAdminRouter", "perm_global_manage_project"},
    {"POST", "admin", "tpl/subsystem/:template_id", "adminApi.SetProjectTplSubSystem", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "tpl/modules/:template_id", "adminApi.GetProjectTplModules", "InitAdminRouter", "perm_global_manage_project"},
    {"POST", "admin", "tpl/module", "adminApi.AddProjectTplModule", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "tpl/module/:id", "adminApi.PatchProjectTplModule", "InitAdminRouter", "perm_global_manage_project"},
    {"DELETE", "admin", "tpl/module/:id", "adminApi.DeleteProjectTplModule", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "tpl/module/drag/:id/:target_id", "adminApi.DragProjectTplModuleOrderWeight", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "tpl/roles/:template_id", "adminApi.GetProjectTplRoles", "InitAdminRouter", "perm_global_manage_project"},
    {"POST", "admin", "tpl/role", "adminApi.AddProjectTplRole", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "tpl/role/:id", "adminApi.PatchProjectTplRole", "InitAdminRouter", "perm_global_manage_project"},
    {"DELETE", "admin", "tpl/role/:id", "adminApi.DeleteProjectTplRole", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "tpl/role/drag/:id/:target_id", "adminApi.DragProjectTplRoleOrderWeight", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "tpl/labels/:template_id", "adminApi.GetProjectTplLabels", "InitAdminRouter", "perm_global_manage_project"},
    {"POST", "admin", "tpl/label", "adminApi.AddProjectTplLabel", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "tpl/label/:id", "adminApi.PatchProjectTplLabel", "InitAdminRouter", "perm_global_manage_project"},
    {"DELETE", "admin", "tpl/label/:id", "adminApi.DeleteProjectTplLabel", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "tpl/label/drag/:id/:target_id", "adminApi.DragProjectTplLabelOrderWeight", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "tpl/categories/:template_id", "adminApi.GetProjectTplCategories", "InitAdminRouter", "perm_global_manage_project"},
    {"POST", "admin", "tpl/category", "adminApi.AddProjectTplCategory", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "tpl/category/:id", "adminApi.PatchProjectTplCategory", "InitAdminRouter", "perm_global_manage_project"},
    {"DELETE", "admin", "tpl/category/:id", "adminApi.DeleteProjectTplCategory", "InitAdminRouter", "perm_global_manage_project"},
    {"PATCH", "admin", "tpl/category/drag/:id/:target_id", "adminApi.DragProjectTplCategoryOrderWeight", "InitAdminRouter", "perm_global_manage_project"},
    {"GET", "admin", "plugins", "adminApi.GetPlugins", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "plugin/:id", "adminApi.GetPlugin", "InitAdminRouter", "perm_global_manage_system"},
    {"POST", "admin", "plugin", "adminApi.AddPlugin", "InitAdminRouter", "perm_global_manage_system"},
    {"PATCH", "admin", "plugin/:id", "adminApi.PatchPlugin", "InitAdminRouter", "perm_global_manage_system"},
    {"DELETE", "admin", "plugin/:id", "adminApi.DeletePlugin", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "redis/config", "adminApi.GetRedisConfig", "InitAdminRouter", "perm_global_manage_system"},
    {"DELETE", "admin", "redis/flush/all", "adminApi.ClearRedisCache", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "autoruns", "adminApi.GetAutoruns", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "autorun/:id", "adminApi.GetAutorun", "InitAdminRouter", "perm_global_manage_system"},
    {"POST", "admin", "autorun", "adminApi.AddAutorun", "InitAdminRouter", "perm_global_manage_system"},
    {"PATCH", "admin", "autorun/:id", "adminApi.PatchAutorun", "InitAdminRouter", "perm_global_manage_system"},
    {"DELETE", "admin", "autorun/:ids", "adminApi.DeleteAutorun", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "logs", "adminApi.GetOperateLogs", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "log/:id", "adminApi.GetOperateLog", "InitAdminRouter", "perm_global_manage_system"},
    {"DELETE", "admin", "log/:id", "adminApi.DeleteOperateLog", "InitAdminRouter", "perm_global_manage_system"},
    {"GET", "admin", "slow/query", "adminApi.GetSlowQuery", "InitAdminRouter", "perm_global_manage_system"},

    // InitProjectRouter
    {"GET", "", "projects/key/exist/:key", "projectApi.KeyExist", "InitProjectRouter", ""},
    {"GET", "", "projects/name/exist/:name", "projectApi.NameExist", "InitProjectRouter", ""},
    {"GET", "", "projects/:id", "projectApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "projects/:id", "projectApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "projects/:id", "projectApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"POST", "", "projects/:id/clone", "projectApi.Clone", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"PATCH", "", "projects/:id/archive", "projectApi.Archive", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"PATCH", "", "projects/:id/recover", "projectApi.Recover", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/option/:id", "projectApi.GetOption", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/option/:id", "projectApi.UpdateOption", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/statistic/:id", "projectApi.GetStatistic", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "project/filters/:id", "projectApi.GetFilters", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PUT", "", "project/filters/weight/:id", "projectApi.PutFiltersWeight", "InitProjectRouter", "PermAddFilter perm_global_manage_project"},
    {"PATCH", "", "project/filters/:project_id/:id", "projectApi.UpdateFilter", "InitProjectRouter", "PermAddFilter perm_global_manage_project"},
    {"DELETE", "", "project/filters/:project_id/:id", "projectApi.DeleteFilter", "InitProjectRouter", "PermAddFilter perm_global_manage_project"},
    {"GET", "", "project/:project_id/activity", "projectApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "project/roles/:project_id", "projectRoleApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/roles/:project_id", "projectRoleApi.Add", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/roles/exist/:project_id/:name", "projectRoleApi.NameExist", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "project/roles/:project_id/:id", "projectRoleApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/roles/:project_id/:id", "projectRoleApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/roles/:project_id/:id", "projectRoleApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"PUT", "", "project/roles/weight/:project_id", "projectRoleApi.PutWeight", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"POST", "", "project/roles/members/:project_id/:id", "projectRoleApi.AddMember", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/roles/members/:project_id/:id", "projectRoleApi.RemoveMember", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/members/:project_id", "projectMemberApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/members/:project_id", "projectMemberApi.Add", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/members/:project_id/un/joined", "projectMemberApi.GetsUnJoined", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "project/members/:project_id/:user_id", "projectMemberApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PUT", "", "project/members/:project_id/:user_id", "projectMemberApi.PutMemberRoles", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/members/:project_id/:user_id", "projectMemberApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/labels/:project_id", "projectLabelApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/labels/:project_id", "projectLabelApi.Add", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/labels/exist/:project_id/:name", "projectLabelApi.NameExist", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "project/labels/:project_id/:id", "projectLabelApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/labels/:project_id/:id", "projectLabelApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/labels/:project_id/:id", "projectLabelApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"PUT", "", "project/labels/weight/:project_id", "projectLabelApi.PutWeight", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/categories/:project_id", "projectCategoryLabelApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/categories/:project_id", "projectCategoryLabelApi.Add", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/categories/exist/:project_id/:name", "projectCategoryLabelApi.NameExist", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "project/categories/:project_id/:id", "projectCategoryLabelApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/categories/:project_id/:id", "projectCategoryLabelApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/categories/:project_id/:id", "projectCategoryLabelApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"PUT", "", "project/categories/weight/:project_id", "projectCategoryLabelApi.PutWeight", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/modules/:project_id", "projectModuleApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/modules/:project_id", "projectModuleApi.Add", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/modules/exist/:project_id/:name", "projectModuleApi.NameExist", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "project/modules/:project_id/:id", "projectModuleApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/modules/:project_id/:id", "projectModuleApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/modules/:project_id/:id", "projectModuleApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"PUT", "", "project/modules/weight/:project_id", "projectModuleApi.PutWeight", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/milestones/:project_id", "projectMilestoneApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/milestones/:project_id", "projectMilestoneApi.Add", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/milestones/exist/:project_id/:name", "projectMilestoneApi.NameExist", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "project/milestones/:project_id/:id", "projectMilestoneApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/milestones/:project_id/:id", "projectMilestoneApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/milestones/:project_id/:id", "projectMilestoneApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"PUT", "", "project/milestones/weight/:project_id", "projectMilestoneApi.PutWeight", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/versions/:project_id", "versionApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/versions/:project_id", "versionApi.Add", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/versions/exist/:project_id/:name", "versionApi.NameExist", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "project/versions/:project_id/:id", "versionApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/versions/:project_id/:id", "versionApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/versions/:project_id/:id", "versionApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"PUT", "", "project/versions/weight/:project_id", "versionApi.PutWeight", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/issue/form/tabs/:project_id/:issue_type_key/:form_type", "projectIssueLayoutApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"DELETE", "", "project/issue/form/tab/field/:project_id/:id", "projectIssueLayoutApi.RemoveField", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"POST", "", "project/issue/form/tab/field/:project_id", "projectIssueLayoutApi.AddField", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"POST", "", "project/issue/form/tab/:project_id", "projectIssueLayoutApi.AddTab", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"PATCH", "", "project/issue/form/tab/:project_id/:id", "projectIssueLayoutApi.UpdateTab", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/issue/form/tab/:project_id/:id", "projectIssueLayoutApi.RemoveTab", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"PUT", "", "project/issue/form/tabs/order/weight/:project_id", "projectIssueLayoutApi.PutOrderWeight", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/status/flow/:project_id/:issue_type_key", "projectStatusFlow.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PUT", "", "project/status/flow/:project_id/:issue_type_key", "projectStatusFlow.Put", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/issue_type/status/:project_id/:issue_type_key/*status_key", "projectStatusFlow.GetStatus", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "project/custom_dict_data/:project_id/:table_id", "customDictDataApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/custom_dict_data/:project_id/:table_id", "customDictDataApi.Add", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/custom_dict_data/:project_id/:table_id/:id", "customDictDataApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/custom_dict_data/:project_id/:table_id/:id", "customDictDataApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/custom_dict_data/:project_id/:table_id/:id", "customDictDataApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"PUT", "", "project/custom_dict_data/weight/:project_id/:table_id", "customDictDataApi.PutWeight", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/custom_dict_schemes/:project_id", "customDictSchemeApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/custom_dict_schemes/:project_id", "customDictSchemeApi.Add", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/custom_dict_schemes/exist/:project_id/:name", "customDictSchemeApi.NameExist", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "project/custom_dict_schemes/:project_id/:id", "customDictSchemeApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/custom_dict_schemes/:project_id/:id", "customDictSchemeApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/custom_dict_schemes/:project_id/:id", "customDictSchemeApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"POST", "", "project/custom_dict_column/:project_id/:table_id", "customDictSchemeApi.AddColumn", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"PATCH", "", "project/custom_dict_column/:project_id/:table_id/:id", "customDictSchemeApi.ChangeColumn", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/custom_dict_column/:project_id/:table_id", "customDictSchemeApi.DropColumn", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/rules/:project_id", "projectRuleApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/rules/:project_id", "projectRuleApi.Add", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/rule/:project_id/:id", "projectRuleApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/rule/:project_id/:id", "projectRuleApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/rule/:project_id/:ids", "projectRuleApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/trigger/:project_id/:rule_id", "projectRuleTriggerApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/trigger/:project_id/:rule_id", "projectRuleTriggerApi.Add", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/trigger/:project_id/:rule_id/:id", "projectRuleTriggerApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/trigger/:project_id/:rule_id/:id", "projectRuleTriggerApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/trigger/:project_id/:rule_id/:id", "projectRuleTriggerApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/trigger/logs/:project_id", "projectTriggerLogApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"DELETE", "", "project/trigger/logs/:project_id", "projectTriggerLogApi.BatchDelete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/trigger/logs/:project_id/:trigger_id", "projectTriggerLogApi.DeleteByAutorun", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/autorun/:project_id", "projectAutorunApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/autorun/:project_id", "projectAutorunApi.Add", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/autorun/:project_id/:id", "projectAutorunApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/autorun/:project_id/:id", "projectAutorunApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/autorun/:project_id/:ids", "projectAutorunApi.Delete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/autorun/logs/:project_id", "projectAutorunLogApi.Gets", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"DELETE", "", "project/autorun/logs/:project_id", "projectAutorunLogApi.BatchDelete", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"DELETE", "", "project/autorun/logs/:project_id/:autorun_id", "projectAutorunLogApi.DeleteByAutorun", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"GET", "", "project/notify_scheme_data/:project_id", "notifyDataApi.Get", "InitProjectRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/notify_scheme_data/:project_id/:id", "notifyDataApi.Update", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},
    {"POST", "", "project/notify_scheme_data/tpl/:project_id/:id", "notifyDataApi.GetTpl", "InitProjectRouter", "PermProjectManage perm_global_manage_project"},

    // InitPassportRouter
    {"GET", "", "protocol/response", "protocolApi.Response", "InitPassportRouter", ""},
    {"GET", "", "passport/installed/language", "settingApi.GetInstalledLanguage", "InitPassportRouter", ""},
    {"GET", "", "passport/settings/basic", "passportApi.GetsByBasic", "InitPassportRouter", ""},
    {"POST", "", "passport/login", "passportApi.Login", "InitPassportRouter", ""},
    {"GET", "", "passport/captcha", "passportApi.Captcha", "InitPassportRouter", ""},
    {"POST", "", "passport/register", "passportApi.Register", "InitPassportRouter", ""},
    {"GET", "", "passport/check/email/exist", "passportApi.CheckEmailExist", "InitPassportRouter", ""},
    {"GET", "", "passport/check/username/exist", "passportApi.CheckUsernameExist", "InitPassportRouter", ""},
    {"POST", "", "passport/send/email/vcode", "passportApi.SendEmailVCode", "InitPassportRouter", ""},
    {"POST", "", "passport/resend/active/email", "passportApi.ReSendActiveEmail", "InitPassportRouter", ""},
    {"POST", "", "passport/active/email", "passportApi.ActiveEmail", "InitPassportRouter", ""},
    {"POST", "", "passport/send/find/password/email", "passportApi.SendFindPasswordEmail", "InitPassportRouter", ""},
    {"POST", "", "passport/reset/password", "passportApi.ResetPassword", "InitPassportRouter", ""},
    {"GET", "", "invite/:code", "inviteApi.Get", "InitPassportRouter", ""},
    {"POST", "", "invite/register", "inviteApi.Register", "InitPassportRouter", ""},

    // InitOpenAuthRouter
    {"GET", "", "access/token/:app_key/:app_secret", "openAuthApi.GetAccessToken", "InitOpenAuthRouter", ""},

    // InitTestRestfulRouter
    {"GET", "", "test/restful", "restfulApi.Get", "InitTestRestfulRouter", ""},
    {"POST", "", "test/restful", "restfulApi.Post", "InitTestRestfulRouter", ""},
    {"POST", "", "test/restful/postByWwwFormUrlencoded", "restfulApi.PostByWwwFormUrlencoded", "InitTestRestfulRouter", ""},
    {"POST", "", "test/restful/postByRaw", "restfulApi.PostByRaw", "InitTestRestfulRouter", ""},
    {"PATCH", "", "test/restful", "restfulApi.Patch", "InitTestRestfulRouter", ""},
    {"DELETE", "", "test/restful", "restfulApi.Delete", "InitTestRestfulRouter", ""},
    {"PUT", "", "test/restful", "restfulApi.Put", "InitTestRestfulRouter", ""},
    {"POST", "", "test/restful/upload", "restfulApi.Upload", "InitTestRestfulRouter", ""},

    // InitGlobalRouter
    {"GET", "", "timezone/list", "settingApi.GetTimezoneList", "InitGlobalRouter", ""},
    {"GET", "", "allow_attachment_ext/list", "settingApi.GetAllowAttachmentExtList", "InitGlobalRouter", ""},
    {"GET", "", "perm/list", "settingApi.GetPermArr", "InitGlobalRouter", ""},

    // InitUploadRouter
    {"POST", "", "upload", "uploadApi.Put", "InitUploadRouter", ""},
    {"POST", "", "upload/antd", "uploadApi.PutByAntd", "InitUploadRouter", ""},
    {"GET", "", "upload/oss", "uploadApi.GetOss", "InitUploadRouter", ""},
    {"PATCH", "", "upload/oss", "uploadApi.PatchOss", "InitUploadRouter", ""},

    // InitMessageRouter
    {"GET", "", "message/list", "messageApi.Gets", "InitMessageRouter", ""},
    {"GET", "", "message/list/:user_id", "messageApi.GetUserMessages", "InitMessageRouter", ""},
    {"POST", "", "message", "messageApi.Publish", "InitMessageRouter", ""},
    {"PATCH", "", "message/:id/read", "messageApi.PatchRead", "InitMessageRouter", ""},
    {"DELETE", "", "message/:id", "messageApi.Delete", "InitMessageRouter", ""},

    // InitAnnouncementRouter
    {"GET", "", "announcement/list/:status", "announcementApi.GetsByStatus", "InitAnnouncementRouter", ""},
    {"GET", "", "announcement/list", "announcementApi.Gets", "InitAnnouncementRouter", ""},
    {"POST", "", "announcement", "announcementApi.Publish", "InitAnnouncementRouter", "perm_global_manage_system"},
    {"PATCH", "", "announcement/:id", "announcementApi.Patch", "InitAnnouncementRouter", "perm_global_manage_system"},
    {"DELETE", "", "announcement/:id", "announcementApi.Delete", "InitAnnouncementRouter", "perm_global_manage_system"},

    // InitInviteRouter
    {"POST", "", "invite", "inviteApi.Send", "InitInviteRouter", ""},
    {"DELETE", "", "invite/:id", "inviteApi.Delete", "InitInviteRouter", ""},

    // InitPluginRouter
    {"GET", "", "plugin/list", "pluginApi.Gets", "InitPluginRouter", ""},
    {"POST", "", "plugin", "pluginApi.Gets", "InitPluginRouter", ""},
    {"GET", "", "plugin/:id", "pluginApi.Gets", "InitPluginRouter", ""},
    {"PATCH", "", "plugin/:id", "pluginApi.Gets", "InitPluginRouter", ""},
    {"DELETE", "", "plugin/:id", "pluginApi.Delete", "InitPluginRouter", ""},

    // InitMemberRouter
    {"GET", "", "members", "memberApi.Gets", "InitMemberRouter", ""},
    {"GET", "", "members/:id", "memberApi.Get", "InitMemberRouter", ""},
    {"GET", "", "members/:id/projects", "memberApi.Projects", "InitMemberRouter", ""},
    {"GET", "", "members/:id/activity", "memberApi.Activities", "InitMemberRouter", ""},
    {"GET", "", "members/:id/follow/issues", "memberApi.FollowIssues", "InitMemberRouter", ""},
    {"GET", "", "members/:id/assigned/issues", "memberApi.AssignedIssues", "InitMemberRouter", ""},
    {"GET", "", "members/:id/comments", "memberApi.Comments", "InitMemberRouter", ""},

    // InitUserRouter
    {"GET", "", "user", "userApi.Get", "InitUserRouter", ""},
    {"PATCH", "", "user", "userApi.PatchProfile", "InitUserRouter", ""},
    {"PATCH", "", "user/avatar", "userApi.PatchProfileAvatar", "InitUserRouter", ""},
    {"PATCH", "", "user/password", "userApi.ChangePassword", "InitUserRouter", ""},
    {"GET", "", "user/logout", "userApi.Logout", "InitUserRouter", ""},
    {"GET", "", "user/global/permissions", "userApi.GetGlobalPermissions", "InitUserRouter", ""},
    {"GET", "", "user/project/permissions/:project_id", "userApi.GetProjectPermissions", "InitUserRouter", ""},
    {"GET", "", "projects", "projectApi.Gets", "InitUserRouter", ""},
    {"GET", "", "user/messages", "userApi.GetMessages", "InitUserRouter", ""},
    {"GET", "", "user/messages/:id", "userApi.GetMessage", "InitUserRouter", ""},
    {"GET", "", "user/messages/unread/amount", "userApi.GetUnreadCount", "InitUserRouter", ""},
    {"POST", "", "user/messages/read", "userApi.PostMessageRead", "InitUserRouter", ""},
    {"PUT", "", "user/messages/all/read", "userApi.PutAllMessageRead", "InitUserRouter", ""},
    {"GET", "", "user/filters", "userApi.GetFilters", "InitUserRouter", ""},
    {"GET", "", "user/filters/:id", "userApi.GetFilter", "InitUserRouter", ""},
    {"POST", "", "user/filters", "userApi.AddFilter", "InitUserRouter", ""},
    {"PATCH", "", "user/filters/:id", "userApi.PatchFilter", "InitUserRouter", ""},
    {"DELETE", "", "user/filters/:id", "userApi.DeleteFilter", "InitUserRouter", ""},
    {"GET", "", "user/project/filters/:project_id", "userApi.GetUserProjectFilters", "InitUserRouter", ""},
    {"GET", "", "user/dashboards", "userApi.GetDashboards", "InitUserRouter", ""},
    {"GET", "", "user/dashboard/:id", "userApi.GetDashboard", "InitUserRouter", ""},
    {"POST", "", "user/dashboards", "userApi.AddDashboard", "InitUserRouter", ""},
    {"PATCH", "", "user/dashboard/:id", "userApi.PatchDashboard", "InitUserRouter", ""},
    {"DELETE", "", "user/dashboard/:id", "userApi.DeleteDashboard", "InitUserRouter", ""},
    {"GET", "", "user/follow/issues", "userApi.GetFollowIssues", "InitUserRouter", ""},
    {"POST", "", "user/follows/:issue_id", "userApi.FollowIssue", "InitUserRouter", ""},
    {"POST", "", "user/batch/follows", "userApi.BatchFollowIssues", "InitUserRouter", ""},
    {"DELETE", "", "user/follows/:issue_id", "userApi.UnFollowIssue", "InitUserRouter", ""},
    {"DELETE", "", "user/batch/unfollows", "userApi.BatchUnFollowIssues", "InitUserRouter", ""},
    {"GET", "", "user/widgets", "userApi.GetWidgets", "InitUserRouter", ""},
    {"GET", "", "user/widgets/:id", "userApi.GetWidget", "InitUserRouter", ""},
    {"PUT", "", "user/widgets", "userApi.PutWidgets", "InitUserRouter", ""},
    {"POST", "", "user/widgets", "userApi.AddWidget", "InitUserRouter", ""},
    {"PATCH", "", "user/widgets/:id", "userApi.PatchWidget", "InitUserRouter", ""},
    {"DELETE", "", "user/widgets/:id", "userApi.DeleteWidget", "InitUserRouter", ""},
    {"GET", "", "user/setting", "userApi.GetSetting", "InitUserRouter", ""},
    {"PATCH", "", "user/setting", "userApi.PatchSetting", "InitUserRouter", ""},
    {"POST", "", "user/setting/reinitialize", "userApi.ReInitSetting", "InitUserRouter", ""},
    {"GET", "", "user/project/setting/:project_id", "userApi.GetProjectSetting", "InitUserRouter", ""},
    {"PATCH", "", "user/project/setting/:project_id", "userApi.PatchProjectSetting", "InitUserRouter", ""},
    {"GET", "", "user/project/display/fields/:project_id", "userApi.GetProjectDisplayFields", "InitUserRouter", ""},
    {"GET", "", "user/projects", "userApi.GetJoinProjects", "InitUserRouter", ""},
    {"GET", "", "user/organizations", "userApi.GetJoinOrganizations", "InitUserRouter", ""},
    {"GET", "", "user/assigned/me/issues", "userApi.GetAssignedMeIssues", "InitUserRouter", ""},
    {"GET", "", "user/assigned/me/undone/issues", "userApi.GetAssignedMeUnDoneIssues", "InitUserRouter", ""},
    {"GET", "", "user/my/assistant/issues", "userApi.GetMyAssistantIssues", "InitUserRouter", ""},

    // InitWidgetRouter
    {"GET", "", "widget/project/member/issue/weight/:project_id", "widgetApi.GetMemberIssueWeightByProject", "InitWidgetRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "widget/project/delay/issue/count/:project_id", "widgetApi.GetDelayIssueCountByProject", "InitWidgetRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "widget/project/day/issue/statistic/:project_id", "widgetApi.GetProjectDayStatistic", "InitWidgetRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "widget/sprint/day/issue/statistic/:project_id/:sprint_id", "widgetApi.GetSprintDayStatistic", "InitWidgetRouter", "PermProjectView perm_global_manage_project"},

    // InitSettingRouter
    {"GET", "setting", "*module", "settingApi.Gets", "InitSettingRouter", ""},

    // InitOrgRouter
    {"GET", "", "orgs", "orgApi.Gets", "InitOrgRouter", ""},
    {"GET", "", "orgs/:id", "orgApi.Get", "InitOrgRouter", ""},
    {"GET", "", "orgs/path/exist/:path", "orgApi.PathExist", "InitOrgRouter", ""},
    {"GET", "", "orgs/name/exist/:name", "orgApi.NameExist", "InitOrgRouter", ""},

    // InitOrgRouterByGlobalPermission
    {"POST", "", "orgs", "orgApi.Add", "InitOrgRouterByGlobalPermission", "perm_global_manage_org"},
    {"GET", "", "orgs/deleted/:id", "orgApi.IsDelete", "InitOrgRouterByGlobalPermission", "perm_global_manage_org"},
    {"PATCH", "", "orgs/:id", "orgApi.Update", "InitOrgRouterByGlobalPermission", "perm_global_manage_org"},
    {"DELETE", "", "orgs/:id", "orgApi.Delete", "InitOrgRouterByGlobalPermission", "perm_global_manage_org"},

    // InitIssueRouter
    {"GET", "", "issues", "issueApi.Gets", "InitIssueRouter", "PermProjectView perm_global_manage_issue"},
    {"GET", "", "issues/subtask/view", "issueApi.GetsBySubtaskView", "InitIssueRouter", "PermProjectView perm_global_manage_issue"},
    {"GET", "", "issues/group/view", "issueApi.GetsByGroupView", "InitIssueRouter", "PermProjectView perm_global_manage_issue"},
    {"GET", "", "issues/autocomplete", "issueApi.Autocomplete", "InitIssueRouter", "PermProjectView perm_global_manage_issue"},
    {"POST", "", "issue", "issueApi.Add", "InitIssueRouter", "PermAddIssue perm_global_manage_issue"},
    {"GET", "", "issue/:id", "issueApi.Get", "InitIssueRouter", "PermProjectView perm_global_manage_issue"},
    {"GET", "", "issue/subtask/:id", "issueApi.GetSubtask", "InitIssueRouter", "PermProjectView perm_global_manage_issue"},
    {"PATCH", "", "issue/:id", "issueApi.Update", "InitIssueRouter", "PermUpdateIssue perm_global_manage_issue"},
    {"PATCH", "", "issue/batch/update/:project_id", "issueApi.BatchUpdate", "InitIssueRouter", "PermUpdateIssue perm_global_manage_issue"},
    {"POST", "", "import/issues/:project_id", "issueApi.Import", "InitIssueRouter", "PermImportExcel perm_global_manage_issue"},
    {"GET", "", "export/issues/:project_id", "issueApi.Export", "InitIssueRouter", "PermExportExcel perm_global_manage_issue"},
    {"DELETE", "", "issue/attachment/:id/:uuid", "issueApi.DeleteAttachment", "InitIssueRouter", "PermUpdateIssue perm_global_manage_issue"},
    {"DELETE", "", "issue/:id", "issueApi.Delete", "InitIssueRouter", "PermDeleteIssue perm_global_manage_issue"},
    {"DELETE", "", "issues/batch/delete/:project_id", "issueApi.BatchDelete", "InitIssueRouter", "PermDeleteIssue perm_global_manage_issue"},
    {"POST", "", "issue/add/subtask/:id/:subtask_id", "issueApi.AddSubtask", "InitIssueRouter", "PermUpdateIssue perm_global_manage_issue"},
    {"POST", "", "issue/add/subtasks/:id", "issueApi.AddSubtasks", "InitIssueRouter", "PermAddIssue perm_global_manage_issue"},
    {"DELETE", "", "issue/remove/subtask/:id/:subtask_id", "issueApi.RemoveSubtask", "InitIssueRouter", "PermUpdateIssue perm_global_manage_issue"},
    {"PUT", "", "issue/set/master/:id/:master_id", "issueApi.SetMaster", "InitIssueRouter", "PermUpdateIssue perm_global_manage_issue"},
    {"PUT", "", "issue/batch/set/master/:master_id", "issueApi.BatchSetMaster", "InitIssueRouter", "PermUpdateIssue perm_global_manage_issue"},
    {"PATCH", "", "issues/batch/change", "issueApi.BatchChange", "InitIssueRouter", "PermUpdateIssue perm_global_manage_issue"},
    {"POST", "", "issues/batch/move", "issueApi.BatchMoveToProject", "InitIssueRouter", "PermUpdateIssue perm_global_manage_issue"},
    {"POST", "", "issues/batch/recover/:project_id", "issueApi.BatchRecover", "InitIssueRouter", "PermDeleteIssue perm_global_manage_issue"},
    {"POST", "", "issues/batch/sendmail/:project_id", "issueApi.BatchSendMail", "InitIssueRouter", "PermUpdateIssue perm_global_manage_issue"},
    {"POST", "", "issue/:id/comments", "issueCommentApi.AddComments", "InitIssueRouter", "PermProjectView perm_global_manage_issue"},
    {"GET", "", "issue/:id/comments", "issueCommentApi.Comments", "InitIssueRouter", "PermProjectView perm_global_manage_issue"},
    {"GET", "", "issue/:id/sub/comments", "issueCommentApi.SubComments", "InitIssueRouter", "PermProjectView perm_global_manage_issue"},
    {"DELETE", "", "issue/comments/:id", "issueCommentApi.RemoveComments", "InitIssueRouter", "PermProjectView perm_global_manage_issue"},
    {"GET", "", "issue/events/:id", "issueApi.Gets", "InitIssueRouter", "PermProjectView perm_global_manage_issue"},
    {"DELETE", "", "issue/events/:id", "issueApi.Gets", "InitIssueRouter", "PermDeleteIssue perm_global_manage_issue"},
    {"GET", "", "issue/test", "issueApi.Test", "InitIssueRouter", "PermUpdateIssue perm_global_manage_issue"},

    // InitDictRouter
    {"GET", "", "dict/global/*name", "dictApi.GetGlobalDict", "InitDictRouter", ""},
    {"GET", "", "dict/users", "dictApi.GetUsers", "InitDictRouter", ""},
    {"GET", "", "dict/users/:id", "dictApi.GetUser", "InitDictRouter", ""},
    {"GET", "", "dict/types", "dictApi.GetIssueTypes", "InitDictRouter", ""},
    {"GET", "", "dict/types/:id", "dictApi.GetIssueType", "InitDictRouter", ""},
    {"GET", "", "dict/description/templates", "dictApi.GetIssueDescriptionTemplates", "InitDictRouter", ""},
    {"GET", "", "dict/description/templates/:id", "dictApi.GetIssueDescriptionTemplate", "InitDictRouter", ""},
    {"GET", "", "dict/status", "dictApi.GetIssueStatuses", "InitDictRouter", ""},
    {"GET", "", "dict/status/:id", "dictApi.GetIssueStatus", "InitDictRouter", ""},
    {"GET", "", "dict/priority", "dictApi.GetIssuePriorityAll", "InitDictRouter", ""},
    {"GET", "", "dict/priority/:id", "dictApi.GetIssuePriority", "InitDictRouter", ""},
    {"GET", "", "dict/resolves", "dictApi.GetIssueResolves", "InitDictRouter", ""},
    {"GET", "", "dict/resolves/:id", "dictApi.GetIssueResolve", "InitDictRouter", ""},
    {"GET", "", "dict/fields", "dictApi.GetIssueFields", "InitDictRouter", ""},
    {"GET", "", "dict/fields/:id", "dictApi.GetIssueField", "InitDictRouter", ""},
    {"GET", "", "dict/field/types", "dictApi.GetIssueFieldTypes", "InitDictRouter", ""},
    {"GET", "", "dict/field/types/:id", "dictApi.GetIssueFieldType", "InitDictRouter", ""},
    {"GET", "", "dict/complex", "dictApi.GetIssueComplexAll", "InitDictRouter", ""},
    {"GET", "", "dict/complex/:id", "dictApi.GetIssueComplex", "InitDictRouter", ""},
    {"GET", "", "dict/global_permissions", "dictApi.GetGlobalPermissions", "InitDictRouter", ""},
    {"GET", "", "dict/project_permissions", "dictApi.GetProjectPermissions", "InitDictRouter", ""},
    {"GET", "", "dict/user/:user_id/global_permissions", "dictApi.GetUserGlobalPermissions", "InitDictRouter", ""},
    {"GET", "", "dict/user/:user_id/:project_id/project_permissions", "dictApi.GetUserProjectPermissions", "InitDictRouter", ""},
    {"GET", "", "dict/rules", "dictApi.GetRules", "InitDictRouter", ""},
    {"GET", "", "dict/rule/:id", "dictApi.GetRule", "InitDictRouter", ""},
    {"GET", "", "dict/state_flows", "dictApi.GetIssueStateFlowList", "InitDictRouter", ""},
    {"GET", "", "dict/state_flow/:id", "dictApi.GetIssueStateFlow", "InitDictRouter", ""},

    // InitDictRouterByGlobalPermission
    {"POST", "", "dict/users", "dictApi.AddUser", "InitDictRouterByGlobalPermission", "perm_global_manage_user"},
    {"PATCH", "", "dict/users/:id", "dictApi.PatchUser", "InitDictRouterByGlobalPermission", "perm_global_manage_user"},
    {"POST", "", "dict/types", "dictApi.AddIssueType", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"PATCH", "", "dict/types/:id", "dictApi.PatchIssueType", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"DELETE", "", "dict/types/:id", "dictApi.DeleteIssueType", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"POST", "", "dict/description/templates", "dictApi.AddIssueDescriptionTemplate", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"PATCH", "", "dict/description/templates/:id", "dictApi.PatchIssueDescriptionTemplate", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"DELETE", "", "dict/description/templates/:id", "dictApi.DeleteIssueDescriptionTemplate", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"POST", "", "dict/status", "dictApi.AddIssueStatus", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"PATCH", "", "dict/status/:id", "dictApi.PatchIssueStatus", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"DELETE", "", "dict/status/:id", "dictApi.DeleteIssueStatus", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"POST", "", "dict/flows", "dictApi.AddIssueFlow", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"PATCH", "", "dict/flows/:id", "dictApi.PatchIssueFlow", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"DELETE", "", "dict/flows/:id", "dictApi.DeleteIssueFlow", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"POST", "", "dict/priority", "dictApi.AddIssuePriority", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"PATCH", "", "dict/priority/:id", "dictApi.PatchIssuePriority", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"DELETE", "", "dict/priority/:id", "dictApi.DeleteIssuePriority", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"POST", "", "dict/resolves", "dictApi.AddIssueResolve", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"PATCH", "", "dict/resolves/:id", "dictApi.PatchIssueResolve", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"DELETE", "", "dict/resolves/:id", "dictApi.DeleteIssueResolve", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"POST", "", "dict/fields", "dictApi.AddIssueField", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"PATCH", "", "dict/fields/:id", "dictApi.PatchIssueField", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"DELETE", "", "dict/fields/:id", "dictApi.DeleteIssueField", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"POST", "", "dict/field/types", "dictApi.AddIssueFieldType", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"PATCH", "", "dict/field/types/:id", "dictApi.PatchIssueFieldType", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"DELETE", "", "dict/field/types/:id", "dictApi.DeleteIssueFieldType", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"POST", "", "dict/complex", "dictApi.AddIssueComplex", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"PATCH", "", "dict/complex/:id", "dictApi.PatchIssueComplex", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"DELETE", "", "dict/complex/:id", "dictApi.DeleteIssueComplex", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"POST", "", "dict/state_flow", "dictApi.AddIssueStateFlow", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"PATCH", "", "dict/state_flow/:id", "dictApi.PatchIssueStateFlow", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},
    {"DELETE", "", "dict/state_flow/:id", "dictApi.DeleteIssueStateFlow", "InitDictRouterByGlobalPermission", "perm_global_manage_issue"},

    // InitScrumRouter
    {"GET", "", "project/backlog/issues/:project_id", "scrumApi.GetBacklogIssues", "InitScrumRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/backlog/issues/:project_id/:id", "scrumApi.JoinBacklog", "InitScrumRouter", "PermManageBacklog perm_global_manage_project"},
    {"PATCH", "", "project/backlog/issues/:project_id/:id", "scrumApi.UpdateBacklogWeight", "InitScrumRouter", "PermManageBacklog perm_global_manage_project"},
    {"GET", "", "project/closed/issues/:project_id", "scrumApi.GetClosedIssues", "InitScrumRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/closed/issues/:project_id/:id", "scrumApi.JoinClose", "InitScrumRouter", "PermManageBacklog perm_global_manage_project"},
    {"PATCH", "", "project/closed/issues/:project_id/:id", "scrumApi.UpdateCloseWeight", "InitScrumRouter", "PermManageBacklog perm_global_manage_project"},
    {"GET", "", "project/sprints/issues/:project_id/:sprint_id", "scrumApi.GetSprintIssues", "InitScrumRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/sprints/issues/:project_id/:sprint_id/:id", "scrumApi.JoinSprint", "InitScrumRouter", "PermManageSprint perm_global_manage_project"},
    {"PATCH", "", "project/sprint/issues/order/weight", "scrumApi.UpdateSprintWeight", "InitScrumRouter", "PermManageSprint perm_global_manage_project"},
    {"GET", "", "project/sprints/:project_id", "sprintApi.Gets", "InitScrumRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "project/sprints/:project_id", "sprintApi.Add", "InitScrumRouter", "PermManageSprint perm_global_manage_project"},
    {"GET", "", "project/sprints/:project_id/:id", "sprintApi.Get", "InitScrumRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "project/sprints/exist/:project_id/:name", "sprintApi.NameExist", "InitScrumRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "project/sprints/:project_id/:id", "sprintApi.Update", "InitScrumRouter", "PermManageSprint perm_global_manage_project"},
    {"DELETE", "", "project/sprints/:project_id/:id", "sprintApi.Delete", "InitScrumRouter", "PermManageSprint perm_global_manage_project"},
    {"PUT", "", "project/sprints/weight/:project_id", "sprintApi.PutWeight", "InitScrumRouter", "PermManageSprint perm_global_manage_project"},

    // InitCalendarRouter
    {"GET", "", "calendar/issues", "calendarApi.Gets", "InitCalendarRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "calendar/setting", "calendarApi.GetUserSetting", "InitCalendarRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "calendar/daily/meeting", "calendarApi.AddDailyMeeting", "InitCalendarRouter", "PermManageCalendar perm_global_manage_project"},
    {"POST", "", "calendar/reminder", "calendarApi.AddReminder", "InitCalendarRouter", "PermManageCalendar perm_global_manage_project"},

    // InitGanttRouter
    {"GET", "", "gantt/issues/:project_id", "ganttApi.Gets", "InitGanttRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "gantt/setting", "ganttApi.GetSetting", "InitGanttRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "gantt/setting", "ganttApi.UpdateSetting", "InitGanttRouter", "PermManageGantt perm_global_manage_project"},
    {"GET", "", "gantt/user/setting", "ganttApi.GetUserSetting", "InitGanttRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "gantt/resources/:project_id", "ganttApi.GetResources", "InitGanttRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "gantt/setting/:project_id", "ganttApi.UpdateSetting", "InitGanttRouter", "PermManageGantt perm_global_manage_project"},
    {"POST", "", "gantt/issue/above/:base_id", "ganttApi.AddAbove", "InitGanttRouter", "PermManageGantt perm_global_manage_project"},
    {"POST", "", "gantt/issue/under/:base_id/:under_id", "ganttApi.AddUnder", "InitGanttRouter", "PermManageGantt perm_global_manage_project"},
    {"PATCH", "", "gantt/move/down", "ganttApi.MoveDown", "InitGanttRouter", "PermManageGantt perm_global_manage_project"},
    {"PATCH", "", "gantt/move/up", "ganttApi.MoveUp", "InitGanttRouter", "PermManageGantt perm_global_manage_project"},
    {"PATCH", "", "gantt/move/to", "ganttApi.MoveTo", "InitGanttRouter", "PermManageGantt perm_global_manage_project"},
    {"PATCH", "", "gantt/move/left", "ganttApi.MoveLeft", "InitGanttRouter", "PermManageGantt perm_global_manage_project"},
    {"PATCH", "", "gantt/move/right", "ganttApi.MoveRight", "InitGanttRouter", "PermManageGantt perm_global_manage_project"},
    {"PUT", "", "gantt/issue/depends", "ganttApi.UpdateDepends", "InitGanttRouter", "PermManageGantt perm_global_manage_project"},
    {"DELETE", "", "gantt/remove/depends/:id", "ganttApi.RemoveDepends", "InitGanttRouter", "PermManageGantt perm_global_manage_project"},

    // InitTimelineRouter
    {"GET", "", "timeline/issues", "timelineApi.Gets", "InitTimelineRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "timeline/setting", "timelineApi.UpdateSetting", "InitTimelineRouter", "PermManageGantt perm_global_manage_project"},

    // InitBoardRouter
    {"GET", "", "boards/:project_id", "boardApi.Gets", "InitBoardRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "boards/:project_id", "boardApi.Add", "InitBoardRouter", "PermManageKanban perm_global_manage_project"},
    {"GET", "", "board/:id", "boardApi.Get", "InitBoardRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "board/exist/:project_id/:name", "boardApi.NameExist", "InitBoardRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "board/:id", "boardApi.Update", "InitBoardRouter", "PermManageKanban perm_global_manage_project"},
    {"DELETE", "", "board/:id", "boardApi.Delete", "InitBoardRouter", "PermManageKanban perm_global_manage_project"},
    {"GET", "", "board/columns/:board_id", "columnApi.Gets", "InitBoardRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "board/columns/issues/:board_id", "boardApi.GetBoardIssues", "InitBoardRouter", "PermProjectView perm_global_manage_project"},
    {"GET", "", "column/issues/:id", "columnApi.GetIssues", "InitBoardRouter", "PermProjectView perm_global_manage_project"},
    {"POST", "", "column/move/issue", "columnApi.Move", "InitBoardRouter", "PermManageKanban perm_global_manage_project"},
    {"POST", "", "column/:board_id", "columnApi.Add", "InitBoardRouter", "PermManageKanban perm_global_manage_project"},
    {"GET", "", "column/:id", "columnApi.Get", "InitBoardRouter", "PermProjectView perm_global_manage_project"},
    {"PATCH", "", "column/:id", "columnApi.Update", "InitBoardRouter", "PermManageKanban perm_global_manage_project"},
    {"DELETE", "", "column/:id", "columnApi.Delete", "InitBoardRouter", "PermManageKanban perm_global_manage_project"},
    {"PUT", "", "column/weight/:board_id", "columnApi.PutWeight", "InitBoardRouter", "PermManageKanban perm_global_manage_project"},

    // InitReportRouter
    {"GET", "", "project/reports/:project_id", "ReportApi.Gets", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"POST", "", "project/reports/:project_id", "ReportApi.Add", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"GET", "", "project/report/:project_id/:id", "ReportApi.Get", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"PATCH", "", "project/report/:project_id/:id", "ReportApi.Update", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"DELETE", "", "project/report/:project_id/:id", "ReportApi.Delete", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"GET", "", "project/datasources/:project_id", "DatasourceApi.Gets", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"POST", "", "project/datasources/:project_id", "DatasourceApi.Add", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"GET", "", "project/datasource/:project_id/:id", "DatasourceApi.Get", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"PATCH", "", "project/datasource/:project_id/:id", "DatasourceApi.Update", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"DELETE", "", "project/datasource/:project_id/:id", "DatasourceApi.Delete", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"GET", "", "project/datasource/tables/:project_id", "DatasourceApi.GetTablesFields", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"POST", "", "project/datasource/query/sql/:project_id", "DatasourceApi.QuerySql", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"GET", "", "project/datasource/fetch/:project_id/:id", "DatasourceApi.QueryByDatasource", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"POST", "", "project/datasource/upload/:project_id/:id", "DatasourceApi.Upload", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"GET", "", "project/charts/:project_id", "ChartApi.Gets", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"POST", "", "project/charts/:project_id", "ChartApi.Add", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"GET", "", "project/chart/:project_id/:id", "ChartApi.Get", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"PATCH", "", "project/chart/:project_id/:id", "ChartApi.Update", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"DELETE", "", "project/chart/:project_id/:id", "ChartApi.Delete", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"GET", "", "dict/charts", "ChartApi.Gets", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"GET", "", "charts/:report_id", "ChartApi.Gets", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"POST", "", "charts/:report_id", "ChartApi.Add", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"PATCH", "", "charts/:id", "ChartApi.Update", "InitReportRouter", "PermReport perm_global_manage_report"},
    {"DELETE", "", "charts/:id", "ChartApi.Delete", "InitReportRouter", "PermReport perm_global_manage_report"},

    // InitProjectDocumentRouter
    {"GET", "", "document/project/files", "documentApi.Gets", "InitProjectDocumentRouter", "PermProjectView perm_global_manage_document"},
    {"GET", "", "document/project/last", "documentApi.GetsByLast", "InitProjectDocumentRouter", "PermProjectView perm_global_manage_document"},
    {"GET", "", "document/project/myself", "documentApi.GetsByMyCreate", "InitProjectDocumentRouter", "PermProjectView perm_global_manage_document"},
    {"GET", "", "document/project/recycle", "documentApi.GetsByRecycle", "InitProjectDocumentRouter", "PermProjectView perm_global_manage_document"},
    {"GET", "", "document/project/file/info", "documentApi.Get", "InitProjectDocumentRouter", "PermProjectView perm_global_manage_document"},
    {"GET", "", "document/project/content", "documentApi.GetContent", "InitProjectDocumentRouter", "PermProjectView perm_global_manage_document"},
    {"GET", "", "document/project/download", "documentApi.Download", "InitProjectDocumentRouter", "PermProjectView perm_global_manage_document"},
    {"PATCH", "", "document/project/file/rename", "documentApi.ReName", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"POST", "", "document/project/:project_id/dir", "documentApi.CreateDir", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"POST", "", "document/project/file/upload", "documentApi.Put", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"POST", "", "document/project/:project_id", "documentApi.CreateFile", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"PATCH", "", "document/project/:project_id", "documentApi.Update", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"DELETE", "", "document/project/files", "documentApi.BatchDelete", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"POST", "", "document/project/files/copy", "documentApi.BatchCopy", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"POST", "", "document/project/files/move", "documentApi.BatchMove", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"POST", "", "document/project/files/restore", "documentApi.BatchRestore", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"DELETE", "", "document/project/files/from/disk", "documentApi.BatchDeleteFromDisk", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"GET", "", "document/project/dir/tree", "documentApi.GetTreeDirs", "InitProjectDocumentRouter", "PermProjectView perm_global_manage_document"},
    {"GET", "", "project/modules/categories/:project_id", "ProjectDocumentCategoryApi.Gets", "InitProjectDocumentRouter", "PermProjectView perm_global_manage_document"},
    {"POST", "", "project/modules/categories/:project_id", "ProjectDocumentCategoryApi.Add", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"GET", "", "project/modules/categories/exist/:project_id/:name", "ProjectDocumentCategoryApi.NameExist", "InitProjectDocumentRouter", "PermProjectView perm_global_manage_document"},
    {"GET", "", "project/modules/categories/:project_id/:id", "ProjectDocumentCategoryApi.Get", "InitProjectDocumentRouter", "PermProjectView perm_global_manage_document"},
    {"PATCH", "", "project/modules/categories/:project_id/:id", "ProjectDocumentCategoryApi.Update", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"DELETE", "", "project/modules/categories/:project_id/:id", "ProjectDocumentCategoryApi.Delete", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},
    {"PUT", "", "project/modules/categories/weight/:project_id", "ProjectDocumentCategoryApi.PutWeight", "InitProjectDocumentRouter", "PermDocument perm_global_manage_document"},

    // InitTemplateRouter
    {"GET", "template_display_categories", "", "projectTemplateDisplayCategoryApi.Gets", "InitTemplateRouter", ""},
    {"POST", "template_display_categories", "", "projectTemplateDisplayCategoryApi.Add", "InitTemplateRouter", "perm_global_manage_project"},
    {"GET", "template_display_categories", ":id", "projectTemplateDisplayCategoryApi.Get", "InitTemplateRouter", ""},
    {"PATCH", "template_display_categories", ":id", "projectTemplateDisplayCategoryApi.Patch", "InitTemplateRouter", "perm_global_manage_project"},
    {"DELETE", "template_display_categories", ":id", "projectTemplateDisplayCategoryApi.Delete", "InitTemplateRouter", "perm_global_manage_project"},
    {"GET", "templates", "", "projectTemplateApi.Gets", "InitTemplateRouter", ""},
    {"POST", "templates", "", "projectTemplateApi.Add", "InitTemplateRouter", "perm_global_manage_project"},
    {"PATCH", "templates", ":template_id", "projectTemplateApi.Patch", "InitTemplateRouter", "perm_global_manage_project"},
    {"DELETE", "templates", ":template_id", "projectTemplateApi.Delete", "InitTemplateRouter", "perm_global_manage_project"},
    {"GET", "template", ":template_id", "projectTemplateApi.Get", "InitTemplateRouter", ""},
    {"PATCH", "template", "issue/:template_id", "projectTemplateApi.PatchIssueScheme", "InitTemplateRouter", "perm_global_manage_project"},
    {"GET", "template", "modules/:template_id", "projectTemplateApi.GetModules", "InitTemplateRouter", ""},
    {"POST", "template", "module", "projectTemplateApi.AddModule", "InitTemplateRouter", "perm_global_manage_project"},
    {"PATCH", "template", "module/:id", "projectTemplateApi.PatchModule", "InitTemplateRouter", "perm_global_manage_project"},
    {"DELETE", "template", "module/:id", "projectTemplateApi.DeleteModule", "InitTemplateRouter", "perm_global_manage_project"},
    {"GET", "template", "roles/:template_id", "projectTemplateApi.GetRoles", "InitTemplateRouter", ""},
    {"POST", "template", "role", "projectTemplateApi.AddRole", "InitTemplateRouter", "perm_global_manage_project"},
    {"PATCH", "template", "role/:id", "projectTemplateApi.PatchRole", "InitTemplateRouter", "perm_global_manage_project"},
    {"DELETE", "template", "role/:id", "projectTemplateApi.DeleteRole", "InitTemplateRouter", "perm_global_manage_project"},
    {"GET", "template", "categories/:template_id", "projectTemplateApi.GetCategories", "InitTemplateRouter", ""},
    {"POST", "template", "category", "projectTemplateApi.AddCategory", "InitTemplateRouter", "perm_global_manage_project"},
    {"PATCH", "template", "category/:id", "projectTemplateApi.PatchCategory", "InitTemplateRouter", "perm_global_manage_project"},
    {"DELETE", "template", "category/:id", "projectTemplateApi.DeleteCategory", "InitTemplateRouter", "perm_global_manage_project"},
    {"GET", "template", "labels/:template_id", "projectTemplateApi.GetLabels", "InitTemplateRouter", ""},
    {"POST", "template", "label", "projectTemplateApi.AddLabel", "InitTemplateRouter", "perm_global_manage_project"},
    {"PATCH", "template", "label/:id", "projectTemplateApi.PatchLabel", "InitTemplateRouter", "perm_global_manage_project"},
    {"DELETE", "template", "label/:id", "projectTemplateApi.DeleteLabel", "InitTemplateRouter", "perm_global_manage_project"},

    // InitAiRouter
    {"GET", "", "ai/settings", "aiSettingApi.Gets", "InitAiRouter", ""},
    {"GET", "", "ai/models", "aiSettingApi.GetAiModels", "InitAiRouter", ""},
    {"POST", "", "ai/openai/chat", "openaiApi.Chat", "InitAiRouter", ""},
    {"POST", "", "ai/ollama/stream", "ollamaApi.Stream", "InitAiRouter", ""},
    {"POST", "", "ai/midjouney/image", "midjouneyApi.Image", "InitAiRouter", ""},
    {"POST", "", "ai/text/stream", "aiTextApi.Stream", "InitAiRouter", ""},
    {"POST", "", "ai/text/completion", "aiTextApi.Completion", "InitAiRouter", ""},
    {"GET", "", "ai/sessions", "aiSessionApi.GetSessions", "InitAiRouter", ""},
    {"PATCH", "", "ai/session", "aiSessionApi.RenameSession", "InitAiRouter", ""},
    {"DELETE", "", "ai/session/:session_id", "aiSessionApi.DeleteSession", "InitAiRouter", ""},
    {"GET", "", "ai/session/messages/:session_id", "aiSessionApi.GetMessages", "InitAiRouter", ""},
    {"POST", "", "ai/text2image/aliwx", "Text2ImageApi.AliWxSubmit", "InitAiRouter", ""},
    {"GET", "", "ai/text2image/query/aliwx/:task_id", "Text2ImageApi.AliWxQuery", "InitAiRouter", ""},
    {"POST", "", "ai/text2image/jimeng", "Text2ImageApi.JimengSubmit", "InitAiRouter", ""},
    {"GET", "", "ai/text2image/images", "Text2ImageApi.GetImages", "InitAiRouter", ""},
    {"DELETE", "", "ai/text2image/image/:id", "Text2ImageApi.DeleteImage", "InitAiRouter", ""},
    {"POST", "", "/ai/rag/ask", "RagApi.AskHandler", "InitAiRouter", ""},
    {"POST", "", "/ai/rag/intent", "RagApi.IntentHandler", "InitAiRouter", ""},
    {"POST", "", "/ai/rag/search", "RagApi.SearchHandler", "InitAiRouter", ""},
    {"GET", "", "/ai/rag/status", "RagApi.StatusHandler", "InitAiRouter", ""},
    {"GET", "", "/ai/rag/health", "RagApi.HealthHandler", "InitAiRouter", ""},
    {"POST", "", "/ai/rag/reload", "RagApi.ReloadHandler", "InitAiRouter", "perm_global_manage_system"},
    {"GET", "", "/ai/rag/stats", "RagApi.StatsHandler", "InitAiRouter", ""},
    {"GET", "", "/ai/rag/keywords", "RagApi.KeywordsHandler", "InitAiRouter", ""},
    {"GET", "", "/ai/rag/collection", "RagApi.CollectionHandler", "InitAiRouter", ""},
    {"DELETE", "", "/ai/rag/clear", "RagApi.ClearHandler", "InitAiRouter", "perm_global_manage_system"},

};

// The routes whose requests name their project by the path's "id" (the
// project's own routes); every other route names it as "project_id".
struct ProjectSource {
  // Compared letter for letter with the row's method, so it is written in capitals as there. Each
  // method needs an entry of its own: "projects/:id" stands here three times, for GET, PATCH and
  // DELETE. A further method on that path would get "project_id" until it has its entry.
  std::string_view method;
  // The row's path field exactly as written, without "/api/v2" and without a group. The parameter
  // names are part of the text: if ":id" is renamed in a row and not here, the entry no longer
  // matches and the route falls back to "project_id", a name its path does not have.
  std::string_view path;
  // The name of the request value that holds the project, not the value itself. Only "id" occurs,
  // because "project_id" is what ProjectSourceOf answers without an entry. It views a string
  // literal, so it can be handed out and kept.
  std::string_view source;
};
// An ":id" in a path is no reason by itself for an entry. In "project/filters/:project_id/:id" it
// is the filter: for "project/filters/7/3" the project is 7, and an entry with "id" would point at
// 3. Listed are only the paths whose ":id" is the project, such as "project/filters/:id". A new
// route of that form needs its entry here together with its row above.
constexpr ProjectSource kProjectSources[] = {
    {"GET", "projects/:id", "id"},
    {"PATCH", "projects/:id", "id"},
    {"DELETE", "projects/:id", "id"},
    {"POST", "projects/:id/clone", "id"},
    {"PATCH", "projects/:id/archive", "id"},
    {"PATCH", "projects/:id/recover", "id"},
    {"GET", "project/option/:id", "id"},
    {"PATCH", "project/option/:id", "id"},
    {"GET", "project/statistic/:id", "id"},
    {"GET", "project/filters/:id", "id"},
    {"PUT", "project/filters/weight/:id", "id"},
};

}  // namespace

// Gives a view of the array, not a copy. The registry keeps pointers to single rows inside the
// functions it returns, which works because the array is constant and lives as long as the
// program. The length follows from the array, so a new row needs no number changed here. The order
// within one function does count: kAttachments names rows by position. In InitProjectRouter row 2
// is GET "projects/:id" and row 8 is GET "project/option/:id"; a row inserted before them moves
// the point where the project check is attached.
std::span<const RouteRow> RouteTable() { return kRoutes; }

// Tells under which name a request to this route carries its project. PATCH "projects/:id" matches
// an entry and gives "id"; GET "project/roles/:project_id/:id" matches none and gives
// "project_id". The registry asks once for each row while it registers the routes and stores the
// answer under the route's method and full path, so the search costs nothing while requests run.
std::string_view ProjectSourceOf(const RouteRow& row) {
  // The first match decides. No pair of method and path stands twice in the list, so the order of
  // its entries has no effect.
  for (const ProjectSource& s : kProjectSources) {
    // The group is not compared, so the function name does that work: a row with the path
    // "projects/:id" in another function, for instance below "admin", would not be taken for the
    // project's own route. With the present rows, method and path would already be enough. When
    // these rows move to another registration function, the name here must change with them, or
    // they all fall back to "project_id".
    if (s.method == row.method && s.path == row.path && row.function == "InitProjectRouter") return s.source;
  }
  // A default name, not a promise that the path contains it. "calendar/issues" and "issue/:id"
  // have no such part and get it all the same, and so does "timezone/list", which has no project
  // key, since the registry asks for each row it registers.
  return "project_id";
}

// Builds the path under which the router knows the row, from the fixed prefix, the group and the
// path, and leaves ":name" and "*name" parts as they are. Group "admin" with path "users/:ids"
// gives "/api/v2/admin/users/:ids"; an empty group with "issue/:id" gives "/api/v2/issue/:id". The
// result is used twice, as the path under which a route's project source is stored and as the
// pattern in the policy text, so a change of its form reaches both.
std::string FullPath(const RouteRow& row) {
  // Repeats the "api/v2" with which RouterCommon opens its groups. The two must change together,
  // or the stored project sources and the policy patterns would name paths that no route has. It
  // ends without a slash because each part below brings its own.
  std::string out = "/api/v2";
  // The group comes first, then the path. `part` is a copy of the view, so cutting slashes off its
  // front leaves the row as it is. The cut is needed for rows such as "/ai/rag/ask", which would
  // otherwise become "/api/v2//ai/rag/ask". Slashes at the end of a part are not cut, so a group
  // or path must be written without one.
  for (std::string_view part : {row.group, row.path}) {
    while (!part.empty() && part.front() == '/') part.remove_prefix(1);
    // Tested after the slashes are cut, so a part that is just "/" counts as empty too. Both
    // fields can be empty: without this test an empty group would give "/api/v2//projects", and
    // the row with group "templates" and no path would end in a slash instead of giving
    // "/api/v2/templates".
    if (part.empty()) continue;
    // The slash goes before a part and not after it, which leaves exactly one between parts and
    // none at the end. For group "template" and path "role/:id" the string grows from "/api/v2" to
    // "/api/v2/template" and then to "/api/v2/template/role/:id".
    out += '/';
    out += part;
  }
  return out;
}

// Splits the keys of a row at its spaces, in written order. "PermReport perm_global_manage_report"
// gives two keys, "perm_global_manage_org" gives one, and an empty text gives an empty list.
// Several keys are alternatives, not a set that is needed together: PolicyText writes a separate
// line for each. The results are views into the row's text, so they hold no longer than that text
// does; for rows of the table that is the whole run.
std::vector<std::string_view> RowKeys(const RouteRow& row) {
  std::vector<std::string_view> keys;
  // The part not yet split. The loop shortens this view from the front, and the row's own field
  // stays untouched.
  std::string_view rest = row.keys;
  // A row without keys never enters the loop, which is how a route without a permission key ends
  // up with no policy line.
  while (!rest.empty()) {
    // Exactly one space must stand between two keys. A second one would give an empty key, and
    // PolicyText would write a line with nothing between its first two commas. A space after the
    // last key adds no key here, but OpenedByGlobalKey takes any space as a sign of several keys,
    // so a row with one global key would then lose the global check at its registration.
    std::size_t space = rest.find(' ');
    // Needs no special case for the last key: without a further space the count is npos, and
    // substr then takes all that is left. In "PermProjectView perm_global_manage_project" the
    // space is at position 15, so the first key is characters 0 to 14 and the rest starts at 16.
    keys.push_back(rest.substr(0, space));
    // The test for npos is what ends the loop. npos + 1 wraps round to 0, so without the test the
    // rest would be the same last key again and the loop would go on adding it for ever. If the
    // space is the last character, substr starts at the end of the text and gives an empty view,
    // which ends the loop as well.
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  // Neither sorted nor freed of duplicates. The order in the row is therefore the order of the
  // lines in the policy text.
  return keys;
}

// Writes the policy of all routes that need a key as one text. GET "projects/:id" gives two lines,
// "p, PermProjectView, /api/v2/projects/:id, GET" and the same with "perm_global_manage_project";
// POST "invite" has no key and gives none. The text is meant to be compared as a whole, so the
// order of rows, the order of keys and the spacing all belong to the result: after a change of a
// keyed row the policy file has to be written anew.
std::string PolicyText() {
  // The pieces join into one string at compile time, and each ends its own line, so the first
  // policy line starts on a fresh one. These lines are part of the compared text too: rewording
  // them means writing the policy file anew.
  std::string out =
      "# Which permission key opens which route: p, <key>, <path pattern>, <method>\n"
      "#\n"
      "# Written from the server's route table (the test router.RouteTable checks that\n"
      "# this file equals it). In a path pattern \":name\" stands for one path segment\n"
      "# and a final \"/*\" for any rest of the path.\n";
  // Follows the table without sorting, so moving a row that has keys moves its lines. Of the four
  // routerCommon rows at the top only the last has a key, which makes "p,
  // perm_global_manage_project, /api/v2/projects, POST" the first policy line.
  for (const RouteRow& row : kRoutes) {
    // Built once for the row, because its keys share the same pattern. It is a string of its own,
    // so the cut below does not change what FullPath gives to others.
    std::string pattern = FullPath(row);
    if (std::size_t star = pattern.find("/*"); star != std::string::npos) pattern.resize(star + 2);
    for (std::string_view key : RowKeys(row)) {
      // The fields are joined by a comma and a space, with no quoting. A key, path or method that
      // contained a comma would therefore shift the fields behind it.
      out += "p, ";
      out += key;
      out += ", ";
      out += pattern;
      out += ", ";
      // The method stands last in a policy line although it comes first in a row. Two routes on
      // one path, such as GET and PATCH "projects/:id", differ in their lines by this field and by
      // their project key.
      out += row.method;
      // Also written after the last line, so the text ends with a line break; a policy file
      // without that final break would not be equal to it.
      out += '\n';
    }
  }
  return out;
}

// Counts the different handler ids of the table, not its rows. GetWebEngine prints it as the total
// beside the number from UnboundHandlerIds, which counts an id once as well; with the number of
// rows as the total the two figures would not fit together. Whether an id is bound plays no part
// here.
std::size_t HandlerIdCount() {
  // Holds views of the table's literals, so no text is copied. They are compared by content, which
  // makes equal ids from different rows one entry.
  std::set<std::string_view> ids;
  // Inserting an id that is already there does nothing. "pluginApi.Gets" stands in four rows and
  // "issueApi.Gets" in three, and each adds one to the count.
  for (const RouteRow& row : kRoutes) ids.insert(row.handler);
  return ids.size();
}

}  // namespace morvane::router
