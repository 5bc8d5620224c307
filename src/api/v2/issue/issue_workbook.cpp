// issueApi: export and import of the issue workbook, in the request's project.

#include "api/v2/issue/issue_workbook.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "records/response/issue.hpp"
#include "service/issue/issue_import.hpp"
#include "service/issue/issue_workbook.hpp"

namespace morvane::api {
namespace {

// The end of a download that could not be made: HTTP 500 and no body.
Answer DownloadFailed(web::Context& c) {
  c.Data(500, "text/plain; charset=utf-8", "");
  return Answer::Answered();
}

Answer Export(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return DownloadFailed(c);
  std::string bytes;
  if (utils::Error err = service::ExportIssueWorkbook(CallerOf(c), *project, bytes)) return DownloadFailed(c);
  c.SetHeader("Content-Disposition", "attachment; filename=issues_export.xlsx");
  c.SetHeader("Content-Transfer-Encoding", "binary");
  c.Data(200, "application/octet-stream", std::move(bytes));
  return Answer::Answered();
}

// The type of an uploaded file's name: from its last "." after the last "/"
// to the end; empty when that part of the name has no ".".
std::string FileType(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

Answer ServerErrorWith(const std::string& why, const char* separator = ":") {
  return Refusal(utils::Error::Key("ServerError").Detail(why, separator));
}

Answer Import(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  const web::FormFile* file = c.FormFileOf("file");
  if (file == nullptr) {
    return ServerErrorWith(c.FormError().empty() ? "http: no such file" : c.FormError());
  }
  const std::string type = FileType(file->filename);
  if (type != ".json" && type != ".xlsx") return ServerErrorWith("file type is invalid", ": ");

  std::vector<model::IssueImport> rows;
  if (type == ".json") {
    if (utils::Error err = service::ReadImportJson(file->data, rows)) return err;
  } else {
    if (utils::Error err = service::ReadImportWorkbook(file->data, rows)) return err;
  }

  response::TreeViewIssuesImport out;
  out.List.emplace();
  out.ErrList.emplace();
  service::ImportResult result;
  // A file without issue rows creates nothing and is no failure: "err_msg" stays empty.
  if (utils::Error err = service::IssueImport(UserId(c), Language(c), *project, rows, result)) {
    out.ErrMsg = err.text().empty() ? err.message() : err.text();
  }
  *out.List = std::move(result.created);
  *out.ErrList = std::move(result.errors);
  return OkWith(std::move(out));
}

}  // namespace

std::vector<NamedHandler> IssueWorkbookHandlers() {
  return {
      {"issueApi.Export", Export},
      {"issueApi.Import", Import},
  };
}

}  // namespace morvane::api
