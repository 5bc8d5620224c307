/*
 * Runs the action that an automation names by type, with its arguments given as JSON text.
 * RunRuleAction looks the type up in one table, logs the arguments with secret-looking members
 * emptied, and hands the parsed object to the matching function. The issue actions decode their
 * arguments leniently, then check that the issues belong to the actor's project and that the actor
 * holds the needed key, and only then call the issue services. Mail and HTTP requests work without
 * an issue, and the address of a request is put to RuleHttpAddressAllowed. An empty error means
 * success throughout.
 */
#include "service/automation/rule_action.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <utility>

#include "dao/base.hpp"
#include "dao/issue.hpp"
#include "dao/project_dao.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "records/event.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/request/issue.hpp"
#include "service/issue/issue_batch.hpp"
#include "service/issue/issue_create.hpp"
#include "service/issue/issue_delete.hpp"
#include "service/issue/issue_follow.hpp"
#include "service/issue/issue_link.hpp"
#include "service/issue/issue_update.hpp"
#include "service/mail/mail_queue.hpp"
#include "service/shared/permission.hpp"
#include "utils/convert.hpp"
#include "utils/files.hpp"
#include "utils/http_client.hpp"
#include "utils/mail.hpp"

namespace morvane::service {
namespace {

using event::AddSubtaskArg;
using event::BatchDeleteArg;
using event::BatchMoveProjectArg;
using event::DeleteArg;
using event::FollowArg;
using event::HttpRequestArg;
using event::IssueBatchUpdateArg;
using event::IssueCloseArg;
using event::IssueUpdateArg;
using event::SendMailArg;
using event::SetMasterArg;
using model::Issue;

// The argument text as a JSON object; empty when it is not one.
boost::json::object ParseObject(std::string_view text) {
  // Malformed text makes the parser throw; that and valid JSON of another kind, such as a list,
  // both end as an empty object.
  try {
    boost::json::value v = orm::json::Parse(text);
    if (v.is_object()) return std::move(v.as_object());
  } catch (const std::exception&) {
  }
  return {};
}

// The record from the object, keeping only the keys whose values decode.
template <class T>
T DecodeLenient(const boost::json::object& obj) {
  // Each key is first decoded alone in an object of its own, so a bad value costs only its own
  // field. With three keys of which one holds text where a number belongs, the other two are kept
  // and the third field stays at its default.
  boost::json::object kept;
  for (const auto& [key, value] : obj) {
    boost::json::object one;
    one[key] = value;
    T probe{};
    try {
      FromJson(boost::json::value(std::move(one)), probe);
      kept[key] = value;
    } catch (const std::exception&) {
    }
  }
  T out{};
  // The kept keys are decoded once more together; should that still fail, a half-filled record is
  // replaced by a default one.
  try {
    FromJson(boost::json::value(std::move(kept)), out);
  } catch (const std::exception&) {
    out = T{};
  }
  return out;
}

// ---- the rule's limits

constexpr std::string_view kGlobalIssueKey = "perm_global_manage_issue";

// The key is the same for every refusal; the detail tells which check refused.
utils::Error Refused(const std::string& why) { return utils::Error::Key("NoPermission").Detail(why); }

// Whether the acting user holds the project key (or the global issue key).
bool Holds(const RuleActor& actor, std::uint64_t project_id, std::string_view key) {
  // A missing user or project holds nothing, and this comes before the global key, which therefore
  // cannot make up for either.
  if (!actor.UserID || !project_id) return false;
  std::vector<std::string> keys = GetProjectPermsByUserID(actor.UserID, project_id);
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
  // The global issue key stands in for whichever project key was asked for, in every project.
  return PermissionGlobalCheck(actor.UserID, kGlobalIssueKey);
}

utils::Error NeedKey(const RuleActor& actor, std::uint64_t project_id, std::string_view key) {
  if (Holds(actor, project_id, key)) return {};
  return Refused("user " + std::to_string(actor.UserID) + " lacks " + std::string(key) + " in project " +
                 std::to_string(project_id));
}

// The issue when it is one of the rule's project.
utils::Error OwnIssue(const RuleActor& actor, std::uint64_t issue_id, Issue* out = nullptr) {
  Issue issue;
  // A zero id is answered without a query. Get returns an error, so a failed read is reported as
  // not found too.
  if (!issue_id || dao::GetIssueDao().Get(issue_id, issue))
    return utils::Error::Key("DataNotFound").Detail("issue " + std::to_string(issue_id) + " not found");
  if (static_cast<std::uint64_t>(issue.ProjectId) != actor.ProjectID)
    return Refused("issue " + std::to_string(issue_id) + " is not in project " + std::to_string(actor.ProjectID));
  if (out) *out = std::move(issue);
  return {};
}

// Every listed issue of the rule's project and the key held there.
utils::Error OwnIssues(const RuleActor& actor, const std::vector<std::uint64_t>& ids, std::string_view key) {
  // An empty list passes without a key check; the callers then have nothing to loop over and end
  // in success.
  if (ids.empty()) return {};
  // One key check serves the whole list, because the loop below admits only issues of this same
  // project.
  if (auto e = NeedKey(actor, actor.ProjectID, key)) return e;
  // The whole list is checked before the caller changes anything, so a single foreign issue
  // refuses the action with no issue touched.
  for (std::uint64_t id : ids)
    if (auto e = OwnIssue(actor, id)) return e;
  return {};
}

utils::Error OneOwnIssue(const RuleActor& actor, std::uint64_t id, std::string_view key) {
  // The key is looked up in the actor's project, so it says something about the issue only once
  // the issue is known to lie there.
  if (auto e = OwnIssue(actor, id)) return e;
  return NeedKey(actor, actor.ProjectID, key);
}

// ---- the actions

utils::Error DoIssueAdd(const boost::json::object& obj, const RuleActor& actor) {
  auto data = DecodeLenient<model::IssueAdd>(obj);
  // An issue without a project goes into the rule's own; naming a different one is refused below.
  if (!data.ProjectId) data.ProjectId = actor.ProjectID;
  if (data.ProjectId != actor.ProjectID)
    return Refused("project " + std::to_string(data.ProjectId) + " is not the rule's project");
  if (auto e = NeedKey(actor, actor.ProjectID, "PermAddIssue")) return e;
  Issue created;
  return IssueAdd(actor.UserID, actor.Lang, data, created);
}

utils::Error DoIssueUpdate(const boost::json::object& obj, const RuleActor& actor) {
  auto arg = DecodeLenient<IssueUpdateArg>(obj);
  if (auto e = OneOwnIssue(actor, arg.IssueID, "PermUpdateIssue")) return e;
  IssueChangeMap change(arg.Data.begin(), arg.Data.end());
  Issue before;
  return IssueUpdate(actor.UserID, arg.IssueID, change, before);
}

utils::Error DoIssueBatchUpdate(const boost::json::object& obj, const RuleActor& actor) {
  auto arg = DecodeLenient<IssueBatchUpdateArg>(obj);
  if (auto e = OwnIssues(actor, arg.IssueIDArr, "PermUpdateIssue")) return e;
  // A failure does not stop the loop, and what was already updated stays. If the second of three
  // issues fails, the first and third are still updated and the second's error is returned.
  utils::Error first;
  for (std::uint64_t id : arg.IssueIDArr) {
    // Every issue gets a fresh copy of the changes, so nothing one update does to its map carries
    // over to the next.
    IssueChangeMap change(arg.Data.begin(), arg.Data.end());
    Issue before;
    utils::Error e = IssueUpdate(actor.UserID, id, change, before);
    if (e && !first) first = e;
  }
  return first;
}

utils::Error DoIssueClose(const boost::json::object& obj, const RuleActor& actor) {
  auto arg = DecodeLenient<IssueCloseArg>(obj);
  if (auto e = OneOwnIssue(actor, arg.IssueID, "PermCloseIssue")) return e;
  return IssueClose(actor.UserID, arg.IssueID);
}

utils::Error DoFollow(const boost::json::object& obj, const RuleActor& actor, bool follow) {
  auto arg = DecodeLenient<FollowArg>(obj);
  // Following changes nothing in the issue itself, so the right to view the project is enough.
  if (auto e = OneOwnIssue(actor, arg.IssueID, "PermProjectView")) return e;
  return follow ? UserFollowIssue(actor.UserID, arg.IssueID) : UserUnFollowIssue(actor.UserID, arg.IssueID);
}

utils::Error DoIssueDelete(const boost::json::object& obj, const RuleActor& actor) {
  auto arg = DecodeLenient<DeleteArg>(obj);
  if (auto e = OneOwnIssue(actor, arg.IssueID, "PermDeleteIssue")) return e;
  // IssueDelete is not told who acts, so the project and key checks must come before it.
  return IssueDelete(arg.IssueID);
}

utils::Error DoIssueBatchDelete(const boost::json::object& obj, const RuleActor& actor) {
  auto arg = DecodeLenient<BatchDeleteArg>(obj);
  if (auto e = OwnIssues(actor, arg.IssueIDArr, "PermDeleteIssue")) return e;
  // As in the batch update, the remaining issues are still deleted after a failure and the first
  // error is the one returned.
  utils::Error first;
  for (std::uint64_t id : arg.IssueIDArr) {
    utils::Error e = IssueDelete(id);
    if (e && !first) first = e;
  }
  return first;
}

utils::Error DoSetMaster(const boost::json::object& obj, const RuleActor& actor) {
  auto arg = DecodeLenient<SetMasterArg>(obj);
  if (auto e = OneOwnIssue(actor, arg.IssueID, "PermUpdateIssue")) return e;
  // A zero master id is passed on as it is; looking it up would end in DataNotFound. A nonzero one
  // must be an issue of the same project.
  if (arg.IssueMasterID)
    if (auto e = OwnIssue(actor, arg.IssueMasterID)) return e;
  return IssueSetMaster(arg.IssueID, arg.IssueMasterID);
}

utils::Error DoAddSubtask(const boost::json::object& obj, const RuleActor& actor) {
  auto arg = DecodeLenient<AddSubtaskArg>(obj);
  if (auto e = OneOwnIssue(actor, arg.IssueID, "PermUpdateIssue")) return e;
  // Unlike the master id above, the subtask id has no zero case: zero is refused as not found.
  if (auto e = OwnIssue(actor, arg.IssueSubtaskID)) return e;
  return IssueAddSubtask(arg.IssueID, arg.IssueSubtaskID);
}

// Moves the issues of the rule's project into the target project, as the
// acting user, who needs the right to add issues there.
utils::Error DoBatchMoveProject(const boost::json::object& obj, const RuleActor& actor) {
  auto arg = DecodeLenient<BatchMoveProjectArg>(obj);
  if (arg.IssueIDArr.empty()) return {};
  // A move needs rights on both sides: updating in the project the issues leave, and adding in the
  // one they enter.
  if (auto e = OwnIssues(actor, arg.IssueIDArr, "PermUpdateIssue")) return e;
  model::Project target;
  if (!arg.ProjectID || dao::GetProjectMainDao().Get(arg.ProjectID, target))
    return utils::Error::Key("DataNotFound").Detail("project " + std::to_string(arg.ProjectID) + " not found");
  if (auto e = NeedKey(actor, arg.ProjectID, "PermAddIssue")) return e;
  IssueMoveArg move = MoveArgOf(arg);
  // Set after the conversion, so the move runs as the acting user whatever the converted arguments
  // hold.
  move.UserID = actor.UserID;
  return IssueBatchMoveProject(move, actor.ProjectID);
}

utils::Error DoSendMail(const boost::json::object& obj, const RuleActor&) {
  auto arg = DecodeLenient<SendMailArg>(obj);
  utils::MailSettings settings;
  // Without readable settings the action ends here with that error and no mail is sent.
  if (auto e = ReadMailSettings(settings)) return e;
  return utils::EmailBySettings(arg.Recipient, arg.Subject, arg.Content, settings, GetSmtpOptions());
}

utils::Error DoHttpRequest(const boost::json::object& obj, const RuleActor&) {
  auto arg = DecodeLenient<HttpRequestArg>(obj);
  utils::HttpClient client;
  client.URL = arg.URL;
  client.Username = arg.Username;
  client.Password = arg.Password;
  client.ProxyURL = arg.ProxyURL;
  client.TimeOut = arg.TimeOut;
  client.Method = arg.Method;
  client.Headers = arg.Headers;
  client.PostParams = arg.PostParams;
  client.Body = arg.Body;
  const bool allow_private = GlobalConfig.Worker.RuleAllowPrivateHosts;
  // The check is given a socket address and not the host text of the URL, so a name is judged by
  // the address behind it. The flag is captured by value.
  client.AllowAddress = [allow_private](const struct sockaddr* a) { return RuleHttpAddressAllowed(a, allow_private); };
  // The response is dropped; the outcome of the action is the error alone.
  auto [response, err] = client.Request();
  return err;
}

using Action = std::function<utils::Error(const boost::json::object&, const RuleActor&)>;

// Built on first use and not changed afterwards, so the pointers from FindAction and the names,
// which are literals, stay valid for the life of the program. A new action needs only an entry
// here to be found, listed and run.
const std::vector<std::pair<std::string_view, Action>>& Actions() {
  static const std::vector<std::pair<std::string_view, Action>> table{
      {"IssueAdd", DoIssueAdd},
      {"IssueUpdate", DoIssueUpdate},
      {"IssueBatchUpdate", DoIssueBatchUpdate},
      {"IssueClose", DoIssueClose},
      {"Follow", [](const boost::json::object& o, const RuleActor& a) { return DoFollow(o, a, true); }},
      {"UnFollow", [](const boost::json::object& o, const RuleActor& a) { return DoFollow(o, a, false); }},
      {"IssueDelete", DoIssueDelete},
      {"IssueBatchDelete", DoIssueBatchDelete},
      {"SetMaster", DoSetMaster},
      {"IssueAddSubtask", DoAddSubtask},
      {"BatchMoveProject", DoBatchMoveProject},
      {"SendMail", DoSendMail},
      {"HttpRequest", DoHttpRequest},
  };
  return table;
}

// Names are compared exactly, including case; null means there is no such action.
const Action* FindAction(std::string_view type) {
  for (const auto& [name, action] : Actions())
    if (name == type) return &action;
  return nullptr;
}

// Handles one level of members, so callers pass nested objects separately. The key stays with an
// empty text, and the log still shows that the member was given.
void EmptySecretMembers(boost::json::object& o) {
  for (auto& [key, value] : o)
    if (LooksSecret(key) && value.is_string()) value = "";
}

}  // namespace

const std::vector<std::string_view>& RuleActionNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& [name, action] : Actions()) out.push_back(name);
    return out;
  }();
  return names;
}

