#pragma once

// Publication and dispatch of events. After a change a handler calls Trigger
// with the event's marker, a payload record and an owned snapshot of what the
// families need to know of the request. For each of the four handler families
// (activity, notification, rule, webhook) one task runs the family's operation
// for the event on that family's worker pool; the rule family only when a rule
// of the snapshot's project listens to the event. Publishing never waits and
// never fails; what the operations return is dropped.
//
// In test mode (and while the pools are absent) the families run on the
// publishing thread before Trigger returns.

#include <boost/json/fwd.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "event/events.hpp"
#include "records/report_workflow.hpp"
#include "records/response/common.hpp"
#include "utils/error.hpp"

namespace morvane::event {

// The text form of a payload in the standard-output lines: its field values in
// order, with password digests and sign-in tokens left out.
namespace detail {
std::string ObjectText(const std::function<void(boost::json::object&)>& fill);
}
template <class P>
std::string PayloadText(const P& payload) {
  return detail::ObjectText([&](boost::json::object& out) { ToJson(out, payload, orm::json::Options{}); });
}

// An event's payload: an immutable copy of the publisher's record, shared by
// the tasks of one event.
class Payload {
 public:
  Payload() = default;
  template <class P>
  static Payload Of(P value) {
    Payload p;
    p.value_ = std::make_shared<const std::any>(std::move(value));
    p.text_ = [](const std::any& a) { return PayloadText(std::any_cast<const P&>(a)); };
    return p;
  }
  // The record when the payload holds one of this type, else null.
  template <class P>
  const P* As() const {
    return value_ ? std::any_cast<P>(value_.get()) : nullptr;
  }
  bool empty() const { return !value_; }
  std::string Text() const { return value_ ? text_(*value_) : "<nil>"; }

 private:
  std::shared_ptr<const std::any> value_;
  std::string (*text_)(const std::any&) = nullptr;
};

// What the families know of the publishing request: copies, so that a task may
// run after the request has ended.
struct RequestSnapshot {
  std::string Lang = "en";               // the request's language, "en" when it has none
  std::uint64_t CurrentUserID = 0;       // the signed-in user, 0 on public routes
  std::uint64_t CurrentIssueID = 0;
  std::uint64_t CurrentProjectID = 0;    // the request's project, 0 when it names none
  response::UserFormatted CurrentUser;   // the signed-in user as presented (no secrets)
};

// One family's operation for one event.
using Operation = std::function<utils::Error(const RequestSnapshot&, const Payload&)>;
// One operation for every event, told the event's name.
using NamedOperation = std::function<utils::Error(const RequestSnapshot&, std::string_view, const Payload&)>;

// A handler family: a table from event name to operation, filled at start-up
// (or, for the rule family, one operation that answers every event).
class Family {
 public:
  explicit Family(std::string name, Operation every = {}) : name_(std::move(name)), every_(std::move(every)) {}
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  const std::string& name() const { return name_; }
  void Register(std::string event, Operation op);
  // The one operation for every event name (null: back to the table).
  void AnswerEvery(Operation op);
  void AnswerEvery(NamedOperation op);
  // The operation for the event; an empty function when there is none.
  Operation Find(std::string_view event) const;
  // The names with an operation of their own, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string name_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Operation, std::less<>> table_;
  Operation every_;
  NamedOperation every_named_;
};

Family& ActivityFamily();
Family& NotifyFamily();
Family& RuleFamily();
Family& WebhookFamily();

// Calls the family's operation for the event with the payload and returns its
// error. Without one it writes " InvokeMethod <family> <name> no found!" to
// standard output and returns " InvokeMethod   <name> no found!". An
// exception escaping the operation is logged at error level and returned.
utils::Error InvokeMethod(const Family& family, const RequestSnapshot& snapshot, std::string_view name,
                          const Payload& payload);

// ---- the rule family's dispatch check

// A rule of a project with its triggers.
struct RuleRow {
  model::ProjectRule Rule;
  std::vector<model::ProjectRuleTrigger> Triggers;
};
// The rule rows of one project. The per-project cache installs its reader; until
// then the rules and triggers are read from their tables.
using RuleRowsReader = std::function<std::vector<RuleRow>(std::uint64_t project_id)>;
void SetRuleRowsReader(RuleRowsReader reader);
std::vector<RuleRow> ReadRuleRows(std::uint64_t project_id);

// A rule switched off ("enable" 2) has none of its triggers run; rules of
// other states (those made with a project carry none) run theirs.
inline constexpr std::uint64_t kRuleOff = 2;
bool RuleIsOn(const model::ProjectRule& rule);

// Whether an enabled trigger of a rule of the project that is on lists the
// event (its "trigger_events" split at ","; exact, case-sensitive, blanks
// kept). False for project 0.
bool CheckEventIsDispatch(std::uint64_t project_id, std::string_view event);

// ---- publication

enum class DispatchMode {
  kAuto,    // in test mode on the publishing thread, else on the pools
  kDirect,  // always on the publishing thread
  kPools,   // always on the pools (a missing pool runs its family directly)
};
void SetDispatchMode(DispatchMode mode);
DispatchMode GetDispatchMode();

void Publish(std::string_view name, Payload payload, RequestSnapshot snapshot);

// A snapshot for a caller: the user as the dictionary presents them (the empty
// user for id 0 or an unknown id), and the language ("en" when empty).
RequestSnapshot MakeSnapshot(std::uint64_t user_id, std::string lang, std::uint64_t project_id,
                             std::uint64_t issue_id = 0);

template <class Marker>
void Trigger(Marker, typename Marker::Payload payload, RequestSnapshot snapshot) {
  Publish(Marker::kName, Payload::Of(std::move(payload)), std::move(snapshot));
}

}  // namespace morvane::event
