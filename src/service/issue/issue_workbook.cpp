/*
 * Writes a project's issues into an xlsx sheet, and reads issue rows back from an uploaded xlsx or
 * JSON file. The export places cells by position: ExportRow and WorkbookTitles each produce one
 * list, and the two must agree entry by entry. The workbook import goes by title instead: the
 * first title settles the language, the language settles which column fills which field, and only
 * then are the rows read. The JSON import matches keys to the record's own and leaves the
 * conversion to the decoder. Both imports end in a list of IssueImport records, limited to
 * kMaxImportRows, and store nothing themselves.
 */
#include "service/issue/issue_workbook.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "global/config.hpp"
#include "orm/json.hpp"
#include "orm/value.hpp"
#include "records/response/issue.hpp"
#include "service/issue/issue_list.hpp"
#include "service/issue/issue_table.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"
#include "utils/translate.hpp"
#include "utils/xlsx/reader.hpp"
#include "utils/xlsx/writer.hpp"
#include "utils/convert.hpp"

namespace morvane::service {

namespace {

using response::IssueInfo;

// ---------------------------------------------------------------- export

// The names of columns 2 to 44; each title is the translation of "Import."
// followed by the name.
constexpr const char* kExportNames[] = {
    "IssueNO",          "Summary",          "IssueDescription",  "Org",                   "Project",
    "ParentID",         "Parent",           "IssueType",         "IssueTypeKey",          "IssuePriority",
    "IssuePriorityKey", "IssueStatus",      "IssueStatusKey",    "IssueResolve",          "IssueResolveKey",
    "IssueComplex",     "IssueComplexKey",  "IssueModule",       "IssueModuleId",         "IssueSprint",
    "IssueSprintId",    "IssueMilestone",   "IssueMilestoneId",  "IssueEffectVersion",    "IssueEffectVersionIds",
    "IssueFixVersion",  "IssueFixVersionIds", "IssueLabels",     "IssueLabelsIds",        "IssueWeight",
    "IssueProgress",    "IssueAssignee",    "IssueReporter",     "IssueAssistant",        "IssueEnvironment",
    "IssueStartDate",   "IssueDueDate",     "PlanIssueStartDate", "PlanIssueDueDate",     "Duration",
    "CreateBy",         "CreateAt",         "UpdatedAt"};

// One cell: a number or a text.
struct Cell {
  // Tells which of the other two members counts: `value` when true, `text` when false.
  bool number = false;
  double value = 0;
  std::string text;
};

Cell Num(double v) { return Cell{true, v, {}}; }
Cell Txt(std::string t) { return Cell{false, 0, std::move(t)}; }

// The list itself may be absent, which gives an empty text. Names "a" and "b" give "a,b"; a comma
// inside a name is not escaped.
template <class List, class Part>
std::string Joined(const List& list, Part part) {
  std::string out;
  if (!list) return out;
  for (const auto& item : *list) out += (out.empty() ? "" : ",") + part(*item);
  return out;
}

std::string JoinedIds(const model::JsonUintArr& ids) {
  std::string out;
  for (std::uint64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// An entry that the formatter did not fill reads as the empty record.
template <class P, class F>
std::string NameOf(const P& p, F field) {
  return field(*p);
}

// A time that is not set gives an empty text, and the export then leaves its cell out.
std::string WorkbookDateText(const orm::DateTime& t, const std::string& format) {
  return t.valid ? utils::GetFormatDateTime(t.unix, format) : std::string();
}

// The order is fixed by the titles: the first cell belongs to "ID" and the other 43 to
// kExportNames in turn. A cell added, removed or moved here needs the same change there, or the
// values after it stand under the wrong titles. `format` applies to the four start and due dates;
// the creation and update times arrive as finished text.
std::vector<Cell> ExportRow(const IssueInfo& i, const std::string& format) {
  auto name = [](const auto& x) { return x.Name; };
  auto key = [](const auto& x) { return x.Key; };
  auto user = [](const auto& x) { return x.Username; };
  return {
      Num(static_cast<double>(i.ID)),
      Txt(i.NO),
      Txt(i.Summary),
      Txt(i.Description),
      Txt(NameOf(i.OrgInfo, name)),
      Txt(NameOf(i.ProjectInfo, name)),
      Num(static_cast<double>(i.MasterID)),
      Txt(i.MasterID ? i.MasterInfo->Summary : std::string()),
      Txt(NameOf(i.TypeInfo, name)),
      Txt(NameOf(i.TypeInfo, key)),
      Txt(NameOf(i.PriorityInfo, name)),
      Txt(NameOf(i.PriorityInfo, key)),
      Txt(NameOf(i.StatusInfo, name)),
      Txt(NameOf(i.StatusInfo, key)),
      Txt(NameOf(i.ResolveInfo, name)),
      Txt(NameOf(i.ResolveInfo, key)),
      Txt(NameOf(i.ComplexInfo, name)),
      Txt(NameOf(i.ComplexInfo, key)),
      Txt(NameOf(i.ModuleInfo, name)),
      Num(static_cast<double>(i.ModuleInfo->ID)),
      Txt(NameOf(i.SprintInfo, name)),
      Num(static_cast<double>(i.SprintInfo->ID)),
      Txt(NameOf(i.MilestoneInfo, name)),
      Num(static_cast<double>(i.MilestoneInfo->ID)),
      Txt(Joined(i.EffectVersionArrInfo, name)),
      Txt(JoinedIds(i.EffectVersionIdArr)),
      Txt(Joined(i.FixVersionArrInfo, name)),
      Txt(JoinedIds(i.FixVersionIdArr)),
      Txt(Joined(i.LabelArrInfo, name)),
      Txt(JoinedIds(i.LabelIdArr)),
      Num(static_cast<double>(i.Weight)),
      Num(static_cast<double>(i.Progress)),
      Txt(NameOf(i.AssigneeUser, user)),
      Txt(NameOf(i.ReporterUser, user)),
      Txt(Joined(i.AssistantsUserArrInfo, user)),
      Txt(i.Environment),
      Txt(WorkbookDateText(i.StartDateTime, format)),
      Txt(WorkbookDateText(i.DueDateTime, format)),
      Txt(WorkbookDateText(i.PlanStartDateTime, format)),
      Txt(WorkbookDateText(i.PlanDueDateTime, format)),
      Num(static_cast<double>(i.Duration)),
      Txt(NameOf(i.CreateByUser, user)),
      Txt(i.CreatedAtText),
      Txt(i.UpdatedAtText),
  };
}

// ---------------------------------------------------------------- import

using Field = std::string model::IssueImport::*;

// How a title of the import names its field: by the translation of an
// "Import." key in the title row's language, or by a fixed text.
struct ImportColumn {
  const char* key;    // the "Import." key, or null
  const char* fixed;  // the fixed title, or null
  Field field;
  bool serial_date = false;  // start and due dates: serial day numbers
};

// Each entry has either a key or a fixed title, and the order decides when two translations are
// the same, since ColumnOfTitle takes the first match. Only the start and due dates are marked as
// serial dates; the planned dates are passed on as the cell's text.
const ImportColumn kImportColumns[] = {
    {"Import.IssueNo", nullptr, &model::IssueImport::NO},
    {"Import.IssueType", nullptr, &model::IssueImport::Type},
    {"Import.IssuePriority", nullptr, &model::IssueImport::Priority},
    {"Import.IssueModule", nullptr, &model::IssueImport::Module},
    {"Import.IssueSummary", nullptr, &model::IssueImport::Summary},
    {"Import.IssueDescription", nullptr, &model::IssueImport::Description},
    {"Import.IssueSprint", nullptr, &model::IssueImport::Sprint},
    {"Import.IssueWeight", nullptr, &model::IssueImport::Weight},
    {"Import.IssueAssignee", nullptr, &model::IssueImport::AssigneeUser},
    {"Import.IssueReporter", nullptr, &model::IssueImport::Reporter},
    {"Import.IssueAssistant", nullptr, &model::IssueImport::Assistants},
    {"Import.IssueStatus", nullptr, &model::IssueImport::Status},
    {"Import.IssueResolve", nullptr, &model::IssueImport::Resolve},
    {"Import.IssueEnvironment", nullptr, &model::IssueImport::Environment},
    {"Import.IssueFixVersion", nullptr, &model::IssueImport::FixVersion},
    {"Import.IssueEffectVersion", nullptr, &model::IssueImport::EffectVersion},
    {"Import.IssueStartDate", nullptr, &model::IssueImport::StartDate, true},
    {"Import.IssueDueDate", nullptr, &model::IssueImport::DueDate, true},
    {"Import.IssuePlanStartDate", nullptr, &model::IssueImport::PlanStartDate},
    {"Import.IssuePlanDueDate", nullptr, &model::IssueImport::PlanDueDate},
    {"Import.Duration", nullptr, &model::IssueImport::Duration},
    {nullptr, "TypeKey", &model::IssueImport::TypeKey},
    {nullptr, "ModuleId", &model::IssueImport::ModuleId},
    {nullptr, "SprintId", &model::IssueImport::SprintId},
    {nullptr, "DependIds", &model::IssueImport::DependIds},
    {nullptr, "LabelsIds", &model::IssueImport::LabelsIds},
    {nullptr, "StatusKey", &model::IssueImport::StatusKey},
    {nullptr, "ComplexKey", &model::IssueImport::ComplexKey},
    {nullptr, "ResolveKey", &model::IssueImport::ResolveKey},
    {nullptr, "MilestoneId", &model::IssueImport::MilestoneId},
    {nullptr, "PriorityKey", &model::IssueImport::PriorityKey},
    {nullptr, "FixVersionIds", &model::IssueImport::FixVersionIds},
    {nullptr, "EffectVersionIds", &model::IssueImport::EffectVersionIds},
};

// The workbook import keeps the plain ":" before the reason, and the JSON import passes ": ".
Error ReadFailure(const std::string& why, const char* separator = ":") {
  return Error::Key("ServerError").Detail(why, separator);
}

// The language whose "import_no" text is the first title.
std::string TitleLanguage(const std::vector<std::string>& titles) {
  if (titles.empty()) return "en";
  // The match is exact, so the first title must be the configured text itself. A title that no
  // language has falls back to "en", and so do the translated titles after it.
  for (const auto& [language, text] : GlobalConfig.ImportNo) {
    if (text == titles.front()) return language;
  }
  return "en";
}

// The column that a title names, if any: the translations first, in table
// order, then the fixed titles.
const ImportColumn* ColumnOfTitle(const std::string& title, const std::string& lang) {
  // Without this test a column with no title would match a key whose translation is empty.
  if (title.empty()) return nullptr;
  for (const ImportColumn& c : kImportColumns) {
    if (c.key && utils::Translate2(c.key, lang) == title) return &c;
  }
  for (const ImportColumn& c : kImportColumns) {
    if (c.fixed && title == c.fixed) return &c;
  }
  return nullptr;
}

bool Digits(std::string_view s, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i) {
    // Running past the end counts as a mismatch, so a short text is refused without being read
    // beyond its end.
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// A start or due date cell as the import passes it on (see the header).
std::string DateCell(const std::string& text) {
  if (text.empty()) return {};
  double serial = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), serial);
  // The number must use up the whole cell. "2024-05-01" stops after 2024 at the dash and so goes
  // on to the test for a written date.
  if (ec == std::errc() && end == text.data() + text.size()) {
    if (std::optional<utils::xlsx::CivilDate> d = utils::xlsx::SerialDay(serial)) {
      char out[32];
      // Only the day is kept, so a time of day in the serial number is lost: year 2024, month 5,
      // day 1 is written as "2024-05-01 00:00:00".
      std::snprintf(out, sizeof out, "%04d-%02d-%02d 00:00:00", d->year, d->month, d->day);
      return out;
    }
    // A number that SerialDay cannot turn into a day is passed on unchanged.
    return text;
  }
  // This looks at the shape alone: "2024-13-45" gets its midnight as well, so whoever uses the
  // text still has to check the date.
  if (text.size() == 10 && Digits(text, 0, 4) && text[4] == '-' && Digits(text, 5, 2) && text[7] == '-' &&
      Digits(text, 8, 2))
    return text + " 00:00:00";
  return text;
}

}  // namespace

std::vector<std::string> WorkbookTitles(const std::string& lang) {
  std::vector<std::string> titles{"ID"};
  for (const char* name : kExportNames) {
    std::string text = utils::Translate2(std::string("Import.") + name, lang);
    // A title without a translation shows its plain name, for example "Summary" for
    // "Import.Summary", so the column does not lose its heading.
    titles.push_back(text.empty() ? std::string(name) : std::move(text));
  }
  return titles;
}

Error ExportIssueWorkbook(const Caller& caller, std::uint64_t project_id, std::string& bytes) {
  bytes.clear();
  Caller reader = caller;
  // The caller may be working in another project, so a copy is moved to the exported one. The
  // titles still use the language of the original caller.
  reader.project_id = project_id;
  const std::vector<IssueInfo> issues = GetProjectAllIssues(reader, project_id);

  utils::xlsx::Writer book;
  // The writer reports failure as a text; an empty one means success.
  if (std::string err = book.Start("Sheet1"); !err.empty()) return Error(err);
  book.HeaderStyle(12, 0xECFCCB);
  const std::vector<std::string> titles = WorkbookTitles(caller.language);
  for (std::size_t col = 0; col < titles.size(); ++col) book.Text(0, col, titles[col], true);
  book.RowHeight(0, 32);
  book.ColumnWidth(2, 3, 30);
  // Read once ahead of the loop, so the dates of all rows share one format.
  const std::string format = Setting("datetime_format");
  for (std::size_t n = 0; n < issues.size(); ++n) {
    const std::vector<Cell> cells = ExportRow(issues[n], format);
    for (std::size_t col = 0; col < cells.size(); ++col) {
      if (cells[col].number) {
        // Row 0 holds the titles, so the issue with index 0 goes to row 1. A number is written
        // even when it is 0, whereas an empty text leaves the cell out.
        book.Number(n + 1, col, cells[col].value);
      } else if (!cells[col].text.empty()) {
        book.Text(n + 1, col, cells[col].text);
      }
    }
  }
  if (std::string err = book.Finish(bytes); !err.empty()) return Error(err);
  return {};
}

Error ReadImportWorkbook(std::string_view bytes, std::vector<model::IssueImport>& out) {
  // Every failure below returns before the first row is added, so an error leaves the list empty.
  out.clear();
  utils::xlsx::Limits limits;
  limits.max_rows = kMaxImportRows + 1;  // the titles and the issues
  utils::xlsx::Workbook book;
  if (std::string err = book.Open(bytes, limits); !err.empty()) return ReadFailure(err);
  // "Sheet1" is the name that the export gives its sheet; a workbook without it is read from its
  // active sheet.
  const std::size_t sheet = book.FindSheet("Sheet1").value_or(book.ActiveSheet());
  std::vector<utils::xlsx::Row> rows;
  if (std::string err = book.ReadRows(sheet, rows); !err.empty()) {
    // The reader's row limit is recognised by the words of its message. If that wording changes,
    // this branch no longer applies and the reader's own text is shown instead.
    if (err.find("more than") != std::string::npos)
      return ReadFailure("the file holds more than " + std::to_string(kMaxImportRows) + " issues");
    return ReadFailure(err);
  }
  // An empty sheet is a success with no issues. Past this point there is a title row, so the
  // `rows.size() - 1` below cannot wrap around.
  if (rows.empty()) return {};
  // `columns` is indexed by the sheet's column number, so the titles need an entry for blank
  // columns too.
  const std::vector<std::string> titles = rows.front().Dense();
  const std::string lang = TitleLanguage(titles);
  std::vector<const ImportColumn*> columns;
  columns.reserve(titles.size());
  // Each title is looked up once here and not again for each row. An unknown title gives null, and
  // its cells are skipped below.
  for (const std::string& title : titles) columns.push_back(ColumnOfTitle(title, lang));

  out.reserve(rows.size() - 1);
  for (std::size_t k = 1; k < rows.size(); ++k) {
    model::IssueImport row;
    row.Line = k + 2;  // the lines as the import reports them: the first row under the titles is line 3
    // The cells that hold a text, under a title of the import.
    for (const auto& [col, text] : rows[k].cells()) {
      // Leaving the loop at the first cell beyond the titles relies on cells() running from left
      // to right.
      if (col >= columns.size()) break;
      const ImportColumn* column = columns[col];
      if (!column) continue;
      // When two columns carry the same title, both write the same field and the later cell
      // replaces the earlier one.
      row.*(column->field) = column->serial_date ? DateCell(text) : text;
    }
    // A row is added even if none of its cells was used, so a record may hold nothing but its line
    // number.
    out.push_back(std::move(row));
  }
  return {};
}

Error ReadImportJson(std::string_view bytes, std::vector<model::IssueImport>& out) {
  out.clear();
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(bytes, ec);
  if (ec) return ReadFailure(ec.message(), ": ");
  if (!doc.is_array()) return ReadFailure("json: cannot unmarshal " + std::string(doc.is_object() ? "object" : "value") +
                                              " into a list of issue rows",
                                          ": ");
  // Checked before any row is copied or decoded. There is no title row here, so the array's size
  // is the number of issues.
  if (doc.as_array().size() > kMaxImportRows)
    return ReadFailure("the file holds more than " + std::to_string(kMaxImportRows) + " issues", ": ");

  // The record's own keys, found without regard to case as well.
  static const std::map<std::string, std::string> keys = [] {
    boost::json::object shape;
    // The keys come from writing an empty record, so a field that ToJson writes for it is accepted
    // here without a list to maintain. The map is built on the first call and shared by later
    // ones.
    ToJson(shape, model::IssueImport{}, orm::json::Options{});
    std::map<std::string, std::string> m;
    for (const auto& kv : shape) m.emplace(utils::LowerAscii(kv.key()), std::string(kv.key()));
    return m;
  }();

  boost::json::array normalised;
  normalised.reserve(doc.as_array().size());
  for (const boost::json::value& item : doc.as_array()) {
    if (!item.is_object()) {
      normalised.push_back(item);  // refused by the decoding below
      continue;
    }
    boost::json::object row;
    for (const auto& kv : item.as_object()) {
      auto it = keys.find(utils::LowerAscii(kv.key()));
      // A key that the record does not have is dropped silently, so extra data in the file does
      // not fail the import.
      if (it == keys.end()) continue;
      // An exact key wins over one that differs in case.
      if (row.contains(it->second) && kv.key() != it->second) continue;
      // With "LINE": 4 and "line": 5 the result is 5 in either order, since the exact key
      // overwrites and the other is skipped. Between two keys that both differ in case, the first
      // one stays.
      row[it->second] = kv.value();
    }
    if (const boost::json::value* line = row.if_contains("line")) {
      // Numbers above the signed range arrive as uint64 and pass. A negative number, a fraction, a
      // text or null is refused here with a message that names the key.
      if (!(line->is_uint64() || (line->is_int64() && line->as_int64() >= 0)))
        return ReadFailure("json: the value of \"line\" is not a non-negative number", ": ");
    }
    normalised.push_back(std::move(row));
  }
  if (orm::Error e = orm::json::Decode(boost::json::serialize(normalised), out)) {
    // The decoder may have filled part of the list before it failed; clearing it keeps the caller
    // from importing half a file.
    out.clear();
    return ReadFailure(e.message(), ": ");
  }
  return {};
}

}  // namespace morvane::service
