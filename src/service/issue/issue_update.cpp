/*
 * Applies a map of column names and new values to one issue and brings the tables that repeat
 * parts of that issue in line with it. IssueUpdate first rewrites and checks the map without a
 * lock, then locks the row, writes it and calls SyncRedundantField, all inside InIssueTransaction.
 * The side rows, parent counters and custom values therefore commit or roll back together with the
 * row. Steps that a rollback could not undo, such as deleting attachments and dropping a cache
 * entry, wait in AfterCommit. The issue as it was before the write has to travel through all of
 * this, because counters and dropped attachments are worked out from the difference.
 */
#include "service/issue/issue_update.hpp"

#include "service/issue/attachment.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>

#include "dao/base.hpp"
#include "dao/issue.hpp"
#include "dao/issue_side.hpp"
#include "dao/project_dao.hpp"
#include "dao/system_dao.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "service/issue/custom_field.hpp"
#include "service/issue/issue_link.hpp"
#include "service/project/status_flow.hpp"
#include "utils/convert.hpp"

namespace morvane::service {

using model::Issue;

namespace {

// IssueUpdate turns the values of these keys into JSON text before binding, since BindValue takes
// nothing but a string for a kColumn field. The attachment and side list steps of
// SyncRedundantField later read the ids back out of the same map entries.
constexpr std::array kIdListKeys = {"effect_version_id_arr", "fix_version_id_arr", "label_id_arr",
                                    "assistants_id_arr",     "attachment_id_arr",  "depend_id_arr"};
// "modifier_id" is left out on purpose: IssueUpdate puts it into the map itself and then runs the
// map through this check, so listing it here would refuse every change that gets that far.
constexpr std::array kProtectedKeys = {"id",           "no",          "org_id",        "project_id",
                                       "create_by_id", "have_children", "followed_count", "comment_count",
                                       "created_at",   "updated_at",  "deleted_at"};

// The message is given twice, as the error's own text and as the "msg" parameter that belongs to
// the key.
utils::Error UpdateServerErrorWithMsg(const std::string& message) {
  return utils::Error(message).WithKey("ServerErrorWithMsg").WithParam("msg", message);
}

// ---- reading values of a change map

bool ReadInteger(const boost::json::value& v, std::int64_t& out, bool& is_unsigned_big, std::uint64_t& big) {
  // A value above the signed 64-bit maximum does not fit `out`; it goes to `big` with the flag set
  // and the result is still true. A caller must look at the flag before it uses `out`.
  is_unsigned_big = false;
  if (v.is_int64()) return out = v.as_int64(), true;
  if (v.is_uint64()) {
    if (v.as_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      is_unsigned_big = true;
      big = v.as_uint64();
      return true;
    }
    return out = static_cast<std::int64_t>(v.as_uint64()), true;
  }
  if (v.is_double()) {
    const double d = v.as_double();
    // Doubles up to 9.0e15 are below 2^53, so a whole number in that range is held exactly. 3.0
    // reads as 3, while 3.5, infinity and anything larger are refused.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.0e15) return false;
    return out = static_cast<std::int64_t>(d), true;
  }
  if (v.is_bool()) return out = v.as_bool() ? 1 : 0, true;
  // The whole trimmed text has to be one decimal number: " 12 " gives 12, whereas "12a", "+5", a
  // blank text and a number out of the signed 64-bit range are refused.
  if (v.is_string()) {
    std::string text = utils::TrimStr(std::string_view(v.as_string()));
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
  }
  return false;
}

bool IsUnsignedType(orm::Type t) {
  return t == orm::Type::kUInt8 || t == orm::Type::kUInt16 || t == orm::Type::kUInt32 || t == orm::Type::kUInt64;
}

// The bound value of one map entry for its column; false when the value's
// kind does not fit the column.
bool BindValue(const orm::FieldMeta& f, const boost::json::value& v, orm::Value& out) {
  // Lists, dates, strings and doubles are settled in the switch; the remaining column types fall
  // out of it and are read as integers below.
  switch (f.type) {
    case orm::Type::kColumn:
      // The id lists arrive here as their JSON text.
      if (!v.is_string()) return false;
      out = std::string(v.as_string());
      return true;
    case orm::Type::kDateTime:
      // Null clears a date column. A text is bound as it stands, so its form must be settled
      // earlier, as IssueUpdate does for the start and due dates.
      if (v.is_null()) return out = orm::Value(nullptr), true;
      if (!v.is_string()) return false;
      out = std::string(v.as_string());
      return true;
    case orm::Type::kString:
      if (v.is_string()) return out = std::string(v.as_string()), true;
      // Numbers are accepted for a text column and stored as their text. Null passes only where
      // the column is not marked kNotNull, and booleans, arrays and objects are refused.
      if (v.is_number()) return out = utils::Interface2Str(v), true;
      if (v.is_null() && !f.Has(orm::kNotNull)) return out = orm::Value(nullptr), true;
      return false;
    case orm::Type::kDouble:
      if (v.is_number()) return out = v.to_number<double>(), true;
      return false;
    default:
      break;
  }
  std::int64_t n = 0;
  bool big = false;
  std::uint64_t u = 0;
  if (!ReadInteger(v, n, big, u)) return false;
  // A value beyond the signed range can only go into an unsigned column, and a negative one only
  // into a signed column.
  if (big) return IsUnsignedType(f.type) ? (out = u, true) : false;
  if (n < 0 && IsUnsignedType(f.type)) return false;
  out = n;
  return true;
}

// The new parent of a "master_id" entry; false when it is not an issue id.
bool ReadParentId(const boost::json::value& v, std::uint64_t& out) {
  std::int64_t n = 0;
  bool big = false;
  std::uint64_t u = 0;
  // Zero is accepted and stands for no parent; IssueUpdate skips the parent check for it.
  if (!ReadInteger(v, n, big, u) || big || n < 0) return false;
  out = static_cast<std::uint64_t>(n);
  return true;
}

// ---- dates

bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  // The length is checked before any character is read, so callers may ask for positions past the
  // end of the text and simply get false.
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string DateText(int y, int mo, int d, int h, int mi, int s) {
  std::string year = std::to_string(y);
  while (year.size() < 4) year = "0" + year;
  return year + "-" + TwoDigits(mo) + "-" + TwoDigits(d) + " " + TwoDigits(h) + ":" + TwoDigits(mi) + ":" +
         TwoDigits(s);
}

// The table allows 29 days in February and the last line takes that day back in common years:
// 2024-02-29 and 2000-02-29 pass, 1900-02-29 does not. The month is tested before it is used as an
// index. Negative times are not tested, as the parts come from Digits, which reads no sign.
bool ValidCivil(int y, int mo, int d, int h, int mi, int s) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || s > 59) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(mo == 2 && d == 29 && !leap);
}

