/*
 * Carries a published event from the publishing thread to the handler families. Publish prints the
 * event, shares one const snapshot and one payload among the families, and asks
 * CheckEventIsDispatch whether the rule family takes part. Each chosen family is then served
 * either by an EventTask on its pool or directly, and both ways end in InvokeMethod, which looks
 * up the operation with Family::Find and turns exceptions into errors. The dispatch mode and the
 * rule reader are process-wide state behind an atomic and a mutex, while each family guards its
 * own table with a shared mutex.
 */
#include "event/event.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

#include "global/logger.hpp"
#include "global/startup.hpp"
#include "global/worker_pool.hpp"
#include "orm/json.hpp"
#include "service/activity/activity_dict.hpp"
#include "service/shared/plain_rows.hpp"
#include "utils/files.hpp"

namespace morvane::event {
namespace {

// Gives ids only, so the log line names the request without the user's record, as in "x{Lang:en
// CurrentUserID:7 CurrentIssueID:0 CurrentProjectID:3}" for a family named x.
std::string SnapshotText(const Family& family, const RequestSnapshot& s) {
  return family.name() + "{Lang:" + s.Lang + " CurrentUserID:" + std::to_string(s.CurrentUserID) +
         " CurrentIssueID:" + std::to_string(s.CurrentIssueID) +
         " CurrentProjectID:" + std::to_string(s.CurrentProjectID) + "}";
}

// A function-local static is built on first use, so start-up code in other source files can call
// this in any order. The atomic lets the mode change while other threads publish.
std::atomic<DispatchMode>& Mode() {
  static std::atomic<DispatchMode> mode{DispatchMode::kAuto};
  return mode;
}

// Guards Reader(); hold it for every access to the stored function, reading included.
std::mutex& ReaderMutex() {
  static std::mutex mu;
  return mu;
}
RuleRowsReader& Reader() {
  static RuleRowsReader reader;
  return reader;
}

// The task of one family for one event; it owns its copies of the snapshot and
// shares the payload with the event's other tasks.
class EventTask final : public Task {
 public:
  // Copying the payload copies a shared pointer, not the record, so the tasks of one event read
  // the same immutable object.
  EventTask(const Family& family, std::string name, Payload payload, std::shared_ptr<const RequestSnapshot> snapshot)
      : family_(family), name_(std::move(name)), payload_(std::move(payload)), snapshot_(std::move(snapshot)) {}

  // The pool's own result type: success is its empty value.
  using Result = decltype(std::declval<Task&>().Execute());
  // Exceptions of the operation arrive here already turned into an error, so the pool sees an
  // ordinary failed result carrying the message.
  Result Execute() override {
    utils::Error err = InvokeMethod(family_, *snapshot_, name_, payload_);
    if (!err) return Result{};
    return Result{TaskError{err.message()}};
  }
  void OnFailure(const TaskError&) override {
    std::lock_guard<std::mutex> lock(failure_mu_);
    failure_handled_ = true;
  }

 private:
  // Held by reference, so the family must outlive every task still queued.
  const Family& family_;
  std::string name_;
  Payload payload_;
  std::shared_ptr<const RequestSnapshot> snapshot_;
  std::mutex failure_mu_;
  bool failure_handled_ = false;
};

bool Direct() {
  // The two explicit modes answer at once; only kAuto falls through to the test-mode check below.
  switch (Mode().load()) {
    case DispatchMode::kDirect: return true;
    case DispatchMode::kPools: return false;
    case DispatchMode::kAuto: break;
  }
  return IsTestMode();
}

}  // namespace

std::string detail::ObjectText(const std::function<void(boost::json::object&)>& fill) {
  boost::json::object out;
  fill(out);
  return orm::json::Serialize(out);
}

// ---- families

void Family::Register(std::string event, Operation op) {
  // The exclusive lock keeps Find from reading the map while it changes. Registering a name again
  // replaces its earlier operation.
  std::unique_lock<std::shared_mutex> lock(mu_);
  table_[std::move(event)] = std::move(op);
}

// Setting one form clears the other, so at most one catch-all is active, and an empty function
// leaves both clear.
void Family::AnswerEvery(Operation op) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  every_ = std::move(op);
  every_named_ = nullptr;
}

void Family::AnswerEvery(NamedOperation op) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  every_named_ = std::move(op);
  every_ = nullptr;
}

// A catch-all wins over the table, even for a name registered there. The result is a copy, so the
// caller runs it after the shared lock is released and a long operation does not hold up Register.
Operation Family::Find(std::string_view event) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (every_) return every_;
  if (every_named_)
    return [op = every_named_, name = std::string(event)](const RequestSnapshot& s, const Payload& p) {
      return op(s, name, p);
    };
  auto it = table_.find(event);
  return it == table_.end() ? Operation{} : it->second;
}

std::vector<std::string> Family::Names() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  std::vector<std::string> names;
  for (const auto& [name, op] : table_) names.push_back(name);
  return names;
}