bool IsRuleAction(std::string_view type) { return FindAction(type) != nullptr; }

bool LooksSecret(std::string_view name) {
  // The name is lowered first and a match anywhere in it counts. "Authorization" matches through
  // "auth", and so does "author".
  const std::string n = utils::LowerAscii(name);
  for (std::string_view part : {"pass", "secret", "token", "auth", "key", "cookie", "sign", "credential", "session",
                                "pwd", "ticket"})
    if (n.find(part) != std::string::npos) return true;
  return false;
}

std::string RuleActionLogText(std::string_view type, std::string_view arguments) {
  boost::json::object obj = ParseObject(arguments);
  if (type == "HttpRequest") {
    boost::json::object shown;
    // The arguments go through the record and back, so the log shows the request as the action
    // will decode it and not the text as it was written.
    ToJson(shown, DecodeLenient<HttpRequestArg>(obj), orm::json::Options{});
    for (const char* member : {"headers", "post_params"})
      if (auto* m = shown.if_contains(member); m && m->is_object()) EmptySecretMembers(m->as_object());
    if (auto* body = shown.if_contains("body"); body && body->is_object()) EmptySecretMembers(body->as_object());
    return orm::json::Serialize(shown);
  }
  EmptySecretMembers(obj);
  // The update actions carry their column values in a nested object, which needs its own pass.
  if (auto* data = obj.if_contains("data"); data && data->is_object()) EmptySecretMembers(data->as_object());
  return orm::json::Serialize(obj);
}

