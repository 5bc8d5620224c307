/*
 * Keeps the catalogue of events as one macro list and expands it twice, so that the compile-time
 * and run-time views cannot drift apart. The first expansion makes a marker type per event, which
 * ties the event's name to its payload record and lets Trigger reject a wrong payload at compile
 * time. The second makes the constant table kEvents, which holds the same names, the payload names
 * and the family letters as text for code that needs to walk the events.
 */
#pragma once

// Every event a handler publishes after a change, in order of declaration:
// its name, the payload record every publisher passes, and the handler families
// that are meant to answer it (A activity, N notification, W webhook; the rule
// family answers every event). Each event has a marker type of the same name,
// which publishers pass to Trigger instead of a text.

#include <array>
#include <cstddef>
#include <string_view>

#include "records/event.hpp"

// To add an event, add one X line with its name, payload record and family letters, and end every
// line but the last with a backslash. The name becomes both a type and the text that Publish
// passes on, and a rule's trigger_events are compared with that text exactly, so renaming an entry
// stops stored rules that list the old name from matching. The letters describe intent only:
// Publish does not consult them, and an operation still has to be registered with its family. An
// empty string means that none of the three lettered families is meant to answer.
#define MORVANE_EVENTS(X)                                                        \
  X(PassportLogin, UserPayload, "ANW")                                           \
  X(PassportRegister, UserPayload, "ANW")                                        \
  X(PassportRegisterActive, UserPayload, "ANW")                                  \
  X(IssueAdd, IssuePayload, "ANW")                                               \
  X(IssueUpdate, IssueUpdatePayload, "AN")                                       \
  X(IssueBatchUpdate, IssueBatchUpdatePayload, "A")                              \
  X(IssueDelete, IssueDeletePayload, "AN")                                       \
  X(IssueBatchDelete, IssueBatchDeletePayload, "A")                              \
  X(IssueSetMaster, IssueSetMasterPayload, "A")                                  \
  X(IssueBatchMaster, IssueBatchSetMasterPayload, "")                            \
  X(IssueAddSubtask, IssueAddSubtaskPayload, "")                                 \
  X(IssueAddSubtasks, IssueAddSubtasksPayload, "")                               \
  X(IssueRemoveSubtask, IssueRemoveSubtaskPayload, "")                           \
  X(IssueBatchMoveProject, IssueBatchMoveProjectPayload, "")                     \
  X(IssueBatchChange, IssueBatchChangePayload, "")                               \
  X(IssueBatchRecover, IssueBatchRecoverPayload, "")                             \
  X(IssueBatchSendmail, IssueBatchSendmailPayload, "")                           \
  X(IssueCommentAdd, IssueCommentPayload, "A")                                   \
  X(IssueCommentDelete, IssueCommentPayload, "A")                                \
  X(ProjectAdd, ProjectPayload, "A")                                             \
  X(ProjectUpdate, ProjectUpdatePayload, "A")                                    \
  X(ProjectDelete, ProjectDeletePayload, "A")                                    \
  X(FilterAdd, FilterPayload, "A")                                               \
  X(FilterUpdate, FilterUpdatePayload, "A")                                      \
  X(FilterDelete, FilterDeletePayload, "A")                                      \
  X(SprintAdd, SprintPayload, "A")                                               \
  X(SprintUpdate, SprintUpdatePayload, "A")                                      \
  X(SprintDelete, SprintDeletePayload, "A")                                      \
  X(VersionAdd, VersionPayload, "A")                                             \
  X(VersionUpdate, VersionUpdatePayload, "A")                                    \
  X(VersionDelete, VersionDeletePayload, "A")                                    \
  X(ModuleAdd, ModulePayload, "A")                                               \
  X(ModuleUpdate, ModuleUpdatePayload, "A")                                      \
  X(ModuleDelete, ModuleDeletePayload, "A")                                      \
  X(MilestoneAdd, MilestonePayload, "")                                          \
  X(MilestoneUpdate, MilestoneUpdatePayload, "")                                 \
  X(MilestoneDelete, MilestoneDeletePayload, "")                                 \
  X(LabelAdd, LabelPayload, "A")                                                 \
  X(LabelUpdate, LabelUpdatePayload, "A")                                        \
  X(LabelDelete, LabelDeletePayload, "A")                                        \
  X(CategoryLabelAdd, CategoryLabelPayload, "A")                                 \
  X(CategoryLabelUpdate, CategoryLabelUpdatePayload, "A")                        \
  X(CategoryLabelDelete, CategoryLabelDeletePayload, "A")                        \
  X(ProjectRoleAdd, ProjectRolePayload, "A")                                     \
  X(ProjectRoleUpdate, ProjectRoleUpdatePayload, "A")                            \
  X(ProjectRoleDelete, ProjectRoleDeletePayload, "A")                            \
  X(ProjectRuleAdd, ProjectRulePayload, "A")                                     \
  X(ProjectRuleUpdate, ProjectRuleUpdatePayload, "A")                            \
  X(ProjectRuleDelete, ProjectRuleDeletePayload, "A")                            \
  X(ProjectMemberAdd, ProjectMemberPayload, "A")                                 \
  X(ProjectMemberUpdate, ProjectMemberUpdatePayload, "A")                        \
  X(ProjectMemberDelete, ProjectMemberDeletePayload, "A")                        \
  X(ReportAdd, ReportPayload, "")                                                \
  X(ReportUpdate, ReportUpdatePayload, "")                                       \
  X(ReportDelete, ReportDeletePayload, "")                                       \
  X(ReportDatasourceAdd, ReportDatasourcePayload, "")                            \
  X(ReportDatasourceUpdate, ReportDatasourceUpdatePayload, "")                   \
  X(ReportDatasourceDelete, ReportDatasourceDeletePayload, "")                   \
  X(ReportChartAdd, ReportChartPayload, "")                                      \
  X(ReportChartUpdate, ReportChartUpdatePayload, "")                             \
  X(ReportChartDelete, ReportChartDeletePayload, "")

