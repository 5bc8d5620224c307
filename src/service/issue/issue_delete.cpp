/*
 * Closes issues, deletes them into a recycle table and restores them from there. A deletion
 * detaches subtasks and dependants, lowers the parent's counter and stores the issue as JSON, all
 * in one transaction. A recovery goes the other way, but checks again that project and parent
 * still exist, since both may have changed in between. A batch recovery uses one transaction per
 * entry, so those already restored stay when a later one fails.
 */
#include "service/issue/issue_delete.hpp"

#include <string>

#include "dao/issue.hpp"
#include "dao/issue_rows.hpp"
#include "dao/issue_side.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "records/project.hpp"
#include "service/issue/issue_link.hpp"
#include "service/project/project_read.hpp"

namespace morvane::service {

using model::Issue;
using model::IssueRecycle;

namespace {

// Only the "ServerErrorWithMsg" text gets the error's message as a parameter. The key is made a
// std::string because comparing two char pointers would compare addresses.
utils::Error WithKey(const orm::Error& e, const char* key) {
  utils::Error out(e);
  out.WithKey(key);
  if (std::string(key) == "ServerErrorWithMsg") out.WithParam("msg", e.message());
  return out;
}

// The parent that a restored subtask may take again: it exists, in the same project.
orm::Error ParentStillThere(orm::Session& s, const Issue& issue, bool& there) {
  bool found = false;
  std::int64_t project_id = 0;
  orm::Error e = dao::LockIssueProject(s, issue.MasterID, found, project_id);
  // A parent that now belongs to another project counts as gone: for an issue of project 3 whose
  // parent is in project 5 this is false. It is also set when the read failed, so the caller must
  // check the error first.
  there = found && project_id == issue.ProjectId;
  return e;
}

}  // namespace

utils::Error IssueClose(std::uint64_t current_user_id, std::uint64_t issue_id) {
  Issue issue;
  orm::Error e = dao::GetIssueDao().Get(issue_id, issue);
  // A read error and an empty result both end as "DataNotFound"; the empty one has no error of its
  // own, so one is made.
  if (e || issue.ID == 0) return WithKey(e ? e : orm::Error::NotFound(), "DataNotFound");
  // Only the two columns the close changes: a stale copy never overwrites the rest.
  const orm::Map update{{"status_key", "close"}, {"modifier_id", current_user_id}};
  if (orm::Error we = dao::GetIssueDao().UpdateByMap(issue.ID, update)) {
    GlobalLogger->Error("dao.GetIssueDao().IssueUpdate err:" + we.message(),
                        {{"userID", current_user_id}, {"issueObj", orm::json::Encode(issue)}});
    return WithKey(we, "ServerErrorWithMsg");
  }
  return {};
}

utils::Error IssueDelete(std::uint64_t issue_id, Issue* deleted) {
  if (deleted) *deleted = Issue{};
  utils::Error failure;
  Issue issue;
  orm::Error e = IssueWriteTransaction({"issue", "issue_recycle"}, [&](orm::Session& s) -> orm::Error {
    failure = {};
    auto fail = [&](utils::Error err, const orm::Error& cause = {}) {
      failure = std::move(err);
      return AbortTransaction(failure.message(), cause);
    };
    // Locks and loads the issue before anything changes. The steps below work from this copy,
    // which is also what the recycle row is made of once the row itself is gone.
    if (orm::Error le = LockIssue(s, issue_id, issue)) return fail(WithKey(le, "DataNotFound"), le);
    std::int64_t rows = 0;
    if (orm::Error de = s.Model<Issue>().Where("id = ?", issue.ID).Delete(&rows)) return fail(utils::Error(de), de);
    // Its subtasks become top-level issues.
    if (orm::Error ce = s.Model<Issue>().Where("master_id = ?", issue.ID).Update({{"master_id", std::uint64_t{0}}}))
      return fail(WithKey(ce, "ServerErrorWithMsg"), ce);
    // The issues that depended on it no longer do.
    std::vector<Issue> dependants;
    // Only two columns are loaded, so these records are incomplete and must be written back by
    // column, as below, never as whole rows.
    if (orm::Error re = s.Model<Issue>()
                            .Select({"id", "depend_id_arr"})
                            .Where("JSON_CONTAINS(depend_id_arr, ?)", std::to_string(issue.ID))
                            .Find(dependants))
      return fail(WithKey(re, "ServerErrorWithMsg"), re);
    for (const auto& d : dependants) {
      model::JsonUintArr rest;
      rest.items();
      // Order is kept: deleting 7 turns [3,7,9] into [3,9].
      for (auto id : d.DependIdArr) if (id != issue.ID) rest.push_back(id);
      if (orm::Error ue = s.Model<Issue>().Where("id = ?", d.ID).Update({{"depend_id_arr", rest.Value()}}))
        return fail(WithKey(ue, "ServerErrorWithMsg"), ue);
    }
    // The parent counts one subtask less.
    if (orm::Error pe = MoveChildCount(s, issue.MasterID, -1)) return fail(WithKey(pe, "ServerErrorWithMsg"), pe);

    // The subtasks were detached above, so the stored copy must not claim any. `issue` keeps its
    // former count, and that is what the caller receives.
    Issue copy = issue;
    copy.HaveChildren = 0;
    IssueRecycle row;
    row.IssueID = static_cast<std::int64_t>(issue.ID);
    row.ProjectID = issue.ProjectId;
    row.TypeKey = issue.TypeKey;
    row.CreateById = issue.CreateById;
    row.Summary = issue.Summary;
    // A recovery rebuilds the issue from this JSON alone; the issue columns beside it do not feed
    // the restored row.
    row.Data = orm::json::Encode(copy);
    if (orm::Error ie = s.Insert(row)) {
      GlobalLogger->Error("dao.GetIssueRecycleDao().Insert err:" + ie.message(), {{"row", orm::json::Encode(row)}});
      return fail(WithKey(ie, "ServerErrorWithMsg"), ie);
    }
    return {};
  });
  if (failure) return failure;
  if (e) return WithKey(e, "ServerErrorWithMsg");
  // Filled only after the commit, so on a failure the caller keeps an empty issue.
  if (deleted) *deleted = issue;
  return {};
}

utils::Error IssueBatchRecover(const std::vector<std::uint64_t>& recycle_ids, std::vector<Issue>& restored,
                               std::uint64_t project_id) {
  restored.clear();
  auto recycle_dao = dao::GetIssueRecycleDao();
  for (std::uint64_t recycle_id : recycle_ids) {
    IssueRecycle copy;
    // An entry that is missing or cannot be read is passed over without an error; callers see what
    // came back in `restored`.
    if (recycle_dao.Get(recycle_id, copy) || copy.ID == 0) continue;
    // A project id of 0 means no restriction.
    if (project_id && copy.ProjectID != static_cast<std::int64_t>(project_id)) continue;

    utils::Error failure;
    bool taken = false;
    Issue issue;
    orm::Error e = IssueWriteTransaction({"issue", "issue_recycle"}, [&](orm::Session& s) -> orm::Error {
      failure = {};
      taken = false;
      auto fail = [&](utils::Error err, const orm::Error& cause = {}) {
        failure = std::move(err);
        return AbortTransaction(failure.message(), cause);
      };
      std::int64_t rows = 0;
      // Deleting the recycle row is the claim on it, so it comes first: of two recoveries of one
      // entry only one removes a row and goes on to insert. If a later step fails, the rollback
      // puts the entry back.
      if (orm::Error de = s.Model<IssueRecycle>().Where("id = ?", copy.ID).Delete(&rows)) return de;
      if (rows <= 0) return {};  // another recovery took it
      // Without this mark, an entry lost to another recovery would look like a success, as that
      // path also ends without an error.
      taken = true;
      if (orm::Error ce = orm::json::Decode(copy.Data, issue)) {
        GlobalLogger->Error("json.Unmarshal err:" + ce.message(), {{"data", copy.Data}});
        return fail(WithKey(ce, "ServerError"), ce);
      }
      bool exists = false;
      if (orm::Error pe = ProjectRowExists(s, issue.ProjectId, exists)) return fail(WithKey(pe, "ServerError"), pe);
      if (!exists)
        return fail(utils::Error("the project " + std::to_string(issue.ProjectId) + " of issue " +
                                 std::to_string(issue.ID) + " no longer exists")
                        .WithKey("ServerError"));
      if (issue.MasterID) {
        bool there = false;
        if (orm::Error me = ParentStillThere(s, issue, there)) return fail(WithKey(me, "ServerError"), me);
        if (!there) issue.MasterID = 0;
      }
      issue.HaveChildren = 0;
      if (orm::Error ie = s.Insert(issue)) {
        GlobalLogger->Error("dao.GetIssueDao().Insert err:" + ie.message(), {{"issueOld", copy.Data}});
        return fail(WithKey(ie, "ServerError"), ie);
      }
      // Uses the parent as settled above, so one that is gone or has moved to another project is
      // not counted up.
      if (orm::Error ce = MoveChildCount(s, issue.MasterID, 1)) return fail(WithKey(ce, "ServerError"), ce);
      return {};
    });
    // Ends the batch at the first failure: the ids after it are not tried, while `restored` still
    // lists the issues committed before it.
    if (failure) return failure;
    if (e) return WithKey(e, "ServerError");
    if (taken) restored.push_back(std::move(issue));
  }
  return {};
}

}  // namespace morvane::service
