/*
 * Fills the handler registry: BindAllHandlers collects the lists of named handlers that the api
 * areas return, and Bind hands each pair of id and function to BindHandler, which stores it in the
 * registry's shared map. The routes find their functions there by id, through HandlerById, while
 * they are being registered. HandlerById copies the function at that moment, so BindAllHandlers
 * has to run before GetWebEngine builds the routes. A route registered earlier keeps answering
 * 501, even when its id is bound afterwards.
 */
#include "api/v2/account/demo.hpp"
#include "api/v2/account/invite.hpp"
#include "api/v2/account/open_api.hpp"
#include "api/v2/account/register.hpp"
#include "api/v2/ai/ai.hpp"
#include "api/v2/ai/rag.hpp"
#include "api/v2/ai/text2image.hpp"
#include "api/v2/automation/job.hpp"
#include "api/v2/automation/notify_data.hpp"
#include "api/v2/automation/rule.hpp"
#include "api/v2/automation/run_log.hpp"
#include "api/v2/custom_dict/data.hpp"
#include "api/v2/custom_dict/preview.hpp"
#include "api/v2/custom_dict/scheme.hpp"
#include "api/v2/dict/dict.hpp"
#include "api/v2/dict/dict_permission.hpp"
#include "api/v2/dict/dict_user.hpp"
#include "api/v2/dict/issue_dict.hpp"
#include "api/v2/dict/field_admin.hpp"
#include "api/v2/dict/issue_dict_admin.hpp"
#include "api/v2/dict/issue_form_admin.hpp"
#include "api/v2/home/dashboard.hpp"
#include "api/v2/home/setting.hpp"
#include "api/v2/home/widget_stat.hpp"
#include "api/v2/issue/comment.hpp"
#include "api/v2/message/announcement.hpp"
#include "api/v2/message/message.hpp"
#include "api/v2/issue/issue.hpp"
#include "api/v2/issue/issue_batch.hpp"
#include "api/v2/issue/issue_follow.hpp"
#include "api/v2/issue/issue_link.hpp"
#include "api/v2/issue/issue_workbook.hpp"
#include "api/v2/issue/search.hpp"
#include "api/v2/passport.hpp"
#include "api/v2/project/issue_form.hpp"
#include "api/v2/project/filter.hpp"
#include "api/v2/project/board.hpp"
#include "api/v2/project/calendar.hpp"
#include "api/v2/project/document.hpp"
#include "api/v2/project/gantt.hpp"
#include "api/v2/project/member.hpp"
#include "api/v2/project/status_flow.hpp"
#include "api/v2/project_dict/dict_rows.hpp"
#include "api/v2/project_dict/roles.hpp"
#include "api/v2/people/member.hpp"
#include "api/v2/project/project.hpp"
#include "api/v2/project/report.hpp"
#include "api/v2/user/filter.hpp"
#include "api/v2/user/issue_lists.hpp"
#include "api/v2/project/scrum.hpp"
#include "api/v2/project/sprint.hpp"
#include "api/v2/system/admin_setting.hpp"
#include "api/v2/system/ai_admin.hpp"
#include "api/v2/system/public_setting.hpp"
#include "api/v2/system/upload.hpp"
#include "api/v2/system/upload_profile.hpp"
#include "api/v2/user/inbox.hpp"
#include "api/v2/template/template.hpp"
#include "api/v2/template/template_part.hpp"
#include "api/v2/user/me.hpp"
#include "api/v2/admin/autorun.hpp"
#include "api/v2/admin/global_role.hpp"
#include "api/v2/admin/logs.hpp"
#include "api/v2/admin/mail_admin.hpp"
#include "api/v2/admin/plugin.hpp"
#include "api/v2/admin/system_info.hpp"
#include "api/v2/admin/role_member.hpp"
#include "api/v2/admin/user_admin.hpp"
#include "api/v2/org/org.hpp"
#include "api/v2/project/lifecycle.hpp"
#include "api/v2/user/permissions.hpp"
#include "router/router.hpp"

