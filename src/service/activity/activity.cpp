/*
 * Serves the activity stream: one query is built from the caller's project rights and the
 * request's filters, counted, read as one page, and its rows turned into display records.
 * Formatting looks up user and project in the activity dictionary, decodes the stored change list
 * and translates its labels. The changeable state kept here is the setting reader, which a mutex
 * guards, so it may be installed while requests are being served.
 */
#include "service/activity/activity.hpp"

#include <cctype>
#include <charconv>
#include <mutex>
#include <utility>

#include "dao/setting.hpp"
#include "dao/system_dao.hpp"
#include "global/database.hpp"
#include "model/paginator/paginator.hpp"
#include "orm/json.hpp"
#include "service/activity/activity_dict.hpp"
#include "utils/datetime.hpp"
#include "utils/translate.hpp"

namespace morvane::service {
namespace {

using model::MainActivity;

std::mutex& ReaderMutex() {
  static std::mutex mu;
  return mu;
}
// Starts as an empty function, which Setting takes as a sign to ask the settings table. Read or
// replace it only with ReaderMutex held.
SettingReader& Reader() {
  static SettingReader reader;
  return reader;
}

std::string Setting(const std::string& key) {
  SettingReader reader;
  {
    // The reader is copied under the lock and called after its release, so a slow reader holds up
    // no other request and one that installs a new reader does not deadlock.
    std::lock_guard<std::mutex> lock(ReaderMutex());
    reader = Reader();
  }
  if (reader) return reader(key);
  std::string value;
  if (dao::GetMainSettingDao().GetValue(key, value)) return "";
  return value;
}

// The pieces of a comma-separated id list that read as signed decimal numbers.
std::vector<std::int64_t> ReadIds(std::string_view text) {
  // For example "3,+4,x,,5 " gives 3 and 4: the letter, the empty piece and the 5 with a trailing
  // space are dropped, as is a number too large for 64 bits.
  std::vector<std::int64_t> ids;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::int64_t id = 0;
    const char* first = piece.data();
    const char* last = piece.data() + piece.size();
    // std::from_chars takes no leading plus sign, so it is stepped over here.
    if (!piece.empty() && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, id);
    if (!piece.empty() && ec == std::errc() && ptr == last && first != last) ids.push_back(id);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ids;
}

// "column IN (?,?,...)" with one placeholder per value, appended to `args`.
template <class N>
std::string InList(const std::string& column, const std::vector<N>& ids, std::vector<orm::Value>& args) {
  // An empty list would give "IN ()", so callers test for emptiness first.
  std::string text = column + " IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    text += i ? ",?" : "?";
    args.emplace_back(ids[i]);
  }
  return text + ")";
}

orm::From<MainActivity> FilteredQuery(const ActivityCaller& caller, const model::ActivitiesQuery& q) {
  using C = MainActivity::Col;
  const std::string project_id(C::ProjectID);
  orm::From<MainActivity> query(*GlobalDB);
  if (!caller.AllProjects) {
    // The projects the caller may see, and the caller's own rows of no project.
    std::vector<orm::Value> args;
    std::string own = project_id + " = 0 AND " + std::string(C::UserID) + " = ?";
    if (caller.VisibleProjectIDs.empty()) {
      args.emplace_back(caller.UserID);
      query.Query::Where(own, std::move(args));
    } else {
      std::string visible = InList(project_id, caller.VisibleProjectIDs, args);
      args.emplace_back(caller.UserID);
      // The outer parentheses keep the OR together when further conditions are joined on. The
      // arguments follow the order of the placeholders: project ids first, then the user id.
      query.Query::Where("(" + visible + " OR (" + own + "))", std::move(args));
    }
  }
  if (q.ProjectId) query.Where(project_id + " = ?", q.ProjectId);
  if (!q.ProjectIdArr.empty()) {
    std::vector<std::int64_t> ids = ReadIds(q.ProjectIdArr);
    if (ids.empty()) {
      // A list text without a readable id matches no row; leaving the condition out would widen
      // the result instead.
      query.Where("1 = 0");
    } else {
      std::vector<orm::Value> args;
      std::string in = InList(project_id, ids, args);
      query.Query::Where(in, std::move(args));
    }
  }
  if (q.UserID) query.Where(std::string(C::UserID) + " = ?", q.UserID);
  if (q.IssueId) {
    // The object id alone could also hit rows of another module, so the module is fixed along with
    // it.
    query.Where(std::string(C::ObjID) + " = ?", q.IssueId);
    query.Where(std::string(C::Module) + " = ?", std::string("issue"));
  }
  if (!q.Module.empty()) query.Where(std::string(C::Module) + " = ?", q.Module);
  if (!q.Keyword.empty()) query.Where(std::string(C::Title) + " LIKE ?", "%" + q.Keyword + "%");
  if (!q.StartTime.empty())
    query.Where(std::string(C::CreatedAt) + " >= ?", utils::GetDateTimeToUnixStamp(q.StartTime, "YmdHis"));
  if (!q.EndTime.empty())
    query.Where(std::string(C::CreatedAt) + " <= ?", utils::GetDateTimeToUnixStamp(q.EndTime, "YmdHis"));
  return query;
}

}  // namespace