// ---- the lists beside an issue

template <class Row, class M>
orm::Error InsertRows(orm::Session& s, std::uint64_t issue_id, M Row::*item, const std::vector<std::uint64_t>& ids,
                      const char* log_text) {
  // An empty list is a success without an insert. Otherwise all rows go in with one call, and
  // `item` tells which member of the row takes the id.
  if (ids.empty()) return {};
  std::vector<Row> rows(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    rows[i].IssueID = issue_id;
    rows[i].*item = ids[i];
  }
  orm::Error e = s.Insert(rows);
  if (e) GlobalLogger->Error(std::string(log_text) + e.message(), {{"row", orm::json::Encode(rows)}});
  return e;
}

template <class Row>
orm::Error DeleteRows(orm::Session& s, std::uint64_t issue_id) {
  return s.Model<Row>().Where("issue_id = ?", issue_id).Delete();
}


// The ids of `from` that `in` lacks, each once and in the order of `from`: {3, 5, 3, 7} against
// {5} gives {3, 7}.
std::vector<std::uint64_t> Missing(const std::vector<std::uint64_t>& from, const std::vector<std::uint64_t>& in) {
  std::set<std::uint64_t> keep(in.begin(), in.end());
  std::vector<std::uint64_t> out;
  for (auto id : from)
    if (!keep.count(id) && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  return out;
}

std::string MapText(const IssueChangeMap& map) {
  boost::json::object o;
  for (const auto& [k, v] : map) o[k] = v;
  return orm::json::Serialize(boost::json::value(std::move(o)));
}

// Cache entries outside the table modules that a committed change makes stale.
void AfterCommit(std::uint64_t issue_id, const IssueChangeMap& map, const std::vector<std::uint64_t>& removed) {
  // Dropping the entry before the commit would let another reader fill the cache again with the
  // old list.
  if (map.count("assistants_id_arr")) dao::GetIssueAssistantDao().DropIssueCache(issue_id);
  if (!removed.empty()) RemoveIssueAttachments(issue_id, removed);
}

// Runs `step` in one transaction over the issue and its side tables; an error
// it returns rolls everything back (`cause`: the database's error behind it).
// After the commit the attachments it dropped are removed.
using IssueStep = std::function<utils::Error(orm::Session&, std::vector<std::uint64_t>& removed, orm::Error& cause)>;
// The transaction's callback can only return an orm::Error, so the step's own error is kept in
// `failure` outside it, and AbortTransaction makes the error that causes the rollback.
utils::Error InIssueTransaction(std::uint64_t issue_id, const IssueChangeMap& map, const IssueStep& step) {
  utils::Error failure;
  std::vector<std::uint64_t> removed;
  orm::Error e = IssueWriteTransaction(
      {"issue", "issue_effect_version", "issue_fix_version", "issue_label_data", "issue_assistant",
       "issue_field_custom_value"},
      [&](orm::Session& s) -> orm::Error {
        // Emptied at the start of the callback, so that ids collected by one run could not carry
        // over if the callback were run again.
        removed.clear();
        orm::Error cause;
        failure = step(s, removed, cause);
        return failure ? AbortTransaction(failure.message(), cause) : orm::Error{};
      });
  // The step's error comes first because it holds the precise key, such as "DataNotFound". What
  // remains in `e` is a failure of the transaction itself, for example of its commit.
  if (failure) return failure;
  if (e) return UpdateServerErrorWithMsg(e.message());
  AfterCommit(issue_id, map, removed);
  return {};
}

}  // namespace