namespace morvane::router {

namespace {

// The ids are the link between an area and the route table: an id must equal the handler text of
// its row letter for letter, capitals included, as in "ReportApi.Gets" beside "projectApi.Gets".
// An id that no row names is stored without complaint, while the row that was meant shows up in
// UnboundHandlerIds.
void Bind(const std::vector<api::NamedHandler>& handlers) {
  // BindHandler locks the registry for each pair by itself, so a list is not stored as one unit.
  // An empty list binds nothing, and an id that comes again replaces the function stored before
  // it.
  for (const auto& h : handlers) BindHandler(h.id, h.fn);
}

}  // namespace

// Each handler area adds the call that binds its ids here.
void BindAllHandlers() {
  // The order of these calls matters only where two lists carry the same id, because then the
  // later call wins. An area left out here does not stop the start: its routes are still
  // registered, answer 501, and are counted in the warning that GetWebEngine logs.
  Bind(api::PassportHandlers());
  Bind(api::DictReadHandlers());
  Bind(api::UserMeHandlers());
  Bind(api::DictUserHandlers());
  Bind(api::ProjectMemberHandlers());
  Bind(api::IssueCommentHandlers());
  Bind(api::ProjectHandlers());
  Bind(api::AiHandlers());
  Bind(api::RagHandlers());
  Bind(api::IssueHandlers());
  Bind(api::AiImageHandlers());
  Bind(api::IssueLinkHandlers());
  Bind(api::IssueBatchHandlers());
  Bind(api::IssueWorkbookHandlers());
  Bind(api::IssueFollowHandlers());
  Bind(api::SearchHandlers());
  Bind(api::UserFilterHandlers());
  Bind(api::ProjectFilterHandlers());
  Bind(api::UserIssueListHandlers());
  Bind(api::SprintHandlers());
  Bind(api::ScrumHandlers());
  Bind(api::BoardHandlers());
  Bind(api::GanttHandlers());
  Bind(api::CalendarHandlers());
  Bind(api::TimelineHandlers());
  Bind(api::ReportHandlers());
  Bind(api::DatasourceQueryHandlers());
  Bind(api::RegistrationHandlers());
  Bind(api::InviteHandlers());
  Bind(api::OpenAuthHandlers());
  Bind(api::DemoHandlers());
  Bind(api::PeopleHandlers());
  Bind(api::UserInboxHandlers());
  Bind(api::MessageHandlers());
  Bind(api::AnnouncementHandlers());
  Bind(api::TemplateHandlers());
  Bind(api::TemplatePartHandlers());
  Bind(api::HomeDashboardHandlers());
  Bind(api::HomeSettingHandlers());
  Bind(api::WidgetStatHandlers());
  Bind(api::PublicSettingHandlers());
  Bind(api::AdminSettingHandlers());
  Bind(api::AiAdminHandlers());
  Bind(api::UploadProfileHandlers());
  Bind(api::GlobalRoleHandlers());
  Bind(api::ProjectRoleMemberHandlers());
  Bind(api::UserPermissionHandlers());
  Bind(api::UserAdminHandlers());
  Bind(api::OrgHandlers());
  Bind(api::ProjectLifecycleHandlers());
  Bind(api::AdminProjectHandlers());
  Bind(api::DictIssueHandlers());
  Bind(api::DictPermissionHandlers());
  Bind(api::AdminIssueDictHandlers());
  Bind(api::AdminFieldHandlers());
  Bind(api::AdminIssueFormHandlers());
  Bind(api::ProjectStatusFlowHandlers());
  Bind(api::ProjectIssueFormHandlers());
  Bind(api::CustomDictSchemeHandlers());
  Bind(api::CustomDictDataHandlers());
  Bind(api::CustomDictPreviewHandlers());
  Bind(api::ProjectDictRowHandlers());
  Bind(api::ProjectRoleHandlers());
  Bind(api::UploadHandlers());
  Bind(api::DocumentHandlers());
  Bind(api::DocumentCategoryHandlers());
  Bind(api::RuleHandlers());
  Bind(api::JobHandlers());
  Bind(api::RunLogHandlers());
  Bind(api::NotifyDataHandlers());
  Bind(api::AutorunHandlers());
  Bind(api::MailAdminHandlers());
  Bind(api::AdminLogHandlers());
  Bind(api::PluginAdminHandlers());
  // An area added after this call needs its header above as well, and rows in the route table that
  // name its ids. Binding alone opens no route.
  Bind(api::SystemInfoHandlers());
}

}  // namespace morvane::router
