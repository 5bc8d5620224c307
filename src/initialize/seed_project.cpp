// Seeding step 13: the first project, created from the default template in
// the default organisation.

#include <string>

#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"
#include "records/project.hpp"
#include "records/system.hpp"

namespace morvane::initialize {

StepOutcome _mysql::initDataDefaultProject(const std::string& lang, const model::User& admin) {
  StepOutcome outcome;
  // Absent answers false both when the project exists and when the count failed; only the first
  // leaves the outcome ok, so only it is logged as ignored.
  if (!Absent<model::Project>(*db, "`key` = ?", {std::string("default")}, outcome)) {
    if (outcome.ok()) LogInfo(log, "initDataDefaultProject ignore...");
    return outcome;
  }
  model::Org org;
  if (orm::Error e = orm::From<model::Org>(*db).Where("path = ?", std::string("default")).FindOne(org)) {
    outcome.Fail(e.message());
    LogError(log, "initDataDefaultProject err:" + e.message(), e.message());
    return outcome;
  }
  model::ProjectAddStruct request;
  request.OrgID = org.ID;
  // Template 1 is the built-in template that seed_templates.cpp gives this fixed id, so that step
  // has to come first.
  request.TplID = 1;
  request.Name = Tr("Project.DefaultProjectName", lang);
  request.Key = "default";
  request.URL = "default";
  request.LeaderID = admin.ID;
  request.DefaultAssigneeID = 0;
  request.Description = request.Name;
  request.DetailEditorType = "wysiwyg";
  request.AvatarType = "text";
  // The creation hook may be unset. The step then ends without recording a failure, and a later
  // run tries again as long as the key is still absent.
  if (!services.CreateAndInit) {
    LogWarn(log, "initDataDefaultProject skipped: project creation is not available");
    return outcome;
  }
  model::Project created;
  std::string message = services.CreateAndInit(admin.ID, request, created);
  // The hook reports failure as text; an empty text means success.
  if (!message.empty()) {
    outcome.Fail(message);
    LogError(log, "initDataDefaultProject err:" + message, message);
    return outcome;
  }
  LogInfo(log, "initDataDefaultProject success");
  return outcome;
}

}  // namespace morvane::initialize
