// Seeding steps whose rows come with the dictionaries, the issue field
// catalogue and form layouts, the rule commands, the permission keys and
// roles, the dashboard widgets, the storage profiles and the notification
// scheme. They keep their place in the seeding order and write nothing yet.

#include "initialize/install_context.hpp"

namespace morvane::initialize {

StepOutcome _mysql::initDataDefaultDict(const std::string&) { return {}; }

StepOutcome _mysql::initCommandDict(const std::string&) { return {}; }

StepOutcome _mysql::initDataDefaultGlobalRolePerm(const std::string&, const model::User&) { return {}; }

StepOutcome _mysql::initProjectPermission(const std::string&) { return {}; }

StepOutcome _mysql::initDataMainWidget(const std::string&) { return {}; }

StepOutcome _mysql::initDataMainOss(const std::string&) { return {}; }

StepOutcome _mysql::InitDataMainNotifyScheme(const std::string&) { return {}; }

}  // namespace morvane::initialize