namespace morvane::event {

// The marker types: `Trigger(IssueAdd{}, payload, snapshot)`.
#define MORVANE_EVENT_MARKER(Name, PayloadType, Families)  \
  struct Name {                                           \
    using Payload = PayloadType;                          \
    static constexpr std::string_view kName = #Name;      \
  };
// For the entry IssueAdd this yields a struct IssueAdd whose Payload is IssuePayload and whose
// kName is "IssueAdd". The markers hold no data, so IssueAdd{} serves only to select the types.
// Inside a marker the alias Payload hides the class morvane::event::Payload, into which Trigger
// wraps the record later.
MORVANE_EVENTS(MORVANE_EVENT_MARKER)
#undef MORVANE_EVENT_MARKER

struct EventInfo {
  // This and the other two views point at string literals, which live as long as the program, so
  // copies of an entry may be kept freely.
  std::string_view name;
  // Text of the type as written in the list, for example "UserPayload"; it cannot be used to
  // create the record.
  std::string_view payload;   // the payload record's name
  // Test for a letter by searching the text, since an entry may hold several, as in "ANW", or
  // none.
  std::string_view families;  // letters of the families meant to answer it
};

// The comma at the end separates the entries; the one left after the last entry is allowed in a
// braced list.
#define MORVANE_EVENT_INFO(Name, PayloadType, Families) EventInfo{#Name, #PayloadType, Families},
// Element type and length are deduced from the entries, so the list must keep at least one. The
// index of an entry is its place in MORVANE_EVENTS, which means that inserting or moving a line
// shifts the indexes after it.
inline constexpr std::array kEvents = {MORVANE_EVENTS(MORVANE_EVENT_INFO)};
#undef MORVANE_EVENT_INFO

// Follows the list by itself and is usable in constant expressions, such as array sizes.
inline constexpr std::size_t kEventCount = kEvents.size();

}  // namespace morvane::event