IssueChangeMap IssueChangeMapOf(const boost::json::object& posted) {
  IssueChangeMap map;
  for (const auto& kv : posted) {
    std::string column(kv.key());
    if (column == "reporter_user_id") column = "reporter_id";
    if (column == "assignee_user_id") column = "assignee_id";
    // emplace keeps an entry that is already there: when "assignee_user_id" and "assignee_id" are
    // both posted, the one that comes first in the object wins.
    map.emplace(std::move(column), kv.value());
  }
  return map;
}

bool IsIssueWriteProtected(std::string_view column) {
  return std::find(kProtectedKeys.begin(), kProtectedKeys.end(), column) != kProtectedKeys.end();
}

// Reads from left to right with `at` as the position after the last accepted part.
// "2024-05-01T09:30" ends at 16 with the seconds left at 0. A zone is looked for only after a time
// of day, so "2024-05-01Z" is refused.
std::optional<std::string> NormalizeIssueDate(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!Digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
      !Digits(text, 8, 2, d))
    return std::nullopt;
  std::size_t at = 10;
  if (at < text.size()) {
    if (text[at] != ' ' && text[at] != 'T') return std::nullopt;
    if (!Digits(text, at + 1, 2, h) || at + 3 >= text.size() || text[at + 3] != ':' || !Digits(text, at + 4, 2, mi))
      return std::nullopt;
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (!Digits(text, at + 1, 2, sec)) return std::nullopt;
      at += 3;
      // A fraction needs at least one digit and is then dropped, not rounded.
      if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t digits = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at, ++digits;
        if (!digits) return std::nullopt;
      }
    }
  }
  if (!ValidCivil(y, mo, d, h, mi, sec)) return std::nullopt;
  if (at == text.size()) return DateText(y, mo, d, h, mi, sec);
  // A zone: the moment moved into the server's own zone.
  std::int64_t offset = 0;
  if (text[at] == 'Z' && at + 1 == text.size()) {
    offset = 0;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh = 0, om = 0;
    const std::string_view zone = text.substr(at + 1);
    // The offset may be written "+08:00", "+0800" or "+08"; in the last form the minutes stay 0.
    if (!(zone.size() == 5 && zone[2] == ':' && Digits(zone, 0, 2, oh) && Digits(zone, 3, 2, om)) &&
        !(zone.size() == 4 && Digits(zone, 0, 2, oh) && Digits(zone, 2, 2, om)) &&
        !(zone.size() == 2 && Digits(zone, 0, 2, oh)))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 3600 + om * 60) * (text[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // The offset is taken off to reach UTC: 09:30 at +08:00 has an offset of 28800 seconds and
  // becomes 01:30 UTC, which localtime_r then turns into the server's local time. The date can
  // change on the way.
  const std::time_t moment = static_cast<std::time_t>(orm::CivilToUnix(y, mo, d, h, mi, sec) - offset);
  std::tm local{};
  if (!localtime_r(&moment, &local)) return std::nullopt;
  return DateText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

orm::Error InsertIssueSideRows(orm::Session& s, IssueSideList list, std::uint64_t issue_id,
                               const std::vector<std::uint64_t>& ids) {
  switch (list) {
    case IssueSideList::kEffectVersion:
      return InsertRows(s, issue_id, &model::IssueEffectVersion::VersionID, ids,
                        "dao.GetIssueEffectVersionDao().Insert err:");
    case IssueSideList::kFixVersion:
      return InsertRows(s, issue_id, &model::IssueFixVersion::VersionID, ids, "dao.GetIssueFixVersionDao().Insert err:");
    case IssueSideList::kLabel:
      return InsertRows(s, issue_id, &model::IssueLabelData::LabelID, ids, "dao.GetIssueLabelDataDao().Insert err:");
    case IssueSideList::kAssistant:
      return InsertRows(s, issue_id, &model::IssueAssistant::UserID, ids, "dao.GetIssueAssistantDao().Insert err:");
  }
  return {};
}

// Deleting and inserting are two statements, so the caller's transaction is what keeps a failed
// insert from leaving the issue without its old rows. An empty `ids` just clears the list.
orm::Error ReplaceIssueSideRows(orm::Session& s, IssueSideList list, std::uint64_t issue_id,
                                const std::vector<std::uint64_t>& ids) {
  orm::Error e;
  switch (list) {
    case IssueSideList::kEffectVersion: e = DeleteRows<model::IssueEffectVersion>(s, issue_id); break;
    case IssueSideList::kFixVersion: e = DeleteRows<model::IssueFixVersion>(s, issue_id); break;
    case IssueSideList::kLabel: e = DeleteRows<model::IssueLabelData>(s, issue_id); break;
    case IssueSideList::kAssistant: e = DeleteRows<model::IssueAssistant>(s, issue_id); break;
  }
  if (e) return e;
  return InsertIssueSideRows(s, list, issue_id, ids);
}

void RemoveIssueAttachments(std::uint64_t issue_id, const std::vector<std::uint64_t>& ids) {
  if (ids.empty() || !issue_id) return;
  // Only attachments bound to this issue: an id of another issue's file stays.
  std::vector<model::MainFileAttachment> found;
  auto dao = dao::GetMainFileAttachmentDao();
  // There is no result to hand back: a failed lookup is logged and leaves the attachments in
  // place.
  if (orm::Error e = dao.GetsByIdArr(ids, found)) {
    GlobalLogger->Error("DeleteAttachmentByIssueUpdate err:" + e.message(), {{"issueId", issue_id}});
    return;
  }
  // Rows with a stored file go with their file; a row that names none is
  // simply deleted.
  std::vector<std::uint64_t> with_file;
  for (const auto& a : found) {
    if (a.IssueID != issue_id) continue;
    if (a.RelatePath.empty())
      dao.Delete(a.ID);
    else
      with_file.push_back(a.ID);
  }
  DeleteAttachmentByIdArr(with_file);
}

// Call it after the issue row was written, with `before` holding the row from ahead of that write.
// With the new row in `before`, a changed parent would look unchanged and no dropped attachment
// would be found.
utils::Error SyncRedundantField(orm::Session& s, std::uint64_t issue_id, const IssueChangeMap& map,
                                const Issue& before, std::vector<std::uint64_t>& removed_attachments) {
  Issue now;
  // Read through the same session, so the row is seen as the transaction has just changed it; its
  // project is needed for the custom values.
  if (orm::Error e = s.Model<Issue>().Where("id = ?", issue_id).First(now)) return UpdateServerErrorWithMsg(e.message());

  if (auto it = map.find("master_id"); it != map.end()) {
    std::uint64_t parent = 0;
    if (!ReadParentId(it->second, parent)) return UpdateServerErrorWithMsg("master_id is not an issue id");
    // Counters move only on a real change of parent: going from 4 to 9 adds one to issue 9 and
    // takes one from issue 4, while posting 4 again touches neither.
    if (parent != before.MasterID) {
      if (orm::Error e = MoveChildCount(s, parent, 1)) {
        GlobalLogger->Error(" dao.GetIssueDao().Inc err:" + e.message(), {{"MasterID", parent}, {"have_children", 1}});
        return UpdateServerErrorWithMsg(e.message());
      }
      if (orm::Error e = MoveChildCount(s, before.MasterID, -1)) {
        GlobalLogger->Error(" dao.GetIssueDao().Dec err:" + e.message(),
                            {{"MasterID", before.MasterID}, {"have_children", 1}});
        return UpdateServerErrorWithMsg(e.message());
      }
    }
  }

  const std::pair<const char*, IssueSideList> lists[] = {{"effect_version_id_arr", IssueSideList::kEffectVersion},
                                                         {"fix_version_id_arr", IssueSideList::kFixVersion},
                                                         {"label_id_arr", IssueSideList::kLabel},
                                                         {"assistants_id_arr", IssueSideList::kAssistant}};
  for (const auto& [key, list] : lists) {
    auto it = map.find(key);
    // A key that is absent leaves its list alone, whereas a key with an empty list removes the
    // issue's rows.
    if (it == map.end()) continue;
    if (orm::Error e = ReplaceIssueSideRows(s, list, issue_id, utils::Interface2UintArr(it->second)))
      return UpdateServerErrorWithMsg(e.message());
  }

  // Only collected here, as the transaction may still roll back. With {3, 5, 7} before and {5}
  // posted, 3 and 7 are handed to the caller.
  if (auto it = map.find("attachment_id_arr"); it != map.end())
    removed_attachments = Missing(before.AttachmentIdArr.items(), utils::Interface2UintArr(it->second));

  if (auto it = map.find("custom_field_arr"); it != map.end()) {
    std::vector<model::IssueCustomField> items;
    if (!orm::json::Decode(orm::json::Serialize(it->second), items)) {
      if (orm::Error e = SyncIssueCustomValues(s, issue_id, static_cast<std::uint64_t>(now.ProjectId), items))
        return UpdateServerErrorWithMsg(e.message());
    }
  }
  return {};
}

// The caller's write of the issue row lies outside this transaction, so an error here rolls back
// the side tables and counters but not that row.
utils::Error SyncRedundantField(std::uint64_t issue_id, const IssueChangeMap& map, const Issue& before) {
  return InIssueTransaction(issue_id, map, [&](orm::Session& s, std::vector<std::uint64_t>& removed, orm::Error&) {
    return SyncRedundantField(s, issue_id, map, before, removed);
  });
}

utils::Error IssueUpdate(std::uint64_t current_user_id, std::uint64_t issue_id, IssueChangeMap& map, Issue& before) {
  // Reset first, so the caller finds an empty issue instead of old contents when the answer is
  // "DataNotFound". A lookup that fails for another reason gets the same answer.
  before = Issue{};
  Issue stored;
  if (!issue_id || dao::GetIssueDao().Get(issue_id, stored) || stored.ID == 0) return utils::Error::Key("DataNotFound");
  before = stored;
  if (map.empty()) return {};

  // Replaces any posted "modifier_id". From here on the map has at least this one entry, which the
  // size tests below count on.
  map["modifier_id"] = current_user_id;
  for (const char* key : kIdListKeys)
    if (auto it = map.find(key); it != map.end()) it->second = boost::json::string(utils::AnySliceToJson(it->second));

  for (const char* key : {"start_date_time", "due_date_time"}) {
    auto it = map.find(key);
    if (it == map.end()) continue;
    const std::string text = utils::Interface2Str(it->second);
    // A blank text or this year 1 text counts as no date given: the entry is removed and the
    // column keeps its value.
    if (text == "0001-01-01T00:00:00Z" || utils::TrimStr(text).empty()) {
      map.erase(it);
      continue;
    }
    // A date alone gets midnight added, so "2024-05-01" becomes "2024-05-01 00:00:00".
    std::optional<std::string> date = NormalizeIssueDate(text.size() <= 10 ? text + " 00:00:00" : text);
    it->second = boost::json::string(date.value_or(""));
    if (!date) return UpdateServerErrorWithMsg(std::string(key) + " is not a date: " + text);
  }

  if (auto it = map.find("status_key"); it != map.end()) {
    const std::string status = utils::Interface2Str(it->second);
    if (status != stored.StatusKey) {
      model::ProjectOption options;
      // When the option row cannot be read, the default record decides whether the flow is strict.
      if (dao::GetProjectOptionDao().GetByProjectID(static_cast<std::uint64_t>(stored.ProjectId), options))
        options = {};
      if (options.IsStrictStatusFlow == 1) {
        const auto allowed =
            GetProjectIssueTypeStatus(static_cast<std::uint64_t>(stored.ProjectId), stored.TypeKey, stored.StatusKey);
        const bool ok = std::any_of(allowed.begin(), allowed.end(), [&](const auto& s) { return s.Key == status; });
        if (!ok) {
          // Two entries mean the status and "modifier_id", so the status was all there was to
          // change and the refusal is reported. With a "summary" as well there are three: the
          // status is dropped and the rest is saved.
          if (map.size() == 2) return utils::Error::Key("StrictStatusFlowEnabledNotAllowed");
          map.erase(it);
        }
      }
    }
  }

  // Only "modifier_id" is left, for instance after a blank date was the sole change, so nothing is
  // written and the issue keeps its old modifier.
  if (map.size() <= 1) return {};

  // Every key is a column that may be changed, with a value of its kind.
  orm::Map values;
  // Empty means that no "master_id" was posted, which differs from 0, the request to have no
  // parent.
  std::optional<std::uint64_t> new_parent;
  for (const auto& [key, value] : map) {
    // Custom fields are not bound as a column here; SyncRedundantField stores them through
    // SyncIssueCustomValues.
    if (key == "custom_field_arr") continue;
    const orm::FieldMeta* f = Issue::Meta().Column(key);
    if (!f) return UpdateServerErrorWithMsg("no column " + key + " in issue");
    if (IsIssueWriteProtected(key)) return UpdateServerErrorWithMsg("column " + key + " of issue may not be changed");
    orm::Value bound;
    if (!BindValue(*f, value, bound)) return UpdateServerErrorWithMsg("value of " + key + " has the wrong type");
    if (key == "master_id") {
      std::uint64_t parent = 0;
      ReadParentId(value, parent);
      new_parent = parent;
    }
    values.emplace(key, std::move(bound));
  }

  return InIssueTransaction(issue_id, map,
                            [&](orm::Session& s, std::vector<std::uint64_t>& removed, orm::Error& cause) -> utils::Error {
    Issue locked;
    // The row is read again under the lock because it may have changed since `stored` was read.
    // The parent check, the counters and the caller's `before` all use this copy.
    if (orm::Error le = LockIssue(s, issue_id, locked)) {
      cause = le;
      return le.IsNotFound() ? utils::Error::Key("DataNotFound") : UpdateServerErrorWithMsg(le.message());
    }
    before = locked;
    if (new_parent && *new_parent && *new_parent != locked.MasterID) {
      if (utils::Error pe = CheckIssueParent(s, locked, *new_parent)) return UpdateServerErrorWithMsg(pe.message());
    }
    std::int64_t rows = 0;
    if (orm::Error we = s.Model<Issue>().Where("id = ?", issue_id).Update(values, &rows)) {
      GlobalLogger->Error("dao.GetIssueDao().UpdateByMap err:" + we.message(),
                          {{"id", issue_id}, {"reqObjMap", MapText(map)}});
      // Passed out so that AbortTransaction receives the database's own error along with the
      // message.
      cause = we;
      return UpdateServerErrorWithMsg(we.message());
    }
    return SyncRedundantField(s, issue_id, map, locked, removed);
  });
}

}  // namespace morvane::service
