/*
 * Moves issues between parents and keeps the subtask counters in step with the links. An operation
 * opens a transaction through InTransaction, reads the child with LockIssue, stops early when
 * nothing would change and hands the row to MoveOne. MoveOne has CheckIssueParent judge a new
 * parent, writes the link, then adjusts the counters through MoveChildCount. The old parent is
 * known only from the child row as first read, so that read has to come before the update.
 */
#include "service/issue/issue_link.hpp"

#include <functional>
#include <set>
#include <string>

#include "dao/base.hpp"
#include "dao/issue_rows.hpp"
#include "dao/transaction.hpp"
#include "global/logger.hpp"

namespace morvane::service {

using model::Issue;

namespace {

constexpr const char* kServerError = "ServerError";

utils::Error Failed(const utils::Error& e) { return utils::Error(e).WithKey(kServerError); }
utils::Error Failed(std::string message) { return utils::Error(std::move(message)).WithKey(kServerError); }

// The parent link and subtask counter of one row, read with the given lock.
using LinkRow = dao::IssueLinkRow;

orm::Error ReadLink(orm::Session& s, std::uint64_t id, LinkRow& out, bool exclusive = false) {
  return dao::ReadIssueLink(s, id, exclusive, out);
}

// Reports in `rows` how many rows the update touched, zeroed first so that an earlier count cannot
// be mistaken for this one.
orm::Error SetMasterColumn(orm::Session& s, std::uint64_t id, std::uint64_t master_id, std::int64_t& rows) {
  rows = 0;
  return s.Model<Issue>().Where("id = ?", id).Update({{"master_id", master_id}}, &rows);
}

// One issue moved under `master_id` (0: detached) with both counters, inside
// the caller's transaction. `moved` tells whether the row changed; the new
// parent's counter is raised only when `raise_new` is set (the batch add
// raises it once at the end).
utils::Error MoveOne(orm::Session& s, const Issue& issue, std::uint64_t master_id, bool raise_new, bool& moved,
                     std::string_view id_field) {
  moved = false;
  // Detaching skips the check, as there is no parent row to lock and no chain to walk.
  if (master_id) {
    if (utils::Error e = CheckIssueParent(s, issue, master_id)) return e;
  }
  std::int64_t rows = 0;
  const orm::Map update{{"master_id", master_id}};
  if (orm::Error e = SetMasterColumn(s, issue.ID, master_id, rows)) {
    GlobalLogger->Error(" dao.GetIssueDao().UpdateByMap err:" + e.message(),
                        {{id_field, issue.ID}, {"updateMap", "{\"master_id\":" + std::to_string(master_id) + "}"}});
    return Failed(e);
  }
  // With no row updated the link stands as it was, so neither counter may move.
  if (rows <= 0) return {};
  moved = true;
  if (raise_new && master_id) {
    if (orm::Error e = MoveChildCount(s, master_id, 1)) {
      GlobalLogger->Error(" dao.GetIssueDao().Inc err:" + e.message(), {{"masterId", master_id}, {"have_children", 1}});
      return Failed(e);
    }
  }
  // `issue` still holds the parent from before the update. Moving issue 7 from parent 3 to parent
  // 5 writes 5 into its row, adds 1 to issue 5 and takes 1 from issue 3.
  if (issue.MasterID) {
    if (orm::Error e = MoveChildCount(s, issue.MasterID, -1)) {
      GlobalLogger->Error(" dao.GetIssueDao().Dec err:" + e.message(),
                          {{"masterId", issue.MasterID}, {"have_children", 1}});
      return Failed(e);
    }
  }
  return {};
}

// Runs `fn` in one transaction over the issue table; an error it returns
// rolls everything back and is answered as it stands.
utils::Error InTransaction(const std::function<utils::Error(orm::Session&)>& fn) {
  utils::Error result;
  orm::Error e = IssueWriteTransaction({"issue"}, [&](orm::Session& s) -> orm::Error {
    // Cleared so that an error of one run of the callback cannot be answered for a later run.
    result = {};
    result = fn(s);
    // This error only makes the transaction roll back; the caller gets `result` itself, with its
    // key and text intact.
    if (result) return orm::Error::Refused(result.message().empty() ? "refused" : result.message());
    return {};
  });
  // `result` goes first because `e` is then just its echo. An `e` without a `result` comes from
  // the transaction itself.
  if (result) return result;
  if (e) return Failed(e);
  return {};
}

}  // namespace

utils::Error CheckIssueParent(orm::Session& s, const Issue& child, std::uint64_t parent_id) {
  if (parent_id == child.ID) return Failed("an issue cannot be its own parent");
  LinkRow parent;
  if (orm::Error e = ReadLink(s, parent_id, parent, true)) return Failed(e);
  if (!parent.found) return Failed("the parent issue " + std::to_string(parent_id) + " does not exist");
  if (parent.project_id != child.ProjectId)
    return Failed("the parent issue " + std::to_string(parent_id) + " belongs to another project");
  // Walk up from the parent: meeting the child means the child is an ancestor.
  std::set<std::uint64_t> seen{parent_id};
  // With child 4 and parent 9, whose own parent is 6 and whose grandparent is 4, the walk visits
  // 6, then meets 4 and refuses.
  std::uint64_t at = parent.master_id;
  for (int depth = 0; at != 0; ++depth) {
    if (at == child.ID) return Failed("the parent issue " + std::to_string(parent_id) + " is a subtask of the issue");
    // Up to 1000 ancestors above the parent are read; one more refuses the link instead of leaving
    // the cycle check half done.
    if (depth >= kIssueParentDepthLimit) return Failed("the chain of parents is too long");
    if (!seen.insert(at).second) break;  // a loop that does not pass the child
    LinkRow row;
    if (orm::Error e = ReadLink(s, at, row)) return Failed(e);
    // A missing ancestor ends the chain, and the child was not met on the way, so the link is
    // allowed.
    if (!row.found) break;
    at = row.master_id;
  }
  return {};
}

orm::Error MoveChildCount(orm::Session& s, std::uint64_t issue_id, std::int64_t amount) {
  if (!issue_id || !amount) return {};
  return dao::CounterUpdate(s, Issue::Meta(), issue_id, "have_children", amount);
}

utils::Error IssueSetMaster(std::uint64_t issue_id, std::uint64_t master_id) {
  return InTransaction([&](orm::Session& s) -> utils::Error {
    Issue issue;
    // A missing issue is no failure: it leaves the ID at 0, and the operation ends below without a
    // change.
    if (orm::Error e = LockIssue(s, issue_id, issue); e && !e.IsNotFound()) return Failed(e);
    // Parent 0 is ignored here, whereas SubIssuesSetMaster takes it as a request to detach.
    if (master_id == 0 || master_id == issue.MasterID) return {};
    if (!issue.ID) return {};  // no row to change
    bool moved = false;
    return MoveOne(s, issue, master_id, true, moved, "id");
  });
}

utils::Error SubIssuesSetMaster(const std::vector<std::uint64_t>& issue_ids, std::uint64_t master_id) {
  return InTransaction([&](orm::Session& s) -> utils::Error {
    // One refused issue undoes the whole list. An id listed twice already has the new parent at
    // its second reading and is skipped.
    for (std::uint64_t id : issue_ids) {
      Issue issue;
      if (orm::Error e = LockIssue(s, id, issue); e && !e.IsNotFound()) return Failed(e);
      if (!issue.ID || master_id == issue.MasterID) continue;
      bool moved = false;
      if (utils::Error e = MoveOne(s, issue, master_id, true, moved, "id")) return e;
    }
    return {};
  });
}

utils::Error IssueAddSubtask(std::uint64_t parent_id, std::uint64_t subtask_id) {
  if (!subtask_id) return {};
  return InTransaction([&](orm::Session& s) -> utils::Error {
    Issue sub;
    if (orm::Error e = LockIssue(s, subtask_id, sub); e && !e.IsNotFound()) return Failed(e);
    if (!sub.ID || sub.MasterID == parent_id) return {};
    bool moved = false;
    return MoveOne(s, sub, parent_id, true, moved, "subtaskId");
  });
}

utils::Error IssueAddSubtasks(std::uint64_t parent_id, const std::vector<std::uint64_t>& subtask_ids) {
  return InTransaction([&](orm::Session& s) -> utils::Error {
    // Counts only real moves: of three ids where one is already a subtask of the parent, two are
    // added. The old parents are still lowered one by one in MoveOne.
    std::int64_t count = 0;
    for (std::uint64_t id : subtask_ids) {
      if (!id) continue;
      Issue sub;
      if (orm::Error e = LockIssue(s, id, sub); e && !e.IsNotFound()) return Failed(e);
      if (!sub.ID || sub.MasterID == parent_id) continue;
      bool moved = false;
      if (utils::Error e = MoveOne(s, sub, parent_id, false, moved, "subtaskId")) return e;
      if (moved) ++count;
    }
    if (orm::Error e = MoveChildCount(s, parent_id, count)) {
      GlobalLogger->Error(" dao.GetIssueDao().Inc err:" + e.message(), {{"id", parent_id}, {"have_children", count}});
      return Failed(e);
    }
    return {};
  });
}

utils::Error IssueRemoveSubtask(std::uint64_t parent_id, std::uint64_t subtask_id) {
  if (!subtask_id) return {};
  return InTransaction([&](orm::Session& s) -> utils::Error {
    Issue sub;
    if (orm::Error e = LockIssue(s, subtask_id, sub); e && !e.IsNotFound()) return Failed(e);
    // Only the issue's own parent loses it: another parent's counter stays right.
    if (!sub.ID || sub.MasterID == 0 || sub.MasterID != parent_id) return {};
    bool moved = false;
    // Parent 0 makes MoveOne clear the link and lower the old parent, which the test above has
    // shown to be `parent_id`.
    return MoveOne(s, sub, 0, false, moved, "subtaskId");
  });
}

}  // namespace morvane::service
