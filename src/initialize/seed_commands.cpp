// Seeding step 8: the dictionary of commands that rule and workflow actions
// can name.

#include <cstdint>
#include <string>

#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"
#include "records/dict.hpp"

namespace morvane::initialize {
namespace {

// Fills the command dictionary from a constant table, one record per entry. The command text,
// module and workflow flag are stored as listed, and only the name goes through Tr for the chosen
// language. SeedIfAbsent looks each entry up by its command text and notes a failed write in the
// outcome, after which the loop goes on.
struct CommandRow {
  const char* cmd;
  const char* module;
  std::uint64_t is_work_flow_action;
  const char* name_key;
};

// The first column identifies a row, so it must be unique here. Among the "project" commands only
// "project_update" has the workflow flag set.
const CommandRow kCommands[] = {
    {"relate", "issue", 1, "Cmd.Relate"},
    {"follow", "issue", 1, "Cmd.FollowIssue"},
    {"unfollow", "issue", 1, "Cmd.UnFollowIssue"},
    {"add", "issue", 1, "Cmd.IssueAdd"},
    {"add_subtask", "issue", 1, "Cmd.IssueAddSubtask"},
    {"add_master", "issue", 1, "Cmd.IssueAddMaster"},
    {"add_tag", "issue", 1, "Cmd.IssueAddTag"},
    {"assign", "issue", 1, "Cmd.IssueAssign"},
    {"depend ", "issue", 1, "Cmd.IssueDepend"},  // stored with its trailing blank
    {"update", "issue", 1, "Cmd.IssueUpdate"},
    {"delete", "issue", 1, "Cmd.IssueDelete"},
    {"close", "issue", 1, "Cmd.IssueClose"},
    {"reopen", "issue", 1, "Cmd.IssueReopen"},
    {"comment", "issue", 1, "Cmd.IssueComment"},
    {"approved", "issue", 1, "Cmd.IssueApproved"},
    {"approval_rejected", "issue", 1, "Cmd.IssueApprovalRejected"},
    {"send_message", "global", 1, "Cmd.SendMessage"},
    {"http_request", "global", 1, "Cmd.HttpRequest"},
    {"user_add_role", "project", 0, "Cmd.UserAddRole"},
    {"user_remove_role", "project", 0, "Cmd.UserRemoveRole"},
    {"user_remove_project", "project", 0, "Cmd.UserRemoveProject"},
    {"project_update", "project", 1, "Cmd.ProjectUpdate"},
};

}  // namespace

StepOutcome _mysql::initCommandDict(const std::string& lang) {
  StepOutcome outcome;
  for (const CommandRow& c : kCommands) {
    model::DictCommand row;
    row.Cmd = c.cmd;
    row.Module = c.module;
    row.IsWorkFlowAction = c.is_work_flow_action;
    row.Name = Tr(c.name_key, lang);
    // Matching on cmd, which is the same in each language, means that an existing command is
    // recognised even when its stored name is in another language.
    SeedIfAbsent(*this, row, "cmd = ?", {row.Cmd}, "InitDbData DictCommand failed", outcome);
  }
  LogInfo(log, "InitDbData command dict success");
  return outcome;
}

}  // namespace morvane::initialize