utils::Error InvokeMethod(const Family& family, const RequestSnapshot& snapshot, std::string_view name,
                          const Payload& payload) {
  Operation op = family.Find(name);
  // Publish sends events to families whether or not they registered the name, so this branch is
  // also reached for events a family has no interest in.
  if (!op) {
    utils::PrintLine(" InvokeMethod " + SnapshotText(family, snapshot) + " " + std::string(name) + " no found!");
    return utils::Error(" InvokeMethod   " + std::string(name) + " no found!");
  }
  // Boundary for handler exceptions: in direct mode it keeps one family's failure from stopping
  // the families after it.
  try {
    return op(snapshot, payload);
  } catch (const std::exception& e) {
    if (GlobalLogger)
      GlobalLogger->Error("event handler failed", {{"family", family.name()}, {"event", name}, {"err", e.what()}});
    return utils::Error(e.what());
  } catch (...) {
    if (GlobalLogger)
      GlobalLogger->Error("event handler failed", {{"family", family.name()}, {"event", name}, {"err", "unknown"}});
    return utils::Error("the handler ended with an unknown exception");
  }
}

// ---- the rule dispatch check

void SetRuleRowsReader(RuleRowsReader reader) {
  std::lock_guard<std::mutex> lock(ReaderMutex());
  Reader() = std::move(reader);
}

std::vector<RuleRow> ReadRuleRows(std::uint64_t project_id) {
  RuleRowsReader reader;
  {
    // Copies the reader under the lock and calls it outside, so a slow read does not block others
    // and a reader may itself call SetRuleRowsReader.
    std::lock_guard<std::mutex> lock(ReaderMutex());
    reader = Reader();
  }
  if (reader) return reader(project_id);
  std::vector<RuleRow> rows;
  std::vector<model::ProjectRule> rules;
  std::vector<model::ProjectRuleTrigger> triggers;
  if (service::ReadProjectRules(project_id, rules, triggers)) return rows;
  for (auto& rule : rules) {
    RuleRow row;
    // The triggers come as one flat list for the project and are matched to their rule by id. This
    // must happen before the rule is moved into the row.
    for (const auto& t : triggers)
      if (t.RuleID == rule.ID) row.Triggers.push_back(t);
    row.Rule = std::move(rule);
    rows.push_back(std::move(row));
  }
  return rows;
}

bool RuleIsOn(const model::ProjectRule& rule) { return rule.Enable != kRuleOff; }

bool CheckEventIsDispatch(std::uint64_t project_id, std::string_view event) {
  if (project_id == 0) return false;
  for (const RuleRow& row : ReadRuleRows(project_id)) {
    // The project is compared again here, so a reader that returns rows of other projects cannot
    // start this one's rules.
    if (row.Rule.ProjectID != project_id || !RuleIsOn(row.Rule)) continue;
    for (const auto& t : row.Triggers) {
      // Stricter than the test for rules: a trigger counts only when Enable is exactly 1, whereas
      // a rule with 0 is on.
      if (t.Enable != 1) continue;
      std::string_view list = t.TriggerEvents;
      // Walks the list piece by piece without copying. With "IssueAdd,IssueDelete" and the event
      // IssueDelete, the first comma is at 8, "IssueAdd" differs, start becomes 9, no further
      // comma is found and the rest matches. An empty list yields one empty piece.
      for (std::size_t start = 0;;) {
        std::size_t comma = list.find(',', start);
        if (list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start) == event)
          return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
  }
  return false;
}

// ---- publication

RequestSnapshot MakeSnapshot(std::uint64_t user_id, std::string lang, std::uint64_t project_id,
                             std::uint64_t issue_id) {
  RequestSnapshot s;
  s.Lang = lang.empty() ? "en" : std::move(lang);
  s.CurrentUserID = user_id;
  s.CurrentIssueID = issue_id;
  s.CurrentProjectID = project_id;
  // The user is looked up on the calling thread, so the snapshot shows them as they were at
  // publication, not when a task runs.
  service::GetActivityDict()->User(user_id, s.CurrentUser);
  return s;
}

void SetDispatchMode(DispatchMode mode) { Mode().store(mode); }
DispatchMode GetDispatchMode() { return Mode().load(); }

void Publish(std::string_view name, Payload payload, RequestSnapshot snapshot) {
  // Covers snapshots filled by hand rather than by MakeSnapshot.
  if (snapshot.Lang.empty()) snapshot.Lang = "en";
  const std::string event(name);
  const std::string text = payload.Text();
  utils::PrintLine("Trigger " + event + ", " + text);
  // From here on use shared, since snapshot has been moved from.
  auto shared = std::make_shared<const RequestSnapshot>(std::move(snapshot));
  // Decided once, on the publishing thread, so rules changed later do not affect this event.
  // Without an installed reader this reads the tables on that thread.
  const bool rule = CheckEventIsDispatch(shared->CurrentProjectID, event);

  struct Target {
    Family& family;
    std::unique_ptr<WorkerPool>& pool;
    bool wanted;
  };
  // In direct mode this is also the order in which the families run.
  Target targets[] = {{ActivityFamily(), ActivityPool, true},
                      {NotifyFamily(), NotifyPool, true},
                      {RuleFamily(), RulePool, rule},
                      {WebhookFamily(), WebhookPool, true}};
  // Read once before the loop, so a mode change in between cannot split one event between direct
  // calls and pools.
  const bool direct = Direct();
  if (direct && GlobalLogger) GlobalLogger->Info("Trigger direct invoker " + event + " " + text);
  for (Target& t : targets) {
    if (!t.wanted) continue;
    // A process without pools (command-line mode) runs its families here too.
    if (direct || !t.pool) {
      // The returned error is dropped on purpose of the contract: the change is already made, and
      // the next family still gets its turn.
      InvokeMethod(t.family, *shared, event, payload);
      continue;
    }
    t.pool->AddTaskNonBlocking(std::make_shared<EventTask>(t.family, event, payload, shared));
  }
}

}  // namespace morvane::event
