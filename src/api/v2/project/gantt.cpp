// ganttApi. Every issue and group a request names is loaded through the kit,
// so it lies in the project whose rights the request passed with; the chart
// and the settings are those of that project.

#include "api/v2/project/gantt.hpp"

#include <map>
#include <string>
#include <utility>

#include "records/project_dict.hpp"
#include "records/request/issue.hpp"
#include "records/request/planning.hpp"
#include "records/response/issue.hpp"
#include "records/response/project.hpp"
#include "service/issue/issue_create.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/issue/issue_update.hpp"
#include "service/planning/gantt_order.hpp"

namespace morvane::api {
namespace {
// Named apart from the other handler groups of the folder, which compile with
// these in one unit.
namespace gantt {

// Built anew from the caller at each use, so handlers that call it several times keep one in a
// local.
service::GanttLogic Gantt(web::Context& c) { return service::GetGanttLogic(CallerOf(c)); }

// Takes the issue by value: a handler that still needs its row passes a copy, one that is done
// with it moves it in.
response::IssueInfo Formatted(web::Context& c, model::Issue issue) {
  return service::GetIssueFormat(CallerOf(c)).Format(std::move(issue));
}

// ---------------------------------------------------------------- the chart and the settings

Answer Gets(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto query = Bind<model::GanttQuery>(c, {From::kQuery});
  if (!query) return query.answer();
  // The project is written over whatever the query string bound, so the chart, the settings made
  // below and the rights check all speak of the same project.
  query->ProjectID = *project;
  service::GanttLogic logic = Gantt(c);

  // The user's setting follows the query; the first view makes both settings.
  model::UserGanttSetting user = logic.GetUserSetting(UserId(c), *project);
  // An ID of 0 means no setting is stored yet for this user and project. A stored one is updated
  // from the query; otherwise one is made from the query and read back, so the answer carries the
  // stored row with its ID and not the empty record of the first read.
  if (user.ID != 0) {
    logic.UpdateUserSetting(user, *query);
  } else {
    logic.InitUserSetting(UserId(c), *query);
    user = logic.GetUserSetting(UserId(c), *project);
  }
  model::ProjectGanttSetting setting = logic.GetSetting(*project);
  // The same make-and-read-back for the project's own setting, which does not depend on the query
  // and is shared by the users of the project.
  if (setting.ID == 0) {
    logic.InitSetting(*project, setting);
    setting = logic.GetSetting(*project);
  }
  std::vector<response::GanttTask> rows;
  if (utils::Error err = logic.GetIssuesByProject(*query, rows)) return err;
  response::GanttTasks out;
  out.List = std::move(rows);
  out.UserSetting = std::move(user);
  out.Setting = std::move(setting);
  return OkWith(std::move(out));
}

// Resources are worked out from the query and the project's setting together, so a project whose
// chart was never opened gets its setting here first. The user's setting plays no part in this
// handler.
Answer GetResources(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto query = Bind<model::GanttResourceQuery>(c, {From::kQuery});
  if (!query) return query.answer();
  query->ProjectID = *project;
  service::GanttLogic logic = Gantt(c);
  model::ProjectGanttSetting setting = logic.GetSetting(*project);
  if (setting.ID == 0) logic.InitSetting(*project, setting);
  std::vector<response::GanttResource> resources;
  if (utils::Error err = service::GetGanttResourceLogic(CallerOf(c), *query, setting).GetResources(resources))
    return err;
  return OkWith(std::move(resources));
}

Answer GetUserSetting(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  service::GanttLogic logic = Gantt(c);
  model::UserGanttSetting setting = logic.GetUserSetting(UserId(c), *project);
  // Opening the settings before the chart also makes the user's row. With no view query at hand, a
  // default GanttQuery holding just the project stands in for it. Unlike in Gets, a failure to
  // make the row ends the request.
  if (setting.ID == 0) {
    model::GanttQuery defaults;
    defaults.ProjectID = *project;
    if (utils::Error err = logic.InitUserSetting(UserId(c), defaults)) return Failed(err);
    setting = logic.GetUserSetting(UserId(c), *project);
  }
  return OkWith(std::move(setting));
}

// A plain read: it makes no row, unlike Gets and GetResources, so a project without a setting is
// answered with what the lookup returned.
Answer GetSetting(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  return OkWith(Gantt(c).GetSetting(*project));
}

Answer UpdateSetting(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = Bind<model::GanttSetting>(c, {From::kBody, OnBadInput::kParamError, false});
  if (!in) return in.answer();
  // The body is read two ways. Bind gives typed values but cannot tell a key left out from one
  // sent as zero or empty; Changes tells which keys were posted. Posting fee_per_unit as 0 thus
  // stores 0, while leaving it out keeps the stored fee.
  auto changes = Changes<model::GanttSetting>(c);
  if (!changes) return changes.answer();
  if (changes->empty()) return OkWithValue(boost::json::object());

  service::GanttLogic logic = Gantt(c);
  model::ProjectGanttSetting setting = logic.GetSetting(*project);
  // The posted keys are applied; "project_id" and "is_valid_date" are not.
  using Texts = std::vector<std::string>;
  // The loop uses the map for its keys alone and takes each value from the bound struct, already
  // in its type. A posted list that bound to nothing becomes an empty list, which clears the
  // stored one. A new setting field needs a branch here, or it is accepted and then ignored.
  for (const auto& [key, value] : *changes) {
    if (key == "hide_issue_types") setting.HideIssueTypes = model::JsonStrArr(in->HideIssueTypes.value_or(Texts{}));
    else if (key == "extra_work_dates") setting.ExtraWorkDates = model::JsonStrArr(in->ExtraWorkDates.value_or(Texts{}));
    else if (key == "holidays") setting.Holidays = model::JsonStrArr(in->Holidays.value_or(Texts{}));
    else if (key == "work_day_in_week") setting.WorkDayInWeek = model::JsonUintArr(in->WorkDayInWeek.value_or(Ids{}));
    else if (key == "is_display_backlog")
      setting.IsDisplayBacklog = static_cast<decltype(setting.IsDisplayBacklog)>(in->IsDisplayBacklog);
    else if (key == "everyday_work_time") setting.EverydayWorkTime = in->EverydayWorkTime;
    else if (key == "working_unit") setting.WorkingUnit = in->WorkingUnit;
    else if (key == "fee_per_unit") setting.FeePerUnit = static_cast<decltype(setting.FeePerUnit)>(in->FeePerUnit);
    else if (key == "currency") setting.Currency = in->Currency;
  }
  if (utils::Error err = logic.UpdateSetting(*project, setting)) return Failed(err, Cause::kInMessage);
  return Ok();
}

// ---------------------------------------------------------------- new issues beside a row

// The new issue joins the base's parent and, by the user's grouping, its group.
std::uint64_t JoinBase(const std::string& kind, const model::Issue& base, model::IssueAdd& in) {
  // The base's parent and group replace what the body posted. With kind "module" and a base in
  // module 7, the new issue gets ModuleID 7 and 7 is returned for the placement call; a base with
  // module 0 or a negative one gives 0. For another kind the result is 0 and the posted module,
  // sprint and milestone stay as they were.
  in.MasterID = base.MasterID;
  auto id = [](std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : std::uint64_t{0}; };
  if (kind == "module") return in.ModuleID = id(base.ModuleID);
  if (kind == "sprint") return in.SprintID = id(base.SprintID);
  if (kind == "milestone") return in.MilestoneID = id(base.MilestoneID);
  return 0;
}

// An issue of the path that cannot be loaded: "DataNotFound" with `label`.
Answer RowMissing(const std::string& label) {
  // The second argument to Detail is the separator. A label such as ",base_id " brings its own
  // punctuation, so it goes with an empty separator; without a label the colon is used.
  return utils::Error::Key("DataNotFound").Detail(label + "record not found", label.empty() ? ":" : "");
}

// Binds the new issue and loads the base row: the request's project must be
// the body's, as for every issue create.
struct NewIssue {
  // The posted issue, which the handlers still alter before it is created: JoinBase sets its
  // parent and group.
  model::IssueAdd in;
  // The existing row the new issue is placed beside, as loaded before the create.
  model::Issue base;
};
Result<NewIssue> BindNewIssue(web::Context& c, const Answer& base_missing) {
  auto in = Bind<model::IssueAdd>(c, {From::kEngine, OnBadInput::kInvalid, false});
  if (!in) return in.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  if (in->ProjectId != *project) return NoProjectPermission();
  // The base comes from the path, not the body, and is loaded last, so a bad body or a foreign
  // project is answered before a missing row is.
  auto base = Load<model::Issue>(c, ParseId(c.Param("base_id")), base_missing);
  if (!base) return base.answer();
  return NewIssue{std::move(*in), std::move(*base)};
}

// Shared end of AddAbove and AddUnder. IsGantt marks the event as coming from the chart, and the
// scope is taken from the created issue, so this must run after the create has filled in its ID.
Answer Created(web::Context& c, const model::Issue& created) {
  Publish(c, event::IssueAdd{}, {.IssueId = created.ID, .Issue = created, .IsGantt = 1}, ScopeOf(created));
  return OkWith(Formatted(c, created));
}

Answer AddAbove(web::Context& c) {
  auto made = BindNewIssue(c, RowMissing(""));
  if (!made) return made.answer();
  service::GanttLogic logic = Gantt(c);
  // A signed project id is checked before the cast, because a negative value would wrap to a huge
  // unsigned one.
  const std::uint64_t project = made->base.ProjectId > 0 ? static_cast<std::uint64_t>(made->base.ProjectId) : 0;
  const std::string kind = logic.GroupKind(project);
  // JoinBase has to run before IssueAdd, since it writes the parent and group into the issue about
  // to be created. The returned group then goes to the placement call along with the same kind.
  const std::uint64_t group = JoinBase(kind, made->base, made->in);
  model::Issue created;
  if (utils::Error err = service::IssueAdd(UserId(c), Language(c), made->in, created)) return err;
  // The issue stands created when its placement fails.
  logic.UpdateAddAboveWeight(project, kind, group, created.MasterID, made->base.ID, created.ID);
  return Created(c, created);
}

Answer AddUnder(web::Context& c) {
  auto made = BindNewIssue(c, RowMissing(",base_id "));
  if (!made) return made.answer();
  model::Issue under;
  // An under_id of 0 means there is no row beneath the base, as when the base is the last row.
  // `under` then keeps an ID of 0, which rules out the first-child case below.
  if (std::uint64_t under_id = ParseId(c.Param("under_id")); under_id != 0) {
    auto loaded = Load<model::Issue>(c, under_id, RowMissing(",under_id "));
    if (!loaded) return loaded.answer();
    under = std::move(*loaded);
  }
  service::GanttLogic logic = Gantt(c);
  const std::uint64_t project = static_cast<std::uint64_t>(made->base.ProjectId);
  const std::string kind = logic.GroupKind(project);
  const std::uint64_t group = JoinBase(kind, made->base, made->in);
  // Above the base's first child when the row under it is one: the base's
  // first child itself.
  const bool first_child = under.ID != 0 && under.MasterID == made->base.ID;
  // Overrides the parent JoinBase has just set, so it must follow that call. Say the base is 10 at
  // top level: if the row under it is 11 with MasterID 10, the new issue becomes a child of 10 and
  // is placed above 11; if that row is 12 with MasterID 0, the new issue stays at top level and is
  // placed under 10.
  if (first_child) made->in.MasterID = made->base.ID;
  model::Issue created;
  if (utils::Error err = service::IssueAdd(UserId(c), Language(c), made->in, created)) return err;
  if (first_child)
    logic.UpdateAddAboveWeight(project, kind, group, made->base.ID, under.ID, created.ID);
  else
    logic.UpdateAddUnderWeight(project, kind, group, created.MasterID, made->base.ID, under.ID, created.ID);
  return Created(c, created);
}

// ---------------------------------------------------------------- moves

// The issues a move names must be the request's project's.
std::optional<Answer> LoadNamed(web::Context& c, std::uint64_t id, std::initializer_list<std::uint64_t> others,
                                const Ids& listed = {}) {
  // A value in the result is the refusal to send; an empty result means the move may go on. A 0
  // among `others` stands for no neighbour and is left out, while `id` and `listed` go to IdList
  // as they are. For id 5, others {0, 8} and listed {9}, the issues 5, 8 and 9 are loaded.
  Ids named{id};
  for (std::uint64_t other : others)
    if (other != 0) named.push_back(other);
  named.insert(named.end(), listed.begin(), listed.end());
  Result<Ids> ids = IdList(named);
  if (!ids) return ids.answer();
  auto issues = LoadAll<model::Issue>(c, *ids);
  if (!issues) return issues.answer();
  return std::nullopt;
}

// The group a row moves into, as the user's grouping names it.
std::optional<Answer> LoadGroup(web::Context& c, const std::string& kind, std::uint64_t id) {
  // A target group of 0 names no group, so there is nothing to load. Each kind has its own table,
  // so the same id 4 is looked up as a sprint or as a module depending on the grouping; a kind
  // without a table here passes unchecked.
  if (id == 0) return std::nullopt;
  auto check = [](auto loaded) -> std::optional<Answer> {
    if (!loaded) return loaded.answer();
    return std::nullopt;
  };
  if (kind == "sprint") return check(Load<model::ProjectSprint>(c, id));
  if (kind == "module") return check(Load<model::ProjectModule>(c, id));
  if (kind == "milestone") return check(Load<model::ProjectMilestone>(c, id));
  return std::nullopt;
}

// Serves the up, down and free moves alike: the direction lies in the rows and group the body
// names as targets, not in the handler. All of them are loaded before the service changes
// anything.
Answer MoveTo(web::Context& c) {
  auto in = Bind<model::GanttMoveTo>(c, {From::kEngine, OnBadInput::kParamError, false});
  if (!in) return in.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  in->ProjectID = *project;
  if (auto refused = LoadNamed(c, in->ID, {in->TargetAboveID, in->TargetUnderID})) return *refused;
  service::GanttLogic logic = Gantt(c);
  if (auto refused = LoadGroup(c, logic.GroupKind(*project), in->TargetGroupId)) return *refused;
  if (utils::Error err = logic.MoveTo(*in)) return err;
  return Ok();
}

Answer MoveLeft(web::Context& c) {
  auto in = Bind<model::GanttMoveLeft>(c, {From::kEngine, OnBadInput::kParamError, false});
  if (!in) return in.answer();
  // Refused here because LoadNamed would skip a 0 as an absent neighbour, and a move to the left
  // needs PrevID. NextID may be 0.
  if (in->PrevID == 0) return utils::Error::Key("ParamError").Detail(" PrevID is empty", "");
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  Result<Ids> under = IdList(in->UnderSameLevelIdArr.value_or(Ids{}));
  if (!under) return under.answer();
  if (auto refused = LoadNamed(c, in->ID, {in->PrevID, in->NextID}, *under)) return *refused;
  if (utils::Error err = Gantt(c).MoveLeft(*project, in->PrevID, in->ID, *under, in->NextID)) return err;
  return Ok();
}

Answer MoveRight(web::Context& c) {
  auto in = Bind<model::GanttMoveRight>(c, {From::kEngine, OnBadInput::kParamError, false});
  if (!in) return in.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  // The list that IdList returns is the one both checked by LoadNamed and handed to the move, so
  // no id reaches the service unchecked.
  Result<Ids> above = IdList(in->AboveSameLevelIdArr.value_or(Ids{}));
  if (!above) return above.answer();
  if (auto refused = LoadNamed(c, in->ID, {in->PrevID, in->NextID}, *above)) return *refused;
  if (utils::Error err = Gantt(c).MoveRight(*project, in->PrevID, *above, in->ID, in->NextID)) return err;
  return Ok();
}

// ---------------------------------------------------------------- dependencies

Answer SetDepends(web::Context& c, const model::Issue& issue, const Ids& depends) {
  // The given ids replace the issue's whole dependency list: {3, 4} is written as [3, 4], and an
  // empty list clears it. Callers load the issue and every id beforehand, as nothing is checked
  // here.
  boost::json::array list;
  for (std::uint64_t id : depends) list.emplace_back(id);
  const service::IssueChangeMap asked{{"depend_id_arr", boost::json::value(list)}};
  // The service gets its own copy, so the map published below stays as built here.
  service::IssueChangeMap change = asked;
  model::Issue before;
  if (utils::Error err = service::IssueUpdate(UserId(c), issue.ID, change, before)) return err;
  // Read again after the write, so that the event and the answer show the stored issue, with
  // `before` as its earlier state.
  Result<model::Issue> after = Load<model::Issue>(c, issue.ID);
  model::Issue now = after ? std::move(*after) : model::Issue{};
  // The event tells the change as it was asked for.
  Publish(c, event::IssueUpdate{},
          {.IssueId = before.ID, .RequestData = asked, .UpdatePreIssue = before, .UpdatedIssue = now},
          ScopeOf(before));
  return OkWith(Formatted(c, std::move(now)));
}

Answer UpdateDepends(web::Context& c) {
  auto in = Bind<model::GanttDependsUpdate>(c, {From::kEngine, OnBadInput::kInvalid, false});
  if (!in) return in.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  // The issue is named by the body here, not by the path as in RemoveDepends. It and all the
  // issues it shall depend on must load before anything is written.
  auto issue = Load<model::Issue>(c, in->ID);
  if (!issue) return issue.answer();
  Result<Ids> depends = IdList(in->DependIdArr.value_or(Ids{}));
  if (!depends) return depends.answer();
  auto named = LoadAll<model::Issue>(c, *depends);
  if (!named) return named.answer();
  return SetDepends(c, *issue, *depends);
}

Answer RemoveDepends(web::Context& c) {
  auto issue = Load<model::Issue>(c, PathId(c));
  if (!issue) return issue.answer();
  // The braces are an empty id list: removal is an update to no dependencies, with the same event
  // and the same form of answer.
  return SetDepends(c, *issue, {});
}

}  // namespace gantt
}  // namespace

std::vector<NamedHandler> GanttHandlers() {
  // MoveDown, MoveUp and MoveTo share one handler, so a change to it touches all three.
  return {
      {"ganttApi.Gets", gantt::Gets},
      {"ganttApi.GetSetting", gantt::GetSetting},
      {"ganttApi.UpdateSetting", gantt::UpdateSetting},
      {"ganttApi.GetUserSetting", gantt::GetUserSetting},
      {"ganttApi.GetResources", gantt::GetResources},
      {"ganttApi.AddAbove", gantt::AddAbove},
      {"ganttApi.AddUnder", gantt::AddUnder},
      {"ganttApi.MoveDown", gantt::MoveTo},
      {"ganttApi.MoveUp", gantt::MoveTo},
      {"ganttApi.MoveTo", gantt::MoveTo},
      {"ganttApi.MoveLeft", gantt::MoveLeft},
      {"ganttApi.MoveRight", gantt::MoveRight},
      {"ganttApi.UpdateDepends", gantt::UpdateDepends},
      {"ganttApi.RemoveDepends", gantt::RemoveDepends},
  };
}

}  // namespace morvane::api