void SetActivitySettingReader(SettingReader reader) {
  std::lock_guard<std::mutex> lock(ReaderMutex());
  Reader() = std::move(reader);
}

const std::map<std::string, std::map<std::string, std::string>>& BeforeAfterTextMap() {
  static const std::map<std::string, std::map<std::string, std::string>> table = {
      {std::string(model::Project::Col::Archived), {{"1", "StatusArchived"}, {"2", "StatusNormal"}}},
      {std::string(model::ProjectSprint::Col::Status),
       {{"1", "StatusReady"}, {"2", "StatusCompleted"}, {"3", "StatusArchived"}}},
  };
  return table;
}

std::string CamelFieldName(std::string_view field) {
  std::string out;
  bool upper = true;
  for (char ch : field) {
    if (ch == '_') {
      upper = true;
      continue;
    }
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
    upper = false;
  }
  return out;
}

std::string GetFieldText(std::string_view, std::string_view field, const std::string& lang) {
  return utils::Translate2("Field." + CamelFieldName(field), lang);
}

void GetBeforeAfterText(response::ActivityDetail& detail, const std::string& lang) {
  const auto& table = BeforeAfterTextMap();
  auto labels = table.find(detail.Field);
  if (labels == table.end()) return;
  for (auto* side : {&detail.Before, &detail.After}) {
    if (!*side) continue;
    for (auto& entry : **side) {
      // For the archived column "1" becomes the translation of "Field.StatusArchived", while "3"
      // has no label there and stays as it is.
      auto label = labels->second.find(entry.Text);
      if (label != labels->second.end()) entry.Text = utils::Translate2("Field." + label->second, lang);
    }
  }
}

response::Activity FormatActivity(const std::string& lang, const MainActivity& row) {
  response::Activity out;
  static_cast<MainActivity&>(out) = row;
  auto dict = GetActivityDict();
  dict->User(row.UserID, out.UserInfo);
  dict->Project(row.ProjectID, out.ProjectInfo);
  // Set to an empty list up front, so a row with no detail or an unreadable one still answers a
  // list rather than null.
  out.DetailJson.emplace();
  if (!row.Detail.empty()) {
    std::vector<response::ActivityDetail> details;
    // A detail that is no change list (a comment's text) leaves the list empty.
    if (!orm::json::Decode(row.Detail, details)) {
      for (auto& d : details) {
        // A side missing from the stored JSON becomes an empty list.
        if (!d.Before) d.Before.emplace();
        if (!d.After) d.After.emplace();
        GetBeforeAfterText(d, lang);
        d.FieldText = GetFieldText(row.Module, d.Field, lang);
      }
      out.DetailJson = std::move(details);
    }
  }
  out.ModuleText = utils::Translate2("ActivityModule." + row.Module, lang);
  out.CatalogText = utils::Translate2("ActivityCatalog." + row.Catalog, lang);
  out.CreatedAtText = utils::GetFormatDateTime(row.CreatedAt, Setting("datetime_format"));
  return out;
}

response::Activities GetActivities(const ActivityCaller& caller, const model::ActivitiesQuery& query) {
  response::Activities out;
  orm::From<MainActivity> filtered = FilteredQuery(caller, query);
  std::int64_t total = 0;
  // Counted on a copy, so the query used for the page below stays as built. A failed count shows
  // as 0 and the page is still read.
  if (orm::From<MainActivity>(filtered).Count(total)) total = 0;
  out.Total = total;

  // A page or page size below 1 counts as not given.
  const std::int64_t page_size = query.PageSize < 1 ? 20 : paginator::CappedPageSize(query.PageSize);
  std::vector<MainActivity> rows;
  dao::MainActivityDao activities = dao::GetMainActivityDao();
  if (activities.GetsByFilter(filtered, page_size, paginator::PageOffset(query.Page, page_size), query.Sort,
                              query.Order, rows)) {
    out.List.emplace();  // a failed read answers an empty list
    return out;
  }
  for (const auto& row : rows) {
    // Rows without a user are left out of the page but stay in Total, so a page can hold fewer
    // rows than page_size.
    if (row.UserID == 0) continue;
    if (!out.List) out.List.emplace();
    out.List->push_back(FormatActivity(caller.Lang, row));
  }
  return out;
}

}  // namespace morvane::service
