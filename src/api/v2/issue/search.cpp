// searchApi: the proposals of the search box while the user types. Projects,
// issues and documents come only from the caller's own projects; every list
// is in every answer, empty when nothing was searched or found.

#include "api/v2/issue/search.hpp"

#include "records/response/project.hpp"
#include "service/issue/issue_search.hpp"

namespace morvane::api {
namespace {

constexpr std::size_t kProposals = 10;

Answer AutoComplete(web::Context& c) {
  response::SearchResult out;
  out.Issues.emplace();
  out.Projects.emplace();
  out.Users.emplace();
  out.ProjectFiles.emplace();
  const std::string keyword = c.Query("keyword").value_or("");
  // One byte is too little to search for; one character of several bytes is enough.
  if (keyword.size() <= 1) return OkWith(std::move(out));
  const std::string range = c.Query("range").value_or("");
  const service::Caller caller = CallerOf(c);
  const orm::Sort unordered;
  // A search that fails leaves its list empty.
  if (range.empty() || range == "project") service::GetProjectAutoComplete(caller, keyword, kProposals, unordered, *out.Projects);
  if (range.empty() || range == "user") {
    service::GetUserAutoComplete(service::ContactViewerOf(UserId(c), SeesAllContacts(c)), keyword, kProposals,
                                 unordered, *out.Users);
  }
  if (range.empty() || range == "issue") service::GetIssueAutoComplete(caller, keyword, kProposals, unordered, *out.Issues);
  if (range == "document") service::GetDocumentAutoComplete(caller, keyword, kProposals, unordered, *out.ProjectFiles);
  return OkWith(std::move(out));
}

}  // namespace

std::vector<NamedHandler> SearchHandlers() { return {{"searchApi.AutoComplete", AutoComplete}}; }

}  // namespace morvane::api
