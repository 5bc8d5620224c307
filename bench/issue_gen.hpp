#pragma once

// Generated issue rows for the issue-read benchmark: one large project (and a
// few small ones beside it) with users, statuses, sprints, modules, labels, a
// category of labels, custom fields and their values, filled by multi-row
// inserts. Row i is the same in every run, so the keyword, category and
// condition densities do not depend on the size:
//   summary: "alpha" in every 7th issue; status todo, doing, done in turn;
//   labels: one or two of ten; the category holds labels 1 and 2;
//   every 4th issue has a custom value, every 10th an attachment.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "orm/db.hpp"
#include "records/dict.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/system.hpp"
#include "records/user.hpp"

namespace morvane::bench {

struct IssueWorld {
  std::uint64_t project = 0;
  std::vector<std::uint64_t> others;  // small projects beside it
  std::vector<std::uint64_t> users, sprints, modules, labels, fields;
  std::uint64_t category = 0;
  std::uint64_t filled = 0;  // issues of the large project so far
};

inline orm::Error SeedIssueWorld(orm::Session& db, IssueWorld& w) {
  auto put = [&db](auto row, std::uint64_t* id = nullptr) -> orm::Error {
    orm::Error e = db.Insert(row);
    if (!e && id) *id = row.ID;
    return e;
  };
  for (int i = 1; i <= 50; ++i) {
    model::User u;
    u.Username = "user" + std::to_string(i);
    u.Openid = "openid" + std::to_string(i);
    u.Email = u.Username + "@example.test";
    u.DisplayName = "User " + std::to_string(i);
    std::uint64_t id = 0;
    if (orm::Error e = put(u, &id)) return e;
    w.users.push_back(id);
  }
  for (auto [key, undone] : {std::pair{"todo", 1}, {"doing", 1}, {"done", 0}}) {
    model::DictIssueStatus s;
    s.Key = key;
    s.Name = key;
    s.IsUnDone = static_cast<std::uint64_t>(undone);
    if (orm::Error e = put(s)) return e;
  }
  for (const char* key : {"task", "bug", "story"}) {
    model::DictIssueType t;
    t.Key = key;
    t.Name = key;
    if (orm::Error e = put(t)) return e;
  }
  for (int i = 0; i < 5; ++i) {
    model::Project p;
    p.Name = "Project " + std::to_string(i);
    p.Key = "P" + std::to_string(i);
    p.Archived = 2;
    std::uint64_t id = 0;
    if (orm::Error e = put(p, &id)) return e;
    (i == 0 ? w.project : w.others.emplace_back()) = id;
  }
  for (std::uint64_t u : w.users) {
    model::ProjectUserRole r;
    r.ProjectID = w.project;
    r.UserID = u;
    r.RoleID = 1;
    if (orm::Error e = put(r)) return e;
  }
  model::ProjectOption option;
  option.ProjectID = w.project;
  option.IsNearbyDueTip = 1;
  option.NearbyDueTipTime = 172800;
  option.IsStrictStatusFlow = 2;
  if (orm::Error e = put(option)) return e;
  auto named = [&](auto row, int i, std::vector<std::uint64_t>& ids) -> orm::Error {
    row.ProjectID = w.project;
    row.Name = "n" + std::to_string(i);
    row.OrderWeight = static_cast<decltype(row.OrderWeight)>(i);
    std::uint64_t id = 0;
    orm::Error e = put(row, &id);
    ids.push_back(id);
    return e;
  };
  for (int i = 0; i < 20; ++i)
    if (orm::Error e = named(model::ProjectSprint{}, i, w.sprints)) return e;
  for (int i = 0; i < 10; ++i)
    if (orm::Error e = named(model::ProjectModule{}, i, w.modules)) return e;
  for (int i = 0; i < 10; ++i)
    if (orm::Error e = named(model::ProjectLabel{}, i, w.labels)) return e;
  model::ProjectCategoryLabel category;
  category.ProjectID = w.project;
  category.Name = "two labels";
  category.LabelIdArr = model::JsonUintArr({w.labels[1], w.labels[2]});
  if (orm::Error e = put(category, &w.category)) return e;
  for (int i = 0; i < 3; ++i) {
    model::DictFieldMain f;
    f.Name = "custom_" + std::to_string(i);
    f.IsSystem = 2;
    std::uint64_t id = 0;
    if (orm::Error e = put(f, &id)) return e;
    w.fields.push_back(id);
  }
  return {};
}

// Issue number i of the large project.
inline model::Issue GeneratedIssue(const IssueWorld& w, std::uint64_t i, std::uint64_t project) {
  model::Issue s;
  s.ProjectId = static_cast<std::int64_t>(project);
  s.NO = "P0-" + std::to_string(i);
  s.Summary = "Generated issue " + std::to_string(i) + (i % 7 == 0 ? " alpha" : " beta");
  s.Description = "Body of issue " + std::to_string(i);
  const char* statuses[] = {"todo", "doing", "done"};
  const char* types[] = {"task", "bug", "story"};
  s.StatusKey = statuses[i % 3];
  s.TypeKey = types[(i / 3) % 3];
  s.PriorityKey = "normal";
  s.AssigneeId = static_cast<std::int64_t>(w.users[i % w.users.size()]);
  s.CreateById = w.users[(i * 7) % w.users.size()];
  s.ReporterId = static_cast<std::int64_t>(s.CreateById);
  s.SprintID = static_cast<std::int64_t>(w.sprints[(i / 50) % w.sprints.size()]);
  s.ModuleID = static_cast<std::int64_t>(w.modules[i % w.modules.size()]);
  s.LabelIdArr = model::JsonUintArr({w.labels[i % 10]});
  if (i % 3 == 0) s.LabelIdArr.push_back(w.labels[(i / 3) % 10]);
  s.AssistantsIdArr = model::JsonUintArr({w.users[(i + 1) % w.users.size()]});
  s.Weight = static_cast<std::int64_t>(i);
  s.CreatedAt = 1700000000 + i;
  s.UpdatedAt = s.CreatedAt;
  s.PlanDueDateTime = orm::DateTime::FromUnix(static_cast<std::int64_t>(1700000000 + i * 60));
  return s;
}

// Adds issues to the large project until it holds `target` (with the small
// projects getting one issue per hundred), in batches of one INSERT each,
// with their custom values and attachments. Prints the progress.
inline orm::Error FillIssues(orm::Session& db, IssueWorld& w, std::uint64_t target) {
  const std::uint64_t kBatch = 1000;
  std::vector<model::Issue> batch;
  std::vector<model::IssueFieldCustomValue> values;
  std::vector<model::MainFileAttachment> files;
  while (w.filled < target) {
    batch.clear();
    const std::uint64_t first = w.filled + 1;
    const std::uint64_t last = std::min(target, w.filled + kBatch);
    for (std::uint64_t i = first; i <= last; ++i) {
      batch.push_back(GeneratedIssue(w, i, i % 100 == 0 ? w.others[i % w.others.size()] : w.project));
    }
    if (orm::Error e = db.Insert(batch)) return e;
    values.clear();
    files.clear();
    for (std::size_t k = 0; k < batch.size(); ++k) {
      const std::uint64_t i = first + k;
      if (i % 4 == 0) {
        model::IssueFieldCustomValue v;
        v.IssueID = batch[k].ID;
        v.ProjectID = static_cast<std::uint64_t>(batch[k].ProjectId);
        v.FieldID = w.fields[i % w.fields.size()];
        v.Value = std::to_string(i);
        v.ValueType = "string";
        values.push_back(v);
      }
      if (i % 10 == 0) {
        model::MainFileAttachment a;
        a.IssueID = batch[k].ID;
        a.ProjectId = static_cast<std::uint64_t>(batch[k].ProjectId);
        a.OriginName = "file" + std::to_string(i) + ".txt";
        files.push_back(a);
      }
    }
    if (orm::Error e = db.Insert(values)) return e;
    if (orm::Error e = db.Insert(files)) return e;
    w.filled = last;
    if (w.filled % 100000 == 0) std::fprintf(stderr, "  %llu issues\n", static_cast<unsigned long long>(w.filled));
  }
  return {};
}

}  // namespace morvane::bench