bool RuleHttpAddressAllowed(const struct sockaddr* address, bool allow_private) {
  if (allow_private) return true;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    // Brought into host order, so that the first octet sits in the highest bits and a shift leaves
    // just the network part.
    const std::uint32_t a = ntohl(in->sin_addr.s_addr);
    auto in_net = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return !(in_net(0x00000000, 8) ||   // 0.0.0.0/8
             in_net(0x0A000000, 8) ||   // 10/8
             in_net(0x64400000, 10) ||  // 100.64/10 (shared address space)
             in_net(0x7F000000, 8) ||   // loopback
             in_net(0xA9FE0000, 16) ||  // link-local
             in_net(0xAC100000, 12) ||  // 172.16/12
             in_net(0xC0A80000, 16) ||  // 192.168/16
             in_net(0xE0000000, 3));    // multicast and reserved
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    const unsigned char* b = in6->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) || IN6_IS_ADDR_V4COMPAT(&in6->sin6_addr)) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      // The last four bytes are already in network order, as sin_addr expects, so they are copied
      // unchanged. The call below takes the IPv4 branch and goes no deeper.
      std::copy(b + 12, b + 16, reinterpret_cast<unsigned char*>(&v4.sin_addr.s_addr));
      return RuleHttpAddressAllowed(reinterpret_cast<const sockaddr*>(&v4), false);
    }
    // Masking the lowest bit of the first byte lets one comparison cover both halves of the unique
    // local range: 0xFC and 0xFD both give 0xFC.
    return !(IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) ||
             IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) || IN6_IS_ADDR_SITELOCAL(&in6->sin6_addr) ||
             IN6_IS_ADDR_MULTICAST(&in6->sin6_addr) || (b[0] & 0xFE) == 0xFC);  // unique local fc00::/7
  }
  // An address of another family cannot be judged by these ranges and is refused.
  return false;
}

utils::Error RunRuleAction(std::string_view type, std::string_view arguments, const RuleActor& actor) {
  const Action* action = FindAction(type);
  // An unknown type gives the same empty error as a successful run; a caller that must tell the
  // two apart has to ask IsRuleAction.
  if (!action) return {};
  utils::PrintLine("Command " + std::string(type) + " " + RuleActionLogText(type, arguments));
  // The text is parsed afresh here, so the values emptied for the log line still reach the action.
  // Arguments that are no object arrive as an empty one.
  return (*action)(ParseObject(arguments), actor);
}

}  // namespace morvane::service
